// The Skolem counters, Skolemization and dropping universal quantifiers
// (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/hash_table.h"
#include "core/interrupt.h"

namespace orv {

namespace cnf_detail {
int64_t g_skolem_constants = 0;
int64_t g_skolem_functions = 0;
}  // namespace cnf_detail

using namespace cnf_detail;

void reset_skolem_counters() noexcept {
    g_skolem_constants = 0;
    g_skolem_functions = 0;
}
int64_t next_skolem_constant() noexcept { return g_skolem_constants; }
int64_t next_skolem_function() noexcept { return g_skolem_functions; }

namespace cnf_detail {

namespace {

// ---- Skolemization -----------------------------------------------------------------------

// Every first-order quantifier binds a variable that no quantifier around it
// (and none of `outer`) binds: then replacing an existential's variable by
// its Skolem term can neither be shadowed nor capture, and the replacements
// can wait until the walk reaches the atoms.
bool quantifiers_distinct(const Object *root, const std::vector<ObjRef> &outer) {
    ValueMap<uint32_t> on_path;
    for (const ObjRef &v : outer)
        if (!on_path.insert(v, 1).second)
            return false;
    struct Frame {
        const Object *o;
        bool leaving;
    };
    std::vector<Frame> stack{{root, false}};
    while (!stack.empty()) {
        poll_interrupt();
        Frame f = stack.back();
        stack.pop_back();
        const Node *n = as_node(f.o);
        if (!n || n->has_walk_flag(Node::kQuantifierFree))
            continue;
        switch (classify(f.o)) {
        case C::Not: stack.push_back({operand_of(f.o).get(), false}); break;
        case C::And:
        case C::Or:
        case C::Implies:
        case C::Iff:
            stack.push_back({bin(f.o)->right.get(), false});
            stack.push_back({bin(f.o)->left.get(), false});
            break;
        case C::Forall:
        case C::Exists: {
            const ObjRef &v = quant(f.o)->variable;
            if (f.leaving) {
                *on_path.get(v.get()) = 0;
                break;
            }
            auto [i, inserted] = on_path.insert(v, 1);
            if (!inserted) {
                if (on_path.value(i) != 0)
                    return false;
                on_path.value(i) = 1;
            }
            stack.push_back({f.o, true});
            stack.push_back({quant(f.o)->body.get(), false});
            break;
        }
        default: break;
        }
    }
    return true;
}

ObjRef skolemize_walk(const ObjRef &root, SkolemSink *sink, std::vector<ObjRef> outer, bool deferred) {
    // `deferred`: the Skolem terms are kept in `pending` and put in at the
    // atoms; otherwise each existential's body is substituted at once.
    Subst pending;
    struct Frame {
        ObjRef keep;  // a substituted body the frame walks
        const Object *o;
        C c;
        uint8_t phase;
    };
    std::vector<Frame> stack;
    std::vector<ObjRef> vals;
    auto push = [&](const Object *x) { stack.push_back({ObjRef(), x, classify(x), 0}); };
    push(root.get());
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        const Object *o = f.o;
        switch (f.c) {
        case C::Atom: {
            ObjRef atom(const_cast<Object *>(o));
            vals.push_back(pending.empty() ? std::move(atom) : substitute_atom(atom, pending));
            stack.pop_back();
            continue;
        }
        case C::Implies:
        case C::Iff:
        case C::Other: unsupported("Unsupported formula in skolemization: ", o);
        case C::Not:
            if (f.phase++ == 0) {
                push(operand_of(o).get());
                continue;
            }
            vals.back() = new_not(std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::Forall: {
            const Quantifier *q = quant(o);
            if (f.phase++ == 0) {
                outer.push_back(q->variable);
                push(q->body.get());
                continue;
            }
            outer.pop_back();
            vals.back() = make_quantifier(NodeKind::Forall, q->variable, std::move(vals.back()));
            stack.pop_back();
            continue;
        }
        case C::Exists: {
            const Quantifier *q = quant(o);
            if (f.phase == 0) {
                const ObjRef &var = q->variable;
                ObjRef sk;
                if (outer.empty()) {
                    std::string name = "sk_c" + std::to_string(g_skolem_constants++);
                    ObjRef sort = sort_of_variable(var.get());
                    sk = ObjRef(new Constant(ObjRef(make_str(name)), sort));
                    if (sink)
                        sink->register_constant(name, sort);
                } else {
                    std::string name = "sk_f" + std::to_string(g_skolem_functions++);
                    std::vector<ObjRef> arg_sorts;
                    arg_sorts.reserve(outer.size());
                    for (const ObjRef &u : outer)
                        arg_sorts.push_back(sort_of_variable(u.get()));
                    ObjRef sort = sort_of_variable(var.get());
                    sk = ObjRef(new FunctionApp(ObjRef(make_str(name)), int64_t(outer.size()), outer, sort));
                    if (sink)
                        sink->register_function(name, int64_t(outer.size()), arg_sorts, sort);
                }
                if (deferred) {
                    pending.set(var, sk);
                    f.phase = 1;
                    push(q->body.get());
                    continue;
                }
                Subst one;
                one.set(var, sk);
                ObjRef body = substitute_formula(q->body, one);
                // The frame now stands for the substituted body.
                f.keep = body;
                f.o = body.get();
                f.c = classify(f.o);
                f.phase = 0;
                continue;
            }
            pending.take(q->variable.get());
            stack.pop_back();
            continue;
        }
        case C::And:
        case C::Or: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                push(x);
                continue;
            }
            ObjRef b = std::move(vals.back());
            vals.pop_back();
            vals.back() = make_binary(binary_kind(f.c), std::move(vals.back()), std::move(b));
            stack.pop_back();
            continue;
        }
        }
    }
    return vals.back();
}

}  // namespace

