// Python forms of the labelled tableau: the prover, and the native parts of
// the signed-formula, node, tree, result and branch-state classes, whose
// Python skeletons live in orvanta.constructive.tableau.
#include "guard.h"
#include "gil.h"
#include "host.h"
#include "kripke_py.h"
#include "limits.h"

#include "constructive/common.h"
#include "constructive/tableau.h"
#include "constructive/tableau_steps.h"
#include "constructive/tableau_walk.h"
#include "core/interrupt.h"
#include "core/printer.h"


#include <unordered_map>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

struct Classes {
    Held sign_true, sign_false, signed_formula, node, tree, result, state;
    PyObject *signed_fields[3] = {};
    PyObject *node_fields[7] = {};
};
Classes g;

void require_classes() { require_registered(g.node.is_valid(), "tableau"); }

std::string text_of(nb::handle h, const char *what) {
    if (!PyUnicode_Check(h.ptr()))
        throw TypeError(std::string("can only concatenate str (not \"") + PyForeign(h).class_name() + "\") to str (" +
                        what + ")");
    return utf8(h);
}

// The override guards of the node and prover classes (null before the
// classes are registered and after teardown): a native path that stands for
// a chain of calls through the object's own methods takes the native step
// for each one the object does not replace.
OverrideGuard *g_node_guard = nullptr;
OverrideGuard *g_prover_guard = nullptr;
PyObject *g_to_string;  // "to_string"
PyObject *g_to_dict;    // "to_dict"
PyObject *g_children;   // "children"

void forget_guards() {
    g_node_guard = nullptr;
    g_prover_guard = nullptr;
}

// ---- signed formulas --------------------------------------------------------------

nb::object py_printer() {
    static Held fn("orvanta.core.parser", "to_string");
    return nb::borrow(fn.get());
}

std::string signed_text(nb::handle sign, nb::handle formula, nb::handle world, nb::handle notation) {
    const bool is_str = PyUnicode_Check(notation.ptr());
    const std::string n = is_str ? utf8(notation) : std::string();
    NotationPrinter print = [&](const Object *f, const std::string &) -> std::string {
        if (is_str && (n == "infix" || n == "latex"))
            return to_string(f, n == "latex" ? Notation::Latex : Notation::Infix);
        // Any other notation goes to the printer unchanged, which decides.
        nb::object r = py_printer()(from_obj(f), "notation"_a = notation);
        return text_of(r, "formula text");
    };
    ObjRef fo = to_obj(formula);
    // The formula text comes first, then the sign and the world, so errors
    // surface in that order.
    std::string ftext;
    if (is_falsum(fo.get()) || is_verum(fo.get()))
        ftext.clear();
    else
        ftext = print(fo.get(), n);
    std::string s = text_of(attr(sign, "value"), "sign value");
    std::string w = text_of(attr(world, "name"), "world name");
    NotationPrinter done = [&](const Object *, const std::string &) { return ftext; };
    return signed_formula_text(s, fo.get(), w, is_str ? n : std::string(), done);
}

// The text of a node's signed formula in a rendering: computed here for the
// class itself, through its own `to_string` for anything else.
std::string node_formula_text(nb::handle sf, bool latex);

// Signed formulas of the class itself are immutable, and one object often
// serves many nodes of a tree: a rendering computes each one's text once.
class FormulaTexts {
public:
    explicit FormulaTexts(bool latex) : latex_(latex) {}
    const std::string &text(nb::handle sf) {
        if ((PyObject *) Py_TYPE(sf.ptr()) != g.signed_formula.ptr()) {
            other_ = node_formula_text(sf, latex_);
            return other_;
        }
        auto it = known_.find(sf.ptr());
        if (it != known_.end())
            return it->second.second;
        std::string t = node_formula_text(sf, latex_);
        return known_.emplace(sf.ptr(), std::make_pair(nb::borrow(sf), std::move(t))).first->second.second;
    }
    nb::object str(nb::handle sf) {
        if ((PyObject *) Py_TYPE(sf.ptr()) == g.signed_formula.ptr()) {
            auto it = strs_.find(sf.ptr());
            if (it != strs_.end())
                return it->second.second;
        }
        const std::string &t = text(sf);
        nb::object o = py::text(t);
        if ((PyObject *) Py_TYPE(sf.ptr()) == g.signed_formula.ptr())
            strs_.emplace(sf.ptr(), std::make_pair(nb::borrow(sf), o));
        return o;
    }

private:
    bool latex_;
    std::string other_;
    std::unordered_map<PyObject *, std::pair<nb::object, std::string>> known_;
    std::unordered_map<PyObject *, std::pair<nb::object, nb::object>> strs_;
};

std::string node_formula_text(nb::handle sf, bool latex) {
    if ((PyObject *) Py_TYPE(sf.ptr()) == g.signed_formula.ptr())
        return signed_text(attr(sf, "sign"), attr(sf, "formula"), attr(sf, "world"),
                           nb::str(latex ? "latex" : "infix"));
    nb::object r = latex ? attr(sf, "to_string")("notation"_a = "latex") : call_method(sf, "to_string");
    return text_of(r, "signed formula text");
}

// ---- reading a tree of Python nodes ---------------------------------------------

enum class Texts { Infix, Latex };

