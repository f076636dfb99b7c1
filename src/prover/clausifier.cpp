// The one-walk pipeline and the entry points `to_cnf` and
// `negate_and_clausify` (see clausifier.h; the steps are in the
// clausifier_*.cpp sources named in clausifier_internal.h).
#include "prover/clausifier_internal.h"

#include "core/fold.h"

#include <algorithm>

namespace orv {
namespace cnf_detail {
namespace {

// The whole pipeline in one walk over a plain formula (`Node::kPlain`) that
// `elim_check` accepts: the negation normal form is followed without being
// built (a node is read under its polarity), each quantifier takes its
// fresh id in the order standardization gives them, an existential takes
// its Skolem term right there (numbered and registered in the order
// Skolemization meets them), universals are dropped, and the atoms are
// substituted once, with the composed replacement (bound variable to its
// fresh variable or Skolem term). The value of a node is its clause set:
// those of distribution and extraction, in their order.
class FusedCnf {
public:
    FusedCnf(SkolemSink *sink, std::vector<ObjRef> outer, uint64_t next)
        : sink_(sink), outer_(std::move(outer)), next_(next) {}

    // ~x is read as x under the other polarity; a negated atom is a leaf.
    static bool forward(Polarized &n) {
        if (classify(n.o) != C::Not || classify(operand_of(n.o).get()) == C::Atom)
            return false;
        n = {operand_of(n.o).get(), !n.neg};
        return true;
    }
    void children(const Polarized &n, std::vector<Polarized> &out);
    ClauseSetRef combine(const Polarized &n, std::span<ClauseSetRef> k);
    void leave(const Polarized &n) {
        if (!is_quantifier(classify(n.o)))
            return;
        undo(env_, scopes_.back().binding);
        if (scopes_.back().universal)
            outer_.pop_back();
        scopes_.pop_back();
    }

private:
    void bind(const Quantifier *q, bool universal);
    ClauseSetRef literal(const Polarized &n);

