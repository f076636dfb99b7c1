#include "core/substitutions.h"

#include "core/host_path.h"
#include "core/interrupt.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace orv {

// ---- small helpers ------------------------------------------------------------------

// Equality with the cheap answers first: identity, kinds, stored hashes.
static inline bool same_value(const Object *a, const Object *b) {
    if (a == b)
        return true;
    const Node *p = as_node(a), *q = as_node(b);
    if (p && q) {
        if (p->kind != q->kind || p->klass != q->klass)
            return false;
        if (p->hash_ready() && q->hash_ready() && p->hash() != q->hash())
            return false;
    }
    return obj_equal(a, b);
}

[[noreturn]] static inline void no_attribute(const Object *o, const char *name) { raise_no_attribute(o, name); }

static ObjRef host_attr(const Object *o, const char *name) {
    if (o && o->otype == ObjType::Foreign) {
        auto *f = static_cast<const Foreign *>(o);
        ObjRef v = f->get_attr(name);
        if (v || f->has_attr(name))
            return v;
    }
    no_attribute(o, name);
}

// `v.sort` of a variable, constant, application or host value.
static ObjRef sort_attr(const Object *v) {
    if (const Node *n = as_node(v)) {
        if (n->is_term_kind())
            return static_cast<const TermNode *>(n)->sort();
        no_attribute(v, "sort");
    }
    return host_attr(v, "sort");
}

static bool parse_int(const std::string &s, int64_t &out) {
    if (s.empty() || s.size() > 20)
        return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        if (v > (INT64_MAX - (s[i] - '0')) / 10)
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

bool variable_id(const Object *v, int64_t &out) {
    if (const Node *n = as_node(v)) {
        if (n->kind == NodeKind::Variable) {
            out = static_cast<const Variable *>(n)->id;
            return true;
        }
        no_attribute(v, "id");
    }
    ObjRef id = host_attr(v, "id");
    if (id && id->otype == ObjType::Foreign)
        return parse_int(static_cast<const Foreign *>(id.get())->str(), out);
    return false;
}

// The id of a variable as messages write it.
static std::string id_text(const Object *v) {
    if (const Node *n = as_node(v); n && n->kind == NodeKind::Variable)
        return std::to_string(static_cast<const Variable *>(n)->id);
    return obj_str(host_attr(v, "id").get());
}

static ObjRef oracle_sort(const SortOracle *o, const Object *term) {
    return o ? o->sort_of_term(term) : sort_of_term(term);
}
static bool oracle_compatible(const SortOracle *o, const Object *e, const Object *a) {
    return o ? o->is_compatible(e, a) : is_compatible(e, a);
}

// A hash table keyed by values (equality and hash of the values), without
// removal.
template <typename V> class ObjTable {
public:
    V *find(const Object *k) const {
        if (slots_.empty())
            return nullptr;
        uint64_t h = obj_hash(k);
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            int32_t s = slots_[i];
            if (s < 0)
                return nullptr;
            auto &e = items_[size_t(s)];
            if (e.h == h && same_value(e.key.get(), k))
                return const_cast<V *>(&e.val);
        }
    }
    V &get(const ObjRef &k) {
        if (V *v = find(k.get()))
            return *v;
        uint64_t h = obj_hash(k.get());
        if ((items_.size() + 1) * 2 > slots_.size())
            grow();
        items_.push_back({k, h, V()});
        place(int32_t(items_.size() - 1), h);
        return items_.back().val;
    }
    template <typename F> void for_each(F &&f) const {
        for (auto &e : items_)
            f(e.key, e.val);
    }
    bool empty() const { return items_.empty(); }

private:
    struct E {
        ObjRef key;
        uint64_t h;
        V val;
    };
    std::vector<E> items_;
    std::vector<int32_t> slots_;
    void place(int32_t idx, uint64_t h) {
        size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        while (slots_[i] >= 0)
            i = (i + 1) & mask;
        slots_[i] = idx;
    }
    void grow() {
        size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
        slots_.assign(cap, -1);
        for (size_t k = 0; k < items_.size(); ++k)
            place(int32_t(k), items_[k].h);
    }
};

