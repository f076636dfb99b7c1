// The step path: one node per call, through the host's branch states, nodes
// and operations.
#include "constructive/tableau_steps.h"

#include "constructive/tableau_engine.h"
#include "core/interrupt.h"

namespace orv {

using namespace tableau_engine;

TableauStepHost::~TableauStepHost() = default;

namespace {

class Step {
public:
    Step(TableauProver &p, TableauStepHost &h) : p_(p), h_(h) {}

    StepResult expand(const HostValue &state, const HostValue &node, const HostValue &depth) {
        // The order is: the clash test, the depth limit, the choice of an instance, then the
        // budget, as in the native run.
        poll_interrupt();
        // A clash closes the node and returns no open state.
        if (HostValue clash = h_.check_clash(state)) {
            h_.set_closed(node, h_.flag(true));
            h_.set_clash_details(node, clash);
            return {h_.flag(true), HostValue()};
        }
        if (h_.at_depth_limit(depth))
            return open_end(node, state);
        std::optional<TableauStep> st;
        {
            int64_t max_worlds = h_.max_worlds();
            // The instance is the native engine's first one, chosen on a BranchState read from the
            // host's state.
            st = first_step(h_.read_state(state), max_worlds);
        }
        // A saturated branch or a spent budget ends the node open, with the branch state itself
        // returned as the open branch.
        if (!st || out_of_budget())
            return open_end(node, state);
        // The instance is marked applied on the host state before it is applied, so the next
        // first_step on this branch passes it over.
        h_.add_applied(state, RuleSignature{st->rule, st->formula, st->world, st->successor});
        const RuleForm &form = rule_form(st->rule);
        if (form.split)
            return split(*st, form, state, node, depth);

        Ref<World> created;
        if (form.new_world) {
            // A new world is named after the host's world count; with three worlds it becomes
            // "w3".
            created = branch_world(h_.world_count(state));
            h_.add_world(state, created);
            h_.add_relation(state, st->world, created);
        }
        auto world = [&](At at) { return world_of(at, *st, created); };
        auto make_child = [&] {
            return child(node, principal_sign(st->rule), st->formula, st->world,
                         node_label(form.label, world(form.label_w1).get(), world(form.label_w2).get()),
                         world(form.node_world));
        };
        HostValue c;
        if (!form.asserts_first)
            c = make_child();
        for (uint8_t i = 0; i < form.n_asserts; ++i) {
            const Assertion &a = form.asserts[i];
            h_.add_formula(state, a.sign, world(a.at), st->component(a.component));
        }
        if (form.asserts_first)
            c = make_child();
        // A linear rule extends the same state, and the node takes its child's closed flag.
        StepResult r = h_.expand(state, c, depth);
        h_.set_closed(node, r.closed);
        return r;
    }

    StepProof prove(const HostValue &target, const std::vector<HostValue> &premises) {
        // The guard keeps proofs_running raised for the length of the proof, including when an
        // exception leaves it.
        struct Running {
            TableauProver &p;
            explicit Running(TableauProver &q) : p(q) { ++p.proofs_running; }
            ~Running() { --p.proofs_running; }
        } running(p_);
        h_.reset_node_counter();
        // nodes_used starts at 0 here, because the root is counted when node() builds it.
        p_.nodes_used = 0;
        p_.budget_exhausted = false;
        Ref<World> w0 = branch_world(0);
        HostValue state = h_.new_state();
        h_.add_world(state, w0);
        for (const HostValue &p : premises)
            h_.add_formula(state, Sign::True, w0, p);
        h_.add_formula(state, Sign::False, w0, target);
        HostValue root = node(Sign::False, target, w0, node_label(TableauTree::Label::Target), w0);
        StepResult r = h_.expand_root(state, root);
        h_.set_closed(root, r.closed);
        StepProof out{r.closed, h_.new_tree(root), HostValue(), false};
        if (p_.budget_exhausted) {
            out.inconclusive = true;
        } else if (!h_.truthy(r.closed) && r.open) {
            // The countermodel is read from the state of the first branch that stayed open.
            out.countermodel = h_.extract_countermodel(r.open);
            // A branch cut by a limit is not saturated: a model of the
            // host's own class must refute the target.
            if (h_.checks(out.countermodel) && !refutes(out.countermodel, target, premises, w0)) {
                out.countermodel = HostValue();
                out.inconclusive = true;
            }
        }
        return out;
    }

private:
    static Ref<World> world_of(At at, const TableauStep &st, const Ref<World> &created) {
        switch (at) {
        case At::Here: return st.world;
        case At::Successor: return st.successor;
        case At::New: return created;
        case At::None: break;
        }
        return Ref<World>();
    }

