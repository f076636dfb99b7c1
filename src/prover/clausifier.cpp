// The formula-to-formula steps of the clausification pipeline (see
// clausifier.h), their size checks and the Skolem counters.
#include "prover/clausifier.h"

#include "prover/clause.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/queries.h"
#include "core/size_budget.h"
#include "core/substitutions.h"
#include "core/visitors.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <deque>

namespace orv {

// ---- Skolem counters ----------------------------------------------------------------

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

namespace {

// ---- classification -----------------------------------------------------------------

// The kinds the steps tell apart; a caller's subclass of a node class has
// its base's kind.
enum class C : uint8_t { Atom, Not, And, Or, Implies, Iff, Forall, Exists, Other };

inline C classify(const Object *o) noexcept {
    const Node *n = as_node(o);
    if (!n)
        return C::Other;
    switch (n->kind) {
    case NodeKind::PredicateApp:
    case NodeKind::Equality: return C::Atom;
    case NodeKind::Not: return C::Not;
    case NodeKind::And: return C::And;
    case NodeKind::Or: return C::Or;
    case NodeKind::Implies: return C::Implies;
    case NodeKind::Iff: return C::Iff;
    case NodeKind::Forall: return C::Forall;
    case NodeKind::Exists: return C::Exists;
    default: return C::Other;
    }
}

inline const ObjRef &operand_of(const Object *o) { return static_cast<const Not *>(o)->operand; }
inline const Binary *bin(const Object *o) { return static_cast<const Binary *>(o); }
inline const Quantifier *quant(const Object *o) { return static_cast<const Quantifier *>(o); }

[[noreturn]] void unsupported(const char *prefix, const Object *o) {
    throw ValueError(std::string(prefix) + obj_class_text(o));
}

inline ObjRef new_not(ObjRef x) { return ObjRef(new Not(std::move(x))); }
inline ObjRef new_and(ObjRef l, ObjRef r) { return ObjRef(new And(std::move(l), std::move(r))); }
inline ObjRef new_or(ObjRef l, ObjRef r) { return ObjRef(new Or(std::move(l), std::move(r))); }

inline NodeKind binary_kind(C c) {
    switch (c) {
    case C::And: return NodeKind::And;
    case C::Or: return NodeKind::Or;
    case C::Implies: return NodeKind::Implies;
    default: return NodeKind::Iff;
    }
}

// Takes the last `n` values off `vals`.
inline void pop_values(std::vector<ObjRef> &vals, size_t n) { vals.resize(vals.size() - n); }

// ---- sizes ----------------------------------------------------------------------------

// What the results are expected to take: a formula node with its share of
// the host's wrapper; a clause (the list of its literals while the clauses
// are made, the clause object, its host wrapper and list slot) and each
// literal in a clause (measured: to_cnf of distributions of 2 to 20
// literals per clause peaks at about 340 bytes a clause and 19 a literal).
constexpr uint64_t kNodeBytes = 96, kClauseBytes = 384, kLiteralBytes = 24;

// What is counted.
enum class Measure : uint8_t {
    Tree,        // nodes of the formula, every occurrence of a shared one counted
    Elim,        // nodes `eliminate_implications` builds
    Pipeline,    // the negation normal form and the clauses `to_cnf` makes
    Distribute,  // clauses and literals of `distribute_cnf` (negations are leaves)
    Extract,     // clauses and literals of `formula_to_clauses`
};

struct Est {
    Count nodes, clauses, literals;
};

inline Est conj(const Est &a, const Est &b) {
    return {a.nodes + b.nodes + 1, a.clauses + b.clauses, a.literals + b.literals};
}
inline Est disj(const Est &a, const Est &b) {
    return {a.nodes + b.nodes + 1, a.clauses * b.clauses, a.literals * b.clauses + b.literals * a.clauses};
}

inline uint64_t atom_weight(const Object *o) {
    const Node *n = as_node(o);
    if (n && n->kind == NodeKind::PredicateApp)
        return 1 + uint64_t(static_cast<const PredicateApp *>(n)->args.size());
    return 3;
}

// One count over a formula that may share subformulas: each (node,
// polarity) is counted once and its count reused at every occurrence.
// `budget`: visits allowed without remembering (false when exceeded); 0:
// remember every (node, polarity).
bool estimate(const Object *root, Measure m, size_t budget, Est &out);

// Counted at every occurrence without remembering anything, which is the
// cheapest for the usual small tree-shaped formulas; past 65,536 visits
// (a large formula, or one that shares subformulas) counted again with each
// (node, polarity) counted once.
Est estimate(const Object *root, Measure m) {
    Est e;
    if (!estimate(root, m, 1u << 16, e))
        estimate(root, m, 0, e);
    return e;
}

bool estimate(const Object *root, Measure m, size_t budget, Est &out) {
    struct Child {
        const Object *o;
        bool neg;
    };
    struct Frame {
        const Object *o;
        bool neg;
        bool expanded;
        uint8_t n;      // children
        Child kids[4];
    };
    PointerMap<Est> memo;
    std::vector<Frame> stack;
    std::vector<Est> vals;
    auto key = [](const Object *o, bool neg) { return static_cast<const void *>(reinterpret_cast<const char *>(o) + neg); };
    stack.push_back({root, false, false, 0, {}});
    size_t visits = 0;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (!f.expanded) {
            if (budget && ++visits > budget)
                return false;
            if (const Est *hit = budget ? nullptr : memo.get(key(f.o, f.neg))) {
                vals.push_back(*hit);
                stack.pop_back();
                continue;
            }
            f.expanded = true;
            C c = classify(f.o);
            bool leaf = false;
            switch (c) {
            case C::Not:
                if (m == Measure::Distribute || m == Measure::Extract) {
                    leaf = true;
                } else {
                    f.n = 1;
                    f.kids[0] = {operand_of(f.o).get(), m == Measure::Pipeline ? !f.neg : false};
                }
                break;
            case C::And:
            case C::Or:
                f.n = 2;
                f.kids[0] = {bin(f.o)->left.get(), f.neg};
                f.kids[1] = {bin(f.o)->right.get(), f.neg};
                break;
            case C::Implies:
            case C::Iff:
                if (m == Measure::Distribute || m == Measure::Extract) {
                    leaf = true;
                } else if (m == Measure::Pipeline) {
                    // The negation normal form needs both polarities of an
                    // equivalence's sides.
                    const Object *a = bin(f.o)->left.get(), *b = bin(f.o)->right.get();
                    if (c == C::Implies) {
                        f.n = 2;
                        f.kids[0] = {a, !f.neg};
                        f.kids[1] = {b, f.neg};
                    } else {
                        f.n = 4;
                        f.kids[0] = {a, true};
                        f.kids[1] = {b, false};
                        f.kids[2] = {b, true};
                        f.kids[3] = {a, false};
                    }
                } else {
                    f.n = 2;
                    f.kids[0] = {bin(f.o)->left.get(), false};
                    f.kids[1] = {bin(f.o)->right.get(), false};
                }
                break;
            case C::Forall:
            case C::Exists:
                if (m == Measure::Distribute || m == Measure::Extract) {
                    leaf = true;
                } else {
                    f.n = 1;
                    f.kids[0] = {quant(f.o)->body.get(), f.neg};
                }
                break;
            default: leaf = true; break;
            }
            if (leaf) {
                Est e{c == C::Atom ? atom_weight(f.o) : 1, 1, 1};
                if (f.neg)
                    e.nodes += 1;
                vals.push_back(e);
                stack.pop_back();
                continue;
            }
            // Children are pushed last first, so they are counted first to last.
            Frame copy = f;
            for (int i = copy.n - 1; i >= 0; --i)
                stack.push_back({copy.kids[i].o, copy.kids[i].neg, false, 0, {}});
            continue;
        }
        // All children counted: combine.
        C c = classify(f.o);
        const Est *k = vals.data() + (vals.size() - f.n);
        Est r;
        switch (c) {
        case C::Not: r = k[0]; r.nodes += 1; break;
        case C::And:
        case C::Or: {
            bool conjunctive = (c == C::And) != f.neg;
            if (m == Measure::Extract && c == C::Or)
                r = {1 + k[0].nodes + k[1].nodes, 1, k[0].literals + k[1].literals};
            else if (m == Measure::Extract || m == Measure::Tree || m == Measure::Elim || conjunctive)
                r = conj(k[0], k[1]);
            else
                r = disj(k[0], k[1]);
            break;
        }
        case C::Implies:
            if (m == Measure::Pipeline)
                r = f.neg ? conj(k[0], k[1]) : disj(k[0], k[1]);
            else
                r = conj(k[0], k[1]), r.nodes += (m == Measure::Elim ? 1 : 0);
            break;
        case C::Iff:
            if (m == Measure::Pipeline) {
                if (f.neg)  // (a & ~b) | (b & ~a)
                    r = disj(conj(k[3], k[2]), conj(k[1], k[0]));
                else  // (~a | b) & (~b | a)
                    r = conj(disj(k[0], k[1]), disj(k[2], k[3]));
            } else {
                r = conj(k[0], k[1]);
                if (m == Measure::Elim)
                    r.nodes += 4;
            }
            break;
        default:  // quantifiers
            r = k[0];
            r.nodes += 1;
            break;
        }
        if (budget == 0)
            memo.insert(key(f.o, f.neg), r);
        vals.resize(vals.size() - f.n);
        vals.push_back(r);
        stack.pop_back();
    }
    out = vals.back();
    return true;
}

// Throws `MemoryError` naming the step and the counts (`what()`, called
// only then) when the result would take more than `bytes` allow.
template <typename What> void check_bytes(const char *step, Count bytes, What &&what) {
    check_fits(step, bytes, [&] {
        return "the result would " + what() + " (" + about_text(bytes) + " bytes), more than the memory available";
    });
}

void check_nodes(const Est &e, const char *step) {
    check_bytes(step, e.nodes * kNodeBytes, [&] { return "have " + about_text(e.nodes) + " formula nodes"; });
}

void check_clauses(const Est &e, const char *step) {
    check_bytes(step, e.clauses * kClauseBytes + e.literals * kLiteralBytes, [&] {
        return "hold " + about_text(e.clauses) + " clauses with " + about_text(e.literals) + " literals";
    });
}

// ---- implication elimination ---------------------------------------------------------

// Raises what `eliminate_implications` raises for `root`, building nothing:
// the first unsupported node in its walk order (left before right).
void elim_check(const Object *root) {
    std::vector<const Object *> stack{root};
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        switch (classify(o)) {
        case C::Atom: break;
        case C::Not: stack.push_back(operand_of(o).get()); break;
        case C::And:
        case C::Or:
        case C::Implies:
        case C::Iff:
            stack.push_back(bin(o)->right.get());
            stack.push_back(bin(o)->left.get());
            break;
        case C::Forall:
        case C::Exists: stack.push_back(quant(o)->body.get()); break;
        case C::Other: unsupported("Unsupported formula node: ", o);
        }
    }
}

