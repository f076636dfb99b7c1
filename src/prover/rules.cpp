#include "prover/rules.h"

#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/size_budget.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace orv {

namespace {

HostUnificationTest g_host_unification_test = nullptr;

// A stack of plain values that keeps its first N entries inline, so walks
// over the small terms of everyday clauses allocate nothing.
template <typename T, size_t N> class SmallStack {
public:
    SmallStack() = default;
    SmallStack(const SmallStack &) = delete;
    SmallStack &operator=(const SmallStack &) = delete;
    void push_back(const T &v) {
        if (n_ == cap_)
            grow();
        data_[n_++] = v;
    }
    T &back() noexcept { return data_[n_ - 1]; }
    void pop_back() noexcept { --n_; }
    bool empty() const noexcept { return n_ == 0; }
    size_t size() const noexcept { return n_; }
    T &operator[](size_t i) noexcept { return data_[i]; }
    const T &operator[](size_t i) const noexcept { return data_[i]; }
    T *begin() noexcept { return data_; }
    T *end() noexcept { return data_ + n_; }
    const T *begin() const noexcept { return data_; }
    const T *end() const noexcept { return data_ + n_; }

private:
    T inline_[N];
    T *data_ = inline_;
    size_t n_ = 0, cap_ = N;
    std::unique_ptr<T[]> heap_;
    void grow() {
        std::unique_ptr<T[]> bigger(new T[cap_ * 2]);
        std::copy(data_, data_ + n_, bigger.get());
        heap_ = std::move(bigger);
        data_ = heap_.get();
        cap_ *= 2;
    }
};

// ---- result sizes -------------------------------------------------------------------

// Bytes per listed value (the core's vector and the host's list) and per
// node a replacement builds (the node, its argument vector and caches).
constexpr uint64_t kEntryBytes = 16;
constexpr uint64_t kNodeBytes = 192;

void check_count(const char *step, const char *what, Count count, Count bytes) {
    check_fits(step, bytes, [&] { return count_text(count) + " " + what + " would not fit in memory"; });
}

// ---- term shape -----------------------------------------------------------------------

inline const FunctionApp *as_app(const Object *o) noexcept {
    const Node *n = as_node(o);
    return (n && n->kind == NodeKind::FunctionApp) ? static_cast<const FunctionApp *>(n) : nullptr;
}

// Terms with at most this many positions are walked as trees; larger ones
// (possibly sharing subterms, with exponentially many positions) are
// measured over their distinct nodes.
constexpr uint64_t kSmallTree = 4096;

// The number of positions of `term`, counting each shared subterm once per
// occurrence, without ever walking a shared subterm twice.
Count tree_size(const Object *term) {
    // Plain walk while the tree stays small.
    {
        SmallStack<const Object *, 32> stack;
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
    struct Frame {
        const FunctionApp *app;
        size_t next;
        Count acc;
    };
    std::vector<Frame> stack;
    Count result = 0;
    auto enter = [&](const Object *t) -> bool {  // true when a frame was pushed
        const FunctionApp *a = as_app(t);
        if (!a) {
            result = 1;
            return false;
        }
        if (const Count *s = size.get(a)) {
            result = *s;
            return false;
        }
        stack.push_back({a, 0, 1});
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
                stack.back().acc += result;
            continue;
        }
        result = f.acc;
        size.insert(f.app, result);
        stack.pop_back();
        if (!stack.empty())
            stack.back().acc += result;
    }
    return result;
}

// Appends `term` and its subterms in pre-order.
void append_subterms(const ObjRef &term, std::vector<ObjRef> &out) {
    SmallStack<const ObjRef *, 32> stack;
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

// The argument terms of an atom in order; false for anything else.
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
        SmallStack<Frame, 16> path;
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
        SmallStack<std::pair<const Object *, uint64_t>, 32> stack;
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
        struct Frame {
            const FunctionApp *app;
            size_t next;
            Counts acc;
        };
        std::vector<Frame> stack;
        Counts result;
        auto add = [](Counts &acc, const Counts &c) {
            acc.occ += c.occ;
            acc.cost += c.cost + c.occ;  // one more application above each
        };
        auto enter = [&](const Object *t) -> bool {
            const FunctionApp *a = as_app(t);
            if (!a) {
                result = {obj_equal(t, target_) ? 1u : 0u, 0};
                return false;
            }
            if (const Counts *c = memo_->get(a)) {
                result = *c;
                return false;
            }
            stack.push_back({a, 0, {obj_equal(a, target_) ? 1u : 0u, 0}});
            return true;
        };
        if (enter(term_.get())) {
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
                memo_->insert(f.app, result);
                stack.pop_back();
                if (!stack.empty())
                    add(stack.back().acc, result);
            }
        }
        occ_ = result.occ;
        cost_ = result.cost;
    }
};

}  // namespace

