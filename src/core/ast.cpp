/*
 * Builds and compares the term and formula nodes. Each constructor checks its symbol and arity
 * where asked and records through note_field whether a field is a host value. It stores a hash
 * when no field is host-owned and calls note_walk for the walk flags and depth. Compound formulas
 * then derive a list of keyed free variables from their children's stored lists, sharing a child's
 * list when it is the whole result. node_equal and node_repr walk a tree with explicit stacks and
 * leave host values, and caller subclasses with their own protocol, to the host. ObjSet is a hash
 * set that scans up to eight items and then keeps an open-addressing index table; VarUnion
 * collects distinct variables.
 */
#include "core/ast.h"

#include "core/bound_scopes.h"
#include "core/text_tasks.h"

#include "core/host_path.h"
#include "core/interrupt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <memory>
#include <unordered_map>

namespace orv {

void append_quoted(std::string &out, const std::string &s);

// Indexed by the numeric value of NodeKind, so its order must follow the enumeration; kind_name
// does no range check and is only valid for kinds below kNodeKinds.
static const char *const kKindNames[kNodeKinds] = {
    "Variable", "Constant", "FunctionApp", "PredicateApp", "Equality", "Not",
    "And", "Or", "Implies", "Iff", "Forall", "Exists",
    "ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc", "Term", "Formula",
};

const char *kind_name(NodeKind k) noexcept { return kKindNames[int(k)]; }


// ---- hashing ----------------------------------------------------------------

uint64_t Node::seed() const noexcept {
    // The kind is mixed in as kind + 1 and, for an instance of a caller's subclass, the class
    // pointer too, so that nodes of different kinds or classes hash apart even when their fields
    // agree.
    uint64_t h = hash_mix(0xC0FFEE123ull, uint64_t(kind) + 1);
    if (klass)
        h = hash_mix(h, reinterpret_cast<uintptr_t>(klass));
    return h;
}

// A host kind object is hashed as itself; without one, the built-in kind value is mixed with a
// fixed tag.
static uint64_t kind_hash(const Variable *v) {
    return v->kind_obj ? obj_hash(v->kind_obj.get()) : hash_mix(0x4B494E44ull, uint64_t(v->vkind));
}

// Hashes only a leaf's own fields on top of its seed: a variable's sort, id and kind, a constant's
// sort and name, a bare term's sort; any other kind gets the seed alone. Constructors call it only
// when no field is host-owned.
uint64_t compute_leaf_hash(const Node *n) {
    uint64_t h = n->seed();
    switch (n->kind) {
    case NodeKind::Variable: {
        auto *v = static_cast<const Variable *>(n);
        h = hash_mix(h, obj_hash(v->sort().get()));
        h = hash_mix(h, uint64_t(v->id));
        h = hash_mix(h, kind_hash(v));
        break;
    }
    case NodeKind::Constant: {
        auto *c = static_cast<const Constant *>(n);
        h = hash_mix(h, obj_hash(c->sort().get()));
        h = hash_mix(h, obj_hash(c->name.get()));
        break;
    }
    case NodeKind::TermBase:
        h = hash_mix(h, obj_hash(static_cast<const TermNode *>(n)->sort().get()));
        break;
    default: break;
    }
    return h;
}


// Only foreign (host) objects count as host-owned; null does not.
static bool host_owned(const Object *o) { return o && o->otype == ObjType::Foreign; }

// Sets host_values_ when the field is itself a host object, a node that already holds host values,
// or a caller's subclass whose overrides hook reports its own equality or hash. The flag is never
// cleared, so it spreads upward as parents are built. Because this function is noexcept, an
// exception from the hook is caught here and treated like a positive answer.
void Node::note_field(const Object *o) noexcept {
    if (host_owned(o))
        host_values_ = true;
    else if (const Node *n = as_node(o); n && n->host_values_)
        host_values_ = true;
    else if (n && n->klass && host_hooks().overrides) {
        // A caller's subclass that compares or hashes in its own way.
        try {
            if (host_hooks().overrides(n) & (kOwnEquality | kOwnHash))
                host_values_ = true;
        } catch (...) {
            host_values_ = true;
        }
    }
}

// ---- walk facts ------------------------------------------------------------------

static uint8_t walk_flags_of(const Object *o) noexcept {
    // A non-node has no flags, so a parent that needs a flag on every child loses it.
    const Node *n = as_node(o);
    return n ? n->walk_flags() : 0;
}

// The walk flags of a term that carry over to an application holding it
// (`kPlain`, `kKeyed`); 0 for anything else.
static uint8_t term_flags(const Object *o) noexcept {
    // Bare TermBase nodes and formulas give 0, which clears kPlain and kKeyed on the application
    // that holds them.
    const Node *n = as_node(o);
    return n && n->is_term_kind() && n->kind != NodeKind::TermBase ? n->walk_flags() & (Node::kPlain | Node::kKeyed)
                                                                   : 0;
}

static uint8_t args_flags(const std::vector<ObjRef> &args) noexcept {
    // Starts with both bits and keeps only those every argument has; an application or atom with
    // no arguments keeps both.
    uint8_t f = Node::kPlain | Node::kKeyed;
    for (auto &a : args)
        f &= term_flags(a.get());
    return f;
}

uint64_t var_key(const Variable *v) noexcept {
    // Packs a variable into a nonzero key: bit 63 set, the id from bit 4 up, a two-bit sort code
    // at bits 2 and 3, the variable kind in the low bits. Example: id 5 of sort Nat gives 2^63 +
    // 80 + 4 + the kind value. The id must be below 2^58 so the shifted id stays below bit 62. A
    // subclass, a host kind object, a larger id or any other sort gives 0, meaning no key; keyed
    // variables with equal keys share id, sort and kind.
    constexpr int64_t kMaxId = int64_t(1) << 58;
    if (v->klass || v->kind_obj || v->id >= kMaxId)
        return 0;
    const Object *s = v->sort().get();
    uint64_t code = s == sort_ind() ? 0 : s == sort_nat() ? 1 : s == sort_bool() ? 2 : 3;
    if (code == 3)
        return 0;
    return (uint64_t(1) << 63) | (uint64_t(v->id) << 4) | (code << 2) | uint64_t(v->vkind);
}

// The depth of a formula with children of the given stored depths, 0 when a
// child has none or the result does not fit.
static uint32_t depth_over(uint32_t a, uint32_t b) noexcept {
    // Zero means unknown: an unknown child keeps the parent unknown, and a depth that would pass
    // UINT32_MAX becomes unknown too. Example: children of depth 3 and 1 give 4.
    if (a == 0 || b == 0)
        return 0;
    uint32_t m = a > b ? a : b;
    return m == UINT32_MAX ? 0 : m + 1;
}
// The one-child form: an operand of depth 2 gives 3.
static uint32_t depth_over(uint32_t a) noexcept { return depth_over(a, a); }

static uint32_t depth_of(const Object *o) noexcept {
    // A non-node has no stored depth and counts as unknown.
    const Node *n = as_node(o);
    return n ? n->stored_depth() : 0;
}

void Node::note_walk() noexcept {
    // A node is own when it is no caller's subclass and holds no host values; only own nodes may
    // carry kPlain and kKeyed, and then only when every child carries them as well. note_field
    // must run before this, since it sets host_values_.
    const bool own = !klass && !host_values_;
    const uint8_t kOwn = own ? kPlain | kKeyed : 0;
    uint8_t f = 0;
    switch (kind) {
    case NodeKind::Variable:
        // A variable is plain only once its leaf hash is stored (no host-owned field) and keyed
        // only when var_key gives a key; every variable counts as quantifier-free.
        if (own && hash_ready_)
            f = kPlain | (var_key(static_cast<const Variable *>(this)) ? kKeyed : 0);
        f |= kQuantifierFree;
        break;
    case NodeKind::Constant: f = kQuantifierFree | kOwn; break;
    case NodeKind::FunctionApp:
        f = kQuantifierFree | (kOwn & args_flags(static_cast<const FunctionApp *>(this)->args));
        break;
    case NodeKind::PredicateApp:
        f = kQuantifierFree | (kOwn & args_flags(static_cast<const PredicateApp *>(this)->args));
        // Atoms and equalities start the formula depth at 1; this function sets no depth for
        // terms.
        depth_ = 1;
        break;
    case NodeKind::Equality: {
        auto *e = static_cast<const Equality *>(this);
        f = kQuantifierFree | (kOwn & term_flags(e->left.get()) & term_flags(e->right.get()));
        depth_ = 1;
        break;
    }
    case NodeKind::Not: {
        const Object *o = static_cast<const Not *>(this)->operand.get();
        uint8_t c = walk_flags_of(o);
        // A negation is quantifier-free exactly when its operand is, and then also marks its first
        // and only child as quantifier-free.
        f = (kOwn & c) | (c & kQuantifierFree ? kQuantifierFree | kFirstQuantifierFree : 0);
        depth_ = depth_over(depth_of(o));
        break;
    }
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Iff: {
        auto *b = static_cast<const Binary *>(this);
        uint8_t l = walk_flags_of(b->left.get()), r = walk_flags_of(b->right.get());
        // The first- and second-child bits record each side on its own; the node itself is
        // quantifier-free only when both sides are. Example: And(P, Forall x. Q) gets
        // kFirstQuantifierFree but neither kSecondQuantifierFree nor kQuantifierFree.
        f = (kOwn & l & r) | (l & kQuantifierFree ? kFirstQuantifierFree : 0) |
            (r & kQuantifierFree ? kSecondQuantifierFree : 0) | (l & r & kQuantifierFree);
        depth_ = depth_over(depth_of(b->left.get()), depth_of(b->right.get()));
        break;
    }
    case NodeKind::Forall:
    case NodeKind::Exists: {
        auto *q = static_cast<const Quantifier *>(this);
        const Node *v = as_node(q->variable.get());
        uint8_t c = walk_flags_of(q->body.get());
        uint8_t vf = v && v->kind == NodeKind::Variable ? v->walk_flags() : 0;
        // A quantifier is never quantifier-free itself; its body's bit becomes
        // kFirstQuantifierFree, and kPlain and kKeyed also need the bound variable to be a
        // Variable node carrying them.
        f = (kOwn & vf & c) | (c & kQuantifierFree ? kFirstQuantifierFree : 0);
        depth_ = depth_over(depth_of(q->body.get()));
        break;
    }
    default: break;
    }
    walk_flags_ = f;
}

// ---- construction -------------------------------------------------------------

TermNode::TermNode(ObjRef s, const void *klass_) : Node(NodeKind::TermBase, klass_), sort_(std::move(s)) {
    // note_field must come before the hash: a host-owned sort leaves the hash unstored
    // (hash_ready_ stays false).
    note_field(sort_.get());
    if (!host_owned(sort_.get())) {
        hash_ = compute_leaf_hash(this);
        hash_ready_ = true;
    }
    note_walk();
}
TermNode::~TermNode() = default;

Variable::Variable(int64_t id_, VarKind k, ObjRef s, ObjRef kobj, const void *klass_)
    : TermNode(NodeKind::Variable, klass_, std::move(s)), id(id_), vkind(k), kind_obj(std::move(kobj)) {
    // Rejects a negative id before anything is recorded or hashed.
    if (id < 0)
        throw InvalidFormulaError("Variable ID must be non-negative, got " + std::to_string(id) + ".");
    note_field(sort_.get());
    note_field(kind_obj.get());
    // Both the sort and the kind object must be non-host for the leaf hash to be stored here.
    if (!host_owned(sort_.get()) && !host_owned(kind_obj.get())) {
        hash_ = compute_leaf_hash(this);
        hash_ready_ = true;
    }
    note_walk();
}
Variable::~Variable() = default;

static bool truthy(const Object *o) {
    // Truthiness as used for names: null and an empty text are false, a foreign object answers for
    // itself, and any other object is true.
    if (!o)
        return false;
    switch (o->otype) {
    case ObjType::Str: return !static_cast<const Str *>(o)->value.empty();
    case ObjType::Foreign: return static_cast<const Foreign *>(o)->truthy();
    default: return true;
    }
}

Constant::Constant(ObjRef n, ObjRef s, const void *klass_)
    : TermNode(NodeKind::Constant, klass_, std::move(s)), name(std::move(n)) {
    // A null name or an empty text name is refused here.
    if (!truthy(name.get()))
        throw InvalidFormulaError("Constant name cannot be empty.");
    note_field(sort_.get());
    note_field(name.get());
    if (!host_owned(sort_.get()) && !host_owned(name.get())) {
        hash_ = compute_leaf_hash(this);
        hash_ready_ = true;
    }
    note_walk();
}
Constant::Constant(std::string n, ObjRef s) : Constant(ObjRef(make_str(std::move(n))), std::move(s)) {}
Constant::~Constant() = default;

// Symbols are non-empty texts (of the host's text type or a subclass of
// it), or objects carrying `index` and `arity`.
static void check_symbol(const Object *sym, const char *what, const char *var_class) {
    // A text symbol is accepted when non-empty and a symbol variable always; a foreign object is
    // accepted when it is non-empty text or carries both `index` and `arity`. Anything else, null
    // included, raises an error naming the class text of what was given.
    if (sym && sym->otype == ObjType::Str) {
        if (static_cast<const Str *>(sym)->value.empty())
            throw InvalidFormulaError(std::string(what) + " name cannot be empty.");
        return;
    }
    bool ok;
    if (sym && sym->otype == ObjType::SymVar)
        ok = true;
    else if (sym && sym->otype == ObjType::Foreign) {
        auto *f = static_cast<const Foreign *>(sym);
        if (f->is_text()) {
            if (!f->truthy())
                throw InvalidFormulaError(std::string(what) + " name cannot be empty.");
            return;
        }
        ok = f->has_attr("index") && f->has_attr("arity");
    } else
        ok = false;
    if (!ok)
        throw InvalidFormulaError(std::string(what) + " symbol must be str or " + var_class + ", got " +
                                  obj_class_text(sym) + ".");
}

std::string arity_mismatch_message(const char *cls, const Object *sym, const std::string &arity, size_t nargs) {
    // Example: class "PredicateApp", a symbol shown as P, arity "2" and one argument give
    // "PredicateApp 'P' expected arity 2, got 1 arguments."
    return std::string(cls) + " '" + obj_str(sym) + "' expected arity " + arity + ", got " + std::to_string(nargs) +
           " arguments.";
}

static void check_counts(const Object *sym, int64_t arity, size_t nargs, const char *what, const char *cls) {
    // The negative check comes first so that the unsigned cast below is meaningful; -1 would
    // otherwise become 2^64 - 1.
    if (arity < 0)
        throw InvalidFormulaError(std::string(what) + " arity must be non-negative, got " + std::to_string(arity) +
                                  ".");
    if (uint64_t(arity) != nargs)
        throw InvalidFormulaError(arity_mismatch_message(cls, sym, std::to_string(arity), nargs));
}

void FunctionApp::check_symbol(const Object *func) { orv::check_symbol(func, "Function", "FunctionVariable"); }
void FunctionApp::check_counts(const Object *func, int64_t arity, size_t nargs) {
    orv::check_counts(func, arity, nargs, "Function", "FunctionApp");
}
void FunctionApp::check_header(const Object *func, int64_t arity, size_t nargs) {
    // The symbol is checked before the counts, so a bad symbol is the error reported when both are
    // wrong.
    check_symbol(func);
    check_counts(func, arity, nargs);
}
void PredicateApp::check_symbol(const Object *pred) { orv::check_symbol(pred, "Predicate", "PredicateVariable"); }
void PredicateApp::check_counts(const Object *pred, int64_t arity, size_t nargs) {
    orv::check_counts(pred, arity, nargs, "Predicate", "PredicateApp");
}
void PredicateApp::check_header(const Object *pred, int64_t arity, size_t nargs) {
    check_symbol(pred);
    check_counts(pred, arity, nargs);
}

// Adds the free variables of an argument (or side) of an atom or
// application to `acc`.
static void add_free_of(VarUnion &acc, const Object *arg) {
    // A caller's subclass may carry a `_free_vars` of its own: the general
    // query reads it.
    if (const Node *n = as_node(arg); n && !n->klass) {
        // Own variables, constants and function applications are read directly (a function
        // application through its stored list); any other kind, and any subclass instance, goes
        // through free_variables.
        switch (n->kind) {
        case NodeKind::Variable: acc.add(ObjRef(const_cast<Object *>(arg))); return;
        case NodeKind::Constant: return;
        case NodeKind::FunctionApp:
            for (auto &v : static_cast<const FunctionApp *>(n)->free_vars())
                acc.add(v);
            return;
        default: break;
        }
    }
    for (auto &v : free_variables(arg))
        acc.add(v);
}

void FreeVarCache::set_free_vars(VarList vars, bool keyed) {
    // Keys are stored only for a keyed node with at least one variable; they sit parallel to
    // vars_, one per index, and every slot of the uninitialised buffer is filled below.
    vars_ = std::move(vars);
    if (!keyed || vars_.empty())
        return;
    keys_ = std::make_unique_for_overwrite<uint64_t[]>(vars_.size());
    for (size_t i = 0; i < vars_.size(); ++i)
        keys_[i] = var_key(static_cast<const Variable *>(vars_[i].get()));
}

static uint64_t hash_args(uint64_t h, const std::vector<ObjRef> &args) {
    // The count is mixed first, then each argument's hash in order, so argument order counts.
    h = hash_mix(h, args.size());
    for (auto &a : args)
        h = hash_mix(h, obj_hash(a.get()));
    return h;
}

FunctionApp::FunctionApp(ObjRef f, int64_t ar, std::vector<ObjRef> as, ObjRef rs, const void *klass_,
                         bool checked)
    : TermNode(NodeKind::FunctionApp, klass_, std::move(rs)), func(std::move(f)), arity(ar), args(std::move(as)) {
    // With `checked` true the caller has already validated the symbol and arity.
    if (!checked)
        check_header(func.get(), arity, args.size());
    note_field(func.get());
    for (auto &a : args)
        note_field(a.get());
    // Hash order: seed, symbol, arity, the arguments, then the result sort.
    uint64_t h = hash_mix(seed(), obj_hash(func.get()));
    h = hash_mix(h, uint64_t(arity));
    h = hash_args(h, args);
    hash_ = hash_mix(h, obj_hash(sort_.get()));
    hash_ready_ = true;
    VarUnion acc(VarUnion::Membership::List);
    for (auto &a : args)
        add_free_of(acc, a.get());
    note_walk();
    set_free_vars(acc.take(), false);  // walks reach terms through their atoms
}
FunctionApp::~FunctionApp() = default;

FormulaNode::FormulaNode(const void *klass_) : Node(NodeKind::FormulaBase, klass_) {
    // A bare formula hashes as its seed alone: kind and class.
    hash_ = seed();
    hash_ready_ = true;
}

PredicateApp::PredicateApp(ObjRef p, int64_t ar, std::vector<ObjRef> as, const void *klass_, bool checked)
    : FormulaNode(NodeKind::PredicateApp, klass_), pred(std::move(p)), arity(ar), args(std::move(as)) {
    if (!checked)
        check_header(pred.get(), arity, args.size());
    note_field(pred.get());
    for (auto &a : args)
        note_field(a.get());
    uint64_t h = hash_mix(seed(), obj_hash(pred.get()));
    h = hash_mix(h, uint64_t(arity));
    hash_ = hash_args(h, args);
    hash_ready_ = true;
    note_walk();
    // An atom without arguments stores no free-variable list. Keys are taken only when note_walk,
    // run just before, found the atom keyed, so that call must stay first.
    if (!args.empty()) {
        VarUnion acc(VarUnion::Membership::List);
        for (auto &a : args)
            add_free_of(acc, a.get());
        set_free_vars(acc.take(), has_walk_flag(kKeyed));
    }
}
PredicateApp::PredicateApp(std::string name) : PredicateApp(ObjRef(make_str(std::move(name))), 0, {}) {}
PredicateApp::~PredicateApp() = default;

Equality::Equality(ObjRef l, ObjRef r, const void *klass_)
    : FormulaNode(NodeKind::Equality, klass_), left(std::move(l)), right(std::move(r)) {
    note_field(left.get());
    note_field(right.get());
    // The sides are hashed in order, left then right.
    uint64_t h = hash_mix(seed(), obj_hash(left.get()));
    hash_ = hash_mix(h, obj_hash(right.get()));
    hash_ready_ = true;
    VarUnion acc(VarUnion::Membership::List);
    add_free_of(acc, left.get());
    add_free_of(acc, right.get());
    note_walk();
    set_free_vars(acc.take(), has_walk_flag(kKeyed));
}
Equality::~Equality() = default;

FreeListRef::~FreeListRef() {
    // The last reference destroys the list in place and frees the raw block that make allocated;
    // acquire-release ordering makes earlier use by other threads visible before the block is
    // freed.
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        p_->~FreeList();
        ::operator delete(static_cast<void *>(p_));
    }
}