ObjRef elim_walk(const ObjRef &root) {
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
        case C::Atom:
            vals.emplace_back(const_cast<Object *>(o));
            stack.pop_back();
            continue;
        case C::Other: unsupported("Unsupported formula node: ", o);
        case C::Not:
            if (f.phase++ == 0) {
                const Object *x = operand_of(o).get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = new_not(std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::Forall:
        case C::Exists:
            if (f.phase++ == 0) {
                const Object *x = quant(o)->body.get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = make_quantifier(as_node(o)->kind == NodeKind::Forall ? NodeKind::Forall : NodeKind::Exists,
                                          quant(o)->variable, std::move(vals.back()));
            stack.pop_back();
            continue;
        default: {
            if (f.phase < 2) {
                const Object *x = f.phase == 0 ? bin(o)->left.get() : bin(o)->right.get();
                ++f.phase;
                stack.push_back({x, classify(x), 0});
                continue;
            }
            C c = f.c;
            ObjRef b = std::move(vals.back());
            vals.pop_back();
            ObjRef a = std::move(vals.back());
            ObjRef r;
            if (c == C::Implies)
                r = new_or(new_not(a), std::move(b));
            else if (c == C::Iff)
                r = new_and(new_or(new_not(a), b), new_or(new_not(b), a));
            else
                r = make_binary(binary_kind(c), std::move(a), std::move(b));
            vals.back() = std::move(r);
            stack.pop_back();
            continue;
        }
        }
    }
    return vals.back();
}

// ---- negation normal form ------------------------------------------------------------

// The walk computes N(node) or, with `neg`, N(~node) for a negation made on
// the way. Implications and equivalences are rewritten as
// `eliminate_implications` would and the result brought into negation
// normal form directly; inside such a rewritten part (`in_elim`) the
// negations of atoms are the rewrite's new nodes.
ObjRef nnf_walk(const ObjRef &root, bool root_in_elim = false) {
    enum class Shape : uint8_t { Bin, Quant, Pair };
    struct Child {
        const Object *o;
        bool neg;
    };
    struct Frame {
        const Object *o;
        bool neg, in_elim, planned;
        Shape shape;
        NodeKind outer, inner;  // the node kind(s) built
        uint8_t n, next;
        Child kids[4];
    };
    std::vector<Frame> stack;
    std::vector<ObjRef> vals;
    auto push = [&](const Object *o, bool neg, bool in_elim) {
        Frame f;
        f.o = o;
        f.neg = neg;
        f.in_elim = in_elim;
        f.planned = false;
        f.n = f.next = 0;
        stack.push_back(f);
    };
    push(root.get(), false, root_in_elim);
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (!f.planned) {
            const Object *o = f.o;
            C c = classify(o);
            bool neg = f.neg;
            switch (c) {
            case C::Atom:
                vals.emplace_back(neg ? new_not(ObjRef(const_cast<Object *>(o))) : ObjRef(const_cast<Object *>(o)));
                stack.pop_back();
                continue;
            case C::Other:
                unsupported(neg ? "Unsupported negated formula operand: " : "Unsupported formula node: ", o);
            case C::Not: {
                const Object *x = operand_of(o).get();
                if (!neg && classify(x) == C::Atom) {
                    vals.emplace_back(f.in_elim ? new_not(operand_of(o)) : ObjRef(const_cast<Object *>(o)));
                    stack.pop_back();
                    continue;
                }
                // ~x becomes N(~x); ~~x becomes N(x).
                f.o = x;
                f.neg = !neg;
                continue;
            }
            case C::And:
            case C::Or:
                f.shape = Shape::Bin;
                f.outer = ((c == C::And) != neg) ? NodeKind::And : NodeKind::Or;
                f.n = 2;
                f.kids[0] = {bin(o)->left.get(), neg};
                f.kids[1] = {bin(o)->right.get(), neg};
                break;
            case C::Forall:
            case C::Exists:
                f.shape = Shape::Quant;
                f.outer = ((c == C::Forall) != neg) ? NodeKind::Forall : NodeKind::Exists;
                f.n = 1;
                f.kids[0] = {quant(o)->body.get(), neg};
                break;
            case C::Implies:
            case C::Iff: {
                if (!f.in_elim)
                    elim_check(o);
                f.in_elim = true;
                const Object *a = bin(o)->left.get(), *b = bin(o)->right.get();
                if (c == C::Implies) {
                    // ~a | b, or a & ~b under a negation.
                    f.shape = Shape::Bin;
                    f.outer = neg ? NodeKind::And : NodeKind::Or;
                    f.n = 2;
                    f.kids[0] = {a, !neg};
                    f.kids[1] = {b, neg};
                } else if (!neg) {
                    // (~a | b) & (~b | a)
                    f.shape = Shape::Pair;
                    f.outer = NodeKind::And;
                    f.inner = NodeKind::Or;
                    f.n = 4;
                    f.kids[0] = {a, true};
                    f.kids[1] = {b, false};
                    f.kids[2] = {b, true};
                    f.kids[3] = {a, false};
                } else {
                    // (a & ~b) | (b & ~a)
                    f.shape = Shape::Pair;
                    f.outer = NodeKind::Or;
                    f.inner = NodeKind::And;
                    f.n = 4;
                    f.kids[0] = {a, false};
                    f.kids[1] = {b, true};
                    f.kids[2] = {b, false};
                    f.kids[3] = {a, true};
                }
                break;
            }
            }
            f.planned = true;
        }
        if (f.next < f.n) {
            Child k = f.kids[f.next++];
            bool in_elim = f.in_elim;
            push(k.o, k.neg, in_elim);
            continue;
        }
        ObjRef r;
        switch (f.shape) {
        case Shape::Bin: r = make_binary(f.outer, vals[vals.size() - 2], vals[vals.size() - 1]); break;
        case Shape::Quant: r = make_quantifier(f.outer, quant(f.o)->variable, vals.back()); break;
        case Shape::Pair: {
            size_t b = vals.size() - 4;
            r = make_binary(f.outer, make_binary(f.inner, vals[b], vals[b + 1]),
                            make_binary(f.inner, vals[b + 2], vals[b + 3]));
            break;
        }
        }
        pop_values(vals, f.n);
        vals.push_back(std::move(r));
        stack.pop_back();
    }
    return vals.back();
}

