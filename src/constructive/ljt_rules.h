// The thirteen rules of LJT, stated once as data, and the one engine that
// applies them. The decision procedure, the derivation builder and the
// one-level search are three drivers of this engine: they differ only in
// how they hold a sequent's antecedents (a set of numbers, an ordered list
// of numbers, an ordered list of formulas), in what a result is (a verdict
// or a derivation node) and in what they remember.
//
// Internal to the LJT prover.
#pragma once

#include "core/interrupt.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::ljt_detail {

enum class Rule : uint8_t { RTop, LBot, Ax, RImp, RAnd, LAnd, LOr, LImpAtom, LImpAnd, LImpOr, ROr1, ROr2, LImpImp };
constexpr int kRuleCount = 13;

// How a rule is used by the backward search.
enum class Use : uint8_t {
    Closing,     // no premises: closes the sequent when it applies
    Invertible,  // applied to the first principal formula found; its failure is the sequent's
    Alternative, // tried principal by principal; on failure the search goes on
};

// The principal formula a rule needs.
enum class Shape : uint8_t {
    // Closing rules, tested on the whole sequent.
    GoalVerum, SomeFalsum, GoalPresent,
    // The succedent.
    GoalImplies, GoalAnd, GoalOr,
    // An antecedent: A & B, A | B, P -> B with the atom P an antecedent too,
    // (C & D) -> B, (C | D) -> B, (C -> D) -> B.
    And, Or, ImpAtom, ImpAnd, ImpOr, ImpImp,
};
constexpr bool on_left(Shape s) { return s >= Shape::And; }
constexpr int kLeftShapes = 6;
constexpr int left_index(Shape s) { return int(s) - int(Shape::And); }

// A formula of a premise, in terms of the conclusion: G its succedent
// (GL, GR its operands), P the principal antecedent (PL, PR its operands;
// PLL, PLR those of PL), and the implications the rules build from them.
enum class Part : uint8_t {
    None, G, GL, GR, PL, PR, PLL, PLR,
    PLR_PR,      // D -> B
    PLL_PLR_PR,  // C -> (D -> B)
    PLL_PR,      // C -> B
};

// One premise: its succedent and the antecedents added to those of the
// conclusion (a left rule's principal formula is taken out first).
struct Premise {
    Part goal;
    Part adds[2];
};

struct RuleSpec {
    Rule rule;
    const char *name;
    Use use;
    Shape shape;
    uint8_t npremises;
    Premise premises[2];
    // The last premise follows from the conclusion, so once it fails the
    // conclusion has no derivation at all (for a search that decides
    // provability, not one that must return the plain search's derivation).
    bool last_follows;
};

// The rules, in the order the search tries them.
inline constexpr RuleSpec kRules[kRuleCount] = {
    {Rule::RTop, "R_Top", Use::Closing, Shape::GoalVerum, 0, {}, false},
    {Rule::LBot, "L_Bot", Use::Closing, Shape::SomeFalsum, 0, {}, false},
    {Rule::Ax, "Ax", Use::Closing, Shape::GoalPresent, 0, {}, false},
    {Rule::RImp, "R_Imp", Use::Invertible, Shape::GoalImplies, 1, {{Part::GR, {Part::GL, Part::None}}}, false},
    {Rule::RAnd, "R_And", Use::Invertible, Shape::GoalAnd, 2,
     {{Part::GL, {Part::None, Part::None}}, {Part::GR, {Part::None, Part::None}}}, false},
    {Rule::LAnd, "L_And", Use::Invertible, Shape::And, 1, {{Part::G, {Part::PL, Part::PR}}}, false},
    {Rule::LOr, "L_Or", Use::Invertible, Shape::Or, 2,
     {{Part::G, {Part::PL, Part::None}}, {Part::G, {Part::PR, Part::None}}}, false},
    {Rule::LImpAtom, "L_Imp_Atom", Use::Invertible, Shape::ImpAtom, 1, {{Part::G, {Part::PR, Part::None}}}, false},
    {Rule::LImpAnd, "L_Imp_And", Use::Invertible, Shape::ImpAnd, 1, {{Part::G, {Part::PLL_PLR_PR, Part::None}}},
     false},
    {Rule::LImpOr, "L_Imp_Or", Use::Invertible, Shape::ImpOr, 1, {{Part::G, {Part::PLL_PR, Part::PLR_PR}}}, false},
    {Rule::ROr1, "R_Or1", Use::Alternative, Shape::GoalOr, 1, {{Part::GL, {Part::None, Part::None}}}, false},
    {Rule::ROr2, "R_Or2", Use::Alternative, Shape::GoalOr, 1, {{Part::GR, {Part::None, Part::None}}}, false},
    // (C -> D) -> B: rest, D -> B, C ==> D and rest, B ==> G.
    {Rule::LImpImp, "L_Imp_Imp", Use::Alternative, Shape::ImpImp, 2,
     {{Part::PLR, {Part::PLR_PR, Part::PLL}}, {Part::G, {Part::PR, Part::None}}}, true},
};

