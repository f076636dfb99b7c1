// The engine's clause form (see clause_form.h): measuring a formula, naming
// the operands of its equivalences, Skolemizing, naming the sides of
// products, the clauses and the records, and the symbols of the clause
// form's own.
#include "prover/clause_form.h"

#include "core/ast.h"
#include "core/fold.h"
#include "core/interrupt.h"
#include "prover/clause.h"
#include "prover/clausifier.h"
#include "prover/clausifier_internal.h"

#include <algorithm>
#include <new>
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
// clause and a literal in a clause (the clauses the pipeline makes, which
// live until the clause form has read them).
constexpr uint64_t kNodeBytes = 96, kClauseBytes = 384, kLiteralBytes = 24;
// An input clause the clause form keeps (its place in the list of clauses,
// as the list grows, and the block of its literals) and each literal in it
// (as the block grows).
constexpr uint64_t kInClauseBytes = 3 * sizeof(InClause) + 16, kInLiteralBytes = 2 * sizeof(InLiteral);
// The work space of one step of the pipeline per node of the negation
// normal form it reads: the stacks and tables of its walks and the copy it
// makes of the formula (measured at 150 to 250 bytes a node, on formulas of
// 300,000 nodes both deep and wide).
constexpr uint64_t kStepBytes = 320;
// The stack of a walk over a formula, per level of its depth.
constexpr uint64_t kLevelBytes = 128;
// A text taken (its entry in the table of texts, with its characters
// added), a symbol of the clause form's own (its text object and its
// entries in the tables of own symbols, with twice its characters added),
// and a record (its place in the lists of records and sizes, as they grow,
// and its entry in the table of sides by value).
constexpr uint64_t kTextBytes = 96, kSymbolBytes = 160;
constexpr uint64_t kRecordBytes = 2 * (sizeof(Definition) + 2 * sizeof(Count)) + 64;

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
// disjunction in it multiplies clauses beyond the bound; and the nodes of
// the formula itself (every occurrence counted) and its depth.
struct Shape {
    Count clauses, literals, nodes;
    bool names = false;
    Count input;
    bool quantified = false, equivalence = false;
    uint64_t depth = 1;
};

Shape conj(const Shape &a, const Shape &b) {
    return {a.clauses + b.clauses, a.literals + b.literals, a.nodes + b.nodes + 1, a.names || b.names, 0,
            a.quantified || b.quantified, a.equivalence || b.equivalence};
}

Shape disj(const Shape &a, const Shape &b) {
    return {a.clauses * b.clauses, a.literals * b.clauses + b.literals * a.clauses, a.nodes + b.nodes + 1,
            a.names || b.names || multiplies(a.clauses, b.clauses), 0, a.quantified || b.quantified,
            a.equivalence || b.equivalence};
}

// The shape of the negation normal form of `root` as a fold over (node,
// polarity), each (node, polarity) with operands measured once; nothing for
// a formula with a node the pipeline does not take (the pipeline itself
// then reports it), which ends the fold.
class Shapes {
public:
    using allocator_type [[maybe_unused]] = FormAlloc;  // the stacks of its walk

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
            return Shape{1, 1, n.neg ? 2u : 1u, false, 1, false, false};
        Shape s;
        switch (c) {
        case C::Not: s = *k[0]; break;
        case C::Forall:
        case C::Exists: s = *k[0], s.nodes += 1, s.quantified = true; break;
        case C::And:
        case C::Or: s = ((c == C::And) != n.neg) ? conj(*k[0], *k[1]) : disj(*k[0], *k[1]); break;
        case C::Implies: s = n.neg ? conj(*k[0], *k[1]) : disj(*k[0], *k[1]); break;
        default:  // (~a | b) & (~b | a), or (a & ~b) | (b & ~a) negated
            s = n.neg ? disj(conj(*k[0], *k[1]), conj(*k[2], *k[3])) : conj(disj(*k[0], *k[1]), disj(*k[2], *k[3]));
            s.equivalence = true;
            break;
        }
        // The formula's own nodes: the node and its operands (the first two
        // of an equivalence's four are its two operands).
        s.input = k.size() == 1 ? k[0]->input + 1 : k[0]->input + k[1]->input + 1;
        s.depth = 1 + (k.size() == 1 ? k[0]->depth : std::max(k[0]->depth, k[1]->depth));
        memo_.insert(key(n), s);
        return s;
    }

