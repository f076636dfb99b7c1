// The Python-visible records of the LJT prover: sequents, derivation nodes
// and trees, and the one-line text of a sequent. Walks over derivations are
// in ljt_walks.cpp; the search is in ljt_search.cpp and ljt_decide.cpp.
#include "constructive/ljt.h"

#include "constructive/common.h"
#include "core/fold.h"
#include "core/interrupt.h"
#include "core/text_tasks.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace orv {

// ---- object protocol ----------------------------------------------------------------

std::string LJTObject::class_text() const { return host_text(Shown::ClassText, this, plain_name()); }

// With `klass` set, the instance belongs to a caller's subclass, so the host is asked for the
// class name through `host_text`. Otherwise the fixed `plain_name()` is used.
std::string LJTObject::class_name() const {
    return klass ? host_text(Shown::ClassName, this, plain_name()) : std::string(plain_name());
}

std::string LJTObject::qualname() const {
    return klass ? host_text(Shown::QualName, this, plain_name()) : std::string(plain_name());
}

// Wraps the class name in single quotes, e.g. 'Sequent'.
std::string LJTObject::noun() const { return std::string(1, '\'').append(class_name()).append(1, '\''); }

// One function-local static, so every caller reads and fills the same hook table; its function
// pointers start null.
LJTHooks &ljt_hooks() {
    static LJTHooks hooks;
    return hooks;
}

namespace {

// Writes the items as a host tuple would appear: "()" for none, "(a,)" for one item (the trailing
// comma marks a one-element tuple), "(a, b)" for two.
void tuple_repr(std::span<const Object *const> items, std::string &out) {
    out += '(';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        obj_repr(items[i], out);
    }
    if (items.size() == 1)
        out += ',';
    out += ')';
}

// Casts return null for any other object type, so callers use them both as a type test and as the
// cast.
const LJTProofNode *as_ljt_node(const Object *o) { return dynamic_cast<const LJTProofNode *>(o); }
const Sequent *as_sequent(const Object *o) { return dynamic_cast<const Sequent *>(o); }

}  // namespace

// ---- Sequent ----------------------------------------------------------------------

Sequent::Sequent(std::vector<ObjRef> ants, ObjRef succ, const void *klass_)
    : LJTObject(klass_), succedent(std::move(succ)), count_(ants.size()) {
    // With no antecedents, no array and no holder are made: `items_` stays null, `count_` stays 0,
    // and the destructor has nothing to free.
    if (ants.empty())
        return;
    // Here the pointer array is the sequent's own, and `items_apart_` tells the destructor to
    // delete it.
    items_ = new const Object *[count_];
    items_apart_ = true;
    for (size_t i = 0; i < count_; ++i)
        items_[i] = ants[i].get();
    // Moves the references into a fresh `SharedFormulas` so that the raw pointers in `items_` stay
    // alive. `hold` raises its count to 1, and the drop in the destructor then deletes it.
    holder_ = new SharedFormulas(std::move(ants));
    holder_->hold();
}

Sequent::Sequent(const SharedFormulas &formulas, std::span<const Object *const> ants, ObjRef succ,
                 const Object **items)
    : LJTObject(nullptr), succedent(std::move(succ)), holder_(&formulas), items_(items), count_(ants.size()) {
    // `items` is the tail of the block that `make` allocated. Only the pointers are copied; the
    // references stay in `formulas`, which `hold` keeps alive for the life of this sequent.
    std::copy(ants.begin(), ants.end(), items_);
    holder_->hold();
}

Ref<Sequent> Sequent::make(const SharedFormulas &formulas, std::span<const Object *const> ants, ObjRef succ) {
    // Guarantees that the pointer array placed right after the object is correctly aligned.
    static_assert(sizeof(Sequent) % alignof(const Object *) == 0);
    // One allocation holds the object and its antecedent pointers. For 3 antecedents that is
    // `sizeof(Sequent)` plus 3 pointers, and the class's `operator delete` frees it as one block.
    void *block = ::operator new(sizeof(Sequent) + ants.size() * sizeof(const Object *));
    auto *items = reinterpret_cast<const Object **>(static_cast<char *>(block) + sizeof(Sequent));
    return Ref<Sequent>(new (block) Sequent(formulas, ants, std::move(succ), items));
}

// Drops this sequent's reference to the holder, which deletes it at the last drop. The array is
// deleted only when it was allocated apart; a `make` array goes with the block.
Sequent::~Sequent() {
    if (holder_)
        holder_->drop();
    if (items_apart_)
        delete[] items_;
}

std::vector<ObjRef> Sequent::antecedent_refs() const {
    std::vector<ObjRef> out;
    out.reserve(count_);
    for (const Object *a : antecedents())
        out.emplace_back(const_cast<Object *>(a));
    return out;
}

