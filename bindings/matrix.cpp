// Python face of the matrix structures: the texts and equality of positions
// and connections, and the vertical paths of a formula tree.
//
// Positions are the module's mutable records; every operation here reads
// their fields when it runs, so a change a caller makes to a position is
// seen by the next call. The tree construction is in matrix_tree.cpp.
#include "matrix_py.h"
#include "record.h"

#include "constructive/common.h"
#include "constructive/matrix.h"
#include "core/interrupt.h"
#include "core/printer.h"

#include <structmember.h>

#include <unordered_map>

namespace orv {
namespace py {

MatrixClasses g_matrix;

const char *const kPositionFields[8] = {"id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"};

void require_matrix_registered() {
    require_registered(g_matrix.position.is_valid() && g_matrix.position_guard && g_matrix.tree_guard, "matrix");
}

nb::object pos_field(nb::handle pos, int i) {
    if ((PyObject *) Py_TYPE(pos.ptr()) == g_matrix.position.ptr()) {
        PyObject *v = *(PyObject **) ((char *) pos.ptr() + g_matrix.offsets[i]);
        if (v)
            return nb::borrow(v);
    }
    PyObject *v = PyObject_GetAttr(pos.ptr(), g_matrix.field_names[i]);
    if (!v)
        throw nb::python_error();
    return nb::steal(v);
}

void set_pos_slot(PyObject *pos, int i, PyObject *value) {
    PyObject **slot = (PyObject **) ((char *) pos + g_matrix.offsets[i]);
    PyObject *old = *slot;
    Py_INCREF(value);
    *slot = value;
    Py_XDECREF(old);
}

int kind_of_type(nb::handle t) {
    for (int k = 0; k < kPositionKinds; ++k)
        if (t.ptr() == g_matrix.kinds[k].ptr())
            return k;
    return -1;
}

namespace {

// ---- texts ------------------------------------------------------------------------

// "formula^polarity:prefix"; falsum prints as "_bot", anything else through
// the formula printer (the module's own for a value that is no node).
std::string position_text(nb::handle pos) {
    guard_stack();
    nb::object f = pos_field(pos, 1);
    std::string formula;
    ObjRef fo = to_obj(f);
    if (is_falsum(fo.get()) || as_node(fo.get())) {
        formula = signed_formula_text(fo.get());
    } else {
        nb::object t = nb::borrow(g_matrix.printer.get())(f);
        if (!PyUnicode_Check(t.ptr()))
            throw TypeError("can only concatenate str (not \"" + PyForeign(t).class_name() + "\") to str");
        formula = utf8(t);
    }
    const std::string pol = utf8(host_str(pos_field(pos, 2)));
    return signed_text(std::move(formula), pol, utf8(host_str(pos_field(pos, 4))));
}

// A position as its own `to_string()` gives it (a caller's subclass may
// replace the method).
std::string position_text_of(nb::handle pos) {
    if ((PyObject *) Py_TYPE(pos.ptr()) == g_matrix.position.ptr() && g_matrix.position_guard &&
        g_matrix.position_guard->admits(pos))
        return position_text(pos);
    guard_stack();
    nb::object r = pos.attr("to_string")();
    if (!PyUnicode_Check(r.ptr()))
        throw TypeError("can only concatenate str (not \"" + PyForeign(r).class_name() + "\") to str");
    return utf8(r);
}

std::string connection_text_of(nb::handle c) {
    const std::string positive = position_text_of(attr(c, "positive"));
    return connection_text(positive, position_text_of(attr(c, "negative")));
}

// ---- connections --------------------------------------------------------------------

// The value behind a `Connection`: its two positions, host values.
class ConnectionValue final : public Object {
public:
    static constexpr size_t kFields = 2;  // positive, negative
    ConnectionValue(nb::handle positive, nb::handle negative)
        : Object(ObjType::Foreign), fields{nb::borrow(positive), nb::borrow(negative)} {}
    nb::object fields[kFields];
};

const char *const kConnectionFields[] = {"positive", "negative"};
PyTypeObject *g_connection_type = nullptr;

template <size_t I> nb::object connection_field(const ConnectionValue &c) {
    return c.fields[I].is_valid() ? c.fields[I] : nb::none();
}

void bind_connection(nb::module_ &m) {
    Record<ConnectionValue> r;
    r.doc = "A complementary pair of leaves: a true and a false position.";
    r.module = "orvanta.constructive.matrix";
    r.fields = {
        {"positive", "orvanta.constructive.matrix.Position", &connection_field<0>},
        {"negative", "orvanta.constructive.matrix.Position", &connection_field<1>},
    };
    r.make = [](ConnectionValue *p, const RecordArgs &a) { new (p) ConnectionValue(a[0], a[1]); };
    r.equal = [](const ConnectionValue &a, const ConnectionValue &b) {
        return fields_equal(a.fields, b.fields, ConnectionValue::kFields);
    };
    r.hash = [](const ConnectionValue &c) { return fields_hash(c.fields, ConnectionValue::kFields); };
    r.repr = [](const ConnectionValue &c) {
        return fields_repr((PyObject *) c.self_py(), kConnectionFields, c.fields, ConnectionValue::kFields);
    };
    r.gc_slots = host_fields_slots<ConnectionValue>();
    auto cls = bind_frozen_record<ConnectionValue>(m, "Connection", r);
    g_connection_type = (PyTypeObject *) cls.ptr();
    cls.def("__reduce__", [](nb::handle self) {
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())),
                              nb::make_tuple(attr(self, "positive"), attr(self, "negative")));
    });
    cls.def("to_string", [](nb::handle self) {
        require_matrix_registered();
        return text(connection_text_of(self));
    }, nb::sig("def to_string(self) -> str"),
       "``{positive <-> negative}``, each position by its own ``to_string()``.");
    cls.def("__str__", [](nb::handle self) -> nb::object {
        require_matrix_registered();
        if (Py_TYPE(self.ptr()) == g_connection_type)
            return text(connection_text_of(self));
        return call_method(self, "to_string");
    }, nb::sig("def __str__(self) -> str"));
}

