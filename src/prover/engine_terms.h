// The saturation engine's terms: a bank of perfectly shared terms (one
// number per distinct term), the symbols and variable types they use, and
// the conversion from and back to core nodes.
//
// A term is a `TermRec`: its symbol and arguments, or for a variable
// (`sym == kVarSym`) its index in `args` and its type in `nargs`, with the
// measures the ordering and the walks need cached once per term. An atom is
// a term whose symbol is a predicate, the equality symbol or an opaque
// proposition; a literal is `atom << 1 | negative`.
//
// Shared subterms stay shared: the import reads every distinct core node
// once, and the walks over terms that could meet a subterm more than once
// either stop at ground subterms (which are equal exactly when their numbers
// are) or remember the numbers they have seen, so a term of many positions
// but few distinct subterms costs what its distinct subterms cost. Sizes are
// counted in 64 bits; a term of more than 2^62 positions is more than the
// engine can count and ends the search at the memory limit.
#pragma once

#include "core/ast.h"
#include "core/hash_table.h"
#include "core/interrupt.h"
#include "core/object.h"
#include "prover/engine.h"
#include "prover/engine_memory.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orv {
namespace fol {
namespace detail {

using TermId = uint32_t;
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kVarSym = UINT32_MAX;

enum class SymKind : uint8_t { Constant, Function, Predicate, Equality, OpaqueAtom, OpaqueTerm };

struct Sym {
    ObjRef name;  // symbol, constant name, or the whole opaque node
    int64_t arity;
    SymKind kind;
    ObjRef sort;  // result sort of constants and functions
    uint32_t sort_id;
    uint32_t prec = 0;
    uint32_t weight = 1;  // in the ordering (Options::kbo_weights)
    uint64_t freq = 0;    // occurrences in the input
};

struct VarType {
    VarKind vkind;
    ObjRef sort;
    ObjRef kind_obj;
    uint32_t sort_id;
};

struct TermRec {
    uint32_t sym;
    uint32_t nargs;
    uint32_t args;
    uint32_t sort_id;
    uint64_t size;  // positions, which is also the ordering's weight when every symbol weighs 1
    bool ground;
    // Its variable positions (at most kMaxVarOcc: that many or more).
    uint32_t var_occ;
    // The variables it holds by index: bit i for index i < 63, bit 63 for
    // every larger index (0 for a ground term).
    uint64_t vars;
};
constexpr uint32_t kMaxVarOcc = UINT32_MAX;

// The bit of a variable index in `TermRec::vars`.
inline uint64_t var_bit(uint32_t index) { return uint64_t(1) << (index < 63 ? index : 63); }

constexpr uint64_t kMaxSize = uint64_t(1) << 62;

inline uint32_t lit_atom(uint32_t l) { return l >> 1; }
inline bool lit_neg(uint32_t l) { return (l & 1) != 0; }
inline uint32_t mk_lit(uint32_t atom, bool neg) { return (atom << 1) | (neg ? 1u : 0u); }

// Per-term marks that are reset in constant time (a new epoch), for walks
// that must visit each distinct subterm once; with a value per mark.
template <typename V> class TermMarks {
public:
    void reset(size_t nterms) {
        if (++epoch_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            epoch_ = 1;
        }
        if (stamp_.size() < nterms) {
            stamp_.resize(nterms, 0);
            value_.resize(nterms);
        }
    }
    bool marked(TermId t) const { return t < stamp_.size() && stamp_[t] == epoch_; }
    // Marks t (a term that existed at the last reset); false when it was marked.
    bool mark(TermId t) {
        if (stamp_[t] == epoch_)
            return false;
        stamp_[t] = epoch_;
        return true;
    }
    V &value(TermId t) { return value_[t]; }

private:
    EVec<uint32_t> stamp_;
    EVec<V> value_;
    uint32_t epoch_ = 0;
};

class TermBank {
public:
    explicit TermBank(EngineMemory &memory) : memory_(memory) {}

