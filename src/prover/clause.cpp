/*
 * Builds the prover's literals and clauses and the structural order used to sort them. A `Literal`
 * pairs an atom with a sign and computes its hash and free-variable list once, at construction. A
 * `Clause` takes literals, drops repeats, sorts them with `compare_literals` through
 * `robust_sort`, and derives an order-independent hash, a tautology flag and the union of free
 * variables; it keeps literals and variables in one raw block. `compare_values` walks two values
 * with its own pair stack rather than recursing. Substitution rebuilds through `substitute_atom`
 * and `make_clause`, so literals that become equal merge again.
 */
#include "prover/clause.h"

#include "core/interrupt.h"
#include "core/queries.h"
#include "core/visitors.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace orv {

// A function-local static, so there is one hooks record, built on the first call; `Literal::str`
// and the clause's text helpers read `literal_text` and `literal_repr` from it.
ClauseHooks &clause_hooks() {
    static ClauseHooks h;
    return h;
}

namespace {

// Starting values of the literal and clause hashes; a clause hash and a literal hash start from
// different seeds.
constexpr uint64_t kLiteralSeed = 0x4C69746572616Cull;
constexpr uint64_t kClauseSeed = 0x436C61757365ull;

// `sign_of` turns `std::string::compare` results into -1/0/1; `cmp3` needs only `operator<`, e.g.
// cmp3(3, 5) = -1 and cmp3(5, 5) = 0.
int sign_of(int64_t c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
template <typename T> int cmp3(const T &a, const T &b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Sorts with a comparison that may throw, or even contradict itself (a host
// value whose representation changes between calls): a guarded insertion
// sort for short runs and a merge of runs above, neither of which can leave
// the range whatever the comparison answers. Stable.
template <typename T, typename Less> void robust_sort(std::vector<T> &v, Less less) {
    // First pass: insertion sort inside each block of `kRun` elements. For n = 30 the runs are
    // [0,12), [12,24) and [24,30); merging at width 12 joins the first two and copies [24,30)
    // alone, width 24 joins [0,24) with [24,30), and width 48 ends the loop.
    const size_t n = v.size();
    constexpr size_t kRun = 12;
    for (size_t lo = 0; lo < n; lo += kRun) {
        size_t hi = std::min(n, lo + kRun);
        for (size_t i = lo + 1; i < hi; ++i) {
            size_t j = i;
            // `j > lo` bounds the inner loop by the run's start, not by the comparison, so a
            // contradictory `less` can only misplace elements, never step outside the run.
            while (j > lo && less(v[j], v[j - 1])) {
                std::swap(v[j], v[j - 1]);
                --j;
            }
        }
    }
    // A single run is already sorted, so no buffer is allocated.
    if (n <= kRun)
        return;
    // `T` must be default-constructible; the buffer's slots are overwritten by moves in every
    // pass.
    std::vector<T> buf(n);
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                poll_interrupt();
                // The right element is taken only when strictly less, so equal elements keep their
                // input order, which makes the sort stable.
                if (less(v[j], v[i]))
                    buf[k++] = std::move(v[j++]);
                else
                    buf[k++] = std::move(v[i++]);
            }
            // At most one of these two tail copies does anything; together they make every index
            // of [lo, hi) written, so `buf` holds all n elements after the pass.
            while (i < mid)
                buf[k++] = std::move(v[i++]);
            while (j < hi)
                buf[k++] = std::move(v[j++]);
        }
        // The merged pass becomes `v`; the old `v`, now moved-from, serves as the next pass's
        // buffer.
        std::swap(v, buf);
    }
}

// Sorts are ordered by kind, then name; two sorts equal by `equals` compare 0, and only otherwise
// is their `repr` text compared, which may still give 0.
int compare_sorts(const Sort *a, const Sort *b) {
    if (int c = cmp3(int(a->kind), int(b->kind)))
        return c;
    if (int c = sign_of(a->name.compare(b->name)))
        return c;
    if (a->equals(*b))
        return 0;
    return sign_of(a->repr().compare(b->repr()));
}

// `ka`/`kb` are class keys, null for a built-in class. A null key sorts before any host class; two
// host classes are ordered by qualified name and, when the names agree, by the key's address.
int compare_classes(const Object *a, const void *ka, const Object *b, const void *kb) {
    if (ka == kb)
        return 0;
    if (!ka || !kb)
        return ka ? 1 : -1;
    if (int c = sign_of(host_text(Shown::QualName, a, "").compare(host_text(Shown::QualName, b, ""))))
        return c;
    return cmp3(reinterpret_cast<uintptr_t>(ka), reinterpret_cast<uintptr_t>(kb));
}

// True for a predicate-application or equality node; any other node or a non-node gives false.
bool atom_kind(const Object *o) {
    const Node *n = as_node(o);
    return n && (n->kind == NodeKind::PredicateApp || n->kind == NodeKind::Equality);
}

// True when the atom is not a node, is a node of a host class, holds host values, or the literal
// itself has a host class; clauses use this to decide whether hashes may decide inequality.
bool atom_holds_host_values(const Literal &l) {
    const Node *n = as_node(l.atom().get());
    return !n || n->klass || n->holds_host_values() || l.klass;
}

// The substituted atom, without the sort check. A quantifier-free atom
// leaves the map as it is; anything else walks a copy (the walk withdraws
// and puts back the bindings of bound variables).
ObjRef substitute_atom(const ObjRef &atom, const Subst &s) {
    const Node *n = as_node(atom.get());
    ObjRef r;
    if (n && n->has_walk_flag(Node::kQuantifierFree)) {
        r = substitution_walk(atom, const_cast<Subst &>(s));
    } else {
        Subst copy(s);
        r = substitution_walk(atom, copy);
    }
    // Bare assertions: the walk's result must still be an atomic formula; with assertions off it
    // is returned unchecked.
    bare_assert(is_formula(r.get()));
    bare_assert(atom_kind(r.get()));
    return r;
}

}  // namespace

