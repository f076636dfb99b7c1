// Registration of Skolem symbols in a caller's signature, for every binding
// that runs the clausifier's Skolemization (the clausifier's own entry
// points and the first-order engine's).
#pragma once

#include "convert.h"

#include "prover/clausifier.h"

namespace orv {
namespace py {

// Calls the signature's `register_constant(name, sort)` and
// `register_function(name, arity, argument sorts, sort)`. Whatever the
// signature raises of the `Exception` family is dropped (also a missing
// method); an interruption (KeyboardInterrupt, SystemExit) goes through.
class SignatureSink final : public SkolemSink {
public:
    explicit SignatureSink(nb::handle sig) : sig_(sig) {}

    void register_constant(const std::string &name, const ObjRef &sort) override;
    void register_function(const std::string &name, int64_t arity, const std::vector<ObjRef> &arg_sorts,
                           const ObjRef &result_sort) override;

private:
    nb::handle sig_;
};

}  // namespace py
}  // namespace orv