// ---- fresh variables -------------------------------------------------------------------

// `Variable(id=id, sort=base.sort, kind=base.kind)`.
ObjRef variable_like(const Object *base, int64_t id) {
    if (const Node *n = as_node(base); n && n->kind == NodeKind::Variable) {
        auto *v = static_cast<const Variable *>(n);
        return ObjRef(new Variable(id, v->vkind, v->sort(), v->kind_obj));
    }
    ObjRef sort = get_field(base, "sort");
    ObjRef kind = get_field(base, "kind");
    int vk = (kind && kind->otype == ObjType::Foreign) ? static_cast<const Foreign *>(kind.get())->as_var_kind() : -1;
    if (vk >= 0)
        return ObjRef(new Variable(id, VarKind(vk), sort));
    return ObjRef(new Variable(id, VarKind::Individual, sort, kind));
}

inline ObjRef sort_of_variable(const Object *v) {
    if (const Node *n = as_node(v); n && n->is_term_kind())
        return static_cast<const TermNode *>(n)->sort();
    return get_field(v, "sort");
}

// A substituted atom: `substitute_formula(atom, mapping)` for a non-empty
// mapping, whose sorts were checked, given only the bindings of the atom's
// own variables (the result is the same; the walk always builds a new atom).
// A plain term (`Node::kPlain`) with its variables replaced through
// `mapping`, every application built anew, as the substitution walk builds
// it.
ObjRef substitute_plain_term(const ObjRef &t, const Subst &mapping) {
    const Node *n = static_cast<const Node *>(t.get());
    if (n->kind == NodeKind::Variable) {
        const ObjRef *r = mapping.find(t.get());
        return r ? *r : t;
    }
    if (n->kind != NodeKind::FunctionApp)
        return t;
    struct Frame {
        const FunctionApp *a;
        size_t next, base;
    };
    std::vector<Frame> stack{{static_cast<const FunctionApp *>(n), 0, 0}};
    std::vector<ObjRef> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.next < f.a->args.size()) {
            const ObjRef &x = f.a->args[f.next++];
            const Node *xn = static_cast<const Node *>(x.get());
            if (xn->kind == NodeKind::FunctionApp) {
                stack.push_back({static_cast<const FunctionApp *>(xn), 0, vals.size()});
            } else if (xn->kind == NodeKind::Variable) {
                const ObjRef *r = mapping.find(x.get());
                vals.push_back(r ? *r : x);
            } else {
                vals.push_back(x);
            }
            continue;
        }
        std::vector<ObjRef> args(std::make_move_iterator(vals.begin() + std::ptrdiff_t(f.base)),
                                 std::make_move_iterator(vals.end()));
        vals.resize(f.base);
        vals.push_back(ObjRef(new FunctionApp(f.a->func, f.a->arity, std::move(args), f.a->return_sort(), nullptr, true)));
        stack.pop_back();
    }
    return vals.back();
}