FreeListRef FreeListRef::make(const FreeList::Entry *e, size_t n) {
    // Every empty request shares one list made on first use, whose static copy holds a reference
    // until exit. Otherwise a single block holds the header followed by the n entries, copied byte
    // for byte from `e`.
    if (n == 0) {
        static const FreeListRef empty = [] {
            return FreeListRef(new (::operator new(sizeof(FreeList))) FreeList(0));
        }();
        return empty;
    }
    void *mem = ::operator new(sizeof(FreeList) + n * sizeof(FreeList::Entry));
    auto *l = new (mem) FreeList(uint32_t(n));
    std::memcpy(static_cast<void *>(l + 1), e, n * sizeof(FreeList::Entry));
    return FreeListRef(l);
}

namespace {
// The free variables of a child of a `kKeyed` formula, as stored by it.
struct FreeSource {
    // An atom's stored keys; null when the atom stored none, and then each key is computed on
    // reading.
    const uint64_t *keys = nullptr;  // an atom's
    const VarList *vars = nullptr;
    const FreeListRef *list = nullptr;  // a compound formula's
    FreeList::Entry one{};               // a variable
    size_t n = 0;
    bool known = false;

    // The argument must be a node: note_free_list builds these only for keyed formulas, whose
    // children all carry flags and so are nodes. A constant has no free variables, a variable is
    // its own single entry, and a compound formula is known only when it stored a list.
    explicit FreeSource(const Object *o) noexcept {
        const Node *c = as_node(o);
        switch (c->kind) {
        case NodeKind::PredicateApp: atom(static_cast<const PredicateApp *>(c)); break;
        case NodeKind::Equality: atom(static_cast<const Equality *>(c)); break;
        case NodeKind::FunctionApp: atom(static_cast<const FunctionApp *>(c)); break;
        case NodeKind::Constant: known = true; break;
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(c);
            one = {var_key(v), v};
            n = 1;
            known = true;
            break;
        }
        case NodeKind::Not:
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff:
        case NodeKind::Forall:
        case NodeKind::Exists:
            list = &static_cast<const CompoundFormula *>(c)->free_list_ref();
            known = list->get() != nullptr;
            n = known ? list->get()->size() : 0;
            break;
        default: break;
        }
    }
    template <typename A> void atom(const A *a) noexcept {
        keys = a->free_var_keys();
        vars = &a->free_vars();
        n = vars->size();
        known = true;
    }
    // Reads entry i from whichever source is set: a compound formula's list, the single variable,
    // or an atom's variable with its stored key, or with var_key when none was stored.
    FreeList::Entry at(size_t i) const noexcept {
        if (list)
            return (*list->get())[i];
        if (!vars)
            return one;
        auto *v = static_cast<const Variable *>((*vars)[i].get());
        return {keys ? keys[i] : var_key(v), v};
    }
    // A linear search by key, which is enough because keyed variables are told apart by their
    // keys.
    bool has(uint64_t k) const noexcept {
        for (size_t i = 0; i < n; ++i)
            if (at(i).key == k)
                return true;
        return false;
    }
};
}  // namespace

