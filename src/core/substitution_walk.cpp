// The capture-avoiding substitution: the walk over a term or formula (a
// `Transformer` that works on the caller's map and restores it on every
// exit), its entry points, composition, and the same operations driven one
// node at a time by a host.
#include "core/substitutions.h"

#include "core/interrupt.h"
#include "core/substitution_internal.h"

#include <memory>
#include <unordered_set>

namespace orv {

using namespace subst_detail;

// ---- fresh variables ----------------------------------------------------------------

ObjRef generate_fresh_variable(const Object *base, const std::vector<int64_t> &forbidden_ids) {
    int64_t new_id;
    if (!variable_id(base, new_id))
        throw TypeError("A bound variable needs an integer id, got " + obj_repr(host_attr(base, "id").get()));
    std::unordered_set<int64_t> ids(forbidden_ids.begin(), forbidden_ids.end());
    while (ids.count(new_id)) {
        if (new_id == INT64_MAX)
            throw OverflowError("no variable id is left for a fresh variable");
        ++new_id;
    }
    // `base` is a variable of ours or a host value (`variable_id` refuses
    // every other node).
    return renumbered_variable(base, new_id, host_attr);
}

static void add_id(std::vector<int64_t> &ids, const Object *v) {
    int64_t id;
    if (variable_id(v, id))
        ids.push_back(id);
}

// ---- the substitution walk -----------------------------------------------------------

namespace {

// The capture-avoiding substitution transformer. It handles variables,
// constants, applications, equations and first-order quantifiers itself and
// inherits the rebuild of the connectives and of the second-order
// quantifiers.
class CaptureSubstitution : public Transformer {
public:
    CaptureSubstitution(Subst &m, const std::vector<ObjRef> &scope) : m_(m) {
        for (auto &v : scope)
            scope_.get(v)++;
    }
    // A renaming walk owning its one-binding map.
    explicit CaptureSubstitution(Subst &&own) : own_(std::move(own)), m_(own_) {}

    ObjRef run(const ObjRef &root) {
        try {
            return transform(root);
        } catch (...) {
            restore_all();
            throw;
        }
    }

protected:
    Step visit_variable(Frame &f) override {
        const ObjRef *r = m_.find(f.node.get());
        return Step::finish(r ? *r : f.node);
    }
    Step visit_constant(Frame &f) override { return Step::finish(f.node); }
    Step visit_function_app(Frame &f) override {
        auto *fa = static_cast<const FunctionApp *>(f.n());
        if (f.phase == 0) {
            // Applications met again under the same bindings (shared
            // subterms) give the result of their first visit.
            if (Memo *hit = memo_.find(f.node.get()); hit && hit->epoch == epoch_)
                return Step::finish(hit->result);
            f.phase = 1;
            started_.push_back(epoch_);
        }
        size_t i = f.results.size();
        if (i < fa->args.size())
            return Step::visit(fa->args[i]);
        uint64_t started = started_.back();
        started_.pop_back();
        ObjRef r(new FunctionApp(fa->func, fa->arity, std::vector<ObjRef>(f.results.begin(), f.results.end()),
                                 fa->return_sort()));
        if (started == epoch_)
            memo_.put(f.node.get(), {epoch_, r});
        return Step::finish(std::move(r));
    }
    Step visit_predicate_app(Frame &f) override {
        auto *pa = static_cast<const PredicateApp *>(f.n());
        size_t i = f.results.size();
        if (i < pa->args.size())
            return Step::visit(pa->args[i]);
        return Step::finish(
            ObjRef(new PredicateApp(pa->pred, pa->arity, std::vector<ObjRef>(f.results.begin(), f.results.end()))));
    }
    Step visit_equality(Frame &f) override {
        auto *e = static_cast<const Equality *>(f.n());
        if (f.results.size() == 0)
            return Step::visit(e->left);
        if (f.results.size() == 1)
            return Step::visit(e->right);
        bare_assert(is_term(f.results[0].get()) && is_term(f.results[1].get()));
        return Step::finish(ObjRef(new Equality(f.results[0], f.results[1])));
    }
    Step visit_forall(Frame &f) override { return quantifier(f); }
    Step visit_exists(Frame &f) override { return quantifier(f); }

private:
    struct Withdrawn {
        ObjRef key, value;
        uint64_t hash;
    };
    struct Memo {
        uint64_t epoch;
        ObjRef result;
    };
    // Frame phases of a quantifier, and flags kept beside them.
    static constexpr uint32_t kRenaming = 1, kBody = 2, kPhaseMask = 0xff;
    static constexpr uint32_t kWithdrew = 1u << 8, kChecked = 1u << 9;

