// Unification: Robinson's algorithm with occur check and sort checks on a
// working substitution whose values stay shared, the check of a starting
// substitution for cycles of variable bindings, and the failure messages.
#include "core/substitutions.h"

#include "core/interrupt.h"
#include "core/substitution_internal.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace orv {

using namespace subst_detail;

// ---- unification ----------------------------------------------------------------------

namespace {

// Applies a substitution to terms made only of plain variables, constants and
// applications, sharing every unchanged subtree. Results of applications
// are remembered per node object, so a term that shares subterms is
// rewritten in time linear in its number of distinct nodes, and shared
// inputs give shared results.
class SharedRewriter {
public:
    explicit SharedRewriter(const Subst &s) : s_(s) {}

    // Null when the term holds anything but plain terms.
    ObjRef apply(const ObjRef &t) {
        st_.clear();
        vals_.clear();
        st_.push_back({t.get(), SIZE_MAX});
        while (!st_.empty()) {
            poll_interrupt();
            Frame &f = st_.back();
            const Object *o = f.node;
            int k = visit_kind(o);
            if (k == int(NodeKind::Variable)) {
                const ObjRef *r = s_.find(o);
                vals_.push_back(r ? *r : ObjRef(const_cast<Object *>(o)));
                st_.pop_back();
            } else if (k == int(NodeKind::Constant)) {
                vals_.emplace_back(const_cast<Object *>(o));
                st_.pop_back();
            } else if (k == int(NodeKind::FunctionApp)) {
                auto *fa = static_cast<const FunctionApp *>(o);
                if (f.base == SIZE_MAX) {
                    if (ObjRef *hit = memo_.find(o)) {
                        vals_.push_back(*hit);
                        st_.pop_back();
                        continue;
                    }
                    f.base = vals_.size();
                    for (size_t i = fa->args.size(); i-- > 0;)
                        st_.push_back({fa->args[i].get(), SIZE_MAX});
                } else {
                    size_t base = f.base;
                    bool changed = false;
                    for (size_t i = 0; i < fa->args.size(); ++i)
                        if (vals_[base + i].get() != fa->args[i].get()) {
                            changed = true;
                            break;
                        }
                    ObjRef r;
                    if (changed) {
                        std::vector<ObjRef> args(std::make_move_iterator(vals_.begin() + ptrdiff_t(base)),
                                                 std::make_move_iterator(vals_.end()));
                        r = ObjRef(new FunctionApp(fa->func, fa->arity, std::move(args), fa->return_sort()));
                    } else {
                        r = ObjRef(const_cast<Object *>(o));
                    }
                    vals_.resize(base);
                    memo_.put(o, r);
                    vals_.push_back(std::move(r));
                    st_.pop_back();
                }
            } else {
                return {};
            }
        }
        return std::move(vals_.back());
    }

private:
    struct Frame {
        const Object *node;
        size_t base;
    };
    const Subst &s_;
    std::vector<Frame> st_;
    std::vector<ObjRef> vals_;
    PtrMemo<ObjRef> memo_;
};

// Whether a term is made only of plain variables, constants and
// applications (the terms the shared rewriting handles).
bool plain_term(const Object *t) {
    // A term whose nodes are all of the core's own classes says so itself.
    if (const Node *n = as_node(t); n && n->is_term_kind() && n->has_walk_flag(Node::kPlain))
        return true;
    std::vector<const Object *> st{t};
    std::unordered_set<const Object *> seen;
    size_t steps = 0;
    while (!st.empty()) {
        poll_interrupt();
        const Object *o = st.back();
        st.pop_back();
        int k = visit_kind(o);
        if (k == int(NodeKind::Variable) || k == int(NodeKind::Constant))
            continue;
        if (k != int(NodeKind::FunctionApp))
            return false;
        if (++steps > 64 && !seen.insert(o).second)
            continue;
        for (auto &a : static_cast<const FunctionApp *>(o)->args)
            st.push_back(a.get());
    }
    return true;
}

// Whether the variable `v` occurs in the plain term `t`.
bool occurs_in(const Object *v, const Object *t) {
    const Node *n = as_node(t);
    if (n->kind == NodeKind::Variable)
        return same_value(v, t);
    if (n->kind == NodeKind::Constant)
        return false;
    for (auto &w : static_cast<const FunctionApp *>(n)->free_vars())
        if (same_value(v, w.get()))
            return true;
    return false;
}

// Entry tags of the working substitution: whether the value is known to be a
// plain term.
constexpr uint8_t kPlainKnown = 1, kPlain = 2;

class Unifier {
public:
    Unifier(Subst &s, UnifyFailure &why, const SortOracle *oracle, bool validated)
        : s_(s), why_(why), oracle_(oracle), validated_(validated) {
        std::vector<ObjRef> fv;
        for (auto &e : s_) {
            poll_interrupt();
            if (value_plain(e))
                add_bits(e.value.get());
            else
                odd_ = true;
            // A binding whose value holds a bound variable: dereferencing
            // may unfold a term without end, so the path is watched.
            if (!watch_) {
                if (!plain_replacement(e.value.get())) {
                    watch_ = true;
                    continue;
                }
                fv.clear();
                term_free_vars(e.value.get(), fv);
                for (auto &v : fv)
                    if (s_.contains(v.get())) {
                        watch_ = true;
                        break;
                    }
            }
        }
    }

