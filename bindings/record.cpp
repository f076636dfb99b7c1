// The type-independent part of the frozen records (record.h): argument
// parsing with the host's argument errors, the frozen guard, the field
// declarations of the record facility and raw module functions.
#include "record.h"

#include "host.h"

#include <algorithm>
#include <cstring>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// Every record class, for `record_class_of` (never destroyed).
std::vector<const RecordInfo *> &all_records() {
    static auto *v = new std::vector<const RecordInfo *>;
    return *v;
}

// Returns the repr of name as UTF-8 for error messages. If repr or encoding fails, the error is
// cleared and "?" is used, so building a message never leaves a second exception pending.
std::string quoted(PyObject *name) {
    PyObject *r = PyObject_Repr(name);
    if (!r) {
        PyErr_Clear();
        return "?";
    }
    // Lone surrogates are kept (the message is decoded the same way).
    PyObject *b = PyUnicode_AsEncodedString(r, "utf-8", "surrogatepass");
    Py_DECREF(r);
    if (!b) {
        PyErr_Clear();
        return "?";
    }
    std::string out(PyBytes_AS_STRING(b), size_t(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return out;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the host lists missing names.
std::string name_list(const std::vector<PyObject *> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += quoted(names[i]);
    }
    return out;
}

// Interned parameter names usually match by identity. Otherwise two str objects compare by value,
// anything that is not a str never matches, and an error from the comparison is cleared and counts
// as no match.
bool same_name(PyObject *a, PyObject *b) {
    if (a == b)
        return true;
    if (!PyUnicode_Check(a) || !PyUnicode_Check(b))
        return false;
    int r = PyUnicode_Compare(a, b);
    if (r == -1 && PyErr_Occurred())
        PyErr_Clear();
    return r == 0;
}

// Messages read like the host's, e.g. "Point.__init__() got an unexpected keyword argument 'q'".
void set_type_error(const RecordInfo &info, const std::string &what) {
    set_python_error(ErrorCode::Type, info.name + ".__init__() " + what);
}

// Binds keyword `key` to its parameter's field; false with the error set.
bool bind_keyword(const RecordInfo &info, PyObject *key, PyObject *value, PyObject **out) {
    // A pointer scan comes first and hits when the key is the same interned string; only then does
    // the slower value comparison run over the same parameters.
    size_t n = info.nparams, j = 0;
    while (j < n && info.params[j] != key)
        ++j;
    if (j == n)
        for (j = 0; j < n; ++j)
            if (same_name(info.params[j], key))
                break;
    if (j == n) {
        set_type_error(info, "got an unexpected keyword argument " + quoted(key));
        return false;
    }
    // out is indexed by field, not by parameter. A slot already filled by a positional argument or
    // an earlier keyword means a duplicate.
    PyObject *&slot = out[info.param_field[j]];
    if (slot) {
        set_type_error(info, "got multiple values for argument " + quoted(key));
        return false;
    }
    slot = value;
    return true;
}

// Missing positional parameters are reported alone; keyword-only ones are named only when no
// positional one is missing. With params x, y, *, z and nothing given, the message is "missing 2
// required positional arguments: 'x' and 'y'". Factory fields never count as missing.
bool report_missing(const RecordInfo &info, PyObject **out) {
    std::vector<PyObject *> pos, kw;
    for (size_t j = 0; j < info.nparams; ++j)
        if (!out[info.param_field[j]] && !(info.field_flags[info.param_field[j]] & kFactory))
            (j < info.positional ? pos : kw).push_back(info.params[j]);
    bool positional = !pos.empty();
    auto &names = positional ? pos : kw;
    set_type_error(info, "missing " + std::to_string(names.size()) + " required " +
                             (positional ? "positional" : "keyword-only") + " argument" +
                             (names.size() == 1 ? "" : "s") + ": " + name_list(names));
    return false;
}

// Fills in the defaults; false with the host's error when a required
// argument is missing.
bool finish_args(const RecordInfo &info, PyObject **out) {
    bool missing = false;
    // Slots end up holding borrowed pointers: either the caller's argument or the default owned by
    // RecordInfo. A slot still null afterwards belongs to a factory field, which
    // make_factory_defaults fills later.
    for (size_t j = 0, n = info.nparams; j < n; ++j) {
        PyObject *&slot = out[info.param_field[j]];
        if (!slot) {
            // A factory's default is made when the instance is built.
            if (info.field_flags[info.param_field[j]] & kFactory)
                continue;
            slot = info.defaults[j];
            // This only notes that some parameter lacks a default; report_missing rescans to name
            // them all.
            missing |= slot == nullptr;
        }
    }
    return missing ? report_missing(info, out) : true;
}

bool too_many(const RecordInfo &info, size_t nargs) {
    // Counts include self, as the host's messages do. With 3 positional parameters whose defaults
    // start at index 1, least is 2 and most is 4, so 4 arguments give "takes from 2 to 4
    // positional arguments but 5 were given". Without defaults, least stays equal to most.
    size_t most = info.positional + 1, least = most;
    for (size_t j = 0; j < info.positional; ++j)
        if (info.defaults[j]) {
            least = j + 1;
            break;
        }
    std::string takes = least == most ? std::to_string(most) : "from " + std::to_string(least) + " to " + std::to_string(most);
    set_type_error(info, "takes " + takes + " positional argument" + (most == 1 && least == most ? "" : "s") + " but " +
                             std::to_string(nargs + 1) + (nargs + 1 == 1 ? " was" : " were") + " given");
    return false;
}

}  // namespace

bool parse_record_args(const RecordInfo &info, PyObject *const *args, size_t nargs, PyObject *kwnames,
                       PyObject **out) noexcept {
    // The count is checked before out is cleared, so this error leaves out untouched.
    if (nargs > info.positional)
        return too_many(info, nargs);
    // Every field slot starts null, and null marks "not given" for bind_keyword's duplicate check
    // and for finish_args.
    for (size_t i = 0, n = info.nfields; i < n; ++i)
        out[i] = nullptr;
    // Positional argument j goes to the field of parameter j, since positional-or-keyword
    // parameters come first in params.
    for (size_t j = 0; j < nargs; ++j)
        out[info.param_field[j]] = args[j];
    if (kwnames) {
        // In the vectorcall layout, keyword values follow the positional ones in args, in the
        // order of kwnames.
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k)
            if (!bind_keyword(info, PyTuple_GET_ITEM(kwnames, k), args[nargs + size_t(k)], out))
                return false;
    }
    return finish_args(info, out);
}