// ---- the structural order ----------------------------------------------------------

namespace {

// A pair of values still to compare; `counts`: compare the arity and the
// number of arguments of two applications of the same kind.
struct ValuePair {
    const Object *a, *b;
    bool counts;
};
using PairStack = SmallVec<ValuePair, 32>;

// Called only for two nodes of the same kind, a `FunctionApp` or `PredicateApp` pair. Arity
// decides first, then the argument count, e.g. equal arity with 2 versus 3 arguments gives -1.
int compare_counts(const Object *a, const Object *b) {
    auto counts = [](const auto *p, const auto *q) {
        int c = cmp3(p->arity, q->arity);
        return c ? c : cmp3(p->args.size(), q->args.size());
    };
    if (a->otype == ObjType::Node && static_cast<const Node *>(a)->kind == NodeKind::FunctionApp)
        return counts(static_cast<const FunctionApp *>(a), static_cast<const FunctionApp *>(b));
    return counts(static_cast<const PredicateApp *>(a), static_cast<const PredicateApp *>(b));
}

// Two values of the same type other than a node.
int compare_plain_values(const Object *a, const Object *b) {
    // Both values have the same `otype`. Strings compare by bytes; symbol variables by kind, name,
    // index, then arity; foreign values by class name, then `repr` text. Nodes are handled by
    // `compare_values`, so that case gives 0 here.
    switch (a->otype) {
    case ObjType::Str: return sign_of(static_cast<const Str *>(a)->value.compare(static_cast<const Str *>(b)->value));
    case ObjType::Sort: return compare_sorts(static_cast<const Sort *>(a), static_cast<const Sort *>(b));
    case ObjType::SymVar: {
        auto *p = static_cast<const SymVar *>(a), *q = static_cast<const SymVar *>(b);
        int c = cmp3(int(p->kind), int(q->kind));
        if (!c)
            c = sign_of(p->name.compare(q->name));
        if (!c)
            c = cmp3(p->index, q->index);
        if (!c)
            c = cmp3(p->arity, q->arity);
        return c;
    }
    case ObjType::Foreign: {
        auto *p = static_cast<const Foreign *>(a), *q = static_cast<const Foreign *>(b);
        int c = sign_of(p->class_name().compare(q->class_name()));
        if (!c)
            c = sign_of(p->repr().compare(q->repr()));
        return c;
    }
    case ObjType::Node: break;
    }
    return 0;
}

}  // namespace