private:
    static const void *key(const Polarized &n) { return reinterpret_cast<const char *>(n.o) + n.neg; }
    FormTable<Shape> memo_;
};

std::optional<Shape> measure(const Object *root, Shapes &w) {
    return fold<Polarized, std::optional<Shape>>(Polarized{root, false}, w);
}

std::optional<Shape> measure(const Object *root) {
    Shapes w;
    return measure(root, w);
}

// Whether the plain clause form of a formula of this shape is kept.
bool few(const Shape &s) {
    return !s.names && !less(Count(kFewPerNode) * s.input + Count(kFewSlack), s.literals);
}

// Whether comparing `f` by value calls nothing of the host: every node of
// the formula and of its atoms is of a plain class, every symbol a text of
// the core's own, every sort of a plain class and every variable of a
// built-in kind. (Equal sides named once are then found by value; any other
// side only by its address.)
bool compared_in_core(const Object *f) {
    struct Plain {
        using allocator_type [[maybe_unused]] = FormAlloc;  // the stacks of its walk
        bool plain = true;
        FormTable<char> seen;

        static bool core(const Object *o) { return !o || (!o->host_class && o->otype != ObjType::Foreign); }
        static bool text(const Object *o) { return o && o->otype == ObjType::Str; }
        bool skip(const Object *o) { return !plain || !seen.insert(o, 1); }
        void enter(const Object *o) {
            const Node *n = as_node(o);
            if (!n || !core(o)) {
                plain = false;
                return;
            }
            switch (n->kind) {
            case NodeKind::Constant:
                plain = text(static_cast<const Constant *>(n)->name.get()) && core(static_cast<const Constant *>(n)->sort().get());
                break;
            case NodeKind::FunctionApp:
                plain = text(static_cast<const FunctionApp *>(n)->func.get()) &&
                        core(static_cast<const FunctionApp *>(n)->return_sort().get());
                break;
            case NodeKind::PredicateApp: plain = text(static_cast<const PredicateApp *>(n)->pred.get()); break;
            case NodeKind::Variable:
                plain = !static_cast<const Variable *>(n)->kind_obj && core(static_cast<const Variable *>(n)->sort().get());
                break;
            default: break;
            }
        }
        void children(const Object *o, std::vector<const Object *> &out) const {
            if (!plain)
                return;
            const Node *n = as_node(o);
            switch (n->kind) {
            case NodeKind::FunctionApp:
                for (const ObjRef &a : static_cast<const FunctionApp *>(n)->args)
                    out.push_back(a.get());
                break;
            case NodeKind::PredicateApp:
                for (const ObjRef &a : static_cast<const PredicateApp *>(n)->args)
                    out.push_back(a.get());
                break;
            case NodeKind::Equality:
                out.push_back(static_cast<const Equality *>(n)->left.get());
                out.push_back(static_cast<const Equality *>(n)->right.get());
                break;
            case NodeKind::Forall:
            case NodeKind::Exists:
                out.push_back(quant(o)->variable.get());
                out.push_back(quant(o)->body.get());
                break;
            default: each_operand(o, classify(o), [&](const Object *x) { out.push_back(x); }); break;
            }
        }
    };
    Plain w;
    walk_tree<const Object *>(f, w);
    return w.plain;
}

// A literal: an atom under any number of negations.
bool is_literal(const Object *o) {
    while (classify(o) == C::Not)
        o = operand_of(o).get();
    return classify(o) == C::Atom;
}