void CompoundFormula::note_free_list() {
    // Only keyed formulas of known depth up to FreeList::kMaxDepth get a list; the others leave
    // fl_ empty, and their parents' FreeSource then reports them unknown.
    if (!has_walk_flag(kKeyed) || depth_ == 0 || depth_ > FreeList::kMaxDepth)
        return;
    // Entries gather in a fixed buffer; if more than kMaxStored would be needed, or any child's
    // list is unknown, the function returns and stores nothing.
    FreeList::Entry buf[FreeList::kMaxStored];
    size_t n = 0;
    // Appends the entries of `src` whose keys `skip` does not reject; false
    // when they do not fit.
    auto take = [&](const FreeSource &src, auto skip) {
        for (size_t i = 0; i < src.n; ++i) {
            FreeList::Entry e = src.at(i);
            if (skip(e.key))
                continue;
            if (n == FreeList::kMaxStored)
                return false;
            buf[n++] = e;
        }
        return true;
    };
    auto keep_all = [](uint64_t) { return false; };
    // The result when it is all of one child's stored list: shared.
    const FreeListRef *same = nullptr;
    switch (kind) {
    case NodeKind::Not: {
        FreeSource c(static_cast<const Not *>(this)->operand.get());
        if (!c.known || !take(c, keep_all))
            return;
        // A negation's variables are its operand's, and when the operand is a compound formula its
        // list is shared as it is.
        same = c.list;
        break;
    }
    case NodeKind::Forall:
    case NodeKind::Exists: {
        auto *q = static_cast<const Quantifier *>(this);
        FreeSource c(q->body.get());
        // Every body entry but the bound variable's key is kept; an unchanged count means the
        // bound variable was not free, so the body's list can be shared.
        const uint64_t bound = var_key(static_cast<const Variable *>(q->variable.get()));
        if (!c.known || !take(c, [bound](uint64_t k) { return k == bound; }))
            return;
        same = n == c.n ? c.list : nullptr;
        break;
    }
    default: {
        auto *b = static_cast<const Binary *>(this);
        FreeSource l(b->left.get()), r(b->right.get());
        // Left entries first, then right entries not already on the left, in first-met order.
        // Example: left {x, y} and right {y, z} give {x, y, z}; a right side of only {y} leaves n
        // == l.n and reuses the left list; an empty left reuses the right list.
        if (!l.known || !r.known || !take(l, keep_all) || !take(r, [&l](uint64_t k) { return l.has(k); }))
            return;
        same = n == l.n ? l.list : l.n == 0 ? r.list : nullptr;
        break;
    }
    }
    // A shared child list is taken by reference; otherwise a new list is made from the buffer,
    // which a null child list (an atom's or a variable's) always forces.
    fl_ = same ? *same : FreeListRef::make(buf, n);
}

