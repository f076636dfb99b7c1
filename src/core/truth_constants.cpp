// The propositional constants falsum and verum.
#include "core/truth_constants.h"

namespace orv {

namespace {

// True for the shared constant itself, or for any other nullary atom whose predicate is the string
// `name`, so an equal atom built elsewhere also counts.
bool is_named_atom(const Object *f, const Object *constant, const char *name) {
    if (f == constant)
        return true;
    const Node *n = as_node(f);
    // Only plain predicate applications qualify: other node kinds, and applications with a `klass`
    // set, are rejected.
    if (!n || n->kind != NodeKind::PredicateApp || n->klass)
        return false;
    auto *p = static_cast<const PredicateApp *>(n);
    if (p->arity != 0 || !p->args.empty() || !p->pred || p->pred->otype != ObjType::Str)
        return false;
    return static_cast<const Str *>(p->pred.get())->value == name;
}

}  // namespace

const ObjRef &falsum() {
    // Built by the lambda on first use and kept in the ProcessValue, so every call returns the
    // same object.
    static ProcessValue f(+[] { return ObjRef(new PredicateApp(std::string("_bot"))); });
    return f.get();
}

const ObjRef &verum() {
    static ProcessValue t(+[] { return ObjRef(new PredicateApp(std::string("_top"))); });
    return t.get();
}

bool is_falsum(const Object *f) { return is_named_atom(f, falsum().get(), "_bot"); }
bool is_verum(const Object *f) { return is_named_atom(f, verum().get(), "_top"); }

}  // namespace orv
