// The one-walk pipeline and the entry points `to_cnf` and
// `negate_and_clausify` (see clausifier.h; the steps are in the
// clausifier_*.cpp sources named in clausifier_internal.h).
#include "prover/clausifier_internal.h"

#include "core/interrupt.h"

#include <algorithm>
#include <climits>

namespace orv {
namespace cnf_detail {
namespace {

// The whole pipeline in one walk over a plain formula (`Node::kPlain`) that
// `elim_check` accepts: the negation normal form is followed without being
// built, each quantifier takes its fresh id in the order standardization
// gives them, an existential takes its Skolem term right there (numbered
// and registered in the order Skolemization meets them), universals are
// dropped, and the atoms are substituted once, with the composed
// replacement (bound variable to its fresh variable or Skolem term). The
// clauses are those of distribution and extraction, in their order.
void fused_cnf(const ObjRef &root, SkolemSink *sink, std::vector<Ref<Clause>> &out) {
    int64_t max_id = 0;
    std::vector<ObjRef> outer;
    plain_variables(root.get(), &outer, max_id);
    // The free variables, as the outermost universals, by increasing id.
    std::stable_sort(outer.begin(), outer.end(), [](const ObjRef &a, const ObjRef &b) {
        return static_cast<const Variable *>(a.get())->id < static_cast<const Variable *>(b.get())->id;
    });
    uint64_t next = uint64_t(max_id) + 1;

    enum class Shape : uint8_t { Conj, Disj, ConjOfDisj, DisjOfConj, Quant };
    struct Child {
        const Object *o;
        bool neg;
    };
    struct Frame {
        const Object *o;
        bool neg, planned, universal;
        Shape shape;
        uint8_t n, next;
        Child kids[4];
        ObjRef key, old;  // a quantifier's variable and what it replaced in `env`
        bool had_old;
    };
    Subst env;
    std::vector<Ref<Literal>> keep;
    std::vector<Frame> stack;
    std::vector<ClauseSet> vals;
    auto push = [&](const Object *o, bool neg) {
        Frame f{};
        f.o = o;
        f.neg = neg;
        stack.push_back(std::move(f));
    };
    push(root.get(), false);
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (!f.planned) {
            const Object *o = f.o;
            C c = classify(o);
            bool neg = f.neg;
            switch (c) {
            case C::Atom:
            case C::Not: {
                ObjRef atom(const_cast<Object *>(o));
                if (c == C::Not) {
                    if (classify(operand_of(o).get()) != C::Atom) {
                        f.o = operand_of(o).get();
                        f.neg = !neg;
                        continue;
                    }
                    atom = operand_of(o);
                    neg = !neg;
                }
                if (!env.empty())
                    atom = substitute_atom(atom, env);
                keep.push_back(make_literal(std::move(atom), !neg));
                vals.push_back(ClauseSet{Lits{keep.back().get()}});
                stack.pop_back();
                continue;
            }
            case C::And:
            case C::Or:
                f.shape = ((c == C::And) != neg) ? Shape::Conj : Shape::Disj;
                f.n = 2;
                f.kids[0] = {bin(o)->left.get(), neg};
                f.kids[1] = {bin(o)->right.get(), neg};
                break;
            case C::Implies:
                f.shape = neg ? Shape::Conj : Shape::Disj;
                f.n = 2;
                f.kids[0] = {bin(o)->left.get(), !neg};
                f.kids[1] = {bin(o)->right.get(), neg};
                break;
            case C::Iff: {
                const Object *a = bin(o)->left.get(), *b = bin(o)->right.get();
                f.n = 4;
                if (!neg) {
                    f.shape = Shape::ConjOfDisj;
                    f.kids[0] = {a, true};
                    f.kids[1] = {b, false};
                    f.kids[2] = {b, true};
                    f.kids[3] = {a, false};
                } else {
                    f.shape = Shape::DisjOfConj;
                    f.kids[0] = {a, false};
                    f.kids[1] = {b, true};
                    f.kids[2] = {b, false};
                    f.kids[3] = {a, true};
                }
                break;
            }
            case C::Forall:
            case C::Exists: {
                const Quantifier *q = quant(o);
                if (next > uint64_t(INT64_MAX))
                    throw OverflowError("Variable ID must be less than 2**63, got " + std::to_string(next) + ".");
                ObjRef fresh = variable_like(q->variable.get(), int64_t(next));
                ++next;
                f.universal = (c == C::Forall) != neg;
                ObjRef value;
                if (f.universal) {
                    outer.push_back(fresh);
                    value = std::move(fresh);
                } else {
                    ObjRef sort = sort_of_variable(q->variable.get());
                    if (outer.empty()) {
                        std::string name = "sk_c" + std::to_string(g_skolem_constants++);
                        value = ObjRef(new Constant(ObjRef(make_str(name)), sort));
                        if (sink)
                            sink->register_constant(name, sort);
                    } else {
                        std::string name = "sk_f" + std::to_string(g_skolem_functions++);
                        value = ObjRef(new FunctionApp(ObjRef(make_str(name)), int64_t(outer.size()), outer, sort));
                        if (sink) {
                            std::vector<ObjRef> arg_sorts;
                            arg_sorts.reserve(outer.size());
                            for (const ObjRef &u : outer)
                                arg_sorts.push_back(sort_of_variable(u.get()));
                            sink->register_function(name, int64_t(outer.size()), arg_sorts, sort);
                        }
                    }
                }
                f.key = q->variable;
                if (const ObjRef *old = env.find(q->variable.get())) {
                    f.old = *old;
                    f.had_old = true;
                }
                env.set(q->variable, std::move(value));
                f.shape = Shape::Quant;
                f.n = 1;
                f.kids[0] = {q->body.get(), neg};
                break;
            }
            case C::Other: unsupported("Unsupported formula node: ", o);
            }
            f.planned = true;
        }
        if (f.next < f.n) {
            Child k = f.kids[f.next++];
            push(k.o, k.neg);
            continue;
        }
        ClauseSet *k = vals.data() + (vals.size() - f.n);
        switch (f.shape) {
        case Shape::Conj: conjoin(k[0], std::move(k[1])); break;
        case Shape::Disj: disjoin(k[0], k[1]); break;
        case Shape::ConjOfDisj:
            disjoin(k[0], k[1]);
            disjoin(k[2], k[3]);
            conjoin(k[0], std::move(k[2]));
            break;
        case Shape::DisjOfConj:
            conjoin(k[0], std::move(k[1]));
            conjoin(k[2], std::move(k[3]));
            disjoin(k[0], k[2]);
            break;
        case Shape::Quant:
            if (f.had_old)
                env.set(f.key, f.old);
            else
                env.take(f.key.get());
            if (f.universal)
                outer.pop_back();
            break;
        }
        vals.resize(vals.size() - f.n + 1);
        stack.pop_back();
    }
    finish_clauses(vals.back(), out);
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

std::vector<Ref<Clause>> negate_and_clausify(const ObjRef &goal, SkolemSink *sink) {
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
    return to_cnf(new_not(std::move(closed)), sink);
}

}  // namespace orv
