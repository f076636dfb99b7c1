// Python face of the LJT prover: the records `Sequent` and `LJTProofNode`,
// the tree `LJTProofTree`, `LJTProver` and `prove_ljt`.
#include "convert.h"
#include "cycles.h"


#include "constructive/common.h"
#include "constructive/ljt.h"
#include "core/interrupt.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

const void *klass_of(nb::handle self) {
    return nb::inst_python_derived(self) ? (const void *) Py_TYPE(self.ptr()) : nullptr;
}

Held g_prover_type;
Held g_base_search;

// Values of the fields that hold sequents, nodes and trees: our own objects
// are stored as themselves, anything else as any value is.
ObjRef ljt_to_obj(nb::handle h) {
    if (nb::isinstance<LJTProofNode>(h))
        return ObjRef(nb::inst_ptr<LJTProofNode>(h));
    if (nb::isinstance<Sequent>(h))
        return ObjRef(nb::inst_ptr<Sequent>(h));
    if (nb::isinstance<LJTProofTree>(h))
        return ObjRef(nb::inst_ptr<LJTProofTree>(h));
    return to_obj(h);
}

nb::object ljt_from_obj(const Object *o) {
    if (!o)
        return nb::none();
    if (void *self = o->self_py())
        return nb::borrow(static_cast<PyObject *>(self));
    Object *m = const_cast<Object *>(o);
    if (auto *n = dynamic_cast<LJTProofNode *>(m))
        return nb::cast(n, nb::rv_policy::take_ownership);
    if (auto *s = dynamic_cast<Sequent *>(m))
        return nb::cast(s, nb::rv_policy::take_ownership);
    if (auto *t = dynamic_cast<LJTProofTree *>(m))
        return nb::cast(t, nb::rv_policy::take_ownership);
    return from_obj(o);
}
nb::object ljt_from_obj(const ObjRef &o) { return ljt_from_obj(o.get()); }

nb::object new_tuple(const std::vector<ObjRef> &items, bool ljt_values) {
    nb::object t = nb::steal(PyTuple_New(Py_ssize_t(items.size())));
    if (!t.is_valid())
        throw nb::python_error();
    for (size_t i = 0; i < items.size(); ++i) {
        nb::object v = ljt_values ? ljt_from_obj(items[i]) : from_obj(items[i]);
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), v.release().ptr());
    }
    return t;
}

void check_ready(nb::handle self) {
    if (!nb::inst_ready(self))
        throw TypeError("uninitialized " + PyForeign(nb::handle((PyObject *) Py_TYPE(self.ptr()))).str() +
                        " instance: its __init__ did not run the base class __init__");
}

template <typename T> T *ready(nb::handle self) {
    check_ready(self);
    return nb::inst_ptr<T>(self);
}

// Frozen records: every assignment and deletion is refused.
template <typename T> void frozen_record(nb::class_<T> &cls, std::initializer_list<const char *> fields) {
    cls.def(
        "__setattr__", [](nb::handle, nb::handle name, nb::handle) { raise_frozen("assign to", name); }, "name"_a.none(),
        "value"_a.none());
    cls.def("__delattr__", [](nb::handle, nb::handle name) { raise_frozen("delete", name); }, "name"_a.none());
    cls.def("__repr__", [](nb::handle self) { return ready<T>(self)->repr(); });
    cls.def(
        "__eq__",
        [](nb::handle self, nb::handle other) -> nb::object {
            if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr()))
                return nb::borrow(Py_NotImplemented);
            return nb::bool_(ready<T>(self)->equals(*ready<T>(other)));
        },
        "other"_a.none());
    cls.def(
        "__ne__",
        [](nb::handle self, nb::handle other) -> nb::object {
            if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr()))
                return nb::borrow(Py_NotImplemented);
            return nb::bool_(!ready<T>(self)->equals(*ready<T>(other)));
        },
        "other"_a.none());
    cls.def("__hash__", [](nb::handle self) { return py_hash(ready<T>(self)->hash()); });
    nb::list ma;
    for (const char *f : fields)
        ma.append(nb::str(f));
    cls.attr("__match_args__") = nb::tuple(ma);
}

