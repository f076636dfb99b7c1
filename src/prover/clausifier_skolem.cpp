// The Skolem counters and terms, Skolemization, and dropping universal
// quantifiers (see clausifier.h).
#include "prover/clausifier_internal.h"

#include "core/fold.h"
#include "core/hash_table.h"

namespace orv {

// ---- Skolem counters and terms -----------------------------------------------------------

namespace {
int64_t g_skolem_constants = 0;
int64_t g_skolem_functions = 0;
}  // namespace

void reset_skolem_counters() noexcept {
    g_skolem_constants = 0;
    g_skolem_functions = 0;
}
int64_t next_skolem_constant() noexcept { return g_skolem_constants; }
int64_t next_skolem_function() noexcept { return g_skolem_functions; }

namespace cnf_detail {

ObjRef skolem_term(const ObjRef &var, const std::vector<ObjRef> &outer, SkolemSink *sink) {
    if (outer.empty()) {
        std::string name = "sk_c" + std::to_string(g_skolem_constants++);
        ObjRef sort = sort_of_variable(var.get());
        ObjRef sk(new Constant(sink ? sink->skolem_name(name) : ObjRef(make_str(name)), sort));
        if (sink)
            sink->register_constant(name, sort);
        return sk;
    }
    std::string name = "sk_f" + std::to_string(g_skolem_functions++);
    std::vector<ObjRef> arg_sorts;
    arg_sorts.reserve(outer.size());
    for (const ObjRef &u : outer)
        arg_sorts.push_back(sort_of_variable(u.get()));
    ObjRef sort = sort_of_variable(var.get());
    ObjRef sk(new FunctionApp(sink ? sink->skolem_name(name) : ObjRef(make_str(name)), int64_t(outer.size()), outer,
                              sort));
    if (sink)
        sink->register_function(name, int64_t(outer.size()), arg_sorts, sort);
    return sk;
}

namespace {

// ---- Skolemization -----------------------------------------------------------------------

// Every first-order quantifier binds a variable that no quantifier around it
// (and none of `outer`) binds: then replacing an existential's variable by
// its Skolem term can neither be shadowed nor capture, and the replacements
// can wait until the walk reaches the atoms. The walk passes over the
// quantifier-free parts, and over everything once a rebinding is found.
struct QuantifiersDistinct {
    ValueMap<uint32_t> on_path;  // 1: bound on the current path
    bool distinct = true;

    bool skip(const Object *o) const {
        const Node *n = as_node(o);
        return !distinct || !n || n->has_walk_flag(Node::kQuantifierFree);
    }
    void enter(const Object *o) {
        if (!is_quantifier(classify(o)))
            return;
        auto [i, inserted] = on_path.insert(quant(o)->variable, 1);
        if (!inserted) {
            if (on_path.value(i) != 0)
                distinct = false;
            on_path.value(i) = 1;
        }
    }
    void children(const Object *o, std::vector<const Object *> &out) const {
        if (distinct)
            formula_operands(o, classify(o), out);
    }
    static bool leaves(const Object *o) { return is_quantifier(classify(o)); }
    void leave(const Object *o) { *on_path.get(quant(o)->variable.get()) = 0; }
};

bool quantifiers_distinct(const Object *root, const std::vector<ObjRef> &outer) {
    QuantifiersDistinct w;
    for (const ObjRef &v : outer)
        if (!w.on_path.insert(v, 1).second)
            return false;
    walk_tree(root, w);
    return w.distinct;
}

// A node of the Skolemization walk; `keep` holds a substituted body that
// the walk made.
struct SkolemNode {
    const Object *o;
    ObjRef keep;
};

// Every existential is replaced by its Skolem term, numbered in pre-order.
// `deferred`: the Skolem terms are kept in `pending` and put in at the
// atoms; otherwise each existential's body is substituted at once.
class Skolemize {
public:
    Skolemize(SkolemSink *sink, std::vector<ObjRef> outer, bool deferred)
        : sink_(sink), outer_(std::move(outer)), deferred_(deferred) {}

    void children(const SkolemNode &n, std::vector<SkolemNode> &out) {
        const Object *o = n.o;
        switch (C c = classify(o)) {
        case C::Atom: break;
        case C::Implies:
        case C::Iff:
        case C::Other: unsupported("Unsupported formula in skolemization: ", o);
        case C::Not:
        case C::And:
        case C::Or: each_operand(o, c, [&](const Object *x) { out.push_back({x, {}}); }); break;
        case C::Forall:
            outer_.push_back(quant(o)->variable);
            out.push_back({quant(o)->body.get(), {}});
            break;
        case C::Exists: {
            const Quantifier *q = quant(o);
            ObjRef sk = skolem_term(q->variable, outer_, sink_);
            if (deferred_) {
                pending_.set(q->variable, sk);
                out.push_back({q->body.get(), {}});
                break;
            }
            Subst one;
            one.set(q->variable, sk);
            ObjRef body = substitute_formula(q->body, one);
            out.push_back({body.get(), body});
            break;
        }
        }
    }
    ObjRef combine(const SkolemNode &n, std::span<ObjRef> k) {
        switch (C c = classify(n.o)) {
        case C::Atom: return pending_.empty() ? ref(n.o) : substitute_atom(ref(n.o), pending_);
        case C::Exists: return std::move(k[0]);
        default: return rebuilt(n.o, c, k);
        }
    }
    void leave(const SkolemNode &n) {
        C c = classify(n.o);
        if (c == C::Forall)
            outer_.pop_back();
        else if (c == C::Exists && deferred_)
            pending_.take(quant(n.o)->variable.get());
    }

private:
    SkolemSink *sink_;
    std::vector<ObjRef> outer_;  // the universal variables around the node, outermost first
    bool deferred_;
    Subst pending_;
};

// ---- dropping universals ---------------------------------------------------------------

// A universal quantifier stands for its body; the rest is built anew.
struct Drop {
    static bool forward(const Object *&o) {
        if (classify(o) != C::Forall)
            return false;
        o = quant(o)->body.get();
        return true;
    }
    static void children(const Object *o, std::vector<const Object *> &out) {
        C c = classify(o);
        if (c == C::Implies || c == C::Iff || c == C::Other)
            unsupported("Unsupported formula: ", o);
        formula_operands(o, c, out);
    }
    static ObjRef combine(const Object *o, std::span<ObjRef> k) {
        switch (C c = classify(o)) {
        case C::Atom: return ref(o);
        default: return rebuilt(o, c, k);
        }
    }
};

}  // namespace

ObjRef drop_walk(const ObjRef &root) {
    Drop w;
    return fold<const Object *, ObjRef>(root.get(), w);
}

}  // namespace cnf_detail

using namespace cnf_detail;

namespace detail {

ObjRef drop_universals_unchecked(const ObjRef &formula) { return drop_walk(formula); }

ObjRef skolemize_with(const ObjRef &formula, SkolemSink *sink, const std::vector<ObjRef> &outer, bool distinct) {
    // The symbols of one call are numbered from the process-wide counters
    // without another thread's calls in between (a reset of the counters
    // meanwhile would give two existentials one symbol).
    HostYieldsPaused no_yields;
    const Node *n = as_node(formula.get());
    bool deferred = n && n->has_walk_flag(Node::kPlain) && (distinct || quantifiers_distinct(n, outer));
    Skolemize w(sink, outer, deferred);
    return fold<SkolemNode, ObjRef>(SkolemNode{formula.get(), {}}, w);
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
