// Standardizing apart: the free variables of the second clause of a rule
// moved out of the way of those of the first.
#include "prover/rules_internal.h"

#include <limits>

namespace orv {

using namespace rules_detail;

namespace {

int64_t largest_free_id(const Clause &c) {
    int64_t m = -1;
    for (const ObjRef *v = c.free_vars_begin(); v != c.free_vars_end(); ++v) {
        poll_interrupt();
        m = std::max(m, static_cast<const Variable *>(v->get())->id);
    }
    return m;
}

// The renaming of standardizing apart: each free variable of c2 with its
// replacement, in c2's order; empty when either clause is ground.
std::vector<std::pair<ObjRef, ObjRef>> apart_renaming(const Clause &c1, const Clause &c2) {
    std::vector<std::pair<ObjRef, ObjRef>> out;
    if (c1.free_var_count() == 0 || c2.free_var_count() == 0)
        return out;
    int64_t top = std::max(largest_free_id(c1), largest_free_id(c2));
    if (top > (std::numeric_limits<int64_t>::max() - 1) / 2)
        throw OverflowError("standardize_clause_variables: variable ids beyond 64 bits");
    const int64_t offset = top + 1;
    out.reserve(c2.free_var_count());
    for (const ObjRef *p = c2.free_vars_begin(); p != c2.free_vars_end(); ++p) {
        poll_interrupt();
        auto *v = static_cast<const Variable *>(p->get());
        out.emplace_back(*p, ObjRef(new Variable(v->id + offset, v->vkind, v->sort(), v->kind_obj)));
    }
    return out;
}

// The renaming as a substitution map, in the same order.
void append_renaming(const std::vector<std::pair<ObjRef, ObjRef>> &renaming, Subst &s) {
    for (auto &[var, fresh] : renaming) {
        poll_interrupt();
        s.append_absent(var, fresh, obj_hash(var.get()));
    }
}

}  // namespace

Apart::Apart(const Ref<Clause> &c1, const Ref<Clause> &c2) : clause_(c2) {
    auto renaming = apart_renaming(*c1, *c2);
    if (renaming.empty())
        return;
    KeyedSubst ks(renaming);
    bool plain = ks.usable();
    for (size_t i = 0; plain && i < c2->size(); ++i)
        plain = !(*c2)[i].klass && keyed_atom((*c2)[i].atom().get());
    if (plain) {
        renamed_.reserve(c2->size());
        for (const Ref<Literal> &l : *c2)
            renamed_.push_back(substitute_keyed(l, ks));
        return;
    }
    Subst s;
    append_renaming(renaming, s);
    clause_ = c2->substitute(s, false);
}

Standardized standardize_clause_variables(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    Standardized r{c1, c2, {}};
    auto renaming = apart_renaming(*c1, *c2);
    if (renaming.empty())
        return r;
    append_renaming(renaming, r.renaming);
    r.c2 = substitute_clause(c2, r.renaming);
    return r;
}

}  // namespace orv
