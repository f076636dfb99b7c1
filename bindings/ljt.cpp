// Python face of the LJT prover: the records `Sequent` and `LJTProofNode`,
// the tree `LJTProofTree`, `LJTProver` and `prove_ljt`.
#include "convert.h"
#include "cycles.h"
#include "gil.h"
#include "guard.h"
#include "host.h"
#include "record.h"

#include "constructive/common.h"
#include "constructive/ljt.h"
#include "core/fold.h"

#include <span>
#include <utility>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// Values of the fields that hold sequents, nodes and trees: our own objects
// are stored as themselves, anything else as any value is.
ObjRef ljt_to_obj(nb::handle h) {
    // Each of the three classes is tested with isinstance, so an instance of a caller's subclass
    // is also stored as the core object behind it. The node is tested first, then the sequent,
    // then the tree.
    if (nb::isinstance<LJTProofNode>(h))
        return ObjRef(nb::inst_ptr<LJTProofNode>(h));
    if (nb::isinstance<Sequent>(h))
        return ObjRef(nb::inst_ptr<Sequent>(h));
    if (nb::isinstance<LJTProofTree>(h))
        return ObjRef(nb::inst_ptr<LJTProofTree>(h));
    // Anything that is none of the three bound classes goes through the general conversion.
    return to_obj(h);
}


nb::object new_tuple(const std::vector<ObjRef> &items) {
    // PyTuple_New returns a new reference, so it is stolen. A null result becomes the pending
    // Python error rather than an invalid tuple. An empty vector gives the empty tuple.
    nb::object t = nb::steal(PyTuple_New(Py_ssize_t(items.size())));
    if (!t.is_valid())
        throw nb::python_error();
    for (size_t i = 0; i < items.size(); ++i) {
        nb::object v = from_obj(items[i]);
        // PyTuple_SET_ITEM takes over the reference it is given and ignores the slot's old
        // content, which is null in a fresh tuple. The value is therefore released, not borrowed.
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), v.release().ptr());
    }
    return t;
}

template <typename T> T *ready(nb::handle self) { return &record_self<T>(self.ptr()); }

// What the two frozen records share: the core's equality, hash and
// representation; every attribute refused, on a caller's subclass too; the
// collector slots of the LJT classes (`which` as for `ljt_gc_slots`).
template <typename T> Record<T> ljt_record(int which) {
    Record<T> r;
    r.module = "orvanta.constructive.ljt";
    r.equal = [](const T &x, const T &y) { return x.equals(y); };
    r.hash = [](const T &x) { return x.hash(); };
    r.repr = [](const T &x) { return x.repr(); };
    r.open_subclasses = false;
    // The slot index follows the calls in this file: 0 for Sequent, 1 for LJTProofNode, and 2 for
    // LJTProofTree in bind_proof_tree.
    r.gc_slots = ljt_gc_slots(which);
    return r;
}

// The notation argument of a sequent text: its text, and whether it is one.
std::pair<std::string, bool> notation_arg(nb::handle notation) {
    // A str gives its UTF-8 text flagged true. Any other value, None included since the parameter
    // accepts it, gives its str() text flagged false, so sequent_text can keep the two apart.
    if (PyUnicode_Check(notation.ptr()))
        return {utf8(notation), true};
    return {PyForeign(notation).str(), false};
}

// The core calls this to render a sequent through the host object's methods. Str uses str(), Latex
// calls to_string(notation="latex"), and Default calls to_string() with no argument.
std::string sequent_text_hook(const Object *seq, SequentTextMode mode) {
    nb::object s = from_obj(seq);
    nb::object r;
    switch (mode) {
    case SequentTextMode::Str: r = nb::str(s); break;
    case SequentTextMode::Latex: r = attr(s, "to_string")("notation"_a = "latex"); break;
    case SequentTextMode::Default: r = call_method(s, "to_string"); break;
    }
    // A method that returns something other than a str is passed through str(), so the hook always
    // returns text.
    if (!PyUnicode_Check(r.ptr()))
        r = nb::str(r);
    return utf8(r);
}

ObjRef get_attr_hook(const Object *o, const char *name) {
    // optional_attr yields an invalid object for a missing attribute, which becomes an empty
    // reference instead of an error.
    nb::object v = optional_attr(from_obj(o), name);
    return v.is_valid() ? ljt_to_obj(v) : ObjRef();
}

