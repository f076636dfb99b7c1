// Paramodulation: the positive equations of one clause rewriting the
// subterms of the other's literals.
#include "prover/rules_internal.h"

#include <optional>

namespace orv {

using namespace rules_detail;

// The results are counted before any is built: a first pass finds every
// unifying (equation, orientation, literal, subterm) step and adds up what
// its clauses will hold; the second builds them, or nothing is built when
// the total does not fit.

namespace {

// Bytes of a derived clause (the clause, its host wrapper and result tuple),
// of each new literal, and of each literal entry in a clause.
constexpr uint64_t kClauseBytes = 384, kLiteralBytes = 64;

// For each position of an atom's arguments, in the order of
// `extract_atom_subterms`, the positions holding an equal term: how many,
// and the applications above them in all (within their argument), which is
// what replacing that term rebuilds.
class PositionClasses {
public:
    explicit PositionClasses(const Object *atom) {
        std::vector<const ObjRef *> args;
        atom_arguments(atom, args);
        ValueMap<size_t> classes;
        SmallVec<std::pair<const ObjRef *, uint64_t>, 32> stack;
        for (const ObjRef *a : args) {
            stack.push_back({a, 0});
            while (!stack.empty()) {
                poll_interrupt();
                auto [t, depth] = stack.back();
                stack.pop_back();
                auto [k, added] = classes.insert(*t, obj_hash(t->get()), classes.size());
                if (added)
                    counts_.push_back({});
                counts_[k].occ += 1;
                counts_[k].rebuilt += depth;
                of_.push_back(uint32_t(k));
                if (const FunctionApp *app = as_app(t->get()))
                    for (size_t i = app->args.size(); i-- > 0;)
                        stack.push_back({&app->args[i], depth + 1});
            }
        }
    }
    // Occurrences of the term at position `i`, and applications rebuilt.
    Count occurrences(size_t i) const { return counts_[of_[i]].occ; }
    Count rebuilt(size_t i) const { return counts_[of_[i]].rebuilt; }

private:
    struct Counts {
        Count occ, rebuilt;
    };
    std::vector<Counts> counts_;
    std::vector<uint32_t> of_;
};

// The applications a substitution may build for `term`: each touched
// position while the term is walked as a tree, each distinct application
// once for a term that shares subterms (see `apply_keyed`).
Count substituted_bound(const Object *term) {
    Count n = tree_size(term);
    if (n.at_most(kSmallTree))
        return n;
    PointerMap<bool> seen;
    std::vector<const Object *> stack{term};
    uint64_t distinct = 0;
    while (!stack.empty()) {
        poll_interrupt();
        const FunctionApp *a = as_app(stack.back());
        stack.pop_back();
        if (!a || !seen.insert(a, true))
            continue;
        ++distinct;
        for (const ObjRef &c : a->args)
            stack.push_back(c.get());
    }
    return Count(kSmallTree) + distinct;
}

Count atom_substituted_bound(const Object *atom) {
    std::vector<const ObjRef *> args;
    if (!atom_arguments(atom, args))
        return tree_size(atom);
    Count n = 1;
    for (const ObjRef *a : args)
        n += substituted_bound(a->get());
    return n;
}

// Whether substituting `s` may change the atom of `lit` (or a term).
bool may_touch(const Object *atom, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return false;
    if (!ks.usable() || !keyed_atom(atom))
        return true;
    for (const ObjRef &v : *atom_free_vars(as_node(atom))) {
        poll_interrupt();
        if (ks.find(v.get()))
            return true;
    }
    return false;
}
bool may_touch_term(const Object *term, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return false;
    if (!ks.usable() || !plain(as_node(term)))
        return true;
    return ks.touches(term);
}

// One direction of paramodulation: the positive equations of `cla` into the
// literals of `clb` (standardized apart from `cla`), planned, then built.
class Paramodulation {
public:
    Paramodulation(const Ref<Clause> &cla, const Ref<Clause> &clb) : cla_(cla) {
        bool equations = false;
        for (const Ref<Literal> &l : *cla)
            equations = equations || (l->positive() && l->is_equation());
        if (!equations)
            return;
        apart_.emplace(cla, clb);
        plan();
    }

    Count nodes() const { return nodes_; }
    Count clauses() const { return clauses_; }
    Count bytes() const { return bytes_; }

    void build(std::vector<Derived> &out, Seen &seen) {
        if (!apart_)
            return;
        const LiteralSpan a = span_of(*cla_), b = apart_->literals();
        std::vector<Ref<Literal>> lits;
        for (Step &st : steps_) {
            poll_interrupt();
            const Literal &target = b[st.t];
            const Equality *equation = static_cast<const Equality *>(a[st.e].atom().get());
            const ObjRef &rhs = st.orientation == 0 ? equation->right : equation->left;
            const ObjRef &s = subterms_[st.t][st.s];
            SharedSubst mgu = std::move(st.mgu);
            skipping_unification_errors([&] {
                std::vector<ObjRef> atoms = replace_atom_subterm(target.atom(), s, rhs);
                // The literals kept from both clauses, substituted once.
                KeyedSubst ks(*mgu);
                std::vector<Ref<Literal>> rest;
                rest.reserve(a.size() + b.size() - 1);
                append_substituted(a, st.e, *mgu, ks, rest);
                append_substituted(b, st.t, *mgu, ks, rest);
                for (ObjRef &new_atom : atoms) {
                    poll_interrupt();
                    lits = rest;
                    Ref<Literal> lit = make_literal(std::move(new_atom), target.positive());
                    lits.push_back(substitute_literal(lit, *mgu, ks));
                    Ref<Clause> p = make_clause(std::move(lits));
                    if (seen.insert(p))
                        out.push_back({std::move(p), mgu});
                }
                return true;
            });
        }
    }

private:
    // A unifying step: equation `e` in one orientation at subterm `s` of
    // literal `t`.
    struct Step {
        size_t e, t, s;
        int orientation;
        SharedSubst mgu;
    };
    Ref<Clause> cla_;
    std::optional<Apart> apart_;
    std::vector<std::vector<ObjRef>> subterms_;  // of each literal of `b`, once asked for
    std::vector<Step> steps_;
    Count nodes_, clauses_, bytes_;