ObjRef substitute_atom(const ObjRef &atom, const Subst &mapping) {
    const Node *n = static_cast<const Node *>(atom.get());
    if (n->has_walk_flag(Node::kPlain)) {
        if (n->kind == NodeKind::PredicateApp) {
            auto *p = static_cast<const PredicateApp *>(n);
            std::vector<ObjRef> args;
            args.reserve(p->args.size());
            for (const ObjRef &a : p->args)
                args.push_back(substitute_plain_term(a, mapping));
            return ObjRef(new PredicateApp(p->pred, p->arity, std::move(args), nullptr, true));
        }
        if (n->kind == NodeKind::Equality) {
            auto *e = static_cast<const Equality *>(n);
            return ObjRef(new Equality(substitute_plain_term(e->left, mapping), substitute_plain_term(e->right, mapping)));
        }
    }
    Subst mine;
    if (const VarList *fv = atom_free_vars(static_cast<const Node *>(atom.get())))
        for (const ObjRef &v : *fv)
            if (const ObjRef *r = mapping.find(v.get()))
                mine.set(v, *r);
    ObjRef res = substitution_walk(atom, mine);
    bare_assert(is_formula(res.get()));
    return res;
}

void check_one_binding(const ObjRef &key, const ObjRef &value) {
    Subst one;
    one.set(key, value);
    validate_mapping_sorts(one);
}