void items_hook(const Object *coll, std::vector<ObjRef> &out) {
    // The caller's vector is cleared first, so it ends up holding only this collection's items.
    // The collection may be any host iterable.
    out.clear();
    for (nb::handle x : from_obj(coll))
        out.push_back(ljt_to_obj(x));
}

// ---- dictionaries ----------------------------------------------------------------------

// The override guards of the node and prover classes (null before the
// classes are bound and after teardown).
struct Guards {
    // Both stay null until bind_proof_node and bind_prover run, and are reset by forget_guards.
    // Every check below treats null as "nothing overridden".
    OverrideGuard *node = nullptr;
    OverrideGuard *prover = nullptr;
} g_guards;
// These interned names are filled in by the bind functions before the guards are told to watch
// them.
PyObject *g_to_dict;  // "to_dict"
PyObject *g_search;   // "_search"
PyObject *g_prove;    // "prove"

void forget_guards() { g_guards = Guards(); }

// Whether a node has its own `to_dict` in place of ours: then its
// dictionary is the one that method returns. Instances of the node class
// itself are asked only about their class (a derivation holds them by the
// thousand); an instance of a caller's subclass about its class and itself.
bool own_to_dict(const LJTProofNode *n) {
    // With no node guard, either before binding or after teardown, every node is built by the
    // fold.
    if (!g_guards.node)
        return false;
    auto *self = static_cast<PyObject *>(n->self_py());
    // A node without a Python object, such as one built by the core search, is judged as an
    // instance of the node class itself.
    PyTypeObject *type = self ? Py_TYPE(self) : g_guards.node->type();
    if (type == g_guards.node->type())
        return !g_guards.node->class_unchanged(type) && g_guards.node->class_overrides(type, g_to_dict);
    // A subclass instance is checked against its own attributes too, so an instance-level
    // `to_dict` counts.
    return g_guards.node->overrides(nb::handle(self), g_to_dict);
}

// `node.to_dict()`: nested dictionaries, built by a fold over the
// derivation (core/fold.h). Premises that are not nodes of ours, or whose
// class has its own `to_dict`, are asked for their `to_dict()`.
nb::object node_to_dict(const Object *root) {
    struct Dicts {
        DerivationPath path;
        // The dictionaries of the nodes on the path, premises not yet set.
        std::vector<nb::dict> open;
        bool at_root = true;

        // The root is always read: its own `to_dict` is what asks.
        bool known(const ObjRef &node, nb::object &out) {
            // std::exchange returns true only on the first call, so only the root skips this test.
            if (std::exchange(at_root, false))
                return false;
            auto *n = dynamic_cast<const LJTProofNode *>(node.get());
            if (n && !own_to_dict(n))
                return false;
            // A foreign premise, or a node whose class has its own `to_dict`, contributes whatever
            // that method returns. The fold does not descend into it.
            out = call_method(from_obj(node), "to_dict");
            return true;
        }
        void enter(const ObjRef &node) {
            path.enter(node.get());
            // The cast is not checked: both callers pass an LJTProofNode root, and `known` returns
            // false for a premise only when it is one.
            auto *n = dynamic_cast<const LJTProofNode *>(node.get());
            nb::dict d;
            d["sequent"] = text(any_sequent_text(n->sequent.get(), SequentTextMode::Default));
            d["rule"] = from_obj(n->rule);
            open.push_back(std::move(d));
        }
        static void children(const ObjRef &node, std::vector<ObjRef> &out) { node_premises(node.get(), out); }
        nb::object combine(const ObjRef &, std::span<nb::object> premises) {
            // `open` works as a stack. For a root R with leaf premises A and B, it goes [R],
            // [R,A], A is popped and combined, then [R,B], B is popped, and finally R takes the
            // list [A's dict, B's dict].
            nb::dict d = std::move(open.back());
            open.pop_back();
            nb::list list;
            for (nb::object &p : premises)
                list.append(p);
            d["premises"] = list;
            return d;
        }
        void leave(const ObjRef &node) { path.leave(node.get()); }
    } w;
    return fold<ObjRef, nb::object>(ObjRef(const_cast<Object *>(root)), w);
}