    void plan() {
        const LiteralSpan a = span_of(*cla_), b = apart_->literals();
        // Per literal: what a substitution may build for its atom; per
        // literal of `b`: the classes of its positions (plain atoms).
        std::vector<Count> bound_a(a.size()), bound_b(b.size());
        for (size_t i = 0; i < a.size(); ++i)
            bound_a[i] = atom_substituted_bound(a[i].atom().get());
        for (size_t i = 0; i < b.size(); ++i)
            bound_b[i] = atom_substituted_bound(b[i].atom().get());
        std::vector<std::unique_ptr<PositionClasses>> classes;
        for (size_t e = 0; e < a.size(); ++e) {
            const Literal &eq = a[e];
            const Node *atom = as_node(eq.atom().get());
            if (!eq.positive() || !atom || atom->kind != NodeKind::Equality)
                continue;
            auto *equation = static_cast<const Equality *>(atom);
            for (int orientation = 0; orientation < 2; ++orientation) {
                const ObjRef &lhs = orientation == 0 ? equation->left : equation->right;
                const ObjRef &rhs = orientation == 0 ? equation->right : equation->left;
                const Count rhs_bound = substituted_bound(rhs.get());
                for (size_t t = 0; t < b.size(); ++t) {
                    const Literal &target = b[t];
                    if (subterms_.size() <= t) {
                        subterms_.push_back(extract_atom_subterms(target.atom()));
                        classes.push_back(keyed_atom(target.atom().get())
                                              ? std::make_unique<PositionClasses>(target.atom().get())
                                              : nullptr);
                    }
                    for (size_t si = 0; si < subterms_[t].size(); ++si) {
                        poll_interrupt();
                        const ObjRef &s = subterms_[t][si];
                        const Node *sn = as_node(s.get());
                        if ((sn && sn->kind == NodeKind::Variable) || !may_unify_terms(s.get(), lhs.get()))
                            continue;
                        skipping_unification_errors([&] {
                            auto mgu = std::make_shared<Subst>();
                            UnifyFailure why;
                            if (!unify_terms(s, lhs, nullptr, *mgu, why))
                                return false;
                            Count occ, rebuilt;
                            if (classes[t]) {
                                occ = classes[t]->occurrences(si);
                                rebuilt = classes[t]->rebuilt(si);
                            } else {
                                count_atom_replacements(target.atom().get(), s.get(), occ, rebuilt);
                            }
                            KeyedSubst ks(*mgu);
                            // Each occurrence: a new atom over the rebuilt
                            // applications, substituted when the unifier
                            // reaches it; the kept literals it changes, once.
                            Count nodes = rebuilt + occ, literals = occ;
                            if (may_touch(target.atom().get(), *mgu, ks) || may_touch_term(rhs.get(), *mgu, ks))
                                nodes += occ * (bound_b[t] + rhs_bound) + rebuilt;
                            for (size_t k = 0; k < a.size(); ++k)
                                if (k != e && may_touch(a[k].atom().get(), *mgu, ks))
                                    nodes += bound_a[k], literals += 1;
                            for (size_t k = 0; k < b.size(); ++k)
                                if (k != t && may_touch(b[k].atom().get(), *mgu, ks))
                                    nodes += bound_b[k], literals += 1;
                            nodes_ += nodes;
                            clauses_ += occ;
                            bytes_ += nodes * kNodeBytes + literals * kLiteralBytes + occ * kClauseBytes +
                                      occ * (a.size() + b.size() - 1) * kEntryBytes;
                            // Past the memory budget only the count goes on.
                            if (fits_in_memory(bytes_))
                                steps_.push_back({e, t, si, orientation, std::move(mgu)});
                            return true;
                        });
                    }
                }
            }
        }
    }
};

}  // namespace

std::vector<Derived> paramodulate(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    Paramodulation one(c1, c2), other(c2, c1);
    check_fits("paramodulate", one.bytes() + other.bytes(), [&] {
        return "the results would hold up to " + count_text(one.clauses() + other.clauses()) + " clauses with " +
               count_text(one.nodes() + other.nodes()) + " new term nodes (" +
               about_text(one.bytes() + other.bytes()) + " bytes), more than the memory available";
    });
    std::vector<Derived> out;
    Seen seen;
    one.build(out, seen);
    other.build(out, seen);
    return out;
}

}  // namespace orv