// ---- variables of plain formulas ---------------------------------------------------------

// The free variables of a plain formula (`Node::kPlain`) in first-seen order
// (left to right, each once), and the largest id among its free and bound
// variables, in one walk that keeps the variables bound on the current path
// (linear in the formula, however deep its quantifiers nest).
void plain_variables(const Object *root, std::vector<ObjRef> *free_out, int64_t &max_id) {
    ValueMap<uint32_t> bound;  // bound on the path: count
    ValueSet seen;
    struct Frame {
        const Object *o;
        bool leaving;
    };
    std::vector<Frame> stack{{root, false}};
    auto occurrence = [&](const ObjRef &v) {
        const Variable *var = static_cast<const Variable *>(v.get());
        max_id = std::max(max_id, var->id);
        if (!free_out)
            return;
        const uint32_t *n = bound.get(v.get());
        if ((!n || *n == 0) && seen.insert(v))
            free_out->push_back(v);
    };
    while (!stack.empty()) {
        poll_interrupt();
        Frame f = stack.back();
        stack.pop_back();
        const Node *n = static_cast<const Node *>(f.o);
        switch (n->kind) {
        case NodeKind::Variable: occurrence(ObjRef(const_cast<Object *>(f.o))); break;
        case NodeKind::PredicateApp:
        case NodeKind::Equality:
        case NodeKind::FunctionApp:
            for (const ObjRef &v : *atom_free_vars(n))
                occurrence(v);
            break;
        case NodeKind::Not: stack.push_back({operand_of(f.o).get(), false}); break;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
            stack.push_back({bin(f.o)->right.get(), false});
            stack.push_back({bin(f.o)->left.get(), false});
            break;
        case NodeKind::Forall:
        case NodeKind::Exists: {
            const ObjRef &v = quant(f.o)->variable;
            if (f.leaving) {
                --*bound.get(v.get());
                break;
            }
            if (const Node *vn = as_node(v.get()); vn && vn->kind == NodeKind::Variable)
                max_id = std::max(max_id, static_cast<const Variable *>(vn)->id);
            bound.value(bound.insert(v, 0).first)++;
            stack.push_back({f.o, true});
            stack.push_back({quant(f.o)->body.get(), false});
            break;
        }
        default: break;
        }
    }
}

