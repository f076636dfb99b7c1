#include "constructive/prefix.h"

#include "core/hash_table.h"
#include "core/interrupt.h"

#include <algorithm>
#include <unordered_map>

namespace orv {

int (*prefix_symbol_overrides)(const PrefixSymbol *) = nullptr;

namespace {

constexpr uint64_t kSymbolSeed = 0x5EB0C1A9F00Dull;
constexpr uint64_t kPrefixSeed = 0x9F1E7A3D5C2Bull;

const char *kind_name(SymbolKind k) {
    switch (k) {
    case SymbolKind::Constant: return "PrefixConstant";
    case SymbolKind::Variable: return "PrefixVariable";
    default: return "PrefixSymbol";
    }
}

int own_protocol_of(const PrefixSymbol *s) {
    return s->klass() && prefix_symbol_overrides ? prefix_symbol_overrides(s) : 0;
}

}  // namespace

// ---- symbols -------------------------------------------------------------------------

PrefixSymbol::PrefixSymbol(SymbolKind kind, std::string text, ObjRef host_name, const void *klass)
    : kind_(kind), text_name_(true), klass_(klass), text_(std::move(text)), name_(std::move(host_name)) {
    hash_ = hash_mix(kSymbolSeed, hash_string(text_));
}

PrefixSymbol::PrefixSymbol(SymbolKind kind, ObjRef name, const void *klass)
    : kind_(kind), text_name_(false), klass_(klass), name_(std::move(name)) {}

PrefixSymbol::~PrefixSymbol() = default;

ObjRef PrefixSymbol::name_value() const {
    if (name_)
        return name_;
    return ObjRef(make_str(text_));
}

uint64_t PrefixSymbol::hash() const {
    if (klass_ && (own_protocol_of(this) & kOwnHash))
        return host_hooks().host_hash(this);
    if (text_name_)
        return hash_;
    return hash_mix(kSymbolSeed, obj_hash(name_.get()));
}

bool PrefixSymbol::equals(const Object &other) const { return symbol_equal(this, &other); }

std::string PrefixSymbol::repr() const {
    if (klass_ && (own_protocol_of(this) & kOwnRepr)) {
        std::string out;
        host_hooks().host_repr(this, out);
        return out;
    }
    std::string out = host_text(Shown::QualName, this, kind_name(kind_));
    out += "(name=";
    ObjRef n = name_value();
    obj_repr(n.get(), out);
    out += ')';
    return out;
}

std::string PrefixSymbol::str() const {
    if (text_name_)
        return text_;
    if (name_->otype == ObjType::Foreign && static_cast<const Foreign *>(name_.get())->is_text())
        return obj_str(name_.get());
    throw TypeError("__str__ returned non-string (type " + obj_class_name(name_.get()) + ")");
}

std::string PrefixSymbol::class_text() const { return host_text(Shown::ClassText, this, kind_name(kind_)); }
std::string PrefixSymbol::class_name() const { return host_text(Shown::ClassName, this, kind_name(kind_)); }

bool PrefixSymbol::has_attr(const char *attr) const { return std::string_view(attr) == "name"; }

ObjRef PrefixSymbol::get_attr(const char *attr) const {
    if (std::string_view(attr) == "name")
        return name_value();
    return {};
}

ObjRef PrefixSymbol::rebuild_quantifier(const ObjRef &, const ObjRef &) const {
    throw TypeError("a prefix symbol is not a quantifier");
}

Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, std::string name, ObjRef host_name, const void *klass) {
    switch (kind) {
    case SymbolKind::Constant: return Ref<PrefixSymbol>(new PrefixConstant(kind, std::move(name), std::move(host_name), klass));
    case SymbolKind::Variable: return Ref<PrefixSymbol>(new PrefixVariable(kind, std::move(name), std::move(host_name), klass));
    default: return Ref<PrefixSymbol>(new PrefixSymbol(kind, std::move(name), std::move(host_name), klass));
    }
}

