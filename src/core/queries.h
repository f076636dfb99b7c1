// Shortcuts of the structural queries for formulas built of plain nodes.
//
// `free_variables`, `bound_variables` and `formula_depth` (`core/ast.h`) walk
// any input: caller's subclasses, host values, second-order quantifiers. Most
// formulas hold none of these, and for them the functions here give the same
// result faster, reading the facts every node stores at construction (its walk
// flags, its depth, and the free-variable lists of keyed formulas) and handing
// back plain pointers instead of counted references. Each answers `false` (or -1) when the input is not one it can
// handle, with nothing useful in its output; the caller then takes the
// general walk, which also gives every error.
//
// Results are the distinct variables in the order the general walk yields
// them, each the first one met among those equal to it. The pointers stay
// valid as long as the formula does. Every loop polls for interruption once
// per iteration; no walk recurses.
#pragma once

#include "core/ast.h"

#include <cstring>
#include <type_traits>

namespace orv {

// A growable array of trivially copyable values that lives in place while it
// holds at most N of them.
template <typename T, size_t N> class SmallVec {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallVec() noexcept = default;
    SmallVec(const SmallVec &) = delete;
    SmallVec &operator=(const SmallVec &) = delete;

    void push_back(const T &v) {
        if (n_ == cap_)
            grow();
        data_[n_++] = v;
    }
    T pop_back() noexcept { return data_[--n_]; }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    void clear() noexcept { n_ = 0; }
    const T *begin() const noexcept { return data_; }
    const T *end() const noexcept { return data_ + n_; }

private:
    void grow() {
        std::vector<T> more(cap_ * 2);
        std::memcpy(static_cast<void *>(more.data()), data_, n_ * sizeof(T));
        heap_ = std::move(more);
        data_ = heap_.data();
        cap_ = heap_.size();
    }
    T buf_[N];
    std::vector<T> heap_;
    T *data_ = buf_;
    size_t n_ = 0, cap_ = N;
};

using VarPtrs = SmallVec<const Variable *, 16>;

// The free variables of `root` (a formula or term) when it and every node
// below it carry `Node::kPlain`; false otherwise. `out` is cleared first.
bool plain_free_variables(const Object *root, VarPtrs &out);

// The bound variables of `root` when every node the general walk would visit
// is a first-order node and every quantifier binds a plain variable (an exact
// `Variable` with its hash stored); false otherwise. Subtrees without a
// quantifier are skipped unvisited. `out` is cleared first.
bool plain_bound_variables(const Object *root, VarPtrs &out);

// The depth of a formula built only of first-order formula nodes, read from
// the root; -1 for every other input.
inline int64_t plain_formula_depth(const Object *root) noexcept {
    const Node *n = as_node(root);
    return n && n->stored_depth() ? int64_t(n->stored_depth()) : -1;
}

}  // namespace orv