// Results remembered per node object: a short list while few, an
// open-addressing table beyond. Lets a walk over a term that shares
// subterms (a DAG) visit every distinct node once and give shared inputs
// shared results.
template <typename V> class PtrMemo {
public:
    V *find(const Object *k) {
        if (table_.empty()) {
            for (auto &e : few_)
                if (e.first == k)
                    return &e.second;
            return nullptr;
        }
        size_t mask = table_.size() - 1;
        for (size_t i = slot(k) & mask;; i = (i + 1) & mask) {
            if (table_[i].first == k)
                return &table_[i].second;
            if (!table_[i].first)
                return nullptr;
        }
    }
    void put(const Object *k, V v) {
        if (V *old = find(k)) {
            *old = std::move(v);
            return;
        }
        if (table_.empty()) {
            if (few_.size() < 16) {
                few_.emplace_back(k, std::move(v));
                return;
            }
            grow(64);
            for (auto &e : few_)
                place(e.first, std::move(e.second));
            few_.clear();
        } else if ((used_ + 1) * 2 > table_.size()) {
            grow(table_.size() * 2);
        }
        place(k, std::move(v));
    }

private:
    std::vector<std::pair<const Object *, V>> few_, table_;
    size_t used_ = 0;
    static size_t slot(const Object *k) { return (uintptr_t(k) >> 4) * 0x9E3779B97F4A7C15ull >> 20; }
    void place(const Object *k, V v) {
        size_t mask = table_.size() - 1;
        size_t i = slot(k) & mask;
        while (table_[i].first)
            i = (i + 1) & mask;
        table_[i] = {k, std::move(v)};
        ++used_;
    }
    void grow(size_t cap) {
        std::vector<std::pair<const Object *, V>> old;
        old.swap(table_);
        table_.resize(cap);
        used_ = 0;
        for (auto &e : old)
            if (e.first)
                place(e.first, std::move(e.second));
    }
};

// ---- Subst ------------------------------------------------------------------------

Subst::Subst(const Subst &o) { *this = o; }

Subst &Subst::operator=(const Subst &o) {
    if (this == &o)
        return *this;
    entries_.clear();
    slots_.clear();
    live_ = used_slots_ = 0;
    next_seq_ = o.next_seq_;
    entries_.reserve(o.live_);
    for (auto &e : o.entries_)
        if (e.key)
            entries_.push_back(e);
    live_ = entries_.size();
    rebuild(live_);
    return *this;
}

void Subst::clear() noexcept {
    entries_.clear();
    slots_.clear();
    live_ = used_slots_ = 0;
}

int64_t Subst::find_index(const Object *key, uint64_t h) const {
    if (slots_.empty())
        return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        int32_t s = slots_[i];
        if (s == -1)
            return -1;
        if (s >= 0) {
            const Entry &e = entries_[size_t(s)];
            if (e.hash == h && same_value(e.key.get(), key))
                return s;
        }
    }
}

const ObjRef *Subst::find(const Object *key) const {
    if (!live_)
        return nullptr;
    int64_t i = find_index(key, obj_hash(key));
    return i < 0 ? nullptr : &entries_[size_t(i)].value;
}

ObjRef *Subst::find(const Object *key) {
    return const_cast<ObjRef *>(static_cast<const Subst *>(this)->find(key));
}

void Subst::insert_slot(int32_t index, uint64_t h) {
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i] >= 0)
        i = (i + 1) & mask;
    if (slots_[i] == -1)
        ++used_slots_;
    slots_[i] = index;
}

// Drops removed entries and sizes the slot array for `min_capacity` live
// bindings.
void Subst::rebuild(size_t min_capacity) {
    if (live_ != entries_.size()) {
        size_t w = 0;
        for (size_t r = 0; r < entries_.size(); ++r)
            if (entries_[r].key) {
                if (w != r)
                    entries_[w] = std::move(entries_[r]);
                ++w;
            }
        entries_.resize(w);
    }
    size_t cap = 8;
    while (cap < (min_capacity + 1) * 2)
        cap *= 2;
    slots_.assign(cap, -1);
    used_slots_ = 0;
    for (size_t k = 0; k < entries_.size(); ++k)
        insert_slot(int32_t(k), entries_[k].hash);
}

void Subst::append_absent(ObjRef key, ObjRef value, uint64_t hash) {
    if ((used_slots_ + 1) * 2 > slots_.size() || entries_.size() >= size_t(INT32_MAX))
        rebuild(live_ + 1);
    entries_.push_back({std::move(key), std::move(value), hash, next_seq_++, 0});
    ++live_;
    insert_slot(int32_t(entries_.size() - 1), hash);
}

