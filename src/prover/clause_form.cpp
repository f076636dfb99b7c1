// The engine's clause form (see clause_form.h): measuring a formula, naming
// subformulas of its Skolemized form, the clauses and the definitions, and
// the symbols of the input.
#include "prover/clause_form.h"

#include "core/ast.h"
#include "core/interrupt.h"
#include "prover/clause.h"
#include "prover/clausifier.h"
#include "prover/clausifier_internal.h"

#include <optional>
#include <string>

namespace orv {
namespace fol {

namespace {

using cnf_detail::C;
using cnf_detail::classify;
using cnf_detail::is_binary;
using cnf_detail::is_quantifier;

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

// The shape of the negation normal form of `root`, each (node, polarity)
// measured once; nothing for a formula with a node the pipeline does not
// take (the pipeline itself then reports it).
std::optional<Shape> measure(const Object *root) {
    struct Child {
        const Object *o;
        bool neg;
    };
    struct Frame {
        const Object *o;
        bool neg, expanded;
        uint8_t n;
        Child kids[4];
    };
    PointerMap<Shape> memo;
    auto key = [](const Object *o, bool neg) { return static_cast<const void *>(reinterpret_cast<const char *>(o) + neg); };
    std::vector<Frame> stack{{root, false, false, 0, {}}};
    std::vector<Shape> vals;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        const C k = classify(f.o);
        if (!f.expanded) {
            if (const Shape *hit = memo.get(key(f.o, f.neg))) {
                vals.push_back(*hit);
                stack.pop_back();
                continue;
            }
            f.expanded = true;
            const Object *l = nullptr, *r = nullptr;
            if (is_binary(k)) {
                l = static_cast<const Binary *>(f.o)->left.get();
                r = static_cast<const Binary *>(f.o)->right.get();
            }
            switch (k) {
            case C::Other: return std::nullopt;
            case C::Atom:
                vals.push_back({1, 1, f.neg ? 2u : 1u});
                stack.pop_back();
                continue;
            case C::Not: f.n = 1, f.kids[0] = {static_cast<const Not *>(f.o)->operand.get(), !f.neg}; break;
            case C::Forall:
            case C::Exists: f.n = 1, f.kids[0] = {static_cast<const Quantifier *>(f.o)->body.get(), f.neg}; break;
            case C::And:
            case C::Or: f.n = 2, f.kids[0] = {l, f.neg}, f.kids[1] = {r, f.neg}; break;
            case C::Implies: f.n = 2, f.kids[0] = {l, !f.neg}, f.kids[1] = {r, f.neg}; break;
            case C::Iff:
                // ~a, b, ~b, a: (~a | b) & (~b | a), or (a & ~b) | (b & ~a) negated.
                f.n = 4, f.kids[0] = {l, true}, f.kids[1] = {r, false}, f.kids[2] = {r, true}, f.kids[3] = {l, false};
                break;
            }
            const Frame copy = f;
            for (int i = copy.n - 1; i >= 0; --i)
                stack.push_back({copy.kids[i].o, copy.kids[i].neg, false, 0, {}});
            continue;
        }
        const Shape *c = vals.data() + (vals.size() - f.n);
        Shape s;
        switch (k) {
        case C::Not: s = c[0]; break;
        case C::Forall:
        case C::Exists: s = c[0], s.nodes += 1; break;
        case C::And:
        case C::Or: s = ((k == C::And) != f.neg) ? conj(c[0], c[1]) : disj(c[0], c[1]); break;
        case C::Implies: s = f.neg ? conj(c[0], c[1]) : disj(c[0], c[1]); break;
        default: s = f.neg ? disj(conj(c[3], c[2]), conj(c[1], c[0])) : conj(disj(c[0], c[1]), disj(c[2], c[3])); break;
        }
        memo.insert(key(f.o, f.neg), s);
        vals.resize(vals.size() - f.n);
        vals.push_back(s);
        stack.pop_back();
    }
    return vals.back();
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
    // Bottom up over the conjunctions, disjunctions and universal
    // quantifiers, each distinct node once; negated atoms and atoms are
    // leaves.
    struct Frame {
        const Object *o;
        bool expanded;
    };
    PointerMap<Piece> memo;
    std::vector<Frame> stack{{formula.get(), false}};
    std::vector<Piece> vals;
    while (!stack.empty()) {
        poll_interrupt();
        const Frame f = stack.back();
        const C k = classify(f.o);
        if (!f.expanded) {
            if (const Piece *hit = memo.get(f.o)) {
                vals.push_back(*hit);
                stack.pop_back();
            } else if (is_quantifier(k)) {
                stack.back().expanded = true;
                stack.push_back({static_cast<const Quantifier *>(f.o)->body.get(), false});
            } else if (k == C::And || k == C::Or) {
                stack.back().expanded = true;
                stack.push_back({static_cast<const Binary *>(f.o)->right.get(), false});
                stack.push_back({static_cast<const Binary *>(f.o)->left.get(), false});
            } else {
                vals.push_back({ObjRef(const_cast<Object *>(f.o)), 1, 1});
                stack.pop_back();
            }
            continue;
        }
        Piece r;
        if (is_quantifier(k)) {
            Piece body = std::move(vals.back());
            vals.pop_back();
            const Quantifier *q = static_cast<const Quantifier *>(f.o);
            r.clauses = body.clauses;
            r.literals = body.literals;
            r.f = body.f.get() == q->body.get() ? ObjRef(const_cast<Object *>(f.o))
                                                : make_quantifier(q->kind, q->variable, std::move(body.f));
        } else {
            Piece b = std::move(vals.back());
            vals.pop_back();
            Piece a = std::move(vals.back());
            vals.pop_back();
            if (k == C::And) {
                r.clauses = a.clauses + b.clauses;
                r.literals = a.literals + b.literals;
            } else {
                if (multiplies(a.clauses, b.clauses)) {
                    Piece &side = less(a.clauses, b.clauses) ? b : a;
                    side = name(side);
                }
                r.clauses = a.clauses * b.clauses;
                r.literals = a.literals * b.clauses + b.literals * a.clauses;
            }
            const Binary *node = static_cast<const Binary *>(f.o);
            const bool same = a.f.get() == node->left.get() && b.f.get() == node->right.get();
            r.f = same ? ObjRef(const_cast<Object *>(f.o)) : make_binary(node->kind, std::move(a.f), std::move(b.f));
        }
        memo.insert(f.o, r);
        vals.push_back(std::move(r));
        stack.pop_back();
    }
    return vals.back();
}

bool ClauseForm::add(const ObjRef &input, bool goal) {
    const Origin top = goal ? Origin::NegatedGoal : Origin::Axiom;
    ObjRef formula = input;
    if (goal) {
        // The negated universal closure, as `negate_and_clausify` makes it
        // (which also reports a goal whose free variables cannot be read).
        std::vector<ObjRef> fv;
        try {
            fv = detail::free_variables_by_id(input);
        } catch (const Error &e) {
            if (e.code != ErrorCode::InvalidFormula)
                throw;
            negate_and_clausify(input, sink_);
            throw;
        }
        for (size_t i = fv.size(); i-- > 0;)
            formula = make_quantifier(NodeKind::Forall, fv[i], std::move(formula));
        formula = ObjRef(new Not(std::move(formula)));
    }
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
    auto skolem_like = [](const Object *name) {
        if (!name || name->otype != ObjType::Str)
            return false;
        const std::string &s = static_cast<const Str *>(name)->value;
        return s.size() > 4 && (s.compare(0, 4, "sk_c") == 0 || s.compare(0, 4, "sk_f") == 0);
    };
    std::vector<const Object *> stack{formula.get()};
    while (!stack.empty()) {
        poll_interrupt();
        const Object *o = stack.back();
        stack.pop_back();
        const Node *n = as_node(o);
        if (!n || !noted_.insert(o, 1))
            continue;
        switch (n->kind) {
        case NodeKind::Constant:
            if (const ObjRef &name = static_cast<const Constant *>(n)->name; skolem_like(name.get()))
                skolem_like_.push_back(name);
            break;
        case NodeKind::FunctionApp: {
            auto *fa = static_cast<const FunctionApp *>(n);
            if (skolem_like(fa->func.get()))
                skolem_like_.push_back(fa->func);
            for (const ObjRef &a : fa->args)
                stack.push_back(a.get());
            break;
        }
        case NodeKind::PredicateApp: {
            auto *pa = static_cast<const PredicateApp *>(n);
            input_predicates_.insert(pa->pred);
            for (const ObjRef &a : pa->args)
                stack.push_back(a.get());
            break;
        }
        case NodeKind::Equality:
            stack.push_back(static_cast<const Equality *>(n)->left.get());
            stack.push_back(static_cast<const Equality *>(n)->right.get());
            break;
        case NodeKind::Not: stack.push_back(static_cast<const Not *>(n)->operand.get()); break;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
            stack.push_back(static_cast<const Binary *>(n)->left.get());
            stack.push_back(static_cast<const Binary *>(n)->right.get());
            break;
        case NodeKind::Forall:
        case NodeKind::Exists: stack.push_back(static_cast<const Quantifier *>(n)->body.get()); break;
        default: break;
        }
    }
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
    // The names the definientia of used names hold.
    PointerMap<char> seen;
    while (!work.empty()) {
        const uint32_t d = work.back();
        work.pop_back();
        std::vector<const Object *> stack{definitions_[d].definiens.get()};
        while (!stack.empty()) {
            poll_interrupt();
            const Object *o = stack.back();
            stack.pop_back();
            if (!seen.insert(o, 1))
                continue;
            const C k = classify(o);
            if (k == C::And || k == C::Or) {
                stack.push_back(static_cast<const Binary *>(o)->left.get());
                stack.push_back(static_cast<const Binary *>(o)->right.get());
            } else if (is_quantifier(k)) {
                stack.push_back(static_cast<const Quantifier *>(o)->body.get());
            } else if (k == C::Not) {
                stack.push_back(static_cast<const Not *>(o)->operand.get());
            } else {
                note(o);
            }
        }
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