// The Python nodes of a tree, as the walks of the core read them: a node's
// children are its `children` (a list read item by item, any other
// iterable iterated), read once when the walk reaches it.
struct PyTreeNodes {
    static void children(const nb::object &node, std::vector<nb::object> &out) {
        nb::object children = attr(node, g_children);
        if (PyList_CheckExact(children.ptr())) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.ptr()); ++i)
                out.push_back(nb::borrow(PyList_GET_ITEM(children.ptr(), i)));
            return;
        }
        for (nb::handle c : children)
            out.push_back(nb::borrow(c));
    }
    static const void *identity(const nb::object &node) { return node.ptr(); }
};

// Walks a tree of Python nodes in pre-order (`walk_host_tree`).
template <typename T, typename F> void walk_nodes(nb::handle root, T root_parent, F visit) {
    PyTreeNodes nodes;
    walk_host_tree(nb::borrow(root), std::move(root_parent), nodes, std::move(visit));
}

// Whether a node below the one being rendered has its own `name` method,
// which then renders its subtree: its class (a caller's subclass, or the
// node class changed) replaces it, or an instance of a subclass holds one.
// Instances of the node class itself are asked only about their class:
// trees hold them by the hundred thousand, and looking into each one's
// attributes would make the interpreter build each one an attribute dict.
bool node_overrides(nb::handle obj, PyObject *name) {
    if (!g_node_guard)
        return false;
    PyTypeObject *type = Py_TYPE(obj.ptr());
    if (type == g_node_guard->type())
        return !g_node_guard->class_unchanged(type) && g_node_guard->class_overrides(type, name);
    return PyType_IsSubtype(type, g_node_guard->type()) && g_node_guard->overrides(obj, name);
}

// `delegated`: when given, nodes below the root whose class overrides
// `to_string` are kept there (by index) instead of being read.
std::vector<RenderNode> read_tree(nb::handle root, Texts texts,
                                  std::unordered_map<uint32_t, nb::object> *delegated = nullptr) {
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<RenderNode> nodes;
    FormulaTexts sf_texts(texts == Texts::Latex);
    walk_nodes(root, kNone, [&](nb::handle obj, uint32_t parent, size_t depth, bool &descend) {
        uint32_t idx = uint32_t(nodes.size());
        if (delegated && depth > 1 && node_overrides(obj, g_to_string)) {
            RenderNode rn;
            rn.delegated = true;
            nodes.push_back(std::move(rn));
            nodes[parent].children.push_back(idx);
            delegated->emplace(idx, nb::borrow(obj));
            descend = false;
            return idx;
        }
        RenderNode rn;
        rn.rule = text_of(attr(obj, "rule"), "rule");
        nb::object sf = attr(obj, "signed_formula");
        if (!sf.is_none())
            rn.signed_formula = sf_texts.text(sf);
        rn.is_closed = truthy(attr(obj, "is_closed"));
        nb::object clash = attr(obj, "clash_details");
        if (truthy(clash))
            rn.clash_details = text_of(clash, "clash details");
        nodes.push_back(std::move(rn));
        if (parent != kNone)
            nodes[parent].children.push_back(idx);
        return idx;
    });
    return nodes;
}

TreeMeasures tree_measures(nb::handle root) {
    PyTreeNodes nodes;
    return measure_tree(nb::borrow(root), nodes);
}

nb::object node_dict(nb::handle root) {
    nb::object result;
    FormulaTexts sf_texts(false);
    CollectorPaused pause;
    walk_nodes(root, nb::object(), [&](nb::handle obj, const nb::object &parent_list, size_t depth, bool &descend) {
        if (depth > 1 && node_overrides(obj, g_to_dict)) {
            nb::object own = call_method(obj, "to_dict");
            if (PyList_Append(parent_list.ptr(), own.ptr()) < 0)
                throw nb::python_error();
            descend = false;
            return nb::object();
        }
        nb::dict d;
        d["id"] = attr(obj, "id");
        nb::object sf = attr(obj, "signed_formula");
        d["signed_formula"] = sf.is_none() ? nb::none() : sf_texts.str(sf);
        d["rule"] = attr(obj, "rule");
        nb::object world = attr(obj, "world");
        d["world"] = world.is_none() ? nb::none() : attr(world, "name");
        d["is_closed"] = attr(obj, "is_closed");
        d["clash_details"] = attr(obj, "clash_details");
        nb::list children_out;
        d["children"] = children_out;
        if (parent_list.is_valid()) {
            if (PyList_Append(parent_list.ptr(), d.ptr()) < 0)
                throw nb::python_error();
        } else {
            result = d;
        }
        return nb::object(children_out);
    });
    return result;
}

// ---- building Python nodes from an engine run -----------------------------------

class TreeBuilder {
public:
    explicit TreeBuilder(const TableauTree &t) : t_(t), formulas_(t.formulas.size()), worlds_(t.worlds.size()) {}