void Subst::set(const ObjRef &key, ObjRef value) {
    uint64_t h = obj_hash(key.get());
    int64_t i = find_index(key.get(), h);
    if (i >= 0) {
        entries_[size_t(i)].value = std::move(value);
        entries_[size_t(i)].tag = 0;
        return;
    }
    append_absent(key, std::move(value), h);
}

bool Subst::take(const Object *key, ObjRef *value, uint64_t *hash) {
    if (!live_)
        return false;
    uint64_t h = obj_hash(key);
    int64_t i = find_index(key, h);
    if (i < 0)
        return false;
    Entry &e = entries_[size_t(i)];
    if (value)
        *value = std::move(e.value);
    if (hash)
        *hash = h;
    ObjRef dead_key = std::move(e.key);
    e.value.reset();
    size_t mask = slots_.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask)
        if (slots_[s] == int32_t(i)) {
            slots_[s] = -2;
            break;
        }
    --live_;
    return true;
}

// ---- sort validation ------------------------------------------------------------

bool check_mapping_sorts(const Subst &mapping, SortClash &clash, const SortOracle *oracle) {
    for (auto &e : mapping) {
        poll_interrupt();
        ObjRef term_sort = oracle_sort(oracle, e.value.get());
        ObjRef var_sort = sort_attr(e.key.get());
        if (!oracle_compatible(oracle, var_sort.get(), term_sort.get())) {
            clash = {e.key, var_sort, term_sort};
            return false;
        }
    }
    return true;
}

std::string mapping_sort_message(const SortClash &c) {
    return "Sort mismatch in substitution: variable v" + id_text(c.var.get()) + " has sort " +
           obj_str(c.expected.get()) + ", but replacement term has sort " + obj_str(c.actual.get()) + ".";
}

void validate_mapping_sorts(const Subst &mapping, const SortOracle *oracle) {
    SortClash c;
    if (!check_mapping_sorts(mapping, c, oracle))
        throw SortMismatchError(mapping_sort_message(c), c.expected, c.actual);
}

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
    if (const Node *n = as_node(base); n && n->kind == NodeKind::Variable) {
        auto *v = static_cast<const Variable *>(n);
        return ObjRef(new Variable(new_id, v->vkind, v->sort(), v->kind_obj));
    }
    ObjRef sort = sort_attr(base);
    ObjRef kind = host_attr(base, "kind");
    int vk = (kind && kind->otype == ObjType::Foreign) ? static_cast<const Foreign *>(kind.get())->as_var_kind() : -1;
    if (vk >= 0)
        return ObjRef(new Variable(new_id, VarKind(vk), sort));
    return ObjRef(new Variable(new_id, VarKind::Individual, sort, kind));
}

static void add_id(std::vector<int64_t> &ids, const Object *v) {
    int64_t id;
    if (variable_id(v, id))
        ids.push_back(id);
}

// ---- the substitution walk -----------------------------------------------------------

