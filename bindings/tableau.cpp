// Python forms of the labelled tableau: the prover, and the native parts of
// the signed-formula, node, tree, result and branch-state classes, whose
// Python skeletons live in orvanta.constructive.tableau.
#include "kripke_py.h"

#include "constructive/common.h"
#include "constructive/tableau.h"
#include "core/parser.h"


#include <unordered_map>
#include <unordered_set>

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

// A new instance of one of the record classes, its fields stored directly:
// their constructors do nothing else, and this skips running them for every
// node of a large tree (frozen records included).
nb::object new_record(nb::handle cls, PyObject *const *names, PyObject *const *values, size_t n) {
    nb::object empty = nb::steal(PyTuple_New(0));
    PyObject *obj = PyBaseObject_Type.tp_new((PyTypeObject *) cls.ptr(), empty.ptr(), nullptr);
    if (!obj)
        throw nb::python_error();
    nb::object o = nb::steal(obj);
    for (size_t i = 0; i < n; ++i)
        if (PyObject_GenericSetAttr(obj, names[i], values[i]) < 0)
            throw nb::python_error();
    return o;
}

void require_registered() {
    if (!g.node.is_valid())
        throw TypeError("the tableau classes are not registered");
}

std::string text_of(nb::handle h, const char *what) {
    if (!PyUnicode_Check(h.ptr()))
        throw TypeError(std::string("can only concatenate str (not \"") + PyForeign(h).class_name() + "\") to str (" +
                        what + ")");
    return utf8(h);
}

std::string str_of(nb::handle h) {
    nb::object s = nb::steal(PyObject_Str(h.ptr()));
    if (!s.is_valid())
        throw nb::python_error();
    return utf8(s);
}

bool truthy(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

nb::object call_method(nb::handle obj, const char *name) { return nb::getattr(obj, name)(); }

// Interned attribute names of the record fields read by the walks.
PyObject *attr_name(const char *name) {
    static std::unordered_map<std::string, PyObject *> names;
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    PyObject *s = PyUnicode_InternFromString(name);
    if (!s)
        throw nb::python_error();
    names.emplace(name, s);
    return s;
}

nb::object field(nb::handle obj, const char *name) {
    PyObject *r = PyObject_GetAttr(obj.ptr(), attr_name(name));
    if (!r)
        throw nb::python_error();
    return nb::steal(r);
}


// ---- signed formulas --------------------------------------------------------------

nb::object py_printer() {
    static Held fn(+[] { return nb::object(nb::module_::import_("orvanta.core.parser").attr("to_string")); });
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
    std::string s = text_of(field(sign, "value"), "sign value");
    std::string w = text_of(field(world, "name"), "world name");
    NotationPrinter done = [&](const Object *, const std::string &) { return ftext; };
    return signed_formula_text(s, fo.get(), w, is_str ? n : std::string(), done);
}

// The text of a node's signed formula in a rendering: computed here for the
// class itself, through its own `to_string` for anything else.
std::string node_formula_text(nb::handle sf, bool latex) {
    if ((PyObject *) Py_TYPE(sf.ptr()) == g.signed_formula.ptr())
        return signed_text(field(sf, "sign"), field(sf, "formula"), field(sf, "world"),
                           nb::str(latex ? "latex" : "infix"));
    nb::object r = latex ? nb::getattr(sf, "to_string")("notation"_a = "latex") : call_method(sf, "to_string");
    return text_of(r, "signed formula text");
}

// ---- reading a tree of Python nodes ---------------------------------------------

enum class Texts { Infix, Latex };

[[noreturn]] void raise_cycle() {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded: the tableau tree holds a cycle");
    throw nb::python_error();
}

// The nodes from the root down to the node being visited. A node met again
// on its own path is a cycle, which would make a walk endless; shared
// subtrees elsewhere are fine and are walked again. The first levels are
// scanned, deeper ones kept in a hash set.
class NodePath {
public:
    // Makes `p` the node at `depth` (1 for the root); false when it is
    // already one of its own ancestors.
    bool enter(PyObject *p, size_t depth) {
        while (path_.size() >= depth) {
            if (path_.size() > kScanned)
                deep_.erase(path_.back());
            path_.pop_back();
        }
        size_t n = std::min(path_.size(), kScanned);
        for (size_t i = 0; i < n; ++i)
            if (path_[i] == p)
                return false;
        if (path_.size() >= kScanned && !deep_.insert(p).second)
            return false;
        path_.push_back(p);
        return true;
    }

private:
    static constexpr size_t kScanned = 64;
    std::vector<PyObject *> path_;
    std::unordered_set<PyObject *> deep_;
};

// Walks a tree of Python nodes in pre-order: `visit(node, parent_token,
// depth)` returns the node's token, handed to its children.
template <typename T, typename F> void walk_nodes(nb::handle root, T root_parent, F visit) {
    struct Entry {
        nb::object obj;
        T parent;
        size_t depth;
    };
    std::vector<Entry> stack;
    stack.push_back({nb::borrow(root), root_parent, 1});
    NodePath path;
    std::vector<nb::object> kids;
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (!path.enter(e.obj.ptr(), e.depth))
            raise_cycle();
        T token = visit(e.obj, e.parent, e.depth);
        nb::object children = field(e.obj, "children");
        if (PyList_CheckExact(children.ptr())) {
            for (Py_ssize_t i = PyList_GET_SIZE(children.ptr()); i-- > 0;)
                stack.push_back({nb::borrow(PyList_GET_ITEM(children.ptr(), i)), token, e.depth + 1});
            continue;
        }
        kids.clear();
        for (nb::handle c : children)
            kids.push_back(nb::borrow(c));
        for (size_t i = kids.size(); i-- > 0;)
            stack.push_back({kids[i], token, e.depth + 1});
    }
}