    nb::object formula(int32_t i) {
        nb::object &o = formulas_[size_t(i)];
        if (!o.is_valid())
            o = from_obj(t_.formulas[size_t(i)]);
        return o;
    }
    nb::object world(int32_t i) {
        if (i < 0)
            return nb::none();
        nb::object &o = worlds_[size_t(i)];
        if (!o.is_valid())
            o = world_to_py(t_.worlds[size_t(i)]);
        return o;
    }
    // Equal signed formulas are immutable values: one object serves every node
    // that carries the same one.
    nb::object signed_formula(const TableauTree::Node &n, nb::handle formula_override = nb::handle()) {
        if (n.sf_formula < 0)
            return nb::none();
        if (formula_override.is_valid())
            return make_signed(n, nb::borrow(formula_override));
        uint64_t key = (uint64_t(uint32_t(n.sf_formula)) << 32) | (uint64_t(uint32_t(n.sf_world)) << 1) |
                       uint64_t(n.sign == Sign::True);
        return memo(signed_, key, [&] { return make_signed(n, formula(n.sf_formula)); });
    }
    // Labels and clash texts repeat across a tree; each distinct one is made once.
    nb::object label(const TableauTree::Node &n) {
        uint64_t key = (uint64_t(n.label) << 58) | (uint64_t(n.label_w1 + 1) << 29) | uint64_t(n.label_w2 + 1);
        return memo(labels_, key, [&] { return nb::object(text(t_.label_text(n))); });
    }
    nb::object clash(const TableauTree::Node &n) {
        if (n.clash == TableauTree::ClashKind::None)
            return nb::none();
        uint64_t key = (uint64_t(n.clash) << 62) | (uint64_t(n.clash_world + 1) << 31) | uint64_t(n.clash_formula + 1);
        return memo(clashes_, key, [&] { return nb::object(text(t_.clash_text(n))); });
    }
    nb::object make_node(const TableauTree::Node &n, nb::handle children, nb::handle formula_override = nb::handle()) {
        nb::object id = nb::int_(n.id), sf = signed_formula(n, formula_override), rule = label(n),
                   w = world(n.world), closed = nb::bool_(n.is_closed), cl = clash(n);
        PyObject *values[7] = {id.ptr(), sf.ptr(), rule.ptr(), w.ptr(), children.ptr(), closed.ptr(), cl.ptr()};
        return new_record(g.node, g.node_fields, values, 7);
    }
    // Creates Python nodes for nodes 1.. and hangs each below its parent;
    // `root_children` is the children list of node 0.
    //
    // The cyclic collector is paused meanwhile. A tree holds no reference
    // cycles, and a tree of millions of nodes would otherwise cost the
    // collector a pass over every node and list, more than building them; so
    // the nodes and lists of a large tree are also left out of its watch (a
    // cycle that a caller makes inside such a tree is then freed only once it
    // is broken again).
    void build_below(nb::handle root_children) {
        CollectorPaused pause(CollectorPaused::Yielding::Allowed);  // each node is whole at the poll
        const bool untrack = t_.nodes.size() > kUntrackedTrees;
        std::vector<nb::object> lists(t_.nodes.size());
        lists[0] = nb::borrow(root_children);
        for (size_t i = 1; i < t_.nodes.size(); ++i) {
            poll_interrupt();
            const TableauTree::Node &n = t_.nodes[i];
            nb::object kids = nb::steal(PyList_New(0));
            if (!kids.is_valid())
                throw nb::python_error();
            nb::object node = make_node(n, kids);
            if (untrack) {
                PyObject_GC_UnTrack(kids.ptr());
                PyObject_GC_UnTrack(node.ptr());
            }
            lists[i] = kids;
            if (PyList_Check(lists[n.parent].ptr())) {
                if (PyList_Append(lists[n.parent].ptr(), node.ptr()) < 0)
                    throw nb::python_error();
            } else {
                call_method(lists[n.parent], "append", {node});
            }
        }
    }

    static constexpr size_t kUntrackedTrees = 100000;

private:
    nb::object make_signed(const TableauTree::Node &n, nb::object f) {
        nb::object s = n.sign == Sign::True ? g.sign_true : g.sign_false;
        PyObject *values[3] = {s.ptr(), f.ptr(), world(n.sf_world).ptr()};
        return new_record(g.signed_formula, g.signed_fields, values, 3);
    }

    using Memo = std::unordered_map<uint64_t, nb::object>;
    // The object kept under `key`, made by `make` the first time.
    template <typename F> static nb::object memo(Memo &m, uint64_t key, F make) {
        auto it = m.find(key);
        if (it != m.end())
            return it->second;
        nb::object o = make();
        m.emplace(key, o);
        return o;
    }

    const TableauTree &t_;
    std::vector<nb::object> formulas_, worlds_;
    Memo signed_, labels_, clashes_;
};

// ---- branch states ------------------------------------------------------------------

struct StateLink : FrameLink {
    nb::object applied;
    size_t n_sigs = 0;
    PySetsLink t, f;
};

BranchState read_state(nb::handle self, StateLink &link) {
    BranchState s;
    read_frame(self, s.worlds, s.relations, link);
    read_world_sets(attr(self, "t_formulas"), s.t_formulas, link.t, false);
    read_world_sets(attr(self, "f_formulas"), s.f_formulas, link.f, false);
    link.applied = attr(self, "applied_rules");
    // Tuples of another shape never match a rule instance; they stay in the
    // caller's set untouched.
    for (nb::handle sig : link.applied) {
        if (!PyTuple_Check(sig.ptr()))
            continue;
        Py_ssize_t n = PyTuple_GET_SIZE(sig.ptr());
        if (n != 3 && n != 4)
            continue;
        nb::handle name(PyTuple_GET_ITEM(sig.ptr(), 0));
        if (!PyUnicode_Check(name.ptr()))
            continue;
        std::optional<TabRule> rule = rule_from_name(utf8(name));
        if (!rule || rule_has_successor(*rule) != (n == 4))
            continue;
        nb::handle w(PyTuple_GET_ITEM(sig.ptr(), 2));
        if (!nb::isinstance<World>(w))
            continue;
        RuleSignature rs{*rule, to_obj(nb::handle(PyTuple_GET_ITEM(sig.ptr(), 1))), Ref<World>(nb::inst_ptr<World>(w)),
                         Ref<World>()};
        if (n == 4) {
            nb::handle y(PyTuple_GET_ITEM(sig.ptr(), 3));
            if (!nb::isinstance<World>(y))
                continue;
            rs.successor = Ref<World>(nb::inst_ptr<World>(y));
        }
        s.applied_rules.push_back(std::move(rs));
    }
    link.n_sigs = s.applied_rules.size();
    return s;
}