// The hash is computed once and cached. It mixes the count, each antecedent in order, then the
// succedent, so reordered antecedents usually hash differently.
uint64_t Sequent::hash() const {
    if (hash_ready_)
        return hash_;
    uint64_t h = hash_mix(0x5E0E17ull, count_);
    for (const Object *a : antecedents())
        h = hash_mix(h, obj_hash(a));
    h = hash_mix(h, obj_hash(succedent.get()));
    hash_ = h;
    hash_ready_ = true;
    return h;
}

// Equal only for the same `klass`, the same count, equal antecedents position by position, and an
// equal succedent. A subclass instance never equals a plain sequent with the same fields.
bool Sequent::equals(const Object &other) const {
    auto *o = as_sequent(&other);
    if (!o)
        return false;
    if (o == this)
        return true;
    if (o->klass != klass || o->count_ != count_)
        return false;
    for (size_t i = 0; i < count_; ++i)
        if (!obj_equal(items_[i], o->items_[i]))
            return false;
    return obj_equal(succedent.get(), o->succedent.get());
}

// Produces e.g. `Sequent(antecedents=(a,), succedent=b)`, with the host's qualified name when
// `klass` is set.
std::string Sequent::repr() const {
    std::string out = qualname() + "(antecedents=";
    tuple_repr(antecedents(), out);
    out += ", succedent=";
    obj_repr(succedent.get(), out);
    out += ')';
    return out;
}

// Always uses infix notation, e.g. `a, b ==> c`.
std::string Sequent::str() const {
    std::string out;
    sequent_text(antecedents(), succedent.get(), "infix", true, out);
    return out;
}

// ---- LJTProofNode -----------------------------------------------------------------

LJTProofNode::LJTProofNode(ObjRef seq, ObjRef r, std::vector<ObjRef> prem, const void *klass_)
    : LJTObject(klass_), sequent(std::move(seq)), rule(std::move(r)), premises(std::move(prem)) {}

LJTProofNode::LJTProofNode(ObjRef seq, ObjRef r, ObjRef host, bool is_tuple, const void *klass_)
    : LJTObject(klass_), sequent(std::move(seq)), rule(std::move(r)), host_premises(std::move(host)),
      host_is_tuple(is_tuple) {}

LJTProofNode::~LJTProofNode() = default;

// Uses `fold_into_nodes` with the callbacks below. `finish` reads a child node's cached `hash_`
// directly, so children must be finished before their parent; a node already `ready` is not hashed
// again.
uint64_t ljt_node_hash(const LJTProofNode *root) {
    // Bottom-up over the nodes whose hash is still missing; a node whose
    // premises are a host collection hashes the collection.
    struct Hashes {
        bool ready(const LJTProofNode *n) const { return n->hash_ready_; }
        // Only nodes whose premises are a plain list report true here. A node with a host
        // collection hashes that collection as a whole in `finish`.
        bool waits(const LJTProofNode *n) const { return !n->host_premises; }
        void children(const LJTProofNode *n, std::vector<const LJTProofNode *> &out) const {
            for (auto &p : n->premises)
                if (auto *c = as_ljt_node(p.get()))
                    out.push_back(c);
        }
        void finish(const LJTProofNode *n) const {
            uint64_t h = hash_mix(0x4C4A54ull, obj_hash(n->sequent.get()));
            h = hash_mix(h, obj_hash(n->rule.get()));
            if (n->host_premises) {
                h = hash_mix(h, obj_hash(n->host_premises.get()));
            } else {
                // The premise count is mixed in before the premises themselves, so lists like (a,
                // b) and (a), (b) split differently do not simply chain the same way.
                h = hash_mix(h, n->premises.size());
                for (auto &p : n->premises) {
                    auto *c = as_ljt_node(p.get());
                    h = hash_mix(h, c ? c->hash_ : obj_hash(p.get()));
                }
            }
            n->hash_ = h;
            n->hash_ready_ = true;
        }
    } w;
    fold_into_nodes(root, w);
    // `finish` has set `hash_` on the root by now, including when it was already cached.
    return root->hash_;
}

uint64_t LJTProofNode::hash() const { return ljt_node_hash(this); }

namespace {

// Elements of a node's premises for comparison; false when they are a host
// collection that is not a tuple.
bool premise_items(const LJTProofNode *n, std::vector<ObjRef> &out) {
    if (!n->host_premises) {
        out = n->premises;
        return true;
    }
    // A host collection that is not a tuple has no element-wise comparison, so `equals` reports
    // such a pair as unequal.
    if (!n->host_is_tuple)
        return false;
    // Only a `Foreign` value yields elements; any other host value is compared as if empty.
    out = n->host_premises->otype == ObjType::Foreign
              ? static_cast<const Foreign *>(n->host_premises.get())->items()
              : std::vector<ObjRef>{};
    return true;
}

}  // namespace