// A three-way order over values: pairs are popped and the first nonzero answer is returned, 0 when
// the stack runs empty. For f(a, b) against f(a, c) the pops are `func`, the counts, `a`/`a`, then
// `b`/`c`, which decides.
int compare_values(const Object *x, const Object *y) {
    PairStack st;
    st.push_back({x, y, false});
    while (!st.empty()) {
        poll_interrupt();
        const ValuePair it = st.pop_back();
        const Object *a = it.a, *b = it.b;
        if (it.counts) {
            if (int c = compare_counts(a, b))
                return c;
            continue;
        }
        // Identical pointers, including two nulls, are equal without reading either.
        if (a == b)
            continue;
        // A null value sorts before any non-null one.
        if (!a || !b)
            return a ? 1 : -1;
        // Different object types order by the `ObjType` enum value alone.
        if (a->otype != b->otype)
            return cmp3(int(a->otype), int(b->otype));
        if (a->otype != ObjType::Node) {
            if (int c = compare_plain_values(a, b))
                return c;
            continue;
        }
        auto *p = static_cast<const Node *>(a), *q = static_cast<const Node *>(b);
        if (p->kind != q->kind)
            return cmp3(int(p->kind), int(q->kind));
        // Same kind: the class keys decide next, so a host subclass node never compares equal to a
        // plain node.
        if (int c = compare_classes(p, p->klass, q, q->klass))
            return c;
        // The fields still to compare are pushed last first, so that they are
        // compared in field order.
        switch (p->kind) {
        // Variables order by `id`, then `vkind`; after those, `sort` is popped before `kind_obj`
        // because it is pushed last.
        case NodeKind::Variable: {
            auto *u = static_cast<const Variable *>(p), *v = static_cast<const Variable *>(q);
            if (int c = cmp3(u->id, v->id))
                return c;
            if (int c = cmp3(int(u->vkind), int(v->vkind)))
                return c;
            st.push_back({u->kind_obj.get(), v->kind_obj.get(), false});
            st.push_back({u->sort().get(), v->sort().get(), false});
            break;
        }
        // Constants: `name` is popped first, then `sort`.
        case NodeKind::Constant: {
            auto *u = static_cast<const Constant *>(p), *v = static_cast<const Constant *>(q);
            st.push_back({u->sort().get(), v->sort().get(), false});
            st.push_back({u->name.get(), v->name.get(), false});
            break;
        }
        case NodeKind::FunctionApp: {
            auto *u = static_cast<const FunctionApp *>(p), *v = static_cast<const FunctionApp *>(q);
            st.push_back({u->sort().get(), v->sort().get(), false});
            // Only the shorter argument list is paired, but the counts entry is popped before any
            // argument, so differing counts decide before the extra arguments would matter.
            size_t n = std::min(u->args.size(), v->args.size());
            for (size_t i = n; i-- > 0;)
                st.push_back({u->args[i].get(), v->args[i].get(), false});
            st.push_back({u, v, true});
            st.push_back({u->func.get(), v->func.get(), false});
            break;
        }
        case NodeKind::PredicateApp: {
            auto *u = static_cast<const PredicateApp *>(p), *v = static_cast<const PredicateApp *>(q);
            size_t n = std::min(u->args.size(), v->args.size());
            for (size_t i = n; i-- > 0;)
                st.push_back({u->args[i].get(), v->args[i].get(), false});
            st.push_back({u, v, true});
            st.push_back({u->pred.get(), v->pred.get(), false});
            break;
        }
        // A bare term base record has only its sort to compare; a formula base record has no
        // fields, so two of the same class are equal.
        case NodeKind::TermBase:
            st.push_back({static_cast<const TermNode *>(p)->sort().get(), static_cast<const TermNode *>(q)->sort().get(),
                          false});
            break;
        case NodeKind::FormulaBase: break;
        // `node_children` fills up to two children; both nodes share the kind, so `q` yields the
        // same count `n`.
        default: {  // the children, compared in field order
            const Object *u[2], *v[2];
            const size_t n = node_children(p, u);
            node_children(q, v);  // of the same kind
            for (size_t i = n; i-- > 0;)
                st.push_back({u[i], v[i], false});
            break;
        }
        }
    }
    return 0;
}

