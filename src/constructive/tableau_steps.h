// The step path of the labelled tableau: the rule engine one node at a time,
// over branch states and nodes that a host keeps.
//
// A prover takes it when a caller replaces one of the operations the search
// goes through (the clash test, the expansion of a node, the node ids). Each
// call of `expand_step` handles one node: it tests the branch for a clash and
// the depth limit, chooses the first applicable rule instance and applies
// it, and hands every child to the host's `expand`, which may be the caller's
// own and which makes the next call. The instance is chosen, and applied, by
// the rules of the native search (`first_step`, `rule_form`); where several
// instances apply, the branch state the host gives decides the order.
#pragma once

#include "constructive/tableau.h"

#include <string>
#include <vector>

namespace orv {

// A value of the host (a branch state, a node, a depth, a closed flag, a
// countermodel, a caller's formula): the step path only hands it back. Null
// stands for none.
using HostValue = ObjRef;

// What an expansion returns: the closed flag and the state of the first
// branch that stayed open (null when none).
struct StepResult {
    HostValue closed, open;
};

class TableauStepHost {
public:
    virtual ~TableauStepHost();

    // ---- the prover's operations
    // The clash of a branch, or null.
    virtual HostValue check_clash(const HostValue &state) = 0;
    // Expands `child` on `state` one level below `depth`.
    virtual StepResult expand(const HostValue &state, const HostValue &child, const HostValue &depth) = 0;
    // Expands the root of a proof on the root branch, at depth 1.
    virtual StepResult expand_root(const HostValue &state, const HostValue &root) = 0;
    virtual HostValue extract_countermodel(const HostValue &state) = 0;
    // Sets the node counter back to 0 at the start of a proof.
    virtual void reset_node_counter() = 0;
    // Whether a node at `depth` lies at the depth limit.
    virtual bool at_depth_limit(const HostValue &depth) = 0;
    virtual int64_t max_worlds() = 0;
    virtual int64_t max_nodes() = 0;

    // ---- branch states
    virtual HostValue new_state() = 0;
    virtual BranchState read_state(const HostValue &state) = 0;
    virtual HostValue copy_state(const HostValue &state) = 0;
    virtual int64_t world_count(const HostValue &state) = 0;
    virtual void add_world(const HostValue &state, const Ref<World> &world) = 0;
    virtual void add_relation(const HostValue &state, const Ref<World> &source, const Ref<World> &target) = 0;
    virtual void add_formula(const HostValue &state, Sign sign, const Ref<World> &world, const ObjRef &formula) = 0;
    virtual void add_applied(const HostValue &state, const RuleSignature &signature) = 0;

    // ---- nodes and trees
    // A node without children: its signed formula is made first, then its id
    // is drawn.
    virtual HostValue new_node(Sign sign, const ObjRef &formula, const Ref<World> &sf_world, const std::string &label,
                               const Ref<World> &world) = 0;
    virtual void add_child(const HostValue &node, const HostValue &child) = 0;
    virtual void set_closed(const HostValue &node, const HostValue &flag) = 0;
    // Gives the node the explanation a clash carries (its third member).
    virtual void set_clash_details(const HostValue &node, const HostValue &clash) = 0;
    virtual HostValue new_tree(const HostValue &root) = 0;

    // ---- values
    virtual HostValue flag(bool closed) = 0;
    virtual bool truthy(const HostValue &value) = 0;
    // Whether a countermodel is one the proof checks (the host's own model
    // class), and whether it forces `formula` at `world`.
    virtual bool checks(const HostValue &model) = 0;
    virtual bool forces(const HostValue &model, const HostValue &formula, const Ref<World> &world) = 0;
};

// One call of the rule engine: handles `node`, the last node of the branch
// `state`, at `depth`. A linear or world-creating rule extends `state`
// itself; a split expands each half on a copy.
StepResult expand_step(TableauProver &prover, TableauStepHost &host, const HostValue &state, const HostValue &node,
                       const HostValue &depth);

struct StepProof {
    HostValue closed;  // as the root's expansion returned it
    HostValue tree;
    HostValue countermodel;  // null: none
    bool inconclusive = false;
};

// A proof: the premises true and the target false at w0, the root node
// expanded by the host, and the countermodel read off the open branch (a
// model of the host's own class is kept only when it refutes the target).
StepProof prove_steps(TableauProver &prover, TableauStepHost &host, const HostValue &target,
                      const std::vector<HostValue> &premises);

}  // namespace orv