// The order of the plain search: the table's.
inline constexpr std::array<uint8_t, kRuleCount> kSearchOrder = [] {
    std::array<uint8_t, kRuleCount> o{};
    for (int i = 0; i < kRuleCount; ++i)
        o[i] = uint8_t(i);
    return o;
}();

// The order of a search that only decides provability: the invertible left
// rules with fewer premises first (the order among invertible rules does not
// change provability), otherwise the table's.
inline constexpr std::array<uint8_t, kRuleCount> kDecideOrder = [] {
    std::array<uint8_t, kRuleCount> o = kSearchOrder;
    auto key = [](uint8_t r) {
        const RuleSpec &s = kRules[r];
        return s.use == Use::Invertible && on_left(s.shape) ? s.npremises : 0;
    };
    // A stable sort among the invertible left rules.
    for (int i = 1; i < kRuleCount; ++i)
        for (int j = i; j > 0; --j) {
            const RuleSpec &a = kRules[o[j - 1]], &b = kRules[o[j]];
            bool both = a.use == Use::Invertible && on_left(a.shape) && b.use == Use::Invertible && on_left(b.shape);
            if (both && key(o[j - 1]) > key(o[j]))
                std::swap(o[j - 1], o[j]);
        }
    return o;
}();

// ---- formulas of the rules ------------------------------------------------------------
//
// A driver's formulas `F` are read through:
//   Conn conn(F); F left(F); F right(F); F implies(F, F); bool atomic(F);
//   bool present(F)  (an antecedent of the current sequent).

enum class Conn : uint8_t { Other, And, Or, Implies };

// Whether the antecedent `a` is a principal formula of the given shape.
template <typename D, typename F> bool fits(D &d, Shape s, const F &a) {
    switch (s) {
    case Shape::And: return d.conn(a) == Conn::And;
    case Shape::Or: return d.conn(a) == Conn::Or;
    default: break;
    }
    if (d.conn(a) != Conn::Implies)
        return false;
    switch (s) {
    case Shape::ImpAtom: {
        F l = d.left(a);
        return d.atomic(l) && d.present(l);
    }
    case Shape::ImpAnd: return d.conn(d.left(a)) == Conn::And;
    case Shape::ImpOr: return d.conn(d.left(a)) == Conn::Or;
    case Shape::ImpImp: return d.conn(d.left(a)) == Conn::Implies;
    default: return false;
    }
}

// The first left shape (of those with a rule in `order`, in that order)
// that `a` fits, or -1: the shapes exclude one another.
template <typename D, typename F> int left_shape_of(D &d, const F &a) {
    for (int i = 0; i < kLeftShapes; ++i)
        if (fits(d, Shape(int(Shape::And) + i), a))
            return i;
    return -1;
}

// Whether the succedent `g` is principal for a rule of the given right shape.
template <typename D, typename F> bool goal_fits(D &d, Shape s, const F &g) {
    switch (s) {
    case Shape::GoalImplies: return d.conn(g) == Conn::Implies;
    case Shape::GoalAnd: return d.conn(g) == Conn::And;
    case Shape::GoalOr: return d.conn(g) == Conn::Or;
    default: return false;
    }
}

