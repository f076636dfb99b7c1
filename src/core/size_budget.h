// Sizes of results counted before they are built, and the memory a result
// may take.
//
// Work whose result can grow exponentially with its input (clausification,
// vertical paths, subterm replacement, ...) counts the result first with
// `Count`, turns the count into bytes at its own cost per item, and calls
// `check_fits`: a result beyond `memory_budget()` is refused with
// `MemoryError` naming the step and the count before anything is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// A count that saturates instead of wrapping: exact below 2**64; beyond
// that only its magnitude is kept (a base-2 logarithm, never infinite and
// never NaN), which is all a message needs. Sums and products of counts
// follow the exact values as long as they fit and the magnitudes after.
class Count {
public:
    constexpr Count() noexcept = default;
    constexpr Count(uint64_t n) noexcept : n_(n) {}

    // Whether the count is exact (below 2**64).
    constexpr bool exact() const noexcept { return lg_ == 0; }
    // The exact value, or UINT64_MAX past 2**64.
    constexpr uint64_t value() const noexcept { return exact() ? n_ : UINT64_MAX; }
    // The base-2 logarithm of the value (at least 64 when not exact;
    // -infinity for 0).
    double log2() const noexcept;

    friend Count operator+(Count a, Count b) noexcept;
    friend Count operator*(Count a, Count b) noexcept;
    Count &operator+=(Count b) noexcept { return *this = *this + b; }
    Count &operator*=(Count b) noexcept { return *this = *this * b; }

    friend constexpr bool operator==(Count a, Count b) noexcept { return a.n_ == b.n_ && a.lg_ == b.lg_; }

    // Whether the count is at most `n`.
    constexpr bool at_most(uint64_t n) const noexcept { return exact() && n_ <= n; }

private:
    static Count from_log2(double lg) noexcept;
    uint64_t n_ = 0;
    double lg_ = 0;  // 0: exact; else log2 of the value, at least 64
};

// The count as decimal digits; past 2**64 as "about 1.61e+60".
std::string count_text(Count c);
// "about " and the digits of an exact count; the same as `count_text` past
// 2**64. For counts that are themselves estimates (bytes).
std::string about_text(Count c);

// Bytes of memory one result may take: half of the physical memory, or of
// the address-space limit (RLIMIT_AS) when that is lower. The other half is
// left to the rest of the process and to the work space of the step. The
// limit is read at every call, so a limit set after start-up counts.
uint64_t memory_budget() noexcept;

// Gives the memory the process has freed back to the system where the C
// library keeps it for reuse (its heap), for the end of a call that may
// have freed much; the process's resident memory then falls back to what
// it holds.
void return_freed_memory() noexcept;

// Whether `bytes` fit in the memory budget.
inline bool fits_in_memory(Count bytes) noexcept { return bytes.at_most(memory_budget()); }

// Throws `MemoryError` with the text "<step>: <what>".
[[noreturn]] void throw_too_large(std::string_view step, const std::string &what);

// Throws `MemoryError` "<step>: <what()>" when `bytes` do not fit in the
// memory budget; `what()` names the count (it is called only then).
template <typename What> inline void check_fits(std::string_view step, Count bytes, What &&what) {
    if (!fits_in_memory(bytes))
        throw_too_large(step, what());
}

}  // namespace orv