nb::object sig_to_py(const RuleSignature &s) {
    nb::str name(rule_name(s.rule));
    if (s.successor)
        return nb::make_tuple(name, from_obj(s.formula), world_to_py(s.world), world_to_py(s.successor));
    return nb::make_tuple(name, from_obj(s.formula), world_to_py(s.world));
}

void write_state(const BranchState &s, StateLink &link) {
    write_world_list(s.worlds, link.worlds, link.n_worlds);
    write_world_sets(s.relations, link.rel, true);
    write_world_sets(s.t_formulas, link.t, false);
    write_world_sets(s.f_formulas, link.f, false);
    for (size_t i = link.n_sigs; i < s.applied_rules.size(); ++i)
        py_set_add(link.applied, sig_to_py(s.applied_rules[i]));
}

// A new Python state holding `s`; its signatures are those of `base` (the
// set read from the caller) and the ones `s` gained after the first `n_sigs`.
nb::object state_to_py(const BranchState &s, nb::handle base, size_t n_sigs) {
    nb::object st = g.state();
    set_frame(st, s.worlds, s.relations);
    set_attr(st, "t_formulas", new_world_sets(s.t_formulas, false));
    set_attr(st, "f_formulas", new_world_sets(s.f_formulas, false));
    nb::object applied = nb::steal(PySet_New(base.ptr()));
    if (!applied.is_valid())
        throw nb::python_error();
    for (size_t i = n_sigs; i < s.applied_rules.size(); ++i)
        py_set_add(applied, sig_to_py(s.applied_rules[i]));
    set_attr(st, "applied_rules", applied);
    return st;
}

template <typename F> void with_state(nb::handle self, F fn) {
    StateLink link;
    BranchState s = read_state(self, link);
    fn(s);
    write_state(s, link);
}

// `{k: set(v) for k, v in d.items()}`.
nb::object copy_dict_of_sets(nb::handle d) { return dict_of_sets(call_method(d, "items")); }

// ---- the prover -----------------------------------------------------------------------

struct PyProver : TableauProver {
    nb::object depth_value, worlds_value, nodes_value;  // as the caller gave them
};

enum class Own { CheckClash, ExpandBranch, NextNodeId, ExtractCountermodel };
constexpr int kOwn = 4;
const char *own_name(Own m) {
    switch (m) {
    case Own::CheckClash: return "_check_clash";
    case Own::ExpandBranch: return "_expand_branch";
    case Own::NextNodeId: return "_next_node_id";
    case Own::ExtractCountermodel: return "_extract_countermodel";
    }
    return "";
}
PyObject *g_own_names[kOwn];  // interned, in the order of `Own`

bool prover_overrides(nb::handle self, Own m) {
    return g_prover_guard && g_prover_guard->overrides(self, g_own_names[int(m)]);
}

// The engine's limits, read through the object (a subclass may shadow them).
void sync_limits(TableauProver &p, nb::handle self) {
    p.max_depth = engine_limit(attr(self, "max_depth"));
    p.max_worlds = engine_limit(attr(self, "max_worlds"));
    p.max_nodes = engine_limit(attr(self, "max_nodes"));
}

std::pair<nb::object, nb::object> unpack_pair(nb::handle r) {
    nb::object seq = nb::steal(PySequence_Fast(r.ptr(), "cannot unpack the result of _expand_branch"));
    if (!seq.is_valid())
        throw nb::python_error();
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    if (n != 2) {
        if (n < 2)
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    return {nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 0)), nb::borrow(PySequence_Fast_GET_ITEM(seq.ptr(), 1))};
}

nb::object countermodel_py(nb::handle state) {
    StateLink link;
    return model_to_py(extract_countermodel(read_state(state, link)));
}

nb::object check_clash_py(nb::handle state) {
    StateLink link;
    std::optional<Clash> c = check_clash(read_state(state, link));
    if (!c)
        return nb::none();
    return nb::make_tuple(world_to_py(c->world), from_obj(c->formula), text(c->text));
}

// The step path's host: the prover object's own methods (a caller's
// replacements included), its Python branch states and its Python nodes.
// The rule engine runs in the core (`expand_step`, `prove_steps`); this
// only converts and calls.
class PyStepHost final : public TableauStepHost {
public:
    PyStepHost(PyProver &p, nb::handle self) : p_(p), self_(self) {}

    static HostValue value(nb::handle h) { return h.is_none() ? HostValue() : HostValue(new PyForeign(h)); }
    static nb::object py(const HostValue &v) { return from_obj(v); }