Ref<PrefixSymbol> make_prefix_symbol(SymbolKind kind, ObjRef name, const void *klass) {
    switch (kind) {
    case SymbolKind::Constant: return Ref<PrefixSymbol>(new PrefixConstant(kind, std::move(name), klass));
    case SymbolKind::Variable: return Ref<PrefixSymbol>(new PrefixVariable(kind, std::move(name), klass));
    default: return Ref<PrefixSymbol>(new PrefixSymbol(kind, std::move(name), klass));
    }
}

bool symbol_equal(const Object *a, const Object *b) {
    if (a == b)
        return true;
    const PrefixSymbol *x = as_symbol(a), *y = as_symbol(b);
    if (!x || !y)
        return obj_equal(a, b);
    if ((x->klass() || y->klass()) && ((own_protocol_of(x) | own_protocol_of(y)) & kOwnEquality))
        return host_hooks().host_equal(a, b);
    if (x->kind() != y->kind() || x->klass() != y->klass())
        return false;
    if (x->text_name() && y->text_name())
        return x->stored_hash() == y->stored_hash() && x->text() == y->text();
    ObjRef n = x->name_value(), m = y->name_value();
    return obj_equal(n.get(), m.get());
}

uint64_t symbol_hash(const Object *o) { return obj_hash(o); }

// ---- prefixes ---------------------------------------------------------------------------

Prefix::Prefix(Word symbols, const void *klass) : symbols_(std::move(symbols)), klass_(klass) {}
Prefix::~Prefix() = default;

Ref<Prefix> make_prefix(Word symbols) { return Ref<Prefix>(new Prefix(std::move(symbols))); }

Ref<Prefix> Prefix::append(const ObjRef &symbol) const {
    Word w;
    w.reserve(symbols_.size() + 1);
    w = symbols_;
    w.push_back(symbol);
    return make_prefix(std::move(w));
}

bool Prefix::plain_texts() const {
    for (const ObjRef &o : symbols_) {
        const PrefixSymbol *s = as_symbol(o.get());
        if (!s || !s->text_name())
            return false;
    }
    return true;
}

std::string Prefix::to_string() const {
    if (symbols_.empty())
        return "eps";
    std::string out;
    for (size_t i = 0; i < symbols_.size(); ++i) {
        poll_interrupt();
        const PrefixSymbol *s = as_symbol(symbols_[i].get());
        if (!s)
            throw AttributeError("'" + obj_class_name(symbols_[i].get()) + "' object has no attribute 'name'");
        if (!s->text_name())
            throw TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                            obj_class_name(s->name_value().get()) + " found");
        if (i)
            out += '.';
        out += s->text();
    }
    return out;
}

uint64_t word_hash(const Word &w) {
    uint64_t h = hash_mix(kPrefixSeed, w.size());
    for (const ObjRef &o : w) {
        poll_interrupt();
        h = hash_mix(h, obj_hash(o.get()));
    }
    return h;
}

uint64_t Prefix::hash() const { return word_hash(symbols_); }