void set_host_unification_test(HostUnificationTest test) noexcept { g_host_unification_test = test; }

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


// ---- clause rules ---------------------------------------------------------------------

namespace {

// Runs one unit of work of a rule; a unification failure thrown inside it
// (ours, or the host's) makes it count as giving nothing.
template <typename F> bool skipping_unification_errors(F &&unit) {
    try {
        return unit();
    } catch (const Error &e) {
        if (e.code == ErrorCode::Unification || e.code == ErrorCode::SortMismatch)
            return false;
        throw;
    } catch (...) {
        if (g_host_unification_test && g_host_unification_test())
            return false;
        throw;
    }
}

// ---- a quick test before unifying ----
//
// Whether two atoms may unify: false only when they certainly do not (a
// clash of symbols, arities or constant names at a position where neither
// side is a variable). Renaming variables does not change the answer, so
// it is asked before a clause is standardized apart. Only plain atoms are
// looked into (no host value can raise on the way); anything else may unify,
// and so may atoms whose comparison would take long.

constexpr size_t kQuickPairs = 32;

// Walks pairs of terms in parallel; false at a certain clash.
bool may_unify_pairs(std::pair<const Object *, const Object *> *stack, size_t n) {
    for (int steps = 0; n > 0 && steps < 64; ++steps) {
        auto [a, b] = stack[--n];
        const Node *s = as_node(a), *t = as_node(b);
        if (!s || !t || s == t || s->kind == NodeKind::Variable || t->kind == NodeKind::Variable)
            continue;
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
            if (n + u->args.size() > kQuickPairs)
                return true;
            for (size_t i = u->args.size(); i-- > 0;)
                stack[n++] = {u->args[i].get(), v->args[i].get()};
        }
    }
    return true;
}

inline bool plain(const Node *n) noexcept { return n && n->has_walk_flag(Node::kPlain); }

// Terms.
bool may_unify_terms(const Object *x, const Object *y) {
    if (!plain(as_node(x)) || !plain(as_node(y)))
        return true;
    std::pair<const Object *, const Object *> stack[kQuickPairs];
    stack[0] = {x, y};
    return may_unify_pairs(stack, 1);
}

// Atoms.
bool may_unify(const Object *x, const Object *y) {
    const Node *p = as_node(x), *q = as_node(y);
    if (!plain(p) || !plain(q))
        return true;
    auto atom = [](const Node *n) { return n->kind == NodeKind::PredicateApp || n->kind == NodeKind::Equality; };
    if (p->kind != q->kind)
        return !(atom(p) && atom(q));
    std::pair<const Object *, const Object *> stack[kQuickPairs];
    size_t n = 0;
    if (p->kind == NodeKind::PredicateApp) {
        auto *u = static_cast<const PredicateApp *>(p), *v = static_cast<const PredicateApp *>(q);
        if (u->arity != v->arity || u->args.size() != v->args.size() || !obj_equal(u->pred.get(), v->pred.get()))
            return false;
        if (u->args.size() > kQuickPairs)
            return true;
        for (size_t i = u->args.size(); i-- > 0;)
            stack[n++] = {u->args[i].get(), v->args[i].get()};
    } else if (p->kind == NodeKind::Equality) {
        auto *u = static_cast<const Equality *>(p), *v = static_cast<const Equality *>(q);
        stack[n++] = {u->right.get(), v->right.get()};
        stack[n++] = {u->left.get(), v->left.get()};
    } else {
        return true;
    }
    return may_unify_pairs(stack, n);
}