    bool unify(const ObjRef &a, const ObjRef &b) {
        pairs_.clear();
        pairs_.push_back({a, b, 0});
        path_.clear();
        on_path_.clear();
        while (!pairs_.empty()) {
            poll_interrupt();
            ObjRef t1 = std::move(pairs_.back().a), t2 = std::move(pairs_.back().b);
            size_t depth = pairs_.back().depth;
            pairs_.pop_back();
            if (!deref(t1) || !deref(t2))
                return false;
            if (same_value(t1.get(), t2.get()))
                continue;
            if (is_variable(t1.get())) {
                if (!bind(t1, t2))
                    return false;
                continue;
            }
            if (is_variable(t2.get())) {
                if (!bind(t2, t1))
                    return false;
                continue;
            }
            const Node *p = as_node(t1.get()), *q = as_node(t2.get());
            if (p && q && p->kind == NodeKind::Constant && q->kind == NodeKind::Constant) {
                auto *c1 = static_cast<const Constant *>(p), *c2 = static_cast<const Constant *>(q);
                if (!same_value(c1->name.get(), c2->name.get()))
                    return fail(UnifyFail::ConstantName, t1, t2);
                if (!oracle_compatible(oracle_, c1->sort().get(), c2->sort().get()))
                    return fail(UnifyFail::ConstantSort, t1, t2, c1->sort(), c2->sort());
                continue;
            }
            if (p && q && p->kind == NodeKind::FunctionApp && q->kind == NodeKind::FunctionApp) {
                auto *f1 = static_cast<const FunctionApp *>(p), *f2 = static_cast<const FunctionApp *>(q);
                if (!same_value(f1->func.get(), f2->func.get()) || f1->arity != f2->arity)
                    return fail(UnifyFail::FunctionSymbol, t1, t2);
                if (!oracle_compatible(oracle_, f1->return_sort().get(), f2->return_sort().get()))
                    return fail(UnifyFail::ReturnSort, t1, t2, f1->return_sort(), f2->return_sort());
                if (watch_)
                    enter_path(depth, t1, t2);
                size_t n = std::min(f1->args.size(), f2->args.size());
                for (size_t i = n; i-- > 0;)
                    pairs_.push_back({f1->args[i], f2->args[i], depth + 1});
                continue;
            }
            return fail(UnifyFail::Structure, t1, t2);
        }
        return true;
    }

private:
    struct Pair {
        ObjRef a, b;
        size_t depth;  // of the recursion of the plain algorithm
    };
    // The pairs of applications being decomposed around the current pair,
    // with the number of bindings made when each was reached. The same pair
    // met again below itself with no binding made in between would be met
    // again at every level: the plain algorithm recurses without end.
    struct PathEntry {
        ObjRef a, b;
        size_t depth, made;
    };
    struct PathKey {
        const Object *a, *b;
        size_t made;
        bool operator==(const PathKey &o) const { return a == o.a && b == o.b && made == o.made; }
    };
    struct PathKeyHash {
        size_t operator()(const PathKey &k) const {
            return size_t(hash_mix(hash_mix(uint64_t(uintptr_t(k.a)), uint64_t(uintptr_t(k.b))), k.made));
        }
    };
    bool watch_ = false;  // only a starting substitution that is not idempotent can unfold without end
    size_t made_ = 0;     // bindings made so far
    std::vector<PathEntry> path_;
    std::unordered_set<PathKey, PathKeyHash> on_path_;