// The same parsing for the tuple-and-dict convention. Keywords bind in the dict's order, so with
// several bad keywords the first one reported follows that order.
bool parse_record_args(const RecordInfo &info, PyObject *args, PyObject *kwargs, PyObject **out) noexcept {
    size_t nargs = size_t(PyTuple_GET_SIZE(args));
    if (nargs > info.positional)
        return too_many(info, nargs);
    for (size_t i = 0, n = info.nfields; i < n; ++i)
        out[i] = nullptr;
    for (size_t j = 0; j < nargs; ++j)
        out[info.param_field[j]] = PyTuple_GET_ITEM(args, Py_ssize_t(j));
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!bind_keyword(info, key, value, out))
                return false;
    }
    return finish_args(info, out);
}

// Drops the defaults every record keeps (at interpreter teardown).
void release_record_defaults() {
    // Each default is an owned reference taken in new_record_info. Py_CLEAR drops it and leaves
    // null behind.
    for (const RecordInfo *r : all_records()) {
        auto *info = const_cast<RecordInfo *>(r);
        for (size_t j = 0; j < info->nparams; ++j)
            Py_CLEAR(info->defaults[j]);
    }
}

RecordInfo *new_record_info(const char *name, const std::vector<const char *> &field_names,
                            const std::vector<const char *> &field_types, const std::vector<unsigned> &flags,
                            const std::vector<nb::handle> &defaults, bool open_subclasses) {
    // kMaxRecordFields bounds how many fields one info can hold; the check comes before any
    // allocation.
    if (field_names.size() > kMaxRecordFields)
        throw std::logic_error("orvanta: too many record fields");
    auto *info = new RecordInfo;
    // The teardown hook is registered once, when the first record is made; later records join the
    // list it walks.
    if (all_records().empty())
        at_teardown(&release_record_defaults);
    all_records().push_back(info);
    info->name = name;
    info->open_subclasses = open_subclasses;
    info->nfields = field_names.size();
    for (size_t i = 0; i < field_names.size(); ++i) {
        info->field_names[i] = PyUnicode_InternFromString(field_names[i]);
        info->field_types[i] = field_types[i];
        info->field_flags[i] = flags[i];
        info->has_factory |= bool(flags[i] & kFactory);
    }
    // Positional-or-keyword parameters in field order, then keyword-only ones.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < field_names.size(); ++i) {
            // Cache fields are not constructor parameters, so they get no parameter index and no
            // default.
            if (flags[i] & kCache)
                continue;
            bool kw = flags[i] & kKwOnly;
            if (kw != (pass == 1))
                continue;
            // For fields a, b (keyword-only), c, the parameters are a, c, b with positional 2, and
            // param_field maps them to fields 0, 2, 1.
            size_t j = info->nparams++;
            info->params[j] = info->field_names[i];
            info->param_field[j] = i;
            // The default becomes a new reference owned by the info until release_record_defaults.
            // A null handle leaves the parameter required.
            PyObject *d = defaults[i].ptr();
            Py_XINCREF(d);
            info->defaults[j] = d;
            if (!kw)
                ++info->positional;
        }
    return info;
}