// Whether an operand of an equivalence (its own operands of equivalences
// named or copied) may be copied into both polarities: it holds no
// equivalence (copies are then never copied again, so every node is copied
// at most twice), or it is small (no quantifier, at most `kInlineLiterals`
// literals in its clause forms and `kInlineNodes` nodes in its negation
// normal forms of both polarities together: a copy of bounded size); and
// neither polarity has a disjunction that multiplies clauses. Either way
// the clause form stays linear.
constexpr uint64_t kInlineLiterals = 16, kInlineNodes = 24;
bool copied_operand(const Object *o, Shapes &shapes) {
    const std::optional<Shape> pos = fold<Polarized, std::optional<Shape>>(Polarized{o, false}, shapes);
    const std::optional<Shape> neg = fold<Polarized, std::optional<Shape>>(Polarized{o, true}, shapes);
    if (!pos || !neg || pos->names || neg->names)
        return false;
    return !pos->equivalence || (!pos->quantified && (pos->literals + neg->literals).at_most(kInlineLiterals) &&
                                 (pos->nodes + neg->nodes).at_most(kInlineNodes));
}

// The formula `to_cnf` would drop the universals of: negation normal form,
// standardized, Skolemized with the free variables as the outermost
// universals.
ObjRef skolemized(const ObjRef &formula, SkolemSink *sink) {
    ObjRef f = to_nnf(formula);
    f = orv::detail::standardize_unchecked(f);
    std::vector<ObjRef> outer = orv::detail::free_variables_by_id(f);
    return orv::detail::skolemize_with(f, sink, outer, true);
}

// The clauses of a Skolemized formula in negation normal form.
std::vector<Ref<Clause>> clauses_of(const ObjRef &f) {
    return formula_to_clauses(distribute_cnf(orv::detail::drop_universals_unchecked(f)));
}

}  // namespace

// ---- the symbols of the clause form's own ------------------------------------------------

ObjRef ClauseForm::OwnSkolems::skolem_name(const std::string &name) { return form_.own_name(name, shown_); }

void ClauseForm::OwnSkolems::register_constant(const std::string &, const ObjRef &sort) {
    if (form_.caller_) {
        const std::string shown = shown_;
        form_.caller_->register_constant(shown, sort);
    }
}

void ClauseForm::OwnSkolems::register_function(const std::string &, int64_t arity,
                                               const std::vector<ObjRef> &arg_sorts, const ObjRef &result_sort) {
    if (form_.caller_) {
        const std::string shown = shown_;
        form_.caller_->register_function(shown, arity, arg_sorts, result_sort);
    }
}

ObjRef ClauseForm::own_name(const std::string &wanted, std::string &shown) {
    shown = wanted;
    if (taken_.count(shown)) {
        uint64_t &k = next_suffix_[wanted];
        do {
            poll_interrupt();
            shown = wanted + "_" + std::to_string(++k);
        } while (taken_.count(shown));
    }
    charge(kSymbolBytes + 2 * shown.size());
    taken_.insert(shown);
    ObjRef name(make_str(shown));
    own_.insert(name.get(), 1);
    own_objects_.push_back(name);
    return name;
}

ObjRef ClauseForm::fresh_name() {
    std::string text;
    do {
        poll_interrupt();
        text = "def" + std::to_string(next_name_++);
    } while (taken_.count(text));
    std::string shown;
    return own_name(text, shown);
}

ObjRef ClauseForm::name_atom(const ObjRef &formula) {
    std::vector<ObjRef> vars = orv::detail::free_variables_by_id(formula);
    const int64_t arity = int64_t(vars.size());
    charge(kNodeBytes + Count(sizeof(ObjRef)) * uint64_t(arity));
    return ObjRef(new PredicateApp(fresh_name(), arity, std::move(vars)));
}

// ---- the clause form ------------------------------------------------------------------------

// The limit of the clause form's memory: the one given, at most what one
// result may take in this process.
static int64_t form_limit(int64_t memory_bytes) {
    const uint64_t budget = std::min<uint64_t>(memory_budget(), uint64_t(INT64_MAX));
    return memory_bytes < 0 ? 0 : int64_t(std::min<uint64_t>(uint64_t(memory_bytes), budget));
}

ClauseForm::ClauseForm(SkolemSink *sink, int64_t memory_bytes) : memory_(form_limit(memory_bytes)), caller_(sink) {}

