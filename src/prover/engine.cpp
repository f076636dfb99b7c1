// The given-clause loop of the saturation engine (see engine.h for the
// calculus): reading the input, choosing given clauses, storing inferences,
// the limits, and reading the proof back.
#include "prover/engine.h"

#include "core/interrupt.h"
#include "core/size_budget.h"
#include "core/truth_constants.h"
#include "prover/clause.h"
#include "prover/engine_search.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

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
    case Rule::Definition:
    case Rule::GoalDefinition: return "Definition";
    case Rule::EqualityAxiom: return "Axiom";
    case Rule::Resolution: return "BinaryResolution";
    case Rule::Factoring: return "Factoring";
    case Rule::Paramodulation: return "Paramodulation";
    case Rule::UnitSimplification: return "UnitSimplification";
    case Rule::Demodulation: return "Demodulation";
    }
    return "?";
}

namespace detail {

// Clause weights order the queue (times five); beyond this they are equal.
constexpr uint64_t kMaxClauseWeight = uint64_t(1) << 60;

// The memory limit, at most what one result may take in this process.
static int64_t memory_limit(const Limits &lim) {
    return std::min<int64_t>(lim.memory_bytes, int64_t(std::min<uint64_t>(memory_budget(), uint64_t(INT64_MAX))));
}

Choices choices_of(const Options &o) {
    return {o.selection, o.kbo_weights, o.goal_picks, o.weight_picks, o.age_picks, o.select_var_equations,
            o.select_avoid_positive};
}

void add_stats(Stats &into, const Stats &from) {
    into.given += from.given;
    into.generated += from.generated;
    into.kept += from.kept;
    into.subsumed += from.subsumed;
    into.simplified += from.simplified;
    into.rewritten_back += from.rewritten_back;
    into.blocked += from.blocked;
}

Engine::Engine(const Limits &lim, const Options &options, const Search &search, const PointerMap<char> *own)
    : memory_(memory_limit(lim)), options_(options), search_(search),
      choices_(search.choices), checking_(options.checks_after_unification),
      relevant_only_(search.premises == Premises::Relevant), limits_(lim) {
    bank_.own_symbols(own);
    start_ = std::chrono::steady_clock::now();
}

double Engine::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool Engine::finish_lits(std::vector<uint32_t> &lits) {
    std::sort(lits.begin(), lits.end());
    lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
    for (size_t i = 0; i + 1 < lits.size(); ++i)
        if (lit_atom(lits[i]) == lit_atom(lits[i + 1]))
            return false;  // A and not A
    for (uint32_t l : lits) {
        poll_interrupt();
        TermId a = lit_atom(l);
        if (!lit_neg(l) && bank_.is_equation(a) && bank_.arg(a, 0) == bank_.arg(a, 1))
            return false;  // t = t
    }
    if (options_.symmetric_equations && bank_.has_equality())
        for (uint32_t l : lits) {
            const TermId a = lit_atom(l);
            if (!lit_neg(l) || !bank_.is_equation(a))
                continue;
            for (uint32_t m : lits) {
                poll_interrupt();
                const TermId b = lit_atom(m);
                if (!lit_neg(m) && bank_.is_equation(b) && bank_.arg(a, 0) == bank_.arg(b, 1) &&
                    bank_.arg(a, 1) == bank_.arg(b, 0))
                    return false;  // ~(s = t) | t = s
            }
        }
    return true;
}

uint32_t Engine::add_clause(std::vector<uint32_t> lits, Rule rule, int32_t p1, int32_t p2, uint32_t nvars,
                            bool search) {
    // Clause numbers stay below 2^31 (premises are signed 32-bit).
    if (clauses_.size() + 1 >= (size_t(1) << 31))
        throw LimitReached{Status::MemoryLimit};
    EClause c;
    for (uint32_t l : lits) {
        poll_interrupt();
        c.weight = std::min(c.weight + bank_.rec(lit_atom(l)).size, kMaxClauseWeight);
        c.sig |= uint64_t(1) << (lit_key(bank_, l) % 64);
    }
    c.lits.assign(lits.begin(), lits.end());
    c.rule = rule;
    c.p1 = p1;
    c.p2 = p2;
    c.nvars = nvars;
    c.from_goal = rule == Rule::NegatedGoal || rule == Rule::GoalDefinition || (p1 >= 0 && clauses_[p1].from_goal) ||
                  (p2 >= 0 && clauses_[p2].from_goal);
    max_vars_ = std::max(max_vars_, nvars);
    clauses_.push_back(std::move(c));
    const uint32_t id = uint32_t(clauses_.size() - 1);
    ++stats_.kept;
    if (clauses_[id].lits.empty() && proof_clause_ < 0)
        proof_clause_ = id;
    if (!search) {
        clauses_[id].processed = true;
        return id;
    }
    enqueue(id);
    return id;
}

// The weight of a clause in the queues (Options::goal_symbol_weights and
// positive_literal_weights), its size otherwise.
uint64_t Engine::queue_weight(const EClause &c) {
    if (!options_.goal_symbol_weights && !options_.positive_literal_weights)
        return c.weight;
    uint64_t w = 0;
    for (uint32_t l : c.lits) {
        const TermId a = lit_atom(l);
        uint64_t lw = std::min(bank_.rec(a).size, kMaxClauseWeight);
        if (options_.goal_symbol_weights) {
            lw = 2 * lw - std::min(goal_positions(a), lw);
        }
        if (options_.positive_literal_weights)
            lw = lit_neg(l) ? 2 * lw : 3 * lw;
        w = std::min(w + lw, kMaxClauseWeight);
    }
    return w;
}

// No more than the positions of the term: never above the limit.
uint64_t Engine::goal_positions(TermId root) {
    return goal_positions_.get(bank_, root, 0, [&](uint32_t s) { return order_.in_goal(s) ? uint64_t(1) : 0; });
}

void Engine::enqueue(uint32_t id) {
    const EClause &c = clauses_[id];
    // Goal-derived clauses are slightly preferred.
    const uint64_t w = queue_weight(c) * (c.from_goal ? 4 : 5) + c.lits.size();
    by_weight_.push({w, id});
    by_age_.push({id, id});
    if (c.from_goal && choices_.goal_picks > 0)
        goal_by_weight_.push({w, id});
}

bool Engine::emit(const std::vector<uint32_t> &raw, Rule rule, int32_t p1, int32_t p2, const Check *checks,
                  size_t nchecks) {
    ++stats_.generated;
    poll_interrupt();
    subst_.begin_rename();
    build_.clear();
    for (uint32_t l : raw)
        build_.push_back(mk_lit(subst_.instantiate(lit_atom(l)), lit_neg(l)));
    const uint32_t nv = subst_.renamed();
    bool ok = true;
    for (size_t k = 0; k < nchecks && ok; ++k)
        ok = passes(checks[k]);
    subst_.end_rename();
    if (!ok) {
        ++stats_.blocked;
        return false;
    }
    if (!finish_lits(build_))
        return false;
    if (options_.forward_simplification && !build_.empty()) {
        fresh_.push_back(add_clause(build_, rule, p1, p2, nv, /*search=*/false));
        return false;
    }
    add_clause(build_, rule, p1, p2, nv);
    return build_.empty();
}

// Inside emit's renaming: build_ holds the instances of raw.
bool Engine::passes(const Check &c) {
    const TermId atom = subst_.instantiate(lit_atom(c.lit));
    const uint32_t lit = mk_lit(atom, lit_neg(c.lit));
    if (!c.selected)
        for (uint32_t k = c.from; k < c.to; ++k)
            if (order_.lit_greater(build_[k], lit))
                return false;
    if (c.side >= 0 && bank_.is_equation(atom) &&
        order_.kbo(bank_.arg(atom, 1 - uint32_t(c.side)), bank_.arg(atom, uint32_t(c.side))) == kGt)
        return false;
    return true;
}

void Engine::activate(uint32_t g) {
    EClause &c = clauses_[g];
    c.active = true;
    // The ordering reads and writes plain vectors.
    lits_scratch_.assign(c.lits.begin(), c.lits.end());
    c.selected = order_.eligible(lits_scratch_, selection_, elig_scratch_);
    c.elig.assign(elig_scratch_.begin(), elig_scratch_.end());
    active_.push_back(g);
    subsumption_.insert(g, c, bank_);
    index_.insert(g, c, bank_, order_, checking_);
    if (c.lits.size() == 1 && !lit_neg(c.lits[0]) && bank_.is_equation(lit_atom(c.lits[0])))
        ++demod_generation_;  // what was irreducible may rewrite now
}

int64_t Engine::add_simplified(uint32_t g, std::vector<uint32_t> lits, Rule rule, const std::vector<uint32_t> &by,
                               bool search) {
    const bool keep = finish_lits(lits);
    clauses_[g].dead = true;
    if (!keep)
        return -1;
    if (by.size() >= UINT32_MAX || cited_.size() + by.size() + 1 >= UINT32_MAX)
        throw LimitReached{Status::MemoryLimit};
    bool from_goal = false;
    for (uint32_t u : by)
        from_goal = from_goal || clauses_[u].from_goal;
    const uint32_t at = uint32_t(cited_.size());
    cited_.push_back(uint32_t(by.size()));
    cited_.insert(cited_.end(), by.begin(), by.end());
    const uint32_t ng = add_clause(std::move(lits), rule, int32_t(g), -1, clauses_[g].nvars, /*search=*/false);
    clauses_[ng].cites = at + 1;
    clauses_[ng].from_goal = clauses_[ng].from_goal || from_goal;
    if (search) {
        clauses_[ng].processed = false;
        enqueue(ng);
    }
    return ng;
}

std::pair<const uint32_t *, const uint32_t *> Engine::cited(const EClause &c) const {
    if (c.cites == 0)
        return {nullptr, nullptr};
    const uint32_t *first = cited_.data() + c.cites;
    return {first, first + first[-1]};
}

// The queue of the n-th pick: goal_picks goal-derived ones, then
// weight_picks by weight, then age_picks by age, round and round; an empty
// queue passes its turn on to the next one.
int64_t Engine::pick() {
    const uint64_t goal = choices_.goal_picks, weight = choices_.weight_picks, age = choices_.age_picks;
    const uint64_t round = std::max<uint64_t>(goal + weight + age, 1);
    const uint64_t at = pick_count_ % round;
    PQ *order[3] = {&goal_by_weight_, &by_weight_, &by_age_};
    const int first = at < goal ? 0 : at < goal + weight ? 1 : 2;
    for (int k = 0; k < 3; ++k) {
        PQ &q = *order[(first + k) % 3];
        while (!q.empty()) {
            const uint32_t id = q.top().second;
            q.pop();
            if (clauses_[id].processed || clauses_[id].dead)
                continue;
            ++pick_count_;
            return id;
        }
    }
    return -1;
}

// What one step of an exported proof takes, as the caller gets it: its
// record, its clause and premises and their host objects, per step, per
// literal and per premise; a term node's own bytes are counted per node.
constexpr uint64_t kStepBytes = 640, kLiteralBytes = sizeof(Literal) + 96, kPremiseBytes = 40;

static uint64_t node_bytes(SymKind kind, uint32_t nargs) {
    const uint64_t args = uint64_t(nargs) * sizeof(ObjRef) + 16;
    switch (kind) {
    case SymKind::Constant: return sizeof(Constant) + 16;
    case SymKind::Function: return sizeof(FunctionApp) + args + 16;
    case SymKind::Predicate: return sizeof(PredicateApp) + args + 16;
    case SymKind::Equality: return sizeof(Equality) + 16;
    case SymKind::OpaqueAtom:
    case SymKind::OpaqueTerm: return 0;  // the caller's own object
    }
    return 0;
}

Result Engine::make_result(Status s) {
    Result r;
    r.status = s;
    stats_.seconds = elapsed();
    r.stats = stats_;
    if (s != Status::Proved)
        return r;
    // A proof found when the time is up is not read back.
    check_deadline();
    const std::vector<uint32_t> need = proof_clauses();
    check_proof_fits(need);
    r.proof = export_proof(need);
    return r;
}

std::vector<uint32_t> Engine::proof_clauses() const {
    std::vector<uint32_t> need;
    std::vector<uint8_t> seen(clauses_.size(), 0);
    std::vector<uint32_t> stack{uint32_t(proof_clause_)};
    while (!stack.empty()) {
        poll_interrupt();
        uint32_t c = stack.back();
        stack.pop_back();
        if (seen[c])
            continue;
        seen[c] = 1;
        need.push_back(c);
        const EClause &ec = clauses_[c];
        if (ec.p1 >= 0)
            stack.push_back(uint32_t(ec.p1));
        if (ec.p2 >= 0)
            stack.push_back(uint32_t(ec.p2));
        auto [first, last] = cited(ec);
        stack.insert(stack.end(), first, last);
    }
    std::sort(need.begin(), need.end());
    return need;
}

void Engine::check_proof_fits(const std::vector<uint32_t> &need) const {
    Count literals = 0, premises = 0, nodes = 0, bytes = 0;
    std::vector<uint8_t> counted(bank_.num_terms(), 0);
    std::vector<TermId> walk;
    for (uint32_t c : need) {
        const EClause &ec = clauses_[c];
        literals += ec.lits.size();
        auto [first, last] = cited(ec);
        premises += uint64_t((ec.p1 >= 0) + (ec.p2 >= 0)) + uint64_t(last - first);
        for (uint32_t l : ec.lits) {
            walk.assign(1, lit_atom(l));
            while (!walk.empty()) {
                poll_interrupt();
                const TermId t = walk.back();
                walk.pop_back();
                if (counted[t])
                    continue;
                counted[t] = 1;
                nodes += 1;
                if (bank_.is_var(t)) {
                    bytes += sizeof(Variable) + 16;
                    continue;
                }
                const TermRec &rec = bank_.rec(t);
                bytes += node_bytes(bank_.sym(rec.sym).kind, rec.nargs);
                walk.insert(walk.end(), bank_.args(t), bank_.args(t) + rec.nargs);
            }
        }
    }
    bytes += Count(need.size()) * kStepBytes + literals * kLiteralBytes + premises * kPremiseBytes +
             Count(bank_.num_terms()) * sizeof(ObjRef);
    // The proof is built beside what the search holds.
    const uint64_t budget = memory_budget(), held = uint64_t(memory_.held());
    if (!bytes.at_most(budget > held ? budget - held : 0))
        throw_too_large("first-order proof", count_text(Count(need.size())) + " steps with " + count_text(literals) +
                                                 " literals and " + count_text(nodes) + " term nodes (" +
                                                 about_text(bytes) + " bytes) beside the " +
                                                 about_text(Count(held)) +
                                                 " bytes the search holds, more than the memory available");
}

std::vector<OutStep> Engine::export_proof(const std::vector<uint32_t> &need) {
    std::vector<OutStep> proof;
    std::unordered_map<uint32_t, int64_t> step_of;
    std::vector<ObjRef> made;
    for (uint32_t c : need) {
        poll_interrupt();
        OutStep st;
        st.id = int64_t(proof.size());
        step_of[c] = st.id;
        const EClause &ec = clauses_[c];
        for (uint32_t l : ec.lits)
            st.literals.push_back(InLiteral{bank_.export_term(lit_atom(l), made), !lit_neg(l)});
        st.rule = ec.rule;
        if (ec.p1 >= 0)
            st.premises.push_back(step_of.at(uint32_t(ec.p1)));
        if (ec.p2 >= 0)
            st.premises.push_back(step_of.at(uint32_t(ec.p2)));
        auto [first, last] = cited(ec);
        for (; first != last; ++first)
            st.premises.push_back(step_of.at(*first));
        proof.push_back(std::move(st));
    }
    return proof;
}

Result Engine::run(std::vector<InClause> &input, bool free_input) {
    MemoryScope memory(memory_);
    ScopedDeadline deadline(limits_.deadline);
    Status status;
    try {
        status = search(input, free_input);
    } catch (const LimitReached &lr) {
        status = lr.status;
    } catch (const DeadlineReached &) {
        status = Status::TimeLimit;
    }
    if (proof_clause_ >= 0)
        status = Status::Proved;
    // The proof is read back under the same limits: one found too late to
    // be read back in time is no proof within the time limit.
    try {
        return make_result(status);
    } catch (const DeadlineReached &) {
        return make_result(Status::TimeLimit);
    }
}

static Rule input_rule(Origin o) {
    switch (o) {
    case Origin::NegatedGoal: return Rule::NegatedGoal;
    case Origin::Definition: return Rule::Definition;
    case Origin::GoalDefinition: return Rule::GoalDefinition;
    default: return Rule::Axiom;
    }
}

// Input clauses (variables numbered from 0 per clause in order of
// occurrence) after the axioms of the theory: not-FALSUM and VERUM when those
// atoms occur, x = x for every sort an equation's side has.
void Engine::read_input(const std::vector<InClause> &input) {
    bool saw_falsum = false, saw_verum = false;
    std::vector<Read> in = import_clauses(input, saw_falsum, saw_verum);
    if (relevant_only_)
        keep_relevant(in);
    Theory theory = theory_axioms(saw_falsum, saw_verum);
    bank_.end_input();
    count_symbols(theory, in);
    set_up_order(in);
    store_input(theory, in);
}

std::vector<Engine::Read> Engine::import_clauses(const std::vector<InClause> &input, bool &saw_falsum,
                                                 bool &saw_verum) {
    std::vector<Read> in;
    for (const InClause &ic : input) {
        bank_.begin_clause();
        std::vector<uint32_t> lits;
        for (const InLiteral &l : ic.literals) {
            poll_interrupt();
            if (is_falsum(l.atom.get()))
                saw_falsum = true;
            if (is_verum(l.atom.get()))
                saw_verum = true;
            lits.push_back(mk_lit(bank_.import_atom(l.atom), !l.positive));
        }
        in.push_back({std::move(lits), ic.origin, bank_.clause_var_count(), ic.source});
    }
    return in;
}

// A search on the relevant premises reads them all (their symbols tell which
// are relevant) and takes only those.
void Engine::keep_relevant(std::vector<Read> &in) {
    EVec<uint8_t> keep;
    left_out_ = select_relevant(in, keep);
    size_t j = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        poll_interrupt();
        if (!left_out_ || !keep[i])
            continue;
        if (i != j)
            in[j] = std::move(in[i]);
        ++j;
    }
    in.erase(in.begin() + std::ptrdiff_t(j), in.end());
}

