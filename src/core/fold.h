// A bottom-up fold over any tree-shaped structure, with an explicit stack:
// the value of a node is computed from the values of its children, so
// structures of any depth are folded without growing the C++ stack.
//
//     struct Sizes {
//         void children(const ObjRef &n, std::vector<ObjRef> &out);  // required
//         int64_t combine(const ObjRef &n, std::span<int64_t> kids); // required
//         bool known(const ObjRef &n, int64_t &out);  // optional: a value without descending
//         bool ends(const int64_t &v);                // optional: v is the answer of the fold
//         bool forward(ObjRef &n);                    // optional: n stands for another node
//         void enter(const ObjRef &n);                // optional: before the children of n
//         void leave(const ObjRef &n);                // optional: after n is combined
//     };
//     Sizes w;
//     int64_t total = fold<ObjRef, int64_t>(root, w);
//
// `children` fills `out` (given empty) with the children in order; they are
// visited in that order, each subtree finished before the next. `combine`
// receives the values of the children in the same order (it may move them
// out). `known` lets a walker answer for a node it has already measured
// (the node is then neither entered nor descended into; it is asked for the
// root too). `ends` lets a walker stop as soon as the answer is decided (a
// look-up that misses a part misses the whole): a value it answers true
// for, from `known` or `combine`, is returned at once, and no hook is
// called after it. `forward` lets a walker replace a node that stands for
// another before it is opened (a negation read as its operand under the
// other polarity, a quantifier dropped for its body): it answers true after
// replacing `n` and is asked again; the replaced node is neither entered,
// combined nor left, and takes the value of the node it stands for.
// `enter`/`leave` bracket the nodes on the current path: a walker can use
// them to refuse cycles or limit the depth by throwing, or keep an
// environment along the path (what the quantifiers above a node bind).
// Every step calls `poll_interrupt()`, so a long fold can be interrupted;
// an exception from any hook leaves the fold with nothing to undo.
//
// The order of the hooks is that of a recursive walk: a node is entered,
// then asked for its children (both in pre-order, so a walker can act on
// the nodes in that order there), then each child is folded, then the node
// is combined and left. A leaf is combined right after it is entered, and
// nothing else happens in between.
//
// A node reached along several paths is folded once per path (the fold
// sees a tree); a walker that wants sharing answers through `known`.
//
// The children of the open nodes wait on one stack, so a fold allocates
// nothing per node; and a walk leases its vectors from a per-thread pool
// and gives them back emptied, so the many small walks of a caller
// allocate nothing after the first (a walk nested in a hook leases its
// own). A walker that names an allocator (`using allocator_type = ...`)
// has the stacks of its walk taken from that allocator instead, made for
// the walk and freed after it: a caller that counts its memory as it is
// taken (a memory limit) counts the walk's too.
//
// `walk_tree` is the same walk without values, for walkers that act in
// pre-order or along the path only. `Transformer` (visitors.h) is the
// rebuilding walk that dispatches on the exact node classes and descends
// into every field; a fold whose values are nodes rebuilds a structure the
// walker reads in its own way (a formula's connectives only, a subclass
// read as its base, a node read under a polarity).
//
// `fold_into_nodes` is the same bottom-up order for structures whose nodes
// keep their own value once it is computed (a cache in the node, filled
// once, such as a derivation node's hash or measures): nothing is carried
// on the stack, and a node already filled, or reached again along another
// path, is skipped.
//
//     struct Hashes {
//         bool ready(const N *n);         // required: n keeps its value already
//         bool waits(const N *n);         // required: n's value needs its children's
//         void children(const N *n, std::vector<const N *> &out);  // required: the children
//         void finish(const N *n);        // required: computes and keeps n's value
//         void grown(size_t pending);     // optional: the stack's size after a node is opened
//     };
//     Hashes w;
//     fold_into_nodes(root, w);
//
// `children` fills `out` (given empty) with the children whose values a node
// that waits needs. Such a node is finished after every one of them is
// ready; they are taken from the last to the first (the values do not
// depend on the order). A node that does not wait is finished at once.
// `grown` lets a walker bound the stack by throwing. Every step calls
// `poll_interrupt()`.
#pragma once