void bind_record_fields(nb::module_ &m) {
    m.def(
        "_record_fields",
        [](nb::handle cls) -> nb::object {
            // Linear search by exact type pointer, so a class that is not itself a registered
            // record, a subclass included, gets None.
            for (const RecordInfo *info : all_records()) {
                if ((PyObject *) info->type != cls.ptr())
                    continue;
                nb::list fields;
                for (size_t i = 0; i < info->nfields; ++i) {
                    unsigned f = info->field_flags[i];
                    // Cache and factory fields always count as having a default; other fields do
                    // when their parameter has one.
                    bool has_default = bool(f & (kCache | kFactory));
                    for (size_t j = 0; j < info->nparams; ++j)
                        if (info->param_field[j] == i)
                            has_default |= info->defaults[j] != nullptr;
                    fields.append(nb::make_tuple(nb::borrow(info->field_names[i]), nb::str(info->field_types[i]),
                                                 bool(f & kKwOnly), !(f & kCache), has_default,
                                                 bool(f & kInherited)));
                }
                return nb::make_tuple(info->constructible, nb::tuple(fields));
            }
            return nb::none();
        },
        "cls"_a,
        nb::sig("def _record_fields(cls: type) -> Optional[Tuple[bool, Tuple[Tuple[str, str, bool, bool, bool, "
                "bool], ...]]]"),
        "Whether a record class has a constructor, and its fields as (name, type, keyword_only, init, "
        "has_default, inherited); None for any other class.");
}