Engine::Theory Engine::theory_axioms(bool saw_falsum, bool saw_verum) {
    bank_.begin_clause();
    Theory theory;
    if (saw_falsum)
        theory.clauses.push_back({mk_lit(bank_.import_atom(falsum()), /*negative=*/true)});
    if (saw_verum)
        theory.clauses.push_back({mk_lit(bank_.import_atom(verum()), /*negative=*/false)});
    if (!bank_.has_equality())
        return theory;
    std::vector<uint32_t> seen_sorts;
    const size_t nterms = bank_.num_terms();
    for (TermId t = 0; t < nterms; ++t) {
        poll_interrupt();
        if (bank_.is_var(t) || !bank_.is_equation(t))
            continue;
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t sid = bank_.rec(bank_.arg(t, k)).sort_id;
            if (std::find(seen_sorts.begin(), seen_sorts.end(), sid) != seen_sorts.end())
                continue;
            seen_sorts.push_back(sid);
            const TermId x = bank_.make_var(0, bank_.individual_vtype(sid));
            const TermId xx[2] = {x, x};
            theory.clauses.push_back({mk_lit(bank_.make_app(bank_.eq_sym(), xx, 2), false)});
            theory.refl_types.resize(theory.clauses.size(), UINT32_MAX);
            theory.refl_types.back() = bank_.individual_vtype(sid);
        }
    }
    return theory;
}