std::vector<RenderNode> read_tree(nb::handle root, Texts texts) {
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<RenderNode> nodes;
    walk_nodes(root, kNone, [&](nb::handle obj, uint32_t parent, size_t) {
        uint32_t idx = uint32_t(nodes.size());
        RenderNode rn;
        rn.rule = text_of(field(obj, "rule"), "rule");
        nb::object sf = field(obj, "signed_formula");
        if (!sf.is_none())
            rn.signed_formula = node_formula_text(sf, texts == Texts::Latex);
        rn.is_closed = truthy(field(obj, "is_closed"));
        nb::object clash = field(obj, "clash_details");
        if (truthy(clash))
            rn.clash_details = text_of(clash, "clash details");
        nodes.push_back(std::move(rn));
        if (parent != kNone)
            nodes[parent].children.push_back(idx);
        return idx;
    });
    return nodes;
}

// (depth, size) of a tree: its levels and its nodes, a shared subtree
// counted at every place it occurs.
std::pair<int64_t, int64_t> tree_measures(nb::handle root) {
    int64_t depth = 0, size = 0;
    walk_nodes(root, 0, [&](nb::handle, int, size_t d) {
        ++size;
        depth = std::max(depth, int64_t(d));
        return 0;
    });
    return {depth, size};
}

