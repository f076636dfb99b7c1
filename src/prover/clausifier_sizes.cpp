// The sizes of the clausifier's results, counted before anything is built
// (see clausifier.h, "Sizes").
#include "prover/clausifier_internal.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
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

// One count over a formula that may share subformulas: each (node,
// polarity) is counted once and its count reused at every occurrence.
// `budget`: visits allowed without remembering (false when exceeded); 0:
// remember every (node, polarity).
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
