// Node builders shared by the C++-only tests of clauses and rules.
#pragma once

#include "core/ast.h"

#include <utility>
#include <vector>

static inline orv::ObjRef var(int64_t id) { return orv::ObjRef(new orv::Variable(id)); }
static inline orv::ObjRef cst(const char *n) { return orv::ObjRef(new orv::Constant(n)); }
static inline orv::ObjRef app(const char *f, std::vector<orv::ObjRef> args) {
    int64_t n = int64_t(args.size());
    return orv::ObjRef(new orv::FunctionApp(orv::make_str(f), n, std::move(args)));
}
static inline orv::ObjRef atom(const char *p, std::vector<orv::ObjRef> args) {
    int64_t n = int64_t(args.size());
    return orv::ObjRef(new orv::PredicateApp(orv::make_str(p), n, std::move(args)));
}
static inline orv::ObjRef equation(orv::ObjRef l, orv::ObjRef r) {
    return orv::ObjRef(new orv::Equality(std::move(l), std::move(r)));
}
