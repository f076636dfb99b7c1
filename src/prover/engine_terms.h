// The saturation engine's terms: a bank of perfectly shared terms (one
// number per distinct term), the symbols and variable types they use, and
// the conversion from and back to core nodes.
//
// A term is a `TermRec`: its symbol and arguments, or for a variable
// (`sym == kVarSym`) its index in `args` and its type in `nargs`, with the
// measures the ordering and the walks need cached once per term. An atom is
// a term whose symbol is a predicate, the equality symbol or an opaque
// proposition; a literal is `atom << 1 | negative`.
#pragma once

#include "core/ast.h"
#include "core/hash_table.h"
#include "core/object.h"
#include "prover/engine.h"

#include <cstdint>
#include <unordered_map>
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
    uint32_t freq = 0;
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
    uint32_t weight;  // symbols and variables
    uint32_t size;    // nodes (positions)
    uint32_t sort_id;
    bool ground;
};

inline uint32_t lit_atom(uint32_t l) { return l >> 1; }
inline bool lit_neg(uint32_t l) { return (l & 1) != 0; }
inline uint32_t mk_lit(uint32_t atom, bool neg) { return (atom << 1) | (neg ? 1u : 0u); }

// A limit of the search, thrown wherever it is found; the loop turns it
// into the status of its result.
struct LimitReached {
    Status status;
};

class TermBank {
public:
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

    uint32_t sort_id(const ObjRef &s);
    uint32_t symbol(const ObjRef &name, int64_t arity, SymKind kind, const ObjRef &sort);
    uint32_t vtype_of(const Variable *v);
    // The type of the plain individual variables of a sort.
    uint32_t individual_vtype(uint32_t sort_id);

    // Input: the variables of one clause are numbered from 0 in order of
    // first occurrence; `begin_clause` starts the next clause.
    void begin_clause() { clause_vars_.clear(); }
    uint32_t clause_var_count() const { return uint32_t(clause_vars_.size()); }
    TermId import_atom(const ObjRef &atom);
    // The core node of a term (variables with their index as id).
    ObjRef export_term(TermId t);

    // What the bank holds, in bytes.
    int64_t bytes() const {
        return int64_t(terms_.size() * sizeof(TermRec) + argv_.size() * sizeof(TermId) + slots_.size() * 4);
    }

private:
    std::vector<TermRec> terms_;
    std::vector<TermId> argv_;
    std::vector<uint32_t> slots_;  // hash-consing table, term id + 1
    std::vector<Sym> syms_;
    std::vector<VarType> vtypes_;
    ValueMap<uint32_t> sort_ids_;
    std::vector<ObjRef> sorts_;
    ValueMap<uint32_t> name_ids_;  // symbol objects
    std::unordered_map<uint64_t, std::vector<uint32_t>> sym_lookup_;
    uint32_t eq_sym_ = kNone;

    ValueMap<uint32_t> clause_vars_;  // per clause: variable object -> index
    std::unordered_map<TermId, ObjRef> exported_;

    uint64_t term_hash(uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const;
    bool same_term(TermId t, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const;
    void grow_slots();
    TermId import_term(const ObjRef &root);
};

}  // namespace detail
}  // namespace fol
}  // namespace orv
