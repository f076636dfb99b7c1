// Interning of formulas: every formula gets a dense number (0, 1, 2, ...),
// and equal formulas get the same number, so that provers compare formulas
// by comparing integers and keep per-formula data in plain vectors indexed
// by number.
//
//     FormulaTable table({NodeKind::And, NodeKind::Or, NodeKind::Implies});
//     uint32_t a = table.intern(f);             // numbers f (and its parts)
//     int64_t  b = table.find(g);               // -1 when g was never numbered
//     uint32_t c = table.binary(NodeKind::Implies, a, a);  // a -> a, built when new
//
// Connectives named at construction are numbered structurally: such a
// formula's number is determined by its kind, its class and the numbers of
// its two operands, so these operands are numbered too and the test costs
// nothing however deep the formula is. Every other formula is one entry,
// found by value (`obj_hash`/`obj_equal`); host values are compared by the
// host's equality alone (their hash need not agree with it), by a linear
// search over the host values numbered so far. With no structural kinds
// the table numbers exactly the formulas it is given, like a value-keyed
// set.
//
// The first object numbered for a formula is its representative
// (`formula(id)`). Objects met inside a structural formula, and host
// values, are also remembered by address (`PointerMap`); the table holds
// each of them, so an address is never reused while it is remembered. The
// walks are iterative.
#pragma once

#include "core/ast.h"
#include "core/hash_table.h"

#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace orv {

class FormulaTable {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    explicit FormulaTable(std::initializer_list<NodeKind> structural = {});

    size_t size() const noexcept { return entries_.size(); }

    // The number of `f`, numbering it (and, for a structural kind, its
    // operands) when new.
    uint32_t intern(const Object *f);
    uint32_t intern(const ObjRef &f) { return intern(f.get()); }
    // The number of `f`, or -1 when no equal formula has been numbered.
    int64_t find(const Object *f) const;
    // The number of the plain binary formula of structural kind `k` over the
    // formulas numbered `left` and `right`; the formula is built when new.
    uint32_t binary(NodeKind k, uint32_t left, uint32_t right);

    const ObjRef &formula(uint32_t id) const { return entries_[id].formula; }
    // For a structurally numbered formula: its kind and operands; otherwise
    // NodeKind::TermBase and kNone.
    NodeKind kind(uint32_t id) const { return entries_[id].kind; }
    uint32_t left(uint32_t id) const { return entries_[id].left; }
    uint32_t right(uint32_t id) const { return entries_[id].right; }
    bool structural(NodeKind k) const { return unsigned(k) < 64 && ((structural_ >> unsigned(k)) & 1); }

private:
    struct Entry {
        ObjRef formula;
        NodeKind kind;
        uint32_t left, right;
    };
    struct CKey {
        NodeKind kind;
        const void *klass;
        uint32_t left, right;
        bool operator==(const CKey &o) const {
            return kind == o.kind && klass == o.klass && left == o.left && right == o.right;
        }
    };
    struct CKeyHash {
        size_t operator()(const CKey &k) const {
            uint64_t h = hash_mix(uint64_t(k.kind), reinterpret_cast<uintptr_t>(k.klass));
            return size_t(hash_mix(hash_mix(h, k.left), k.right));
        }
    };

    uint64_t structural_ = 0;
    std::vector<Entry> entries_;
    std::unordered_map<CKey, uint32_t, CKeyHash> compound_;
    ValueMap<uint32_t> leaves_;
    std::vector<uint32_t> host_leaves_;
    // Objects already numbered, by address (each one held in `seen_`).
    PointerMap<uint32_t> by_ptr_;
    std::vector<ObjRef> seen_;

    bool is_structural(const Object *o) const;
    // Not null, not a host value, not of a structural kind.
    bool plain_leaf(const Object *o) const;
    int64_t seen(const Object *o) const;  // by address; -1 when not seen
    int64_t find_leaf(const Object *o) const;
    uint32_t leaf(const Object *o);
    uint32_t compound(NodeKind k, const void *klass, uint32_t l, uint32_t r, const Object *obj);
    void remember(const Object *o, uint32_t id);
};

}  // namespace orv
