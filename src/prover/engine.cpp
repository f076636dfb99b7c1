// The first-order saturation engine (see engine.h for the calculus).
#include "prover/engine.h"

#include "constructive/common.h"
#include "core/ast.h"
#include "core/hash_table.h"
#include "core/interrupt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <queue>
#include <unordered_map>

namespace orv {
namespace fol {

const char *status_name(Status s) noexcept {
    switch (s) {
    case Status::Proved: return "proved";
    case Status::Saturated: return "saturated";
    case Status::StepLimit: return "step_limit";
    case Status::TimeLimit: return "time_limit";
    case Status::MemoryLimit: return "memory_limit";
    }
    return "?";
}

const char *rule_name(Rule r) noexcept {
    switch (r) {
    case Rule::Axiom: return "Axiom";
    case Rule::NegatedGoal: return "NegatedGoal";
    case Rule::EqualityAxiom: return "Axiom";
    case Rule::Resolution: return "BinaryResolution";
    case Rule::Factoring: return "Factoring";
    case Rule::Paramodulation: return "Paramodulation";
    }
    return "?";
}

namespace {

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

// Term record. A variable has `sym == kVarSym`, its index in `args` and its
// type in `nargs`.
struct TermRec {
    uint32_t sym;
    uint32_t nargs;
    uint32_t args;
    uint32_t weight;  // symbols and variables
    uint32_t size;    // nodes (positions)
    uint32_t sort_id;
    bool ground;
};

enum Cmp : uint8_t { kEq, kGt, kLt, kInc };

struct EClause {
    std::vector<uint32_t> lits;  // (atom << 1) | negative
    uint32_t weight = 0;
    uint32_t nvars = 0;
    uint64_t sig = 0;
    Rule rule = Rule::Axiom;
    int32_t p1 = -1, p2 = -1;
    bool dead = false;
    bool active = false;
    bool processed = false;
    bool from_goal = false;
    std::vector<uint8_t> elig;  // per literal: eligible for inferences
};

inline uint32_t lit_atom(uint32_t l) { return l >> 1; }
inline bool lit_neg(uint32_t l) { return (l & 1) != 0; }
inline uint32_t mk_lit(uint32_t atom, bool neg) { return (atom << 1) | (neg ? 1u : 0u); }

struct Posting {
    uint32_t clause;
    uint32_t lit;
    uint32_t pos;    // preorder position inside the atom (into-index), side (from-index)
    uint32_t term;   // the subterm or side
};

class LimitReached {
public:
    explicit LimitReached(Status s) : status(s) {}
    Status status;
};

class Engine {
public:
    explicit Engine(const Limits &lim) : limits_(lim) { start_ = std::chrono::steady_clock::now(); }

    Result run(const std::vector<InClause> &input);

private:
    Status search(const std::vector<InClause> &input);

private:
    // ---- terms ----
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
    std::vector<TermId> scratch_args_;

    const TermRec &T(TermId t) const { return terms_[t]; }
    bool is_var(TermId t) const { return terms_[t].sym == kVarSym; }
    uint32_t var_index(TermId t) const { return terms_[t].args; }
    TermId arg(TermId t, uint32_t i) const { return argv_[terms_[t].args + i]; }

