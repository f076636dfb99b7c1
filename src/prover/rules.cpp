// Binary resolution and factoring, and the quick test before unifying
// that they and paramodulation ask first.
#include "prover/rules_internal.h"

#include <memory>

namespace orv {

using namespace rules_detail;

namespace {

HostUnificationTest g_host_unification_test = nullptr;

}  // namespace

void set_host_unification_test(HostUnificationTest test) noexcept { g_host_unification_test = test; }

bool rules_detail::host_unification_error() { return g_host_unification_test && g_host_unification_test(); }

// ---- a quick test before unifying ----

namespace {

constexpr size_t kQuickPairs = 32;

// Walks pairs of terms in parallel; false at a certain clash.
bool may_unify_pairs(std::pair<const Object *, const Object *> *stack, size_t n) {
    // The walk stops after 64 pairs and answers true: the test only rules out certain clashes and
    // never decides unifiability, so a pair it cannot finish is left to the full unifier.
    for (int steps = 0; n > 0 && steps < 64; ++steps) {
        auto [a, b] = stack[--n];
        const Node *s = as_node(a), *t = as_node(b);
        // A missing node, the very same node, or a variable on either side cannot clash at this
        // level, so the pair is dropped without further checks.
        if (!s || !t || s == t || s->kind == NodeKind::Variable || t->kind == NodeKind::Variable)
            continue;
        // Different kinds clash only when both are constants or function applications; any other
        // kind may still unify, so the walk goes on.
        if (s->kind != t->kind) {
            auto known = [](const Node *k) { return k->kind == NodeKind::Constant || k->kind == NodeKind::FunctionApp; };
            if (known(s) && known(t))
                return false;
            continue;
        }
        if (s->kind == NodeKind::Constant) {
            if (!obj_equal(static_cast<const Constant *>(s)->name.get(), static_cast<const Constant *>(t)->name.get()))
                return false;
        } else if (s->kind == NodeKind::FunctionApp) {
            auto *u = static_cast<const FunctionApp *>(s), *v = static_cast<const FunctionApp *>(t);
            if (u->arity != v->arity || u->args.size() != v->args.size() || !obj_equal(u->func.get(), v->func.get()))
                return false;
            // When the arguments would overflow the fixed stack of kQuickPairs entries, nothing
            // more can be checked and the answer is true.
            if (n + u->args.size() > kQuickPairs)
                return true;
            // Arguments are pushed last to first so the first pair is popped first; for f(a, X)
            // against f(b, Y), (a, b) is popped before (X, Y) and the constants clash.
            for (size_t i = u->args.size(); i-- > 0;)
                stack[n++] = {u->args[i].get(), v->args[i].get()};
        }
    }
    return true;
}

}  // namespace

bool rules_detail::may_unify_terms(const Object *x, const Object *y) {
    // Any node that `plain` rejects is left to the full unifier.
    if (!plain(as_node(x)) || !plain(as_node(y)))
        return true;
    std::pair<const Object *, const Object *> stack[kQuickPairs];
    stack[0] = {x, y};
    return may_unify_pairs(stack, 1);
}

bool rules_detail::may_unify(const Object *x, const Object *y) {
    const Node *p = as_node(x), *q = as_node(y);
    if (!plain(p) || !plain(q))
        return true;
    auto atom = [](const Node *n) { return n->kind == NodeKind::PredicateApp || n->kind == NodeKind::Equality; };
    // A predicate application against an equation can never unify; any other mix of kinds is not
    // decided here.
    if (p->kind != q->kind)
        return !(atom(p) && atom(q));
    std::pair<const Object *, const Object *> stack[kQuickPairs];
    size_t n = 0;
    if (p->kind == NodeKind::PredicateApp) {
        auto *u = static_cast<const PredicateApp *>(p), *v = static_cast<const PredicateApp *>(q);
        if (u->arity != v->arity || u->args.size() != v->args.size() || !obj_equal(u->pred.get(), v->pred.get()))
            return false;
        // More arguments than the stack holds means they cannot be checked, so the answer is true.
        if (u->args.size() > kQuickPairs)
            return true;
        for (size_t i = u->args.size(); i-- > 0;)
            stack[n++] = {u->args[i].get(), v->args[i].get()};
    } else if (p->kind == NodeKind::Equality) {
        auto *u = static_cast<const Equality *>(p), *v = static_cast<const Equality *>(q);
        // The right sides go in first so the left sides are compared first; the sides are only
        // compared as given, never swapped.
        stack[n++] = {u->right.get(), v->right.get()};
        stack[n++] = {u->left.get(), v->left.get()};
    } else {
        return true;
    }
    return may_unify_pairs(stack, n);
}

// ---- resolution and factoring ---------------------------------------------------------

namespace {

// Whether some pair of literals of opposite signs, one from each clause,
// may resolve.
bool may_resolve(const Clause &a, const Clause &b) {
    for (const Ref<Literal> &l1 : a)
        for (const Ref<Literal> &l2 : b)
            if (l1->positive() != l2->positive() && may_unify(l1->atom().get(), l2->atom().get()))
                return true;
    return false;
}

bool resolve_in(LiteralSpan a, size_t i, LiteralSpan b, size_t j, Subst &mgu, Ref<Clause> &out) {
    const Literal &l1 = a[i], &l2 = b[j];
    if (l1.positive() == l2.positive())
        return false;
    UnifyFailure why;
    // Clearing matters because callers may pass the same Subst again, and bindings from an earlier
    // pair would change the unifier.
    mgu.clear();
    if (!unify_formulas(l1.atom(), l2.atom(), mgu, why))
        return false;
    KeyedSubst ks(mgu);
    std::vector<Ref<Literal>> lits;
    // The resolvent holds every literal of both clauses except the two that were resolved.
    lits.reserve(a.size() + b.size() - 2);
    append_substituted(a, i, mgu, ks, lits);
    append_substituted(b, j, mgu, ks, lits);
    out = make_clause(std::move(lits));
    return true;
}

}  // namespace

bool resolve_pair(const Clause &a, size_t i, const Clause &b, size_t j, Subst &mgu, Ref<Clause> &out) {
    return resolve_in(span_of(a), i, span_of(b), j, mgu, out);
}

bool factor_pair(const Clause &c, size_t i, size_t j, Subst &mgu, Ref<Clause> &out) {
    const Literal &l1 = c[i], &l2 = c[j];
    if (l1.positive() != l2.positive())
        return false;
    UnifyFailure why;
    mgu.clear();
    if (!unify_formulas(l1.atom(), l2.atom(), mgu, why))
        return false;
    KeyedSubst ks(mgu);
    std::vector<Ref<Literal>> lits;
    lits.reserve(c.size());
    // Passing c.size() as the skipped index skips no literal: the whole clause is rebuilt under
    // the unifier.
    append_substituted(c, c.size(), mgu, ks, lits);
    out = make_clause(std::move(lits));
    // A factor counts only when the rebuilt clause came out shorter than c; otherwise false is
    // returned, even though out was set.
    return out->size() < c.size();
}

std::vector<Resolvent> resolve_clauses(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    std::vector<Resolvent> out;
    // When no literal pair can pass the quick test, the clauses are never renamed apart.
    if (!may_resolve(*c1, *c2))
        return out;
    // b holds the literals of the standardized c2, so the literal c2 reports for each resolvent
    // belongs to that copy.
    Apart apart(c1, c2);
    const LiteralSpan a = span_of(*c1), b = apart.literals();
    Seen seen;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            poll_interrupt();
            if (a[i].positive() == b[j].positive() || !may_unify(a[i].atom().get(), b[j].atom().get()))
                continue;
            skipping_unification_errors([&] {
                // Each attempt gets its own unifier object, so a resolvent kept in out never
                // shares bindings with a later pair's unifier.
                auto mgu = std::make_shared<Subst>();
                Ref<Clause> r;
                // A false seen.insert means this resolvent equals an earlier one from this call;
                // it is dropped, and so is its unifier.
                if (!resolve_in(a, i, b, j, *mgu, r) || !seen.insert(r))
                    return false;
                out.push_back({std::move(r), std::move(mgu), a.literal_ref(i), b.literal_ref(j)});
                return true;
            });
        }
    return out;
}

std::vector<Derived> factor_clause(const Ref<Clause> &c) {
    std::vector<Derived> out;
    Seen seen;
    const size_t n = c->size();
    // Only pairs with i < j are tried, so each unordered pair of literals is tried once.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            poll_interrupt();
            if ((*c)[i].positive() != (*c)[j].positive() || !may_unify((*c)[i].atom().get(), (*c)[j].atom().get()))
                continue;
            skipping_unification_errors([&] {
                auto mgu = std::make_shared<Subst>();
                Ref<Clause> f;
                if (!factor_pair(*c, i, j, *mgu, f) || !seen.insert(f))
                    return false;
                out.push_back({std::move(f), std::move(mgu)});
                return true;
            });
        }
    return out;
}

}  // namespace orv