// Whether some pair of literals of opposite signs, one from each clause,
// may resolve.
bool may_resolve(const Clause &a, const Clause &b) {
    for (const Ref<Literal> &l1 : a)
        for (const Ref<Literal> &l2 : b)
            if (l1->positive() != l2->positive() && may_unify(l1->atom().get(), l2->atom().get()))
                return true;
    return false;
}

// ---- substitution on plain atoms ----
//
// Unifiers and renamings bind plain variables to terms, and atoms are
// quantifier-free: a plain atom (first-order nodes of the core's own classes,
// every variable keyed) takes the substitution in one pass that looks its
// variables up by key and keeps every subterm without a bound variable as it
// is. The value is that of the general capture-avoiding walk; anything else
// goes through that walk.

class KeyedSubst {
public:
    explicit KeyedSubst(const Subst &s) {
        for (auto &e : s) {
            poll_interrupt();
            const Node *n = as_node(e.key.get());
            uint64_t k = (n && n->kind == NodeKind::Variable) ? var_key(static_cast<const Variable *>(n)) : 0;
            if (!k) {
                usable_ = false;
                return;
            }
            entries_.push_back({k, &e.value});
        }
        index();
    }
    // From (variable, value) pairs (`pairs` must outlive this object).
    explicit KeyedSubst(const std::vector<std::pair<ObjRef, ObjRef>> &pairs) {
        for (auto &[var, value] : pairs) {
            poll_interrupt();
            uint64_t k = var_key(static_cast<const Variable *>(var.get()));
            if (!k) {
                usable_ = false;
                return;
            }
            entries_.push_back({k, &value});
        }
        index();
    }
    bool usable() const noexcept { return usable_; }
    const ObjRef *find(uint64_t key) const noexcept {
        if (slots_.empty()) {
            for (const Entry &e : entries_)
                if (e.key == key)
                    return e.value;
            return nullptr;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            const uint32_t s = slots_[i];
            if (s == 0)
                return nullptr;
            if (entries_[s - 1].key == key)
                return entries_[s - 1].value;
        }
    }
    const ObjRef *find(const Object *var) const noexcept {
        return find(var_key(static_cast<const Variable *>(var)));
    }
    // Whether a variable bound here occurs in the term.
    bool touches(const Object *t) const {
        const Node *n = as_node(t);
        if (!n)
            return false;
        if (n->kind == NodeKind::Variable)
            return find(n) != nullptr;
        if (n->kind == NodeKind::FunctionApp)
            for (const ObjRef &v : static_cast<const FunctionApp *>(n)->free_vars()) {
                poll_interrupt();
                if (find(v.get()))
                    return true;
            }
        return false;
    }

private:
    struct Entry {
        uint64_t key;
        const ObjRef *value;
    };
    // Up to this many bindings are searched in order; more get an index, so
    // that a renaming of many variables costs linear time.
    static constexpr size_t kLinear = 8;
    SmallStack<Entry, kLinear> entries_;
    std::vector<uint32_t> slots_;  // open addressing: entry + 1, 0 empty
    bool usable_ = true;