    HostValue check_clash(const HostValue &state) override {
        nb::object c = prover_overrides(self_, Own::CheckClash) ? call_method(self_, "_check_clash", {py(state)})
                                                               : check_clash_py(py(state));
        return value(c);
    }
    StepResult expand(const HostValue &state, const HostValue &child, const HostValue &depth) override {
        // Each level nests a call of the prover's `_expand_branch`, which
        // the host's recursion limit need not see (a native one).
        guard_stack();
        nb::object next = steal_checked(PyNumber_Add(py(depth).ptr(), nb::int_(1).ptr()));
        return pair(call_method(self_, "_expand_branch", {py(state), py(child), next}));
    }
    StepResult expand_root(const HostValue &state, const HostValue &root) override {
        return pair(attr(self_, "_expand_branch")("state"_a = py(state), "node"_a = py(root),
                                                  "depth"_a = nb::int_(1)));
    }
    HostValue extract_countermodel(const HostValue &state) override {
        if (prover_overrides(self_, Own::ExtractCountermodel))
            return value(call_method(self_, "_extract_countermodel", {py(state)}));
        return value(countermodel_py(py(state)));
    }
    void reset_node_counter() override { set_attr(self_, "_node_counter", nb::int_(0)); }
    bool at_depth_limit(const HostValue &depth) override {
        return host_compare(py(depth), attr(self_, "max_depth"), Py_GE);
    }
    int64_t max_worlds() override { return engine_limit(attr(self_, "max_worlds")); }
    int64_t max_nodes() override { return engine_limit(attr(self_, "max_nodes")); }

    HostValue new_state() override { return value(g.state()); }
    BranchState read_state(const HostValue &state) override {
        StateLink link;
        return py::read_state(py(state), link);
    }
    HostValue copy_state(const HostValue &state) override { return value(call_method(py(state), "copy")); }
    int64_t world_count(const HostValue &state) override {
        Py_ssize_t n = PyObject_Length(attr(py(state), "worlds").ptr());
        if (n < 0)
            throw nb::python_error();
        return int64_t(n);
    }
    void add_world(const HostValue &state, const Ref<World> &world) override {
        call_method(py(state), "add_world", {world_to_py(world)});
    }
    void add_relation(const HostValue &state, const Ref<World> &source, const Ref<World> &target) override {
        call_method(py(state), "add_relation", {world_to_py(source), world_to_py(target)});
    }
    void add_formula(const HostValue &state, Sign sign, const Ref<World> &world, const ObjRef &formula) override {
        call_method(py(state), sign == Sign::True ? "add_t_formula" : "add_f_formula",
                    {world_to_py(world), from_obj(formula)});
    }
    void add_applied(const HostValue &state, const RuleSignature &signature) override {
        nb::object sig = sig_to_py(signature);
        py_set_add(attr(py(state), "applied_rules"), sig);
    }

    HostValue new_node(Sign sign, const ObjRef &formula, const Ref<World> &sf_world, const std::string &label,
                       const Ref<World> &world) override {
        nb::object sf = g.signed_formula(sign == Sign::True ? g.sign_true : g.sign_false, from_obj(formula),
                                         world_to_py(sf_world));
        nb::object id = prover_overrides(self_, Own::NextNodeId) ? call_method(self_, "_next_node_id")
                                                                  : nb::int_(p_.next_node_id());
        return value(
            g.node("id"_a = id, "signed_formula"_a = sf, "rule"_a = text(label), "world"_a = world_to_py(world)));
    }
    void add_child(const HostValue &node, const HostValue &child) override {
        call_method(attr(py(node), "children"), "append", {py(child)});
    }
    void set_closed(const HostValue &node, const HostValue &flag) override {
        set_attr(py(node), "is_closed", py(flag));
    }
    void set_clash_details(const HostValue &node, const HostValue &clash) override {
        set_attr(py(node), "clash_details", py(clash)[nb::int_(2)]);
    }
    HostValue new_tree(const HostValue &root) override { return value(g.tree("root"_a = py(root))); }

    HostValue flag(bool closed) override { return value(nb::bool_(closed)); }
    bool truthy(const HostValue &v) override { return py::truthy(py(v)); }
    // A model of this module's own class is checked like the native path
    // checks it; anything else a caller's method returns is kept as it is.
    bool checks(const HostValue &model) override {
        static Held cls("orvanta.constructive.kripke", "KripkeModel");
        return PyObject_IsInstance(py(model).ptr(), cls.get().ptr()) == 1;
    }
    bool forces(const HostValue &model, const HostValue &formula, const Ref<World> &world) override {
        return py::truthy(call_method(py(model), "evaluate", {py(formula), world_to_py(world)}));
    }

private:
    static StepResult pair(nb::handle r) {
        auto [closed, open] = unpack_pair(r);
        return {value(closed), value(open)};
    }

    PyProver &p_;
    nb::handle self_;
};

bool takes_step_path(nb::handle self) {
    return prover_overrides(self, Own::CheckClash) || prover_overrides(self, Own::ExpandBranch) ||
           prover_overrides(self, Own::NextNodeId);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    require_classes();
    PyProver &p = nb::cast<PyProver &>(self);
    nb::object ptuple =
        premises.is_none() ? nb::steal(PyTuple_New(0)) : nb::steal(PySequence_Tuple(premises.ptr()));
    if (!ptuple.is_valid())
        throw nb::python_error();
    if (takes_step_path(self) || prover_overrides(self, Own::ExtractCountermodel)) {
        PyStepHost host(p, self);
        std::vector<HostValue> prems;
        for (nb::handle item : ptuple)
            prems.push_back(PyStepHost::value(item));
        StepProof r = prove_steps(p, host, PyStepHost::value(target), prems);
        return g.result("is_valid"_a = PyStepHost::py(r.closed), "tree"_a = PyStepHost::py(r.tree),
                        "countermodel"_a = PyStepHost::py(r.countermodel), "target"_a = target, "premises"_a = ptuple,
                        "inconclusive"_a = r.inconclusive);
    }

    ObjRef t = to_obj(target);
    std::vector<ObjRef> ps;
    for (nb::handle item : ptuple)
        ps.push_back(to_obj(item));
    // The search's limits, node numbers and budget are its own (the prover
    // object may serve another thread's proof while this one lets that
    // thread run); the object shows them after the proof, as it always did.
    TableauProver call(p.max_depth, p.max_worlds, p.max_nodes);
    sync_limits(call, self);
    TableauOutcome out = yielding([&] { return call.prove(t, ps); });
    p.max_depth = call.max_depth;
    p.max_worlds = call.max_worlds;
    p.max_nodes = call.max_nodes;
    p.node_counter = call.node_counter;
    p.nodes_used = call.nodes_used;
    p.budget_exhausted = call.budget_exhausted;

    TreeBuilder b(*out.tree);
    nb::object root_kids = nb::steal(PyList_New(0));
    // The root carries the caller's own target object.
    nb::object root = b.make_node(out.tree->nodes[0], root_kids, target);
    {
        HostYields yields;  // the builder's state is the call's
        b.build_below(root_kids);
    }
    nb::object tree = g.tree("root"_a = root);
    nb::object model = out.countermodel ? model_to_py(*out.countermodel) : nb::none();
    return g.result("is_valid"_a = out.is_valid, "tree"_a = tree, "countermodel"_a = model, "target"_a = target,
                    "premises"_a = ptuple, "inconclusive"_a = out.inconclusive);
}

