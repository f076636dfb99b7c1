// Limits a caller gives the provers (steps, depths, multiplicities, seconds):
// how each is checked, raised to its least value and handed to the core.
// Every prover's constructor and entry point goes through these; the Python
// modules call them as private functions of the native module.
#pragma once

#include "convert.h"

#include <cstdint>
#include <string>

namespace orv {
namespace py {

// `value if value > bound else bound`, by the host's comparison: the value
// is kept as the caller gave it when it is above the bound (whatever its
// type), and the bound itself stands for anything else (NaN included).
nb::object at_least(nb::handle value, nb::handle bound);
// The same with the bound 1 (a count of steps, copies, worlds or nodes).
nb::object raised_limit(nb::handle value);

// A stored limit as the core's 64-bit bound: an integer clamped to 64 bits;
// any other value, the least integer the host finds not below it (clamped
// likewise).
int64_t engine_limit(nb::handle value);

// Upper bound of a saturation's step count.
inline constexpr int64_t kMaxSteps = int64_t(1) << 62;
// A step count for the saturation engine: an `int` (`bool` refused) or a
// `float` with an integral value, clamped to 0 .. 2**62; `TypeError`
// "<name> must be an integer, got <class name>" for anything else. The
// result is the integer given when it is within the range.
nb::object check_steps(nb::handle value, const std::string &name = "max_steps");
// A time or size in the engine's units: an `int` or `float` (`bool`
// refused; `TypeError` "<name> must be a number, got <class name>"), as
// `float`, not NaN (`ValueError` "<name> must not be NaN"), at least 0.
double check_seconds(nb::handle value, const std::string &name);
// A memory limit in megabytes, checked as `check_seconds` checks it, as
// bytes: 2**20 per megabyte, the fraction of a byte dropped, at most 2**62
// (infinity included).
int64_t check_megabytes(nb::handle value, const std::string &name);

void bind_limits(nb::module_ &m);

}  // namespace py
}  // namespace orv