    const TermRec &rec(TermId t) const { return terms_[t]; }
    bool is_var(TermId t) const { return terms_[t].sym == kVarSym; }
    uint32_t var_index(TermId t) const { return terms_[t].args; }
    uint32_t var_type(TermId v) const { return terms_[v].nargs; }
    TermId arg(TermId t, uint32_t i) const { return argv_[terms_[t].args + i]; }
    const TermId *args(TermId t) const { return argv_.data() + terms_[t].args; }
    size_t num_terms() const { return terms_.size(); }

    Sym &sym(uint32_t s) { return syms_[s]; }
    const Sym &sym(uint32_t s) const { return syms_[s]; }
    size_t num_syms() const { return syms_.size(); }
    const VarType &vtype(uint32_t i) const { return vtypes_[i]; }
    const ObjRef &sort(uint32_t id) const { return sorts_[id]; }

    // The equality symbol, kNone until an equation was read.
    uint32_t eq_sym() const { return eq_sym_; }
    bool has_equality() const { return eq_sym_ != kNone; }
    bool is_equation(TermId atom) const { return eq_sym_ != kNone && terms_[atom].sym == eq_sym_; }

    // The one term of symbol `sym` over `a`; the one variable of an index
    // and a type.
    TermId make_app(uint32_t sym, const TermId *a, uint32_t n);
    TermId make_var(uint32_t index, uint32_t vtype);
    // The term make_app would return when the bank holds it, else kNone
    // (makes nothing).
    TermId find_app(uint32_t sym, const TermId *a, uint32_t n) const;

    uint32_t sort_id(const ObjRef &s);
    // The symbol of a name object: one per value, except for the objects
    // of `own_symbols`, each a symbol of its own (found by its address, never
    // compared by value).
    uint32_t symbol(const ObjRef &name, int64_t arity, SymKind kind, const ObjRef &sort);
    void own_symbols(const PointerMap<char> *own) { own_ = own; }
    // Whether symbol `s` is one of the clause form's own.
    bool is_own(uint32_t s) const { return own_ && own_->get(syms_[s].name.get()); }
    uint32_t vtype_of(const Variable *v);
    // The type of the plain individual variables of a sort. Made for every
    // sort by `end_input`, so that the search only looks it up (it touches
    // no core value; see HostReleased in core/object.h).
    uint32_t individual_vtype(uint32_t sort_id);

    // Input: the variables of one clause are numbered from 0 in order of
    // first occurrence; `begin_clause` starts the next clause (and counts
    // the tables of the input read so far as held). Each distinct node is
    // read once (shared subterms stay shared). `end_input` drops those
    // tables and makes the individual variable type of every sort.
    void begin_clause();
    uint32_t clause_var_count() const { return uint32_t(clause_vars_.size()); }
    TermId import_atom(const ObjRef &atom);
    void end_input();
    // The core node of a term (variables with their index as id), made once
    // per term for all the calls that share `made` (indexed by term):
    // subterms shared in the bank are shared in the results.
    ObjRef export_term(TermId t, std::vector<ObjRef> &made);

    // Calls visit(u, n) once for every distinct subterm u of `root` (ground
    // ones too when `ground` is true, else only the non-ground ones), n its
    // number of occurrences in `root`.
    template <typename Visit> void occurrences(TermId root, bool ground, Visit visit);

private:
    EngineMemory &memory_;
    EVec<TermRec> terms_;
    EVec<TermId> argv_;
    EVec<uint64_t> slots_;  // hash-consing table: hash tag | term id + 1 (see grow_slots)
    EVec<Sym> syms_;
    EVec<VarType> vtypes_;
    ValueMap<uint32_t> sort_ids_;
    EVec<ObjRef> sorts_;
    EVec<uint32_t> individual_;  // per sort: its individual variable type, or kNone
    ValueMap<uint32_t> name_ids_;  // symbol objects
    EMap<uint64_t, EVec<uint32_t>> sym_lookup_;
    const PointerMap<char> *own_ = nullptr;
    EMap<const Object *, EVec<uint32_t>> own_syms_;  // own name object -> its symbols
    uint32_t eq_sym_ = kNone;

