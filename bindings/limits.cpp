/*
 * Checks the limits callers pass to the provers and makes each check a private function of the
 * native module. Every ordering of a caller's value goes through host_compare, so any value the
 * host can compare is accepted. Step counts stay Python integers clamped to 0 .. kMaxSteps. Times
 * become floats of at least 0, and memory becomes a byte count capped at kMaxSteps.
 */
#include "limits.h"

#include "host.h"

#include <cmath>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

bool is_instance(nb::handle value, PyTypeObject *type) {
    // A result of -1 means a Python error is set; it is raised rather than read as false.
    int r = PyObject_IsInstance(value.ptr(), (PyObject *) type);
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

bool is_bool(nb::handle value) { return is_instance(value, &PyBool_Type); }

// `min(max(value, low), high)` as the host's `min` and `max` pick: the
// first argument unless the other compares strictly beyond it.
nb::object clamped(nb::handle value, nb::handle low, nb::handle high) {
    // Only a strict comparison replaces value, so a value equal to a bound keeps the caller's
    // object; e.g. value -3 with bounds 0 and 2**62 gives 0, then 0 is not above 2**62, so 0.
    nb::handle v = host_compare(low, value, Py_GT) ? low : value;
    return nb::borrow(host_compare(high, v, Py_LT) ? high : v);
}

}  // namespace

nb::object at_least(nb::handle value, nb::handle bound) {
    return nb::borrow(host_compare(value, bound, Py_GT) ? value : bound);
}

nb::object raised_limit(nb::handle value) {
    nb::object one = nb::int_(1);
    return at_least(value, one);
}

int64_t engine_limit(nb::handle value) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // An integer beyond long long saturates toward its sign.
        if (overflow)
            return overflow > 0 ? INT64_MAX : INT64_MIN;
        if (v == -1 && PyErr_Occurred())
            throw nb::python_error();
        return v;
    }
    // Any other value: the first integer the host finds not below it.
    auto ge = [&](int64_t n) { return host_compare(nb::int_(n), value, Py_GE); };
    // A value above every 64-bit integer (such as infinity) gives INT64_MAX; one at or below
    // INT64_MIN gives INT64_MIN.
    if (!ge(INT64_MAX))
        return INT64_MAX;
    if (ge(INT64_MIN))
        return INT64_MIN;
    int64_t lo = INT64_MIN, hi = INT64_MAX;  // !ge(lo), ge(hi)
    // The search keeps ge(hi) true and ge(lo) false, and its arithmetic is unsigned, so the span
    // across the whole 64-bit range cannot overflow; e.g. 2.5 ends with lo 2, hi 3 and returns 3.
    while (uint64_t(hi) - uint64_t(lo) > 1) {
        int64_t mid = int64_t(uint64_t(lo) + (uint64_t(hi) - uint64_t(lo)) / 2);
        (ge(mid) ? hi : lo) = mid;
    }
    return hi;
}

nb::object check_steps(nb::handle value, const std::string &name) {
    nb::object v = nb::borrow(value);
    // bool is a subclass of int, so it is refused before the int test; a float such as 3.0 becomes
    // the int 3.
    if (is_bool(value) || !is_instance(value, &PyLong_Type)) {
        if (!is_instance(value, &PyFloat_Type) || !truthy(call_method(value, "is_integer")))
            throw TypeError(name + " must be an integer, got " + PyForeign(value).class_name());
        v = steal_checked(PyNumber_Long(value.ptr()));
    }
    nb::object zero = nb::int_(0), cap = nb::int_(kMaxSteps);
    return clamped(v, zero, cap);
}

double check_seconds(nb::handle value, const std::string &name) {
    if (is_bool(value) || !(is_instance(value, &PyLong_Type) || is_instance(value, &PyFloat_Type)))
        throw TypeError(name + " must be a number, got " + PyForeign(value).class_name());
    nb::object f = steal_checked(PyNumber_Float(value.ptr()));
    double v = PyFloat_AS_DOUBLE(f.ptr());
    if (std::isnan(v))
        throw ValueError(name + " must not be NaN");
    // Negative values become 0.0; infinity passes unchanged.
    return 0.0 > v ? 0.0 : v;
}

int64_t check_megabytes(nb::handle value, const std::string &name) {
    const double mb = check_seconds(value, name);
    // E.g. 1.5 megabytes gives 1572864 bytes; infinity compares at or above the cap and gives
    // kMaxSteps.
    const double bytes = std::floor(mb * double(int64_t(1) << 20));
    return bytes >= double(kMaxSteps) ? kMaxSteps : int64_t(bytes);
}

void bind_limits(nb::module_ &m) {
    m.def("_at_least", &at_least, "value"_a.none(), "bound"_a.none(),
          nb::sig("def _at_least(value: Any, bound: Any) -> Any"),
          "value when it is greater than bound, else bound (a limit kept as the caller gave it).");
    m.def("_check_steps", &check_steps, "value"_a.none(), "name"_a = "max_steps",
          nb::sig("def _check_steps(value: Any, name: str = 'max_steps') -> int"),
          "A saturation's step limit named name: an integer (or integral float) clamped to 0 .. 2**62.");
    m.def("_check_seconds", &check_seconds, "value"_a.none(), "name"_a, nb::sig("def _check_seconds(value: Any, name: str) -> float"),
          "A time or size limit named name: a number (not NaN) as a float, at least 0.");
    m.def("_check_megabytes", &check_megabytes, "value"_a.none(), "name"_a,
          nb::sig("def _check_megabytes(value: Any, name: str) -> int"),
          "A memory limit named name, in megabytes (a number, not NaN), as bytes: at least 0, at most 2**62.");
}

}  // namespace py
}  // namespace orv