Not::Not(ObjRef o, const void *klass_) : CompoundFormula(NodeKind::Not, klass_), operand(std::move(o)) {
    // The order matters: note_field before note_walk, which reads host_values_, and note_walk
    // before note_free_list, which reads the depth and kKeyed just set.
    note_field(operand.get());
    hash_ = hash_mix(seed(), obj_hash(operand.get()));
    hash_ready_ = true;
    note_walk();
    note_free_list();
}
Not::~Not() = default;

Binary::Binary(NodeKind k, ObjRef l, ObjRef r, const void *klass_)
    : CompoundFormula(k, klass_), left(std::move(l)), right(std::move(r)) {
    note_field(left.get());
    note_field(right.get());
    uint64_t h = hash_mix(seed(), obj_hash(left.get()));
    hash_ = hash_mix(h, obj_hash(right.get()));
    hash_ready_ = true;
    note_walk();
    note_free_list();
}
Binary::~Binary() = default;

Quantifier::Quantifier(NodeKind k, ObjRef v, ObjRef b, const void *klass_)
    : CompoundFormula(k, klass_), variable(std::move(v)), body(std::move(b)) {
    note_field(variable.get());
    note_field(body.get());
    uint64_t h = hash_mix(seed(), obj_hash(variable.get()));
    hash_ = hash_mix(h, obj_hash(body.get()));
    hash_ready_ = true;
    note_walk();
    note_free_list();
}
Quantifier::~Quantifier() = default;

