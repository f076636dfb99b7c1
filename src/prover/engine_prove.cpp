// The engine on formulas: the clause form of the premises and of the
// negated goal, then the search, under limits that hold for the whole call.
#include "prover/engine.h"

#include "core/interrupt.h"
#include "prover/clause_form.h"

#include <chrono>

namespace orv {
namespace fol {

Result prove(const std::vector<ObjRef> &premises, const ObjRef &goal, SkolemSink *sink, const Limits &limits) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // The call's deadline holds for the clause form, the search and the
    // proof's definitions alike.
    ScopedDeadline deadline(limits.deadline);
    ClauseForm form(sink, limits.memory_bytes);
    Result r;
    try {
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
    // The search frees the clauses once it has read them, inside the limits.
    r = saturate(form.take_clauses(), limits);
    if (r.status == Status::Proved) {
        try {
            r.definitions = form.used_definitions(r.proof);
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
