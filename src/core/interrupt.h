// Cooperative interruption of long native loops.
//
// Every loop whose length depends on the input (searches, walks over huge
// terms, renderings of large trees) calls `poll_interrupt()` once per
// iteration. The call is a counter increment; about every few milliseconds
// it asks the host whether the user asked to stop (Ctrl-C), through
// `HostHooks::check_interrupt`, which throws the host's error when so. The
// loop unwinds like for any other error, so whatever it changed in caller-
// owned data must be restored by its usual error paths. Inside a
// `HostReleased` scope (core/object.h) the host is asked with its lock taken
// back for the moment, only on a thread where it has something to ask and,
// where the host can tell without its lock, only once it has (a signal
// came). Inside a `HostYields` scope the same slow path lets the host's
// other threads run once the host's interval has passed.
//
// A call with a wall-clock limit makes one `Deadline` where it starts and
// hands it down unchanged to every step of the call; each step that runs
// under it puts a `ScopedDeadline` on the stack: while it lives, the same
// slow path also reads the clock and throws `DeadlineReached` once the
// deadline has passed, so every polled loop below (clausification,
// unification, subsumption, building a result, ...) stops in time.
// `DeadlineReached` is not an `Error`: only the owner of the deadline catches
// it and turns it into its own "time limit" answer.
#pragma once

#include <chrono>
#include <cstdint>

namespace orv {

struct DeadlineReached {};

// A limit in seconds at or beyond this (about three years, infinity
// included) is no limit: the clock cannot express it.
inline constexpr double kNoTimeLimitSeconds = 1e8;

// The point in time by which a call must end, or none.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // No deadline.
    constexpr Deadline() noexcept = default;
    // `seconds` from now: none from `kNoTimeLimitSeconds` on, already passed
    // for 0 or less (and for NaN).
    static Deadline after(double seconds) noexcept;

    bool is_set() const noexcept { return set_; }
    // The point in time (meaningful when set).
    Clock::time_point at() const noexcept { return at_; }
    // The same deadline `seconds` earlier (none stays none): the time a step
    // leaves to what must still happen after it.
    Deadline earlier_by(double seconds) const noexcept;
    // The point `fraction` (0 to 1) of the way from now to this deadline
    // (none stays none, a passed one stays as it is): the part of the time
    // left that a step may take.
    Deadline share(double fraction) const noexcept;
    // Whether it is set and has passed (reads the clock).
    bool passed() const noexcept { return set_ && Clock::now() >= at_; }

private:
    Clock::time_point at_{};
    bool set_ = false;
};

// Makes `poll_interrupt()` throw `DeadlineReached` once `deadline` (when it
// is set) has passed, for the lifetime of the object (on this thread).
// Scopes nest; the earliest deadline in force wins.
class ScopedDeadline {
public:
    explicit ScopedDeadline(const Deadline &deadline);
    ~ScopedDeadline();
    ScopedDeadline(const ScopedDeadline &) = delete;
    ScopedDeadline &operator=(const ScopedDeadline &) = delete;

private:
    std::chrono::steady_clock::time_point saved_;
    bool had_saved_;
};

// Throws `DeadlineReached` when a deadline in force has passed (reads the
// clock; for loops that want an exact answer at a point of their choosing).
void check_deadline();

namespace detail {
void poll_interrupt_slow();
// Initial-exec: the core is linked into a loaded extension, where the
// default model would make every poll a call into the dynamic linker.
// constinit: initialised by a constant, so no thread-local initialisation
// function is looked for at each poll (UBSan checked its null address).
#if defined(__GNUC__)
extern thread_local constinit uint32_t interrupt_countdown __attribute__((tls_model("initial-exec")));
#else
extern thread_local constinit uint32_t interrupt_countdown;
#endif
}  // namespace detail

inline void poll_interrupt() {
    if (--detail::interrupt_countdown == 0)
        detail::poll_interrupt_slow();
}

}  // namespace orv
