// The subterm functions: the subterms of a term or an atom, and the terms
// with one occurrence of a subterm replaced (what paramodulation rewrites).
#include "prover/rules_internal.h"

namespace orv {

using namespace rules_detail;

// ---- term shape -----------------------------------------------------------------------

namespace {

// A bottom-up fold over the distinct applications of a term, each folded
// once (its value kept in `memo`): `leaf(t)` is the value of anything but an
// application, `start(a)` the value of an application before its arguments,
// `add(acc, v)` adds an argument's value to it. Applications are started in
// pre-order, leaves met in order.
template <typename V, typename Leaf, typename Start, typename Add>
V fold_applications(const Object *term, PointerMap<V> &memo, Leaf leaf, Start start, Add add) {
    struct Frame {
        const FunctionApp *app;
        size_t next;
        V acc;
    };
    std::vector<Frame> stack;
    V result{};
    auto enter = [&](const Object *t) -> bool {  // true when a frame was pushed
        const FunctionApp *a = as_app(t);
        if (!a) {
            result = leaf(t);
            return false;
        }
        if (const V *v = memo.get(a)) {
            result = *v;
            return false;
        }
        stack.push_back({a, 0, start(a)});
        return true;
    };
    if (!enter(term))
        return result;
    while (!stack.empty()) {
        poll_interrupt();
        Frame &f = stack.back();
        if (f.next < f.app->args.size()) {
            const Object *c = f.app->args[f.next++].get();
            if (!enter(c))
                add(stack.back().acc, result);
            continue;
        }
        result = f.acc;
        memo.insert(f.app, result);
        stack.pop_back();
        if (!stack.empty())
            add(stack.back().acc, result);
    }
    return result;
}

}  // namespace

namespace rules_detail {

Count tree_size(const Object *term) {
    // Plain walk while the tree stays small.
    {
        SmallVec<const Object *, 32> stack;
        stack.push_back(term);
        uint64_t n = 0;
        while (!stack.empty() && n <= kSmallTree) {
            const Object *t = stack.back();
            stack.pop_back();
            ++n;
            if (const FunctionApp *a = as_app(t))
                for (const ObjRef &c : a->args)
                    stack.push_back(c.get());
        }
        if (stack.empty())
            return n;
    }
    // Bottom-up over the distinct nodes.
    PointerMap<Count> size;
    return fold_applications<Count>(
        term, size, [](const Object *) { return Count(1); }, [](const FunctionApp *) { return Count(1); },
        [](Count &acc, const Count &c) { acc += c; });
}

bool atom_arguments(const Object *atom, std::vector<const ObjRef *> &args) {
    const Node *n = as_node(atom);
    if (!n)
        return false;
    if (n->kind == NodeKind::PredicateApp) {
        for (const ObjRef &a : static_cast<const PredicateApp *>(n)->args)
            args.push_back(&a);
        return true;
    }
    if (n->kind == NodeKind::Equality) {
        auto *e = static_cast<const Equality *>(n);
        args.push_back(&e->left);
        args.push_back(&e->right);
        return true;
    }
    return false;
}

}  // namespace rules_detail

namespace {

// Appends `term` and its subterms in pre-order.
void append_subterms(const ObjRef &term, std::vector<ObjRef> &out) {
    SmallVec<const ObjRef *, 32> stack;
    stack.push_back(&term);
    while (!stack.empty()) {
        poll_interrupt();
        const ObjRef *t = stack.back();
        stack.pop_back();
        out.push_back(*t);
        if (const FunctionApp *a = as_app(t->get()))
            for (size_t i = a->args.size(); i-- > 0;)
                stack.push_back(&a->args[i]);
    }
}

// Refuses a result of `count` values when its `bytes` would not fit.
void check_count(const char *step, const char *what, Count count, Count bytes) {
    check_fits(step, bytes, [&] { return count_text(count) + " " + what + " would not fit in memory"; });
}

// ---- replacement --------------------------------------------------------------------

// What replacing every occurrence of a target in one term involves: the
// number of occurrences, and the number of applications rebuilt in all
// (each occurrence rebuilds the applications above it). For a large term the
// counts are kept per distinct application, so the building walk skips every
// subterm without an occurrence.
class Replacement {
public:
    Replacement(const ObjRef &term, const Object *target) : term_(term), target_(target) {
        if (tree_size(term.get()).at_most(kSmallTree))
            count_tree();
        else
            count_dag();
    }
    Count occurrences() const noexcept { return occ_; }
    Count rebuilt() const noexcept { return cost_; }

    // Appends one term per occurrence, in pre-order, each passed to `wrap`
    // (which turns the replaced argument term into the caller's result).
    template <typename Wrap> void build(const ObjRef &replacement, std::vector<ObjRef> &out, Wrap &&wrap) {
        if (occ_.value() == 0)
            return;
        struct Frame {
            const FunctionApp *app;
            size_t next;
        };
        SmallVec<Frame, 16> path;
        auto emit = [&]() {
            ObjRef v = replacement;
            for (size_t k = path.size(); k-- > 0;) {
                const FunctionApp *a = path[k].app;
                std::vector<ObjRef> args(a->args);
                args[path[k].next - 1] = std::move(v);
                v = ObjRef(new FunctionApp(a->func, a->arity, std::move(args), a->return_sort(), nullptr, true));
            }
            out.push_back(wrap(std::move(v)));
        };
        auto visit = [&](const Object *t) {
            if (obj_equal(t, target_))
                emit();
            if (const FunctionApp *a = as_app(t))
                if (!memo_ || memo_->get(a)->occ.value() > 0)
                    path.push_back({a, 0});
        };
        visit(term_.get());
        while (!path.empty()) {
            poll_interrupt();
            Frame &f = path.back();
            if (f.next == f.app->args.size()) {
                path.pop_back();
                continue;
            }
            const Object *c = f.app->args[f.next++].get();
            if (memo_ && !has_occurrence(c))
                continue;
            visit(c);
        }
    }

private:
    struct Counts {
        Count occ, cost;
    };
    const ObjRef &term_;
    const Object *target_;
    Count occ_, cost_;
    std::unique_ptr<PointerMap<Counts>> memo_;

