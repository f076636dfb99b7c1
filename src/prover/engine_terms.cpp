// The engine's term bank and its conversion from and back to core nodes.
#include "prover/engine_terms.h"

#include "core/interrupt.h"

namespace orv {
namespace fol {
namespace detail {

// `extra` is 0 for applications and index * 131 + vtype for variables, so variables share the
// hashing of symbol and arguments.
uint64_t TermBank::term_hash(uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const {
    uint64_t h = hash_mix(0x51ED27u, sym);
    h = hash_mix(h, extra);
    for (uint32_t i = 0; i < n; ++i)
        h = hash_mix(h, a[i]);
    // Spread into every bit: the table probes by the low bits and keeps the
    // high ones as the tag of its slot.
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

// A variable's record keeps its index in `args` and its type in `nargs`. make_var passes them as n
// and extra, so they are compared here in that cross order.
bool TermBank::same_term(TermId t, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const {
    const TermRec &r = terms_[t];
    if (r.sym != sym)
        return false;
    if (sym == kVarSym)
        return r.args == n && r.nargs == extra;
    if (r.nargs != n)
        return false;
    const TermId *b = argv_.data() + r.args;
    for (uint32_t i = 0; i < n; ++i)
        if (b[i] != a[i])
            return false;
    return true;
}

// A slot holds the term's number + 1 in its low half and the high half of
// its hash in the other: a probe compares the tags first and reads the term
// only when they agree, and growing the table never hashes a term again.
namespace {
// Slot 0 means empty, which is why the term number is stored plus one.
inline uint64_t slot_tag(uint64_t h) { return h & ~uint64_t(UINT32_MAX); }
inline uint32_t slot_term(uint64_t s) { return uint32_t(s) - 1; }
}  // namespace

// Starts at 1024 slots and doubles, so the size stays a power of two and the mask works. Entries
// are reinserted by linear probing from their stored tag.
void TermBank::grow_slots() {
    EVec<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t s : old) {
        if (!s)
            continue;
        // The probe start is the tag's low bits: the hash's bits 32 and up.
        size_t i = size_t(s >> 32) & mask;
        while (slots_[i])
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Returns the slot holding an equal term, or the first empty slot where it belongs. The loop ends
// because the makers grow the table before it is half full. The tag comparison avoids reading most
// non-matching terms.
size_t TermBank::probe(uint64_t h, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = slot_tag(h);
    size_t i = size_t(h >> 32) & mask;
    for (; slots_[i]; i = (i + 1) & mask)
        if (slot_tag(slots_[i]) == tag && same_term(slot_term(slots_[i]), sym, a, n, extra))
            break;
    return i;
}

// Term numbers stay below 2^31 (a literal is a number shifted by one).
constexpr size_t kMaxTerms = size_t(1) << 31;

// Hash-consing: the same symbol and argument ids return the existing id. Growth happens before
// probing so the slot index stays valid. For f(X0, a), size = 1 + 1 + 1 = 3, ground is false,
// var_occ is 1 (capped at kMaxVarOcc), and vars is X0's bit.
TermId TermBank::make_app(uint32_t sym, const TermId *a, uint32_t n) {
    if ((terms_.size() + 1) * 2 >= slots_.size())
        grow_slots();
    const uint64_t h = term_hash(sym, a, n, 0);
    const size_t i = probe(h, sym, a, n, 0);
    if (slots_[i])
        return slot_term(slots_[i]);
    TermRec r{sym, n, uint32_t(argv_.size()), syms_[sym].sort_id, 1, true, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const TermRec &c = terms_[a[k]];
        r.size += c.size;
        r.ground = r.ground && c.ground;
        r.var_occ = uint32_t(std::min<uint64_t>(uint64_t(r.var_occ) + c.var_occ, kMaxVarOcc));
        r.vars |= c.vars;
        if (r.size > kMaxSize)
            throw LimitReached{Status::MemoryLimit};  // more positions than the engine counts
    }
    // Both limits throw before argv_, terms_ or the slot are touched, so nothing half-made is
    // kept.
    if (terms_.size() + 1 >= kMaxTerms)
        throw LimitReached{Status::MemoryLimit};
    argv_.insert(argv_.end(), a, a + n);
    TermId id = TermId(terms_.size());
    terms_.push_back(r);
    slots_[i] = slot_tag(h) | (id + 1);
    return id;
}

// A lookup only; it never adds a term. An empty table means no term exists yet.
TermId TermBank::find_app(uint32_t sym, const TermId *a, uint32_t n) const {
    if (slots_.empty())
        return kNone;
    const size_t i = probe(term_hash(sym, a, n, 0), sym, a, n, 0);
    return slots_[i] ? slot_term(slots_[i]) : kNone;
}

TermId TermBank::make_var(uint32_t index, uint32_t vtype) {
    if ((terms_.size() + 1) * 2 >= slots_.size())
        grow_slots();
    // The same index and type always give the same variable term. Its size is 1, its occurrence
    // count is 1, and it carries one variable bit.
    const uint64_t h = term_hash(kVarSym, nullptr, 0, index * 131u + vtype);
    const size_t i = probe(h, kVarSym, nullptr, index, vtype);
    if (slots_[i])
        return slot_term(slots_[i]);
    if (terms_.size() + 1 >= kMaxTerms)
        throw LimitReached{Status::MemoryLimit};
    TermRec r{kVarSym, vtype, index, vtypes_[vtype].sort_id, 1, false, 1, var_bit(index)};
    TermId id = TermId(terms_.size());
    terms_.push_back(r);
    slots_[i] = slot_tag(h) | (id + 1);
    return id;
}

// insert returns the existing id for an equal sort. New ids are assigned in order, so a new id is
// exactly the next index of sorts_.
uint32_t TermBank::sort_id(const ObjRef &s) {
    auto [idx, inserted] = sort_ids_.insert(s, uint32_t(sort_ids_.size()));
    (void)inserted;
    if (size_t(idx) >= sorts_.size())
        sorts_.push_back(s);
    return uint32_t(idx);
}

// Names held in own_ are kept apart per object, in own_syms_. Other names are interned by value
// through name_ids_ and then looked up by a hash of name id, arity, kind and sort. The bucket is
// compared in full because different keys may collide. The result is an index into syms_.
uint32_t TermBank::symbol(const ObjRef &name, int64_t arity, SymKind kind, const ObjRef &sort) {
    const uint32_t sid = sort ? sort_id(sort) : kNone;
    if (own_ && own_->get(name.get())) {
        EVec<uint32_t> &mine = own_syms_[name.get()];
        for (uint32_t s : mine)
            if (syms_[s].arity == arity && syms_[s].kind == kind && syms_[s].sort_id == sid)
                return s;
        syms_.push_back(Sym{name, arity, kind, sort, sid});
        mine.push_back(uint32_t(syms_.size() - 1));
        return uint32_t(syms_.size() - 1);
    }
    auto [nidx, ins] = name_ids_.insert(name, uint32_t(name_ids_.size()));
    (void)ins;
    uint64_t key = hash_mix(hash_mix(uint64_t(nidx), uint64_t(arity)), uint64_t(kind) * 7919u + sid);
    auto &bucket = sym_lookup_[key];
    for (uint32_t s : bucket) {
        const Sym &y = syms_[s];
        if (y.arity == arity && y.kind == kind && y.sort_id == sid && obj_equal(y.name.get(), name.get()))
            return s;
    }
    syms_.push_back(Sym{name, arity, kind, sort, sid});
    bucket.push_back(uint32_t(syms_.size() - 1));
    return uint32_t(syms_.size() - 1);
}

uint32_t TermBank::vtype_of(const Variable *v) {
    for (uint32_t i = 0; i < vtypes_.size(); ++i) {
        const VarType &t = vtypes_[i];
        // Two types are the same when their kinds and sorts are equal and their kind objects are
        // either both absent or equal.
        if (t.vkind == v->vkind && obj_equal(t.sort.get(), v->sort().get()) &&
            ((!t.kind_obj && !v->kind_obj) ||
             (t.kind_obj && v->kind_obj && obj_equal(t.kind_obj.get(), v->kind_obj.get()))))
            return i;
    }
    vtypes_.push_back(VarType{v->vkind, v->sort(), v->kind_obj, sort_id(v->sort())});
    return uint32_t(vtypes_.size() - 1);
}

// The result is cached per sort id in individual_. When no plain individual type exists for the
// sort, one is created.
uint32_t TermBank::individual_vtype(uint32_t sid) {
    if (sid < individual_.size() && individual_[sid] != kNone)
        return individual_[sid];
    // The type vtype_of gives a plain variable of the sort: sorts of equal
    // value have one id.
    uint32_t found = kNone;
    for (uint32_t i = 0; i < vtypes_.size() && found == kNone; ++i)
        if (vtypes_[i].vkind == VarKind::Individual && vtypes_[i].sort_id == sid && !vtypes_[i].kind_obj)
            found = i;
    if (found == kNone) {
        vtypes_.push_back(VarType{VarKind::Individual, sorts_[sid], ObjRef(), sid});
        found = uint32_t(vtypes_.size() - 1);
    }
    if (individual_.size() <= sid)
        individual_.resize(sid + 1, kNone);
    individual_[sid] = found;
    return found;
}

// Variable numbering and the memo of non-ground terms are per clause, because variable indices
// restart with each clause. The ground memo stays valid and is kept.
void TermBank::begin_clause() {
    clause_vars_.clear();
    clause_memo_ = PointerMap<TermId>();
    memory_.set_external(int64_t(name_ids_.heap_bytes() + sort_ids_.heap_bytes() + clause_vars_.heap_bytes() +
                                 ground_memo_.heap_bytes()));
}

// Every sort gets its individual type before input ends. All import maps are then freed, and only
// the name and sort tables are still counted as memory.
void TermBank::end_input() {
    for (uint32_t sid = 0; sid < sorts_.size(); ++sid)
        individual_vtype(sid);
    clause_vars_ = ValueMap<uint32_t>();
    clause_memo_ = PointerMap<TermId>();
    ground_memo_ = PointerMap<TermId>();
    memory_.set_external(int64_t(name_ids_.heap_bytes() + sort_ids_.heap_bytes()));
}

// Iterative post-order over the input objects. Memo lookup is by object pointer. Variables are
// numbered by first occurrence since begin_clause, and function applications are built once all
// their arguments are in vals.
TermId TermBank::import_term(const ObjRef &root) {
    struct F {
        const Object *o;
        uint32_t i;
    };
    std::vector<F> stack;
    std::vector<TermId> vals;
    auto leaf_or_push = [&](const Object *o) {
        if (const TermId *known = ground_memo_.get(o)) {
            vals.push_back(*known);
            return;
        }
        if (const TermId *known = clause_memo_.get(o)) {
            vals.push_back(*known);
            return;
        }
        const Node *n = as_node(o);
        if (!n)
            throw InvalidFormulaError("Expected a term in a clause, got " + obj_class_text(o));
        switch (n->kind) {
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(n);
            uint32_t vt = vtype_of(v);
            auto [idx, inserted] = clause_vars_.insert(ObjRef(const_cast<Object *>(o)), uint32_t(clause_vars_.size()));
            (void)inserted;
            vals.push_back(make_var(uint32_t(idx), vt));
            return;
        }
        case NodeKind::Constant: {
            auto *c = static_cast<const Constant *>(n);
            vals.push_back(make_app(symbol(c->name, 0, SymKind::Constant, c->sort()), nullptr, 0));
            return;
        }
        case NodeKind::FunctionApp:
            stack.push_back({o, 0});
            return;
        default:
            if (n->is_term_kind()) {
                // A term of a caller's own making: one opaque constant per value.
                ObjRef self(const_cast<Object *>(o));
                vals.push_back(make_app(symbol(self, 0, SymKind::OpaqueTerm,
                                               static_cast<const TermNode *>(n)->sort()),
                                        nullptr, 0));
                return;
            }
            throw InvalidFormulaError("Expected a term in a clause, got " + obj_class_text(o));
        }
    };
    leaf_or_push(root.get());
    while (!stack.empty()) {
        poll_interrupt();
        F &f = stack.back();
        auto *fa = static_cast<const FunctionApp *>(f.o);
        if (f.i < fa->args.size()) {
            const Object *a = fa->args[f.i++].get();
            leaf_or_push(a);
            continue;
        }
        const uint32_t n = uint32_t(fa->args.size());
        uint32_t sym = symbol(fa->func, fa->arity, SymKind::Function, fa->return_sort());
        TermId t = make_app(sym, vals.data() + vals.size() - n, n);
        vals.resize(vals.size() - n);
        vals.push_back(t);
        (terms_[t].ground ? ground_memo_ : clause_memo_).insert(f.o, t);
        stack.pop_back();
    }
    return vals.back();
}

// A predicate application's arguments are imported first. The "=" symbol is created on first use.
// Any other formula becomes a nullary symbol named by the formula object itself.
TermId TermBank::import_atom(const ObjRef &atom) {
    const Node *n = as_node(atom.get());
    if (n && n->kind == NodeKind::PredicateApp) {
        auto *p = static_cast<const PredicateApp *>(n);
        std::vector<TermId> a;
        for (const ObjRef &x : p->args) {
            poll_interrupt();
            a.push_back(import_term(x));
        }
        return make_app(symbol(p->pred, p->arity, SymKind::Predicate, {}), a.data(), uint32_t(a.size()));
    }
    if (n && n->kind == NodeKind::Equality) {
        auto *e = static_cast<const Equality *>(n);
        TermId a[2] = {import_term(e->left), import_term(e->right)};
        if (eq_sym_ == kNone)
            eq_sym_ = symbol(make_str("="), 2, SymKind::Equality, {});
        return make_app(eq_sym_, a, 2);
    }
    if (n && n->is_formula_kind())  // an opaque proposition
        return make_app(symbol(atom, 0, SymKind::OpaqueAtom, {}), nullptr, 0);
    throw InvalidFormulaError("Expected an atom in a clause, got " + obj_class_text(atom.get()));
}

// `made` is indexed by term id and persists across calls, so a term shared between exported terms
// becomes one object. Variables are exported with their bank index. Opaque symbols return the
// stored object itself.
ObjRef TermBank::export_term(TermId root, std::vector<ObjRef> &made) {
    struct F {
        TermId t;
        uint32_t i;
    };
    if (made.size() < terms_.size())
        made.resize(terms_.size());
    std::vector<F> stack;
    std::vector<ObjRef> vals;
    auto leaf_or_push = [&](TermId t) {
        if (made[t]) {
            vals.push_back(made[t]);
            return;
        }
        if (is_var(t)) {
            const VarType &vt = vtypes_[var_type(t)];
            made[t] = ObjRef(new Variable(int64_t(var_index(t)), vt.vkind, vt.sort, vt.kind_obj));
            vals.push_back(made[t]);
            return;
        }
        stack.push_back({t, 0});
    };
    leaf_or_push(root);
    while (!stack.empty()) {
        poll_interrupt();
        F &f = stack.back();
        if (f.i < terms_[f.t].nargs) {
            TermId a = arg(f.t, f.i++);
            leaf_or_push(a);
            continue;
        }
        const TermId t = f.t;
        stack.pop_back();
        const uint32_t n = terms_[t].nargs;
        std::vector<ObjRef> args(vals.end() - n, vals.end());
        vals.resize(vals.size() - n);
        const Sym &s = syms_[terms_[t].sym];
        ObjRef node;
        switch (s.kind) {
        case SymKind::Constant: node = ObjRef(new Constant(s.name, s.sort)); break;
        case SymKind::Function: node = ObjRef(new FunctionApp(s.name, s.arity, std::move(args), s.sort)); break;
        case SymKind::Predicate: node = ObjRef(new PredicateApp(s.name, s.arity, std::move(args))); break;
        case SymKind::Equality: node = ObjRef(new Equality(args[0], args[1])); break;
        case SymKind::OpaqueAtom:
        case SymKind::OpaqueTerm: node = s.name; break;
        }
        made[t] = node;
        vals.push_back(std::move(node));
    }
    return vals.back();
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