// Literals order by atom, then positive before negative, then class key; e.g. P(a) sorts before
// ¬P(a).
int compare_literals(const Literal &a, const Literal &b) {
    if (&a == &b)
        return 0;
    if (int c = compare_values(a.atom().get(), b.atom().get()))
        return c;
    if (a.positive() != b.positive())
        return a.positive() ? -1 : 1;
    return compare_classes(&a, a.klass, &b, b.klass);
}

// ---- literals ---------------------------------------------------------------------

Literal::Literal(ObjRef atom, bool positive, const void *klass_)
    : klass(klass_), atom_(std::move(atom)), hash_(0), fv_(nullptr), positive_(positive) {
    // A null atom is refused before any hash or free-variable work.
    if (!atom_)
        throw InvalidFormulaError("Unsupported AST node type: " + obj_class_text(nullptr));
    // The hash mixes the seed, the class key when there is one, the atom's hash and the sign (2 or
    // 1), so literals equal under `literal_equal` hash alike.
    uint64_t h = kLiteralSeed;
    if (klass)
        h = hash_mix(h, reinterpret_cast<uintptr_t>(klass));
    h = hash_mix(h, obj_hash(atom_.get()));
    hash_ = hash_mix(h, positive ? 2 : 1);
    const Node *n = as_node(atom_.get());
    // Exact predicate applications and equalities take their list from `atom_free_vars`; any other
    // atom gets a list from `free_variables`, owned by the literal through `owned_fv_`.
    if (n && !n->klass && (n->kind == NodeKind::PredicateApp || n->kind == NodeKind::Equality)) {
        fv_ = atom_free_vars(n);
    } else {
        owned_fv_ = std::make_unique<VarList>(free_variables(atom_.get()));
        fv_ = owned_fv_.get();
    }
}

Literal::~Literal() = default;

bool Literal::is_equation() const noexcept {
    const Node *n = as_node(atom_.get());
    return n && n->kind == NodeKind::Equality;
}

// The opposite literal shares the same atom object with the sign flipped.
Ref<Literal> Literal::negate() const { return Ref<Literal>(new Literal(atom_, !positive_)); }

// An empty map returns this same literal; otherwise the sorts are checked first when asked, and a
// new literal with the same sign wraps the substituted atom.
Ref<Literal> Literal::substitute(const Subst &s, bool check_sorts, const SortOracle *oracle) const {
    if (s.empty())
        return Ref<Literal>(const_cast<Literal *>(this));
    if (check_sorts)
        validate_mapping_sorts(s, oracle);
    return Ref<Literal>(new Literal(substitute_atom(atom_, s), positive_));
}

// An equation prints as "l = r" or "l ≠ r"; any other atom gets a "¬" prefix when negative.
std::string Literal::to_string() const {
    std::string out;
    if (is_equation()) {
        auto *e = static_cast<const Equality *>(atom_.get());
        obj_repr(e->left.get(), out);
        out += positive_ ? " = " : " \u2260 ";
        obj_repr(e->right.get(), out);
        return out;
    }
    if (!positive_)
        out += "\u00AC";
    obj_repr(atom_.get(), out);
    return out;
}

