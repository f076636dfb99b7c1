// Python forms of the labelled tableau: the prover, and the native parts of
// the signed-formula, node, tree, result and branch-state classes, whose
// Python skeletons live in orvanta.constructive.tableau.
#include "kripke_py.h"

#include "constructive/common.h"
#include "constructive/tableau.h"
#include "core/parser.h"

#include <nanobind/stl/string.h>

#include <unordered_set>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

struct Classes {
    nb::object sign_true, sign_false, signed_formula, node, tree, result, state;
};
Classes g;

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

// ---- signed formulas --------------------------------------------------------------

nb::object py_printer() {
    static nb::object *fn = nullptr;
    if (!fn)
        fn = new nb::object(nb::module_::import_("orvanta.core.parser").attr("to_string"));
    return *fn;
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
    std::string s = text_of(nb::getattr(sign, "value"), "sign value");
    std::string w = text_of(nb::getattr(world, "name"), "world name");
    NotationPrinter done = [&](const Object *, const std::string &) { return ftext; };
    return signed_formula_text(s, fo.get(), w, is_str ? n : std::string(), done);
}

// The text of a node's signed formula in a rendering: computed here for the
// class itself, through its own `to_string` for anything else.
std::string node_formula_text(nb::handle sf, bool latex) {
    if ((PyObject *) Py_TYPE(sf.ptr()) == g.signed_formula.ptr())
        return signed_text(nb::getattr(sf, "sign"), nb::getattr(sf, "formula"), nb::getattr(sf, "world"),
                           nb::str(latex ? "latex" : "infix"));
    nb::object r = latex ? nb::getattr(sf, "to_string")("notation"_a = "latex") : call_method(sf, "to_string");
    return text_of(r, "signed formula text");
}

// ---- reading a tree of Python nodes ---------------------------------------------

enum class Texts { None, Infix, Latex };

[[noreturn]] void raise_cycle() {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded: the tableau tree holds a cycle");
    throw nb::python_error();
}

std::vector<RenderNode> read_tree(nb::handle root, Texts texts) {
    std::vector<RenderNode> nodes;
    struct Entry {
        nb::object obj;
        uint32_t parent;
        bool exit;
    };
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<Entry> stack;
    stack.push_back({nb::borrow(root), kNone, false});
    std::unordered_set<PyObject *> path;
    std::vector<nb::object> kids;
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (e.exit) {
            path.erase(e.obj.ptr());
            continue;
        }
        if (!path.insert(e.obj.ptr()).second)
            raise_cycle();
        uint32_t idx = uint32_t(nodes.size());
        nodes.emplace_back();
        if (e.parent != kNone)
            nodes[e.parent].children.push_back(idx);
        if (texts != Texts::None) {
            RenderNode rn;
            rn.rule = text_of(nb::getattr(e.obj, "rule"), "rule");
            nb::object sf = nb::getattr(e.obj, "signed_formula");
            if (!sf.is_none())
                rn.signed_formula = node_formula_text(sf, texts == Texts::Latex);
            rn.is_closed = truthy(nb::getattr(e.obj, "is_closed"));
            nb::object clash = nb::getattr(e.obj, "clash_details");
            if (truthy(clash))
                rn.clash_details = text_of(clash, "clash details");
            rn.children = std::move(nodes[idx].children);
            nodes[idx] = std::move(rn);
        }
        nb::object children = nb::getattr(e.obj, "children");
        kids.clear();
        for (nb::handle c : children)
            kids.push_back(nb::borrow(c));
        stack.push_back({e.obj, 0, true});
        for (size_t i = kids.size(); i-- > 0;)
            stack.push_back({kids[i], idx, false});
    }
    return nodes;
}