#include "core/interrupt.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

namespace fold_detail {

// The allocator a walker names for the vectors of its walk
// (`allocator_type`), else the standard one.
template <typename Walker> struct WalkAlloc {
    using type = std::allocator<char>;
};
template <typename Walker>
    requires requires { typename Walker::allocator_type; }
struct WalkAlloc<Walker> {
    using type = typename Walker::allocator_type;
};
template <typename Alloc, typename T> using Rebound = typename std::allocator_traits<Alloc>::template rebind_alloc<T>;

// The vectors of one walk. A walk leases a workspace from the thread's
// pool and gives it back emptied, so walks after the first allocate
// nothing until they go deeper than the ones before; a nested walk leases
// another. A workspace grown past `kKeep` elements is freed instead of
// kept. A workspace of a walker's own allocator is the walk's alone: made
// for it and freed after it, never kept in the pool, so its memory is
// where the walker counts it.
template <typename Stack, typename Node, typename Value, typename Alloc = std::allocator<char>> struct Workspace {
    static constexpr size_t kKeep = 4096;
    static constexpr bool kPooled = std::is_same_v<Alloc, std::allocator<char>>;
    std::vector<Stack, Rebound<Alloc, Stack>> st;
    std::vector<Node, Rebound<Alloc, Node>> kids;
    std::vector<Node> out;  // one node's children, what the walker fills
    std::vector<Value, Rebound<Alloc, Value>> vals;

    bool worth_keeping() const noexcept {
        return st.capacity() <= kKeep && kids.capacity() <= kKeep && vals.capacity() <= kKeep;
    }
    void clear() noexcept {
        st.clear();
        kids.clear();
        out.clear();
        vals.clear();
    }
};

template <typename W> class Lease {
public:
    Lease() {
        if constexpr (!W::kPooled) {
            w_ = std::make_unique<W>();
            return;
        }
        auto &pool = free_list();
        if (pool.empty()) {
            w_ = std::make_unique<W>();
        } else {
            w_ = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~Lease() {
        if constexpr (!W::kPooled)
            return;
        w_->clear();
        auto &pool = free_list();
        if (w_->worth_keeping() && pool.size() < 8) {
            try {
                pool.push_back(std::move(w_));
            } catch (...) {  // out of memory: the workspace is freed
            }
        }
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    W &operator*() const noexcept { return *w_; }

private:
    static std::vector<std::unique_ptr<W>> &free_list() {
        thread_local std::vector<std::unique_ptr<W>> pool;
        return pool;
    }
    std::unique_ptr<W> w_;
};

// A node on the stack of `walk_tree`: to visit, or to leave.
template <typename Node> struct Item {
    Node node;
    bool leaving;
};
struct Nothing {};

// One open node of a fold: its children still to visit are `kids[first,
// ...)` (last first), its first child value is `vals[base]`.
template <typename Node> struct Frame {
    Node node;
    size_t first, base;
};

}  // namespace fold_detail

template <typename Node, typename Value, typename Walker> Value fold(const Node &root, Walker &w) {
    constexpr bool has_known = requires(Value v) { w.known(root, v); };
    constexpr bool has_ends = requires(const Value &v) { w.ends(v); };
    if constexpr (has_known) {
        Value v{};
        if (w.known(root, v))
            return v;
    }
    // The children of every open node wait in one vector (each node's in
    // reverse order, the next to visit last), so a step allocates nothing
    // once the vectors have grown to the depth of the walk.
    using Frame = fold_detail::Frame<Node>;
    using Alloc = typename fold_detail::WalkAlloc<Walker>::type;
    fold_detail::Lease<fold_detail::Workspace<Frame, Node, Value, Alloc>> lease;
    auto &[st, kids, out, vals] = *lease;
    Node n = root;  // the next node to open
    while (true) {
        // Open `n`; a leaf is combined at once (no frame).
        if constexpr (requires { w.forward(n); })
            while (w.forward(n)) {
            }
        if constexpr (requires { w.enter(n); })
            w.enter(n);
        out.clear();
        w.children(n, out);
        if (!out.empty()) {
            size_t first = kids.size();
            kids.insert(kids.end(), std::make_move_iterator(out.rbegin()), std::make_move_iterator(out.rend()));
            st.push_back(Frame{std::move(n), first, vals.size()});
        } else {
            Value r = w.combine(n, std::span<Value>());
            if constexpr (has_ends)
                if (w.ends(r))
                    return r;
            if constexpr (requires { w.leave(n); })
                w.leave(n);
            if (st.empty())
                return r;
            vals.push_back(std::move(r));
        }
        // The next node to open; the nodes whose children are done on the
        // way are combined and left.
        while (true) {
            poll_interrupt();
            Frame &f = st.back();
            if (kids.size() > f.first) {
                n = std::move(kids.back());
                kids.pop_back();
                if constexpr (has_known) {
                    Value v{};
                    if (w.known(n, v)) {
                        if constexpr (has_ends)
                            if (w.ends(v))
                                return v;
                        vals.push_back(std::move(v));
                        continue;
                    }
                }
                break;
            }
            Value r = w.combine(f.node, std::span<Value>(vals.data() + f.base, vals.size() - f.base));
            if constexpr (has_ends)
                if (w.ends(r))
                    return r;
            while (vals.size() > f.base)
                vals.pop_back();
            if constexpr (requires { w.leave(f.node); })
                w.leave(f.node);
            st.pop_back();
            if (st.empty())
                return r;
            vals.push_back(std::move(r));
        }
    }
}

// The fold's walk without values:
//
//     struct Walker {
//         void children(const Node &n, std::vector<Node> &out);  // required
//         bool skip(const Node &n);   // optional: pass n over (not entered, no children)
//         void enter(const Node &n);  // optional: n reached (pre-order)
//         void leave(const Node &n);  // optional: n's subtree done
//     };
//     walk_tree(root, walker);
//
// The hooks come in the fold's order (`skip` where the fold asks `known`,
// for the root too); a walker ends the walk early by skipping every later
// node. One stack holds the nodes still to visit and, for a walker that
// leaves, the nodes to leave.
template <typename Node, typename Walker> void walk_tree(const Node &root, Walker &w) {
    constexpr bool leaves = requires { w.leave(root); };
    using Item = fold_detail::Item<Node>;
    using Alloc = typename fold_detail::WalkAlloc<Walker>::type;
    fold_detail::Lease<fold_detail::Workspace<Item, Node, fold_detail::Nothing, Alloc>> lease;
    auto &st = (*lease).st;
    auto &out = (*lease).out;
    st.push_back(Item{root, false});
    while (!st.empty()) {
        poll_interrupt();
        Item it = std::move(st.back());
        st.pop_back();
        if constexpr (leaves) {
            if (it.leaving) {
                w.leave(it.node);
                continue;
            }
        }
        if constexpr (requires { w.skip(it.node); }) {
            if (w.skip(it.node))
                continue;
        }
        if constexpr (requires { w.enter(it.node); })
            w.enter(it.node);
        out.clear();
        w.children(it.node, out);
        if constexpr (leaves) {
            bool wanted = true;
            if constexpr (requires { w.leaves(it.node); })
                wanted = w.leaves(it.node);
            if (wanted && out.empty())
                w.leave(it.node);
            else if (wanted)
                st.push_back(Item{std::move(it.node), true});
        }
        for (size_t i = out.size(); i-- > 0;)
            st.push_back(Item{std::move(out[i]), false});
    }
}

template <typename Node, typename Walker> void fold_into_nodes(const Node &root, Walker &w) {
    if (w.ready(root))
        return;
    struct Item {
        Node node;
        bool opened;
    };
    std::vector<Item> st{{root, false}};
    std::vector<Node> kids;
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.back();
        st.pop_back();
        if (w.ready(it.node))
            continue;
        if (!it.opened && w.waits(it.node)) {
            st.push_back({it.node, true});
            kids.clear();
            w.children(it.node, kids);
            for (const Node &c : kids)
                if (!w.ready(c))
                    st.push_back({c, false});
            if constexpr (requires { w.grown(st.size()); })
                w.grown(st.size());
            continue;
        }
        w.finish(it.node);
    }
}

}  // namespace orv