void ClauseForm::charge(Count bytes) {
    const Count total = Count(made_) + bytes;
    if (!total.at_most(uint64_t(memory_.limit())))
        throw detail::LimitReached{Status::MemoryLimit};
    memory_.set_external(int64_t(total.value()));
    made_ = total.value();
}

void ClauseForm::release(uint64_t bytes) noexcept {
    made_ -= bytes;
    memory_.set_external(int64_t(made_));  // less never passes the limit
}

// The work space of a step of the pipeline, counted while the step runs.
class ClauseForm::Scratch {
public:
    Scratch(ClauseForm &form, Count bytes) : form_(form) {
        form.charge(bytes);
        bytes_ = bytes.value();
    }
    ~Scratch() { form_.release(bytes_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

private:
    ClauseForm &form_;
    uint64_t bytes_;
};

uint32_t ClauseForm::add_record(Definition d, Sized size) {
    charge(kRecordBytes);
    records_.push_back(std::move(d));
    sizes_.push_back(size);
    return uint32_t(records_.size() - 1);
}

void ClauseForm::take_text(std::string text) {
    if (taken_.count(text))
        return;
    charge(kTextBytes + text.size());
    taken_.insert(std::move(text));
}

void ClauseForm::append(const std::vector<Ref<Clause>> &clauses, Origin origin) {
    for (const Ref<Clause> &c : clauses) {
        poll_interrupt();
        InClause in;
        in.origin = origin;
        in.source = source_;
        for (const Ref<Literal> &l : *c)
            in.literals.push_back(InLiteral{l->atom(), l->positive()});
        clauses_.push_back(std::move(in));
    }
}

ObjRef ClauseForm::name_operands(const ObjRef &formula) {
    // A fold over the formula's connectives and quantifiers, bottom up and
    // left before right (the order names are made in), each distinct node
    // once; atoms are leaves.
    struct Operands {
        using allocator_type [[maybe_unused]] = FormAlloc;  // the stacks of its walk
        ClauseForm &form;
        FormTable<ObjRef> memo;  // keeps every rewritten node alive while `shapes` knows it
        Shapes shapes;

        bool known(const Object *o, ObjRef &out) {
            const ObjRef *hit = memo.get(o);
            if (hit)
                out = *hit;
            return hit != nullptr;
        }
        static void children(const Object *o, std::vector<const Object *> &out) {
            each_operand(o, classify(o), [&](const Object *x) { out.push_back(x); });
        }
        ObjRef combine(const Object *o, std::span<ObjRef> kids) {
            const C k = classify(o);
            if (kids.empty())
                return ref(o);
            if (k == C::Iff) {
                const Object *operands[2] = {bin(o)->left.get(), bin(o)->right.get()};
                for (int i = 0; i < 2; ++i)
                    if (!is_literal(kids[i].get()) && !copied_operand(kids[i].get(), shapes))
                        kids[i] = form.name_operand(operands[i], kids[i]);
            }
            bool same = true;
            each_operand(o, k, [&, i = size_t(0)](const Object *x) mutable { same = same && kids[i++].get() == x; });
            if (!same)
                form.charge(kNodeBytes);
            ObjRef r = same ? ref(o) : cnf_detail::rebuilt(o, k, kids);
            memo.insert(o, r);
            return r;
        }
    };
    Operands w{*this, {}, {}};
    return fold<const Object *, ObjRef>(formula.get(), w);
}

ObjRef ClauseForm::name_operand(const Object *operand, const ObjRef &named) {
    if (const uint32_t *known = by_operand_.get(operand))
        return records_[*known].atom;
    const uint32_t index = add_record({name_atom(named), named, Polarity::Both, {}, {}}, {0, 0});
    by_operand_.insert(operand, index);
    return records_[index].atom;
}

ClauseForm::Piece ClauseForm::name(const Piece &side) {
    if (const uint32_t *known = by_side_.get(side.f.get()))
        return {records_[*known].atom, 1, 1};
    const bool by_value = compared_in_core(side.f.get());
    if (by_value)
        if (const uint32_t *known = by_side_value_.get(side.f.get()))
            return {records_[*known].atom, 1, 1};
    const uint32_t index = add_record({name_atom(side.f), side.f, Polarity::Positive, side.f, {}},
                                      {side.clauses, side.literals + side.clauses});
    by_side_.insert(side.f.get(), index);
    if (by_value)
        by_side_value_.insert(side.f, index);
    return {records_[index].atom, 1, 1};
}

ClauseForm::Piece ClauseForm::name_subformulas(const ObjRef &formula) {
    // A fold over the conjunctions, disjunctions and universal quantifiers,
    // bottom up and left before right (the order names are made in), each
    // distinct node once; negated atoms and atoms are leaves.
    struct Naming {
        using allocator_type [[maybe_unused]] = FormAlloc;  // the stacks of its walk
        ClauseForm &form;
        FormTable<Piece> memo;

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
                if (body.f.get() == q->body.get()) {
                    r.f = ref(o);
                } else {
                    form.charge(kNodeBytes);
                    r.f = make_quantifier(q->kind, q->variable, std::move(body.f));
                }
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
                if (!same)
                    form.charge(kNodeBytes);
                r.f = same ? ref(o) : make_binary(node->kind, std::move(a.f), std::move(b.f));
            }
            memo.insert(o, r);
            return r;
        }
    };
    Naming w{*this, {}};
    return fold<const Object *, Piece>(formula.get(), w);
}

