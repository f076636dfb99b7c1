// The engine on formulas: the clause form of the premises and of the
// negated goal, then the search, under limits that hold for the whole call.
#include "prover/engine.h"

#include "core/interrupt.h"
#include "prover/clause_form.h"

#include <chrono>

namespace orv {
namespace fol {

// Freeing what the clause form built takes a share of the time it took to
// build, as its core nodes go back one by one (measured on clause forms of a
// few hundred megabytes: a tenth to a fifth, cut off or finished). So that
// the call still ends by its deadline, the clause form stops early enough to
// free what it holds when it is cut off, and the search stops early by the
// time the clause form it leaves behind will take to free.
constexpr double kFreeingShare = 0.2;

Result prove(const std::vector<ObjRef> &premises, const ObjRef &goal, SkolemSink *sink, const Limits &limits,
             const Options &options) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // The call's deadline holds for the clause form, the search and the
    // proof's records alike, each step leaving the time the freeing of the
    // clause form takes.
    ClauseForm form(sink, limits.memory_bytes);
    Result r;
    try {
        ScopedDeadline deadline(limits.deadline.share(1 / (1 + kFreeingShare)));
        check_deadline();  // no time at all: nothing is clausified
        if (!add_problem(form, premises, goal))
            r.status = Status::MemoryLimit;
    } catch (const DeadlineReached &) {
        r.status = Status::TimeLimit;
    }
    if (r.status == Status::MemoryLimit || r.status == Status::TimeLimit) {
        r.stats.seconds = seconds();
        return r;
    }
    Limits search = limits;
    search.deadline = limits.deadline.earlier_by(seconds() * kFreeingShare);
    // The search has what the clause form leaves of the limit.
    search.memory_bytes = form.memory_left();
    // The search frees the clauses once it has read them, inside the limits.
    r = saturate(form.take_clauses(), search, options, &form.own_symbols());
    if (r.status == Status::Proved) {
        try {
            ScopedDeadline deadline(limits.deadline);
            r.definitions = form.records();
        } catch (const DeadlineReached &) {
            r.status = Status::TimeLimit;
            r.proof.clear();
        }
    }
    r.stats.seconds = seconds();
    return r;
}

}  // namespace fol
}  // namespace orv