// A link in a representation: a position by its id (the links run both
// ways, so writing them out would never end), anything else as itself.
void link_repr(nb::handle v, std::string &out) {
    if (PyObject_TypeCheck(v.ptr(), (PyTypeObject *) g_matrix.position.ptr())) {
        out += "<";
        out += utf8(nb::steal<nb::str>(PyObject_GetAttrString((PyObject *) Py_TYPE(v.ptr()), "__name__")));
        out += " id=";
        out += utf8(nb::repr(pos_field(v, 0)));
        out += ">";
        return;
    }
    out += utf8(nb::repr(v));
}

std::string position_repr(nb::handle pos) {
    guard_stack();
    std::string out = utf8(nb::steal<nb::str>(PyObject_GetAttrString((PyObject *) Py_TYPE(pos.ptr()), "__qualname__")));
    out += "(";
    for (int i = 0; i < 8; ++i) {
        if (i)
            out += ", ";
        out += kPositionFields[i];
        out += "=";
        nb::object v = pos_field(pos, i);
        if (i == 5) {
            link_repr(v, out);
        } else if (i == 6 && (PyTuple_Check(v.ptr()) || PyList_Check(v.ptr()))) {
            nb::object items = nb::steal(PySequence_Fast(v.ptr(), ""));
            Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
            const bool tuple = PyTuple_Check(v.ptr());
            out += tuple ? "(" : "[";
            for (Py_ssize_t k = 0; k < n; ++k) {
                poll_interrupt();
                if (k)
                    out += ", ";
                link_repr(PySequence_Fast_GET_ITEM(items.ptr(), k), out);
            }
            if (tuple && n == 1)
                out += ",";
            out += tuple ? ")" : "]";
        } else {
            out += utf8(nb::repr(v));
        }
    }
    out += ")";
    return out;
}

// The links compare by identity: `parent` is the same object, `children`
// the same objects in the same order. Every other field compares by value,
// in the order of the fields, stopping at the first that differs.
bool same_links(nb::handle a, nb::handle b) {
    if (a.ptr() == b.ptr())
        return true;
    const bool seq = (PyTuple_Check(a.ptr()) && PyTuple_Check(b.ptr())) || (PyList_Check(a.ptr()) && PyList_Check(b.ptr()));
    if (!seq)
        return false;
    Py_ssize_t n = PySequence_Size(a.ptr());
    if (n != PySequence_Size(b.ptr()))
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = PyTuple_Check(a.ptr()) ? PyTuple_GET_ITEM(a.ptr(), i) : PyList_GET_ITEM(a.ptr(), i);
        PyObject *y = PyTuple_Check(b.ptr()) ? PyTuple_GET_ITEM(b.ptr(), i) : PyList_GET_ITEM(b.ptr(), i);
        if (x != y)
            return false;
    }
    return true;
}

nb::object position_eq(nb::handle a, nb::handle b) {
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr()))
        return nb::borrow(Py_NotImplemented);
    if (a.ptr() == b.ptr())
        return nb::bool_(true);
    guard_stack();
    for (int i = 0; i < 8; ++i) {
        nb::object x = pos_field(a, i), y = pos_field(b, i);
        bool same = (i == 5 || i == 6) ? same_links(x, y) : host_equal(x, y);
        if (!same)
            return nb::bool_(false);
    }
    return nb::bool_(true);
}