ObjRef make_binary(NodeKind k, ObjRef l, ObjRef r) {
    // Only the four binary connectives are built; any other kind throws ValueError.
    switch (k) {
    case NodeKind::And: return ObjRef(new And(std::move(l), std::move(r)));
    case NodeKind::Or: return ObjRef(new Or(std::move(l), std::move(r)));
    case NodeKind::Implies: return ObjRef(new Implies(std::move(l), std::move(r)));
    case NodeKind::Iff: return ObjRef(new Iff(std::move(l), std::move(r)));
    default: throw ValueError("not a binary connective");
    }
}

ObjRef make_quantifier(NodeKind k, ObjRef v, ObjRef b) {
    // The six quantifier kinds; any other kind throws ValueError.
    switch (k) {
    case NodeKind::Forall: return ObjRef(new Forall(std::move(v), std::move(b)));
    case NodeKind::Exists: return ObjRef(new Exists(std::move(v), std::move(b)));
    case NodeKind::ForallPred: return ObjRef(new ForallPred(std::move(v), std::move(b)));
    case NodeKind::ExistsPred: return ObjRef(new ExistsPred(std::move(v), std::move(b)));
    case NodeKind::ForallFunc: return ObjRef(new ForallFunc(std::move(v), std::move(b)));
    case NodeKind::ExistsFunc: return ObjRef(new ExistsFunc(std::move(v), std::move(b)));
    default: throw ValueError("not a quantifier");
    }
}