// A premise formula, built from the conclusion's succedent `g` and
// principal antecedent `p`.
template <typename D, typename F> F part(D &d, Part which, const F &g, const F &p) {
    switch (which) {
    case Part::G: return g;
    case Part::GL: return d.left(g);
    case Part::GR: return d.right(g);
    case Part::PL: return d.left(p);
    case Part::PR: return d.right(p);
    case Part::PLL: return d.left(d.left(p));
    case Part::PLR: return d.right(d.left(p));
    case Part::PLR_PR: return d.implies(d.right(d.left(p)), d.right(p));
    case Part::PLL_PLR_PR: {
        F inner = d.implies(d.right(d.left(p)), d.right(p));
        return d.implies(d.left(d.left(p)), inner);
    }
    case Part::PLL_PR: return d.implies(d.left(d.left(p)), d.right(p));
    case Part::None: break;
    }
    return g;
}

// ---- the engine -------------------------------------------------------------------------
//
// `Engine<D>::run(goal)` searches the sequent (the driver's current
// antecedents) ==> goal backwards with an explicit stack, one frame per open
// sequent, and returns the driver's result for it. The driver `D` provides,
// besides the formula interface above:
//
//   using F, R, Extra;                      formulas, results, per-frame data
//   static constexpr const std::array<uint8_t, 13> &kOrder;  rule order
//   static constexpr bool kCut;             stop at a failed `last_follows` premise
//   bool ok(const R &);
//   bool before(Frame &, bool root, R &)    answer a sequent before any rule (memo)
//   bool closes(Shape, const F &goal)       a closing rule applies
//   R closed(Frame &, const RuleSpec &, bool root)
//   bool after(Frame &, R &)                answer a sequent after the closing rules (memo)
//   bool find(Frame &, const RuleSpec &)    the next principal antecedent of a left
//                                           rule after `f.cursor` (sets f.pos, f.principal,
//                                           moves f.cursor); false when none is left
//   void take(Frame &) / void put_back(Frame &)   the principal out of / into the antecedents
//   void add(Frame &, const F &) / void drop(Frame &)   a premise's antecedents in / out
//   bool child(Frame &, const RuleSpec &, const F &goal, R &)   answer a premise at once
//                                           (true), or let the engine search it (false)
//   R made(Frame &, const RuleSpec &, R *premises, bool root)   the conclusion holds
//   R failed(Frame &)                       the conclusion has no derivation
//
// The antecedents are changed in place and restored before a frame is left.
// When a driver's hook throws, the engine's stack is dropped and the
// exception passes on; the driver's own antecedents are then in no defined
// state, so a driver either clears them or is discarded.

template <typename F, typename R, typename Extra> struct Frame {
    F goal{};
    uint8_t phase = 0;    // 0 new, 1 choosing a rule, 2 waiting for a premise
    uint8_t k = 0;        // position in the rule order
    uint8_t premise = 0;  // the premise being searched
    bool tried = false;   // the right rule at `k` was tried
    uint32_t cursor = 0;  // where `find` goes on
    uint32_t pos = 0;     // the principal's place among the antecedents
    F principal{};
    R first{};            // the first premise's result
    Extra x{};
};