// The precedence (and the goal's symbols) from the clauses the search keeps,
// before they go in the queues; tautologies are left out (nvars UINT32_MAX).
void Engine::count_symbols(const Theory &theory, std::vector<Read> &in) {
    for (const auto &lits : theory.clauses)
        for (uint32_t l : lits)
            order_.count_symbols(lit_atom(l), false);
    for (Read &r : in)
        if (!finish_lits(r.lits)) {
            r.lits.clear();
            r.nvars = UINT32_MAX;
        }
    for (Read &r : in) {
        if (r.nvars == UINT32_MAX)
            continue;
        const bool goal = r.origin == Origin::NegatedGoal || r.origin == Origin::GoalDefinition;
        for (uint32_t l : r.lits) {
            poll_interrupt();
            order_.count_symbols(lit_atom(l), goal);
        }
    }
}

// The search's choices as they apply to this problem (its ground choices
// when every input clause kept is ground with an equation among them), and
// the ordering they make.
void Engine::set_up_order(const std::vector<Read> &in) {
    auto all_ground = [&] {
        for (const Read &r : in) {
            poll_interrupt();
            if (r.nvars != 0 && r.nvars != UINT32_MAX)
                return false;
        }
        return true;
    };
    if (search_.has_ground && bank_.has_equality() && all_ground())
        choices_ = search_.ground;
    selection_ = choices_.selection;
    if (selection_ == Selection::Heaviest && bank_.has_equality())
        selection_ = Selection::Off;
    order_.set_precedence();
    order_.set_weights(choices_.kbo_weights);
    order_.select_var_equations = choices_.select_var_equations;
    order_.select_avoid_positive = choices_.select_avoid_positive;
}