    struct Scope {
        Rebinding binding;
        bool universal;
    };
    SkolemSink *sink_;
    std::vector<ObjRef> outer_;  // the universal variables around the node, outermost first
    uint64_t next_;              // the next fresh id
    Subst env_;                  // bound variable -> fresh variable or Skolem term
    std::vector<Scope> scopes_;
    std::vector<Ref<Literal>> keep_;  // one literal per leaf, shared by the clauses
};

void FusedCnf::children(const Polarized &n, std::vector<Polarized> &out) {
    switch (C c = classify(n.o)) {
    case C::Atom:
    case C::Not: return;  // an atom or a negated atom
    case C::Other: unsupported("Unsupported formula node: ", n.o);
    case C::Forall:
    case C::Exists: bind(quant(n.o), (c == C::Forall) != n.neg); [[fallthrough]];
    default: nnf_operands(n.o, c, n.neg, [&](const Object *x, bool neg) { out.push_back({x, neg}); });
    }
}

// The quantifier's variable stands for a fresh variable (a universal) or
// for its Skolem term (an existential) in the atoms below it.
void FusedCnf::bind(const Quantifier *q, bool universal) {
    ObjRef fresh = fresh_variable(q->variable.get(), next_);
    ObjRef value;
    if (universal) {
        outer_.push_back(fresh);
        value = std::move(fresh);
    } else {
        value = skolem_term(q->variable, outer_, sink_);
    }
    scopes_.push_back({rebind(env_, q->variable, std::move(value)), universal});
}

ClauseSetRef FusedCnf::literal(const Polarized &n) {
    ObjRef atom = ref(n.o);
    bool positive = !n.neg;
    if (classify(n.o) == C::Not) {
        atom = operand_of(n.o);
        positive = !positive;
    }
    if (!env_.empty())
        atom = substitute_atom(atom, env_);
    keep_.push_back(make_literal(std::move(atom), positive));
    return unit_clause_set(keep_.back().get());
}

ClauseSetRef FusedCnf::combine(const Polarized &n, std::span<ClauseSetRef> k) {
    if (k.empty())  // an atom or a negated atom
        return literal(n);
    ClauseSet &x = *k[0];
    switch (C c = classify(n.o)) {
    case C::And:
    case C::Or:
    case C::Implies:
        // A conjunction: an `And`, or an `Or` or `Implies` under a negation.
        if ((c == C::And) != n.neg)
            conjoin(x, std::move(*k[1]));
        else
            disjoin(x, *k[1]);
        break;
    case C::Iff:
        if (!n.neg) {
            disjoin(x, *k[1]);
            disjoin(*k[2], *k[3]);
            conjoin(x, std::move(*k[2]));
        } else {
            conjoin(x, std::move(*k[1]));
            conjoin(*k[2], std::move(*k[3]));
            disjoin(x, *k[2]);
        }
        break;
    default: break;  // a quantifier: its body's clauses
    }
    return std::move(k[0]);
}

void fused_cnf(const ObjRef &root, SkolemSink *sink, std::vector<Ref<Clause>> &out) {
    int64_t max_id = 0;
    std::vector<ObjRef> outer;
    plain_variables(root.get(), &outer, max_id);
    // The free variables, as the outermost universals, by increasing id.
    std::stable_sort(outer.begin(), outer.end(), [](const ObjRef &a, const ObjRef &b) {
        return static_cast<const Variable *>(a.get())->id < static_cast<const Variable *>(b.get())->id;
    });
    FusedCnf w(sink, std::move(outer), uint64_t(max_id) + 1);
    ClauseSetRef set = fold<Polarized, ClauseSetRef>(Polarized{root.get(), false}, w);
    finish_clauses(*set, out);
}

}  // namespace
}  // namespace cnf_detail

using namespace cnf_detail;

namespace detail {

void check_cnf_size(const ObjRef &formula) {
    Est e = estimate(formula.get(), Measure::Pipeline);
    check_nodes(e, "to_nnf");
    check_clauses(e, "distribute_cnf");
}

}  // namespace detail

std::vector<Ref<Clause>> to_cnf(const ObjRef &formula, SkolemSink *sink) {
    detail::check_cnf_size(formula);
    // The unsupported node `eliminate_implications` would find first; the
    // negation normal form of the input is then built directly (the same
    // formula as that of the rewritten input).
    elim_check(formula.get());
    if (const Node *n = as_node(formula.get()); n && n->has_walk_flag(Node::kPlain)) {
        std::vector<Ref<Clause>> out;
        fused_cnf(formula, sink, out);
        return out;
    }
    ObjRef f2 = nnf_walk(formula, true);
    ObjRef f3 = standardize_walk(f2);
    std::vector<ObjRef> outer = detail::free_variables_by_id(f3);
    ObjRef f4 = detail::skolemize_with(f3, sink, outer, true);
    ObjRef f5 = drop_walk(f4);
    std::vector<Ref<Clause>> out;
    if (!clauses_of_nnf(f5, out))
        out = extract_clauses(distribute_walk(f5));
    return out;
}

namespace cnf_detail {

ObjRef negated_closure(const ObjRef &goal, SkolemSink *sink) {
    std::vector<ObjRef> fv;
    try {
        fv = detail::free_variables_by_id(goal);
    } catch (const Error &e) {
        if (e.code != ErrorCode::InvalidFormula)
            throw;
        // A node the queries do not know: the pipeline reports it as
        // `eliminate_implications` does.
        to_cnf(new_not(goal), sink);
        throw;
    }
    ObjRef closed = goal;
    for (size_t i = fv.size(); i-- > 0;)
        closed = make_quantifier(NodeKind::Forall, fv[i], std::move(closed));
    return new_not(std::move(closed));
}

}  // namespace cnf_detail

std::vector<Ref<Clause>> negate_and_clausify(const ObjRef &goal, SkolemSink *sink) {
    return to_cnf(negated_closure(goal, sink), sink);
}

}  // namespace orv
