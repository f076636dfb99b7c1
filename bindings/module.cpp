// The one native module of the package. It installs the host hooks of the
// core, maps core errors to Python exceptions, registers every class and
// arranges the release of what it keeps at teardown.
#include "convert.h"
#include "gil.h"
#include "guard.h"
#include "host.h"
#include "limits.h"
#include "record.h"

#include "constructive/kripke.h"
#include "constructive/ljt.h"
#include "constructive/prefixed.h"
#include "prover/clause.h"
#include "constructive/prefix.h"

#include <cstdlib>
#include <exception>
#include <string_view>

namespace orv {
namespace py {

// The host's texts of class names and variable kinds. A value with a
// Python object shows that object's class; one made in C++ the class its
// kind registered.
static std::string g_var_kind_texts[3];

static bool present(Shown what, const Object *o, int detail, std::string &out) {
    if (what == Shown::VarKind) {
        if (detail < 0 || detail > 2)
            return false;
        std::string &t = g_var_kind_texts[detail];
        if (t.empty())
            t = utf8(nb::repr(variable_kind_member(VarKind(detail))));
        out = t;
        return true;
    }
    PyTypeObject *type = nullptr;
    if (!o)
        type = Py_TYPE(Py_None);
    else if (void *self = o->self_py())
        type = Py_TYPE((PyObject *) self);
    else if (const BoundClass *b = bound_class(o))
        type = b->type;
    if (!type)
        return false;
    nb::handle t((PyObject *) type);
    switch (what) {
    case Shown::ClassText: out = utf8(nb::str(t)); return true;
    case Shown::ClassName: out = utf8(attr(t, "__name__")); return true;
    default: out = utf8(attr(t, "__qualname__")); return true;
    }
}

static ObjRef rebuild_quantifier(const Object *o, const ObjRef &variable, const ObjRef &body) {
    guard_stack();
    nb::handle type((PyObject *) Py_TYPE((PyObject *) o->self_py()));
    nb::object r = type(nb::arg("variable") = from_obj(variable), nb::arg("body") = from_obj(body));
    return to_obj(r);
}

static bool get_attr(const Object *o, const char *name, ObjRef &out) {
    void *self = o->self_py();
    if (!self)
        return false;
    guard_stack();
    nb::object v = optional_attr(nb::handle((PyObject *) self), name);
    if (!v.is_valid())
        return false;
    out = to_obj(v);
    return true;
}

// What the class of a caller's subclass instance defines in place of ours.
static int overrides(const Object *o) {
    void *self = o->self_py();
    const Node *n = as_node(o);
    if (!self || !n)
        return 0;
    PyTypeObject *base = bound_type(n);
    if (!base)
        return 0;
    return replaced_protocol(Py_TYPE((PyObject *) self), base);
}

static uint64_t host_hash(const Object *o) {
    guard_stack();
    return host_hash(nb::handle((PyObject *) o->self_py()));
}

static bool host_equal(const Object *a, const Object *b) {
    guard_stack();
    return host_equal(from_obj(a), from_obj(b));
}

static void host_repr(const Object *o, std::string &out) {
    guard_stack();
    out += repr_of(nb::handle((PyObject *) o->self_py()));
}

static void text_repr(const std::string &text, std::string &out) {
    nb::object s = nb::steal(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "surrogatepass"));
    if (!s.is_valid())
        throw nb::python_error();
    out += utf8(nb::repr(s));
}

// Every class of core values that has a Python class, in one place.
static void register_classes() {
    register_class<TermNode>();
    register_class<FormulaNode>();
    register_class<Variable>();
    register_class<Constant>();
    register_class<FunctionApp>();
    register_class<PredicateApp>();
    register_class<Equality>();
    register_class<Not>();
    register_class<And>();
    register_class<Or>();
    register_class<Implies>();
    register_class<Iff>();
    register_class<Forall>();
    register_class<Exists>();
    register_class<ForallPred>();
    register_class<ExistsPred>();
    register_class<ForallFunc>();
    register_class<ExistsFunc>();
    register_class<PrimitiveSort>();
    register_class<ParameterizedSort>();
    register_class<FunctionSort>();
    register_class<PredicateVariable>();
    register_class<FunctionVariable>();
    register_class<World>();
    register_class<Sequent>();
    register_class<LJTProofNode>();
    register_class<LJTProofTree>();
    register_class<PrefixedLiteral>();
    register_class<Literal>();
    register_class<Clause>();
    register_class<PrefixSymbol>();
    register_class<PrefixConstant>();
    register_class<PrefixVariable>();
    register_class<Prefix>();
    // Texts become Python texts; host values are themselves.
    register_class(typeid(Str), +[] { return &PyUnicode_Type; }, [](Object *o) -> nb::object {
        return text(static_cast<const Str *>(o)->value);
    });
    register_class(typeid(PyForeign), nullptr,
                   [](Object *o) -> nb::object { return static_cast<const PyForeign *>(o)->obj; });
}

}  // namespace py
}  // namespace orv