    Subst own_;
    Subst &m_;
    ObjTable<int64_t> scope_;          // bound variables around the position, counted
    std::vector<Withdrawn> withdrawn_;  // innermost last
    std::vector<ObjRef> keep_;         // renamed bodies, alive until the walk ends
    int checked_depth_ = 0;            // enclosing quantifiers whose body was examined
    uint64_t epoch_ = 0;               // changes whenever the map changes
    std::vector<uint64_t> started_;    // epochs at which the open applications began
    PtrMemo<Memo> memo_;
    // Keys whose replacement holds a given variable free, and keys whose
    // replacement is not an ordinary term (examined only when relevant).
    bool index_built_ = false;
    ObjTable<std::vector<ObjRef>> occ_;
    std::vector<ObjRef> odd_keys_;

    void restore_all() noexcept {
        while (!withdrawn_.empty()) {
            Withdrawn &w = withdrawn_.back();
            try {
                m_.append_absent(std::move(w.key), std::move(w.value), w.hash);
            } catch (...) {
            }
            withdrawn_.pop_back();
        }
    }

    void build_index() {
        index_built_ = true;
        std::vector<ObjRef> fv;
        for (auto &e : m_) {
            poll_interrupt();
            if (!plain_replacement(e.value.get())) {
                odd_keys_.push_back(e.key);
                continue;
            }
            fv.clear();
            term_free_vars(e.value.get(), fv);
            for (auto &v : fv)
                occ_.get(v).push_back(e.key);
        }
    }

    // Is the bound variable free in the replacement of a key that occurs
    // free in the body? `fv_body` is computed here when it is needed and
    // `have_fv` is false.
    bool captures(const Object *bound, const Object *body, std::vector<ObjRef> &fv_body, bool &have_fv) {
        if (m_.empty())
            return false;
        std::vector<ObjRef> cand, odd;
        if (auto *keys = occ_.find(bound))
            for (auto &k : *keys)
                if (m_.contains(k.get()))
                    cand.push_back(k);
        for (auto &k : odd_keys_)
            if (m_.contains(k.get()))
                odd.push_back(k);
        if (cand.empty() && odd.empty())
            return false;
        if (!have_fv) {
            fv_body = free_variables(body);
            have_fv = true;
        }
        ObjSet in_body;
        for (auto &v : fv_body)
            in_body.insert(v);
        for (auto &k : cand)
            if (in_body.contains(k.get()))
                return true;
        std::vector<ObjRef> fv;
        for (auto &k : odd) {
            if (!in_body.contains(k.get()))
                continue;
            fv.clear();
            term_free_vars(m_.find(k.get())->get(), fv);
            for (auto &v : fv)
                if (same_value(v.get(), bound))
                    return true;
        }
        return false;
    }

    // The fresh variable for `bound`: no id of the body's free and bound
    // variables, of the relevant replacements' variables, of the enclosing
    // bound variables or of the keys.
    ObjRef fresh_for(const ObjRef &bound, const Object *body, const std::vector<ObjRef> &fv_body) {
        std::vector<int64_t> ids;
        std::vector<ObjRef> rfv;
        for (auto &v : fv_body) {
            add_id(ids, v.get());
            if (const ObjRef *r = m_.find(v.get()))
                term_free_vars(r->get(), rfv);
        }
        for (auto &v : rfv)
            add_id(ids, v.get());
        for (auto &v : bound_variables(body))
            add_id(ids, v.get());
        scope_.for_each([&](const ObjRef &v, int64_t n) {
            if (n > 0)
                add_id(ids, v.get());
        });
        for (auto &e : m_) {
            poll_interrupt();
            add_id(ids, e.key.get());
        }
        return generate_fresh_variable(bound.get(), ids);
    }