ObjRef renumbered_variable(const Object *base, int64_t id, ObjRef (*attr)(const Object *, const char *)) {
    // A Variable node keeps its kind, sort and kind object under the new id. For any other object
    // the sort and kind are read through `attr`; a foreign kind that converts to a variable kind
    // is used as that, otherwise the kind object is kept beside the Individual kind.
    if (const Node *n = as_node(base); n && n->kind == NodeKind::Variable) {
        auto *v = static_cast<const Variable *>(n);
        return ObjRef(new Variable(id, v->vkind, v->sort(), v->kind_obj));
    }
    ObjRef sort = attr(base, "sort");
    ObjRef kind = attr(base, "kind");
    int vk = (kind && kind->otype == ObjType::Foreign) ? static_cast<const Foreign *>(kind.get())->as_var_kind() : -1;
    if (vk >= 0)
        return ObjRef(new Variable(id, VarKind(vk), sort));
    return ObjRef(new Variable(id, VarKind::Individual, sort, kind));
}

// ---- second-order symbol variables ------------------------------------------

SymVar::SymVar(Kind k, std::string n, int64_t i, int64_t a)
    : Object(ObjType::SymVar), kind(k), name(std::move(n)), index(i), arity(a) {
    // Mixes kind, name text, index and arity, so symbol variables with equal fields hash equally.
    uint64_t h = hash_mix(0x53594Dull, uint64_t(kind));
    h = hash_mix(h, hash_string(name));
    h = hash_mix(h, uint64_t(index));
    hash_ = hash_mix(h, uint64_t(arity));
}

std::string SymVar::repr() const {
    // Example: a predicate variable of index 0 and arity 2 gives PredicateVariable(name=...,
    // index=0, arity=2), with the name written by append_quoted.
    std::string out = kind == Kind::Predicate ? "PredicateVariable(name=" : "FunctionVariable(name=";
    append_quoted(out, name);
    out += ", index=" + std::to_string(index) + ", arity=" + std::to_string(arity) + ")";
    return out;
}

// ---- children ------------------------------------------------------------------

size_t node_children(const Node *n, const Object *(&out)[2]) {
    // Fills `out` with the children in field order (a quantifier's variable, then its body) and
    // returns their count. Leaves, applications and bare bases hold fields that are not nodes, so
    // they fall through to the assertion below, as does any value outside the enumeration; only
    // Equality, the connectives and the quantifiers may be passed.
    switch (n->kind) {
    case NodeKind::Equality:
        out[0] = static_cast<const Equality *>(n)->left.get();
        out[1] = static_cast<const Equality *>(n)->right.get();
        return 2;
    case NodeKind::Not: out[0] = static_cast<const Not *>(n)->operand.get(); return 1;
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Iff:
        out[0] = static_cast<const Binary *>(n)->left.get();
        out[1] = static_cast<const Binary *>(n)->right.get();
        return 2;
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::ForallPred:
    case NodeKind::ExistsPred:
    case NodeKind::ForallFunc:
    case NodeKind::ExistsFunc:
        out[0] = static_cast<const Quantifier *>(n)->variable.get();
        out[1] = static_cast<const Quantifier *>(n)->body.get();
        return 2;
    case NodeKind::Variable:
    case NodeKind::Constant:
    case NodeKind::FunctionApp:
    case NodeKind::PredicateApp:
    case NodeKind::TermBase:
    case NodeKind::FormulaBase: break;
    }
    // kind_name is only valid below kNodeKinds, so any other value is printed as its number.
    const int k = int(n->kind);
    throw Error(ErrorCode::Assertion, "node_children: a node of kind " +
                                          (k < kNodeKinds ? std::string(kind_name(n->kind)) : std::to_string(k)) +
                                          " has fields that are not nodes");
}

// ---- equality -----------------------------------------------------------------

static bool same_args(const std::vector<ObjRef> &a, const std::vector<ObjRef> &b,
                      std::vector<std::pair<const Object *, const Object *>> &todo) {
    // Differing lengths fail at once; otherwise pairs are pushed last to first, so the stack pops
    // the first arguments first and the comparison runs left to right.
    if (a.size() != b.size())
        return false;
    for (size_t i = a.size(); i-- > 0;)
        todo.emplace_back(a[i].get(), b[i].get());
    return true;
}

static bool leaf_equal(const Node *p, const Node *q) {
    // Kind and class must match first. A variable compares sort, id, then the kind object or
    // built-in kind, where a kind object on one side only fails; every other input is read as a
    // constant, so only variables and constants may be passed.
    if (p->kind != q->kind || p->klass != q->klass)
        return false;
    // Leaves have a stored hash only when every field is ours.
    if (p->hash_ready() && q->hash_ready() && p->hash() != q->hash())
        return false;
    if (p->kind == NodeKind::Variable) {
        auto *u = static_cast<const Variable *>(p), *v = static_cast<const Variable *>(q);
        // Fields in declaration order: sort, id, kind.
        if (!obj_equal(u->sort().get(), v->sort().get()) || u->id != v->id)
            return false;
        if (u->kind_obj || v->kind_obj)
            return u->kind_obj && v->kind_obj && obj_equal(u->kind_obj.get(), v->kind_obj.get());
        return u->vkind == v->vkind;
    }
    auto *u = static_cast<const Constant *>(p), *v = static_cast<const Constant *>(q);
    return obj_equal(u->sort().get(), v->sort().get()) && obj_equal(u->name.get(), v->name.get());
}