nb::object expand_branch(nb::handle self, nb::handle state, nb::handle node, nb::handle depth_obj) {
    require_classes();
    PyProver &p = nb::cast<PyProver &>(self);
    p.start_expansion();
    if (takes_step_path(self)) {
        PyStepHost host(p, self);
        StepResult r = expand_step(p, host, PyStepHost::value(state), PyStepHost::value(node),
                                   PyStepHost::value(depth_obj));
        return nb::make_tuple(PyStepHost::py(r.closed), PyStepHost::py(r.open));
    }
    sync_limits(p, self);
    int64_t depth = engine_limit(depth_obj);
    StateLink link;
    BranchState s = read_state(state, link);
    ExpandOutcome out = p.expand_branch(s, depth);
    write_state(s, link);
    TreeBuilder b(*out.tree);
    b.build_below(attr(node, "children"));
    const TableauTree::Node &n0 = out.tree->nodes[0];
    set_attr(node, "is_closed", nb::bool_(n0.is_closed));
    if (n0.clash != TableauTree::ClashKind::None)
        set_attr(node, "clash_details", b.clash(n0));
    nb::object open = nb::none();
    if (out.open_is_input)
        open = nb::borrow(state);
    else if (out.open_state)
        open = state_to_py(*out.open_state, link.applied, link.n_sigs);
    return nb::make_tuple(nb::bool_(out.closed), open);
}

// ---- the bound functions ------------------------------------------------------------

// The Python classes the signatures name (the stub imports them).
#define TABLEAU "orvanta.constructive.tableau."
#define KRIPKE "orvanta.constructive.kripke."

// The constructor and the three limits, kept as the caller gave them.
void def_prover_limits(nb::class_<PyProver> &prover) {
    prover.def(
        "__init__",
        [](PyProver *p, nb::handle max_depth, nb::handle max_worlds, nb::handle max_nodes) {
            nb::object d = raised_limit(max_depth), w = raised_limit(max_worlds), n = raised_limit(max_nodes);
            new (p) PyProver();
            p->depth_value = d;
            p->worlds_value = w;
            p->nodes_value = n;
        },
        "max_depth"_a = nb::int_(100), "max_worlds"_a = nb::int_(50), "max_nodes"_a = nb::int_(kDefaultMaxNodes),
        nb::sig("def __init__(self, max_depth: int = 100, max_worlds: int = 50, max_nodes: int = 1000000) -> None"));
    prover.def_prop_rw(
        "max_depth", [](PyProver &p) { return p.depth_value; },
        [](PyProver &p, nb::object v) { p.depth_value = std::move(v); },
        nb::for_getter(nb::sig("def max_depth(self, /) -> int")),
        nb::for_setter(nb::sig("def max_depth(self, value: int, /) -> None")));
    prover.def_prop_rw(
        "max_worlds", [](PyProver &p) { return p.worlds_value; },
        [](PyProver &p, nb::object v) { p.worlds_value = std::move(v); },
        nb::for_getter(nb::sig("def max_worlds(self, /) -> int")),
        nb::for_setter(nb::sig("def max_worlds(self, value: int, /) -> None")));
    prover.def_prop_rw(
        "max_nodes", [](PyProver &p) { return p.nodes_value; },
        [](PyProver &p, nb::object v) { p.nodes_value = std::move(v); },
        nb::for_getter(nb::sig("def max_nodes(self, /) -> int")),
        nb::for_setter(nb::sig("def max_nodes(self, value: int, /) -> None")));
}