    Step quantifier(Frame &f) {
        auto *q = static_cast<const Quantifier *>(f.n());
        uint32_t phase = f.phase & kPhaseMask;
        if (phase == 0) {
            if (!index_built_)
                build_index();
            Withdrawn w;
            if (m_.take(q->variable.get(), &w.value, &w.hash)) {
                w.key = q->variable;
                withdrawn_.push_back(std::move(w));
                f.phase |= kWithdrew;
                ++epoch_;
            }
            std::vector<ObjRef> fv_body;
            bool have_fv = false;
            // The free variables of the body are examined (and a node they
            // cannot be read from refused) once, at the outermost quantifier.
            if (checked_depth_ == 0) {
                fv_body = free_variables(q->body.get());
                have_fv = true;
                f.phase |= kChecked;
                ++checked_depth_;
            }
            if (captures(q->variable.get(), q->body.get(), fv_body, have_fv)) {
                ObjRef fresh = fresh_for(q->variable, q->body.get(), fv_body);
                Subst one;
                one.set(q->variable, fresh);
                f.nested = std::make_unique<CaptureSubstitution>(std::move(one));
                f.scratch[0] = std::move(fresh);
                f.phase |= kRenaming;
                return Step::visit(q->body, f.nested.get());
            }
            f.scratch[0] = q->variable;
            scope_.get(f.scratch[0])++;
            f.phase |= kBody;
            return Step::visit(q->body);
        }
        if (phase == kRenaming) {
            const ObjRef &renamed = f.results[0];
            bare_assert(is_formula(renamed.get()));
            keep_.push_back(renamed);
            f.nested.reset();
            scope_.get(f.scratch[0])++;
            f.phase = (f.phase & ~kPhaseMask) | kBody;
            return Step::visit(renamed);
        }
        ObjRef res = f.results.back();
        (*scope_.find(f.scratch[0].get()))--;
        if (f.phase & kChecked)
            --checked_depth_;
        bare_assert(is_formula(res.get()));
        if (f.phase & kWithdrew) {
            Withdrawn &w = withdrawn_.back();
            m_.append_absent(std::move(w.key), std::move(w.value), w.hash);
            withdrawn_.pop_back();
            f.phase &= ~kWithdrew;
            ++epoch_;
        }
        return Step::finish(make_quantifier(q->kind, f.scratch[0], std::move(res)));
    }
};

}  // namespace

ObjRef substitution_walk(const ObjRef &node, Subst &mapping, const std::vector<ObjRef> &scope) {
    return CaptureSubstitution(mapping, scope).run(node);
}

ObjRef rename_bound_variable(const ObjRef &formula, const ObjRef &old_var, const ObjRef &new_var) {
    Subst one;
    one.set(old_var, new_var);
    ObjRef res = CaptureSubstitution(std::move(one)).run(formula);
    bare_assert(is_formula(res.get()));
    return res;
}

// The entry points' shared steps; `expected` is the kind test of a result.
static ObjRef substitute(const ObjRef &node, Subst &mapping, const SortOracle *oracle,
                         bool (*expected)(const Object *) noexcept) {
    validate_mapping_sorts(mapping, oracle);
    if (mapping.empty())
        return node;
    ObjRef res = substitution_walk(node, mapping);
    bare_assert(expected(res.get()));
    return res;
}

ObjRef substitute_term(const ObjRef &term, Subst &mapping, const SortOracle *oracle) {
    return substitute(term, mapping, oracle, is_term);
}

ObjRef substitute_formula(const ObjRef &formula, Subst &mapping, const SortOracle *oracle) {
    return substitute(formula, mapping, oracle, is_formula);
}

Subst compose_substitutions(const Subst &s1, const Subst &s2, const SortOracle *oracle) {
    validate_mapping_sorts(s1, oracle);
    validate_mapping_sorts(s2, oracle);
    Subst result;
    // Terms hold no quantifiers, so the walks never change the working copy's
    // bindings; s1 is validated once above.
    Subst work(s1);
    for (auto &e : s2) {
        poll_interrupt();
        ObjRef t = e.value;
        if (!work.empty()) {
            t = substitution_walk(e.value, work);
            bare_assert(is_term(t.get()));
        }
        if (!same_value(e.key.get(), t.get()))
            result.set(e.key, std::move(t));
    }
    for (auto &e : s1) {
        if (s2.contains(e.key.get()))
            continue;
        if (!same_value(e.key.get(), e.value.get()))
            result.set(e.key, e.value);
    }
    return result;
}

// ---- the operations driven from outside --------------------------------------------------

ObjRef host_visit_variable(SubstitutionHost &h, const ObjRef &node) {
    ObjRef value;
    return h.lookup(node, value) ? value : node;
}

ObjRef host_visit_application(SubstitutionHost &h, const ObjRef &node) {
    const Node *n = as_node(node.get());
    if (!n || (n->kind != NodeKind::FunctionApp && n->kind != NodeKind::PredicateApp))
        raise_no_attribute(node.get(), "args");
    bool fn = n->kind == NodeKind::FunctionApp;
    const auto &args = fn ? static_cast<const FunctionApp *>(n)->args : static_cast<const PredicateApp *>(n)->args;
    std::vector<ObjRef> results;
    results.reserve(args.size());
    for (auto &a : args)
        results.push_back(h.visit(a));
    if (fn) {
        auto *fa = static_cast<const FunctionApp *>(n);
        return ObjRef(new FunctionApp(fa->func, fa->arity, std::move(results), fa->return_sort()));
    }
    auto *pa = static_cast<const PredicateApp *>(n);
    return ObjRef(new PredicateApp(pa->pred, pa->arity, std::move(results)));
}

ObjRef host_visit_equality(SubstitutionHost &h, const ObjRef &node) {
    ObjRef l = h.visit(get_field(node.get(), "left"));
    ObjRef r = h.visit(get_field(node.get(), "right"));
    bare_assert(is_term(l.get()) && is_term(r.get()));
    return ObjRef(new Equality(std::move(l), std::move(r)));
}

ObjRef host_handle_quantifier(SubstitutionHost &h, const ObjRef &bound_var, const ObjRef &body,
                              const ObjRef &constructor) {
    ObjRef old;
    bool withdrawn = h.withdraw(bound_var, old);
    bool scoped = false;
    ObjRef target = bound_var;
    try {
        std::vector<ObjRef> fv_body = free_variables(body.get());
        ObjSet rfv;
        for (auto &v : fv_body) {
            ObjRef repl;
            if (h.lookup(v, repl)) {
                std::vector<ObjRef> fv;
                term_free_vars(repl.get(), fv);
                for (auto &w : fv)
                    rfv.insert(w);
            }
        }
        ObjRef cur = body;
        if (rfv.contains(bound_var.get())) {
            ObjSet forbidden;
            for (auto &v : fv_body)
                forbidden.insert(v);
            for (auto &v : rfv.items())
                forbidden.insert(v);
            for (auto &v : bound_variables(body.get()))
                forbidden.insert(v);
            for (auto &v : h.scope_items())
                forbidden.insert(v);
            for (auto &v : h.keys())
                forbidden.insert(v);
            target = h.fresh_variable(bound_var, forbidden.items());
            cur = h.rename(body, bound_var, target);
        }
        scoped = h.scope_add(target);
        ObjRef res = h.visit(cur);
        if (scoped) {
            scoped = false;
            h.scope_discard(target);
        }
        bare_assert(is_formula(res.get()));
        if (withdrawn) {
            withdrawn = false;
            h.restore(bound_var, old);
        }
        return h.build_quantifier(constructor, target, res);
    } catch (...) {
        // The caller's map and scope set keep what they held.
        if (scoped) {
            try {
                h.scope_discard(target);
            } catch (...) {
            }
        }
        if (withdrawn) {
            try {
                h.restore(bound_var, old);
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace orv