// Checks the class key and sign first and compares atoms only when these match, in agreement with
// the hash.
bool literal_equal(const Literal &a, const Literal &b) {
    if (&a == &b)
        return true;
    if (a.klass != b.klass || a.positive() != b.positive())
        return false;
    return obj_equal(a.atom().get(), b.atom().get());
}

// Any object that is not a `Literal` is unequal.
bool Literal::equals(const Object &other) const {
    auto *l = dynamic_cast<const Literal *>(&other);
    return l && literal_equal(*this, *l);
}

std::string Literal::repr() const {
    std::string out = klass ? host_text(Shown::QualName, this, "Literal") : std::string("Literal");
    out += "(atom=";
    obj_repr(atom_.get(), out);
    out += positive_ ? ", positive=True)" : ", positive=False)";
    return out;
}

// A host-class literal uses the host's text hook when one is set; otherwise the built-in text.
std::string Literal::str() const {
    if (klass && clause_hooks().literal_text)
        return clause_hooks().literal_text(*this);
    return to_string();
}

std::string Literal::class_text() const { return host_text(Shown::ClassText, this, "Literal"); }
std::string Literal::class_name() const {
    return klass ? host_text(Shown::ClassName, this, "Literal") : std::string("Literal");
}

Ref<Literal> make_literal(ObjRef atom, bool positive) { return Ref<Literal>(new Literal(std::move(atom), positive)); }

// ---- clauses ----------------------------------------------------------------------