nb::object node_dict(nb::handle root) {
    nb::object result;
    walk_nodes(root, nb::object(), [&](nb::handle obj, const nb::object &parent_list, size_t) {
        nb::dict d;
        d["id"] = field(obj, "id");
        nb::object sf = field(obj, "signed_formula");
        if (sf.is_none()) {
            d["signed_formula"] = nb::none();
        } else {
            std::string t = node_formula_text(sf, false);
            d["signed_formula"] = text(t);
        }
        d["rule"] = field(obj, "rule");
        nb::object world = field(obj, "world");
        d["world"] = world.is_none() ? nb::none() : field(world, "name");
        d["is_closed"] = field(obj, "is_closed");
        d["clash_details"] = field(obj, "clash_details");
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
        auto it = signed_.find(key);
        if (it != signed_.end())
            return it->second;
        nb::object sf = make_signed(n, formula(n.sf_formula));
        signed_.emplace(key, sf);
        return sf;
    }
    // Labels and clash texts repeat across a tree; each distinct one is made once.
    nb::object label(const TableauTree::Node &n) {
        uint64_t key = (uint64_t(n.label) << 58) | (uint64_t(n.label_w1 + 1) << 29) | uint64_t(n.label_w2 + 1);
        auto it = labels_.find(key);
        if (it != labels_.end())
            return it->second;
        std::string s = t_.label_text(n);
        nb::object o = text(s);
        labels_.emplace(key, o);
        return o;
    }
    nb::object clash(const TableauTree::Node &n) {
        if (n.clash == TableauTree::ClashKind::None)
            return nb::none();
        uint64_t key = (uint64_t(n.clash) << 62) | (uint64_t(n.clash_world + 1) << 31) | uint64_t(n.clash_formula + 1);
        auto it = clashes_.find(key);
        if (it != clashes_.end())
            return it->second;
        std::string s = t_.clash_text(n);
        nb::object o = text(s);
        clashes_.emplace(key, o);
        return o;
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
        struct GcPause {
            int was = PyGC_Disable();
            ~GcPause() {
                if (was)
                    PyGC_Enable();
            }
        } pause;
        const bool untrack = t_.nodes.size() > kUntrackedTrees;
        std::vector<nb::object> lists(t_.nodes.size());
        lists[0] = nb::borrow(root_children);
        for (size_t i = 1; i < t_.nodes.size(); ++i) {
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
                nb::getattr(lists[n.parent], "append")(node);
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

    const TableauTree &t_;
    std::vector<nb::object> formulas_, worlds_;
    std::unordered_map<uint64_t, nb::object> signed_, labels_, clashes_;
};

// ---- branch states ------------------------------------------------------------------

struct StateLink {
    nb::object worlds, applied;
    size_t n_worlds = 0, n_sigs = 0;
    PySetsLink rel, t, f;
};

BranchState read_state(nb::handle self, StateLink &link) {
    BranchState s;
    link.worlds = nb::getattr(self, "worlds");
    read_world_list(link.worlds, s.worlds);
    link.n_worlds = s.worlds.size();
    read_world_sets(nb::getattr(self, "relations"), s.relations, link.rel, true);
    read_world_sets(nb::getattr(self, "t_formulas"), s.t_formulas, link.t, false);
    read_world_sets(nb::getattr(self, "f_formulas"), s.f_formulas, link.f, false);
    link.applied = nb::getattr(self, "applied_rules");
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
    nb::list worlds;
    for (auto &w : s.worlds)
        worlds.append(world_to_py(w));
    nb::setattr(st, "worlds", worlds);
    nb::setattr(st, "relations", new_world_sets(s.relations, true));
    nb::setattr(st, "t_formulas", new_world_sets(s.t_formulas, false));
    nb::setattr(st, "f_formulas", new_world_sets(s.f_formulas, false));
    nb::object applied = nb::steal(PySet_New(base.ptr()));
    if (!applied.is_valid())
        throw nb::python_error();
    for (size_t i = n_sigs; i < s.applied_rules.size(); ++i)
        py_set_add(applied, sig_to_py(s.applied_rules[i]));
    nb::setattr(st, "applied_rules", applied);
    return st;
}

template <typename F> void with_state(nb::handle self, F fn) {
    StateLink link;
    BranchState s = read_state(self, link);
    fn(s);
    write_state(s, link);
}

nb::object copy_dict_of_sets(nb::handle d) {
    nb::object out = nb::steal(PyDict_New());
    nb::object items = nb::getattr(d, "items")();
    for (nb::handle kv : items) {
        nb::object k = kv[nb::int_(0)], v = kv[nb::int_(1)];
        nb::object s = nb::steal(PySet_New(v.ptr()));
        if (!s.is_valid())
            throw nb::python_error();
        if (PyObject_SetItem(out.ptr(), k.ptr(), s.ptr()) < 0)
            throw nb::python_error();
    }
    return out;
}

int64_t to_limit(nb::handle h, const char *what) {
    nb::object idx = nb::steal(PyNumber_Index(h.ptr()));
    if (!idx.is_valid()) {
        PyErr_Clear();
        throw TypeError(std::string(what) + " must be an integer, got " + PyForeign(h).class_text());
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (overflow > 0)
        return INT64_MAX;
    if (overflow < 0)
        return INT64_MIN;
    if (v == -1 && PyErr_Occurred())
        throw nb::python_error();
    return v;
}

// ---- the prover -----------------------------------------------------------------------

nb::object prove(TableauProver &p, nb::handle target, nb::handle premises) {
    require_registered();
    ObjRef t = to_obj(target);
    nb::object ptuple =
        premises.is_none() ? nb::steal(PyTuple_New(0)) : nb::steal(PySequence_Tuple(premises.ptr()));
    if (!ptuple.is_valid())
        throw nb::python_error();
    std::vector<ObjRef> ps;
    for (nb::handle item : ptuple)
        ps.push_back(to_obj(item));

    TableauOutcome out = p.prove(t, ps);

    TreeBuilder b(*out.tree);
    nb::object root_kids = nb::steal(PyList_New(0));
    // The root carries the caller's own target object.
    nb::object root = b.make_node(out.tree->nodes[0], root_kids, target);
    b.build_below(root_kids);
    nb::object tree = g.tree("root"_a = root);
    nb::object model = out.countermodel ? model_to_py(*out.countermodel) : nb::none();
    return g.result("is_valid"_a = out.is_valid, "tree"_a = tree, "countermodel"_a = model, "target"_a = target,
                    "premises"_a = ptuple, "inconclusive"_a = out.inconclusive);
}

}  // namespace

void bind_tableau(nb::module_ &m) {
    nb::class_<TableauProver> prover(m, "TableauProver");
    prover.def(
        "__init__",
        [](TableauProver *p, nb::handle max_depth, nb::handle max_worlds) {
            new (p) TableauProver(to_limit(max_depth, "max_depth"), to_limit(max_worlds, "max_worlds"));
        },
        "max_depth"_a = nb::int_(100), "max_worlds"_a = nb::int_(50));
    prover.def_rw("max_depth", &TableauProver::max_depth);
    prover.def_rw("max_worlds", &TableauProver::max_worlds);
    prover.def_rw("_node_counter", &TableauProver::node_counter);
    prover.def("_next_node_id", &TableauProver::next_node_id);
    prover.def("_check_clash", [](TableauProver &, nb::handle state) -> nb::object {
        StateLink link;
        std::optional<Clash> c = check_clash(read_state(state, link));
        if (!c)
            return nb::none();
        return nb::make_tuple(world_to_py(c->world), from_obj(c->formula), text(c->text));
    }, "state"_a);
    prover.def("_extract_countermodel", [](TableauProver &, nb::handle state) {
        StateLink link;
        return model_to_py(extract_countermodel(read_state(state, link)));
    }, "state"_a);
    prover.def("prove", &prove, "target"_a.none(), "premises"_a.none() = nb::none());
    prover.def("_expand_branch", [](TableauProver &p, nb::handle state, nb::handle node, int64_t depth) {
        require_registered();
        StateLink link;
        BranchState s = read_state(state, link);
        ExpandOutcome out = p.expand_branch(s, depth);
        write_state(s, link);
        TreeBuilder b(*out.tree);
        b.build_below(field(node, "children"));
        const TableauTree::Node &n0 = out.tree->nodes[0];
        nb::setattr(node, "is_closed", nb::bool_(n0.is_closed));
        if (n0.clash != TableauTree::ClashKind::None)
            nb::setattr(node, "clash_details", b.clash(n0));
        nb::object open = nb::none();
        if (out.open_is_input)
            open = nb::borrow(state);
        else if (out.open_state)
            open = state_to_py(*out.open_state, link.applied, link.n_sigs);
        return nb::make_tuple(nb::bool_(out.closed), open);
    }, "state"_a, "node"_a, "depth"_a);
    prover.def("is_valid", [](nb::handle self, nb::handle target, nb::handle premises) -> nb::object {
        nb::object r = nb::getattr(self, "prove")("target"_a = target, "premises"_a = premises);
        return nb::getattr(r, "is_valid");
    }, "target"_a.none(), "premises"_a.none() = nb::none());
    prover.def("countermodel", [](nb::handle self, nb::handle target, nb::handle premises) -> nb::object {
        nb::object r = nb::getattr(self, "prove")("target"_a = target, "premises"_a = premises);
        return nb::getattr(r, "countermodel");
    }, "target"_a.none(), "premises"_a.none() = nb::none());
    nb::dict ann;
    ann["max_depth"] = nb::handle((PyObject *) &PyLong_Type);
    ann["max_worlds"] = nb::handle((PyObject *) &PyLong_Type);
    ann["_node_counter"] = nb::handle((PyObject *) &PyLong_Type);
    prover.attr("__annotations__") = ann;
    prover.attr("__module__") = "orvanta.constructive.tableau";
    prover.attr("__doc__") =
        "Labelled tableau prover for intuitionistic propositional logic.\n\n"
        "``prove`` asserts the premises true and the target false at the root world w0 and\n"
        "expands the branch depth first by ten rules in a fixed priority. Every branch\n"
        "closing proves the target; otherwise the Kripke model of the first open branch\n"
        "is returned as countermodel when it refutes the target. ``max_depth`` bounds the\n"
        "levels of the tree and ``max_worlds`` the worlds of a branch.";

    nb::module_ t = m.def_submodule("_tableau", "Native operations of the tableau records.");
    t.def("register", [](nb::handle sign, nb::handle sf, nb::handle node, nb::handle tree, nb::handle result,
                         nb::handle state) {
        g.sign_true = sign.attr("TRUE");
        g.sign_false = sign.attr("FALSE");
        g.signed_formula = nb::borrow(sf);
        g.node = nb::borrow(node);
        g.tree = nb::borrow(tree);
        g.result = nb::borrow(result);
        g.state = nb::borrow(state);
        const char *sf_names[3] = {"sign", "formula", "world"};
        const char *node_names[7] = {"id", "signed_formula", "rule", "world", "children", "is_closed", "clash_details"};
        for (int i = 0; i < 3; ++i)
            g.signed_fields[i] = PyUnicode_InternFromString(sf_names[i]);
        for (int i = 0; i < 7; ++i)
            g.node_fields[i] = PyUnicode_InternFromString(node_names[i]);
    });
    t.def("signed_formula_text", [](nb::handle sign, nb::handle formula, nb::handle world, nb::handle notation) {
        return signed_text(sign, formula, world, notation);
    }, "sign"_a.none(), "formula"_a.none(), "world"_a.none(), "notation"_a.none());
    t.def("node_to_string", [](nb::handle node, nb::handle prefix, nb::handle is_last) {
        std::string pre = text_of(prefix, "prefix");
        bool last = truthy(is_last);
        return render_ascii(read_tree(node, Texts::Infix), 0, pre, last);
    });
    t.def("node_to_dict", [](nb::handle node) { return node_dict(node); });
    t.def("tree_depth", [](nb::handle root) { return tree_measures(root).first; });
    t.def("tree_size", [](nb::handle root) { return tree_measures(root).second; });
    t.def("tree_to_latex", [](nb::handle root) { return render_latex(read_tree(root, Texts::Latex), 0); });
    t.def("tree_to_dict", [](nb::handle tree) {
        nb::dict d;
        d["is_closed"] = call_method(tree, "is_closed");
        d["depth"] = call_method(tree, "get_depth");
        d["size"] = call_method(tree, "get_size");
        d["tree"] = call_method(nb::getattr(tree, "root"), "to_dict");
        return d;
    });
    t.def("result_to_string", [](nb::handle r) {
        ReportParts p;
        nb::object target = nb::getattr(r, "target");
        if (truthy(target))
            p.target = to_string(to_obj(target).get(), Notation::Infix);
        for (nb::handle prem : nb::getattr(r, "premises"))
            p.premises.push_back(to_string(to_obj(prem).get(), Notation::Infix));
        if (truthy(nb::getattr(r, "is_valid")))
            p.status = ReportParts::Status::Valid;
        else if (truthy(nb::getattr(r, "inconclusive", nb::bool_(false))))
            p.status = ReportParts::Status::Unknown;
        else
            p.status = ReportParts::Status::Unprovable;
        nb::object tree = nb::getattr(r, "tree");
        p.size = str_of(call_method(tree, "get_size"));
        p.depth = str_of(call_method(tree, "get_depth"));
        p.tree_text = text_of(call_method(tree, "to_string"), "tree text");
        nb::object model = nb::getattr(r, "countermodel");
        if (truthy(model))
            p.model_text = text_of(call_method(model, "to_string"), "model text");
        return tableau_report(p);
    });
    t.def("result_to_dict", [](nb::handle r) {
        nb::dict d;
        d["is_valid"] = nb::getattr(r, "is_valid");
        nb::object target = nb::getattr(r, "target");
        if (truthy(target)) {
            std::string s = to_string(to_obj(target).get(), Notation::Infix);
            d["target"] = text(s);
        } else {
            d["target"] = nb::none();
        }
        nb::list premises;
        for (nb::handle prem : nb::getattr(r, "premises")) {
            std::string s = to_string(to_obj(prem).get(), Notation::Infix);
            premises.append(text(s));
        }
        d["premises"] = premises;
        d["tree"] = call_method(nb::getattr(r, "tree"), "to_dict");
        nb::object model = nb::getattr(r, "countermodel");
        d["countermodel"] = truthy(model) ? call_method(model, "to_dict") : nb::none();
        return d;
    });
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
        require_registered();
        nb::object st = g.state();
        nb::object worlds = nb::steal(PySequence_List(nb::getattr(self, "worlds").ptr()));
        if (!worlds.is_valid())
            throw nb::python_error();
        nb::setattr(st, "worlds", worlds);
        nb::setattr(st, "relations", copy_dict_of_sets(nb::getattr(self, "relations")));
        nb::setattr(st, "t_formulas", copy_dict_of_sets(nb::getattr(self, "t_formulas")));
        nb::setattr(st, "f_formulas", copy_dict_of_sets(nb::getattr(self, "f_formulas")));
        nb::object applied = nb::steal(PySet_New(nb::getattr(self, "applied_rules").ptr()));
        if (!applied.is_valid())
            throw nb::python_error();
        nb::setattr(st, "applied_rules", applied);
        return st;
    });
}

}  // namespace py
}  // namespace orv