bool node_equal(const Node *x, const Node *y) {
    // The same pointer is equal. Leaves are compared directly without the stack; anything else is
    // walked depth first with an explicit stack of pairs, returning false at the first difference
    // found.
    if (x == y)
        return true;
    if (x->kind == NodeKind::Variable || x->kind == NodeKind::Constant)
        return leaf_equal(x, y);
    std::vector<std::pair<const Object *, const Object *>> todo;
    todo.emplace_back(x, y);
    while (!todo.empty()) {
        poll_interrupt();
        auto [a, b] = todo.back();
        todo.pop_back();
        if (a == b)
            continue;
        const Node *p = as_node(a), *q = as_node(b);
        // Host values, and below the root caller's subclasses that compare
        // in their own way, are compared by the host.
        if (!p || !q || ((p->klass || q->klass) && p != x && (own_protocol(p) | own_protocol(q)) & kOwnEquality)) {
            if (!obj_equal(a, b))
                return false;
            continue;
        }
        // After this check both sides have the same kind and class, so each cast below sees the
        // same type on both sides.
        if (p->kind != q->kind || p->klass != q->klass)
            return false;
        // Stored hashes are a cheap early exit; equal nodes hash equally.
        // Host values are compared by the host, whatever their hashes say.
        if (p->hash_ready() && q->hash_ready() && !p->holds_host_values() && !q->holds_host_values() &&
            p->hash() != q->hash())
            return false;
        switch (p->kind) {
        case NodeKind::Variable: {
            auto *u = static_cast<const Variable *>(p), *v = static_cast<const Variable *>(q);
            if (!obj_equal(u->sort().get(), v->sort().get()))
                return false;
            if (u->id != v->id)
                return false;
            if (u->kind_obj || v->kind_obj) {
                if (!u->kind_obj || !v->kind_obj || !obj_equal(u->kind_obj.get(), v->kind_obj.get()))
                    return false;
            } else if (u->vkind != v->vkind)
                return false;
            break;
        }
        case NodeKind::Constant: {
            auto *u = static_cast<const Constant *>(p), *v = static_cast<const Constant *>(q);
            if (!obj_equal(u->sort().get(), v->sort().get()) || !obj_equal(u->name.get(), v->name.get()))
                return false;
            break;
        }
        case NodeKind::TermBase:
            // Bare terms compare only their sorts.
            if (!obj_equal(static_cast<const TermNode *>(p)->sort().get(),
                           static_cast<const TermNode *>(q)->sort().get()))
                return false;
            break;
        case NodeKind::FormulaBase: break;
        case NodeKind::FunctionApp: {
            auto *u = static_cast<const FunctionApp *>(p), *v = static_cast<const FunctionApp *>(q);
            // Field order: sort, func, arity, args, return_sort (sort is return_sort).
            if (!obj_equal(u->sort().get(), v->sort().get()) || !obj_equal(u->func.get(), v->func.get()) ||
                u->arity != v->arity)
                return false;
            // Arguments are queued on the stack and compared later, first argument first.
            if (!same_args(u->args, v->args, todo))
                return false;
            break;
        }
        case NodeKind::PredicateApp: {
            auto *u = static_cast<const PredicateApp *>(p), *v = static_cast<const PredicateApp *>(q);
            if (!obj_equal(u->pred.get(), v->pred.get()) || u->arity != v->arity)
                return false;
            if (!same_args(u->args, v->args, todo))
                return false;
            break;
        }
        // Equality, the connectives and the quantifiers: children are pushed last first, so the
        // left side or bound variable is compared first.
        default: {  // the children, compared in field order
            const Object *u[2], *v[2];
            const size_t n = node_children(p, u);
            node_children(q, v);  // of the same kind
            for (size_t i = n; i-- > 0;)
                todo.emplace_back(u[i], v[i]);
            break;
        }
        }
    }
    return true;
}

// ---- class texts and representation ----------------------------------------------

std::string node_class_text(const Node *n) { return host_text(Shown::ClassText, n, kind_name(n->kind)); }

// The class names of an instance of a caller's subclass are the host's; our
// own classes carry the kind's name.
std::string node_class_name(const Node *n) {
    // A subclass instance's name comes from the host, given the kind's name to fall back on.
    return n->klass ? host_text(Shown::ClassName, n, kind_name(n->kind)) : std::string(kind_name(n->kind));
}

static std::string node_qualname(const Node *n) {
    return n->klass ? host_text(Shown::QualName, n, kind_name(n->kind)) : std::string(kind_name(n->kind));
}

// Indexed by the numeric value of the built-in variable kind.
static const char *const kVarKindNames[3] = {"INDIVIDUAL", "PREDICATE", "FUNCTION"};

// An argument tuple as the host shows it: "(a,)" for one element.
static void push_args(std::vector<TextTask> &st, const std::vector<ObjRef> &args) {
    push_arg_list(st, args, args.size() == 1 ? ",)" : ")");
}

// Renders host-style constructor text, e.g. And(left=..., right=...). The stack holds text pieces
// and objects; each case writes its head, then pushes the rest in reverse so the pieces come out
// in field order, keeping deep trees off the call stack.
std::string node_repr(const Node *root) {
    std::string out;
    // The host's text for each built-in variable kind is fetched at most once per call and reused.
    std::string kind_texts[3];  // asked for once per representation
    std::vector<TextTask> st;
    st.push_back({nullptr, root});
    run_text_tasks(st, out, [&](const Object *obj) {
        const Node *n = as_node(obj);
        // Below the root, a caller's subclass may render itself.
        if (!n || (n != root && (own_protocol(n) & kOwnRepr))) {
            obj_repr(obj, out);
            return;
        }
        out += node_qualname(n);
        out += '(';
        switch (n->kind) {
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(n);
            out += "sort=";
            obj_repr(v->sort().get(), out);
            out += ", id=" + std::to_string(v->id) + ", kind=";
            if (v->kind_obj) {
                obj_repr(v->kind_obj.get(), out);
            } else {
                std::string &k = kind_texts[int(v->vkind)];
                if (k.empty())
                    k = host_text(Shown::VarKind, nullptr, kVarKindNames[int(v->vkind)], int(v->vkind));
                out += k;
            }
            out += ')';
            break;
        }
        case NodeKind::Constant: {
            auto *c = static_cast<const Constant *>(n);
            out += "sort=";
            obj_repr(c->sort().get(), out);
            out += ", name=";
            obj_repr(c->name.get(), out);
            out += ')';
            break;
        }
        case NodeKind::TermBase:
            out += "sort=";
            obj_repr(static_cast<const TermNode *>(n)->sort().get(), out);
            out += ')';
            break;
        case NodeKind::FormulaBase: out += ')'; break;
        case NodeKind::FunctionApp: {
            auto *f = static_cast<const FunctionApp *>(n);
            out += "sort=";
            obj_repr(f->sort().get(), out);
            out += ", func=";
            obj_repr(f->func.get(), out);
            out += ", arity=" + std::to_string(f->arity) + ", args=";
            // A function application shows sort, func, arity, args and return_sort in that order;
            // the last three parts are pushed in reverse.
            st.push_back({")", nullptr});
            st.push_back({nullptr, f->return_sort().get()});
            st.push_back({", return_sort=", nullptr});
            push_args(st, f->args);
            break;
        }
        case NodeKind::PredicateApp: {
            auto *p = static_cast<const PredicateApp *>(n);
            out += "pred=";
            obj_repr(p->pred.get(), out);
            out += ", arity=" + std::to_string(p->arity) + ", args=";
            st.push_back({")", nullptr});
            push_args(st, p->args);
            break;
        }
        case NodeKind::Equality: {
            auto *e = static_cast<const Equality *>(n);
            out += "left=";
            st.push_back({")", nullptr});
            st.push_back({nullptr, e->right.get()});
            st.push_back({", right=", nullptr});
            st.push_back({nullptr, e->left.get()});
            break;
        }
        case NodeKind::Not:
            out += "operand=";
            st.push_back({")", nullptr});
            st.push_back({nullptr, static_cast<const Not *>(n)->operand.get()});
            break;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            out += "left=";
            st.push_back({")", nullptr});
            st.push_back({nullptr, b->right.get()});
            st.push_back({", right=", nullptr});
            st.push_back({nullptr, b->left.get()});
            break;
        }
        default: {
            auto *q = static_cast<const Quantifier *>(n);
            out += "variable=";
            st.push_back({")", nullptr});
            st.push_back({nullptr, q->body.get()});
            st.push_back({", body=", nullptr});
            st.push_back({nullptr, q->variable.get()});
            break;
        }
        }
    });
    return out;
}