namespace {

// The free variables of a replacement term; the cached list for the usual
// terms.
void term_free_vars(const Object *t, std::vector<ObjRef> &out) {
    const Node *n = as_node(t);
    if (n && n->kind == NodeKind::Variable) {
        out.emplace_back(const_cast<Object *>(t));
        return;
    }
    if (n && n->kind == NodeKind::Constant)
        return;
    if (n && n->kind == NodeKind::FunctionApp) {
        auto &fv = static_cast<const FunctionApp *>(n)->free_vars();
        out.insert(out.end(), fv.begin(), fv.end());
        return;
    }
    auto fv = free_variables(t);
    out.insert(out.end(), fv.begin(), fv.end());
}

bool plain_replacement(const Object *t) {
    const Node *n = as_node(t);
    return n && (n->kind == NodeKind::Variable || n->kind == NodeKind::Constant || n->kind == NodeKind::FunctionApp);
}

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

ObjRef substitute_term(const ObjRef &term, Subst &mapping, const SortOracle *oracle) {
    validate_mapping_sorts(mapping, oracle);
    if (mapping.empty())
        return term;
    ObjRef res = substitution_walk(term, mapping);
    bare_assert(is_term(res.get()));
    return res;
}

ObjRef substitute_formula(const ObjRef &formula, Subst &mapping, const SortOracle *oracle) {
    validate_mapping_sorts(mapping, oracle);
    if (mapping.empty())
        return formula;
    ObjRef res = substitution_walk(formula, mapping);
    bare_assert(is_formula(res.get()));
    return res;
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

// ---- unification ----------------------------------------------------------------------

namespace {

// Applies a substitution to terms made only of plain variables, constants and
// applications, sharing every unchanged subtree. Results of applications
// are remembered per node object, so a term that shares subterms is
// rewritten in time linear in its number of distinct nodes, and shared
// inputs give shared results.
class SharedRewriter {
public:
    explicit SharedRewriter(const Subst &s) : s_(s) {}

    // Null when the term holds anything but plain terms.
    ObjRef apply(const ObjRef &t) {
        st_.clear();
        vals_.clear();
        st_.push_back({t.get(), SIZE_MAX});
        while (!st_.empty()) {
            poll_interrupt();
            Frame &f = st_.back();
            const Object *o = f.node;
            int k = visit_kind(o);
            if (k == int(NodeKind::Variable)) {
                const ObjRef *r = s_.find(o);
                vals_.push_back(r ? *r : ObjRef(const_cast<Object *>(o)));
                st_.pop_back();
            } else if (k == int(NodeKind::Constant)) {
                vals_.emplace_back(const_cast<Object *>(o));
                st_.pop_back();
            } else if (k == int(NodeKind::FunctionApp)) {
                auto *fa = static_cast<const FunctionApp *>(o);
                if (f.base == SIZE_MAX) {
                    if (ObjRef *hit = memo_.find(o)) {
                        vals_.push_back(*hit);
                        st_.pop_back();
                        continue;
                    }
                    f.base = vals_.size();
                    for (size_t i = fa->args.size(); i-- > 0;)
                        st_.push_back({fa->args[i].get(), SIZE_MAX});
                } else {
                    size_t base = f.base;
                    bool changed = false;
                    for (size_t i = 0; i < fa->args.size(); ++i)
                        if (vals_[base + i].get() != fa->args[i].get()) {
                            changed = true;
                            break;
                        }
                    ObjRef r;
                    if (changed) {
                        std::vector<ObjRef> args(std::make_move_iterator(vals_.begin() + ptrdiff_t(base)),
                                                 std::make_move_iterator(vals_.end()));
                        r = ObjRef(new FunctionApp(fa->func, fa->arity, std::move(args), fa->return_sort()));
                    } else {
                        r = ObjRef(const_cast<Object *>(o));
                    }
                    vals_.resize(base);
                    memo_.put(o, r);
                    vals_.push_back(std::move(r));
                    st_.pop_back();
                }
            } else {
                return {};
            }
        }
        return std::move(vals_.back());
    }

private:
    struct Frame {
        const Object *node;
        size_t base;
    };
    const Subst &s_;
    std::vector<Frame> st_;
    std::vector<ObjRef> vals_;
    PtrMemo<ObjRef> memo_;
};

// Whether a term is made only of plain variables, constants and
// applications (the terms the shared rewriting handles).
bool plain_term(const Object *t) {
    // A term whose nodes are all of the core's own classes says so itself.
    if (const Node *n = as_node(t); n && n->is_term_kind() && n->has_walk_flag(Node::kPlain))
        return true;
    std::vector<const Object *> st{t};
    std::unordered_set<const Object *> seen;
    size_t steps = 0;
    while (!st.empty()) {
        poll_interrupt();
        const Object *o = st.back();
        st.pop_back();
        int k = visit_kind(o);
        if (k == int(NodeKind::Variable) || k == int(NodeKind::Constant))
            continue;
        if (k != int(NodeKind::FunctionApp))
            return false;
        if (++steps > 64 && !seen.insert(o).second)
            continue;
        for (auto &a : static_cast<const FunctionApp *>(o)->args)
            st.push_back(a.get());
    }
    return true;
}

// Whether the variable `v` occurs in the plain term `t`.
bool occurs_in(const Object *v, const Object *t) {
    const Node *n = as_node(t);
    if (n->kind == NodeKind::Variable)
        return same_value(v, t);
    if (n->kind == NodeKind::Constant)
        return false;
    for (auto &w : static_cast<const FunctionApp *>(n)->free_vars())
        if (same_value(v, w.get()))
            return true;
    return false;
}

// Entry tags of the working substitution: whether the value is known to be a
// plain term.
constexpr uint8_t kPlainKnown = 1, kPlain = 2;

class Unifier {
public:
    Unifier(Subst &s, UnifyFailure &why, const SortOracle *oracle, bool validated)
        : s_(s), why_(why), oracle_(oracle), validated_(validated) {
        std::vector<ObjRef> fv;
        for (auto &e : s_) {
            poll_interrupt();
            if (value_plain(e))
                add_bits(e.value.get());
            else
                odd_ = true;
            // A binding whose value holds a bound variable: dereferencing
            // may unfold a term without end, so the path is watched.
            if (!watch_) {
                if (!plain_replacement(e.value.get())) {
                    watch_ = true;
                    continue;
                }
                fv.clear();
                term_free_vars(e.value.get(), fv);
                for (auto &v : fv)
                    if (s_.contains(v.get())) {
                        watch_ = true;
                        break;
                    }
            }
        }
    }

    bool unify(const ObjRef &a, const ObjRef &b) {
        pairs_.clear();
        pairs_.push_back({a, b, 0});
        path_.clear();
        on_path_.clear();
        while (!pairs_.empty()) {
            poll_interrupt();
            ObjRef t1 = std::move(pairs_.back().a), t2 = std::move(pairs_.back().b);
            size_t depth = pairs_.back().depth;
            pairs_.pop_back();
            if (!deref(t1) || !deref(t2))
                return false;
            if (same_value(t1.get(), t2.get()))
                continue;
            if (is_variable(t1.get())) {
                if (!bind(t1, t2))
                    return false;
                continue;
            }
            if (is_variable(t2.get())) {
                if (!bind(t2, t1))
                    return false;
                continue;
            }
            const Node *p = as_node(t1.get()), *q = as_node(t2.get());
            if (p && q && p->kind == NodeKind::Constant && q->kind == NodeKind::Constant) {
                auto *c1 = static_cast<const Constant *>(p), *c2 = static_cast<const Constant *>(q);
                if (!same_value(c1->name.get(), c2->name.get()))
                    return fail(UnifyFail::ConstantName, t1, t2);
                if (!oracle_compatible(oracle_, c1->sort().get(), c2->sort().get()))
                    return fail(UnifyFail::ConstantSort, t1, t2, c1->sort(), c2->sort());
                continue;
            }
            if (p && q && p->kind == NodeKind::FunctionApp && q->kind == NodeKind::FunctionApp) {
                auto *f1 = static_cast<const FunctionApp *>(p), *f2 = static_cast<const FunctionApp *>(q);
                if (!same_value(f1->func.get(), f2->func.get()) || f1->arity != f2->arity)
                    return fail(UnifyFail::FunctionSymbol, t1, t2);
                if (!oracle_compatible(oracle_, f1->return_sort().get(), f2->return_sort().get()))
                    return fail(UnifyFail::ReturnSort, t1, t2, f1->return_sort(), f2->return_sort());
                if (watch_)
                    enter_path(depth, t1, t2);
                size_t n = std::min(f1->args.size(), f2->args.size());
                for (size_t i = n; i-- > 0;)
                    pairs_.push_back({f1->args[i], f2->args[i], depth + 1});
                continue;
            }
            return fail(UnifyFail::Structure, t1, t2);
        }
        return true;
    }

private:
    struct Pair {
        ObjRef a, b;
        size_t depth;  // of the recursion of the plain algorithm
    };
    // The pairs of applications being decomposed around the current pair,
    // with the number of bindings made when each was reached. The same pair
    // met again below itself with no binding made in between would be met
    // again at every level: the plain algorithm recurses without end.
    struct PathEntry {
        ObjRef a, b;
        size_t depth, made;
    };
    struct PathKey {
        const Object *a, *b;
        size_t made;
        bool operator==(const PathKey &o) const { return a == o.a && b == o.b && made == o.made; }
    };
    struct PathKeyHash {
        size_t operator()(const PathKey &k) const {
            return size_t(hash_mix(hash_mix(uint64_t(uintptr_t(k.a)), uint64_t(uintptr_t(k.b))), k.made));
        }
    };
    bool watch_ = false;  // only a starting substitution that is not idempotent can unfold without end
    size_t made_ = 0;     // bindings made so far
    std::vector<PathEntry> path_;
    std::unordered_set<PathKey, PathKeyHash> on_path_;

    void enter_path(size_t depth, const ObjRef &a, const ObjRef &b) {
        while (!path_.empty() && path_.back().depth >= depth) {
            on_path_.erase({path_.back().a.get(), path_.back().b.get(), path_.back().made});
            path_.pop_back();
        }
        if (!on_path_.insert({a.get(), b.get(), made_}).second)
            throw RecursionError("maximum recursion depth exceeded: unifying under the bindings of the "
                                 "substitution unfolds the terms without end");
        path_.push_back({a, b, depth, made_});
    }
    Subst &s_;
    UnifyFailure &why_;
    const SortOracle *oracle_;
    bool validated_;
    std::vector<Pair> pairs_;
    // A bit for every variable that occurs in some value (by hash; stale and
    // shared bits only cost a scan), and whether some value is not a plain
    // term. A new binding whose variable has no bit needs no rewriting of
    // the other values when they are all plain.
    uint64_t mask_ = 0;
    bool odd_ = false;

    static uint64_t bit(const Object *v) { return uint64_t(1) << (obj_hash(v) & 63); }
    void add_bits(const Object *t) {
        const Node *n = as_node(t);
        if (n->kind == NodeKind::Variable)
            mask_ |= bit(t);
        else if (n->kind == NodeKind::FunctionApp)
            for (auto &w : static_cast<const FunctionApp *>(n)->free_vars())
                mask_ |= bit(w.get());
    }

    bool fail(UnifyFail code, ObjRef a, ObjRef b = {}, ObjRef sa = {}, ObjRef sb = {}) {
        why_.code = code;
        why_.a = std::move(a);
        why_.b = std::move(b);
        why_.sa = std::move(sa);
        why_.sb = std::move(sb);
        return false;
    }

    // Follows variable-to-variable bindings. The starting substitution has
    // no cycle of them and binding never makes one; the step count is a
    // safeguard. Past more steps than there are bindings, `t` is on the
    // cycle.
    bool deref(ObjRef &t) {
        size_t steps = 0;
        while (is_variable(t.get())) {
            const ObjRef *v = s_.find(t.get());
            if (!v)
                break;
            if (++steps > s_.size())
                return fail(UnifyFail::Cyclic, t);
            t = *v;
            poll_interrupt();
        }
        return true;
    }

    bool value_plain(const Subst::Entry &e) {
        if (!(e.tag & kPlainKnown))
            e.tag = kPlainKnown | (plain_term(e.value.get()) ? kPlain : 0);
        return e.tag & kPlain;
    }

    // Steps 4.1 to 4.6: binds the unbound variable `v` to `t`.
    bool bind(const ObjRef &v, ObjRef t) {
        int plain_t = -1;  // unknown
        if (!s_.empty()) {
            if (!validated_) {
                SortClash c;
                if (!check_mapping_sorts(s_, c, oracle_))
                    return fail(UnifyFail::MappingSort, c.var, {}, c.expected, c.actual);
                validated_ = true;
            }
            SharedRewriter rw(s_);
            ObjRef r = rw.apply(t);
            if (r) {
                t = std::move(r);
                // Plain when every replacement placed into it is.
                plain_t = odd_ ? -1 : 1;
            } else {
                t = substitution_walk(t, s_);
                bare_assert(is_term(t.get()));
                plain_t = 0;
            }
        }
        // Occur check.
        if (plain_t != 0 && plain_replacement(t.get())) {
            if (occurs_in(v.get(), t.get()))
                return fail(UnifyFail::OccurCheck, v, t);
        } else {
            for (auto &w : free_variables(t.get()))
                if (same_value(w.get(), v.get()))
                    return fail(UnifyFail::OccurCheck, v, t);
        }
        ObjRef t_sort = oracle_sort(oracle_, t.get());
        const ObjRef &v_sort = static_cast<const TermNode *>(v.get())->sort();
        if (!oracle_compatible(oracle_, v_sort.get(), t_sort.get()))
            return fail(UnifyFail::VariableSort, v, {}, v_sort, t_sort);
        s_.set(v, t);
        ++made_;
        if (plain_t < 0)
            plain_t = plain_term(t.get()) ? 1 : 0;
        s_.back().tag = kPlainKnown | (plain_t ? kPlain : 0);
        bool t_plain = plain_t == 1;
        if (t_plain)
            add_bits(t.get());
        else
            odd_ = true;
        if (s_.size() == 1 || (!odd_ && !(mask_ & bit(v.get()))))
            return true;
        // Apply the new binding to every other value. The one-binding map and
        // its rewriter are made when a value needs them.
        Subst one;
        std::optional<SharedRewriter> rw;
        std::vector<ObjRef> graveyard;  // replaced values stay alive for the rewriter's memo
        for (auto it = s_.begin(); it != s_.end(); ++it) {
            poll_interrupt();
            if (it->key.get() == v.get())
                continue;
            bool plain = value_plain(*it);
            if (plain && !occurs_in(v.get(), it->value.get()))
                continue;
            if (one.empty())
                one.set(v, t);
            if (!plain) {
                ObjRef r = substitution_walk(it->value, one);
                bare_assert(is_term(r.get()));
                graveyard.push_back(it->value);
                s_.replace_value(it, std::move(r));
                it->tag = kPlainKnown;
                continue;
            }
            if (!rw)
                rw.emplace(one);
            bool was_var = is_variable(it->value.get());
            ObjRef r = rw->apply(it->value);
            graveyard.push_back(it->value);
            s_.replace_value(it, std::move(r));
            it->tag = kPlainKnown | (t_plain ? kPlain : 0);
            // A value that was the variable itself now has the sort of `t`;
            // a later validation must see it if the sorts no longer agree.
            if (was_var && validated_ &&
                !oracle_compatible(oracle_, sort_attr(it->key.get()).get(), t_sort.get()))
                validated_ = false;
        }
        return true;
    }
};

// Looks for bindings that make dereferencing run without end: a chain of
// variables, each bound to the next, that comes back to where it started.
// Any other dependence of a binding on itself (x bound to f(x), or to a term
// whose variables lead back to x) is harmless: dereferencing stops at the
// first value that is not a variable, and substitution replaces variables
// once. Returns a variable on the cycle.
const Object *find_variable_cycle(const Subst &s) {
    std::vector<const Subst::Entry *> entries;
    for (auto &e : s)
        entries.push_back(&e);
    ObjTable<int64_t> index;
    for (size_t i = 0; i < entries.size(); ++i)
        index.get(entries[i]->key) = int64_t(i);
    // next[i]: the binding of the variable that binding i is bound to.
    std::vector<int64_t> next(entries.size(), -1);
    bool any = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        poll_interrupt();
        if (!is_variable(entries[i]->value.get()))
            continue;
        if (int64_t *j = index.find(entries[i]->value.get())) {
            next[i] = *j;
            any = true;
        }
    }
    if (!any)
        return nullptr;
    std::vector<uint32_t> mark(entries.size(), 0);  // 0 new, else the start that reached it
    for (size_t r = 0; r < entries.size(); ++r) {
        if (mark[r])
            continue;
        uint32_t tag = uint32_t(r + 1);
        int64_t i = int64_t(r);
        while (i >= 0 && !mark[size_t(i)]) {
            poll_interrupt();
            mark[size_t(i)] = tag;
            i = next[size_t(i)];
        }
        if (i >= 0 && mark[size_t(i)] == tag)
            return entries[size_t(i)]->key.get();
    }
    return nullptr;
}

}  // namespace

bool unify_terms(const ObjRef &t1, const ObjRef &t2, const Subst *start, Subst &out, UnifyFailure &why,
                 const SortOracle *oracle) {
    why.clear();
    bool validated = true;
    if (start && !start->empty()) {
        out = *start;
        if (const Object *k = find_variable_cycle(out)) {
            why.code = UnifyFail::Cyclic;
            why.a = ObjRef(const_cast<Object *>(k));
            return false;
        }
        validated = false;
    } else {
        out.clear();
    }
    return Unifier(out, why, oracle, validated).unify(t1, t2);
}

bool unify_formulas(const ObjRef &f1, const ObjRef &f2, Subst &out, UnifyFailure &why, const SortOracle *oracle) {
    why.clear();
    out.clear();
    const Node *p = as_node(f1.get()), *q = as_node(f2.get());
    if (p && q && p->kind == NodeKind::PredicateApp && q->kind == NodeKind::PredicateApp) {
        auto *a = static_cast<const PredicateApp *>(p), *b = static_cast<const PredicateApp *>(q);
        if (!same_value(a->pred.get(), b->pred.get()) || a->arity != b->arity) {
            why.code = UnifyFail::PredicateSymbol;
            why.a = f1;
            why.b = f2;
            return false;
        }
        Unifier u(out, why, oracle, true);
        size_t n = std::min(a->args.size(), b->args.size());
        for (size_t i = 0; i < n; ++i)
            if (!u.unify(a->args[i], b->args[i]))
                return false;
        return true;
    }
    if (p && q && p->kind == NodeKind::Equality && q->kind == NodeKind::Equality) {
        auto *a = static_cast<const Equality *>(p), *b = static_cast<const Equality *>(q);
        Unifier u(out, why, oracle, true);
        return u.unify(a->left, b->left) && u.unify(a->right, b->right);
    }
    why.code = UnifyFail::NotAtomic;
    why.a = f1;
    why.b = f2;
    return false;
}

// ---- messages ------------------------------------------------------------------------------

static std::string symbol_arity(const Object *sym, int64_t arity) {
    return obj_str(sym) + "/" + std::to_string(arity);
}

std::string unify_failure_message(const UnifyFailure &f) {
    switch (f.code) {
    case UnifyFail::None: return "";
    case UnifyFail::OccurCheck:
        return "Occur-check failed: variable v" + id_text(f.a.get()) + " occurs in " + obj_repr(f.b.get());
    case UnifyFail::VariableSort:
        return "Sort mismatch unifying v" + id_text(f.a.get()) + " (" + obj_str(f.sa.get()) + ") with term (" +
               obj_str(f.sb.get()) + ")";
    case UnifyFail::ConstantName:
        return "Constant mismatch: '" + obj_str(static_cast<const Constant *>(f.a.get())->name.get()) + "' vs '" +
               obj_str(static_cast<const Constant *>(f.b.get())->name.get()) + "'";
    case UnifyFail::ConstantSort:
        return "Sort mismatch unifying constant '" + obj_str(static_cast<const Constant *>(f.a.get())->name.get()) +
               "' (" + obj_str(f.sa.get()) + ") with (" + obj_str(f.sb.get()) + ")";
    case UnifyFail::FunctionSymbol: {
        auto *a = static_cast<const FunctionApp *>(f.a.get()), *b = static_cast<const FunctionApp *>(f.b.get());
        return "Function symbol/arity mismatch: '" + symbol_arity(a->func.get(), a->arity) + "' vs '" +
               symbol_arity(b->func.get(), b->arity) + "'";
    }
    case UnifyFail::ReturnSort:
        return "Return sort mismatch in function unification: " + obj_str(f.sa.get()) + " vs " + obj_str(f.sb.get());
    case UnifyFail::Structure:
        return "Cannot unify incompatible term structures: " + obj_class_name(f.a.get()) + " and " +
               obj_class_name(f.b.get());
    case UnifyFail::PredicateSymbol: {
        auto *a = static_cast<const PredicateApp *>(f.a.get()), *b = static_cast<const PredicateApp *>(f.b.get());
        return "Predicate symbol/arity mismatch: '" + symbol_arity(a->pred.get(), a->arity) + "' vs '" +
               symbol_arity(b->pred.get(), b->arity) + "'";
    }
    case UnifyFail::NotAtomic: return "Unification is strictly restricted to first-order atomic formulas.";
    case UnifyFail::MappingSort: return mapping_sort_message({f.a, f.sa, f.sb});
    case UnifyFail::Cyclic:
        return "Cyclic substitution: variable v" + id_text(f.a.get()) +
               " depends on itself through the bindings of the substitution.";
    }
    return "";
}

void throw_unify_failure(const UnifyFailure &f) {
    switch (f.code) {
    case UnifyFail::VariableSort:
    case UnifyFail::ConstantSort:
    case UnifyFail::ReturnSort:
    case UnifyFail::MappingSort: throw SortMismatchError(unify_failure_message(f), f.sa, f.sb);
    default: throw UnificationError(unify_failure_message(f));
    }
}

}  // namespace orv
