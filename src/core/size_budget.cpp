// Saturating counts, their texts and the memory budget (see size_budget.h).
#include "core/size_budget.h"

#include "core/object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace orv {

namespace {

// log2(2**a + 2**b) without leaving the range of a double.
double log2_sum(double a, double b) noexcept {
    // With `a` the larger, `exp2(b - a)` is at most 1 and cannot overflow. For example, a = b =
    // 100 gives 101.
    if (a < b)
        std::swap(a, b);
    // A log2 of -infinity is a count of 0, which adds nothing.
    if (std::isinf(b))  // b is 0
        return a;
    return a + std::log2(1 + std::exp2(b - a));
}

}  // namespace

Count Count::from_log2(double lg) noexcept {
    Count c;
    c.n_ = UINT64_MAX;
    // The floor of 64 keeps an inexact magnitude from falling below the exact range, and it keeps
    // `lg_` nonzero, which `exact()` reads as inexact.
    c.lg_ = std::max(lg, 64.0);
    return c;
}

double Count::log2() const noexcept {
    if (!exact())
        return lg_;
    return n_ == 0 ? -HUGE_VAL : std::log2(double(n_));
}

Count operator+(Count a, Count b) noexcept {
    if (a.exact() && b.exact()) {
        uint64_t r;
        if (!__builtin_add_overflow(a.n_, b.n_, &r))
            return Count(r);
    }
    // An overflowing exact sum, such as UINT64_MAX + 1, continues by magnitude: log2_sum(64, 0) is
    // just above 64.
    return Count::from_log2(log2_sum(a.log2(), b.log2()));
}

Count operator*(Count a, Count b) noexcept {
    if (a.exact() && b.exact()) {
        uint64_t r;
        if (!__builtin_mul_overflow(a.n_, b.n_, &r))
            return Count(r);
    }
    // Nothing times anything is nothing, however large the other side.
    if ((a.exact() && a.n_ == 0) || (b.exact() && b.n_ == 0))
        return Count(0);
    // The log of a product is the sum of the logs.
    return Count::from_log2(a.log2() + b.log2());
}

std::string count_text(Count c) {
    if (c.exact())
        return std::to_string(c.value());
    // Three significant digits of 10**(log2 * log10(2)).
    const double l10 = c.log2() * std::log10(2.0);
    double e = std::floor(l10);
    // For log2 = 200, l10 ≈ 60.206, e = 60 and m rounds 1.607 to 1.61, giving "about 1.61e+60". A
    // mantissa that rounds up to 10 moves into the exponent.
    double m = std::round(std::pow(10.0, l10 - e) * 100) / 100;
    if (m >= 10)
        m /= 10, e += 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "about %.3ge+%02.0f", m, e);
    return buf;
}

// Inexact text already begins with "about".
std::string about_text(Count c) { return c.exact() ? "about " + count_text(c) : count_text(c); }

uint64_t memory_budget() noexcept {
    static const uint64_t physical = [] {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        // When sysconf fails, 2**34 bytes is assumed.
        return (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : uint64_t(1) << 34;
    }();
    uint64_t total = physical;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && uint64_t(rl.rlim_cur) < total)
        total = uint64_t(rl.rlim_cur);
    return total / 2;
}

void return_freed_memory() noexcept {
#if defined(__GLIBC__)
    // Outside glibc this does nothing.
    malloc_trim(0);
#endif
}

void throw_too_large(std::string_view step, const std::string &what) {
    std::string text(step);
    text += ": ";
    text += what;
    throw MemoryError(std::move(text));
}

}  // namespace orv