    void enter_path(size_t depth, const ObjRef &a, const ObjRef &b) {
        while (!path_.empty() && path_.back().depth >= depth) {
            on_path_.erase({path_.back().a.get(), path_.back().b.get(), path_.back().made});
            path_.pop_back();
        }
        if (!on_path_.insert({a.get(), b.get(), made_}).second)
            throw RecursionError("maximum recursion depth exceeded: unifying under the bindings of the "
                                 "substitution unfolds the terms without end");
        path_.push_back({a, b, depth, made_});
    }
    Subst &s_;
    UnifyFailure &why_;
    const SortOracle *oracle_;
    bool validated_;
    std::vector<Pair> pairs_;
    // A bit for every variable that occurs in some value (by hash; stale and
    // shared bits only cost a scan), and whether some value is not a plain
    // term. A new binding whose variable has no bit needs no rewriting of
    // the other values when they are all plain.
    uint64_t mask_ = 0;
    bool odd_ = false;
    // Past this many bindings every bit of the mask is likely set, and each
    // new binding would scan every value: the exact number of values each
    // variable occurs in is kept instead (while all values are plain).
    static constexpr size_t kCountFrom = 64;
    bool counted_ = false;
    ValueMap<int64_t> occurrences_;

    template <typename F> static void each_var(const Object *t, F &&f) {
        const Node *n = as_node(t);
        if (n->kind == NodeKind::Variable)
            f(t);
        else if (n->kind == NodeKind::FunctionApp)
            for (auto &w : static_cast<const FunctionApp *>(n)->free_vars())
                f(w.get());
    }
    void count_vars(const Object *t, int64_t by) {
        each_var(t, [&](const Object *w) {
            auto [i, inserted] = occurrences_.insert(ObjRef(const_cast<Object *>(w)), 0);
            (void)inserted;
            occurrences_.value(i) += by;
        });
    }
    // Whether some value may hold `v`.
    bool may_occur(const Object *v) {
        if (odd_)
            return true;
        if (!(mask_ & bit(v)))
            return false;
        if (!counted_ && s_.size() > kCountFrom) {
            counted_ = true;
            for (auto &e : s_) {
                poll_interrupt();
                count_vars(e.value.get(), 1);
            }
        }
        if (!counted_)
            return true;
        const int64_t *n = occurrences_.get(v);
        return n && *n > 0;
    }

    static uint64_t bit(const Object *v) { return uint64_t(1) << (obj_hash(v) & 63); }
    void add_bits(const Object *t) {
        const Node *n = as_node(t);
        if (n->kind == NodeKind::Variable)
            mask_ |= bit(t);
        else if (n->kind == NodeKind::FunctionApp)
            for (auto &w : static_cast<const FunctionApp *>(n)->free_vars())
                mask_ |= bit(w.get());
    }

    bool fail(UnifyFail code, ObjRef a, ObjRef b = {}, ObjRef sa = {}, ObjRef sb = {}) {
        why_.code = code;
        why_.a = std::move(a);
        why_.b = std::move(b);
        why_.sa = std::move(sa);
        why_.sb = std::move(sb);
        return false;
    }

    // Follows variable-to-variable bindings. The starting substitution has
    // no cycle of them and binding never makes one; the step count is a
    // safeguard. Past more steps than there are bindings, `t` is on the
    // cycle.
    bool deref(ObjRef &t) {
        size_t steps = 0;
        while (is_variable(t.get())) {
            const ObjRef *v = s_.find(t.get());
            if (!v)
                break;
            if (++steps > s_.size())
                return fail(UnifyFail::Cyclic, t);
            t = *v;
            poll_interrupt();
        }
        return true;
    }

    bool value_plain(const Subst::Entry &e) {
        if (!(e.tag & kPlainKnown))
            e.tag = kPlainKnown | (plain_term(e.value.get()) ? kPlain : 0);
        return e.tag & kPlain;
    }