// ---- standardization -------------------------------------------------------------------

ObjRef standardize_walk(const ObjRef &root) {
    int64_t max_id = 0;
    if (const Node *n = as_node(root.get()); n && n->has_walk_flag(Node::kPlain)) {
        plain_variables(n, nullptr, max_id);
    } else {
        for (const ObjRef &v : free_variables(root.get())) {
            poll_interrupt();
            max_id = std::max(max_id, get_variable_id(v.get()));
        }
        for (const ObjRef &v : bound_variables(root.get())) {
            poll_interrupt();
            max_id = std::max(max_id, get_variable_id(v.get()));
        }
    }
    uint64_t next = uint64_t(max_id) + 1;

    struct Scope {
        ObjRef key, fresh, old;
        bool had_old;
    };
    Subst env;
    std::vector<Scope> scopes;
    size_t checked = 0;  // scopes whose binding's sorts were checked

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
        case C::Atom: {
            ObjRef atom(const_cast<Object *>(o));
            if (env.empty()) {
                vals.push_back(std::move(atom));
            } else {
                for (; checked < scopes.size(); ++checked)
                    check_one_binding(scopes[checked].key, scopes[checked].fresh);
                vals.push_back(substitute_atom(atom, env));
            }
            stack.pop_back();
            continue;
        }
        case C::Other: unsupported("Unsupported formula: ", o);
        case C::Not:
            if (f.phase++ == 0) {
                const Object *x = operand_of(o).get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            vals.back() = new_not(std::move(vals.back()));
            stack.pop_back();
            continue;
        case C::Forall:
        case C::Exists: {
            const Quantifier *q = quant(o);
            if (f.phase++ == 0) {
                if (next > uint64_t(INT64_MAX))
                    throw OverflowError("Variable ID must be less than 2**63, got " + std::to_string(next) + ".");
                ObjRef fresh = variable_like(q->variable.get(), int64_t(next));
                ++next;
                Scope s{q->variable, fresh, {}, false};
                if (const ObjRef *old = env.find(q->variable.get())) {
                    s.old = *old;
                    s.had_old = true;
                }
                env.set(q->variable, fresh);
                scopes.push_back(std::move(s));
                const Object *x = q->body.get();
                stack.push_back({x, classify(x), 0});
                continue;
            }
            Scope s = std::move(scopes.back());
            scopes.pop_back();
            checked = std::min(checked, scopes.size());
            if (s.had_old)
                env.set(s.key, s.old);
            else
                env.take(s.key.get());
            vals.back() = make_quantifier(f.c == C::Forall ? NodeKind::Forall : NodeKind::Exists, s.fresh,
                                          std::move(vals.back()));
            stack.pop_back();
            continue;
        }
        default: {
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
        }
    }
    return vals.back();
}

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

// ---- distribution ------------------------------------------------------------------------

inline bool is_and_node(const ObjRef &o) {
    const Node *n = as_node(o.get());
    return n && n->kind == NodeKind::And;
}