// The notation argument of a sequent text: its text, and whether it is one.
std::pair<std::string, bool> notation_arg(nb::handle notation) {
    if (PyUnicode_Check(notation.ptr()))
        return {utf8(notation), true};
    return {PyForeign(notation).str(), false};
}

std::string sequent_text_hook(const Object *seq, SequentTextMode mode) {
    nb::object s = ljt_from_obj(seq);
    nb::object r;
    switch (mode) {
    case SequentTextMode::Str: r = nb::str(s); break;
    case SequentTextMode::Latex: r = s.attr("to_string")("notation"_a = "latex"); break;
    case SequentTextMode::Default: r = s.attr("to_string")(); break;
    }
    if (!PyUnicode_Check(r.ptr()))
        r = nb::str(r);
    return utf8(r);
}

ObjRef get_attr_hook(const Object *o, const char *name) {
    nb::object h = ljt_from_obj(o);
    PyObject *v = PyObject_GetAttrString(h.ptr(), name);
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return {};
        }
        throw nb::python_error();
    }
    return ljt_to_obj(nb::steal(v));
}

void items_hook(const Object *coll, std::vector<ObjRef> &out) {
    out.clear();
    for (nb::handle x : ljt_from_obj(coll))
        out.push_back(ljt_to_obj(x));
}

// Walks report a derivation too deep to walk as the host's RecursionError.
template <typename F> auto walk(F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const DerivationDepthError &e) {
        PyErr_SetString(PyExc_RecursionError, e.what());
        throw nb::python_error();
    }
}

// ---- dictionaries ----------------------------------------------------------------------

// Whether a node's class defines its own `to_dict` in place of ours: then
// its dictionary is the one that method returns.
nb::handle g_node_type;

bool own_to_dict(const LJTProofNode *n) {
    if (!n->klass)
        return false;
    auto *self = static_cast<PyObject *>(n->self_py());
    if (!self)
        return false;
    static PyObject *name = PyUnicode_InternFromString("to_dict");
    return _PyType_Lookup(Py_TYPE(self), name) != _PyType_Lookup((PyTypeObject *) g_node_type.ptr(), name);
}

// `node.to_dict()`: nested dictionaries built without recursion. Premises
// that are not nodes of ours, or whose class has its own `to_dict`, are
// asked for their `to_dict()`.
nb::object node_to_dict(const Object *root) {
    struct Item {
        ObjRef node;
        std::vector<ObjRef> prem;
        size_t next;
        nb::dict d;
        nb::list premises;
    };
    auto open = [](const ObjRef &node) {
        Item it{node, {}, 0, nb::dict(), nb::list()};
        auto *n = dynamic_cast<const LJTProofNode *>(node.get());
        it.d["sequent"] = text(any_sequent_text(n->sequent.get(), SequentTextMode::Default));
        it.d["rule"] = from_obj(n->rule);
        node_premises(node.get(), it.prem);
        return it;
    };
    DerivationPath path;
    path.enter(root);
    std::vector<Item> st;
    st.push_back(open(ObjRef(const_cast<Object *>(root))));
    nb::object value;
    while (true) {
        poll_interrupt();
        Item &it = st.back();
        if (value.is_valid()) {
            it.premises.append(value);
            value = nb::object();
        }
        if (it.next < it.prem.size()) {
            ObjRef c = it.prem[it.next++];
            auto *cn = dynamic_cast<const LJTProofNode *>(c.get());
            if (!cn || own_to_dict(cn)) {
                value = ljt_from_obj(c).attr("to_dict")();
                continue;
            }
            path.enter(c.get());
            st.push_back(open(c));
            continue;
        }
        it.d["premises"] = it.premises;
        value = it.d;
        path.leave(it.node.get());
        st.pop_back();
        if (st.empty())
            return value;
    }
}

