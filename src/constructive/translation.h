// The relational translation of intuitionistic propositional formulas into
// first-order logic over the worlds of a Kripke frame, and the frame axioms.
//
// A formula A at a world w becomes tau(A, w): a proposition p becomes the
// one-place atom p(w); a negation or an implication quantifies over a fresh
// world variable v accessible from w (the two-place atom R(w, v)); conjunction
// and disjunction stay where they are; an equivalence is translated through
// its normal form; falsum, verum and every other kind of formula come back as
// they are. Every walk keeps an explicit stack and polls for interruption.
#pragma once

#include "core/ast.h"
#include "core/size_budget.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace orv {

// The source of fresh world variable ids. `next` is the id the next variable
// receives. When the next id is no 64-bit integer (a caller's counter holding
// such a value, or one that ran past 2^63 - 1), `usable` is false and making
// a variable calls `refuse`, which raises the error the variable constructor
// gives for that id.
struct WorldCounter {
    int64_t next = 1;
    bool usable = true;
    // The count ran past 2^63 - 1: the next id is 2^63.
    bool past_max = false;
    std::function<void()> refuse;
};

// The world constant "w0" of sort Ind.
ObjRef world_constant();

// Where a counter that the caller did not give starts for `world`: above
// the id of every variable in the world term (1 for a constant), so that no
// fresh variable captures one of them. False when that id is beyond 2^63 - 1.
bool default_counter_start(const Object *world, int64_t &start);

// How many nodes a translation may build (a formula whose equivalences
// nest deeply, or a shared subformula used very many times, would need
// more than memory holds); beyond, `translate_ipc_to_fol` throws
// `MemoryError` before building anything.
constexpr uint64_t kMaxTranslationNodes = 10'000'000;
// An upper bound of the nodes the translation of `formula` builds.
Count translation_size_bound(const Object *formula);

// tau(formula, world), numbering fresh variables from `counter` in pre-order.
// On an error the counter holds the id that the failing variable was to get
// (or the ids handed out so far).
ObjRef translate_ipc_to_fol(const Object *formula, const ObjRef &world, WorldCounter &counter);

// Reflexivity, transitivity, then one monotonicity axiom per name of
// `sorted_names` (distinct, already in order), skipping "R", "_bot", "_top".
std::vector<ObjRef> frame_axioms(const std::vector<ObjRef> &sorted_names);

// The predicate symbols of the atoms reached through Not, And, Or, Implies
// and Iff, each once, in the order first met (left before right), without
// "_bot" and "_top".
std::vector<ObjRef> predicate_names(const Object *formula);

// The first node (pre-order, left before right) of `formula` that is neither
// a connective nor an atom without arguments; null when there is none.
const Object *first_non_propositional(const Object *formula);

}  // namespace orv