    uint64_t term_hash(uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const {
        uint64_t h = hash_mix(0x51ED27u, sym);
        h = hash_mix(h, extra);
        for (uint32_t i = 0; i < n; ++i)
            h = hash_mix(h, a[i]);
        return h;
    }
    bool same_term(TermId t, uint32_t sym, const TermId *a, uint32_t n, uint32_t extra) const {
        const TermRec &r = terms_[t];
        if (r.sym != sym)
            return false;
        if (sym == kVarSym)
            return r.args == n && r.nargs == extra;
        if (r.nargs != n)
            return false;
        for (uint32_t i = 0; i < n; ++i)
            if (argv_[r.args + i] != a[i])
                return false;
        return true;
    }
    void grow_slots() {
        std::vector<uint32_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        const size_t mask = slots_.size() - 1;
        for (uint32_t s : old) {
            if (!s)
                continue;
            const TermRec &r = terms_[s - 1];
            uint64_t h = r.sym == kVarSym ? term_hash(kVarSym, nullptr, 0, r.args * 131u + r.nargs)
                                          : term_hash(r.sym, &argv_[r.args], r.nargs, 0);
            size_t i = size_t(h) & mask;
            while (slots_[i])
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    // The one term of symbol `sym` over `a`.
    TermId make_app(uint32_t sym, const TermId *a, uint32_t n) {
        if ((terms_.size() + 1) * 2 >= slots_.size())
            grow_slots();
        const uint64_t h = term_hash(sym, a, n, 0);
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(h) & mask;
        for (; slots_[i]; i = (i + 1) & mask)
            if (same_term(slots_[i] - 1, sym, a, n, 0))
                return slots_[i] - 1;
        TermRec r{sym, n, uint32_t(argv_.size()), 1, 1, syms_[sym].sort_id, true};
        for (uint32_t k = 0; k < n; ++k) {
            const TermRec &c = terms_[a[k]];
            r.weight += c.weight;
            r.size += c.size;
            r.ground = r.ground && c.ground;
        }
        argv_.insert(argv_.end(), a, a + n);
        TermId id = TermId(terms_.size());
        terms_.push_back(r);
        slots_[i] = id + 1;
        return id;
    }
    TermId make_var(uint32_t index, uint32_t vtype) {
        if ((terms_.size() + 1) * 2 >= slots_.size())
            grow_slots();
        const uint64_t h = term_hash(kVarSym, nullptr, 0, index * 131u + vtype);
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(h) & mask;
        for (; slots_[i]; i = (i + 1) & mask)
            if (same_term(slots_[i] - 1, kVarSym, nullptr, index, vtype))
                return slots_[i] - 1;
        TermRec r{kVarSym, vtype, index, 1, 1, vtypes_[vtype].sort_id, false};
        TermId id = TermId(terms_.size());
        terms_.push_back(r);
        slots_[i] = id + 1;
        return id;
    }
    uint32_t var_type(TermId v) const { return terms_[v].nargs; }

    uint32_t sort_id(const ObjRef &s) {
        auto [idx, inserted] = sort_ids_.insert(s, uint32_t(sort_ids_.size()));
        (void)inserted;
        if (size_t(idx) >= sorts_.size())
            sorts_.push_back(s);
        return uint32_t(idx);
    }
    uint32_t symbol(const ObjRef &name, int64_t arity, SymKind kind, const ObjRef &sort) {
        auto [nidx, ins] = name_ids_.insert(name, uint32_t(name_ids_.size()));
        (void)ins;
        const uint32_t sid = sort ? sort_id(sort) : kNone;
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
    uint32_t vtype_of(const Variable *v) {
        for (uint32_t i = 0; i < vtypes_.size(); ++i) {
            const VarType &t = vtypes_[i];
            if (t.vkind == v->vkind && obj_equal(t.sort.get(), v->sort().get()) &&
                ((!t.kind_obj && !v->kind_obj) ||
                 (t.kind_obj && v->kind_obj && obj_equal(t.kind_obj.get(), v->kind_obj.get()))))
                return i;
        }
        vtypes_.push_back(VarType{v->vkind, v->sort(), v->kind_obj, sort_id(v->sort())});
        return uint32_t(vtypes_.size() - 1);
    }

    // ---- input conversion ----
    ValueMap<uint32_t> clause_vars_;  // per clause: variable object -> index
    std::vector<uint32_t> clause_var_types_;
    TermId import_term(const ObjRef &root);
    TermId import_atom(const ObjRef &atom);
    ObjRef export_term(TermId t);
    std::unordered_map<TermId, ObjRef> exported_;

    // ---- substitutions ----
    std::vector<TermId> bind_;
    std::vector<uint32_t> trail_;
    std::vector<std::pair<TermId, TermId>> ustack_;
    std::vector<TermId> wstack_;
    void ensure_vars(size_t n) {
        if (bind_.size() < n) {
            bind_.resize(n, kNone);
            rename_.resize(n, kNone);
        }
    }
    TermId deref(TermId t) const {
        while (is_var(t) && bind_[var_index(t)] != kNone)
            t = bind_[var_index(t)];
        return t;
    }
    void undo(size_t mark) {
        while (trail_.size() > mark) {
            bind_[trail_.back()] = kNone;
            trail_.pop_back();
        }
    }
    bool occurs(uint32_t v, TermId t) {
        wstack_.clear();
        wstack_.push_back(t);
        while (!wstack_.empty()) {
            TermId u = deref(wstack_.back());
            wstack_.pop_back();
            if (is_var(u)) {
                if (var_index(u) == v)
                    return true;
                continue;
            }
            if (T(u).ground)
                continue;
            for (uint32_t i = 0; i < T(u).nargs; ++i)
                wstack_.push_back(arg(u, i));
        }
        return false;
    }
    bool unify(TermId a, TermId b) {
        poll_interrupt();
        const size_t mark = trail_.size();
        ustack_.clear();
        ustack_.push_back({a, b});
        while (!ustack_.empty()) {
            auto [x, y] = ustack_.back();
            ustack_.pop_back();
            x = deref(x);
            y = deref(y);
            if (x == y)
                continue;
            if (!is_var(x) && is_var(y))
                std::swap(x, y);
            if (is_var(x)) {
                if (T(x).sort_id != T(y).sort_id || (!T(y).ground && occurs(var_index(x), y))) {
                    undo(mark);
                    return false;
                }
                bind_[var_index(x)] = y;
                trail_.push_back(var_index(x));
                continue;
            }
            const TermRec &rx = T(x), &ry = T(y);
            if (rx.sym != ry.sym || rx.nargs != ry.nargs || (rx.ground && ry.ground)) {
                undo(mark);
                return false;
            }
            for (uint32_t i = 0; i < rx.nargs; ++i)
                ustack_.push_back({argv_[rx.args + i], argv_[ry.args + i]});
        }
        return true;
    }
    // One-way matching: binds variables of the pattern only; the target's
    // variables are rigid (never dereferenced).
    bool match(TermId p, TermId t) {
        poll_interrupt();
        const size_t mark = trail_.size();
        ustack_.clear();
        ustack_.push_back({p, t});
        while (!ustack_.empty()) {
            auto [x, y] = ustack_.back();
            ustack_.pop_back();
            if (is_var(x)) {
                TermId b = bind_[var_index(x)];
                if (b == kNone) {
                    if (T(x).sort_id != T(y).sort_id) {
                        undo(mark);
                        return false;
                    }
                    bind_[var_index(x)] = y;
                    trail_.push_back(var_index(x));
                } else if (b != y) {
                    undo(mark);
                    return false;
                }
                continue;
            }
            if (T(x).ground) {
                if (x == y)
                    continue;
                undo(mark);
                return false;
            }
            const TermRec &rx = T(x), &ry = T(y);
            if (rx.sym != ry.sym || rx.nargs != ry.nargs) {
                undo(mark);
                return false;
            }
            for (uint32_t i = 0; i < rx.nargs; ++i)
                ustack_.push_back({argv_[rx.args + i], argv_[ry.args + i]});
        }
        return true;
    }

    // Instantiation under the current bindings; the remaining variables are
    // renamed in order of first occurrence (`rename_`, reset by `end_rename`).
    std::vector<uint32_t> rename_;
    std::vector<uint32_t> renamed_;
    uint32_t next_var_ = 0;
    struct Frame {
        TermId t;
        uint32_t i;
    };
    std::vector<Frame> frames_;
    std::vector<TermId> results_;
    void begin_rename() { next_var_ = 0; }
    void end_rename() {
        for (uint32_t v : renamed_)
            rename_[v] = kNone;
        renamed_.clear();
    }
    TermId rename_var(TermId v) {
        uint32_t &r = rename_[var_index(v)];
        if (r == kNone) {
            r = next_var_++;
            renamed_.push_back(var_index(v));
        }
        return make_var(r, var_type(v));
    }
    void inst_push(TermId t) {
        t = deref(t);
        if (is_var(t))
            results_.push_back(rename_var(t));
        else if (T(t).ground)
            results_.push_back(t);
        else
            frames_.push_back({t, 0});
    }
    TermId instantiate(TermId root) {
        frames_.clear();
        results_.clear();
        inst_push(root);
        while (!frames_.empty()) {
            Frame &f = frames_.back();
            if (f.i < T(f.t).nargs) {
                TermId a = arg(f.t, f.i++);
                inst_push(a);
                continue;
            }
            const TermId t = f.t;
            frames_.pop_back();
            const uint32_t n = T(t).nargs;
            TermId made = make_app(T(t).sym, results_.data() + results_.size() - n, n);
            results_.resize(results_.size() - n);
            results_.push_back(made);
        }
        return results_.back();
    }
    // The pattern `root` with each variable replaced by its binding as it
    // stands (after `match`: a subterm of the target, never dereferenced).
    TermId plug(TermId root) {
        if (T(root).ground)
            return root;
        frames_.clear();
        results_.clear();
        auto push = [&](TermId t) {
            if (is_var(t))
                results_.push_back(bind_[var_index(t)] == kNone ? t : bind_[var_index(t)]);
            else if (T(t).ground)
                results_.push_back(t);
            else
                frames_.push_back({t, 0});
        };
        push(root);
        while (!frames_.empty()) {
            Frame &f = frames_.back();
            if (f.i < T(f.t).nargs) {
                TermId a = arg(f.t, f.i++);
                push(a);
                continue;
            }
            const TermId t = f.t;
            frames_.pop_back();
            const uint32_t n = T(t).nargs;
            TermId made = make_app(T(t).sym, results_.data() + results_.size() - n, n);
            results_.resize(results_.size() - n);
            results_.push_back(made);
        }
        return results_.back();
    }
    // `t` with every variable index shifted by `off`.
    TermId shift(TermId root, uint32_t off) {
        if (T(root).ground)
            return root;
        frames_.clear();
        results_.clear();
        auto push = [&](TermId t) {
            if (is_var(t))
                results_.push_back(make_var(var_index(t) + off, var_type(t)));
            else if (T(t).ground)
                results_.push_back(t);
            else
                frames_.push_back({t, 0});
        };
        push(root);
        while (!frames_.empty()) {
            Frame &f = frames_.back();
            if (f.i < T(f.t).nargs) {
                TermId a = arg(f.t, f.i++);
                push(a);
                continue;
            }
            const TermId t = f.t;
            frames_.pop_back();
            const uint32_t n = T(t).nargs;
            TermId made = make_app(T(t).sym, results_.data() + results_.size() - n, n);
            results_.resize(results_.size() - n);
            results_.push_back(made);
        }
        return results_.back();
    }
    // `t` with the subterm at preorder position `pos` (0 is `t` itself)
    // replaced by `by`.
    std::vector<std::pair<TermId, uint32_t>> path_;
    TermId replace_at(TermId t, uint32_t pos, TermId by) {
        path_.clear();
        while (pos != 0) {
            pos -= 1;
            uint32_t i = 0;
            for (;; ++i) {
                TermId a = arg(t, i);
                if (pos < T(a).size)
                    break;
                pos -= T(a).size;
            }
            path_.push_back({t, i});
            t = arg(t, i);
        }
        TermId cur = by;
        for (size_t k = path_.size(); k-- > 0;) {
            auto [p, i] = path_[k];
            scratch_args_.assign(&argv_[T(p).args], &argv_[T(p).args] + T(p).nargs);
            scratch_args_[i] = cur;
            cur = make_app(T(p).sym, scratch_args_.data(), T(p).nargs);
        }
        return cur;
    }

    // ---- ordering ----
    std::vector<int32_t> vcount_;
    std::vector<uint32_t> vtouched_;
    void count_vars(TermId t, int32_t d) {
        if (T(t).ground)
            return;
        wstack_.clear();
        wstack_.push_back(t);
        while (!wstack_.empty()) {
            TermId u = wstack_.back();
            wstack_.pop_back();
            if (is_var(u)) {
                uint32_t v = var_index(u);
                if (v >= vcount_.size())
                    vcount_.resize(v + 1, 0);
                if (vcount_[v] == 0)
                    vtouched_.push_back(v);
                vcount_[v] += d;
                continue;
            }
            if (T(u).ground)
                continue;
            for (uint32_t i = 0; i < T(u).nargs; ++i)
                wstack_.push_back(arg(u, i));
        }
    }
    // Variable condition both ways: bit 1 when s has at least t's
    // occurrences of every variable, bit 2 the converse.
    int var_condition(TermId s, TermId t) {
        if (T(s).ground && T(t).ground)
            return 3;
        count_vars(s, 1);
        count_vars(t, -1);
        bool ge = true, le = true;
        for (uint32_t v : vtouched_) {
            if (vcount_[v] < 0)
                ge = false;
            if (vcount_[v] > 0)
                le = false;
            vcount_[v] = 0;
        }
        vtouched_.clear();
        return (ge ? 1 : 0) | (le ? 2 : 0);
    }
    // Knuth-Bendix comparison. s > t needs the variable condition at every
    // level the lexicographic descent passes, so the allowed outcomes narrow
    // as the loop goes down (no recursion).
    Cmp kbo(TermId s, TermId t) {
        int allowed = 3;
        for (;;) {
            if (s == t)
                return kEq;
            allowed &= var_condition(s, t);
            if (allowed == 0)
                return kInc;
            const uint32_t ws = T(s).weight, wt = T(t).weight;
            if (ws > wt)
                return (allowed & 1) ? kGt : kInc;
            if (wt > ws)
                return (allowed & 2) ? kLt : kInc;
            if (is_var(s) || is_var(t))
                return kInc;
            const uint32_t ps = syms_[T(s).sym].prec, pt = syms_[T(t).sym].prec;
            if (ps != pt) {
                if (ps > pt)
                    return (allowed & 1) ? kGt : kInc;
                return (allowed & 2) ? kLt : kInc;
            }
            uint32_t i = 0;
            while (arg(s, i) == arg(t, i))
                ++i;
            s = arg(s, i);
            t = arg(t, i);
        }
    }
    // Literal as a multiset of at most four terms; kNone stands for the least
    // term (the T of A = T).
    int lit_multiset(uint32_t l, TermId out[4]) {
        TermId a = lit_atom(l);
        TermId s, t;
        if (T(a).sym == eq_sym_) {
            s = arg(a, 0);
            t = arg(a, 1);
        } else {
            s = a;
            t = kNone;
        }
        out[0] = s;
        out[1] = t;
        if (!lit_neg(l))
            return 2;
        out[2] = s;
        out[3] = t;
        return 4;
    }
    Cmp cmp_elem(TermId a, TermId b) {
        if (a == b)
            return kEq;
        if (a == kNone)
            return kLt;
        if (b == kNone)
            return kGt;
        return kbo(a, b);
    }
    // True when literal l is strictly greater than m.
    bool lit_greater(uint32_t l, uint32_t m) {
        TermId M[4], N[4];
        int nm = lit_multiset(l, M), nn = lit_multiset(m, N);
        bool usedm[4] = {false, false, false, false}, usedn[4] = {false, false, false, false};
        for (int i = 0; i < nm; ++i)
            for (int j = 0; j < nn; ++j)
                if (!usedn[j] && M[i] == N[j]) {
                    usedm[i] = usedn[j] = true;
                    break;
                }
        bool any_m = false;
        for (int i = 0; i < nm; ++i)
            any_m = any_m || !usedm[i];
        if (!any_m)
            return false;
        for (int j = 0; j < nn; ++j) {
            if (usedn[j])
                continue;
            bool dominated = false;
            for (int i = 0; i < nm && !dominated; ++i)
                if (!usedm[i] && cmp_elem(M[i], N[j]) == kGt)
                    dominated = true;
            if (!dominated)
                return false;
        }
        return true;
    }

    // ---- clauses ----
    std::vector<EClause> clauses_;
    bool use_selection_ = true;
    bool has_equality_ = false;
    uint32_t max_vars_ = 0;
    int64_t proof_clause_ = -1;
    Stats stats_;
    Limits limits_;
    std::chrono::steady_clock::time_point start_;
    int64_t held_bytes_ = 0;

    std::unordered_map<uint32_t, std::vector<Posting>> res_index_;   // (pred << 1 | neg) -> eligible literals
    std::unordered_map<uint32_t, std::vector<Posting>> into_index_;  // top symbol -> subterm positions
    std::unordered_map<uint32_t, std::vector<Posting>> from_index_;  // top symbol -> equation sides
    std::vector<Posting> from_var_;                                  // variable equation sides
    std::unordered_map<uint32_t, std::vector<uint32_t>> unit_index_;  // (pred << 1 | neg) -> unit clauses
    std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> demod_index_;  // top symbol -> (unit, side)
    // Subsumption candidates, with the prefilter data inline (no visit to the
    // clause unless its literal count and signature allow it).
    struct SubEntry {
        uint32_t clause;
        uint32_t size;
        uint64_t sig;
    };
    std::unordered_map<uint32_t, std::vector<SubEntry>> first_index_; // key of first literal -> clauses
    std::unordered_map<uint32_t, std::vector<SubEntry>> any_index_;   // key of any literal -> clauses

    using PQ = std::priority_queue<std::pair<uint64_t, uint32_t>, std::vector<std::pair<uint64_t, uint32_t>>,
                                   std::greater<std::pair<uint64_t, uint32_t>>>;
    PQ by_weight_, by_age_;
    int pick_count_ = 0;

    uint32_t lit_key(uint32_t l) const { return (T(lit_atom(l)).sym << 1) | (l & 1); }

    // The wall clock is watched by the deadline that `run` puts in force
    // (every poll_interrupt() looks at it); memory is checked here.
    void check_memory() {
        if (held_bytes_ + int64_t(terms_.size() * sizeof(TermRec) + argv_.size() * 4 + slots_.size() * 4) >
            limits_.memory_bytes)
            throw LimitReached(Status::MemoryLimit);
    }
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    // Normalizes (sort, dedupe), detects tautologies; returns false for a
    // tautology.
    bool finish_lits(std::vector<uint32_t> &lits) {
        std::sort(lits.begin(), lits.end());
        lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
        for (size_t i = 0; i + 1 < lits.size(); ++i)
            if (lit_atom(lits[i]) == lit_atom(lits[i + 1]))
                return false;  // A and not A
        for (uint32_t l : lits) {
            TermId a = lit_atom(l);
            if (!lit_neg(l) && T(a).sym == eq_sym_ && arg(a, 0) == arg(a, 1))
                return false;  // t = t
        }
        return true;
    }
    // Stores a clause; `search` false keeps it for the proof record only (an
    // axiom of equality or an intermediate step), out of the search.
    uint32_t add_clause(std::vector<uint32_t> lits, Rule rule, int32_t p1, int32_t p2, uint32_t nvars,
                        bool search = true) {
        EClause c;
        c.weight = 0;
        for (uint32_t l : lits) {
            c.weight += T(lit_atom(l)).size;
            c.sig |= uint64_t(1) << (lit_key(l) % 64);
        }
        c.lits = std::move(lits);
        c.rule = rule;
        c.p1 = p1;
        c.p2 = p2;
        c.nvars = nvars;
        c.from_goal = rule == Rule::NegatedGoal || (p1 >= 0 && clauses_[p1].from_goal) ||
                      (p2 >= 0 && clauses_[p2].from_goal);
        max_vars_ = std::max(max_vars_, nvars);
        held_bytes_ += int64_t(sizeof(EClause) + c.lits.size() * 5 + 32);
        clauses_.push_back(std::move(c));
        const uint32_t id = uint32_t(clauses_.size() - 1);
        ++stats_.kept;
        if (clauses_[id].lits.empty() && proof_clause_ < 0)
            proof_clause_ = id;
        if (!search) {
            clauses_[id].processed = true;
            return id;
        }
        // Goal-derived clauses are slightly preferred.
        uint64_t w = uint64_t(clauses_[id].weight) * (clauses_[id].from_goal ? 4 : 5) + clauses_[id].lits.size();
        by_weight_.push({(w << 32) | id, id});
        by_age_.push({id, id});
        return id;
    }
    // Builds the clause of `lits` (terms under the current bindings) and
    // stores it unless it is a tautology. Returns true when it is empty.
    std::vector<uint32_t> build_;
    bool emit(const std::vector<uint32_t> &raw, Rule rule, int32_t p1, int32_t p2) {
        ++stats_.generated;
        check_memory();
        poll_interrupt();
        begin_rename();
        build_.clear();
        for (uint32_t l : raw)
            build_.push_back(mk_lit(instantiate(lit_atom(l)), lit_neg(l)));
        const uint32_t nv = next_var_;
        end_rename();
        if (!finish_lits(build_))
            return false;
        add_clause(build_, rule, p1, p2, nv);
        return build_.empty();
    }

    // Axioms ~(x = y) | ~(y = z) | x = z per sort and writing of the first
    // and last literal (x = y or y = x, x = z or z = x).
    std::unordered_map<uint64_t, uint32_t> transitivity_;
    int32_t record_eq_factoring_premise(uint32_t g, uint32_t i, uint32_t si, uint32_t sj);
    void compute_eligibility(EClause &c);
    bool subsumes(const EClause &c, const EClause &d);
    bool forward_subsumed(uint32_t d);
    void backward_subsume(uint32_t g);
    uint32_t simplify_by_units(uint32_t g);
    int64_t demodulate(uint32_t g);
    void activate(uint32_t g);
    bool generate(uint32_t g);
    int64_t pick();
    void set_precedence();
    Result make_result(Status s);
};

TermId Engine::import_term(const ObjRef &root) {
    struct F {
        const Object *o;
        uint32_t i;
    };
    std::vector<F> stack;
    std::vector<TermId> vals;
    auto leaf_or_push = [&](const Object *o) {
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
        stack.pop_back();
    }
    return vals.back();
}

TermId Engine::import_atom(const ObjRef &atom) {
    const Node *n = as_node(atom.get());
    if (n && n->kind == NodeKind::PredicateApp) {
        auto *p = static_cast<const PredicateApp *>(n);
        std::vector<TermId> a;
        for (const ObjRef &x : p->args)
            a.push_back(import_term(x));
        return make_app(symbol(p->pred, p->arity, SymKind::Predicate, {}), a.data(), uint32_t(a.size()));
    }
    if (n && n->kind == NodeKind::Equality) {
        auto *e = static_cast<const Equality *>(n);
        TermId a[2] = {import_term(e->left), import_term(e->right)};
        if (eq_sym_ == kNone)
            eq_sym_ = symbol(make_str("="), 2, SymKind::Equality, {});
        has_equality_ = true;
        return make_app(eq_sym_, a, 2);
    }
    if (n && n->is_formula_kind())  // an opaque proposition
        return make_app(symbol(atom, 0, SymKind::OpaqueAtom, {}), nullptr, 0);
    throw InvalidFormulaError("Expected an atom in a clause, got " + obj_class_text(atom.get()));
}

ObjRef Engine::export_term(TermId root) {
    struct F {
        TermId t;
        uint32_t i;
    };
    std::vector<F> stack;
    std::vector<ObjRef> vals;
    auto leaf_or_push = [&](TermId t) {
        if (is_var(t)) {
            const VarType &vt = vtypes_[var_type(t)];
            vals.push_back(ObjRef(new Variable(int64_t(var_index(t)), vt.vkind, vt.sort, vt.kind_obj)));
            return;
        }
        auto it = exported_.find(t);
        if (it != exported_.end()) {
            vals.push_back(it->second);
            return;
        }
        stack.push_back({t, 0});
    };
    leaf_or_push(root);
    while (!stack.empty()) {
        F &f = stack.back();
        if (f.i < T(f.t).nargs) {
            TermId a = arg(f.t, f.i++);
            leaf_or_push(a);
            continue;
        }
        const TermId t = f.t;
        stack.pop_back();
        const uint32_t n = T(t).nargs;
        std::vector<ObjRef> args(vals.end() - n, vals.end());
        vals.resize(vals.size() - n);
        const Sym &s = syms_[T(t).sym];
        ObjRef made;
        switch (s.kind) {
        case SymKind::Constant: made = ObjRef(new Constant(s.name, s.sort)); break;
        case SymKind::Function: made = ObjRef(new FunctionApp(s.name, s.arity, std::move(args), s.sort)); break;
        case SymKind::Predicate: made = ObjRef(new PredicateApp(s.name, s.arity, std::move(args))); break;
        case SymKind::Equality: made = ObjRef(new Equality(args[0], args[1])); break;
        case SymKind::OpaqueAtom:
        case SymKind::OpaqueTerm: made = s.name; break;
        }
        if (T(t).ground)
            exported_[t] = made;
        vals.push_back(made);
    }
    return vals.back();
}

void Engine::set_precedence() {
    // Predicates above functions; by arity, then rarer symbols higher.
    for (const EClause &c : clauses_)
        for (uint32_t l : c.lits) {
            wstack_.clear();
            wstack_.push_back(lit_atom(l));
            while (!wstack_.empty()) {
                TermId u = wstack_.back();
                wstack_.pop_back();
                if (is_var(u))
                    continue;
                syms_[T(u).sym].freq++;
                for (uint32_t i = 0; i < T(u).nargs; ++i)
                    wstack_.push_back(arg(u, i));
            }
        }
    std::vector<uint32_t> order(syms_.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto rank = [&](uint32_t s) {
        const Sym &y = syms_[s];
        bool pred = y.kind == SymKind::Predicate || y.kind == SymKind::Equality || y.kind == SymKind::OpaqueAtom;
        return std::make_tuple(pred ? 1 : 0, y.arity, -int64_t(y.freq), s);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    for (uint32_t i = 0; i < order.size(); ++i)
        syms_[order[i]].prec = i + 1;
}

// The resolvent of the transitivity axiom with clause g on its literal i
// (whose side si is the s of the equality factoring; sj says which side of
// the other literal is s'): C | ~(t = z) | s = z (or z = s), recorded out of
// the search.
int32_t Engine::record_eq_factoring_premise(uint32_t g, uint32_t i, uint32_t si, uint32_t sj) {
    const std::vector<uint32_t> lits = clauses_[g].lits;
    const TermId ai = lit_atom(lits[i]);
    const TermId s = arg(ai, si), t = arg(ai, 1 - si);
    // A variable of the sides' sort.
    uint32_t vt = kNone;
    for (uint32_t k = 0; k < vtypes_.size(); ++k)
        if (vtypes_[k].sort_id == T(s).sort_id && vtypes_[k].vkind == VarKind::Individual && !vtypes_[k].kind_obj)
            vt = k;
    if (vt == kNone) {
        Variable probe(0, VarKind::Individual, sorts_[T(s).sort_id]);
        vt = vtype_of(&probe);
    }
    const uint64_t key = (uint64_t(vt) << 2) | (si << 1) | sj;
    auto it = transitivity_.find(key);
    uint32_t ax;
    if (it != transitivity_.end()) {
        ax = it->second;
    } else {
        const TermId x = make_var(0, vt), y = make_var(1, vt), z = make_var(2, vt);
        TermId A[2] = {si == 0 ? x : y, si == 0 ? y : x};
        TermId Y[2] = {y, z};
        TermId B[2] = {sj == 0 ? x : z, sj == 0 ? z : x};
        std::vector<uint32_t> al{mk_lit(make_app(eq_sym_, A, 2), true), mk_lit(make_app(eq_sym_, Y, 2), true),
                                 mk_lit(make_app(eq_sym_, B, 2), false)};
        std::sort(al.begin(), al.end());
        ax = add_clause(al, Rule::EqualityAxiom, -1, -1, 3, /*search=*/false);
        transitivity_[key] = ax;
    }
    const TermId z = make_var(clauses_[g].nvars, vt);
    std::vector<uint32_t> raw;
    for (uint32_t k = 0; k < lits.size(); ++k)
        if (k != i)
            raw.push_back(lits[k]);
    TermId tz[2] = {t, z};
    TermId sz[2] = {sj == 0 ? s : z, sj == 0 ? z : s};
    raw.push_back(mk_lit(make_app(eq_sym_, tz, 2), true));
    raw.push_back(mk_lit(make_app(eq_sym_, sz, 2), false));
    ensure_vars(clauses_[g].nvars + 1);
    begin_rename();
    std::vector<uint32_t> out;
    for (uint32_t l : raw)
        out.push_back(mk_lit(instantiate(lit_atom(l)), lit_neg(l)));
    const uint32_t nv = next_var_;
    end_rename();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return int32_t(add_clause(std::move(out), Rule::Resolution, int32_t(ax), int32_t(g), nv, /*search=*/false));
}

void Engine::compute_eligibility(EClause &c) {
    const size_t n = c.lits.size();
    c.elig.assign(n, 0);
    if (use_selection_) {
        int best = -1;
        uint32_t bw = 0;
        for (size_t i = 0; i < n; ++i)
            if (lit_neg(c.lits[i]) && (best < 0 || T(lit_atom(c.lits[i])).size > bw)) {
                best = int(i);
                bw = T(lit_atom(c.lits[i])).size;
            }
        if (best >= 0) {
            c.elig[size_t(best)] = 1;
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        bool maximal = true;
        for (size_t j = 0; j < n && maximal; ++j)
            if (j != i && lit_greater(c.lits[j], c.lits[i]))
                maximal = false;
        c.elig[i] = maximal ? 1 : 0;
    }
}

bool Engine::subsumes(const EClause &c, const EClause &d) {
    if (c.lits.size() > d.lits.size() || (c.sig & ~d.sig) != 0)
        return false;
    ensure_vars(std::max(c.nvars, d.nvars) + 1);
    // Multiset subsumption: each literal of c goes to a literal of d of its
    // own (an injective map under one matcher). Letting two literals of c
    // share one of d would delete d in favour of a clause whose merged form
    // the calculus never derives (there is no factoring of negative
    // literals), e.g. ~Q(u) | ~Q(y) would delete P | ~Q(y).
    const size_t n = c.lits.size();
    std::vector<uint32_t> choice(n + 1, 0);
    std::vector<size_t> marks(n + 1, 0);
    std::vector<uint8_t> taken(d.lits.size(), 0);
    const size_t base = trail_.size();
    size_t i = 0;
    while (true) {
        if (i == n) {
            undo(base);
            return true;
        }
        const uint32_t cl = c.lits[i];
        bool found = false;
        for (uint32_t j = choice[i]; j < d.lits.size(); ++j) {
            const uint32_t dl = d.lits[j];
            if (taken[j] || (cl & 1) != (dl & 1) || T(lit_atom(cl)).sym != T(lit_atom(dl)).sym)
                continue;
            const size_t mark = trail_.size();
            if (match(lit_atom(cl), lit_atom(dl))) {
                choice[i] = j;
                marks[i] = mark;
                taken[j] = 1;
                found = true;
                break;
            }
        }
        if (found) {
            ++i;
            choice[i] = 0;
            continue;
        }
        if (i == 0) {
            undo(base);
            return false;
        }
        --i;
        undo(marks[i]);
        taken[choice[i]] = 0;
        choice[i]++;
    }
}

bool Engine::forward_subsumed(uint32_t d) {
    std::vector<uint32_t> keys;
    for (uint32_t l : clauses_[d].lits)
        keys.push_back(lit_key(l));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const uint64_t dsig = clauses_[d].sig;
    const uint32_t dsize = uint32_t(clauses_[d].lits.size());
    for (uint32_t k : keys) {
        auto it = first_index_.find(k);
        if (it == first_index_.end())
            continue;
        std::vector<SubEntry> &list = it->second;
        size_t out = 0;
        bool found = false;
        for (size_t n = 0; n < list.size(); ++n) {
            const SubEntry e = list[n];
            if (!found && (e.sig & ~dsig) == 0 && e.size <= dsize) {
                if (clauses_[e.clause].dead)
                    continue;  // dropped from the list
                poll_interrupt();
                found = subsumes(clauses_[e.clause], clauses_[d]);
            }
            list[out++] = e;
        }
        list.resize(out);
        if (found)
            return true;
    }
    return false;
}

void Engine::backward_subsume(uint32_t g) {
    const EClause &gc = clauses_[g];
    if (gc.lits.empty())
        return;
    // The literal key with the fewest clauses.
    std::vector<SubEntry> *best = nullptr;
    for (uint32_t l : gc.lits) {
        auto it = any_index_.find(lit_key(l));
        if (it == any_index_.end())
            return;  // no clause holds this key
        if (!best || it->second.size() < best->size())
            best = &it->second;
    }
    const uint64_t gsig = gc.sig;
    const uint32_t gsize = uint32_t(gc.lits.size());
    size_t out = 0;
    for (size_t n = 0; n < best->size(); ++n) {
        const SubEntry e = (*best)[n];
        if (clauses_[e.clause].dead)
            continue;
        if (e.clause != g && (gsig & ~e.sig) == 0 && gsize <= e.size) {
            poll_interrupt();
            if (subsumes(clauses_[g], clauses_[e.clause])) {
                clauses_[e.clause].dead = true;
                ++stats_.subsumed;
                continue;
            }
        }
        (*best)[out++] = e;
    }
    best->resize(out);
}

// Drops every literal that a unit clause's atom matches with the opposite
// sign (a binary resolution with the unit); returns the clause that remains.
uint32_t Engine::simplify_by_units(uint32_t g) {
    for (;;) {
        const EClause &c = clauses_[g];
        ensure_vars(max_vars_ + 1);
        int32_t unit = -1;
        size_t drop = 0;
        for (size_t i = 0; i < c.lits.size() && unit < 0; ++i) {
            auto it = unit_index_.find(lit_key(c.lits[i] ^ 1u));
            if (it == unit_index_.end())
                continue;
            for (uint32_t u : it->second) {
                if (clauses_[u].dead)
                    continue;
                const size_t mark = trail_.size();
                if (match(lit_atom(clauses_[u].lits[0]), lit_atom(c.lits[i]))) {
                    undo(mark);
                    unit = int32_t(u);
                    drop = i;
                    break;
                }
            }
        }
        if (unit < 0)
            return g;
        std::vector<uint32_t> rest;
        for (size_t i = 0; i < c.lits.size(); ++i)
            if (i != drop)
                rest.push_back(c.lits[i]);
        ++stats_.simplified;
        const uint32_t nv = clauses_[g].nvars;
        uint32_t ng = add_clause(std::move(rest), Rule::Resolution, unit, int32_t(g), nv);
        clauses_[g].dead = true;
        clauses_[ng].processed = true;  // it is processed now, in place of g
        if (clauses_[ng].lits.empty())
            return ng;
        g = ng;
    }
}

// Rewrites the clause with the active unit equations l = r wherever an
// instance of l is a subterm and the instance of r is smaller (each rewrite a
// paramodulation from the unit, recorded out of the search); at the top of a
// side of a positive equation only when the result is also smaller than the
// other side. Returns the clause that remains, or -1 when it became a
// tautology.
int64_t Engine::demodulate(uint32_t g) {
    if (demod_index_.empty())
        return g;
    for (;;) {
        poll_interrupt();
        const std::vector<uint32_t> lits = clauses_[g].lits;
        bool rewritten = false;
        for (uint32_t li = 0; li < lits.size() && !rewritten; ++li) {
            const TermId atom = lit_atom(lits[li]);
            const bool pos_eq = !lit_neg(lits[li]) && T(atom).sym == eq_sym_;
            // Subterm positions, preorder, outermost first.
            std::vector<std::pair<TermId, uint32_t>> st;
            uint32_t pos = 1;
            for (uint32_t k = 0; k < T(atom).nargs; ++k) {
                st.push_back({arg(atom, k), pos});
                pos += T(arg(atom, k)).size;
            }
            std::reverse(st.begin(), st.end());
            while (!st.empty() && !rewritten) {
                auto [u, p] = st.back();
                st.pop_back();
                if (is_var(u))
                    continue;
                auto it = demod_index_.find(T(u).sym);
                if (it != demod_index_.end()) {
                    for (auto [unit, side] : it->second) {
                        if (clauses_[unit].dead)
                            continue;
                        const TermId eq = lit_atom(clauses_[unit].lits[0]);
                        ensure_vars(clauses_[unit].nvars + 1);
                        const size_t mark = trail_.size();
                        if (!match(arg(eq, side), u))
                            continue;
                        const TermId r = plug(arg(eq, 1 - side));
                        undo(mark);
                        if (kbo(u, r) != kGt)
                            continue;
                        if (pos_eq && (p == 1 || p == 1 + T(arg(atom, 0)).size)) {
                            const TermId other = arg(atom, p == 1 ? 1 : 0);
                            if (kbo(other, r) != kGt)
                                continue;
                        }
                        std::vector<uint32_t> nl = lits;
                        nl[li] = mk_lit(replace_at(atom, p, r), lit_neg(lits[li]));
                        ++stats_.simplified;
                        const bool keep = finish_lits(nl);
                        const uint32_t ng = add_clause(std::move(nl), Rule::Paramodulation, int32_t(unit), int32_t(g),
                                                       clauses_[g].nvars, /*search=*/false);
                        clauses_[g].dead = true;
                        if (!keep)
                            return -1;
                        g = ng;
                        rewritten = true;
                        break;
                    }
                }
                if (rewritten)
                    break;
                uint32_t q = p + 1;
                std::vector<std::pair<TermId, uint32_t>> kids;
                for (uint32_t m = 0; m < T(u).nargs; ++m) {
                    kids.push_back({arg(u, m), q});
                    q += T(arg(u, m)).size;
                }
                st.insert(st.end(), kids.rbegin(), kids.rend());
            }
        }
        if (!rewritten)
            return g;
    }
}

void Engine::activate(uint32_t g) {
    EClause &c = clauses_[g];
    c.active = true;
    compute_eligibility(c);
    if (!c.lits.empty()) {
        const SubEntry entry{g, uint32_t(c.lits.size()), c.sig};
        first_index_[lit_key(c.lits[0])].push_back(entry);
        std::vector<uint32_t> keys;
        for (uint32_t l : c.lits)
            keys.push_back(lit_key(l));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (uint32_t k : keys)
            any_index_[k].push_back(entry);
    }
    if (c.lits.size() == 1) {
        unit_index_[lit_key(c.lits[0])].push_back(g);
        const TermId a = lit_atom(c.lits[0]);
        if (!lit_neg(c.lits[0]) && T(a).sym == eq_sym_) {
            for (uint32_t side = 0; side < 2; ++side) {
                const TermId l = arg(a, side), r = arg(a, 1 - side);
                // Only where every variable of r occurs in l: the rewrite
                // instantiates r from the match alone.
                if (is_var(l) || kbo(r, l) == kGt || kbo(r, l) == kEq || !(var_condition(l, r) & 1))
                    continue;
                demod_index_[T(l).sym].push_back({g, side});
            }
        }
    }
    for (uint32_t i = 0; i < c.lits.size(); ++i) {
        if (!c.elig[i])
            continue;
        const uint32_t l = c.lits[i];
        const TermId a = lit_atom(l);
        res_index_[lit_key(l)].push_back({g, i, 0, a});
        held_bytes_ += 16;
        if (!has_equality_)
            continue;
        // Into-positions: non-variable subterms of the atom's arguments.
        uint32_t pos = 1;
        for (uint32_t k = 0; k < T(a).nargs; ++k) {
            wstack_.clear();
            std::vector<std::pair<TermId, uint32_t>> st{{arg(a, k), pos}};
            pos += T(arg(a, k)).size;
            while (!st.empty()) {
                auto [u, p] = st.back();
                st.pop_back();
                if (is_var(u))
                    continue;
                into_index_[T(u).sym].push_back({g, i, p, u});
                held_bytes_ += 16;
                uint32_t q = p + 1;
                for (uint32_t m = 0; m < T(u).nargs; ++m) {
                    st.push_back({arg(u, m), q});
                    q += T(arg(u, m)).size;
                }
            }
        }
        if (!lit_neg(l) && T(a).sym == eq_sym_) {
            for (uint32_t side = 0; side < 2; ++side) {
                TermId s = arg(a, side), t = arg(a, 1 - side);
                if (kbo(t, s) == kGt)
                    continue;
                Posting p{g, i, side, s};
                if (is_var(s))
                    from_var_.push_back(p);
                else
                    from_index_[T(s).sym].push_back(p);
                held_bytes_ += 16;
            }
        }
    }
}

// All inferences between the given clause g and the active clauses (g
// included). Returns true when the empty clause was made.
bool Engine::generate(uint32_t g) {
    const uint32_t off = max_vars_;
    ensure_vars(size_t(off) * 2 + 2);
    // The given clause with its variables moved above every active clause's.
    std::vector<uint32_t> gl;
    for (uint32_t l : clauses_[g].lits)
        gl.push_back(mk_lit(shift(lit_atom(l), off), lit_neg(l)));
    const std::vector<uint8_t> gelig = clauses_[g].elig;
    std::vector<uint32_t> raw;

    // Binary resolution.
    for (uint32_t i = 0; i < gl.size(); ++i) {
        if (!gelig[i])
            continue;
        auto it = res_index_.find(lit_key(gl[i] ^ 1u));
        if (it == res_index_.end())
            continue;
        for (const Posting &p : it->second) {
            if (clauses_[p.clause].dead)
                continue;
            const size_t mark = trail_.size();
            if (!unify(lit_atom(gl[i]), p.term))
                continue;
            raw.clear();
            for (uint32_t k = 0; k < gl.size(); ++k)
                if (k != i)
                    raw.push_back(gl[k]);
            const auto &pl = clauses_[p.clause].lits;
            for (uint32_t k = 0; k < pl.size(); ++k)
                if (k != p.lit)
                    raw.push_back(pl[k]);
            bool empty = emit(raw, Rule::Resolution, int32_t(g), int32_t(p.clause));
            undo(mark);
            if (empty)
                return true;
        }
    }

    // Factoring (positive literals, one of them eligible).
    const std::vector<uint32_t> ol = clauses_[g].lits;  // a copy: emit() grows clauses_
    for (uint32_t i = 0; i < ol.size(); ++i) {
        if (!gelig[i] || lit_neg(ol[i]))
            continue;
        for (uint32_t j = 0; j < ol.size(); ++j) {
            if (j == i || lit_neg(ol[j]) || (gelig[j] && j < i) || T(lit_atom(ol[j])).sym != T(lit_atom(ol[i])).sym)
                continue;
            const size_t mark = trail_.size();
            if (!unify(lit_atom(ol[i]), lit_atom(ol[j])))
                continue;
            raw.assign(ol.begin(), ol.end());
            bool empty = emit(raw, Rule::Factoring, int32_t(g), -1);
            undo(mark);
            if (empty)
                return true;
        }
    }

    if (!has_equality_)
        return false;

    // Equality factoring: from C | s = t | s' = t' with s = t eligible and
    // s, s' unifiable, C | t != t' | s' = t' (under the unifier). Recorded as a
    // resolution of the clause with an axiom of equality
    // ~(x = y) | ~(y = z) | x = z (sides as the literals are written) and a
    // factoring of the resolvent.
    for (uint32_t i = 0; i < ol.size(); ++i) {
        const TermId ai = lit_atom(ol[i]);
        if (!gelig[i] || lit_neg(ol[i]) || T(ai).sym != eq_sym_)
            continue;
        for (uint32_t si = 0; si < 2; ++si) {
            const TermId s = arg(ai, si), t = arg(ai, 1 - si);
            if (kbo(t, s) == kGt)
                continue;
            for (uint32_t j = 0; j < ol.size(); ++j) {
                const TermId aj = lit_atom(ol[j]);
                if (j == i || lit_neg(ol[j]) || T(aj).sym != eq_sym_)
                    continue;
                for (uint32_t sj = 0; sj < 2; ++sj) {
                    const TermId s2 = arg(aj, sj), t2 = arg(aj, 1 - sj);
                    if (T(t).sort_id != T(t2).sort_id || T(s).sort_id != T(t).sort_id)
                        continue;
                    const size_t mark = trail_.size();
                    if (!unify(s, s2))
                        continue;
                    undo(mark);
                    const int32_t r1 = record_eq_factoring_premise(g, i, si, sj);
                    unify(s, s2);
                    raw.clear();
                    for (uint32_t k = 0; k < ol.size(); ++k)
                        if (k != i)
                            raw.push_back(ol[k]);
                    TermId tt[2] = {t, t2};
                    raw.push_back(mk_lit(make_app(eq_sym_, tt, 2), true));
                    bool empty = emit(raw, Rule::Factoring, r1, -1);
                    undo(mark);
                    if (empty)
                        return true;
                }
            }
        }
    }

    // Paramodulation from the given clause into the active clauses (g itself
    // included: the shifted copy rewrites the original).
    for (uint32_t i = 0; i < gl.size(); ++i) {
        const TermId a = lit_atom(gl[i]);
        if (!gelig[i] || lit_neg(gl[i]) || T(a).sym != eq_sym_)
            continue;
        for (uint32_t side = 0; side < 2; ++side) {
            const TermId s = arg(a, side), t = arg(a, 1 - side);
            if (kbo(t, s) == kGt)
                continue;
            std::vector<Posting> targets;
            if (is_var(s)) {
                for (auto &kv : into_index_)
                    targets.insert(targets.end(), kv.second.begin(), kv.second.end());
            } else {
                auto it = into_index_.find(T(s).sym);
                if (it != into_index_.end())
                    targets = it->second;
            }
            for (const Posting &p : targets) {
                if (clauses_[p.clause].dead)
                    continue;
                const size_t mark = trail_.size();
                if (!unify(s, p.term))
                    continue;
                begin_rename();
                TermId si = instantiate(s), ti = instantiate(t);
                end_rename();
                if (kbo(ti, si) == kGt) {
                    undo(mark);
                    continue;
                }
                const auto &dl = clauses_[p.clause].lits;
                raw.clear();
                for (uint32_t k = 0; k < gl.size(); ++k)
                    if (k != i)
                        raw.push_back(gl[k]);
                for (uint32_t k = 0; k < dl.size(); ++k)
                    if (k != p.lit)
                        raw.push_back(dl[k]);
                raw.push_back(mk_lit(replace_at(lit_atom(dl[p.lit]), p.pos, t), lit_neg(dl[p.lit])));
                bool empty = emit(raw, Rule::Paramodulation, int32_t(g), int32_t(p.clause));
                undo(mark);
                if (empty)
                    return true;
            }
        }
    }

    // Paramodulation from the active clauses into the given clause.
    for (uint32_t j = 0; j < gl.size(); ++j) {
        if (!gelig[j])
            continue;
        const TermId a = lit_atom(gl[j]);
        uint32_t pos = 1;
        std::vector<std::pair<TermId, uint32_t>> subs;
        for (uint32_t k = 0; k < T(a).nargs; ++k) {
            std::vector<std::pair<TermId, uint32_t>> st{{arg(a, k), pos}};
            pos += T(arg(a, k)).size;
            while (!st.empty()) {
                auto [u, p] = st.back();
                st.pop_back();
                if (is_var(u))
                    continue;
                subs.push_back({u, p});
                uint32_t q = p + 1;
                for (uint32_t m = 0; m < T(u).nargs; ++m) {
                    st.push_back({arg(u, m), q});
                    q += T(arg(u, m)).size;
                }
            }
        }
        for (auto [u, upos] : subs) {
            std::vector<Posting> sources = from_var_;
            auto it = from_index_.find(T(u).sym);
            if (it != from_index_.end())
                sources.insert(sources.end(), it->second.begin(), it->second.end());
            for (const Posting &p : sources) {
                if (p.clause == g || clauses_[p.clause].dead)
                    continue;
                const size_t mark = trail_.size();
                if (!unify(p.term, u))
                    continue;
                const auto &cl = clauses_[p.clause].lits;
                const TermId eq = lit_atom(cl[p.lit]);
                const TermId s = p.term, t = arg(eq, 1 - p.pos);
                begin_rename();
                TermId si = instantiate(s), ti = instantiate(t);
                end_rename();
                if (kbo(ti, si) == kGt) {
                    undo(mark);
                    continue;
                }
                raw.clear();
                for (uint32_t k = 0; k < cl.size(); ++k)
                    if (k != p.lit)
                        raw.push_back(cl[k]);
                for (uint32_t k = 0; k < gl.size(); ++k)
                    if (k != j)
                        raw.push_back(gl[k]);
                raw.push_back(mk_lit(replace_at(a, upos, t), lit_neg(gl[j])));
                bool empty = emit(raw, Rule::Paramodulation, int32_t(p.clause), int32_t(g));
                undo(mark);
                if (empty)
                    return true;
            }
        }
    }
    return false;
}

int64_t Engine::pick() {
    for (;;) {
        PQ &q = (pick_count_ % 6 == 5) ? by_age_ : by_weight_;
        PQ &other = (&q == &by_age_) ? by_weight_ : by_age_;
        PQ &use = q.empty() ? other : q;
        if (use.empty())
            return -1;
        uint32_t id = use.top().second;
        use.pop();
        if (clauses_[id].processed || clauses_[id].dead)
            continue;
        ++pick_count_;
        return id;
    }
}

Result Engine::make_result(Status s) {
    Result r;
    r.status = s;
    stats_.seconds = elapsed();
    r.stats = stats_;
    if (s != Status::Proved)
        return r;
    // The steps that lead to the empty clause, in the order they were made.
    std::vector<uint32_t> need;
    std::vector<uint8_t> seen(clauses_.size(), 0);
    std::vector<uint32_t> stack{uint32_t(proof_clause_)};
    while (!stack.empty()) {
        uint32_t c = stack.back();
        stack.pop_back();
        if (seen[c])
            continue;
        seen[c] = 1;
        need.push_back(c);
        if (clauses_[c].p1 >= 0)
            stack.push_back(uint32_t(clauses_[c].p1));
        if (clauses_[c].p2 >= 0)
            stack.push_back(uint32_t(clauses_[c].p2));
    }
    std::sort(need.begin(), need.end());
    std::unordered_map<uint32_t, int64_t> step_of;
    for (uint32_t c : need) {
        OutStep st;
        st.id = int64_t(r.proof.size());
        step_of[c] = st.id;
        const EClause &ec = clauses_[c];
        for (uint32_t l : ec.lits)
            st.literals.push_back(InLiteral{export_term(lit_atom(l)), !lit_neg(l)});
        st.rule = ec.rule;
        if (ec.p1 >= 0)
            st.premises.push_back(step_of.at(uint32_t(ec.p1)));
        if (ec.p2 >= 0)
            st.premises.push_back(step_of.at(uint32_t(ec.p2)));
        r.proof.push_back(std::move(st));
    }
    return r;
}

Result Engine::run(const std::vector<InClause> &input) {
    // A deadline only for a limit the clock can express (beyond a few years
    // there is none); no time at all is answered before the first given
    // clause.
    std::optional<ScopedDeadline> deadline;
    if (limits_.timeout_sec > 0 && limits_.timeout_sec < 1e8)
        deadline.emplace(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(limits_.timeout_sec)));
    Status status;
    try {
        status = search(input);
    } catch (const LimitReached &lr) {
        status = lr.status;
    } catch (const DeadlineReached &) {
        status = Status::TimeLimit;
    }
    if (proof_clause_ >= 0)
        status = Status::Proved;
    deadline.reset();  // the proof's export is not cut short
    return make_result(status);
}

Status Engine::search(const std::vector<InClause> &input) {
    // Input clauses, their variables numbered from 0 in order of occurrence.
    std::vector<std::pair<std::vector<uint32_t>, Origin>> in;
    bool saw_falsum = false, saw_verum = false;
    std::vector<uint32_t> eq_sorts;
    for (const InClause &ic : input) {
        clause_vars_.clear();
        std::vector<uint32_t> lits;
        for (const InLiteral &l : ic.literals) {
            poll_interrupt();
            if (is_falsum(l.atom.get()))
                saw_falsum = true;
            if (is_verum(l.atom.get()))
                saw_verum = true;
            lits.push_back(mk_lit(import_atom(l.atom), !l.positive));
        }
        in.push_back({std::move(lits), ic.origin});
    }
    clause_vars_.clear();
    ObjRef falsum_atom = falsum(), verum_atom = verum();
    std::vector<std::pair<std::vector<uint32_t>, Rule>> theory;
    if (saw_falsum)
        theory.push_back({{mk_lit(import_atom(falsum_atom), /*negative=*/true)}, Rule::EqualityAxiom});
    if (saw_verum)
        theory.push_back({{mk_lit(import_atom(verum_atom), /*negative=*/false)}, Rule::EqualityAxiom});
    if (has_equality_) {
        // x = x for every sort an equation's side has.
        std::vector<uint32_t> seen_sorts;
        const size_t nterms = terms_.size();
        for (TermId t = 0; t < nterms; ++t) {
            if (is_var(t) || T(t).sym != eq_sym_)
                continue;
            for (uint32_t k = 0; k < 2; ++k) {
                TermId side = arg(t, k);
                uint32_t sid = T(side).sort_id;
                if (std::find(seen_sorts.begin(), seen_sorts.end(), sid) != seen_sorts.end())
                    continue;
                seen_sorts.push_back(sid);
                // A variable of that sort: an individual variable of the sort.
                Variable probe(0, VarKind::Individual, sorts_[sid]);
                uint32_t vt = vtype_of(&probe);
                TermId x = make_var(0, vt);
                TermId xx[2] = {x, x};
                theory.push_back({{mk_lit(make_app(eq_sym_, xx, 2), false)}, Rule::EqualityAxiom});
            }
        }
    }
    use_selection_ = true;
    for (auto &[lits, rule] : theory)
        add_clause(lits, rule, -1, -1, T(lit_atom(lits[0])).ground ? 0 : 1);
    for (auto &[lits, origin] : in) {
        uint32_t nv = 0;
        for (uint32_t l : lits) {
            wstack_.clear();
            wstack_.push_back(lit_atom(l));
            while (!wstack_.empty()) {
                TermId u = wstack_.back();
                wstack_.pop_back();
                if (is_var(u)) {
                    nv = std::max(nv, var_index(u) + 1);
                    continue;
                }
                if (!T(u).ground)
                    for (uint32_t i = 0; i < T(u).nargs; ++i)
                        wstack_.push_back(arg(u, i));
            }
        }
        std::vector<uint32_t> norm = lits;
        if (!finish_lits(norm))
            continue;
        add_clause(std::move(norm), origin == Origin::NegatedGoal ? Rule::NegatedGoal : Rule::Axiom, -1, -1, nv);
    }
    set_precedence();

    if (proof_clause_ >= 0)
        return Status::Proved;
    for (;;) {
        poll_interrupt();
        if (limits_.timeout_sec <= 0)
            return Status::TimeLimit;
        check_deadline();
        check_memory();
        int64_t pickd = pick();
        if (pickd < 0)
            return Status::Saturated;
        if (stats_.given >= limits_.max_steps)
            return Status::StepLimit;
        ++stats_.given;
        uint32_t g = uint32_t(pickd);
        clauses_[g].processed = true;
        const int64_t dg = demodulate(g);
        if (dg < 0)
            continue;
        g = simplify_by_units(uint32_t(dg));
        if (clauses_[g].lits.empty()) {
            proof_clause_ = g;
            return Status::Proved;
        }
        if (forward_subsumed(g)) {
            clauses_[g].dead = true;
            ++stats_.subsumed;
            continue;
        }
        backward_subsume(g);
        activate(g);
        if (generate(g))
            return Status::Proved;
    }
}

}  // namespace

Result saturate(const std::vector<InClause> &clauses, const Limits &limits) {
    Engine e(limits);
    return e.run(clauses);
}

}  // namespace fol
}  // namespace orv