Clause::Clause(std::vector<Ref<Literal>> given, const void *klass_) : klass(klass_) {
    // Each literal once, the first of equal ones kept.
    for (auto &l : given)
        if (!l)
            throw ValueError("a clause cannot hold a null literal");
    // Removes repeats keeping the first: up to 16 literals by a pairwise scan (same object, or
    // equal hash and `literal_equal`); above that, a hash-to-index multimap narrows the
    // candidates. E.g. [P, Q, P'] with P' equal to P keeps [P, Q].
    std::vector<Ref<Literal>> lits;
    lits.reserve(given.size());
    bool host_values = false;
    if (given.size() <= 16) {
        for (auto &l : given) {
            poll_interrupt();
            bool seen = false;
            for (auto &k : lits)
                if (k.get() == l.get() || (k->hash_value() == l->hash_value() && literal_equal(*k, *l))) {
                    seen = true;
                    break;
                }
            if (!seen)
                lits.push_back(std::move(l));
        }
    } else {
        std::unordered_multimap<uint64_t, size_t> index;
        index.reserve(given.size());
        for (auto &l : given) {
            poll_interrupt();
            bool seen = false;
            auto [lo, hi] = index.equal_range(l->hash_value());
            for (auto it = lo; it != hi && !seen; ++it)
                seen = literal_equal(*lits[it->second], *l);
            if (!seen) {
                index.emplace(l->hash_value(), lits.size());
                lits.push_back(std::move(l));
            }
        }
    }
    // Literals comparing 0 keep their first-occurrence order, since the sort is stable.
    robust_sort(lits, [](const Ref<Literal> &a, const Ref<Literal> &b) { return compare_literals(*a, *b) < 0; });

    // Hash: the class and the set of literals (independent of their order).
    uint64_t sum = 0;
    // Mixed literal hashes are summed, so the clause hash does not depend on literal order; the
    // seed, class key and count are mixed in after.
    for (auto &l : lits) {
        sum += hash_mix(0x5E7ull, l->hash_value());
        host_values = host_values || atom_holds_host_values(*l);
    }
    uint64_t h = kClauseSeed;
    if (klass)
        h = hash_mix(h, reinterpret_cast<uintptr_t>(klass));
    h = hash_mix(h, lits.size());
    hash_ = hash_mix(h, sum);

    // Tautology: a negative literal's atom among the positive literals'
    // atoms (found by hash, then compared).
    size_t n_pos = 0;
    for (auto &l : lits)
        n_pos += l->positive();
    // A tautology needs at least one positive and one negative literal. Up to 8 literals are
    // checked by nested scans; larger clauses look up each negative atom's hash among the sorted
    // positive hashes. Only atoms are compared, e.g. {P(a), ¬P(a)} is a tautology.
    if (n_pos && n_pos < lits.size() && lits.size() <= 8) {
        for (size_t i = 0; i < lits.size() && !tautology_; ++i) {
            if (lits[i]->positive())
                continue;
            const Object *na = lits[i]->atom().get();
            uint64_t hn = obj_hash(na);
            for (size_t j = 0; j < lits.size(); ++j)
                if (lits[j]->positive() && obj_hash(lits[j]->atom().get()) == hn && obj_equal(lits[j]->atom().get(), na)) {
                    tautology_ = true;
                    break;
                }
        }
    } else if (n_pos && n_pos < lits.size()) {
        std::vector<std::pair<uint64_t, size_t>> pos;
        pos.reserve(n_pos);
        for (size_t i = 0; i < lits.size(); ++i)
            if (lits[i]->positive())
                pos.emplace_back(obj_hash(lits[i]->atom().get()), i);
        std::sort(pos.begin(), pos.end());
        for (auto &l : lits) {
            if (l->positive() || tautology_)
                continue;
            uint64_t ha = obj_hash(l->atom().get());
            auto it = std::lower_bound(pos.begin(), pos.end(), std::make_pair(ha, size_t(0)));
            for (; it != pos.end() && it->first == ha; ++it) {
                poll_interrupt();
                if (obj_equal(lits[it->second]->atom().get(), l->atom().get())) {
                    tautology_ = true;
                    break;
                }
            }
        }
    }

    // Merges every literal's free variables, reserving their total count as an upper bound.
    VarUnion vu(VarUnion::Membership::Set);
    size_t total = 0;
    for (auto &l : lits)
        total += l->free_vars().size();
    vu.reserve(total);
    for (auto &l : lits)
        for (auto &v : l->free_vars()) {
            poll_interrupt();
            vu.add(v);
        }
    VarList vars = vu.take();

    // Everything that can fail is done: one block for both arrays.
    if (lits.size() > UINT32_MAX || vars.size() > UINT32_MAX)
        throw MemoryError("Clause: too many literals");
    host_values_ = host_values;
    // No literals means no variables either, so an empty clause allocates nothing.
    if (lits.empty())
        return;
    static_assert(sizeof(Ref<Literal>) == sizeof(ObjRef) && alignof(Ref<Literal>) == alignof(ObjRef));
    // One raw block holds the literal references followed by the variable references, each built
    // in place; the destructor destroys them in place and frees the block.
    block_ = ::operator new(sizeof(ObjRef) * (lits.size() + vars.size()));
    lits_ = static_cast<Ref<Literal> *>(block_);
    for (size_t i = 0; i < lits.size(); ++i)
        new (lits_ + i) Ref<Literal>(std::move(lits[i]));
    vars_ = reinterpret_cast<ObjRef *>(static_cast<char *>(block_) + sizeof(ObjRef) * lits.size());
    for (size_t i = 0; i < vars.size(); ++i)
        new (vars_ + i) ObjRef(std::move(vars[i]));
    // The counts are set last; the destructor relies on them to know how many elements to destroy.
    n_lits_ = uint32_t(lits.size());
    n_vars_ = uint32_t(vars.size());
}

Clause::~Clause() {
    for (uint32_t i = 0; i < n_vars_; ++i)
        vars_[i].~ObjRef();
    for (uint32_t i = 0; i < n_lits_; ++i)
        lits_[i].~Ref<Literal>();
    ::operator delete(block_);
}

