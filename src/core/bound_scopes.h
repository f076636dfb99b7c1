// The quantifier scopes around a walk's position: which variables are bound
// there, each counted once per enclosing quantifier that binds it.
#pragma once

#include "core/ast.h"

namespace orv {

class BoundScopes {
public:
    // Enters a scope of `var`; the result is what `leave` takes.
    int64_t enter(const ObjRef &var) {
        int64_t k = vars_.index_of(var.get());
        if (k < 0) {
            vars_.insert(var);
            k = int64_t(vars_.size()) - 1;
            count_.push_back(0);
        }
        count_[size_t(k)]++;
        ++live_;
        return k;
    }
    void leave(int64_t k) noexcept {
        count_[size_t(k)]--;
        --live_;
    }
    // True when `v` (hash `h`) is bound at the current position.
    bool binds(const Object *v, uint64_t h) const {
        if (!live_)
            return false;
        int64_t k = vars_.index_of(v, h);
        return k >= 0 && count_[size_t(k)] > 0;
    }

private:
    ObjSet vars_;
    std::vector<int64_t> count_;
    size_t live_ = 0;
};

}  // namespace orv