bool position_is_leaf(nb::handle pos) {
    nb::object t = pos_field(pos, 3);
    if (t.ptr() == g_matrix.kinds[int(PositionKind::Atom)].ptr())
        return true;
    return host_equal(t, g_matrix.kinds[int(PositionKind::Atom)]);
}

// ---- vertical paths ------------------------------------------------------------

// Reads the positions below `root` into a path matrix: every position once
// (a position reached twice is the same subtree), children before their
// parent. A position met again below itself makes the walk endless, as it
// would make the recursive enumeration; it raises `RecursionError`.
class PathSnapshot {
public:
    PathMatrix matrix;
    std::vector<nb::object> leaves;

    PathMatrix::Id read(nb::handle root) {
        struct Frame {
            nb::object pos;
            nb::object children;  // a list or tuple (PySequence_Fast)
            int kind;             // -1: not a known kind (one empty path)
            size_t next = 0;
            std::vector<PathMatrix::Id> ids;
        };
        std::vector<Frame> stack;
        PathMatrix::Id result = PathMatrix::kEmpty;
        // Enters `pos`: a leaf or a known position gives its id at once.
        auto enter = [&](nb::handle pos, PathMatrix::Id &out) -> bool {
            auto it = state_.find(pos.ptr());
            if (it != state_.end()) {
                if (it->second == kOnPath)
                    raise_cycle();
                out = it->second;
                return true;
            }
            if (is_leaf(pos)) {
                leaves.push_back(nb::borrow(pos));
                out = matrix.leaf(uint32_t(leaves.size() - 1));
                state_.emplace(pos.ptr(), out);
                held_.push_back(nb::borrow(pos));
                return true;
            }
            int k = inner_kind(pos);
            nb::object kids;
            if (k >= 0) {
                nb::object c = pos_field(pos, 6);
                kids = nb::steal(PySequence_Fast(c.ptr(), "children must be a sequence of positions"));
                if (!kids.is_valid())
                    throw nb::python_error();
            }
            state_.emplace(pos.ptr(), kOnPath);
            held_.push_back(nb::borrow(pos));
            stack.push_back(Frame{nb::borrow(pos), kids, k, 0, {}});
            return false;
        };
        PathMatrix::Id id;
        if (enter(root, id))
            return id;
        while (!stack.empty()) {
            poll_interrupt();
            Frame &fr = stack.back();
            const Py_ssize_t n = fr.kind >= 0 ? PySequence_Fast_GET_SIZE(fr.children.ptr()) : 0;
            if (fr.next < size_t(n)) {
                nb::handle child = PySequence_Fast_GET_ITEM(fr.children.ptr(), Py_ssize_t(fr.next));
                ++fr.next;
                // a PHI position leaves out an unpaired last child
                if (fr.kind == int(PositionKind::Phi) && (n % 2) && fr.next == size_t(n))
                    continue;
                if (enter(child, id))
                    stack.back().ids.push_back(id);
                continue;
            }
            switch (fr.kind) {
            case int(PositionKind::Alpha): id = matrix.split(fr.ids.data(), fr.ids.size()); break;
            case int(PositionKind::Beta):
            case int(PositionKind::Psi): id = matrix.combine(fr.ids.data(), fr.ids.size()); break;
            case int(PositionKind::Phi): id = matrix.pairs(fr.ids.data(), fr.ids.size()); break;
            default: id = PathMatrix::kEmpty; break;
            }
            state_[fr.pos.ptr()] = id;
            stack.pop_back();
            if (stack.empty())
                result = id;
            else
                stack.back().ids.push_back(id);
        }
        return result;
    }

private:
    static constexpr PathMatrix::Id kOnPath = UINT32_MAX;
    std::unordered_map<PyObject *, PathMatrix::Id> state_;
    std::vector<nb::object> held_;  // keeps every key of `state_` alive

    [[noreturn]] static void raise_cycle() {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded: a position lies below itself");
        throw nb::python_error();
    }

    static bool is_leaf(nb::handle pos) {
        if ((PyObject *) Py_TYPE(pos.ptr()) == g_matrix.position.ptr() && g_matrix.position_guard->admits(pos))
            return position_is_leaf(pos);
        guard_stack();
        return truthy(pos.attr("is_leaf")());
    }