void Engine::store_input(Theory &theory, std::vector<Read> &in) {
    theory.refl_types.resize(theory.clauses.size(), UINT32_MAX);
    for (size_t k = 0; k < theory.clauses.size(); ++k) {
        const uint32_t id = add_clause(theory.clauses[k], Rule::EqualityAxiom, -1, -1,
                                       bank_.rec(lit_atom(theory.clauses[k][0])).ground ? 0 : 1);
        if (theory.refl_types[k] != UINT32_MAX)
            reflexivity_[theory.refl_types[k]] = id;
    }
    for (Read &r : in)
        if (r.nvars != UINT32_MAX)
            add_clause(std::move(r.lits), input_rule(r.origin), -1, -1, r.nvars);
}

Status Engine::search(std::vector<InClause> &input, bool free_input) {
    check_deadline();  // no time at all: nothing is read
    read_input(input);
    // The input is the engine's own now: freed here, within the limits.
    while (free_input && !input.empty()) {
        poll_interrupt();
        input.pop_back();
    }
    if (relevant_only_ && !left_out_)
        return Status::StepLimit;  // no search: it would be the whole one
    if (proof_clause_ >= 0)
        return Status::Proved;
    if (options_.ground_check && ground_instances_saturate())
        return Status::Saturated;
    // From here to the end of the search only the engine's own terms,
    // clauses and memory are touched: the host's other threads may run.
    // Reading the input above and the proof's core nodes (make_result), the
    // Herbrand check's ground clauses and freeing what holds core values
    // (the engine's destructor) happen with the host held.
    HostReleased released;
    for (;;) {
        poll_interrupt();
        check_deadline();
        int64_t pickd = pick();
        if (pickd < 0)
            return Status::Saturated;
        if (stats_.given >= limits_.max_steps)
            return Status::StepLimit;
        ++stats_.given;
        uint32_t g = uint32_t(pickd);
        clauses_[g].processed = true;
        const int64_t sg = simplify_forward(g);
        if (sg < 0)
            continue;
        g = uint32_t(sg);
        if (clauses_[g].lits.empty()) {
            proof_clause_ = g;
            return Status::Proved;
        }
        if (forward_subsumed(g)) {
            clauses_[g].dead = true;
            ++stats_.subsumed;
            continue;
        }
        if (options_.subsumption_resolution)
            g = cut_literals(g);
        backward_subsume(g);
        activate(g);
        if (options_.backward_rewriting && clauses_[g].lits.size() == 1)
            backward_demodulate(g);
        if (options_.backward_unit_simplification && clauses_[g].lits.size() == 1 && !clauses_[g].dead) {
            backward_simplify(g);
            if (proof_clause_ >= 0)
                return Status::Proved;
        }
        if (generate(g) || simplify_fresh())
            return Status::Proved;
    }
}

}  // namespace detail

