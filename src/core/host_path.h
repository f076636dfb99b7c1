// Cycle detection for walks that read nodes through the host.
//
// Nodes of ours are immutable and built bottom-up, so they never contain
// themselves. A host object standing for a node (a caller's second-order
// quantifier class, whose `body` is whatever the caller stored) may: an
// object whose body is the object itself, or leads back to it, would make a
// walk run until memory is exhausted. Walks keep the host objects on the
// path from the root to the current position in a `HostPath` and refuse an
// object met again on that path with `RecursionError`, the error the host
// raises for the same unbounded nesting. An object met twice on different
// branches (a shared subformula) is not a cycle.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/object.h"

namespace orv {

// Implemented by host values whose core wrapper is not unique: a host may
// wrap one of its objects anew each time the core reads it, so the walks
// identify such a value by the host object it stands for.
struct HostIdentity {
    virtual const void *host_identity() const noexcept = 0;

protected:
    ~HostIdentity() = default;
};

inline const void *identity_of(const Object *o) noexcept {
    if (o && o->otype == ObjType::Foreign)
        if (auto *h = dynamic_cast<const HostIdentity *>(o))
            return h->host_identity();
    return o;
}

class HostPath {
public:
    // Enters `o`; throws RecursionError when `o` is already on the path.
    void enter(const Object *o) {
        if (!on_path_.insert(identity_of(o)).second)
            throw RecursionError("maximum recursion depth exceeded: a " + obj_class_name(o) +
                                 " object contains itself");
    }
    void leave(const Object *o) noexcept { on_path_.erase(identity_of(o)); }

private:
    std::unordered_set<const void *> on_path_;
};

}  // namespace orv