namespace {

// `__replace__(self, /, **changes)`: `dataclasses.replace(self, **changes)`,
// looked up at each call, so its checks, its errors and the class of the
// copy (`self.__class__`, a caller's subclass included) are the host's.
PyObject *record_replace(PyObject *self, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) noexcept {
    // The module as `sys.modules` holds it (an import statement's work only
    // when it is not there), and its function as it stands.
    static PyObject *module_name = PyUnicode_InternFromString("dataclasses");
    // Both names are interned once, on first call. If that failed, every call raises instead of
    // importing.
    static PyObject *function_name = PyUnicode_InternFromString("replace");
    if (!module_name || !function_name) {
        if (!PyErr_Occurred())
            PyErr_NoMemory();
        return nullptr;
    }
    // PyImport_GetModule returns null without an error when the module is not yet loaded, and only
    // then does the import run.
    PyObject *dc = PyImport_GetModule(module_name);
    if (!dc && !PyErr_Occurred())
        dc = PyImport_Import(module_name);
    if (!dc)
        return nullptr;
    PyObject *replace = PyObject_GetAttr(dc, function_name);
    Py_DECREF(dc);
    if (!replace)
        return nullptr;
    // The instance first, then the arguments as given (positional ones are
    // refused by the host's function, with its own message).
    size_t nargs = size_t(PyVectorcall_NARGS(nargsf));
    // n includes the keyword values, which follow the positional ones in args, so all of them are
    // copied after self.
    size_t n = nargs + size_t(kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    PyObject *r = nullptr;
    try {
        std::vector<PyObject *> call(n + 1);
        call[0] = self;
        std::copy(args, args + n, call.begin() + 1);
        // nargs + 1 positional arguments: self plus whatever the caller passed positionally.
        r = PyObject_Vectorcall(replace, call.data(), nargs + 1, kwnames);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
    Py_DECREF(replace);
    return r;
}

PyMethodDef record_replace_def = {
    "__replace__", (PyCFunction) (void (*)()) &record_replace, METH_FASTCALL | METH_KEYWORDS,
    "__replace__($self, /, **changes)\n--\n\n"
    "A copy of the record with the given fields changed, as dataclasses.replace(self, **changes) makes it "
    "(copy.replace calls this)."};

// Whether the host's record facility gives its classes `__replace__`: it
// does from Python 3.13 on, where `copy.replace` calls it.
bool host_records_replace() {
    // Decided once, on first use, by importing copy.
    static const bool has = [] {
        nb::module_ copy = nb::module_::import_("copy");
        return nb::hasattr(copy, "replace");
    }();
    return has;
}

}  // namespace

void finish_record_class(nb::handle cls, const char *doc, const char *module, const std::vector<FieldDecl> &fields,
                         bool declare_fields) {
    // __match_args__ lists fields in declaration order, leaving out cache and keyword-only fields.
    nb::list match;
    for (auto &f : fields)
        if (!(f.flags & (kCache | kKwOnly)))
            match.append(nb::str(f.name));
    set_attr(cls, "__match_args__", nb::tuple(match));
    if (doc)
        set_attr(cls, "__doc__", nb::str(doc));
    if (module)
        set_attr(cls, "__module__", nb::str(module));
    // Without declare_fields the class gets no __dataclass_fields__, __annotations__ or
    // __replace__.
    if (!declare_fields)
        return;
    // What the host's record facility would have recorded for the class.
    nb::module_ dc = nb::module_::import_("dataclasses");
    nb::object field = attr(dc, "field"), kind = attr(dc, "_FIELD"), missing = attr(dc, "MISSING");
    nb::dict declared, annotations;
    for (auto &f : fields) {
        nb::object fo;
        // Cache fields are declared outside init, repr, hash and compare. Factory fields carry
        // their factory, or MISSING until one is set. kFactoryDefault fields take the default
        // value's type as their factory. The rest carry their default or MISSING.
        if (f.flags & kCache)
            fo = field("init"_a = false, "repr"_a = false, "hash"_a = false, "compare"_a = false, "kw_only"_a = false);
        else if (f.flags & kFactory)
            fo = field("default_factory"_a = f.default_value.is_valid() ? f.default_value : missing,
                       "kw_only"_a = bool(f.flags & kKwOnly));
        else if ((f.flags & kFactoryDefault) && f.default_value.is_valid())
            fo = field("default_factory"_a = nb::handle((PyObject *) Py_TYPE(f.default_value.ptr())),
                       "kw_only"_a = bool(f.flags & kKwOnly));
        else
            fo = field("default"_a = f.default_value.is_valid() ? f.default_value : missing,
                       "kw_only"_a = bool(f.flags & kKwOnly));
        // Each Field is made by dataclasses.field and then given the name, type and kind that
        // class processing would otherwise assign.
        set_attr(fo, "name", nb::str(f.name));
        set_attr(fo, "type", nb::str(f.type));
        set_attr(fo, "_field_type", kind);
        declared[f.name] = fo;
        // Inherited fields appear in __dataclass_fields__ but not in this class's own
        // __annotations__.
        if (!(f.flags & kInherited))
            annotations[f.name] = nb::str(f.type);
    }
    set_attr(cls, "__dataclass_fields__", declared);
    set_attr(cls, "__annotations__", annotations);
    // __replace__ is added only where the running host has copy.replace. The descriptor binds
    // record_replace to this class.
    if (host_records_replace())
        set_attr(cls, "__replace__",
                 steal_checked(PyDescr_NewMethod((PyTypeObject *) cls.ptr(), &record_replace_def)));
}

namespace {

// A default as a text signature shows it: the representation of None, a
// bool, an int or a str (what `inspect` reads back), else "...".
std::string default_text(PyObject *value) {
    // Only these types have a repr that inspect can read back as a literal. Anything else, and an
    // unset factory, shows as "...".
    if (!value || !(value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyUnicode_CheckExact(value)))
        return "...";
    nb::object r = steal_checked(PyObject_Repr(value));
    const char *t = PyUnicode_AsUTF8(r.ptr());
    if (!t) {
        PyErr_Clear();
        return "...";
    }
    return t;
}

}  // namespace

void set_record_signature(const RecordInfo &info) {
    PyTypeObject *tp = info.type;
    // CPython finds the signature at the start of `tp_doc`, under the last
    // component of `tp_name`, ended by ")\n--\n\n"; `__doc__` of a heap type
    // is its dictionary's entry and stays as it is.
    const char *dot = std::strrchr(tp->tp_name, '.');
    // A tp_name like "pkg.mod.Point" gives "Point".
    std::string doc = dot ? dot + 1 : tp->tp_name;
    doc += '(';
    // For x, y with default 0, and keyword-only z, the text starts "Point(x, y=0, *, z)\n--\n\n".
    for (size_t j = 0; j < info.nparams; ++j) {
        if (j)
            doc += ", ";
        // "*, " goes before the first keyword-only parameter; with no positional parameters it
        // opens the list.
        if (j == info.positional)
            doc += "*, ";
        doc += PyUnicode_AsUTF8(info.params[j]);
        // A factory field always shows "=", with "..." as its text.
        if (info.defaults[j] || (info.field_flags[info.param_field[j]] & kFactory))
            doc += "=" + default_text(info.defaults[j]);
    }
    doc += ")\n--\n\n";
    if (tp->tp_doc)
        doc += tp->tp_doc;
    // A heap type's `tp_doc` belongs to the type, which frees it with PyObject_Free.
    auto *text = static_cast<char *>(PyObject_Malloc(doc.size() + 1));
    if (!text)
        throw std::bad_alloc();
    std::memcpy(text, doc.c_str(), doc.size() + 1);
    // PyObject_Free accepts null, so a type with no doc needs no separate branch.
    PyObject_Free(const_cast<char *>(tp->tp_doc));
    tp->tp_doc = text;
}

int record_setattro(const RecordInfo &info, PyObject *self, PyObject *name, PyObject *value) noexcept {
    const char *verb = value ? "assign to" : "delete";
    // Instances of the record class itself, and of any subclass when subclasses are closed, refuse
    // every assignment and deletion. A subclass of an open record may set its own attributes, but
    // not the record's fields.
    if (Py_TYPE(self) == info.type || !info.open_subclasses)
        return set_frozen_error(verb, name);
    for (size_t i = 0; i < info.nfields; ++i)
        if (same_name(info.field_names[i], name))
            return set_frozen_error(verb, name);
    return PyObject_GenericSetAttr(self, name, value);
}

bool make_factory_defaults(const RecordInfo &info, PyObject *const *values, PyObject **out, PyObject **made,
                           size_t &n_made) noexcept {
    // out starts as a copy of values; only factory fields still null get filled.
    for (size_t i = 0; i < info.nfields; ++i)
        out[i] = values[i];
    for (size_t j = 0; j < info.nparams; ++j) {
        const size_t i = info.param_field[j];
        if (out[i] || !(info.field_flags[i] & kFactory))
            continue;
        // A factory field with no factory stored fails here with a TypeError.
        if (!info.defaults[j]) {
            set_type_error(info, "cannot make the default of " + quoted(info.params[j]) + ": its factory is not set");
        } else if (PyObject *v = PyObject_CallNoArgs(info.defaults[j])) {
            // New references go into both out and made, so the caller can release them. On
            // failure, everything made so far is released here and n_made returns to 0.
            out[i] = made[n_made++] = v;
            continue;
        }
        for (size_t k = 0; k < n_made; ++k)
            Py_DECREF(made[k]);
        n_made = 0;
        return false;
    }
    return true;
}

void set_record_factory(nb::handle cls, const char *field, nb::handle factory) {
    for (const RecordInfo *r : all_records()) {
        if ((PyObject *) r->type != cls.ptr())
            continue;
        auto *info = const_cast<RecordInfo *>(r);
        for (size_t j = 0; j < info->nparams; ++j) {
            // Parameters are matched by their UTF-8 text; cache fields have no parameter and are
            // never found.
            if (std::string_view(PyUnicode_AsUTF8(info->params[j])) != field)
                continue;
            Py_INCREF(factory.ptr());
            // The info takes its own reference, and Py_XSETREF releases the old default after
            // storing the new one.
            Py_XSETREF(info->defaults[j], factory.ptr());
            nb::object declared = attr_or(cls, "__dataclass_fields__", nb::none());
            // When the class declares fields, its dataclasses Field gets the same factory, keeping
            // both views in step.
            if (!declared.is_none())
                set_attr(nb::object(declared[field]), "default_factory", factory);
            return;
        }
    }
    // Reached for a class that is not a registered record, or a name that is not one of its
    // parameters.
    throw std::logic_error("orvanta: set_record_factory given an unknown record field");
}

namespace {

// An unset value reads as None in repr, hash and equality.
nb::object value_or_none(const nb::object &v) { return v.is_valid() ? v : nb::none(); }

}  // namespace

std::string fields_repr(PyObject *self, const char *const *names, const nb::object *values, size_t n) {
    // Py_ReprEnter returns a positive value when self is already being repr'd further up the
    // stack, so a record containing itself prints "..." there instead of recursing.
    int entered = Py_ReprEnter(self);
    if (entered < 0)
        throw nb::python_error();
    if (entered > 0)
        return "...";
    // Leave runs Py_ReprLeave on every exit after a successful enter, including when repr_of
    // throws.
    struct Leave {
        PyObject *o;
        ~Leave() { Py_ReprLeave(o); }
    } leave{self};
    guard_stack();
    // E.g. "Point(x=1, y=None)" when y is unset.
    std::string out = type_qualname_of(self);
    out += '(';
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += ", ";
        out += names[i];
        out += '=';
        out += repr_of(value_or_none(values[i]));
    }
    out += ')';
    return out;
}

uint64_t fields_hash(const nb::object *values, size_t n) {
    // Hashing the tuple of values makes records with equal field values hash alike.
    // PyTuple_SET_ITEM takes over each released reference.
    nb::object t = steal_checked(PyTuple_New(Py_ssize_t(n)));
    for (size_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(t.ptr(), Py_ssize_t(i), value_or_none(values[i]).release().ptr());
    return host_hash(t);
}

bool fields_equal(const nb::object *a, const nb::object *b, size_t n) {
    // Fields compare in order, and the first unequal pair ends the loop; unset fields compare as
    // None.
    for (size_t i = 0; i < n; ++i)
        if (!host_equal(value_or_none(a[i]), value_or_none(b[i])))
            return false;
    return true;
}

// surrogatepass here matches the encoding in quoted, so lone surrogates in names survive into the
// message.
PyObject *text_result(const std::string &s) noexcept {
    return PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogatepass");
}

bool record_class_of(const RecordInfo &info, PyObject *self) noexcept {
    // Walks the base chain from the instance's type, and the first registered record type met
    // decides. If record B derives from record A, an instance of B given to A's constructor yields
    // false.
    for (PyTypeObject *t = Py_TYPE(self); t; t = t->tp_base) {
        if (t == info.type)
            return true;
        for (const RecordInfo *r : all_records())
            if (r->type == t)
                return false;
    }
    return false;
}

[[noreturn]] void foreign_instance(const RecordInfo &info, PyObject *self) {
    throw TypeError(info.name + ".__init__() cannot build an instance of " +
                    PyForeign(nb::handle((PyObject *) Py_TYPE(self))).str());
}

[[noreturn]] void already_initialized(PyObject *self) {
    throw TypeError(PyForeign(nb::handle((PyObject *) Py_TYPE(self))).str() + " instance is already initialized");
}

PyObject *raw_unary_call(RawUnary fn, PyObject *self, PyObject *const *args, size_t nargsf,
                         PyObject *kwnames) noexcept {
    // `self` is the pair (parameter name, function name).
    PyObject *param = PyTuple_GET_ITEM(self, 0);
    size_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // Fast path: exactly one positional argument and no keywords.
    if (NB_LIKELY(nargs == 1 && nk == 0)) {
        try {
            return fn(args[0]).release().ptr();
        } catch (...) {
            set_error_from_current_exception();
            return nullptr;
        }
    }
    std::string what;
    // Otherwise one error is chosen in this order: too many positional arguments; then the first
    // keyword that is not the parameter's name, or that repeats the positional argument; then,
    // with nothing given, the missing argument.
    if (nargs > 1) {
        what = "takes 1 positional argument but " + std::to_string(nargs) + " were given";
    } else {
        for (Py_ssize_t k = 0; k < nk && what.empty(); ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            if (!same_name(key, param))
                what = "got an unexpected keyword argument " + quoted(key);
            else if (nargs == 1)
                what = "got multiple values for argument " + quoted(key);
        }
        if (what.empty() && nargs + size_t(nk) == 0)
            what = "missing 1 required positional argument: " + quoted(param);
    }
    // Reached with no positional argument and the parameter given by keyword; its value sits at
    // args[0] in the vectorcall layout.
    if (what.empty()) {  // the argument given by keyword
        try {
            return fn(args[0]).release().ptr();
        } catch (...) {
            set_error_from_current_exception();
            return nullptr;
        }
    }
    // %U takes the function name from the tuple, e.g. "f() takes 1 positional argument but 2 were
    // given".
    PyErr_Format(PyExc_TypeError, "%U() %s", PyTuple_GET_ITEM(self, 1), what.c_str());
    return nullptr;
}

void add_raw_function(nb::module_ &m, PyMethodDef *def, const char *param) {
    // The interned parameter name and the function name become the function's self, which
    // raw_unary_call reads for its checks and messages.
    nb::object self = nb::make_tuple(nb::steal(PyUnicode_InternFromString(param)), nb::str(def->ml_name));
    nb::object modname = attr(m, "__name__");
    // Passing the module's name sets the function's __module__.
    nb::object f = nb::steal(PyCFunction_NewEx(def, self.ptr(), modname.ptr()));
    if (!f.is_valid())
        throw nb::python_error();
    set_attr(m, def->ml_name, f);
}

}  // namespace py
}  // namespace orv