// ---- ObjSet -------------------------------------------------------------------

// Up to kLinear items are searched linearly; beyond that an open-addressing
// table of item indices is kept.
static constexpr size_t kLinear = 8;

int64_t ObjSet::find(const Object *o, uint64_t h) const {
    // Without a table (at most kLinear items) every item is scanned; a pointer match counts at
    // once, otherwise equal hashes gate obj_equal.
    if (slots_.empty()) {
        for (size_t k = 0; k < items_.size(); ++k)
            if (items_[k].get() == o || (hashes_[k] == h && obj_equal(items_[k].get(), o)))
                return int64_t(k);
        return -1;
    }
    // The table size is a power of two, so masking wraps the linear probe; an empty slot (-1) ends
    // the search, and since the table is kept at most half full a probe always meets one.
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        int64_t s = slots_[i];
        if (s == -1)
            return -1;
        if (s >= 0 && (items_[size_t(s)].get() == o || (hashes_[size_t(s)] == h && obj_equal(items_[size_t(s)].get(), o))))
            return s;
    }
}

void ObjSet::grow() {
    // Starts at 32 slots and doubles, then reinserts every item's index by its stored hash; used_
    // ends as the item count.
    size_t cap = slots_.empty() ? 32 : slots_.size() * 2;
    slots_.assign(cap, -1);
    size_t mask = cap - 1;
    used_ = 0;
    for (size_t k = 0; k < items_.size(); ++k) {
        size_t i = hashes_[k] & mask;
        while (slots_[i] != -1)
            i = (i + 1) & mask;
        slots_[i] = int64_t(k);
        ++used_;
    }
}

bool ObjSet::insert(const ObjRef &o) { return insert(o, obj_hash(o.get())); }

bool ObjSet::insert(const ObjRef &o, uint64_t h) {
    // A duplicate, by pointer or by equality, is not added and gives false.
    if (find(o.get(), h) >= 0)
        return false;
    if (items_.capacity() == 0) {
        items_.reserve(kLinear);
        hashes_.reserve(kLinear);
    }
    items_.push_back(o);
    hashes_.push_back(h);
    // The ninth item switches from scanning to the table; it is already in items_, so grow indexes
    // it.
    if (slots_.empty()) {
        if (items_.size() > kLinear)
            grow();
        return true;
    }
    // Growth keeps the table at most half full: with 32 slots and 16 used, the next insert needs
    // 34 > 32, doubles to 64, and grow indexes the new item too.
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
        return true;
    }
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i] >= 0)
        i = (i + 1) & mask;
    ++used_;
    slots_[i] = int64_t(items_.size() - 1);
    return true;
}

// ---- VarUnion -----------------------------------------------------------------

void VarUnion::add(const ObjRef &v) {
    // Once the union has a set, every add goes to it.
    if (set_) {
        set_->insert(v);
        return;
    }
    // List membership compares without hashes; Set membership stores each item's hash and calls
    // obj_equal only on equal hashes. A key of 0 means the variable has none.
    const bool by_hash = membership_ == Membership::Set;
    const Node *n = as_node(v.get());
    uint64_t key = n && n->kind == NodeKind::Variable ? var_key(static_cast<const Variable *>(n)) : 0;
    uint64_t h = by_hash ? obj_hash(v.get()) : 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == v.get())
            return;
        // When both sides have keys, the keys decide alone: equal keys are a duplicate, different
        // keys are not, and obj_equal is skipped.
        if (key && keys_[i]) {
            if (key == keys_[i])
                return;
            continue;
        }
        if ((!by_hash || h == hashes_[i]) && obj_equal(items_[i].get(), v.get()))
            return;
    }
    items_.push_back(v);
    keys_.push_back(key);
    if (by_hash)
        hashes_.push_back(h);
    // Past scan_most items the scan is replaced by an ObjSet holding every item so far, reusing
    // the stored hashes under Set membership.
    if (items_.size() > scan_most()) {
        set_ = std::make_unique<ObjSet>();
        for (size_t i = 0; i < items_.size(); ++i) {
            if (by_hash)
                set_->insert(items_[i], hashes_[i]);
            else
                set_->insert(items_[i]);
        }
    }
}

// Both hash the object and search with it; index_of gives -1 when the object is absent.
bool ObjSet::contains(const Object *o) const { return find(o, obj_hash(o)) >= 0; }

int64_t ObjSet::index_of(const Object *o) const { return find(o, obj_hash(o)); }

}  // namespace orv