ObjRef ClauseForm::add_piece(const ObjRef &formula, const ObjRef &name, bool negated, Origin origin,
                             Origin inner) {
    const std::optional<Shape> shape = measure(formula.get());
    charge(shape->nodes * kNodeBytes);
    const size_t first = records_.size();
    ObjRef skolem;
    {
        Scratch work(*this, shape->nodes * kStepBytes);
        skolem = skolemized(formula, &sink_);
    }
    Piece p = name_subformulas(skolem);
    skolem = {};
    // The clauses of the named form (with the name), and of the sides it
    // named; each formula distributed is at most the Skolemized form (the
    // form itself, or a side of it).
    Count clauses = p.clauses, literals = p.literals + (name ? p.clauses : Count(0));
    for (size_t i = first; i < records_.size(); ++i)
        clauses += sizes_[i].clauses, literals += sizes_[i].literals;
    charge(clauses * kInClauseBytes + literals * kInLiteralBytes);
    Scratch work(*this, shape->nodes * kStepBytes + clauses * kClauseBytes + literals * kLiteralBytes);
    ObjRef whole = p.f;
    if (name)
        whole = make_binary(NodeKind::Or, negated ? name : ObjRef(new Not(name)), p.f);
    append(clauses_of(whole), origin);
    for (size_t i = first; i < records_.size(); ++i) {
        const Definition &d = records_[i];
        append(clauses_of(make_binary(NodeKind::Or, ObjRef(new Not(d.atom)), d.positive)), inner);
    }
    for (size_t i = first; i < records_.size(); ++i)
        records_[i].positive = closed(records_[i].atom, records_[i].positive);
    return p.f;
}

ObjRef ClauseForm::closed(const ObjRef &atom, ObjRef form) {
    const std::vector<ObjRef> &vars = static_cast<const PredicateApp *>(atom.get())->args;
    charge(Count(kNodeBytes) * uint64_t(vars.size()));
    for (size_t i = vars.size(); i-- > 0;)
        form = make_quantifier(NodeKind::Forall, vars[i], std::move(form));
    return form;
}

