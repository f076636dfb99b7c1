#include "core/interrupt.h"

#include <algorithm>
#include <chrono>

#include "core/object.h"

namespace orv {
namespace detail {

// Calls between two looks at the clock: kPollEvery at first, doubled while
// the looks come less than kLookSoon apart, up to kPollAtMost, and back to
// kPollEvery once two come more than kLookLate apart. Loops whose calls cost
// a few nanoseconds read the clock 16 times less often, and a look is never
// much more than a millisecond from the one before once calls get slower.
// And the time between two questions to the host.
constexpr uint32_t kPollEvery = 64, kPollAtMost = 1024;
constexpr auto kLookSoon = std::chrono::microseconds(100);
constexpr auto kLookLate = std::chrono::microseconds(1000);
constexpr auto kAskEvery = std::chrono::milliseconds(2);

thread_local constinit uint32_t interrupt_countdown = kPollEvery;
static thread_local uint32_t poll_every = kPollEvery;
static thread_local std::chrono::steady_clock::time_point last_look{};
static thread_local std::chrono::steady_clock::time_point last_asked{};
static thread_local std::chrono::steady_clock::time_point deadline{};
static thread_local bool has_deadline = false;

// HostYields: the depth of the scopes in force on this thread and of the
// HostYieldsPaused scopes (which win), the host's interval and when this
// thread last let the others run.
static thread_local constinit uint32_t yield_depth = 0;
static thread_local constinit uint32_t yield_paused = 0;
static thread_local std::chrono::steady_clock::duration yield_every{};
static thread_local std::chrono::steady_clock::time_point last_yield{};

// Asks the host, with its lock held, whether the user asked to stop.
static void ask_host(void (*check)(), bool released, std::chrono::steady_clock::time_point now) {
    last_asked = now;
    if (!released) {
        check();
        return;
    }
    HostRetaken held;  // the host answers with its lock held
    check();
}

void poll_interrupt_slow() {
    interrupt_countdown = poll_every;
    const HostHooks &hooks = host_hooks();
    const bool released = host_released();
    // Inside a HostReleased scope, only where the host has something to ask.
    auto check = hooks.check_interrupt;
    if (released && !host_asks_while_released())
        check = nullptr;
    const bool yields = yield_depth && !yield_paused && !released && hooks.yield_host;
    if (!check && !has_deadline && !yields)
        return;
    auto now = std::chrono::steady_clock::now();
    const auto since = now - last_look;
    last_look = now;
    if (since < kLookSoon)
        poll_every = std::min(poll_every * 2, kPollAtMost);
    else if (since > kLookLate)
        poll_every = kPollEvery;
    interrupt_countdown = poll_every;
    if (has_deadline && now >= deadline)
        throw DeadlineReached{};
    if (check) {
        // Without the lock, the host says whether a signal came (a look at
        // a flag, no lock taken); otherwise it is asked every kAskEvery.
        if (released && hooks.interrupt_pending) {
            if (hooks.interrupt_pending())
                ask_host(check, released, now);
        } else if (now - last_asked >= kAskEvery) {
            ask_host(check, released, now);
        }
    }
    if (yields && now - last_yield >= yield_every) {
        hooks.yield_host();
        last_yield = std::chrono::steady_clock::now();
    }
}

}  // namespace detail

// HostYields lives here, beside the poll that reads its state.
HostYields::HostYields() noexcept {
    if (detail::yield_depth++ != 0)
        return;
    auto interval = host_hooks().yield_interval;
    const double seconds = interval ? interval() : 0.005;
    detail::yield_every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 && seconds < 1e6 ? seconds : 0.005));
    // The lock was taken when the call began, as far as the call can tell.
    detail::last_yield = std::chrono::steady_clock::now();
}

HostYields::~HostYields() {
    if (detail::yield_depth > 0)
        --detail::yield_depth;
}

HostYieldsPaused::HostYieldsPaused() noexcept { ++detail::yield_paused; }

HostYieldsPaused::~HostYieldsPaused() { --detail::yield_paused; }

Deadline Deadline::after(double seconds) noexcept {
    Deadline d;
    if (seconds >= kNoTimeLimitSeconds)
        return d;
    d.set_ = true;
    d.at_ = Clock::now();
    if (seconds > 0)
        d.at_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return d;
}

Deadline Deadline::earlier_by(double seconds) const noexcept {
    Deadline d = *this;
    if (set_ && seconds > 0)
        d.at_ -= std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::min(seconds, kNoTimeLimitSeconds)));
    return d;
}

Deadline Deadline::share(double fraction) const noexcept {
    Deadline d = *this;
    const Clock::time_point now = Clock::now();
    if (!set_ || at_ <= now)
        return d;
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN: none of it
    d.at_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at_ - now) * f);
    return d;
}

ScopedDeadline::ScopedDeadline(const Deadline &d) : saved_(detail::deadline), had_saved_(detail::has_deadline) {
    if (!d.is_set())
        return;
    if (!detail::has_deadline || d.at() < detail::deadline)
        detail::deadline = d.at();
    detail::has_deadline = true;
}

ScopedDeadline::~ScopedDeadline() {
    detail::deadline = saved_;
    detail::has_deadline = had_saved_;
}

void check_deadline() {
    if (detail::has_deadline && std::chrono::steady_clock::now() >= detail::deadline)
        throw DeadlineReached{};
}
}  // namespace orv