// A number of nodes as a host integer, exact at any magnitude.
nb::object count_to_int(const NodeCount &c) {
    // The low word alone is the answer whenever the count fits in 64 bits.
    nb::object r = nb::steal(PyLong_FromUnsignedLongLong(c.low()));
    if (!r.is_valid())
        throw nb::python_error();
    if (c.fits64())
        return r;
    r = nb::int_(0);
    nb::object shift = nb::int_(64);
    const auto &w = c.words();
    // The count runs down from the last word with `i-- > 0`, which is correct for an unsigned
    // index and an empty vector. Each step computes r = (r << 64) | w[i], so the last word becomes
    // the most significant. For words {5, 1} this gives 1, then 2^64 + 5.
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

// Whether this prover runs the class's own `_search` (a caller's subclass
// or the instance may replace it).
bool own_search(nb::handle self) { return !g_guards.prover || !g_guards.prover->overrides(self, g_search); }
// Whether it runs the class's own `prove`.
bool own_prove(nb::handle self) { return !g_guards.prover || !g_guards.prover->overrides(self, g_prove); }
// Whether its attributes are looked up as the class's own are (a caller's
// subclass may define `__getattribute__` or `__getattr__`).
bool own_lookup(nb::handle self) {
    // In CPython, defining `__getattribute__` or `__getattr__` in a subclass replaces the type's
    // tp_getattro slot. Comparing the slot with the prover class's catches both.
    return !g_guards.prover || Py_TYPE(self.ptr())->tp_getattro == g_guards.prover->type()->tp_getattro;
}

// The antecedents and succedent of any sequent value.
void sequent_parts(nb::handle seq, ObjRef &seq_obj, std::vector<ObjRef> &ants, ObjRef &goal) {
    seq_obj = ljt_to_obj(seq);
    // A core Sequent gives its parts directly. Any other value is read through its `antecedents`
    // (any iterable) and `succedent` attributes.
    if (auto *s = dynamic_cast<const Sequent *>(seq_obj.get())) {
        ants = s->antecedent_refs();
        goal = s->succedent;
        return;
    }
    nb::object a = attr(seq, "antecedents");
    for (nb::handle x : a)
        ants.push_back(to_obj(x));
    goal = to_obj(attr(seq, "succedent"));
}

nb::object search(nb::handle self, nb::handle seq) {
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    ObjRef seq_obj, goal;
    std::vector<ObjRef> ants;
    sequent_parts(seq, seq_obj, ants, goal);
    ObjRef node;
    // With the class's own `_search`, the core searches the whole derivation in one call.
    // Otherwise ljt_search_step takes a single step and hands each premise sequent to the
    // replacing `_search` through the callback.
    if (own_search(self)) {
        HostYields yields;
        node = ljt_search(seq_obj, ants, goal);
    } else {
        nb::object method = attr(self, "_search");
        node = ljt_search_step(seq_obj, ants, goal, [&](const Ref<Sequent> &premise) -> ObjRef {
            nb::object r = method(from_obj(premise.get()));
            // A None answer from the replacing method becomes an empty reference. Other answers go
            // through ljt_to_obj, so nodes of ours stay themselves.
            return r.is_none() ? ObjRef() : ljt_to_obj(r);
        });
    }
    return from_obj(node);
}

// The sequent premises ==> target, normalised (the target first).
Ref<Sequent> initial_sequent(nb::handle target, nb::handle premises) {
    ObjRef norm_target = normalize_formula(to_obj(target).get());
    std::vector<ObjRef> norm_premises;
    // premises=None gives an empty antecedent. Otherwise any iterable is accepted, each formula
    // normalised in turn.
    if (!premises.is_none())
        for (nb::handle p : premises)
            norm_premises.push_back(normalize_formula(to_obj(p).get()));
    return Ref<Sequent>(new Sequent(std::move(norm_premises), norm_target));
}

nb::object prove(nb::handle self, nb::handle target, nb::handle premises) {
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    Ref<Sequent> initial = initial_sequent(target, premises);
    nb::object node;
    // An invalid `self` comes from `prove_ljt`, where there is no instance that could replace
    // `_search`.
    if (!self.is_valid() || own_search(self)) {
        node = from_obj(
            yielding([&] { return ljt_search(ObjRef(initial), initial->antecedent_refs(), initial->succedent); }));
    } else {
        // The replacing `_search` receives the initial sequent as a Sequent object, and its answer
        // is used as it comes back.
        node = call_method(self, "_search", {from_obj(initial.get())});
    }
    // No derivation gives None, never an empty tree.
    if (node.is_none())
        return nb::none();
    return from_obj(ObjRef(new LJTProofTree(ljt_to_obj(node))));
}

// ---- the bound classes ----------------------------------------------------------------

void bind_sequent(nb::module_ &m) {
    nb::object falsum_obj = from_obj(falsum());
    Record<Sequent> seq_rec = ljt_record<Sequent>(0);
    seq_rec.doc = "A single-succedent intuitionistic sequent: antecedents ==> succedent.";
    seq_rec.fields = {
        {"antecedents", "Tuple[Formula, ...]",
         [](const Sequent &s) {
             // The tuple is built on first read and cached in the record's host_antecedents. Later
             // reads return the same tuple object.
             if (!s.host_antecedents)
                 s.host_antecedents = to_obj(new_tuple(s.antecedent_refs()));
             return from_obj(s.host_antecedents);
         },
         kFactoryDefault, nb::tuple()},
        {"succedent", "Formula", [](const Sequent &s) { return from_obj(s.succedent); }, kField, falsum_obj},
    };
    seq_rec.make = [](Sequent *p, const RecordArgs &a) {
        nb::handle antecedents = a[0];
        std::vector<ObjRef> items;
        for (nb::handle x : antecedents)
            items.push_back(to_obj(x));
        ObjRef host;
        // A tuple argument is kept as the host value, so `antecedents` returns that very tuple.
        // Any other iterable is rebuilt as a tuple on first read.
        if (PyTuple_Check(antecedents.ptr()))
            host = to_obj(antecedents);
        ObjRef succedent = to_obj(a[1]);
        // The record is constructed in place in the storage `p` that the record machinery
        // supplies.
        Sequent *s = new (p) Sequent(std::move(items), std::move(succedent), a.klass);
        s->host_antecedents = host;
    };
    auto seq = bind_frozen_record<Sequent>(m, "Sequent", seq_rec, nb::dynamic_attr());
    seq.def(
        "to_string",
        [](nb::handle self, nb::handle notation) {
            Sequent *s = ready<Sequent>(self);
            auto [text, is_text] = notation_arg(notation);
            std::string out;
            sequent_text(s->antecedents(), s->succedent.get(), text, is_text, out);
            return out;
        },
        "notation"_a.none() = "infix", nb::sig("def to_string(self, notation: str = 'infix') -> str"),
        "The one-line text of the sequent.");
    seq.def("__str__", [](nb::handle self) -> nb::object {
        Sequent *s = ready<Sequent>(self);
        // With no klass the core's own text is returned directly. Otherwise the call goes through
        // `to_string`, so a replaced method is honoured.
        if (!s->klass)
            return text(s->str());
        return attr(self, "to_string")("notation"_a = "infix");
    }, nb::sig("def __str__(self) -> str"));
}

// The node class, which the tree's annotations name.
nb::class_<LJTProofNode> bind_proof_node(nb::module_ &m) {
    Record<LJTProofNode> node_rec = ljt_record<LJTProofNode>(1);
    node_rec.doc = "One node of an LJT derivation: the sequent, its rule and the nodes of its premises.";
    node_rec.fields = {
        {"sequent", "Sequent", [](const LJTProofNode &n) { return from_obj(n.sequent); }},
        {"rule", "str", [](const LJTProofNode &n) { return from_obj(n.rule); }},
        {"premises", "Tuple[LJTProofNode, ...]",
         [](const LJTProofNode &n) {
             // A premises value other than an exact tuple, kept as given, is returned unchanged.
             // Otherwise a tuple built from the core premises is cached on first read.
             if (n.host_premises)
                 return from_obj(n.host_premises);
             if (!n.host_premises_tuple)
                 n.host_premises_tuple = to_obj(new_tuple(n.premises));
             return from_obj(n.host_premises_tuple);
         },
         kFactoryDefault, nb::tuple()},
    };
    node_rec.make = [](LJTProofNode *p, const RecordArgs &a) {
        ObjRef s = ljt_to_obj(a[0]), r = to_obj(a[1]);
        nb::handle premises = a[2];
        // For an exact tuple, the premises are converted now and the tuple is kept, so the getter
        // returns it. A list or tuple subclass is stored as the host value, together with whether
        // it is a tuple.
        if (PyTuple_CheckExact(premises.ptr())) {
            std::vector<ObjRef> items;
            for (nb::handle x : premises)
                items.push_back(ljt_to_obj(x));
            ObjRef host = to_obj(premises);
            LJTProofNode *n = new (p) LJTProofNode(std::move(s), std::move(r), std::move(items), a.klass);
            n->host_premises_tuple = host;
        } else {
            ObjRef host = to_obj(premises);
            new (p) LJTProofNode(std::move(s), std::move(r), std::move(host), PyTuple_Check(premises.ptr()), a.klass);
        }
    };
    auto node = bind_frozen_record<LJTProofNode>(m, "LJTProofNode", node_rec, nb::dynamic_attr());
    node.def(
        "to_dict", [](nb::handle self) { return node_to_dict(ready<LJTProofNode>(self)); },
        nb::sig("def to_dict(self) -> Dict[str, Any]"),
        "The node and its whole subtree as nested dictionaries.");
    g_to_dict = interned("to_dict");
    // The guard is created only after `to_dict` is defined, and is then reset and told to watch
    // that one name. Until this point own_to_dict answers false.
    g_guards.node = &override_guard(node, /*subclasses=*/true);
    g_guards.node->reset();
    g_guards.node->watch(g_to_dict);
    return node;
}

void bind_proof_tree(nb::module_ &m, nb::handle node) {
    nb::class_<LJTProofTree> tree(
        m, "LJTProofTree", "A derivation found by the LJT prover (or assembled by hand), held by its root node.",
        record_intrusive<LJTProofTree>(),
        nb::dynamic_attr(), nb::type_slots(ljt_gc_slots(2)));
    tree.def(
        "__init__",
        [](nb::pointer_and_handle<LJTProofTree> v, nb::handle root) {
            // klass is set only when the instance belongs to a Python subclass. A plain
            // LJTProofTree records null.
            const void *klass = nb::inst_python_derived(v.h) ? (const void *) Py_TYPE(v.h.ptr()) : nullptr;
            new (v.p) LJTProofTree(ljt_to_obj(root), klass);
        },
        "root"_a.none(), nb::sig("def __init__(self, root: LJTProofNode) -> None"));
    tree.def_prop_rw(
        "root", [](nb::handle self) { return from_obj(ready<LJTProofTree>(self)->root); },
        [](nb::handle self, nb::handle value) { ready<LJTProofTree>(self)->root = ljt_to_obj(value); },
        nb::for_getter(nb::sig("def root(self, /) -> LJTProofNode")),
        nb::for_setter(nb::sig("def root(self, value: LJTProofNode, /) -> None")));
    tree.def_prop_ro("depth", [](nb::handle self) { return tree_depth(ready<LJTProofTree>(self)->root.get()); },
                     "The number of nodes on the longest branch.");
    tree.def_prop_ro("size", [](nb::handle self) { return count_to_int(tree_size(ready<LJTProofTree>(self)->root.get())); },
                     nb::sig("def size(self, /) -> int"), "The number of nodes.");
    tree.def(
        "is_valid", [](nb::handle self) { return tree_is_valid(ready<LJTProofTree>(self)->root.get()); },
        "Whether every leaf is closed by an axiom rule (Ax, L_Bot, R_Top).");
    tree.def(
        "to_ascii", [](nb::handle self) { return tree_to_ascii(ready<LJTProofTree>(self)->root.get()); },
        "The derivation drawn as a text tree, one line per node.");
    tree.def(
        "to_latex", [](nb::handle self) { return tree_to_latex(ready<LJTProofTree>(self)->root.get()); },
        "The derivation as a bussproofs prooftree environment.");
    tree.def(
        "to_dict",
        [](nb::handle self) {
            LJTProofTree *t = ready<LJTProofTree>(self);
            nb::dict d;
            ObjRef root = t->root;
            // The root is handled as in node_to_dict. It is folded directly unless its class
            // replaces `to_dict`, in which case that method answers.
            if (auto *n = dynamic_cast<const LJTProofNode *>(root.get()); n && !own_to_dict(n))
                d["root"] = node_to_dict(root.get());
            else
                d["root"] = call_method(from_obj(root), "to_dict");
            // `depth`, `size` and `is_valid` are read through the instance, so a subclass's
            // versions appear in the dictionary.
            d["depth"] = attr(self, "depth");
            d["size"] = attr(self, "size");
            d["is_valid"] = call_method(self, "is_valid");
            return d;
        },
        nb::sig("def to_dict(self) -> Dict[str, Any]"),
        "The root's dictionary with the depth, the size and the validity of the derivation.");
    tree.def(
        "__str__", [](nb::handle self) { return call_method(self, "to_ascii"); }, nb::sig("def __str__(self) -> str"));
    nb::dict annotations;
    // The annotation names the node class object itself, which is why bind_ljt passes it in.
    annotations["root"] = node;
    set_attr(tree, "__annotations__", annotations);
}

// `LJTProver` and `prove_ljt`.
void bind_prover(nb::module_ &m) {
    nb::class_<ProverState> prover(m, "LJTProver",
                                   "Dyckhoff's terminating, contraction-free proof search (LJT / G4ip) for "
                                   "intuitionistic propositional logic.",
                                   nb::dynamic_attr());
    prover.def(nb::init<>());
    prover.def(
        "prove", [](nb::handle self, nb::handle target, nb::handle premises) { return prove(self, target, premises); },
        "target"_a.none(), "premises"_a.none() = nb::none(),
        nb::sig("def prove(self, target: Formula, premises: Optional[List[Formula]] = None) -> Optional[LJTProofTree]"),
        "The derivation of premises ==> target as an LJTProofTree, or None.");
    prover.def(
        "is_provable",
        [](nb::handle self, nb::handle target, nb::handle premises) {
            CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
            // With `prove`, `_search` and the attribute lookup the class's
            // own, the answer is decided without building the derivation.
            if (own_lookup(self) && own_prove(self) && own_search(self)) {
                Ref<Sequent> initial = initial_sequent(target, premises);
                HostYields yields;
                // ljt_provable decides from the parts of the sequent without building nodes or a
                // tree.
                return ljt_provable(initial->antecedent_refs(), initial->succedent);
            }
            // Passing by keyword gives a replacing `prove` the same argument names that callers
            // use.
            nb::object r = attr(self, "prove")("target"_a = target, "premises"_a = premises);
            return !r.is_none();
        },
        "target"_a.none(), "premises"_a.none() = nb::none(),
        nb::sig("def is_provable(self, target: Formula, premises: Optional[List[Formula]] = None) -> bool"),
        "Whether prove finds a derivation.");
    prover.def(
        "_search", [](nb::handle self, nb::handle seq) { return search(self, seq); }, "seq"_a.none(),
        nb::sig("def _search(self, seq: Sequent) -> Optional[LJTProofNode]"),
        "The derivation of a sequent as an LJTProofNode, or None.");
    g_search = interned("_search");
    g_prove = interned("prove");
    // As with the node guard, the prover guard is reset and then watches exactly `_search` and
    // `prove`. forget_guards is registered for teardown, so later calls fall back to the core.
    g_guards.prover = &override_guard(prover, /*subclasses=*/true);
    g_guards.prover->reset();
    g_guards.prover->watch(g_search);
    g_guards.prover->watch(g_prove);
    at_teardown(&forget_guards);

    m.def(
        "prove_ljt", [](nb::handle formula, nb::handle premises) { return prove(nb::handle(), formula, premises); },
        "formula"_a.none(), "premises"_a.none() = nb::none(),
        nb::sig("def prove_ljt(formula: Formula, premises: Optional[List[Formula]] = None) -> Optional[LJTProofTree]"),
        "Proves formula from premises with a new LJTProver; the LJTProofTree, or None.");
}

}  // namespace

void bind_ljt(nb::module_ &m) {
    // The hooks are installed before any class is bound, so the core can call back into Python as
    // soon as the classes exist.
    ljt_hooks().sequent_text = &sequent_text_hook;
    ljt_hooks().get_attr = &get_attr_hook;
    ljt_hooks().items = &items_hook;
    bind_sequent(m);
    nb::class_<LJTProofNode> node = bind_proof_node(m);
    bind_proof_tree(m, node);
    bind_prover(m);
    // The two classes bound directly through nb::class_ get their module name here. The records
    // take theirs from ljt_record.
    for (const char *n : {"LJTProofTree", "LJTProver"})
        set_attr(attr(m, n), "__module__", nb::str("orvanta.constructive.ljt"));
}

}  // namespace py
}  // namespace orv