bool ClauseForm::add(const ObjRef &input, bool goal) {
    detail::MemoryScope scope(memory_);
    try {
        add_formula(input, goal);
        return true;
    } catch (const detail::LimitReached &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void ClauseForm::add_formula(const ObjRef &input, bool goal) {
    source_ = next_source_;
    if (next_source_ + 1 < kOwnSource)
        ++next_source_;
    const Origin top = goal ? Origin::NegatedGoal : Origin::Axiom;
    const Origin inner = goal ? Origin::GoalDefinition : Origin::Definition;
    ObjRef formula = input;
    std::optional<Shape> shape;
    {
        Shapes shapes;
        if (goal) {
            // The closure and its negation: a walk over the goal for its
            // free variables (the measure of the goal under negation is
            // then the formula's).
            const std::optional<Shape> negated =
                fold<Polarized, std::optional<Shape>>(Polarized{input.get(), true}, shapes);
            Scratch work(*this, negated ? Count(negated->depth) * kLevelBytes : Count(0));
            formula = cnf_detail::negated_closure(input, &sink_);
        }
        shape = measure(formula.get(), shapes);
    }
    if (!shape) {
        // A node the pipeline does not take: it reports it.
        append(to_cnf(formula, &sink_), top);
        return;
    }
    if (few(*shape)) {
        // The plain clause form, as `to_cnf` makes it.
        charge(shape->nodes * kNodeBytes + shape->clauses * kInClauseBytes + shape->literals * kInLiteralBytes);
        ObjRef s;
        {
            Scratch work(*this, shape->nodes * kStepBytes);
            s = skolemized(formula, &sink_);
        }
        {
            Scratch work(*this, shape->nodes * kStepBytes + shape->clauses * kClauseBytes +
                                    shape->literals * kLiteralBytes);
            append(clauses_of(s), top);
        }
        add_record({{}, formula, Polarity::Positive, s, {}}, {0, 0});
        return;
    }
    const size_t first = records_.size();
    const ObjRef named = name_operands(formula);
    const size_t last = records_.size();
    const ObjRef form = add_piece(named, {}, false, top, inner);
    for (size_t i = first; i < last; ++i) {
        const ObjRef atom = records_[i].atom, a = records_[i].formula;
        ObjRef positive = add_piece(a, atom, false, inner, inner);
        ObjRef negative = add_piece(ObjRef(new Not(a)), atom, true, inner, inner);
        records_[i].positive = closed(atom, std::move(positive));
        records_[i].negative = closed(atom, std::move(negative));
    }
    add_record({{}, named, Polarity::Positive, form, {}}, {0, 0});
}

// ---- the symbols of the input --------------------------------------------------------------

bool ClauseForm::note_symbols(const ObjRef &formula) {
    detail::MemoryScope scope(memory_);
    try {
        note(formula);
        return true;
    } catch (const detail::LimitReached &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void ClauseForm::note(const ObjRef &formula) {
    // Each node once (over every noted formula); the texts of the names of
    // constants, functions and predicates are taken.
    struct Symbols {
        using allocator_type [[maybe_unused]] = FormAlloc;  // the stacks of its walk
        ClauseForm &form;

        void take(const Object *name) {
            if (!name)
                return;
            std::string text;
            if (name->otype == ObjType::Str)
                form.take_text(static_cast<const Str *>(name)->value);
            else if (name->otype == ObjType::Foreign && static_cast<const Foreign *>(name)->as_text(text))
                form.take_text(std::move(text));
        }
        static void reversed(const std::vector<ObjRef> &args, std::vector<const Object *> &out) {
            for (size_t i = args.size(); i-- > 0;)
                out.push_back(args[i].get());
        }
        bool skip(const Object *o) { return !as_node(o) || !form.noted_.insert(o, 1); }
        void enter(const Object *o) {
            const Node *n = as_node(o);
            if (n->kind == NodeKind::Constant)
                take(static_cast<const Constant *>(n)->name.get());
            else if (n->kind == NodeKind::FunctionApp)
                take(static_cast<const FunctionApp *>(n)->func.get());
            else if (n->kind == NodeKind::PredicateApp)
                take(static_cast<const PredicateApp *>(n)->pred.get());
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

bool add_problem(ClauseForm &form, const std::vector<ObjRef> &premises, const ObjRef &goal) {
    for (const ObjRef &p : premises)
        if (!form.note_symbols(p))
            return false;
    if (goal && !form.note_symbols(goal))
        return false;
    for (const ObjRef &p : premises)
        if (!form.add(p, false))
            return false;
    return !goal || form.add(goal, true);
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

const char *polarity_text(Polarity p) noexcept {
    switch (p) {
    case Polarity::Positive: return "+";
    case Polarity::Negative: return "-";
    case Polarity::Both: return "+-";
    }
    return "?";
}

}  // namespace fol
}  // namespace orv
