// The engine's clause form (see clause_form.h): measuring a formula, naming
// subformulas of its Skolemized form, the clauses and the definitions, and
// the symbols of the input.
#include "prover/clause_form.h"

#include "core/ast.h"
#include "core/fold.h"
#include "core/interrupt.h"
#include "prover/clause.h"
#include "prover/clausifier.h"
#include "prover/clausifier_internal.h"

#include <optional>
#include <string>

namespace orv {
namespace fol {

namespace {

using cnf_detail::bin;
using cnf_detail::C;
using cnf_detail::classify;
using cnf_detail::each_operand;
using cnf_detail::is_quantifier;
using cnf_detail::nnf_operands;
using cnf_detail::operand_of;
using cnf_detail::Polarized;
using cnf_detail::quant;
using cnf_detail::ref;

// What the results take, as the clausifier counts them: a formula node, a
// clause and a literal in a clause.
constexpr uint64_t kNodeBytes = 96, kClauseBytes = 384, kLiteralBytes = 24;

bool less(const Count &a, const Count &b) {
    if (a.exact() && b.exact())
        return a.value() < b.value();
    return a.log2() < b.log2();
}

// Whether a disjunction of sides with these clause counts gets a name.
bool multiplies(const Count &a, const Count &b) {
    return !a.at_most(1) && !b.at_most(1) && !(a * b).at_most(kNamingProduct);
}

// ---- measuring --------------------------------------------------------------------------

// The negation normal form of a formula as the pipeline builds it: its
// clauses and literals once distributed, its nodes, and whether some
// disjunction in it multiplies clauses beyond the bound.
struct Shape {
    Count clauses, literals, nodes;
    bool names = false;
};

Shape conj(const Shape &a, const Shape &b) {
    return {a.clauses + b.clauses, a.literals + b.literals, a.nodes + b.nodes + 1, a.names || b.names};
}

Shape disj(const Shape &a, const Shape &b) {
    return {a.clauses * b.clauses, a.literals * b.clauses + b.literals * a.clauses, a.nodes + b.nodes + 1,
            a.names || b.names || multiplies(a.clauses, b.clauses)};
}

// The shape of the negation normal form of `root` as a fold over (node,
// polarity), each (node, polarity) with operands measured once; nothing for
// a formula with a node the pipeline does not take (the pipeline itself
// then reports it), which ends the fold.
class Shapes {
public:
    bool known(const Polarized &n, std::optional<Shape> &out) {
        const Shape *hit = memo_.get(key(n));
        if (hit)
            out = *hit;
        return hit != nullptr;
    }
    static bool ends(const std::optional<Shape> &v) { return !v; }
    static void children(const Polarized &n, std::vector<Polarized> &out) {
        nnf_operands(n.o, classify(n.o), n.neg, [&](const Object *x, bool neg) { out.push_back({x, neg}); });
    }
    std::optional<Shape> combine(const Polarized &n, std::span<std::optional<Shape>> k) {
        const C c = classify(n.o);
        if (c == C::Other)
            return std::nullopt;
        if (c == C::Atom)
            return Shape{1, 1, n.neg ? 2u : 1u};
        Shape s;
        switch (c) {
        case C::Not: s = *k[0]; break;
        case C::Forall:
        case C::Exists: s = *k[0], s.nodes += 1; break;
        case C::And:
        case C::Or: s = ((c == C::And) != n.neg) ? conj(*k[0], *k[1]) : disj(*k[0], *k[1]); break;
        case C::Implies: s = n.neg ? conj(*k[0], *k[1]) : disj(*k[0], *k[1]); break;
        default:  // (~a | b) & (~b | a), or (a & ~b) | (b & ~a) negated
            s = n.neg ? disj(conj(*k[0], *k[1]), conj(*k[2], *k[3])) : conj(disj(*k[0], *k[1]), disj(*k[2], *k[3]));
            break;
        }
        memo_.insert(key(n), s);
        return s;
    }

private:
    static const void *key(const Polarized &n) { return reinterpret_cast<const char *>(n.o) + n.neg; }
    PointerMap<Shape> memo_;
};

std::optional<Shape> measure(const Object *root) {
    Shapes w;
    return fold<Polarized, std::optional<Shape>>(Polarized{root, false}, w);
}

// The formula `to_cnf` would drop the universals of: negation normal form,
// standardized, Skolemized with the free variables as the outermost
// universals.
ObjRef skolemized(const ObjRef &formula, SkolemSink *sink) {
    ObjRef f = to_nnf(formula);
    f = detail::standardize_unchecked(f);
    std::vector<ObjRef> outer = detail::free_variables_by_id(f);
    return detail::skolemize_with(f, sink, outer, true);
}

// The clauses of a Skolemized formula in negation normal form.
std::vector<Ref<Clause>> clauses_of(const ObjRef &f) {
    return formula_to_clauses(distribute_cnf(detail::drop_universals_unchecked(f)));
}

}  // namespace

ClauseForm::ClauseForm(SkolemSink *sink, int64_t memory_bytes)
    : sink_(sink), limit_(memory_bytes < 0 ? 0 : uint64_t(memory_bytes)) {}

bool ClauseForm::charge(Count bytes) {
    bytes_ += bytes;
    return bytes_.at_most(limit_);
}

void ClauseForm::append(const std::vector<Ref<Clause>> &clauses, Origin origin) {
    for (const Ref<Clause> &c : clauses) {
        poll_interrupt();
        InClause in;
        in.origin = origin;
        for (const Ref<Literal> &l : *c)
            in.literals.push_back(InLiteral{l->atom(), l->positive()});
        clauses_.push_back(std::move(in));
    }
}

ObjRef ClauseForm::fresh_name() {
    for (;;) {
        poll_interrupt();
        ObjRef name = make_str("def" + std::to_string(next_name_++));
        if (!input_predicates_.contains(name.get()))
            return name;
    }
}

ClauseForm::Piece ClauseForm::name(const Piece &side) {
    if (const uint32_t *known = by_definiens_.get(side.f.get()))
        return {definitions_[*known].atom, 1, 1};
    std::vector<ObjRef> vars = detail::free_variables_by_id(side.f);
    const int64_t arity = int64_t(vars.size());
    ObjRef atom(new PredicateApp(fresh_name(), arity, std::move(vars)));
    const uint32_t index = uint32_t(definitions_.size());
    definitions_.push_back({atom, side.f});
    definition_sizes_.push_back({side.clauses, side.literals + side.clauses});
    by_definiens_.insert(side.f, index);
    by_name_.insert(static_cast<const PredicateApp *>(atom.get())->pred, index);
    return {atom, 1, 1};
}

ClauseForm::Piece ClauseForm::name_subformulas(const ObjRef &formula) {
    // A fold over the conjunctions, disjunctions and universal quantifiers,
    // bottom up and left before right (the order names are made in), each
    // distinct node once; negated atoms and atoms are leaves.
    struct Naming {
        ClauseForm &form;
        PointerMap<Piece> memo;

        bool known(const Object *o, Piece &out) {
            const Piece *hit = memo.get(o);
            if (hit)
                out = *hit;
            return hit != nullptr;
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            const C k = classify(o);
            if (is_quantifier(k) || k == C::And || k == C::Or)
                each_operand(o, k, [&](const Object *x) { out.push_back(x); });
        }
        Piece combine(const Object *o, std::span<Piece> kids) {
            const C k = classify(o);
            if (kids.empty())
                return {ref(o), 1, 1};
            Piece r;
            if (is_quantifier(k)) {
                Piece &body = kids[0];
                const Quantifier *q = quant(o);
                r.clauses = body.clauses;
                r.literals = body.literals;
                r.f = body.f.get() == q->body.get() ? ref(o) : make_quantifier(q->kind, q->variable, std::move(body.f));
            } else {
                Piece &a = kids[0], &b = kids[1];
                if (k == C::And) {
                    r.clauses = a.clauses + b.clauses;
                    r.literals = a.literals + b.literals;
                } else {
                    if (multiplies(a.clauses, b.clauses)) {
                        Piece &side = less(a.clauses, b.clauses) ? b : a;
                        side = form.name(side);
                    }
                    r.clauses = a.clauses * b.clauses;
                    r.literals = a.literals * b.clauses + b.literals * a.clauses;
                }
                const Binary *node = bin(o);
                const bool same = a.f.get() == node->left.get() && b.f.get() == node->right.get();
                r.f = same ? ref(o) : make_binary(node->kind, std::move(a.f), std::move(b.f));
            }
            memo.insert(o, r);
            return r;
        }
    };
    Naming w{*this, {}};
    return fold<const Object *, Piece>(formula.get(), w);
}

bool ClauseForm::add(const ObjRef &input, bool goal) {
    const Origin top = goal ? Origin::NegatedGoal : Origin::Axiom;
    ObjRef formula = input;
    if (goal)
        formula = cnf_detail::negated_closure(input, sink_);
    const std::optional<Shape> shape = measure(formula.get());
    if (!shape || !shape->names) {
        // Small enough as it is (or refused by the pipeline): the plain
        // clause form.
        if (shape && !charge(shape->clauses * kClauseBytes + shape->literals * kLiteralBytes))
            return false;
        append(to_cnf(formula, sink_), top);
        return true;
    }
    if (!charge(shape->nodes * kNodeBytes))
        return false;
    const size_t first = definitions_.size();
    const Piece named = name_subformulas(skolemized(formula, sink_));
    Count bytes = named.clauses * kClauseBytes + named.literals * kLiteralBytes;
    for (size_t i = first; i < definitions_.size(); ++i)
        bytes += definition_sizes_[i].clauses * kClauseBytes + definition_sizes_[i].literals * kLiteralBytes;
    if (!charge(bytes))
        return false;
    append(clauses_of(named.f), top);
    for (size_t i = first; i < definitions_.size(); ++i) {
        const Definition &d = definitions_[i];
        ObjRef def = make_binary(NodeKind::Or, ObjRef(new Not(d.atom)), d.definiens);
        append(clauses_of(def), goal ? Origin::GoalDefinition : Origin::Definition);
    }
    return true;
}

// ---- the symbols of the input --------------------------------------------------------------

void ClauseForm::note_symbols(const ObjRef &formula) {
    // Each node once (over every noted formula), in pre-order with the
    // operands and arguments from the last to the first: the order in which
    // `check_skolem_names` looks at the names.
    struct Symbols {
        ClauseForm &form;

        static bool skolem_like(const Object *name) {
            if (!name || name->otype != ObjType::Str)
                return false;
            const std::string &s = static_cast<const Str *>(name)->value;
            return s.size() > 4 && (s.compare(0, 4, "sk_c") == 0 || s.compare(0, 4, "sk_f") == 0);
        }
        static void reversed(const std::vector<ObjRef> &args, std::vector<const Object *> &out) {
            for (size_t i = args.size(); i-- > 0;)
                out.push_back(args[i].get());
        }
        bool skip(const Object *o) { return !as_node(o) || !form.noted_.insert(o, 1); }
        void enter(const Object *o) {
            const Node *n = as_node(o);
            if (n->kind == NodeKind::Constant) {
                if (const ObjRef &name = static_cast<const Constant *>(n)->name; skolem_like(name.get()))
                    form.skolem_like_.push_back(name);
            } else if (n->kind == NodeKind::FunctionApp) {
                if (const ObjRef &name = static_cast<const FunctionApp *>(n)->func; skolem_like(name.get()))
                    form.skolem_like_.push_back(name);
            } else if (n->kind == NodeKind::PredicateApp) {
                form.input_predicates_.insert(static_cast<const PredicateApp *>(n)->pred);
            }
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            const Node *n = as_node(o);
            switch (n->kind) {
            case NodeKind::FunctionApp: reversed(static_cast<const FunctionApp *>(n)->args, out); break;
            case NodeKind::PredicateApp: reversed(static_cast<const PredicateApp *>(n)->args, out); break;
            case NodeKind::Equality:
                out.push_back(static_cast<const Equality *>(n)->right.get());
                out.push_back(static_cast<const Equality *>(n)->left.get());
                break;
            case NodeKind::Not: out.push_back(operand_of(o).get()); break;
            case NodeKind::And:
            case NodeKind::Or:
            case NodeKind::Implies:
            case NodeKind::Iff:
                out.push_back(bin(o)->right.get());
                out.push_back(bin(o)->left.get());
                break;
            case NodeKind::Forall:
            case NodeKind::Exists: out.push_back(quant(o)->body.get()); break;
            default: break;
            }
        }
    };
    Symbols w{*this};
    walk_tree<const Object *>(formula.get(), w);
}

void ClauseForm::check_skolem_names(int64_t first_constant, int64_t first_function) const {
    const int64_t end_constant = next_skolem_constant(), end_function = next_skolem_function();
    for (const ObjRef &name : skolem_like_) {
        poll_interrupt();
        const std::string &s = static_cast<const Str *>(name.get())->value;
        const std::string digits = s.substr(4);
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int64_t n = std::stoll(digits);
        if (std::to_string(n) != digits)
            continue;
        const bool constant = s[3] == 'c';
        if (n >= (constant ? first_constant : first_function) && n < (constant ? end_constant : end_function))
            throw ValueError("The input uses the name " + s + " of a Skolem " + (constant ? "constant" : "function") +
                             " made while clausifying it; the two would be one symbol. Rename the input's " + s +
                             " (sk_c<n> and sk_f<n> are the names of Skolem symbols).");
    }
}

std::vector<Definition> ClauseForm::used_definitions(const std::vector<OutStep> &steps) const {
    std::vector<uint8_t> used(definitions_.size(), 0);
    std::vector<uint32_t> work;
    auto note = [&](const Object *atom) {
        const Node *n = as_node(atom);
        if (!n || n->kind != NodeKind::PredicateApp)
            return;
        const uint32_t *i = by_name_.get(static_cast<const PredicateApp *>(n)->pred.get());
        if (i && !used[*i]) {
            used[*i] = 1;
            work.push_back(*i);
        }
    };
    if (!definitions_.empty())
        for (const OutStep &s : steps)
            for (const InLiteral &l : s.literals) {
                poll_interrupt();
                note(l.atom.get());
            }
    // The names the definientia of used names hold: a walk over their
    // conjunctions, disjunctions, quantifiers and negations, each node once
    // over all of them, noting the atoms.
    struct Names {
        PointerMap<char> seen;
        decltype(note) &note_atom;

        bool skip(const Object *o) { return !seen.insert(o, 1); }
        void enter(const Object *o) {
            const C k = classify(o);
            if (k != C::And && k != C::Or && k != C::Not && !is_quantifier(k))
                note_atom(o);
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            const C k = classify(o);
            if (k == C::And || k == C::Or || k == C::Not || is_quantifier(k))
                each_operand(o, k, [&](const Object *x) { out.push_back(x); });
        }
    } names{{}, note};
    while (!work.empty()) {
        const uint32_t d = work.back();
        work.pop_back();
        walk_tree<const Object *>(definitions_[d].definiens.get(), names);
    }
    std::vector<Definition> out;
    for (size_t i = 0; i < definitions_.size(); ++i)
        if (used[i])
            out.push_back(definitions_[i]);
    return out;
}

bool add_problem(ClauseForm &form, const std::vector<ObjRef> &premises, const ObjRef &goal) {
    for (const ObjRef &p : premises)
        form.note_symbols(p);
    if (goal)
        form.note_symbols(goal);
    const int64_t first_constant = next_skolem_constant(), first_function = next_skolem_function();
    bool fits = true;
    for (size_t i = 0; fits && i < premises.size(); ++i)
        fits = form.add(premises[i], false);
    if (fits && goal)
        fits = form.add(goal, true);
    form.check_skolem_names(first_constant, first_function);
    return fits;
}

const char *origin_name(Origin o) noexcept {
    switch (o) {
    case Origin::Axiom: return "Axiom";
    case Origin::NegatedGoal: return "NegatedGoal";
    case Origin::Definition: return "Definition";
    case Origin::GoalDefinition: return "GoalDefinition";
    }
    return "?";
}

}  // namespace fol
}  // namespace orv
