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

void poll_interrupt_slow() {
    interrupt_countdown = poll_every;
    // Inside a HostReleased scope, only where the host has something to ask.
    const bool released = host_released();
    auto check = host_hooks().check_interrupt;
    if (released && !host_asks_while_released())
        check = nullptr;
    if (!check && !has_deadline)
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
    if (!check || now - last_asked < kAskEvery)
        return;
    last_asked = now;
    if (!released) {
        check();
        return;
    }
    HostRetaken held;  // the host answers with its lock held
    check();
}

}  // namespace detail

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