void def_prover_methods(nb::class_<PyProver> &prover) {
    prover.def_rw("_node_counter", &TableauProver::node_counter);
    prover.def("_next_node_id", &TableauProver::next_node_id);
    prover.def("_check_clash", [](PyProver &, nb::handle state) { return check_clash_py(state); }, "state"_a,
               nb::sig("def _check_clash(self, state: " TABLEAU "_BranchState) -> "
                       "Optional[Tuple[World, Formula, str]]"));
    prover.def("_extract_countermodel", [](PyProver &, nb::handle state) { return countermodel_py(state); },
               "state"_a,
               nb::sig("def _extract_countermodel(self, state: " TABLEAU "_BranchState) -> " KRIPKE "KripkeModel"));
    prover.def("prove", &prove, "target"_a.none(), "premises"_a.none() = nb::none(),
               nb::sig("def prove(self, target: Formula, premises: Optional[List[Formula]] = None) -> "
                       TABLEAU "TableauProofResult"));
    prover.def("_expand_branch", &expand_branch, "state"_a, "node"_a, "depth"_a,
               nb::sig("def _expand_branch(self, state: " TABLEAU "_BranchState, node: " TABLEAU "TableauNode, "
                       "depth: int) -> Tuple[bool, Optional[" TABLEAU "_BranchState]]"));
    prover.def("is_valid", [](nb::handle self, nb::handle target, nb::handle premises) -> nb::object {
        nb::object r = attr(self, "prove")("target"_a = target, "premises"_a = premises);
        return attr(r, "is_valid");
    }, "target"_a.none(), "premises"_a.none() = nb::none(),
       nb::sig("def is_valid(self, target: Formula, premises: Optional[List[Formula]] = None) -> bool"));
    prover.def("countermodel", [](nb::handle self, nb::handle target, nb::handle premises) -> nb::object {
        nb::object r = attr(self, "prove")("target"_a = target, "premises"_a = premises);
        return attr(r, "countermodel");
    }, "target"_a.none(), "premises"_a.none() = nb::none(),
       nb::sig("def countermodel(self, target: Formula, premises: Optional[List[Formula]] = None) -> "
               "Optional[" KRIPKE "KripkeModel]"));
}

#undef TABLEAU
#undef KRIPKE

void bind_prover(nb::module_ &m) {
    nb::class_<PyProver> prover(m, "TableauProver");
    def_prover_limits(prover);
    def_prover_methods(prover);
    nb::dict ann;
    ann["max_depth"] = nb::handle((PyObject *) &PyLong_Type);
    ann["max_worlds"] = nb::handle((PyObject *) &PyLong_Type);
    ann["max_nodes"] = nb::handle((PyObject *) &PyLong_Type);
    ann["_node_counter"] = nb::handle((PyObject *) &PyLong_Type);
    set_attr(prover, "__annotations__", ann);
    g_prover_guard = &override_guard(prover, /*subclasses=*/true);
    for (int i = 0; i < kOwn; ++i) {
        g_own_names[i] = interned(own_name(Own(i)));
        g_prover_guard->watch(g_own_names[i]);
    }
    at_teardown(&forget_guards);
    set_attr(prover, "__module__", nb::str("orvanta.constructive.tableau"));
    nb::str doc(
        "Labelled tableau prover for intuitionistic propositional logic.\n\n"
        "``prove`` asserts the premises true and the target false at the root world w0 and\n"
        "expands the branch depth first by ten rules in a fixed priority. Every branch\n"
        "closing proves the target; otherwise the Kripke model of the first open branch\n"
        "is returned as countermodel when it refutes the target. ``max_depth`` bounds the\n"
        "levels of the tree and ``max_worlds`` the worlds of a branch.\n\n"
        "``max_nodes`` (default 1,000,000) bounds the nodes of one proof's tree. Below the\n"
        "depth limit a tree can grow exponentially; a search that would need more nodes\n"
        "stops like at any other limit: no verdict, no countermodel, ``inconclusive`` true.\n"
        "A tree of the default budget takes a few hundred megabytes with its Python nodes.\n\n"
        "Each limit is stored as given when it is greater than 1, and as 1 otherwise; the\n"
        "search compares against it as Python compares numbers.");
    set_attr(prover, "__doc__", doc);
}

// `_tableau.register`: the record classes of the Python module.
void register_classes(nb::handle sign, nb::handle sf, nb::handle node, nb::handle tree, nb::handle result,
                      nb::handle state) {
    g.sign_true = attr(sign, "TRUE");
    g.sign_false = attr(sign, "FALSE");
    g.signed_formula = nb::borrow(sf);
    g.node = nb::borrow(node);
    OverrideGuard &node_guard = override_guard(node, /*subclasses=*/true);
    node_guard.reset();
    node_guard.watch(g_to_string).watch(g_to_dict);
    g_node_guard = &node_guard;
    g.tree = nb::borrow(tree);
    g.result = nb::borrow(result);
    g.state = nb::borrow(state);
    const char *sf_names[3] = {"sign", "formula", "world"};
    const char *node_names[7] = {"id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"};
    for (int i = 0; i < 3; ++i)
        g.signed_fields[i] = PyUnicode_InternFromString(sf_names[i]);
    for (int i = 0; i < 7; ++i)
        g.node_fields[i] = PyUnicode_InternFromString(node_names[i]);
}

// The renderings of signed formulas, nodes and trees.
void def_tree_renderings(nb::module_ &t) {
    t.def("signed_formula_text", [](nb::handle sign, nb::handle formula, nb::handle world, nb::handle notation) {
        return signed_text(sign, formula, world, notation);
    }, "sign"_a.none(), "formula"_a.none(), "world"_a.none(), "notation"_a.none());
    t.def("node_to_string", [](nb::handle node, nb::handle prefix, nb::handle is_last) {
        std::string pre = text_of(prefix, "prefix");
        bool last = truthy(is_last);
        std::unordered_map<uint32_t, nb::object> delegated;
        std::vector<RenderNode> nodes = read_tree(node, Texts::Infix, &delegated);
        AsciiDelegate own = [&](uint32_t idx, const std::string &child_prefix, bool child_last) {
            nb::object r = attr(delegated.at(idx), "to_string")(
                "prefix"_a = text(child_prefix), "is_last"_a = nb::bool_(child_last));
            return text_of(r, "subtree text");
        };
        return render_ascii(nodes, 0, pre, last, own);
    });
    t.def("node_to_dict", [](nb::handle node) { return node_dict(node); });
    t.def("tree_depth", [](nb::handle root) { return tree_measures(root).depth; });
    t.def("tree_size", [](nb::handle root) { return tree_measures(root).size; });
    t.def("tree_to_latex", [](nb::handle root) { return render_latex(read_tree(root, Texts::Latex), 0); });
    t.def("tree_to_dict", [](nb::handle tree) {
        nb::dict d;
        d["is_closed"] = call_method(tree, "is_closed");
        d["depth"] = call_method(tree, "get_depth");
        d["size"] = call_method(tree, "get_size");
        d["tree"] = call_method(attr(tree, "root"), "to_dict");
        return d;
    });
}