    bool has_occurrence(const Object *t) {
        if (const FunctionApp *a = as_app(t))
            return memo_->get(a)->occ.value() > 0;
        return obj_equal(t, target_);
    }

    // A small term: every position, with its depth.
    void count_tree() {
        SmallVec<std::pair<const Object *, uint64_t>, 32> stack;
        stack.push_back({term_.get(), 0});
        while (!stack.empty()) {
            poll_interrupt();
            auto [t, depth] = stack.back();
            stack.pop_back();
            if (obj_equal(t, target_)) {
                occ_ += 1;
                cost_ += depth;
            }
            if (const FunctionApp *a = as_app(t))
                for (const ObjRef &c : a->args)
                    stack.push_back({c.get(), depth + 1});
        }
    }

    // A large term: counts per distinct application, bottom-up.
    void count_dag() {
        memo_ = std::make_unique<PointerMap<Counts>>();
        auto own = [&](const Object *t) { return Counts{obj_equal(t, target_) ? 1u : 0u, 0}; };
        Counts result = fold_applications<Counts>(term_.get(), *memo_, own, own, [](Counts &acc, const Counts &c) {
            acc.occ += c.occ;
            acc.cost += c.cost + c.occ;  // one more application above each
        });
        occ_ = result.occ;
        cost_ = result.cost;
    }
};

}  // namespace

void rules_detail::count_atom_replacements(const Object *atom, const Object *target, Count &occurrences,
                                           Count &rebuilt) {
    std::vector<const ObjRef *> args;
    atom_arguments(atom, args);
    for (const ObjRef *arg : args) {
        Replacement r(*arg, target);
        occurrences += r.occurrences();
        rebuilt += r.rebuilt();
    }
}

// ---- subterms -------------------------------------------------------------------------

std::vector<ObjRef> extract_subterms(const ObjRef &term) {
    Count n = tree_size(term.get());
    check_count("extract_subterms", "subterms", n, n * kEntryBytes);
    std::vector<ObjRef> out;
    out.reserve(size_t(n.value()));
    append_subterms(term, out);
    return out;
}

std::vector<ObjRef> extract_atom_subterms(const ObjRef &atom) {
    std::vector<const ObjRef *> args;
    std::vector<ObjRef> out;
    if (!atom_arguments(atom.get(), args))
        return out;
    Count n = 0;
    for (const ObjRef *a : args)
        n += tree_size(a->get());
    check_count("extract_atom_subterms", "subterms", n, n * kEntryBytes);
    out.reserve(size_t(n.value()));
    for (const ObjRef *a : args)
        append_subterms(*a, out);
    return out;
}

std::vector<ObjRef> replace_subterm(const ObjRef &term, const ObjRef &target, const ObjRef &replacement) {
    Replacement r(term, target.get());
    check_count("replace_subterm", "replacements", r.occurrences(),
                r.occurrences() * kEntryBytes + r.rebuilt() * kNodeBytes);
    std::vector<ObjRef> out;
    out.reserve(size_t(r.occurrences().value()));
    r.build(replacement, out, [](ObjRef v) { return v; });
    return out;
}

std::vector<ObjRef> replace_atom_subterm(const ObjRef &atom, const ObjRef &target, const ObjRef &replacement) {
    std::vector<const ObjRef *> args;
    std::vector<ObjRef> out;
    if (!atom_arguments(atom.get(), args))
        return out;
    std::vector<Replacement> plans;
    plans.reserve(args.size());
    Count occ = 0, bytes = 0;
    for (const ObjRef *a : args) {
        plans.emplace_back(*a, target.get());
        const Replacement &r = plans.back();
        occ += r.occurrences();
        bytes += r.occurrences() * (kEntryBytes + kNodeBytes + 8 * args.size()) + r.rebuilt() * kNodeBytes;
    }
    check_count("replace_atom_subterm", "replacements", occ, bytes);
    out.reserve(size_t(occ.value()));
    const Node *n = as_node(atom.get());
    if (n->kind == NodeKind::PredicateApp) {
        auto *p = static_cast<const PredicateApp *>(n);
        for (size_t i = 0; i < args.size(); ++i)
            plans[i].build(replacement, out, [&](ObjRef v) {
                std::vector<ObjRef> as(p->args);
                as[i] = std::move(v);
                return ObjRef(new PredicateApp(p->pred, p->arity, std::move(as), nullptr, true));
            });
    } else {
        auto *e = static_cast<const Equality *>(n);
        plans[0].build(replacement, out, [&](ObjRef v) { return ObjRef(new Equality(std::move(v), e->right)); });
        plans[1].build(replacement, out, [&](ObjRef v) { return ObjRef(new Equality(e->left, std::move(v))); });
    }
    return out;
}

}  // namespace orv
