// The one-pass substitution on plain atoms (see rules_internal.h).
#include "prover/rules_internal.h"

namespace orv::rules_detail {

// The substituted term of a term that `ks.touches`. A term is walked as a
// tree while that stays small; past `kSmallTree` rebuilt applications it may
// share subterms, and is walked again with each distinct application
// rebuilt once, so the result shares them as the term does.
ObjRef apply_keyed(const ObjRef &term, const KeyedSubst &ks) {
    const Node *n = as_node(term.get());
    if (n->kind == NodeKind::Variable)
        return *ks.find(n);
    struct Frame {
        const FunctionApp *app;
        size_t next;
        std::vector<ObjRef> args;
    };
    std::vector<Frame> stack;
    std::unique_ptr<PointerMap<ObjRef>> memo;
    uint64_t built = 0;
    stack.push_back({static_cast<const FunctionApp *>(n), 0, {}});
    while (true) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.next < f.app->args.size()) {
            const ObjRef &c = f.app->args[f.next++];
            if (!ks.touches(c.get())) {
                f.args.push_back(c);
            } else {
                const Node *cn = as_node(c.get());
                const ObjRef *done = memo ? memo->get(cn) : nullptr;
                if (cn->kind == NodeKind::Variable)
                    f.args.push_back(*ks.find(cn));
                else if (done)
                    f.args.push_back(*done);
                else
                    stack.push_back({static_cast<const FunctionApp *>(cn), 0, {}});
            }
            continue;
        }
        if (!memo && ++built > kSmallTree) {
            // Start again, remembering what is built.
            memo = std::make_unique<PointerMap<ObjRef>>();
            stack.resize(1);
            stack[0].next = 0;
            stack[0].args.clear();
            continue;
        }
        ObjRef made(new FunctionApp(f.app->func, f.app->arity, std::move(f.args), f.app->return_sort(), nullptr, true));
        if (memo)
            memo->insert(f.app, made);
        stack.pop_back();
        if (stack.empty())
            return made;
        stack.back().args.push_back(std::move(made));
    }
}

// The literal over a plain atom with `ks` applied.
Ref<Literal> substitute_keyed(const Ref<Literal> &lit, const KeyedSubst &ks) {
    const Node *atom = static_cast<const Node *>(lit->atom().get());
    bool changed = false;
    for (const ObjRef &v : *atom_free_vars(atom)) {
        poll_interrupt();
        if (ks.find(v.get())) {
            changed = true;
            break;
        }
    }
    if (!changed)
        return lit->klass ? make_literal(lit->atom(), lit->positive()) : lit;
    ObjRef new_atom;
    if (atom->kind == NodeKind::PredicateApp) {
        auto *p = static_cast<const PredicateApp *>(atom);
        std::vector<ObjRef> args;
        args.reserve(p->args.size());
        for (const ObjRef &a : p->args) {
            poll_interrupt();
            args.push_back(ks.touches(a.get()) ? apply_keyed(a, ks) : a);
        }
        new_atom = ObjRef(new PredicateApp(p->pred, p->arity, std::move(args), nullptr, true));
    } else {
        auto *e = static_cast<const Equality *>(atom);
        new_atom = ObjRef(new Equality(ks.touches(e->left.get()) ? apply_keyed(e->left, ks) : e->left,
                                       ks.touches(e->right.get()) ? apply_keyed(e->right, ks) : e->right));
    }
    return make_literal(std::move(new_atom), lit->positive());
}

Ref<Clause> substitute_clause(const Ref<Clause> &c, const Subst &s) {
    if (s.empty())
        return c;
    KeyedSubst ks(s);
    std::vector<Ref<Literal>> lits;
    lits.reserve(c->size());
    append_substituted(*c, c->size(), s, ks, lits);
    return make_clause(std::move(lits));
}

}  // namespace orv::rules_detail