bool prefix_equal(const Prefix &a, const Prefix &b) {
    if (&a == &b)
        return true;
    if (a.klass() != b.klass() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        poll_interrupt();
        if (!symbol_equal(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

bool Prefix::equals(const Object &other) const {
    auto *p = other.otype == ObjType::Foreign && &typeid(other) == &typeid(Prefix) ? static_cast<const Prefix *>(&other)
                                                                                   : nullptr;
    return p && prefix_equal(*this, *p);
}

std::string Prefix::repr() const {
    std::string out = host_text(Shown::QualName, this, "Prefix");
    out += "(symbols=(";
    for (size_t i = 0; i < symbols_.size(); ++i) {
        poll_interrupt();
        if (i)
            out += ", ";
        obj_repr(symbols_[i].get(), out);
    }
    out += symbols_.size() == 1 ? ",))" : "))";
    return out;
}

std::string Prefix::class_text() const { return host_text(Shown::ClassText, this, "Prefix"); }
std::string Prefix::class_name() const { return host_text(Shown::ClassName, this, "Prefix"); }
bool Prefix::has_attr(const char *attr) const { return std::string_view(attr) == "symbols"; }
ObjRef Prefix::get_attr(const char *) const { return {}; }
ObjRef Prefix::rebuild_quantifier(const ObjRef &, const ObjRef &) const {
    throw TypeError("a prefix is not a quantifier");
}

// ---- substitutions -----------------------------------------------------------------------

PrefixSubst PrefixSubst::bind(const ObjRef &var, WordRef term) const {
    PrefixSubst out;
    out.map_ = map_;
    for (size_t i = 0; i < map_.size(); ++i) {
        poll_interrupt();
        const Word &w = *map_.value(i);
        size_t k = 0;
        while (k < w.size() && !symbol_equal(w[k].get(), var.get()))
            ++k;
        if (k == w.size())
            continue;  // shared: nothing to replace
        auto nw = std::make_shared<Word>();
        nw->reserve(w.size() + term->size());
        nw->insert(nw->end(), w.begin(), w.begin() + std::ptrdiff_t(k));
        for (; k < w.size(); ++k) {
            if (symbol_equal(w[k].get(), var.get()))
                nw->insert(nw->end(), term->begin(), term->end());
            else
                nw->push_back(w[k]);
        }
        out.map_.value(i) = std::move(nw);
    }
    out.map_.set(var, std::move(term));
    return out;
}

Word PrefixSubst::apply(const Word &w) const {
    Word out;
    out.reserve(w.size());
    for (const ObjRef &s : w) {
        poll_interrupt();
        if (is_prefix_variable(s.get()))
            if (const WordRef *b = get(s.get())) {
                out.insert(out.end(), (*b)->begin(), (*b)->end());
                continue;
            }
        out.push_back(s);
    }
    return out;
}

size_t PrefixSubst::cells() const noexcept {
    size_t n = map_.size();
    for (size_t i = 0; i < map_.size(); ++i)
        n += map_.value(i)->size();
    return n;
}

// ---- unification -------------------------------------------------------------------------

namespace {

using SubstRef = std::shared_ptr<const PrefixSubst>;

// A word of the search: a shared sequence read from `off` on.
struct View {
    WordRef w;
    size_t off = 0;
    size_t size() const { return w->size() - off; }
    bool empty() const { return off >= w->size(); }
    const Object *head() const { return (*w)[off].get(); }
};

View make_view(Word w) { return View{std::make_shared<const Word>(std::move(w)), 0}; }

const WordRef &empty_word() {
    static const WordRef e = std::make_shared<const Word>();
    return e;
}

// The rest of `v` after `skip` symbols, instantiated once under `s`.
View instantiate(const View &v, size_t skip, const PrefixSubst &s) {
    Word out;
    out.reserve(v.size() - skip);
    for (size_t i = v.off + skip; i < v.w->size(); ++i) {
        poll_interrupt();
        const ObjRef &o = (*v.w)[i];
        if (is_prefix_variable(o.get()))
            if (const WordRef *b = s.get(o.get())) {
                out.insert(out.end(), (*b)->begin(), (*b)->end());
                continue;
            }
        out.push_back(o);
    }
    return make_view(std::move(out));
}

// A bound word followed by the rest of `v` after its head.
View replace_head(const WordRef &bound, const View &v) {
    Word out;
    out.reserve(bound->size() + v.size() - 1);
    out.insert(out.end(), bound->begin(), bound->end());
    out.insert(out.end(), v.w->begin() + std::ptrdiff_t(v.off + 1), v.w->end());
    return make_view(std::move(out));
}

size_t total_cells(const View &a, const View &b, const PrefixSubst &s) { return a.size() + b.size() + s.cells(); }

struct Task {
    View w1, w2;
    SubstRef sub;
    // Set for a pending run of binding branches of `var`: the variable is
    // the head of w1 (left) or of w2; `next` is the next prefix length.
    ObjRef var;
    bool left = true;
    size_t next = 0;
    // Bound heads replaced by non-empty words since the last binding (only
    // a start outside the contract does that), and the limit of such runs.
    size_t replaced = 0, limit = 0;
};

struct Search {
    SubstRef start;
    UnifyResult result;
    size_t cells = 0;
    std::vector<Task> stack;

    void emit(const SubstRef &s) {
        cells += s->cells() + 1;
        if (cells > kUnifyResultBudget)
            throw MemoryError("prefix unification: the unifiers found hold more than " +
                              std::to_string(kUnifyResultBudget) + " symbols");
        result.substs.push_back(s);
        result.is_start.push_back(s == start);
    }

    // Replaces a bound head; guards against a start outside the contract.
    static void count_replacement(Task &t, const WordRef &bound) {
        if (bound->empty())
            return;
        if (t.replaced == 0)
            t.limit = (t.sub->size() + 1) * (total_cells(t.w1, t.w2, *t.sub) + 1);
        if (++t.replaced > t.limit)
            throw RecursionError("prefix unification does not end: the start substitution binds a variable to a "
                                 "word that leads back to it");
    }

    // The next binding branch of a pending run; false when the run is over.
    bool next_branch(Task &gen, Task &child) {
        const View &own = gen.left ? gen.w1 : gen.w2;
        const View &other = gen.left ? gen.w2 : gen.w1;
        if (gen.next == 0) {
            // The empty-word branch: the other word passes on unchanged.
            auto ns = std::make_shared<const PrefixSubst>(gen.sub->bind(gen.var, empty_word()));
            View rest = instantiate(own, 1, *ns);
            child = Task{};
            child.w1 = gen.left ? rest : other;
            child.w2 = gen.left ? other : rest;
            child.sub = std::move(ns);
            gen.next = 1;
            return true;
        }
        size_t k = gen.next;
        if (k > other.size())
            return false;
        // A prefix that reaches the variable itself, and every longer one, is skipped.
        if (symbol_equal((*other.w)[other.off + k - 1].get(), gen.var.get()))
            return false;
        auto slice = std::make_shared<const Word>(other.w->begin() + std::ptrdiff_t(other.off),
                                                  other.w->begin() + std::ptrdiff_t(other.off + k));
        auto ns = std::make_shared<const PrefixSubst>(gen.sub->bind(gen.var, slice));
        View rest_own = instantiate(own, 1, *ns);
        View rest_other = instantiate(other, k, *ns);
        child = Task{};
        child.w1 = gen.left ? rest_own : rest_other;
        child.w2 = gen.left ? rest_other : rest_own;
        child.sub = std::move(ns);
        gen.next = k + 1;
        return true;
    }

    void run(Task first) {
        stack.push_back(std::move(first));
        while (!stack.empty()) {
            poll_interrupt();
            if (stack.back().var) {
                Task child;
                if (next_branch(stack.back(), child))
                    stack.push_back(std::move(child));
                else
                    stack.pop_back();
                continue;
            }
            Task t = std::move(stack.back());
            stack.pop_back();
            step(std::move(t));
        }
    }

    // Follows one task until it ends, emits, or opens a run of branches.
    void step(Task t) {
        for (;;) {
            poll_interrupt();
            // Rule 1: strip equal heads.
            while (!t.w1.empty() && !t.w2.empty() && symbol_equal(t.w1.head(), t.w2.head())) {
                poll_interrupt();
                ++t.w1.off;
                ++t.w2.off;
            }
            if (t.w1.empty() && t.w2.empty()) {
                emit(t.sub);
                return;
            }
            if (t.w1.empty() || t.w2.empty()) {
                bool left = t.w2.empty();
                View &own = left ? t.w1 : t.w2;
                const Object *s = own.head();
                if (!is_prefix_variable(s))
                    return;
                if (const WordRef *b = t.sub->get(s)) {
                    WordRef bound = *b;
                    count_replacement(t, bound);
                    own = replace_head(bound, own);
                    continue;
                }
                auto ns = std::make_shared<const PrefixSubst>(t.sub->bind(ObjRef(const_cast<Object *>(s)), empty_word()));
                own = instantiate(own, 1, *ns);
                t.sub = std::move(ns);
                t.replaced = 0;
                continue;
            }
            const Object *s1 = t.w1.head(), *s2 = t.w2.head();
            bool left;
            if (is_prefix_variable(s1))
                left = true;
            else if (is_prefix_variable(s2))
                left = false;
            else
                return;  // two different constants, or plain symbols
            const Object *s = left ? s1 : s2;
            View &own = left ? t.w1 : t.w2;
            if (const WordRef *b = t.sub->get(s)) {
                WordRef bound = *b;
                count_replacement(t, bound);
                own = replace_head(bound, own);
                continue;
            }
            Task gen;
            gen.w1 = std::move(t.w1);
            gen.w2 = std::move(t.w2);
            gen.sub = std::move(t.sub);
            gen.var = ObjRef(const_cast<Object *>(s));
            gen.left = left;
            gen.next = 0;
            stack.push_back(std::move(gen));
            return;
        }
    }
};

}  // namespace

UnifyResult unify_words(Word w1, Word w2, std::shared_ptr<const PrefixSubst> start) {
    if (!start)
        start = std::make_shared<const PrefixSubst>();
    Search s;
    s.start = start;
    Task t;
    t.w1 = View{std::make_shared<const Word>(std::move(w1)), 0};
    t.w2 = View{std::make_shared<const Word>(std::move(w2)), 0};
    t.sub = std::move(start);
    s.run(std::move(t));
    return std::move(s.result);
}

UnifyResult unify_prefixes(const Prefix &p1, const Prefix &p2, std::shared_ptr<const PrefixSubst> start) {
    if (!start)
        start = std::make_shared<const PrefixSubst>();
    Word a = start->apply(p1.symbols());
    Word b = start->apply(p2.symbols());
    return unify_words(std::move(a), std::move(b), std::move(start));
}

// ---- admissibility ---------------------------------------------------------------------

namespace {

// Three-colour depth-first search (0 not searched, 1 on the current path,
// 2 finished) over `base` edges joined with `more` edges (null, or indexed
// like the nodes), from `roots` (null: every node in order).
bool search_cycle(const std::vector<std::vector<uint32_t>> &base, const std::vector<std::vector<uint32_t>> *more,
                  const std::vector<uint32_t> *roots) {
    const size_t n = more ? more->size() : base.size();
    std::vector<uint8_t> colour(n, 0);
    // Per path entry: the node and the next edge to follow (base edges
    // first, then the extra ones).
    std::vector<std::pair<uint32_t, size_t>> path;
    auto degree = [&](uint32_t u) {
        return (u < base.size() ? base[u].size() : 0) + (more ? (*more)[u].size() : 0);
    };
    auto edge = [&](uint32_t u, size_t k) {
        size_t b = u < base.size() ? base[u].size() : 0;
        return k < b ? base[u][k] : (*more)[u][k - b];
    };
    const size_t nroots = roots ? roots->size() : n;
    for (size_t r = 0; r < nroots; ++r) {
        uint32_t root = roots ? (*roots)[r] : uint32_t(r);
        if (colour[root])
            continue;
        colour[root] = 1;
        path.push_back({root, 0});
        while (!path.empty()) {
            poll_interrupt();
            auto &[u, next] = path.back();
            if (next == degree(u)) {
                colour[u] = 2;
                path.pop_back();
                continue;
            }
            uint32_t v = edge(u, next++);
            if (colour[v] == 1)
                return true;
            if (colour[v] == 0) {
                colour[v] = 1;
                path.push_back({v, 0});
            }
        }
    }
    return false;
}

bool has_cycle(const std::vector<std::vector<uint32_t>> &succ, const std::vector<uint32_t> *roots) {
    return search_cycle(succ, nullptr, roots);
}


}  // namespace

bool is_admissible(const TreeOrder &tree, const PrefixSubst &subst) {
    ValueMap<uint32_t> index;
    std::vector<std::vector<uint32_t>> succ;
    auto node = [&](const ObjRef &o) -> uint32_t {
        poll_interrupt();
        auto [i, inserted] = index.insert(o, uint32_t(succ.size()));
        if (inserted)
            succ.emplace_back();
        return uint32_t(i);
    };
    for (const auto &[key, below] : tree.entries) {
        uint32_t k = node(key);
        std::vector<uint32_t> out;
        out.reserve(below.size());
        for (const ObjRef &b : below)
            out.push_back(node(b));
        succ[k] = std::move(out);  // a later entry for the same key replaces it
    }
    for (size_t i = 0; i < subst.size(); ++i) {
        const ObjRef &v = subst.var_at(i);
        uint32_t vi = node(v);
        for (const ObjRef &s : *subst.word_at(i)) {
            uint32_t si = node(s);
            if (!symbol_equal(s.get(), v.get()))
                succ[si].push_back(vi);
        }
    }
    return !has_cycle(succ, nullptr);
}

OrderGraph::OrderGraph(const TreeOrder &tree) {
    for (const auto &[key, below] : tree.entries) {
        uint32_t k = node(key);
        std::vector<uint32_t> out;
        out.reserve(below.size());
        for (const ObjRef &b : below)
            out.push_back(node(b));
        set_successors(k, std::move(out));
    }
    finish();
}

uint32_t OrderGraph::node(const ObjRef &o) {
    poll_interrupt();
    auto [i, inserted] = index_.insert(o, uint32_t(succ_.size()));
    if (inserted)
        succ_.emplace_back();
    return uint32_t(i);
}

void OrderGraph::set_successors(uint32_t key, std::vector<uint32_t> successors) {
    succ_[key] = std::move(successors);
}

void OrderGraph::finish() { tree_cyclic_ = has_cycle(succ_, nullptr); }

bool OrderGraph::admits(const PrefixSubst &subst) const {
    if (tree_cyclic_)
        return false;
    // Every cycle passes through a substitution edge, so through one of the
    // bound variables: search from those only. Symbols outside the tree get
    // numbers past the tree's; the extra edges are kept beside the tree's.
    const uint32_t base = uint32_t(succ_.size());
    ValueMap<uint32_t> extra;
    std::unordered_map<uint32_t, std::vector<uint32_t>> added;
    std::vector<uint32_t> roots;
    auto node = [&](const ObjRef &o) -> uint32_t {
        poll_interrupt();
        if (const uint32_t *i = index_.get(o.get()))
            return *i;
        auto [i, inserted] = extra.insert(o, base + uint32_t(extra.size()));
        return extra.value(i);
    };
    for (size_t i = 0; i < subst.size(); ++i) {
        const ObjRef &v = subst.var_at(i);
        uint32_t vi = node(v);
        roots.push_back(vi);
        for (const ObjRef &s : *subst.word_at(i)) {
            uint32_t si = node(s);
            if (!symbol_equal(s.get(), v.get()))
                added[si].push_back(vi);
        }
    }
    if (added.empty())
        return true;
    // Colours by stamp: a node is on the path when marked `stamp + 1`,
    // finished when marked `stamp + 2`, unsearched otherwise.
    if (marks_.size() < base + extra.size())
        marks_.resize(base + extra.size(), 0);
    if (stamp_ > UINT64_MAX - 4) {
        std::fill(marks_.begin(), marks_.end(), 0);
        stamp_ = 0;
    }
    stamp_ += 3;
    const uint64_t on_path = stamp_ + 1, finished = stamp_ + 2;
    static const std::vector<uint32_t> none;
    auto extra_of = [&](uint32_t u) -> const std::vector<uint32_t> & {
        auto it = added.find(u);
        return it == added.end() ? none : it->second;
    };
    std::vector<std::pair<uint32_t, size_t>> path;
    for (uint32_t root : roots) {
        if (marks_[root] == on_path || marks_[root] == finished)
            continue;
        marks_[root] = on_path;
        path.push_back({root, 0});
        while (!path.empty()) {
            poll_interrupt();
            auto &[u, next] = path.back();
            const size_t own = u < base ? succ_[u].size() : 0;
            const std::vector<uint32_t> &more = extra_of(u);
            if (next == own + more.size()) {
                marks_[u] = finished;
                path.pop_back();
                continue;
            }
            uint32_t v = next < own ? succ_[u][next] : more[next - own];
            ++next;
            if (marks_[v] == on_path)
                return false;
            if (marks_[v] != finished) {
                marks_[v] = on_path;
                path.push_back({v, 0});
            }
        }
    }
    return true;
}

}  // namespace orv