template <typename D> class Engine {
public:
    using F = typename D::F;
    using R = typename D::R;
    using Fr = Frame<F, R, typename D::Extra>;

    explicit Engine(D &d) : d_(d) {}

    R run(const F &root_goal) {
        std::vector<Fr> &st = stack_;
        const std::size_t base = st.size();
        st.emplace_back();
        st.back().goal = root_goal;
        R ret{};
        bool returning = false;  // `ret` is the result of the top frame's premise
        try {
            while (true) {
                poll_interrupt();
                Fr &f = st.back();
                const bool root = st.size() == base + 1;
                bool resolved = false;
                if (f.phase == 0) {
                    resolved = start(f, root, ret);
                } else if (returning) {
                    returning = false;
                    resolved = premise_done(f, root, ret);
                }
                if (!resolved && f.phase == 1)
                    resolved = next_attempt(f, root, ret);
                if (!resolved) {
                    if (f.phase == 3) {
                        // A premise to search in a new frame.
                        f.phase = 2;
                        F g = pending_;
                        st.emplace_back();
                        st.back().goal = g;
                    } else {
                        returning = true;  // answered at once
                    }
                    continue;
                }
                st.pop_back();
                if (st.size() == base)
                    return ret;
                returning = true;
            }
        } catch (...) {
            // The driver restores its own state (or is discarded).
            st.resize(base);
            throw;
        }
    }

    // Calls `fn` with each frame of the search in progress, the root first
    // (for a driver that needs to know what the open frames hold).
    template <typename Fn> void each_frame(Fn &&fn) const {
        for (const Fr &f : stack_)
            fn(f);
    }
    // The same, for a driver that moves what the frames hold.
    template <typename Fn> void each_frame(Fn &&fn) {
        for (Fr &f : stack_)
            fn(f);
    }

private:
    D &d_;
    std::vector<Fr> stack_;
    F pending_{};

    static const RuleSpec &spec_at(const Fr &f) { return kRules[D::kOrder[f.k]]; }

    // A new sequent: the memo and the closing rules.
    bool start(Fr &f, bool root, R &ret) {
        if (d_.before(f, root, ret))
            return true;
        for (uint8_t r : D::kOrder) {
            const RuleSpec &s = kRules[r];
            if (s.use == Use::Closing && d_.closes(s.shape, f.goal)) {
                ret = d_.closed(f, s, root);
                return true;
            }
        }
        if (d_.after(f, ret))
            return true;
        f.phase = 1;
        f.k = 0;
        return false;
    }

    // Finds the next rule application and starts its first premise; when no
    // rule is left the sequent fails.
    bool next_attempt(Fr &f, bool root, R &ret) {
        (void) root;
        for (; f.k < kRuleCount; ++f.k, f.cursor = 0, f.tried = false) {
            const RuleSpec &s = spec_at(f);
            if (s.use == Use::Closing)
                continue;
            if (on_left(s.shape)) {
                if (!d_.find(f, s))
                    continue;
                d_.take(f);
            } else {
                if (f.tried || !goal_fits(d_, s.shape, f.goal))
                    continue;
                f.tried = true;
            }
            return enter(f, s, 0, ret);
        }
        ret = d_.failed(f);
        return true;
    }

    // Sets up premise `i` of the application in progress: false when the
    // premise is to be searched (phase 3) or was answered at once (`ret`,
    // phase 2).
    bool enter(Fr &f, const RuleSpec &s, uint8_t i, R &ret) {
        const Premise &p = s.premises[i];
        for (Part a : p.adds)
            if (a != Part::None)
                d_.add(f, part(d_, a, f.goal, f.principal));
        F g = part(d_, p.goal, f.goal, f.principal);
        f.premise = i;
        f.phase = 2;
        if (d_.child(f, s, g, ret))
            return false;
        pending_ = g;
        f.phase = 3;
        return false;
    }

    // The premise's result `ret` has come back.
    bool premise_done(Fr &f, bool root, R &ret) {
        const RuleSpec &s = spec_at(f);
        d_.drop(f);
        if (d_.ok(ret)) {
            if (f.premise + 1 < s.npremises) {
                f.first = ret;
                return enter(f, s, uint8_t(f.premise + 1), ret);
            }
            if (on_left(s.shape))
                d_.put_back(f);
            R prem[2] = {s.npremises == 2 ? f.first : ret, ret};
            f.first = R{};
            ret = d_.made(f, s, prem, root);
            return true;
        }
        f.first = R{};
        if (on_left(s.shape))
            d_.put_back(f);
        if (s.use == Use::Invertible || (D::kCut && s.last_follows && f.premise + 1 == s.npremises)) {
            ret = d_.failed(f);
            return true;
        }
        f.phase = 1;
        if (!on_left(s.shape))
            ++f.k, f.cursor = 0, f.tried = false;
        return false;
    }
};

}  // namespace orv::ljt_detail