// Whether a relevance selection may leave premises out: a negated goal and
// at least kSelectionMinPremises premises (counted by their first clause).
static bool selection_applies(const std::vector<InClause> &clauses) {
    bool goal = false;
    uint64_t premises = 0;
    uint32_t last = kOwnSource;
    for (const InClause &c : clauses) {
        poll_interrupt();
        if (c.origin == Origin::NegatedGoal || c.origin == Origin::GoalDefinition) {
            goal = true;
            continue;
        }
        if (c.source == kOwnSource || c.source != last)
            ++premises;
        last = c.source;
    }
    return goal && premises >= kSelectionMinPremises;
}

// The share of the first search with all the clauses, and that of the
// short search for saturation after it: 5% of the whole time, taken from
// the searches after it.
constexpr double kFirstShare = 0.5;
constexpr double kSaturationSearchShare = 0.05 / (1 - kFirstShare);

// The searches a call makes, in order: the strategy of the engine.
//
// Without a schedule (Options::schedule off, or no deadline to share), one
// search as the options say. Otherwise, first, when relevance selection
// applies, a search on the goal and the relevant premises near the goal
// (Options::axiom_goal_picks and after; only its proof is the answer); then
// the searches with all the clauses: these options up to halfway to the
// deadline; a short one selecting first the literals whose predicate no
// positive literal of their clause has (complete, so its saturation is an
// answer as its proof is); the other way of selecting literals to the
// deadline. Under UnlessPositiveMaximal, on a ground problem with equality
// the first and the last both select HeaviestAlways, the first with
// frequent symbols heavy (equations orient towards the rare symbols of the
// operation tables). Each search lists the ends of it that are the answer;
// any other end leaves the rest of the time and steps to the next (a step
// limit reached in the relevance search or the short search leaves none of
// the steps, but the next search still reads its input).
//
// `mine` are the choices the searches start from: those of the options, or
// those of the search a search is nested in.
static std::vector<detail::Search> schedule_of(const Options &o, const detail::Choices &mine, const Limits &limits,
                                               const std::vector<InClause> &clauses) {
    using detail::Premises, detail::Search, detail::status_bit;
    const uint8_t any = 0xff;
    if (!o.schedule || !limits.deadline.is_set())
        return {Search{1, Premises::All, mine, false, {}, any}};
    std::vector<Search> out;
    if (o.axiom_selection && o.axiom_share > 0 && selection_applies(clauses)) {
        detail::Choices near = mine;
        near.goal_picks = o.axiom_goal_picks, near.weight_picks = o.axiom_weight_picks;
        near.age_picks = o.axiom_age_picks;
        near.select_var_equations = o.axiom_var_equations;
        out.push_back({std::min(o.axiom_share, 1.0), Premises::Relevant, near, false, {}, status_bit(Status::Proved)});
    }
    const bool tables = mine.selection == Selection::UnlessPositiveMaximal;
    detail::Choices heaviest = mine, other = mine;
    heaviest.selection = Selection::HeaviestAlways;
    other.selection = tables ? Selection::HeaviestAlways : Selection::UnlessPositiveMaximal;
    detail::Choices frequent = heaviest;
    frequent.kbo_weights = KboWeights::Frequency;
    out.push_back({kFirstShare, Premises::All, mine, tables, frequent,
                   uint8_t(any & ~status_bit(Status::TimeLimit) & ~status_bit(Status::MemoryLimit))});
    if (o.saturation_search && !mine.select_avoid_positive) {
        detail::Choices avoiding = mine;
        avoiding.select_avoid_positive = true;
        out.push_back({kSaturationSearchShare, Premises::All, avoiding, false, {},
                       uint8_t(status_bit(Status::Proved) | status_bit(Status::Saturated))});
    }
    out.push_back({1, Premises::All, other, tables, heaviest, any});
    return out;
}