    HostValue node(Sign sign, const ObjRef &formula, const Ref<World> &sf_world, const std::string &label,
                   const Ref<World> &world) {
        HostValue n = h_.new_node(sign, formula, sf_world, label, world);
        ++p_.nodes_used;
        return n;
    }
    HostValue child(const HostValue &parent, Sign sign, const ObjRef &formula, const Ref<World> &sf_world,
                    const std::string &label, const Ref<World> &world) {
        HostValue c = node(sign, formula, sf_world, label, world);
        h_.add_child(parent, c);
        return c;
    }

    StepResult open_end(const HostValue &node, const HostValue &state) {
        h_.set_closed(node, h_.flag(false));
        return {h_.flag(false), state};
    }
    bool out_of_budget() {
        // The budget is spent once nodes_used reaches max_nodes. The flag set here makes prove()
        // report the proof as inconclusive.
        if (p_.nodes_used < h_.max_nodes())
            return false;
        p_.budget_exhausted = true;
        return true;
    }

    // Each half on a copy of `state`; the right half only when the left one
    // closed.
    StepResult split(const TableauStep &st, const RuleForm &form, const HostValue &state, const HostValue &node,
                     const HostValue &depth) {
        Ref<World> at = world_of(form.split_world, st, Ref<World>());
        Ref<World> label_world = world_of(form.half_label_world, st, Ref<World>());
        auto half = [&](const Half &h) {
            // Each half works on its own copy of the state, so nothing the left half adds ever
            // reaches the right.
            HostValue copy = h_.copy_state(state);
            ObjRef comp = st.component(h.component);
            h_.add_formula(copy, h.sign, at, comp);
            HostValue c = child(node, h.sign, comp, at, node_label(h.label, label_world.get()), at);
            return h_.expand(copy, c, depth);
        };
        StepResult left = half(form.halves[0]);
        // An open left half leaves the split open with the left half's open state, and the right
        // half is never built.
        if (!h_.truthy(left.closed)) {
            h_.set_closed(node, h_.flag(false));
            return {h_.flag(false), left.open};
        }
        // The budget is checked again between the halves; when it is spent, the split's own input
        // state is returned as open.
        if (out_of_budget())
            return open_end(node, state);
        StepResult right = half(form.halves[1]);
        h_.set_closed(node, right.closed);
        // A closed right half returns a null open state.
        return {right.closed, h_.truthy(right.closed) ? HostValue() : right.open};
    }

    bool refutes(const HostValue &model, const HostValue &target, const std::vector<HostValue> &premises,
                 const Ref<World> &w0) {
        // The target must fail at w0 and every premise hold there for the model to refute it.
        if (h_.forces(model, target, w0))
            return false;
        for (const HostValue &p : premises)
            if (!h_.forces(model, p, w0))
                return false;
        return true;
    }

    TableauProver &p_;
    TableauStepHost &h_;
};

}  // namespace

StepResult expand_step(TableauProver &prover, TableauStepHost &host, const HostValue &state, const HostValue &node,
                       const HostValue &depth) {
    // Each call builds a fresh Step, so nothing carries over between calls except through the
    // prover and the host.
    return Step(prover, host).expand(state, node, depth);
}

StepProof prove_steps(TableauProver &prover, TableauStepHost &host, const HostValue &target,
                      const std::vector<HostValue> &premises) {
    return Step(prover, host).prove(target, premises);
}

}  // namespace orv