    // Steps 4.1 to 4.6: binds the unbound variable `v` to `t`.
    bool bind(const ObjRef &v, ObjRef t) {
        int plain_t = -1;  // unknown
        if (!s_.empty()) {
            if (!validated_) {
                SortClash c;
                if (!check_mapping_sorts(s_, c, oracle_))
                    return fail(UnifyFail::MappingSort, c.var, {}, c.expected, c.actual);
                validated_ = true;
            }
            SharedRewriter rw(s_);
            ObjRef r = rw.apply(t);
            if (r) {
                t = std::move(r);
                // Plain when every replacement placed into it is.
                plain_t = odd_ ? -1 : 1;
            } else {
                t = substitution_walk(t, s_);
                bare_assert(is_term(t.get()));
                plain_t = 0;
            }
        }
        // Occur check.
        if (plain_t != 0 && plain_replacement(t.get())) {
            if (occurs_in(v.get(), t.get()))
                return fail(UnifyFail::OccurCheck, v, t);
        } else {
            for (auto &w : free_variables(t.get()))
                if (same_value(w.get(), v.get()))
                    return fail(UnifyFail::OccurCheck, v, t);
        }
        ObjRef t_sort = oracle_sort(oracle_, t.get());
        const ObjRef &v_sort = static_cast<const TermNode *>(v.get())->sort();
        if (!oracle_compatible(oracle_, v_sort.get(), t_sort.get()))
            return fail(UnifyFail::VariableSort, v, {}, v_sort, t_sort);
        s_.set(v, t);
        ++made_;
        if (plain_t < 0)
            plain_t = plain_term(t.get()) ? 1 : 0;
        s_.back().tag = kPlainKnown | (plain_t ? kPlain : 0);
        bool t_plain = plain_t == 1;
        if (t_plain) {
            add_bits(t.get());
            if (counted_)
                count_vars(t.get(), 1);
        } else {
            odd_ = true;
        }
        if (s_.size() == 1 || !may_occur(v.get()))
            return true;
        // Apply the new binding to every other value. The one-binding map and
        // its rewriter are made when a value needs them.
        Subst one;
        std::optional<SharedRewriter> rw;
        std::vector<ObjRef> graveyard;  // replaced values stay alive for the rewriter's memo
        for (auto it = s_.begin(); it != s_.end(); ++it) {
            poll_interrupt();
            if (it->key.get() == v.get())
                continue;
            bool plain = value_plain(*it);
            if (plain && !occurs_in(v.get(), it->value.get()))
                continue;
            if (one.empty())
                one.set(v, t);
            if (!plain) {
                ObjRef r = substitution_walk(it->value, one);
                bare_assert(is_term(r.get()));
                graveyard.push_back(it->value);
                s_.replace_value(it, std::move(r));
                it->tag = kPlainKnown;
                continue;
            }
            if (!rw)
                rw.emplace(one);
            bool was_var = is_variable(it->value.get());
            ObjRef r = rw->apply(it->value);
            if (counted_) {
                count_vars(it->value.get(), -1);
                count_vars(r.get(), 1);
            }
            graveyard.push_back(it->value);
            s_.replace_value(it, std::move(r));
            it->tag = kPlainKnown | (t_plain ? kPlain : 0);
            // A value that was the variable itself now has the sort of `t`;
            // a later validation must see it if the sorts no longer agree.
            if (was_var && validated_ &&
                !oracle_compatible(oracle_, sort_attr(it->key.get()).get(), t_sort.get()))
                validated_ = false;
        }
        return true;
    }
};

// Looks for bindings that make dereferencing run without end: a chain of
// variables, each bound to the next, that comes back to where it started.
// Any other dependence of a binding on itself (x bound to f(x), or to a term
// whose variables lead back to x) is harmless: dereferencing stops at the
// first value that is not a variable, and substitution replaces variables
// once. Returns a variable on the cycle.
const Object *find_variable_cycle(const Subst &s) {
    std::vector<const Subst::Entry *> entries;
    for (auto &e : s)
        entries.push_back(&e);
    ObjTable<int64_t> index;
    for (size_t i = 0; i < entries.size(); ++i)
        index.get(entries[i]->key) = int64_t(i);
    // next[i]: the binding of the variable that binding i is bound to.
    std::vector<int64_t> next(entries.size(), -1);
    bool any = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        poll_interrupt();
        if (!is_variable(entries[i]->value.get()))
            continue;
        if (int64_t *j = index.find(entries[i]->value.get())) {
            next[i] = *j;
            any = true;
        }
    }
    if (!any)
        return nullptr;
    std::vector<uint32_t> mark(entries.size(), 0);  // 0 new, else the start that reached it
    for (size_t r = 0; r < entries.size(); ++r) {
        if (mark[r])
            continue;
        uint32_t tag = uint32_t(r + 1);
        int64_t i = int64_t(r);
        while (i >= 0 && !mark[size_t(i)]) {
            poll_interrupt();
            mark[size_t(i)] = tag;
            i = next[size_t(i)];
        }
        if (i >= 0 && mark[size_t(i)] == tag)
            return entries[size_t(i)]->key.get();
    }
    return nullptr;
}

}  // namespace

bool unify_terms(const ObjRef &t1, const ObjRef &t2, const Subst *start, Subst &out, UnifyFailure &why,
                 const SortOracle *oracle) {
    why.clear();
    bool validated = true;
    if (start && !start->empty()) {
        out = *start;
        if (const Object *k = find_variable_cycle(out)) {
            why.code = UnifyFail::Cyclic;
            why.a = ObjRef(const_cast<Object *>(k));
            return false;
        }
        validated = false;
    } else {
        out.clear();
    }
    return Unifier(out, why, oracle, validated).unify(t1, t2);
}