// Each search but the last keeps the input for the next, the last frees it;
// all count their given clauses against the one step limit, and the
// statistics add them.
Result saturate(std::vector<InClause> clauses, const Limits &limits, const Options &options,
                const PointerMap<char> *own) {
    return detail::run_schedule(std::move(clauses), limits, options, detail::choices_of(options), own);
}

Result detail::run_schedule(std::vector<InClause> clauses, const Limits &limits, const Options &options,
                            const Choices &choices, const PointerMap<char> *own) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<detail::Search> schedule = schedule_of(options, choices, limits, clauses);
    Stats total;
    Result r;
    for (size_t k = 0; k < schedule.size(); ++k) {
        const detail::Search &search = schedule[k];
        const bool last = k + 1 == schedule.size();
        Limits mine = limits;
        mine.max_steps = std::max<int64_t>(0, limits.max_steps - total.given);
        if (!last)
            mine.deadline = limits.deadline.share(search.share);
        {
            // One search, its engine gone (and its memory with it) before the next.
            detail::Engine e(mine, options, search, own);
            r = e.run(clauses, /*free_input=*/last);
        }
        detail::add_stats(total, r.stats);
        if (search.answers & detail::status_bit(r.status))
            break;
    }
    r.stats = total;
    r.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace fol
}  // namespace orv