    ValueMap<uint32_t> clause_vars_;  // per clause: variable object -> index
    PointerMap<TermId> clause_memo_;  // per clause: node -> term
    PointerMap<TermId> ground_memo_;  // ground node -> term
    TermMarks<uint64_t> occ_marks_;
    EVec<TermId> occ_order_;

    uint64_t term_hash(uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const;
    bool same_term(TermId t, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const;
    void grow_slots();
    // The slot of the term of hash h (see same_term), or the empty slot
    // where it goes.
    size_t probe(uint64_t h, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const;
    TermId import_term(const ObjRef &root);
};

// A sum over the positions of a term, remembered per term: a variable
// counts `at_var`, any other position `at_sym(symbol)`, and a term its own
// count plus its arguments' sums (each distinct subterm summed once, with a
// stack: no recursion). A sum above `limit` ends the search at the memory
// limit. `clear` forgets every sum (when what a symbol counts changes).
class TermSum {
public:
    template <typename AtSym>
    uint64_t get(const TermBank &b, TermId root, uint64_t at_var, AtSym at_sym, uint64_t limit = kMaxSize);
    void clear() { sum_.clear(); }

private:
    static constexpr uint64_t kUnknown = UINT64_MAX;
    EVec<uint64_t> sum_;
    EVec<TermId> stack_;
};

template <typename AtSym>
uint64_t TermSum::get(const TermBank &b, TermId root, uint64_t at_var, AtSym at_sym, uint64_t limit) {
    if (sum_.size() < b.num_terms())
        sum_.resize(b.num_terms(), kUnknown);
    if (sum_[root] != kUnknown)
        return sum_[root];
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
        poll_interrupt();
        const TermId t = stack_.back();
        if (sum_[t] != kUnknown) {
            stack_.pop_back();
            continue;
        }
        if (b.is_var(t)) {
            sum_[t] = at_var;
            stack_.pop_back();
            continue;
        }
        const TermRec &r = b.rec(t);
        uint64_t n = at_sym(r.sym);
        bool known = true;
        for (uint32_t i = 0; i < r.nargs; ++i) {
            const uint64_t c = sum_[b.arg(t, i)];
            if (c == kUnknown) {
                known = false;
                stack_.push_back(b.arg(t, i));
            } else if ((n += c) > limit) {  // each at most limit: no wrap
                throw LimitReached{Status::MemoryLimit};
            }
        }
        if (known) {
            sum_[t] = n;
            stack_.pop_back();
        }
    }
    return sum_[root];
}

template <typename Visit> void TermBank::occurrences(TermId root, bool ground, Visit visit) {
    if (!ground && terms_[root].ground)
        return;
    // Distinct subterms in post-order, then counts pushed from each term to
    // its arguments in the reverse order (every parent before its children).
    occ_marks_.reset(terms_.size());
    occ_order_.clear();
    EVec<std::pair<TermId, uint32_t>> stack{{root, 0}};
    occ_marks_.mark(root);
    while (!stack.empty()) {
        auto &[t, i] = stack.back();
        if (i < terms_[t].nargs && !is_var(t)) {
            const TermId a = arg(t, i++);
            if ((ground || !terms_[a].ground) && occ_marks_.mark(a))
                stack.push_back({a, 0});
            continue;
        }
        poll_interrupt();
        occ_order_.push_back(t);
        stack.pop_back();
    }
    for (TermId t : occ_order_)
        occ_marks_.value(t) = 0;
    occ_marks_.value(root) = 1;
    for (size_t k = occ_order_.size(); k-- > 0;) {
        const TermId t = occ_order_[k];
        const uint64_t n = occ_marks_.value(t);
        if (!is_var(t))
            for (uint32_t i = 0; i < terms_[t].nargs; ++i) {
                const TermId a = arg(t, i);
                if (ground || !terms_[a].ground)
                    occ_marks_.value(a) += n;
            }
        visit(t, n);
    }
}

}  // namespace detail
}  // namespace fol
}  // namespace orv