// A number of nodes as a host integer, exact at any magnitude.
nb::object count_to_int(const NodeCount &c) {
    nb::object r = nb::steal(PyLong_FromUnsignedLongLong(c.low()));
    if (!r.is_valid())
        throw nb::python_error();
    if (c.fits64())
        return r;
    r = nb::int_(0);
    nb::object shift = nb::int_(64);
    const auto &w = c.words();
    for (size_t i = w.size(); i-- > 0;) {
        nb::object word = nb::steal(PyLong_FromUnsignedLongLong(w[i]));
        nb::object shifted = nb::steal(PyNumber_Lshift(r.ptr(), shift.ptr()));
        if (!word.is_valid() || !shifted.is_valid())
            throw nb::python_error();
        r = nb::steal(PyNumber_Or(shifted.ptr(), word.ptr()));
        if (!r.is_valid())
            throw nb::python_error();
    }
    return r;
}

// ---- the prover -------------------------------------------------------------------------

struct ProverState {};

// Whether `_search` of this prover is the one of this class.
bool own_search(nb::handle self) {
    nb::handle type((PyObject *) Py_TYPE(self.ptr()));
    if (!type.is(g_prover_type)) {
        nb::object s = nb::getattr(type, "_search", nb::none());
        if (!s.is(g_base_search))
            return false;
    }
    nb::object d = nb::getattr(self, "__dict__", nb::none());
    return !(d.is_valid() && PyDict_Check(d.ptr()) && PyDict_GetItemString(d.ptr(), "_search"));
}

// The antecedents and succedent of any sequent value.
void sequent_parts(nb::handle seq, ObjRef &seq_obj, std::vector<ObjRef> &ants, ObjRef &goal) {
    seq_obj = ljt_to_obj(seq);
    if (auto *s = dynamic_cast<const Sequent *>(seq_obj.get())) {
        ants = s->antecedents;
        goal = s->succedent;
        return;
    }
    nb::object a = seq.attr("antecedents");
    for (nb::handle x : a)
        ants.push_back(to_obj(x));
    goal = to_obj(seq.attr("succedent"));
}

nb::object search(nb::handle self, nb::handle seq) {
    ObjRef seq_obj, goal;
    std::vector<ObjRef> ants;
    sequent_parts(seq, seq_obj, ants, goal);
    ObjRef node;
    if (own_search(self)) {
        node = ljt_search(seq_obj, ants, goal);
    } else {
        nb::object method = self.attr("_search");
        node = ljt_search_step(seq_obj, ants, goal, [&](const Ref<Sequent> &premise) -> ObjRef {
            nb::object r = method(ljt_from_obj(premise.get()));
            return r.is_none() ? ObjRef() : ljt_to_obj(r);
        });
    }
    return ljt_from_obj(node);
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    ObjRef norm_target = normalize_formula(to_obj(target).get());
    std::vector<ObjRef> norm_premises;
    if (!premises.is_none())
        for (nb::handle p : premises)
            norm_premises.push_back(normalize_formula(to_obj(p).get()));
    Ref<Sequent> initial(new Sequent(std::move(norm_premises), norm_target));
    nb::object node;
    if (!self.is_valid() || own_search(self)) {
        node = ljt_from_obj(ljt_search(ObjRef(initial), initial->antecedents, initial->succedent));
    } else {
        node = self.attr("_search")(ljt_from_obj(initial.get()));
    }
    if (node.is_none())
        return nb::none();
    return ljt_from_obj(ObjRef(new LJTProofTree(ljt_to_obj(node))));
}

}  // namespace