std::string result_text(nb::handle r) {
    ReportParts p;
    nb::object target = attr(r, "target");
    if (truthy(target))
        p.target = to_string(to_obj(target).get(), Notation::Infix);
    for (nb::handle prem : attr(r, "premises"))
        p.premises.push_back(to_string(to_obj(prem).get(), Notation::Infix));
    if (truthy(attr(r, "is_valid")))
        p.status = ReportParts::Status::Valid;
    else if (truthy(attr_or(r, "inconclusive", nb::bool_(false))))
        p.status = ReportParts::Status::Unknown;
    else
        p.status = ReportParts::Status::Unprovable;
    nb::object tree = attr(r, "tree");
    p.size = str_of(call_method(tree, "get_size"));
    p.depth = str_of(call_method(tree, "get_depth"));
    p.tree_text = text_of(call_method(tree, "to_string"), "tree text");
    nb::object model = attr(r, "countermodel");
    if (truthy(model))
        p.model_text = text_of(call_method(model, "to_string"), "model text");
    return tableau_report(p);
}

nb::dict result_dict(nb::handle r) {
    nb::dict d;
    d["is_valid"] = attr(r, "is_valid");
    nb::object target = attr(r, "target");
    if (truthy(target)) {
        std::string s = to_string(to_obj(target).get(), Notation::Infix);
        d["target"] = text(s);
    } else {
        d["target"] = nb::none();
    }
    nb::list premises;
    for (nb::handle prem : attr(r, "premises")) {
        std::string s = to_string(to_obj(prem).get(), Notation::Infix);
        premises.append(text(s));
    }
    d["premises"] = premises;
    d["tree"] = call_method(attr(r, "tree"), "to_dict");
    nb::object model = attr(r, "countermodel");
    d["countermodel"] = truthy(model) ? call_method(model, "to_dict") : nb::none();
    // A result without a verdict says so; the dictionaries of proofs and
    // countermodels keep their five keys.
    nb::object inconclusive = attr_or(r, "inconclusive", nb::bool_(false));
    if (truthy(inconclusive))
        d["inconclusive"] = inconclusive;
    return d;
}

// The operations of `_BranchState`.
void def_branch_operations(nb::module_ &t) {
    t.def("branch_add_world", [](nb::handle self, nb::handle world) {
        Ref<World> w = world_arg(world, "world");
        with_state(self, [&](BranchState &s) { s.add_world(w); });
    });
    t.def("branch_add_relation", [](nb::handle self, nb::handle source, nb::handle target) {
        Ref<World> a = world_arg(source, "source"), b = world_arg(target, "target");
        with_state(self, [&](BranchState &s) { s.add_relation(a, b); });
    });
    t.def("branch_add_t_formula", [](nb::handle self, nb::handle world, nb::handle formula) {
        Ref<World> w = world_arg(world, "world");
        ObjRef f = to_obj(formula);
        with_state(self, [&](BranchState &s) { s.add_t_formula(w, f); });
    }, "self"_a, "world"_a.none(), "formula"_a.none());
    t.def("branch_add_f_formula", [](nb::handle self, nb::handle world, nb::handle formula) {
        Ref<World> w = world_arg(world, "world");
        ObjRef f = to_obj(formula);
        with_state(self, [&](BranchState &s) { s.add_f_formula(w, f); });
    }, "self"_a, "world"_a.none(), "formula"_a.none());
    t.def("branch_copy", [](nb::handle self) {
        require_classes();
        nb::object st = g.state();
        nb::object worlds = nb::steal(PySequence_List(attr(self, "worlds").ptr()));
        if (!worlds.is_valid())
            throw nb::python_error();
        set_attr(st, "worlds", worlds);
        set_attr(st, "relations", copy_dict_of_sets(attr(self, "relations")));
        set_attr(st, "t_formulas", copy_dict_of_sets(attr(self, "t_formulas")));
        set_attr(st, "f_formulas", copy_dict_of_sets(attr(self, "f_formulas")));
        nb::object applied = nb::steal(PySet_New(attr(self, "applied_rules").ptr()));
        if (!applied.is_valid())
            throw nb::python_error();
        set_attr(st, "applied_rules", applied);
        return st;
    });
}

}  // namespace

void bind_tableau(nb::module_ &m) {
    g_to_string = interned("to_string");
    g_to_dict = interned("to_dict");
    g_children = interned("children");
    bind_prover(m);
    nb::module_ t = m.def_submodule("_tableau", "Native operations of the tableau records.");
    t.def("register", &register_classes);
    def_tree_renderings(t);
    t.def("result_to_string", &result_text);
    t.def("result_to_dict", &result_dict);
    def_branch_operations(t);
}

}  // namespace py
}  // namespace orv