// `tree` with every leaf of its top conjunction structure replaced by
// `leaf(x)`, the conjunctions rebuilt.
template <typename F> ObjRef map_conjuncts(const ObjRef &tree, F &&leaf) {
    if (!is_and_node(tree))
        return leaf(tree);
    struct Frame {
        const Binary *b;
        uint8_t phase;
    };
    std::vector<Frame> stack{{bin(tree.get()), 0}};
    std::vector<ObjRef> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.phase < 2) {
            const ObjRef &x = f.phase == 0 ? f.b->left : f.b->right;
            ++f.phase;
            if (is_and_node(x))
                stack.push_back({bin(x.get()), 0});
            else
                vals.push_back(leaf(x));
            continue;
        }
        ObjRef r = std::move(vals.back());
        vals.pop_back();
        vals.back() = new_and(std::move(vals.back()), std::move(r));
        stack.pop_back();
    }
    return vals.back();
}

ObjRef distribute_walk(const ObjRef &root) {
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
        case C::Atom:
        case C::Not:
            vals.emplace_back(const_cast<Object *>(o));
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
            ObjRef y = std::move(vals.back());
            vals.pop_back();
            ObjRef x = std::move(vals.back());
            if (f.c == C::And) {
                vals.back() = new_and(std::move(x), std::move(y));
            } else {
                // Each conjunct of the left side, with each conjunct of the
                // right side: the left side's structure outside.
                vals.back() = map_conjuncts(x, [&](const ObjRef &xi) {
                    return map_conjuncts(y, [&](const ObjRef &yj) { return new_or(xi, yj); });
                });
            }
            stack.pop_back();
            continue;
        }
        default: unsupported("Unsupported formula in CNF distribution: ", o);
        }
    }
    return vals.back();
}


// ---- clause extraction -------------------------------------------------------------------

// The conjuncts of `root`'s conjunction structure, left to right.
std::vector<const Object *> conjuncts_of(const Object *root) {
    std::vector<const Object *> out, stack{root};
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        if (classify(o) == C::And) {
            stack.push_back(bin(o)->right.get());
            stack.push_back(bin(o)->left.get());
        } else {
            out.push_back(o);
        }
    }
    return out;
}

std::vector<Ref<Clause>> extract_clauses(const ObjRef &root) {
    std::vector<Ref<Clause>> clauses;
    std::vector<Ref<Literal>> lits;
    std::vector<const Object *> stack;
    for (const Object *conj : conjuncts_of(root.get())) {
        lits.clear();
        stack.assign(1, conj);
        while (!stack.empty()) {
            poll_interrupt();
            const Object *o = stack.back();
            stack.pop_back();
            switch (classify(o)) {
            case C::Or:
                stack.push_back(bin(o)->right.get());
                stack.push_back(bin(o)->left.get());
                break;
            case C::Not: {
                const ObjRef &op = operand_of(o);
                bare_assert(classify(op.get()) == C::Atom);
                lits.push_back(make_literal(op, false));
                break;
            }
            case C::Atom: lits.push_back(make_literal(ObjRef(const_cast<Object *>(o)), true)); break;
            default: unsupported("Unexpected formula inside clause: ", o);
            }
        }
        Ref<Clause> c = make_clause(lits);
        if (!c->is_tautology())
            clauses.push_back(std::move(c));
    }
    return clauses;
}

// Clauses in the making: each a list of literals (repeats allowed), the
// literals owned by the walk that makes them.
using Lits = std::vector<Literal *>;
using ClauseSet = std::deque<Lits>;

// `x` becomes the clauses of x & y: those of x, then those of y. The
// smaller side moves, so a long chain of conjunctions costs linear time.
void conjoin(ClauseSet &x, ClauseSet &&y) {
    if (x.size() >= y.size()) {
        for (Lits &l : y)
            x.push_back(std::move(l));
        return;
    }
    for (auto it = x.rbegin(); it != x.rend(); ++it)
        y.push_front(std::move(*it));
    x = std::move(y);
}

// `x` becomes the clauses of x | y: each clause of x joined with each clause
// of y, the clauses of x outside (the order distribution gives them).
void disjoin(ClauseSet &x, const ClauseSet &y) {
    ClauseSet prod;
    for (const Lits &a : x)
        for (const Lits &b : y) {
            poll_interrupt();
            Lits l;
            l.reserve(a.size() + b.size());
            l.insert(l.end(), a.begin(), a.end());
            l.insert(l.end(), b.begin(), b.end());
            prod.push_back(std::move(l));
        }
    x = std::move(prod);
}

void finish_clauses(const ClauseSet &set, std::vector<Ref<Clause>> &out) {
    std::vector<Ref<Literal>> lits;
    for (const Lits &l : set) {
        poll_interrupt();
        lits.assign(l.begin(), l.end());
        Ref<Clause> cl = make_clause(lits);
        if (!cl->is_tautology())
            out.push_back(std::move(cl));
    }
}