nb::object node_dict(nb::handle root) {
    struct Entry {
        nb::object obj;
        nb::object parent_list;  // where the dictionary goes (none for the root)
        bool exit;
    };
    std::vector<Entry> stack;
    stack.push_back({nb::borrow(root), nb::object(), false});
    std::unordered_set<PyObject *> path;
    std::vector<nb::object> kids;
    nb::object result;
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (e.exit) {
            path.erase(e.obj.ptr());
            continue;
        }
        if (!path.insert(e.obj.ptr()).second)
            raise_cycle();
        nb::dict d;
        d["id"] = nb::getattr(e.obj, "id");
        nb::object sf = nb::getattr(e.obj, "signed_formula");
        if (sf.is_none()) {
            d["signed_formula"] = nb::none();
        } else {
            std::string t = node_formula_text(sf, false);
            d["signed_formula"] = nb::str(t.c_str(), t.size());
        }
        d["rule"] = nb::getattr(e.obj, "rule");
        nb::object world = nb::getattr(e.obj, "world");
        d["world"] = world.is_none() ? nb::none() : nb::getattr(world, "name");
        d["is_closed"] = nb::getattr(e.obj, "is_closed");
        d["clash_details"] = nb::getattr(e.obj, "clash_details");
        nb::list children_out;
        d["children"] = children_out;
        if (e.parent_list.is_valid())
            nb::borrow<nb::list>(e.parent_list).append(d);
        else
            result = d;
        nb::object children = nb::getattr(e.obj, "children");
        kids.clear();
        for (nb::handle c : children)
            kids.push_back(nb::borrow(c));
        stack.push_back({e.obj, nb::object(), true});
        for (size_t i = kids.size(); i-- > 0;)
            stack.push_back({kids[i], children_out, false});
    }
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
    nb::object signed_formula(const TableauTree::Node &n, nb::handle formula_override = nb::handle()) {
        if (n.sf_formula < 0)
            return nb::none();
        nb::object f = formula_override.is_valid() ? nb::borrow(formula_override) : formula(n.sf_formula);
        nb::object s = n.sign == Sign::True ? g.sign_true : g.sign_false;
        PyObject *args[3] = {s.ptr(), f.ptr(), world(n.sf_world).ptr()};
        PyObject *r = PyObject_Vectorcall(g.signed_formula.ptr(), args, 3, nullptr);
        if (!r)
            throw nb::python_error();
        return nb::steal(r);
    }
    nb::object label(const TableauTree::Node &n) {
        std::string s = t_.label_text(n);
        return nb::str(s.c_str(), s.size());
    }
    nb::object clash(const TableauTree::Node &n) {
        if (n.clash == TableauTree::ClashKind::None)
            return nb::none();
        std::string s = t_.clash_text(n);
        return nb::str(s.c_str(), s.size());
    }
    nb::object make_node(const TableauTree::Node &n, nb::handle children, nb::handle formula_override = nb::handle()) {
        nb::object id = nb::int_(n.id), sf = signed_formula(n, formula_override), rule = label(n),
                   w = world(n.world), closed = nb::bool_(n.is_closed), cl = clash(n);
        PyObject *args[7] = {id.ptr(), sf.ptr(), rule.ptr(), w.ptr(), children.ptr(), closed.ptr(), cl.ptr()};
        PyObject *r = PyObject_Vectorcall(g.node.ptr(), args, 7, nullptr);
        if (!r)
            throw nb::python_error();
        return nb::steal(r);
    }

    // Creates Python nodes for nodes 1.. and hangs each below its parent;
    // `root_children` is the children list of node 0.
    void build_below(nb::handle root_children) {
        std::vector<nb::object> lists(t_.nodes.size());
        lists[0] = nb::borrow(root_children);
        for (size_t i = 1; i < t_.nodes.size(); ++i) {
            const TableauTree::Node &n = t_.nodes[i];
            nb::object kids = nb::steal(PyList_New(0));
            nb::object node = make_node(n, kids);
            lists[i] = kids;
            if (PyList_Check(lists[n.parent].ptr())) {
                if (PyList_Append(lists[n.parent].ptr(), node.ptr()) < 0)
                    throw nb::python_error();
            } else {
                nb::getattr(lists[n.parent], "append")(node);
            }
        }
    }

private:
    const TableauTree &t_;
    std::vector<nb::object> formulas_, worlds_;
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
        return nb::make_tuple(world_to_py(c->world), from_obj(c->formula), nb::str(c->text.c_str(), c->text.size()));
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
        b.build_below(nb::getattr(node, "children"));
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
    prover.def("is_valid", [](nb::handle self, nb::handle target, nb::handle premises) {
        return nb::getattr(self, "prove")("target"_a = target, "premises"_a = premises).attr("is_valid");
    }, "target"_a.none(), "premises"_a.none() = nb::none());
    prover.def("countermodel", [](nb::handle self, nb::handle target, nb::handle premises) {
        return nb::getattr(self, "prove")("target"_a = target, "premises"_a = premises).attr("countermodel");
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
    t.def("tree_depth", [](nb::handle root) { return render_depth(read_tree(root, Texts::None), 0); });
    t.def("tree_size", [](nb::handle root) { return render_size(read_tree(root, Texts::None), 0); });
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
            d["target"] = nb::str(s.c_str(), s.size());
        } else {
            d["target"] = nb::none();
        }
        nb::list premises;
        for (nb::handle prem : nb::getattr(r, "premises")) {
            std::string s = to_string(to_obj(prem).get(), Notation::Infix);
            premises.append(nb::str(s.c_str(), s.size()));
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