using namespace orv;

NB_MODULE(_core, m) {
    // The C++ runtime, loaded with this module, makes its per-thread record
    // of exceptions in flight at the first exception a thread throws. Made
    // now for the importing thread: were it first needed by a search that
    // ran out of memory, the process would end instead of raising
    // MemoryError.
    volatile int in_flight = std::uncaught_exceptions();  // volatile: the call is kept
    (void) in_flight;
    HostHooks &hooks = host_hooks();
    hooks.inc_ref = [](void *o) noexcept { Py_INCREF((PyObject *) o); };
    hooks.dec_ref = [](void *o) noexcept { Py_DECREF((PyObject *) o); };
    hooks.dec_ref_if_shared = [](void *o) noexcept {
        PyObject *p = (PyObject *) o;
        if (Py_REFCNT(p) <= 1)
            return false;
        Py_DECREF(p);
        return true;
    };
    hooks.present = &py::present;
    hooks.rebuild_quantifier = &py::rebuild_quantifier;
    hooks.get_attr = &py::get_attr;
    hooks.text_repr = &py::text_repr;
    hooks.overrides = &py::overrides;
    hooks.host_hash = &py::host_hash;
    hooks.host_equal = &py::host_equal;
    hooks.host_repr = &py::host_repr;
    hooks.check_interrupt = [] {
        if (PyErr_CheckSignals() < 0)
            throw nb::python_error();
    };
    py::install_gil_hooks(hooks);

    // Core failures become Python exceptions in one place.
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (const Error &e) {
            py::set_python_error(e);
        }
    });

    py::register_classes();
    py::bind_sorts(m);
    py::bind_ast(m);
    py::bind_parser(m);
    py::bind_common(m);
    py::bind_ljt(m);
    py::bind_visitors(m);
    py::bind_substitutions(m);
    py::bind_kripke(m);
    py::bind_tableau(m);
    py::bind_clause(m);
    py::bind_prefix(m);
    py::bind_matrix(m);
    py::bind_clausifier(m);
    py::bind_rules(m);
    py::bind_engine(m);
    py::bind_translation(m);
    py::bind_prefixed(m);
    py::bind_sol(m);
    py::bind_sol_rules(m);
    py::bind_limits(m);
    py::bind_record_fields(m);
    // Guards go last: the hooks above forget their pointers to them first.
    py::at_teardown(&py::release_override_guards);

    // When the interpreter shuts down, threads still working without the
    // GIL no longer take it back, and everything the module keeps in C++
    // globals is released.
    py::call_method(nb::module_::import_("atexit"), "register", {nb::cpp_function([] {
                        py::close_gil_gate();
                        py::teardown();
                    })});
    // nanobind can then report every instance, class or function still
    // alive. A program whose daemon threads hold results when it ends has
    // such instances and nothing wrong, so the report is for the project's
    // own test runs: on where ORVANTA_LEAK_WARNINGS is set to 1.
    const char *leaks = std::getenv("ORVANTA_LEAK_WARNINGS");
    nb::set_leak_warnings(leaks && std::string_view(leaks) == "1");
}
