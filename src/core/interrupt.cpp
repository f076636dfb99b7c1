#include "core/interrupt.h"

#include <chrono>

#include "core/object.h"

namespace orv {
namespace detail {

// Calls between two looks at the clock, and the time between two questions
// to the host.
constexpr uint32_t kPollEvery = 64;
constexpr auto kAskEvery = std::chrono::milliseconds(2);

thread_local uint32_t interrupt_countdown = kPollEvery;
static thread_local std::chrono::steady_clock::time_point last_asked{};

void poll_interrupt_slow() {
    interrupt_countdown = kPollEvery;
    auto check = host_hooks().check_interrupt;
    if (!check)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_asked < kAskEvery)
        return;
    last_asked = now;
    check();
}

}  // namespace detail
}  // namespace orv