    static size_t slot_of(uint64_t key) noexcept { return size_t(hash_mix(0x9E3779B97F4A7C15ull, key)); }
    void index() {
        if (!usable_ || entries_.size() <= kLinear || entries_.size() >= UINT32_MAX / 4)
            return;
        size_t n = 16;
        while (n < 2 * entries_.size())
            n *= 2;
        slots_.assign(n, 0);
        const size_t mask = n - 1;
        for (size_t k = 0; k < entries_.size(); ++k) {
            poll_interrupt();
            size_t i = slot_of(entries_[k].key) & mask;
            while (slots_[i] != 0 && entries_[slots_[i] - 1].key != entries_[k].key)
                i = (i + 1) & mask;
            if (slots_[i] == 0)  // the first binding of a key is the one found
                slots_[i] = uint32_t(k + 1);
        }
    }
};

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

// A plain atom: the one-pass substitution applies.
inline bool keyed_atom(const Object *a) noexcept {
    const Node *atom = as_node(a);
    return atom && atom->has_walk_flag(Node::kKeyed) &&
           (atom->kind == NodeKind::PredicateApp || atom->kind == NodeKind::Equality);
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

// The literal with `s` applied (the literal itself for an empty `s`).
Ref<Literal> substitute_literal(const Ref<Literal> &lit, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return lit;
    if (!ks.usable() || !keyed_atom(lit->atom().get()))
        return lit->substitute(s, false);
    return substitute_keyed(lit, ks);
}

// Literals of the clause that are not at `skip`, with `mgu` applied.
template <typename Lits>
void append_substituted(const Lits &c, size_t skip, const Subst &mgu, const KeyedSubst &ks,
                        std::vector<Ref<Literal>> &out) {
    for (size_t k = 0; k < c.size(); ++k)
        if (k != skip)
            out.push_back(substitute_literal(c.literal_ref(k), mgu, ks));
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

// The clauses a call has returned so far.
class Seen {
public:
    bool insert(const Ref<Clause> &c) { return set_.insert(ObjRef(c), c->hash_value()); }

private:
    ValueSet set_;
};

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

// The literals of a clause as a rule walks them.
struct LiteralSpan {
    const Ref<Literal> *p = nullptr;
    size_t n = 0;
    size_t size() const noexcept { return n; }
    const Literal &operator[](size_t i) const noexcept { return *p[i]; }
    const Ref<Literal> &literal_ref(size_t i) const noexcept { return p[i]; }
};
inline LiteralSpan span_of(const Clause &c) { return {c.begin(), c.size()}; }

// The second clause of a rule after standardizing apart, walked in the
// order of the standardized clause. When every literal is plain (the
// literal's class and its atom), the renaming shifts every id by the same
// offset and keeps the literals' canonical order, so the renamed literals
// are taken in the order of c2 and no clause is built for them.
class Apart {
public:
    Apart(const Ref<Clause> &c1, const Ref<Clause> &c2) : clause_(c2) {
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
        for (auto &[var, fresh] : renaming) {
            poll_interrupt();
            s.append_absent(var, fresh, obj_hash(var.get()));
        }
        clause_ = c2->substitute(s, false);
    }
    LiteralSpan literals() const {
        return renamed_.empty() ? span_of(*clause_) : LiteralSpan{renamed_.data(), renamed_.size()};
    }

private:
    Ref<Clause> clause_;
    std::vector<Ref<Literal>> renamed_;
};

}  // namespace

Standardized standardize_clause_variables(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    Standardized r{c1, c2, {}};
    auto renaming = apart_renaming(*c1, *c2);
    if (renaming.empty())
        return r;
    for (auto &[var, fresh] : renaming) {
        poll_interrupt();
        r.renaming.append_absent(var, fresh, obj_hash(var.get()));
    }
    r.c2 = substitute_clause(c2, r.renaming);
    return r;
}

namespace {

bool resolve_in(LiteralSpan a, size_t i, LiteralSpan b, size_t j, Subst &mgu, Ref<Clause> &out) {
    const Literal &l1 = a[i], &l2 = b[j];
    if (l1.positive() == l2.positive())
        return false;
    UnifyFailure why;
    mgu.clear();
    if (!unify_formulas(l1.atom(), l2.atom(), mgu, why))
        return false;
    KeyedSubst ks(mgu);
    std::vector<Ref<Literal>> lits;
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
    append_substituted(c, c.size(), mgu, ks, lits);
    out = make_clause(std::move(lits));
    return out->size() < c.size();
}

std::vector<Resolvent> resolve_clauses(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    std::vector<Resolvent> out;
    if (!may_resolve(*c1, *c2))
        return out;
    Apart apart(c1, c2);
    const LiteralSpan a = span_of(*c1), b = apart.literals();
    Seen seen;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            poll_interrupt();
            if (a[i].positive() == b[j].positive() || !may_unify(a[i].atom().get(), b[j].atom().get()))
                continue;
            skipping_unification_errors([&] {
                auto mgu = std::make_shared<Subst>();
                Ref<Clause> r;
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

namespace {

// ---- paramodulation ----
//
// The results are counted before any is built: a first pass finds every
// unifying (equation, orientation, literal, subterm) step and adds up what
// its clauses will hold; the second builds them, or nothing is built when
// the total does not fit.

// Bytes of a derived clause (the clause, its host wrapper and result tuple),
// of each new literal, and of each literal entry in a clause.
constexpr uint64_t kClauseBytes = 384, kLiteralBytes = 64;

// For each position of an atom's arguments, in the order of
// `extract_atom_subterms`, the positions holding an equal term: how many,
// and the applications above them in all (within their argument), which is
// what replacing that term rebuilds.
class PositionClasses {
public:
    explicit PositionClasses(const Object *atom) {
        std::vector<const ObjRef *> args;
        atom_arguments(atom, args);
        ValueMap<size_t> classes;
        SmallStack<std::pair<const ObjRef *, uint64_t>, 32> stack;
        for (const ObjRef *a : args) {
            stack.push_back({a, 0});
            while (!stack.empty()) {
                poll_interrupt();
                auto [t, depth] = stack.back();
                stack.pop_back();
                auto [k, added] = classes.insert(*t, obj_hash(t->get()), classes.size());
                if (added)
                    counts_.push_back({});
                counts_[k].occ += 1;
                counts_[k].rebuilt += depth;
                of_.push_back(uint32_t(k));
                if (const FunctionApp *app = as_app(t->get()))
                    for (size_t i = app->args.size(); i-- > 0;)
                        stack.push_back({&app->args[i], depth + 1});
            }
        }
    }
    // Occurrences of the term at position `i`, and applications rebuilt.
    Count occurrences(size_t i) const { return counts_[of_[i]].occ; }
    Count rebuilt(size_t i) const { return counts_[of_[i]].rebuilt; }

private:
    struct Counts {
        Count occ, rebuilt;
    };
    std::vector<Counts> counts_;
    std::vector<uint32_t> of_;
};

// The applications a substitution may build for `term`: each touched
// position while the term is walked as a tree, each distinct application
// once for a term that shares subterms (see `apply_keyed`).
Count substituted_bound(const Object *term) {
    Count n = tree_size(term);
    if (n.at_most(kSmallTree))
        return n;
    PointerMap<bool> seen;
    std::vector<const Object *> stack{term};
    uint64_t distinct = 0;
    while (!stack.empty()) {
        poll_interrupt();
        const FunctionApp *a = as_app(stack.back());
        stack.pop_back();
        if (!a || !seen.insert(a, true))
            continue;
        ++distinct;
        for (const ObjRef &c : a->args)
            stack.push_back(c.get());
    }
    return Count(kSmallTree) + distinct;
}

Count atom_substituted_bound(const Object *atom) {
    std::vector<const ObjRef *> args;
    if (!atom_arguments(atom, args))
        return tree_size(atom);
    Count n = 1;
    for (const ObjRef *a : args)
        n += substituted_bound(a->get());
    return n;
}

// Whether substituting `s` may change the atom of `lit` (or a term).
bool may_touch(const Object *atom, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return false;
    if (!ks.usable() || !keyed_atom(atom))
        return true;
    for (const ObjRef &v : *atom_free_vars(as_node(atom))) {
        poll_interrupt();
        if (ks.find(v.get()))
            return true;
    }
    return false;
}
bool may_touch_term(const Object *term, const Subst &s, const KeyedSubst &ks) {
    if (s.empty())
        return false;
    if (!ks.usable() || !plain(as_node(term)))
        return true;
    return ks.touches(term);
}

// One direction of paramodulation: the positive equations of `cla` into the
// literals of `clb` (standardized apart from `cla`), planned, then built.
class Paramodulation {
public:
    Paramodulation(const Ref<Clause> &cla, const Ref<Clause> &clb) : cla_(cla) {
        bool equations = false;
        for (const Ref<Literal> &l : *cla)
            equations = equations || (l->positive() && l->is_equation());
        if (!equations)
            return;
        apart_.emplace(cla, clb);
        plan();
    }

    Count nodes() const { return nodes_; }
    Count clauses() const { return clauses_; }
    Count bytes() const { return bytes_; }

    void build(std::vector<Derived> &out, Seen &seen) {
        if (!apart_)
            return;
        const LiteralSpan a = span_of(*cla_), b = apart_->literals();
        std::vector<Ref<Literal>> lits;
        for (Step &st : steps_) {
            poll_interrupt();
            const Literal &target = b[st.t];
            const Equality *equation = static_cast<const Equality *>(a[st.e].atom().get());
            const ObjRef &rhs = st.orientation == 0 ? equation->right : equation->left;
            const ObjRef &s = subterms_[st.t][st.s];
            SharedSubst mgu = std::move(st.mgu);
            skipping_unification_errors([&] {
                std::vector<ObjRef> atoms = replace_atom_subterm(target.atom(), s, rhs);
                // The literals kept from both clauses, substituted once.
                KeyedSubst ks(*mgu);
                std::vector<Ref<Literal>> rest;
                rest.reserve(a.size() + b.size() - 1);
                append_substituted(a, st.e, *mgu, ks, rest);
                append_substituted(b, st.t, *mgu, ks, rest);
                for (ObjRef &new_atom : atoms) {
                    poll_interrupt();
                    lits = rest;
                    Ref<Literal> lit = make_literal(std::move(new_atom), target.positive());
                    lits.push_back(substitute_literal(lit, *mgu, ks));
                    Ref<Clause> p = make_clause(std::move(lits));
                    if (seen.insert(p))
                        out.push_back({std::move(p), mgu});
                }
                return true;
            });
        }
    }

private:
    // A unifying step: equation `e` in one orientation at subterm `s` of
    // literal `t`.
    struct Step {
        size_t e, t, s;
        int orientation;
        SharedSubst mgu;
    };
    Ref<Clause> cla_;
    std::optional<Apart> apart_;
    std::vector<std::vector<ObjRef>> subterms_;  // of each literal of `b`, once asked for
    std::vector<Step> steps_;
    Count nodes_, clauses_, bytes_;

    void plan() {
        const LiteralSpan a = span_of(*cla_), b = apart_->literals();
        // Per literal: what a substitution may build for its atom; per
        // literal of `b`: the classes of its positions (plain atoms).
        std::vector<Count> bound_a(a.size()), bound_b(b.size());
        for (size_t i = 0; i < a.size(); ++i)
            bound_a[i] = atom_substituted_bound(a[i].atom().get());
        for (size_t i = 0; i < b.size(); ++i)
            bound_b[i] = atom_substituted_bound(b[i].atom().get());
        std::vector<std::unique_ptr<PositionClasses>> classes;
        for (size_t e = 0; e < a.size(); ++e) {
            const Literal &eq = a[e];
            const Node *atom = as_node(eq.atom().get());
            if (!eq.positive() || !atom || atom->kind != NodeKind::Equality)
                continue;
            auto *equation = static_cast<const Equality *>(atom);
            for (int orientation = 0; orientation < 2; ++orientation) {
                const ObjRef &lhs = orientation == 0 ? equation->left : equation->right;
                const ObjRef &rhs = orientation == 0 ? equation->right : equation->left;
                const Count rhs_bound = substituted_bound(rhs.get());
                for (size_t t = 0; t < b.size(); ++t) {
                    const Literal &target = b[t];
                    if (subterms_.size() <= t) {
                        subterms_.push_back(extract_atom_subterms(target.atom()));
                        classes.push_back(keyed_atom(target.atom().get())
                                              ? std::make_unique<PositionClasses>(target.atom().get())
                                              : nullptr);
                    }
                    for (size_t si = 0; si < subterms_[t].size(); ++si) {
                        poll_interrupt();
                        const ObjRef &s = subterms_[t][si];
                        const Node *sn = as_node(s.get());
                        if ((sn && sn->kind == NodeKind::Variable) || !may_unify_terms(s.get(), lhs.get()))
                            continue;
                        skipping_unification_errors([&] {
                            auto mgu = std::make_shared<Subst>();
                            UnifyFailure why;
                            if (!unify_terms(s, lhs, nullptr, *mgu, why))
                                return false;
                            Count occ, rebuilt;
                            if (classes[t]) {
                                occ = classes[t]->occurrences(si);
                                rebuilt = classes[t]->rebuilt(si);
                            } else {
                                std::vector<const ObjRef *> args;
                                atom_arguments(target.atom().get(), args);
                                for (const ObjRef *arg : args) {
                                    Replacement r(*arg, s.get());
                                    occ += r.occurrences();
                                    rebuilt += r.rebuilt();
                                }
                            }
                            KeyedSubst ks(*mgu);
                            // Each occurrence: a new atom over the rebuilt
                            // applications, substituted when the unifier
                            // reaches it; the kept literals it changes, once.
                            Count nodes = rebuilt + occ, literals = occ;
                            if (may_touch(target.atom().get(), *mgu, ks) || may_touch_term(rhs.get(), *mgu, ks))
                                nodes += occ * (bound_b[t] + rhs_bound) + rebuilt;
                            for (size_t k = 0; k < a.size(); ++k)
                                if (k != e && may_touch(a[k].atom().get(), *mgu, ks))
                                    nodes += bound_a[k], literals += 1;
                            for (size_t k = 0; k < b.size(); ++k)
                                if (k != t && may_touch(b[k].atom().get(), *mgu, ks))
                                    nodes += bound_b[k], literals += 1;
                            nodes_ += nodes;
                            clauses_ += occ;
                            bytes_ += nodes * kNodeBytes + literals * kLiteralBytes + occ * kClauseBytes +
                                      occ * (a.size() + b.size() - 1) * kEntryBytes;
                            // Past the memory budget only the count goes on.
                            if (fits_in_memory(bytes_))
                                steps_.push_back({e, t, si, orientation, std::move(mgu)});
                            return true;
                        });
                    }
                }
            }
        }
    }
};

}  // namespace

std::vector<Derived> paramodulate(const Ref<Clause> &c1, const Ref<Clause> &c2) {
    Paramodulation one(c1, c2), other(c2, c1);
    check_fits("paramodulate", one.bytes() + other.bytes(), [&] {
        return "the results would hold up to " + count_text(one.clauses() + other.clauses()) + " clauses with " +
               count_text(one.nodes() + other.nodes()) + " new term nodes (" +
               about_text(one.bytes() + other.bytes()) + " bytes), more than the memory available";
    });
    std::vector<Derived> out;
    Seen seen;
    one.build(out, seen);
    other.build(out, seen);
    return out;
}

}  // namespace orv