    // The kind deciding an inner position's paths, tested in the order of
    // the rules (ALPHA; BETA or PSI; PHI); -1 for anything else.
    static int inner_kind(nb::handle pos) {
        nb::object t = pos_field(pos, 3);
        int k = kind_of_type(t);
        if (k >= 0)
            return k == int(PositionKind::Atom) ? -1 : k;
        for (PositionKind c : {PositionKind::Alpha, PositionKind::Beta, PositionKind::Psi, PositionKind::Phi})
            if (host_equal(t, g_matrix.kinds[int(c)]))
                return int(c);
        return -1;
    }
};

nb::object get_paths(nb::handle tree) {
    require_matrix_registered();
    nb::object root = attr(tree, "root");
    PathSnapshot snap;
    PathMatrix::Id top = snap.read(root);
    // A path is a list (its header and one pointer per position) held by the
    // result list.
    snap.matrix.check_fits(top, sizeof(PyListObject) + 3 * sizeof(void *), sizeof(void *), "FormulaTree.get_paths");
    PathSize size = snap.matrix.size(top);
    CollectorPaused pause;
    nb::object result = nb::steal(PyList_New(Py_ssize_t(size.paths.value())));
    if (!result.is_valid())
        throw nb::python_error();
    Py_ssize_t at = 0;
    std::vector<PyObject *> objs(snap.leaves.size());
    for (size_t i = 0; i < objs.size(); ++i)
        objs[i] = snap.leaves[i].ptr();
    snap.matrix.for_each_path(top, [&](const uint32_t *leaves, size_t n) {
        PyObject *path = PyList_New(Py_ssize_t(n));
        if (!path)
            throw nb::python_error();
        for (size_t k = 0; k < n; ++k) {
            PyObject *o = objs[leaves[k]];
            Py_INCREF(o);
            PyList_SET_ITEM(path, Py_ssize_t(k), o);
        }
        PyList_SET_ITEM(result.ptr(), at++, path);
    });
    return result;
}

}  // namespace

void forget_matrix_guards() {
    g_matrix.position_guard = nullptr;
    g_matrix.tree_guard = nullptr;
}

void bind_matrix(nb::module_ &m) {
    bind_connection(m);
    nb::module_ sub = m.def_submodule("_matrix", "Native operations of orvanta.constructive.matrix.");
    sub.def(
        "register",
        [](nb::handle position_type, nb::handle position, nb::handle tree) {
            g_matrix.position_type = nb::borrow(position_type);
            g_matrix.position = nb::borrow(position);
            g_matrix.tree = nb::borrow(tree);
            for (int k = 0; k < kPositionKinds; ++k)
                g_matrix.kinds[k] = position_type.attr(position_kind_name(PositionKind(k)));
            for (int i = 0; i < 8; ++i) {
                g_matrix.field_names[i] = interned(kPositionFields[i]);
                PyObject *d = PyDict_GetItemWithError(((PyTypeObject *) position.ptr())->tp_dict,
                                                      g_matrix.field_names[i]);
                if (!d || !PyObject_TypeCheck(d, &PyMemberDescr_Type) ||
                    ((PyMemberDescrObject *) d)->d_member->type != T_OBJECT_EX)
                    throw TypeError("Position must keep its fields in slots");
                g_matrix.offsets[i] = ((PyMemberDescrObject *) d)->d_member->offset;
            }
            g_matrix.printer = module_attr("orvanta.core.parser", "to_string");
            OverrideGuard &pg = override_guard(position, false);
            pg.reset();
            pg.watch("is_leaf").watch("to_string");
            g_matrix.position_guard = &pg;
            register_tree_class(tree);
            at_teardown(+[] { forget_matrix_guards(); });
        },
        "position_type"_a, "position"_a, "tree"_a);
    // Every entry point first makes sure the classes are there (they are
    // gone once the interpreter has begun to shut down).
    sub.def(
        "position_to_string",
        [](nb::handle p) {
            require_matrix_registered();
            return text(position_text(p));
        },
        "position"_a.none());
    sub.def(
        "position_repr",
        [](nb::handle p) {
            require_matrix_registered();
            return text(position_repr(p));
        },
        "position"_a.none());
    sub.def(
        "position_eq",
        [](nb::handle a, nb::handle b) {
            require_matrix_registered();
            return position_eq(a, b);
        },
        "position"_a.none(), "other"_a.none());
    sub.def(
        "position_is_leaf",
        [](nb::handle p) {
            require_matrix_registered();
            return position_is_leaf(p);
        },
        "position"_a.none());
    sub.def("get_paths", &get_paths, "tree"_a.none());
    bind_matrix_tree(sub);
}

}  // namespace py
}  // namespace orv