// ---- dropping universals ---------------------------------------------------------------

ObjRef drop_walk(const ObjRef &root) {
    struct Frame {
        const Object *o;
        C c;
        uint8_t phase;
    };
    std::vector<Frame> stack;
    std::vector<ObjRef> vals;
    stack.push_back({root.get(), classify(root.get()), 0});
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        const Object *o = f.o;
        switch (f.c) {
        case C::Forall:
            // The quantifier disappears: the frame stands for its body.
            f.o = quant(o)->body.get();
            f.c = classify(f.o);
            continue;
        case C::Atom:
            vals.emplace_back(const_cast<Object *>(o));
            stack.pop_back();
            continue;
        case C::Exists:
            if (f.phase++ == 0) {
                const Object *x = quant(o)->body.get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = make_quantifier(NodeKind::Exists, quant(o)->variable, std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::Not:
            if (f.phase++ == 0) {
                const Object *x = operand_of(o).get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = new_not(std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::And:
        case C::Or: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                stack.push_back({x, classify(x), 0});
                continue;
            }
            ObjRef b = std::move(vals.back());
            vals.pop_back();
            vals.back() = make_binary(binary_kind(f.c), std::move(vals.back()), std::move(b));
            stack.pop_back();
            continue;
        }
        default: unsupported("Unsupported formula: ", o);
        }
    }
    return vals.back();
}

}  // namespace cnf_detail

namespace detail {

ObjRef drop_universals_unchecked(const ObjRef &formula) { return drop_walk(formula); }

ObjRef skolemize_with(const ObjRef &formula, SkolemSink *sink, const std::vector<ObjRef> &outer, bool distinct) {
    const Node *n = as_node(formula.get());
    bool deferred = n && n->has_walk_flag(Node::kPlain) && (distinct || quantifiers_distinct(n, outer));
    return skolemize_walk(formula, sink, outer, deferred);
}

}  // namespace detail

ObjRef skolemize(const ObjRef &formula, SkolemSink *sink) {
    check_nodes(estimate(formula.get(), Measure::Tree), "skolemize");
    return detail::skolemize_with(formula, sink, {}, false);
}

ObjRef drop_universals(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Tree), "drop_universals");
    return drop_walk(formula);
}

}  // namespace orv