// `formula_to_clauses(distribute_cnf(f))` for a quantifier-free formula in
// negation normal form, without building the distributed formula: the
// clauses of a disjunction are the unions of a clause of its left side with
// a clause of its right side, the left side's clause outside. False (and
// nothing built) for a formula of any other shape.
bool clauses_of_nnf(const ObjRef &root, std::vector<Ref<Clause>> &out) {
    using Set = ClauseSet;
    std::vector<Ref<Literal>> keep;  // one literal per leaf, shared by the clauses
    struct Frame {
        const Object *o;
        uint8_t phase;
    };
    std::vector<Frame> stack{{root.get(), 0}};
    std::vector<Set> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        C c = classify(f.o);
        if (c == C::Atom || c == C::Not) {
            ObjRef atom(const_cast<Object *>(f.o));
            if (c == C::Not) {
                atom = operand_of(f.o);
                if (classify(atom.get()) != C::Atom)
                    return false;
            }
            keep.push_back(make_literal(atom, c == C::Atom));
            vals.push_back(Set{Lits{keep.back().get()}});
            stack.pop_back();
            continue;
        }
        if (c != C::And && c != C::Or)
            return false;
        if (f.phase < 2) {
            const Object *x = f.phase == 0 ? bin(f.o)->left.get() : bin(f.o)->right.get();
            ++f.phase;
            stack.push_back({x, 0});
            continue;
        }
        Set y = std::move(vals.back());
        vals.pop_back();
        if (c == C::And)
            conjoin(vals.back(), std::move(y));
        else
            disjoin(vals.back(), y);
        stack.pop_back();
    }
    finish_clauses(vals.back(), out);
    return true;
}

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

// ---- entry points ----------------------------------------------------------------------

namespace detail {

void check_cnf_size(const ObjRef &formula) {
    Est e = estimate(formula.get(), Measure::Pipeline);
    check_nodes(e, "to_nnf");
    check_clauses(e, "distribute_cnf");
}

ObjRef nnf_unchecked(const ObjRef &formula) { return nnf_walk(formula); }
ObjRef standardize_unchecked(const ObjRef &formula) { return standardize_walk(formula); }
ObjRef drop_universals_unchecked(const ObjRef &formula) { return drop_walk(formula); }

ObjRef skolemize_with(const ObjRef &formula, SkolemSink *sink, const std::vector<ObjRef> &outer, bool distinct) {
    const Node *n = as_node(formula.get());
    bool deferred = n && n->has_walk_flag(Node::kPlain) && (distinct || quantifiers_distinct(n, outer));
    return skolemize_walk(formula, sink, outer, deferred);
}

std::vector<ObjRef> free_variables_by_id(const ObjRef &formula) {
    std::vector<ObjRef> fv;
    if (const Node *n = as_node(formula.get()); n && n->has_walk_flag(Node::kPlain)) {
        int64_t max_id = 0;
        plain_variables(n, &fv, max_id);
    } else {
        fv = free_variables(formula.get());
    }
    std::stable_sort(fv.begin(), fv.end(), [](const ObjRef &a, const ObjRef &b) {
        return get_variable_id(a.get()) < get_variable_id(b.get());
    });
    return fv;
}

}  // namespace detail

ObjRef eliminate_implications(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Elim), "eliminate_implications");
    return elim_walk(formula);
}

ObjRef to_nnf(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Pipeline), "to_nnf");
    return nnf_walk(formula);
}

ObjRef standardize_variables(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Tree), "standardize_variables");
    return standardize_walk(formula);
}

ObjRef skolemize(const ObjRef &formula, SkolemSink *sink) {
    check_nodes(estimate(formula.get(), Measure::Tree), "skolemize");
    return detail::skolemize_with(formula, sink, {}, false);
}

ObjRef drop_universals(const ObjRef &formula) {
    check_nodes(estimate(formula.get(), Measure::Tree), "drop_universals");
    return drop_walk(formula);
}

ObjRef distribute_cnf(const ObjRef &formula) {
    Est e = estimate(formula.get(), Measure::Distribute);
    // The result is a conjunction of disjunctions: about one node per literal
    // and one conjunction per clause.
    check_nodes({e.clauses + e.literals, 0, 0}, "distribute_cnf");
    return distribute_walk(formula);
}

}  // namespace orv

namespace orv {

std::vector<Ref<Clause>> formula_to_clauses(const ObjRef &formula) {
    check_clauses(estimate(formula.get(), Measure::Extract), "formula_to_clauses");
    return extract_clauses(formula);
}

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