bool unify_formulas(const ObjRef &f1, const ObjRef &f2, Subst &out, UnifyFailure &why, const SortOracle *oracle) {
    why.clear();
    out.clear();
    const Node *p = as_node(f1.get()), *q = as_node(f2.get());
    if (p && q && p->kind == NodeKind::PredicateApp && q->kind == NodeKind::PredicateApp) {
        auto *a = static_cast<const PredicateApp *>(p), *b = static_cast<const PredicateApp *>(q);
        if (!same_value(a->pred.get(), b->pred.get()) || a->arity != b->arity) {
            why.code = UnifyFail::PredicateSymbol;
            why.a = f1;
            why.b = f2;
            return false;
        }
        Unifier u(out, why, oracle, true);
        size_t n = std::min(a->args.size(), b->args.size());
        for (size_t i = 0; i < n; ++i)
            if (!u.unify(a->args[i], b->args[i]))
                return false;
        return true;
    }
    if (p && q && p->kind == NodeKind::Equality && q->kind == NodeKind::Equality) {
        auto *a = static_cast<const Equality *>(p), *b = static_cast<const Equality *>(q);
        Unifier u(out, why, oracle, true);
        return u.unify(a->left, b->left) && u.unify(a->right, b->right);
    }
    why.code = UnifyFail::NotAtomic;
    why.a = f1;
    why.b = f2;
    return false;
}

// ---- messages ------------------------------------------------------------------------------

static std::string symbol_arity(const Object *sym, int64_t arity) {
    return obj_str(sym) + "/" + std::to_string(arity);
}

std::string unify_failure_message(const UnifyFailure &f) {
    switch (f.code) {
    case UnifyFail::None: return "";
    case UnifyFail::OccurCheck:
        return "Occur-check failed: variable v" + id_text(f.a.get()) + " occurs in " + obj_repr(f.b.get());
    case UnifyFail::VariableSort:
        return "Sort mismatch unifying v" + id_text(f.a.get()) + " (" + obj_str(f.sa.get()) + ") with term (" +
               obj_str(f.sb.get()) + ")";
    case UnifyFail::ConstantName:
        return "Constant mismatch: '" + obj_str(static_cast<const Constant *>(f.a.get())->name.get()) + "' vs '" +
               obj_str(static_cast<const Constant *>(f.b.get())->name.get()) + "'";
    case UnifyFail::ConstantSort:
        return "Sort mismatch unifying constant '" + obj_str(static_cast<const Constant *>(f.a.get())->name.get()) +
               "' (" + obj_str(f.sa.get()) + ") with (" + obj_str(f.sb.get()) + ")";
    case UnifyFail::FunctionSymbol: {
        auto *a = static_cast<const FunctionApp *>(f.a.get()), *b = static_cast<const FunctionApp *>(f.b.get());
        return "Function symbol/arity mismatch: '" + symbol_arity(a->func.get(), a->arity) + "' vs '" +
               symbol_arity(b->func.get(), b->arity) + "'";
    }
    case UnifyFail::ReturnSort:
        return "Return sort mismatch in function unification: " + obj_str(f.sa.get()) + " vs " + obj_str(f.sb.get());
    case UnifyFail::Structure:
        return "Cannot unify incompatible term structures: " + obj_class_name(f.a.get()) + " and " +
               obj_class_name(f.b.get());
    case UnifyFail::PredicateSymbol: {
        auto *a = static_cast<const PredicateApp *>(f.a.get()), *b = static_cast<const PredicateApp *>(f.b.get());
        return "Predicate symbol/arity mismatch: '" + symbol_arity(a->pred.get(), a->arity) + "' vs '" +
               symbol_arity(b->pred.get(), b->arity) + "'";
    }
    case UnifyFail::NotAtomic: return "Unification is strictly restricted to first-order atomic formulas.";
    case UnifyFail::MappingSort: return mapping_sort_message({f.a, f.sa, f.sb});
    case UnifyFail::Cyclic:
        return "Cyclic substitution: variable v" + id_text(f.a.get()) +
               " depends on itself through the bindings of the substitution.";
    }
    return "";
}

void throw_unify_failure(const UnifyFailure &f) {
    switch (f.code) {
    case UnifyFail::VariableSort:
    case UnifyFail::ConstantSort:
    case UnifyFail::ReturnSort:
    case UnifyFail::MappingSort: throw SortMismatchError(unify_failure_message(f), f.sa, f.sb);
    default: throw UnificationError(unify_failure_message(f));
    }
}

}  // namespace orv
