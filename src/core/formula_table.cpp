#include "core/formula_table.h"

#include "core/fold.h"

namespace orv {

FormulaTable::FormulaTable(std::initializer_list<NodeKind> structural) {
    for (NodeKind k : structural) {
        if (k != NodeKind::And && k != NodeKind::Or && k != NodeKind::Implies && k != NodeKind::Iff)
            throw ValueError("only binary connectives are numbered structurally");
        structural_ |= uint64_t(1) << unsigned(k);
    }
}

bool FormulaTable::plain_leaf(const Object *o) const {
    return o && o->otype != ObjType::Foreign && !is_structural(o);
}

bool FormulaTable::is_structural(const Object *o) const {
    const Node *n = as_node(o);
    return n && structural(n->kind);
}

void FormulaTable::remember(const Object *o, uint32_t id) {
    if (o && by_ptr_.insert(o, id))
        seen_.push_back(ObjRef(const_cast<Object *>(o)));
}

int64_t FormulaTable::find_leaf(const Object *o) const {
    if (o && o->otype == ObjType::Foreign) {
        // Host values compare by the host's equality, which need not agree
        // with any hash of ours.
        for (uint32_t id : host_leaves_)
            if (obj_equal(o, entries_[id].formula.get()))
                return id;
        return -1;
    }
    int64_t i = leaves_.find(o);
    return i < 0 ? -1 : int64_t(leaves_.value(size_t(i)));
}

uint32_t FormulaTable::leaf(const Object *o) {
    const bool host = o && o->otype == ObjType::Foreign;
    uint64_t hash = 0;
    if (host) {
        if (int64_t id = find_leaf(o); id >= 0)
            return uint32_t(id);
    } else {
        hash = obj_hash(o);
        if (int64_t i = leaves_.find(o, hash); i >= 0)
            return leaves_.value(size_t(i));
    }
    ObjRef ref(const_cast<Object *>(o));
    uint32_t id = uint32_t(entries_.size());
    if (host)
        host_leaves_.push_back(id);
    else
        leaves_.insert(ref, hash, id);
    entries_.push_back({std::move(ref), NodeKind::TermBase, kNone, kNone});
    return id;
}

uint32_t FormulaTable::compound(NodeKind k, const void *klass, uint32_t l, uint32_t r, const Object *obj) {
    CKey key{k, klass, l, r};
    auto it = compound_.find(key);
    if (it != compound_.end())
        return it->second;
    ObjRef rep = obj ? ObjRef(const_cast<Object *>(obj))
                     : make_binary(k, entries_[l].formula, entries_[r].formula);
    uint32_t id = uint32_t(entries_.size());
    entries_.push_back({std::move(rep), k, l, r});
    compound_.emplace(key, id);
    return id;
}

uint32_t FormulaTable::binary(NodeKind k, uint32_t l, uint32_t r) {
    if (!structural(k))
        throw ValueError("not a structurally numbered connective");
    return compound(k, nullptr, l, r, nullptr);
}

namespace {

// The post-order walk that numbers a formula: the operands of a structural
// formula are numbered before it, left before right. `known(o)` is the
// number of an object met before (or -1); `leaf(o)` numbers any other formula
// that is not structural, `compound(b, l, r)` a structural one from its
// operands' numbers. Either may answer -1, which stops the walk with -1.
template <typename IsStructural, typename Known, typename Leaf, typename Compound>
int64_t number_post_order(const Object *root, IsStructural is_structural, Known known, Leaf leaf,
                          Compound compound) {
    struct Numbering {
        IsStructural &is_structural;
        Known &known_id;
        Leaf &leaf;
        Compound &compound;

        // An object met before, or one that is not structural, is numbered
        // without descending.
        bool known(const Object *o, int64_t &id) {
            id = known_id(o);
            if (id >= 0)
                return true;
            if (is_structural(o))
                return false;
            id = leaf(o);
            return true;
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            auto *b = static_cast<const Binary *>(o);
            out.push_back(b->left.get());
            out.push_back(b->right.get());
        }
        int64_t combine(const Object *o, std::span<int64_t> ids) {
            return compound(static_cast<const Binary *>(o), uint32_t(ids[0]), uint32_t(ids[1]));
        }
        static bool ends(int64_t id) { return id < 0; }
    } w{is_structural, known, leaf, compound};
    return fold<const Object *, int64_t>(root, w);
}

}  // namespace

int64_t FormulaTable::seen(const Object *o) const {
    const uint32_t *id = by_ptr_.get(o);
    return id ? int64_t(*id) : -1;
}

uint32_t FormulaTable::intern(const Object *root) {
    // A single entry found by value needs no walk and no address cache: the
    // value look-up tries identity first.
    if (plain_leaf(root))
        return leaf(root);
    return uint32_t(number_post_order(
        root, [this](const Object *o) { return is_structural(o); },
        [this](const Object *o) { return seen(o); },
        [this](const Object *o) {
            uint32_t id = leaf(o);
            remember(o, id);
            return int64_t(id);
        },
        [this](const Binary *b, uint32_t l, uint32_t r) {
            uint32_t id = compound(b->kind, b->klass, l, r, b);
            remember(b, id);
            return int64_t(id);
        }));
}

int64_t FormulaTable::find(const Object *root) const {
    if (plain_leaf(root))
        return find_leaf(root);
    return number_post_order(
        root, [this](const Object *o) { return is_structural(o); },
        [this](const Object *o) { return seen(o); }, [this](const Object *o) { return find_leaf(o); },
        [this](const Binary *b, uint32_t l, uint32_t r) -> int64_t {
            auto c = compound_.find(CKey{b->kind, b->klass, l, r});
            return c == compound_.end() ? -1 : int64_t(c->second);
        });
}

}  // namespace orv