// Iterative, with an explicit stack of pairs, so deep derivations never grow the C++ stack.
// Interruption is polled once per pair.
bool LJTProofNode::equals(const Object &other) const {
    std::vector<std::pair<const Object *, const Object *>> todo{{this, &other}};
    std::vector<ObjRef> keep;  // elements read from host collections
    while (!todo.empty()) {
        poll_interrupt();
        auto [a, b] = todo.back();
        todo.pop_back();
        if (a == b)
            continue;
        auto *x = as_ljt_node(a), *y = as_ljt_node(b);
        // A node paired with a non-node is unequal. Two non-nodes fall back to generic equality.
        if (!x || !y) {
            if (x || y)
                return false;
            if (!obj_equal(a, b))
                return false;
            continue;
        }
        if (x->klass != y->klass)
            return false;
        if (!obj_equal(x->sequent.get(), y->sequent.get()) || !obj_equal(x->rule.get(), y->rule.get()))
            return false;
        // When both premises are host collections and at least one is not a tuple, the collections
        // are compared as host values instead of element by element.
        if (x->host_premises && y->host_premises && !(x->host_is_tuple && y->host_is_tuple)) {
            if (!obj_equal(x->host_premises.get(), y->host_premises.get()))
                return false;
            continue;
        }
        std::vector<ObjRef> px, py;
        if (!premise_items(x, px) || !premise_items(y, py) || px.size() != py.size())
            return false;
        // Pushing in reverse makes the stack pop the first premise pair first, so comparison runs
        // left to right.
        for (size_t i = px.size(); i-- > 0;) {
            todo.emplace_back(px[i].get(), py[i].get());
            keep.push_back(px[i]);
            keep.push_back(py[i]);
        }
    }
    return true;
}

// Output has the form `LJTProofNode(sequent=..., rule=..., premises=(...))`. A single premise in a
// plain list ends in ",)".
std::string LJTProofNode::repr() const {
    // Iterative: derivations may be deep.
    std::string out;
    std::vector<TextTask> st{{nullptr, this}};
    run_text_tasks(st, out, [&](const Object *obj) {
        auto *n = as_ljt_node(obj);
        if (!n) {
            obj_repr(obj, out);
            return;
        }
        out += n->qualname();
        out += "(sequent=";
        obj_repr(n->sequent.get(), out);
        out += ", rule=";
        obj_repr(n->rule.get(), out);
        out += ", premises=";
        // The closing parenthesis is pushed before the premises. Since `st` is a stack, it is
        // emitted after all of them.
        st.push_back({")", nullptr});
        if (n->host_premises)
            st.push_back({nullptr, n->host_premises.get()});
        else
            push_arg_list(st, n->premises, n->premises.size() == 1 ? ",)" : ")");
    });
    return out;
}

// ---- LJTProofTree -----------------------------------------------------------------

LJTProofTree::LJTProofTree(ObjRef r, const void *klass_) : LJTObject(klass_), root(std::move(r)) {}
LJTProofTree::~LJTProofTree() = default;

// GCC 12 inlines operator+ here and reports an impossible memcpy overlap (a
// known -Wrestrict false positive of its string code).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Identity-based: only the class name is shown, e.g. `<LJTProofTree object>`, which matches the
// identity `hash` and `equals`.
std::string LJTProofTree::repr() const { return "<" + qualname() + " object>"; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- sequent text -----------------------------------------------------------------

namespace {

// Accepts only "infix" and "latex", and only when the caller's notation is text. Anything else
// raises e.g. "Unsupported notation: html".
Notation printer_notation(const std::string &notation, bool is_text) {
    if (is_text) {
        if (notation == "infix")
            return Notation::Infix;
        if (notation == "latex")
            return Notation::Latex;
    }
    throw ValueError("Unsupported notation: " + notation);
}

}  // namespace

void sequent_text(std::span<const Object *const> ants, const Object *succ, const std::string &notation,
                  bool is_text, std::string &out) {
    const bool latex = is_text && notation == "latex";
    // Falsum and verum are written here rather than by the printer. Because `printer_notation`
    // runs only for other formulas, a bad notation throws only when such a formula is printed; a
    // sequent made only of constants prints without error.
    auto fmt = [&](const Object *f) {
        if (is_falsum(f))
            out += latex ? "\\bot" : "_bot";
        else if (is_verum(f))
            out += latex ? "\\top" : "_top";
        else
            to_string(f, printer_notation(notation, is_text), out);
    };
    for (size_t i = 0; i < ants.size(); ++i) {
        if (i)
            out += ", ";
        fmt(ants[i]);
    }
    out += latex ? " \\vdash " : " ==> ";
    fmt(succ);
}

// A plain core `Sequent` (no `klass`) is printed directly, with Str and Default both giving infix.
// Subclass instances and host objects go to the hook, and with no hook set a TypeError is raised.
std::string any_sequent_text(const Object *seq, SequentTextMode mode) {
    if (auto *s = as_sequent(seq); s && !s->klass) {
        std::string out;
        sequent_text(s->antecedents(), s->succedent.get(), mode == SequentTextMode::Latex ? "latex" : "infix", true,
                     out);
        return out;
    }
    if (ljt_hooks().sequent_text)
        return ljt_hooks().sequent_text(seq, mode);
    throw TypeError("cannot print a sequent of class " + obj_class_name(seq));
}

}  // namespace orv
