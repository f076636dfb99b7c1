// Sorts of terms: primitive sorts (`Ind`, `Nat`, `Bool`), parameterized sorts
// and function sorts. Sorts are immutable values compared structurally.
#pragma once

#include "core/object.h"

namespace orv {

class Sort : public Object {
public:
    enum class Kind : uint8_t { Primitive, Parameterized, Function };
    const Kind kind;
    const std::string name;
    uint64_t hash() const noexcept { return hash_; }
    bool equals(const Sort &o) const noexcept;
    std::string repr() const;
    std::string str() const;

protected:
    Sort(Kind k, std::string n) : Object(ObjType::Sort), kind(k), name(std::move(n)) {}
    uint64_t hash_ = 0;
};

class PrimitiveSort final : public Sort {
public:
    explicit PrimitiveSort(std::string n);
};

class ParameterizedSort final : public Sort {
public:
    ParameterizedSort(std::string n, std::vector<Ref<Sort>> params);
    const std::vector<Ref<Sort>> params;
};

class FunctionSort final : public Sort {
public:
    FunctionSort(std::vector<Ref<Sort>> domain, Ref<Sort> codomain);
    const std::vector<Ref<Sort>> domain;
    const Ref<Sort> codomain;
};

// The built-in primitive sorts; each is one shared object.
Sort *sort_ind();
Sort *sort_nat();
Sort *sort_bool();

// Equality of sorts (host equality for sorts the core does not own).
bool is_compatible(const Object *expected, const Object *actual);
// A variable's or constant's sort, an application's return sort. Throws
// TypeError for anything that is not a term.
ObjRef sort_of_term(const Object *term);

}  // namespace orv