// The class key and size decide first; hashes decide inequality only when neither clause holds
// host values. Then literals are compared position by position in their sorted order.
bool clause_equal(const Clause &a, const Clause &b) {
    if (&a == &b)
        return true;
    if (a.klass != b.klass || a.size() != b.size())
        return false;
    bool host = a.holds_host_values() || b.holds_host_values();
    if (!host && a.hash_value() != b.hash_value())
        return false;
    bool same_order = true;
    for (size_t i = 0; i < a.size() && same_order; ++i) {
        poll_interrupt();
        same_order = literal_equal(a[i], b[i]);
    }
    // Without host values the sorted order is deterministic, so a positional mismatch means the
    // clauses differ; with host values each literal of `a` is searched in `b`.
    if (same_order || !host)
        return same_order;
    // Host values may order equal literals differently: compare as sets.
    for (size_t i = 0; i < a.size(); ++i) {
        bool found = false;
        for (size_t j = 0; j < b.size() && !found; ++j) {
            poll_interrupt();
            found = literal_equal(a[i], b[j]);
        }
        if (!found)
            return false;
    }
    return true;
}

bool Clause::equals(const Object &other) const {
    auto *c = dynamic_cast<const Clause *>(&other);
    return c && clause_equal(*this, *c);
}

// An empty map returns this clause and an empty clause gives a new empty one. Sorts are checked
// once here and each literal is substituted unchecked; `make_clause` then drops repeats again,
// e.g. P(x) ∨ P(y) under {x: a, y: a} becomes P(a).
Ref<Clause> Clause::substitute(const Subst &s, bool check_sorts, const SortOracle *oracle) const {
    if (s.empty())
        return Ref<Clause>(const_cast<Clause *>(this));
    if (n_lits_ == 0)
        return make_clause({});
    if (check_sorts)
        validate_mapping_sorts(s, oracle);
    std::vector<Ref<Literal>> out;
    out.reserve(n_lits_);
    for (auto &l : *this) {
        poll_interrupt();
        out.push_back(l->substitute(s, false));
    }
    return make_clause(std::move(out));
}

namespace {
// Host-class literals use the host hooks when set; the rest use the built-in text and repr.
std::string literal_text_of(const Literal &l) {
    return l.klass && clause_hooks().literal_text ? clause_hooks().literal_text(l) : l.to_string();
}
std::string literal_repr_of(const Literal &l) {
    return l.klass && clause_hooks().literal_repr ? clause_hooks().literal_repr(l) : l.repr();
}
}  // namespace

// The empty clause prints as "□". Literal texts are sorted by bytes and joined with " ∨ ", so the
// text does not depend on the structural order.
std::string Clause::to_string() const {
    if (n_lits_ == 0)
        return "\u25A1";
    std::vector<std::string> texts;
    texts.reserve(n_lits_);
    for (auto &l : *this) {
        poll_interrupt();
        texts.push_back(literal_text_of(*l));
    }
    std::sort(texts.begin(), texts.end());  // byte order: code point order of UTF-8
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += " \u2228 ";
        out += texts[i];
    }
    return out;
}

// Lists the literals in their stored, structurally sorted order, in frozenset notation.
std::string Clause::repr() const {
    std::string out = klass ? host_text(Shown::QualName, this, "Clause") : std::string("Clause");
    if (n_lits_ == 0)
        return out + "(literals=frozenset())";
    out += "(literals=frozenset({";
    for (uint32_t i = 0; i < n_lits_; ++i) {
        poll_interrupt();
        if (i)
            out += ", ";
        out += literal_repr_of(*lits_[i]);
    }
    out += "}))";
    return out;
}

std::string Clause::str() const { return to_string(); }

std::string Clause::class_text() const { return host_text(Shown::ClassText, this, "Clause"); }
std::string Clause::class_name() const {
    return klass ? host_text(Shown::ClassName, this, "Clause") : std::string("Clause");
}

// The literals as object references, in stored order.
std::vector<ObjRef> Clause::items() const { return {begin(), end()}; }

Ref<Clause> make_clause(std::vector<Ref<Literal>> literals) {
    return Ref<Clause>(new Clause(std::move(literals)));
}

}  // namespace orv