void bind_ljt(nb::module_ &m) {
    ljt_hooks().sequent_text = &sequent_text_hook;
    ljt_hooks().get_attr = &get_attr_hook;
    ljt_hooks().items = &items_hook;
    nb::object falsum_obj = from_obj(falsum());

    // ---- Sequent
    nb::class_<Sequent> seq(m, "Sequent",
                            "A single-succedent intuitionistic sequent: antecedents ==> succedent.",
                            nb::intrusive_ptr<Sequent>([](Sequent *o, PyObject *po) noexcept { o->set_self_py(po); }),
                            nb::dynamic_attr(), nb::type_slots(ljt_gc_slots(0)));
    seq.def(
        "__init__",
        [](nb::pointer_and_handle<Sequent> v, nb::handle antecedents, nb::handle succedent) {
            std::vector<ObjRef> items;
            for (nb::handle x : antecedents)
                items.push_back(to_obj(x));
            ObjRef host;
            if (PyTuple_Check(antecedents.ptr()))
                host = to_obj(antecedents);
            Sequent *s = new (v.p) Sequent(std::move(items), to_obj(succedent), klass_of(v.h));
            s->host_antecedents = host;
        },
        "antecedents"_a.none() = nb::tuple(), "succedent"_a.none() = falsum_obj);
    seq.def_prop_ro("antecedents", [](nb::handle self) {
        Sequent *s = ready<Sequent>(self);
        if (!s->host_antecedents)
            s->host_antecedents = to_obj(new_tuple(s->antecedents, false));
        return from_obj(s->host_antecedents);
    });
    seq.def_prop_ro("succedent", [](nb::handle self) { return from_obj(ready<Sequent>(self)->succedent); });
    seq.def(
        "to_string",
        [](nb::handle self, nb::handle notation) {
            Sequent *s = ready<Sequent>(self);
            auto [text, is_text] = notation_arg(notation);
            std::string out;
            sequent_text(s->antecedents, s->succedent.get(), text, is_text, out);
            return out;
        },
        "notation"_a.none() = "infix", "The one-line text of the sequent.");
    seq.def("__str__", [](nb::handle self) -> nb::object {
        Sequent *s = ready<Sequent>(self);
        if (!s->klass)
            return text(s->str());
        return self.attr("to_string")("notation"_a = "infix");
    });
    frozen_record(seq, {"antecedents", "succedent"});

    // ---- LJTProofNode
    nb::class_<LJTProofNode> node(
        m, "LJTProofNode", "One node of an LJT derivation: the sequent, its rule and the nodes of its premises.",
        nb::intrusive_ptr<LJTProofNode>([](LJTProofNode *o, PyObject *po) noexcept { o->set_self_py(po); }),
        nb::dynamic_attr(), nb::type_slots(ljt_gc_slots(1)));
    node.def(
        "__init__",
        [](nb::pointer_and_handle<LJTProofNode> v, nb::handle sequent, nb::handle rule, nb::handle premises) {
            ObjRef s = ljt_to_obj(sequent), r = to_obj(rule);
            if (PyTuple_CheckExact(premises.ptr())) {
                std::vector<ObjRef> items;
                for (nb::handle x : premises)
                    items.push_back(ljt_to_obj(x));
                LJTProofNode *n = new (v.p) LJTProofNode(std::move(s), std::move(r), std::move(items), klass_of(v.h));
                n->host_premises_tuple = to_obj(premises);
            } else {
                new (v.p) LJTProofNode(std::move(s), std::move(r), to_obj(premises), PyTuple_Check(premises.ptr()),
                                       klass_of(v.h));
            }
        },
        "sequent"_a.none(), "rule"_a.none(), "premises"_a.none() = nb::tuple());
    node.def_prop_ro("sequent", [](nb::handle self) { return ljt_from_obj(ready<LJTProofNode>(self)->sequent); });
    node.def_prop_ro("rule", [](nb::handle self) { return from_obj(ready<LJTProofNode>(self)->rule); });
    node.def_prop_ro("premises", [](nb::handle self) {
        LJTProofNode *n = ready<LJTProofNode>(self);
        if (n->host_premises)
            return from_obj(n->host_premises);
        if (!n->host_premises_tuple)
            n->host_premises_tuple = to_obj(new_tuple(n->premises, true));
        return from_obj(n->host_premises_tuple);
    });
    node.def(
        "to_dict", [](nb::handle self) { return walk([&] { return node_to_dict(ready<LJTProofNode>(self)); }); },
        "The node and its whole subtree as nested dictionaries.");
    frozen_record(node, {"sequent", "rule", "premises"});
    g_node_type = node;

    // ---- LJTProofTree
    nb::class_<LJTProofTree> tree(
        m, "LJTProofTree", "A derivation found by the LJT prover (or assembled by hand), held by its root node.",
        nb::intrusive_ptr<LJTProofTree>([](LJTProofTree *o, PyObject *po) noexcept { o->set_self_py(po); }),
        nb::dynamic_attr(), nb::type_slots(ljt_gc_slots(2)));
    tree.def(
        "__init__",
        [](nb::pointer_and_handle<LJTProofTree> v, nb::handle root) {
            new (v.p) LJTProofTree(ljt_to_obj(root), klass_of(v.h));
        },
        "root"_a.none());
    tree.def_prop_rw(
        "root", [](nb::handle self) { return ljt_from_obj(ready<LJTProofTree>(self)->root); },
        [](nb::handle self, nb::handle value) { ready<LJTProofTree>(self)->root = ljt_to_obj(value); });
    tree.def_prop_ro("depth", [](nb::handle self) { return walk([&] { return tree_depth(ready<LJTProofTree>(self)->root.get()); }); },
                     "The number of nodes on the longest branch.");
    tree.def_prop_ro("size", [](nb::handle self) { return count_to_int(walk([&] { return tree_size(ready<LJTProofTree>(self)->root.get()); })); },
                     "The number of nodes.");
    tree.def(
        "is_valid", [](nb::handle self) { return walk([&] { return tree_is_valid(ready<LJTProofTree>(self)->root.get()); }); },
        "Whether every leaf is closed by an axiom rule (Ax, L_Bot, R_Top).");
    tree.def(
        "to_ascii", [](nb::handle self) { return walk([&] { return tree_to_ascii(ready<LJTProofTree>(self)->root.get()); }); },
        "The derivation drawn as a text tree, one line per node.");
    tree.def(
        "to_latex", [](nb::handle self) { return walk([&] { return tree_to_latex(ready<LJTProofTree>(self)->root.get()); }); },
        "The derivation as a bussproofs prooftree environment.");
    tree.def(
        "to_dict",
        [](nb::handle self) {
            LJTProofTree *t = ready<LJTProofTree>(self);
            nb::dict d;
            ObjRef root = t->root;
            if (auto *n = dynamic_cast<const LJTProofNode *>(root.get()); n && !own_to_dict(n))
                d["root"] = walk([&] { return node_to_dict(root.get()); });
            else
                d["root"] = ljt_from_obj(root).attr("to_dict")();
            d["depth"] = self.attr("depth");
            d["size"] = self.attr("size");
            d["is_valid"] = self.attr("is_valid")();
            return d;
        },
        "The root's dictionary with the depth, the size and the validity of the derivation.");
    tree.def("__str__", [](nb::handle self) { return self.attr("to_ascii")(); });
    nb::dict annotations;
    annotations["root"] = node;
    tree.attr("__annotations__") = annotations;

    // ---- LJTProver
    nb::class_<ProverState> prover(m, "LJTProver",
                                   "Dyckhoff's terminating, contraction-free proof search (LJT / G4ip) for "
                                   "intuitionistic propositional logic.",
                                   nb::dynamic_attr());
    prover.def(nb::init<>());
    prover.def(
        "prove", [](nb::handle self, nb::handle target, nb::handle premises) { return prove(self, target, premises); },
        "target"_a.none(), "premises"_a.none() = nb::none(),
        "The derivation of premises ==> target as an LJTProofTree, or None.");
    prover.def(
        "is_provable",
        [](nb::handle self, nb::handle target, nb::handle premises) {
            nb::object r = self.attr("prove")("target"_a = target, "premises"_a = premises);
            return !r.is_none();
        },
        "target"_a.none(), "premises"_a.none() = nb::none(), "Whether prove finds a derivation.");
    prover.def(
        "_search", [](nb::handle self, nb::handle seq) { return search(self, seq); }, "seq"_a.none(),
        "The derivation of a sequent as an LJTProofNode, or None.");
    g_prover_type = nb::borrow(prover);
    g_base_search = prover.attr("_search");

    m.def(
        "prove_ljt", [](nb::handle formula, nb::handle premises) { return prove(nb::handle(), formula, premises); },
        "formula"_a.none(), "premises"_a.none() = nb::none(),
        "Proves formula from premises with a new LJTProver; the LJTProofTree, or None.");

    for (const char *n : {"Sequent", "LJTProofNode", "LJTProofTree", "LJTProver"})
        m.attr(n).attr("__module__") = nb::str("orvanta.constructive.ljt");
}

}  // namespace py
}  // namespace orv
