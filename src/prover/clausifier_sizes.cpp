// The sizes of the clausifier's results, counted before anything is built
// (see clausifier.h, "Sizes").
#include "prover/clausifier_internal.h"

#include "core/hash_table.h"
#include "core/fold.h"
#include "core/size_budget.h"

namespace orv::cnf_detail {

namespace {

// What the results are expected to take: a formula node with its share of
// the host's wrapper; a clause (the list of its literals while the clauses
// are made, the clause object, its host wrapper and list slot) and each
// literal in a clause (measured: to_cnf of distributions of 2 to 20
// literals per clause peaks at about 340 bytes a clause and 19 a literal).
constexpr uint64_t kNodeBytes = 96, kClauseBytes = 384, kLiteralBytes = 24;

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

// One count over a formula that may share subformulas, as a fold over
// (node, polarity). With a `budget`, the visits allowed without remembering
// anything (`exceeded` once they are used up, and every later node answered
// at once); with none, each (node, polarity) is counted once and its count
// reused at every occurrence.
class Estimate {
public:
    Estimate(Measure m, size_t budget) : m_(m), budget_(budget) {}
    bool exceeded() const noexcept { return visits_ > budget_ && budget_; }

    bool known(const Polarized &n, Est &out) {
        if (exceeded())
            return true;
        if (budget_)
            return false;
        const Est *hit = memo_.get(key(n));
        if (hit)
            out = *hit;
        return hit != nullptr;
    }
    void enter(const Polarized &) { ++visits_; }
    void children(const Polarized &n, std::vector<Polarized> &out);
    Est combine(const Polarized &n, std::span<Est> k);

private:
    static const void *key(const Polarized &n) { return reinterpret_cast<const char *>(n.o) + n.neg; }
    Est combine_operands(const Polarized &n, C c, const Est *k) const;

    Measure m_;
    size_t budget_, visits_ = 0;
    PointerMap<Est> memo_;
};

void Estimate::children(const Polarized &n, std::vector<Polarized> &out) {
    if (exceeded())
        return;
    C c = classify(n.o);
    if (m_ == Measure::Pipeline) {
        nnf_operands(n.o, c, n.neg, [&](const Object *x, bool neg) { out.push_back({x, neg}); });
        return;
    }
    // Distribution and extraction stop at everything but conjunctions and
    // disjunctions.
    if ((m_ == Measure::Distribute || m_ == Measure::Extract) && c != C::And && c != C::Or)
        return;
    each_operand(n.o, c, [&](const Object *x) { out.push_back({x, false}); });
}

Est Estimate::combine(const Polarized &n, std::span<Est> k) {
    if (exceeded())
        return {};
    C c = classify(n.o);
    if (k.empty()) {  // a leaf
        Est e{c == C::Atom ? atom_weight(n.o) : 1, 1, 1};
        if (n.neg)
            e.nodes += 1;
        return e;
    }
    Est r = combine_operands(n, c, k.data());
    if (budget_ == 0)
        memo_.insert(key(n), r);
    return r;
}

Est Estimate::combine_operands(const Polarized &n, C c, const Est *k) const {
    Est r;
    switch (c) {
    case C::Not: r = k[0]; r.nodes += 1; break;
    case C::And:
    case C::Or: {
        bool conjunctive = (c == C::And) != n.neg;
        if (m_ == Measure::Extract && c == C::Or)
            r = {1 + k[0].nodes + k[1].nodes, 1, k[0].literals + k[1].literals};
        else if (m_ == Measure::Extract || m_ == Measure::Tree || m_ == Measure::Elim || conjunctive)
            r = conj(k[0], k[1]);
        else
            r = disj(k[0], k[1]);
        break;
    }
    case C::Implies:
        if (m_ == Measure::Pipeline)
            r = n.neg ? conj(k[0], k[1]) : disj(k[0], k[1]);
        else
            r = conj(k[0], k[1]), r.nodes += (m_ == Measure::Elim ? 1 : 0);
        break;
    case C::Iff:
        if (m_ == Measure::Pipeline) {
            if (n.neg)  // (a & ~b) | (b & ~a)
                r = disj(conj(k[0], k[1]), conj(k[2], k[3]));
            else  // (~a | b) & (~b | a)
                r = conj(disj(k[0], k[1]), disj(k[2], k[3]));
        } else {
            r = conj(k[0], k[1]);
            if (m_ == Measure::Elim)
                r.nodes += 4;
        }
        break;
    default:  // quantifiers
        r = k[0];
        r.nodes += 1;
        break;
    }
    return r;
}

// The counts, or false when `budget` (0: none) ran out first.
bool estimate(const Object *root, Measure m, size_t budget, Est &out) {
    Estimate w(m, budget);
    out = fold<Polarized, Est>(Polarized{root, false}, w);
    return !w.exceeded();
}

}  // namespace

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

namespace {

// Throws `MemoryError` naming the step and the counts (`what()`, called
// only then) when the result would take more than `bytes` allow.
template <typename What> void check_bytes(const char *step, Count bytes, What &&what) {
    check_fits(step, bytes, [&] {
        return "the result would " + what() + " (" + about_text(bytes) + " bytes), more than the memory available";
    });
}

}  // namespace

void check_nodes(const Est &e, const char *step) {
    check_bytes(step, e.nodes * kNodeBytes, [&] { return "have " + about_text(e.nodes) + " formula nodes"; });
}

void check_clauses(const Est &e, const char *step) {
    check_bytes(step, e.clauses * kClauseBytes + e.literals * kLiteralBytes, [&] {
        return "hold " + about_text(e.clauses) + " clauses with " + about_text(e.literals) + " literals";
    });
}

}  // namespace orv::cnf_detail
