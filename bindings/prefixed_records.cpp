// Python face of the records of prefixed resolution: the frozen records
// `PrefixedLiteral` (a core value), `PrefixedClause` and
// `PrefixedResolutionStep` (host values) through the record facility, and
// the renderings of `PrefixedResolutionProofResult`, a mutable record of
// `orvanta.constructive.resolution`. Texts and layouts are the core's
// (constructive/prefixed_records.h); this file reads the fields.
//
// The clause and step records compare, hash and show themselves as the
// host's record facility would: the fields as a tuple, the hash asked for
// at each call (a step holds a substitution, which has none), the
// representation guarded against recursion.
#include "prefixed_py.h"

#include "prefix_py.h"

#include "cycles.h"
#include "record.h"

#include "constructive/matrix.h"
#include "core/interrupt.h"
#include "core/printer.h"

namespace orv {
namespace py {

using namespace nb::literals;
namespace pf = prefixed;

// Empty until `_prefixed.register` stores the result and substitution classes. Every prover entry
// point checks it through `require_prefixed_registered` before it makes any record.
PrefixedClasses g_prefixed;

// Only `result` is tested. `register` sets `substitution` in the same call, so a valid `result`
// means both classes are present.
void require_prefixed_registered() { require_registered(g_prefixed.result.is_valid(), "prefixed resolution"); }

namespace {

// These are set while the records are bound and stay null before that. They serve the exact-type
// tests that decide whether a field is read directly or through Python attribute lookup.
PyTypeObject *g_literal_type = nullptr, *g_clause_type = nullptr, *g_step_type = nullptr;

// The core's infix text of a formula, after the host object is turned into the core's value.
std::string formula_text(nb::handle f) { return to_string(to_obj(f).get(), Notation::Infix); }

// A field of a record: read directly from an instance of the class itself,
// through the attribute from a caller's subclass (which may define it anew).
nb::object field_of(nb::handle self, PyTypeObject *exact, const nb::object &stored, const char *name) {
    // Only an instance of the class itself is read from storage; a subclass instance goes through
    // `attr`, so a property it redefines is honoured. A stored field that was never set reads as
    // None.
    if (Py_TYPE(self.ptr()) == exact)
        return stored.is_valid() ? stored : nb::none();
    return attr(self, name);
}

// ---- literals -------------------------------------------------------------------------

// atom^polarity:prefix, falsum printed "_bot".
std::string literal_text(nb::handle lit) {
    // A literal record, a caller's subclass included, gives its core fields directly. Any other
    // object is read through its `prefix`, `polarity` and `atom` attributes, and the atom is
    // turned into a core value for its text.
    if (const PrefixedLiteral *l = native_literal(lit))
        return values_text(l->atom.get(), from_obj(l->polarity), from_obj(l->prefix));
    nb::object atom = attr(lit, "atom");
    return values_text(to_obj(atom).get(), attr(lit, "polarity"), attr(lit, "prefix"));
}

// The collector's view of a literal: its type and the references its
// fields hold (a host value in a field may lead back to the literal).
int traverse_literal(PyObject *self, visitproc visit, void *arg) {
    // The type is visited before anything else. For an instance whose C++ part is not constructed
    // yet, that type is the only reference reported.
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self))
        return 0;
    // The prefix, polarity and atom may be host values that lead back to this literal, so the
    // collector must see them to find such cycles.
    const PrefixedLiteral *l = nb::inst_ptr<PrefixedLiteral>(self);
    return visit_fields({l->prefix.get(), l->polarity.get(), l->atom.get()}, visit, arg);
}
// A slot table ends with a zeroed entry; only the traverse slot is supplied here.
PyType_Slot g_literal_slots[] = {{Py_tp_traverse, (void *) &traverse_literal}, {0, nullptr}};

#define PREFIX "orvanta.constructive.prefix."

void bind_literal_record(nb::module_ &m) {
    Record<PrefixedLiteral> lr;
    lr.doc = "An atom with a polarity (1 true, 0 false) under a world prefix; prints as \"P^1:c0.V1\" "
             "(falsum as \"_bot\", the empty prefix as \"eps\").";
    lr.module = "orvanta.constructive.resolution";
    lr.fields = {
        {"prefix", "Prefix", [](const PrefixedLiteral &l) { return from_obj(l.prefix); }},
        {"polarity", "int", [](const PrefixedLiteral &l) { return from_obj(l.polarity); }},
        {"atom", "Formula", [](const PrefixedLiteral &l) { return from_obj(l.atom); }},
    };
    // The class being instantiated (`a.klass`) is handed to the core literal with the converted
    // fields. The prefix goes through `prefix_value`, the polarity and atom through `to_obj`.
    lr.make = [](PrefixedLiteral *p, const RecordArgs &a) {
        ObjRef prefix = prefix_value(a[0]), polarity = to_obj(a[1]), atom = to_obj(a[2]);
        new (p) PrefixedLiteral(std::move(prefix), std::move(polarity), std::move(atom), a.klass);
    };
    // Equality, hashing and the representation are the core literal's own. Two literals are
    // therefore equal exactly when the core says so, whatever Python class each has.
    lr.equal = [](const PrefixedLiteral &x, const PrefixedLiteral &y) { return x.equals(y); };
    lr.hash = [](const PrefixedLiteral &l) { return l.hash(); };
    lr.repr = [](const PrefixedLiteral &l) { return l.repr(); };
    lr.gc_slots = g_literal_slots;
    auto literal = bind_frozen_record<PrefixedLiteral>(m, "PrefixedLiteral", lr);
    // Kept for `native_literal`, `member_text` and `__str__`, which tell the class itself apart
    // from subclasses.
    g_literal_type = (PyTypeObject *) literal.ptr();
    literal.def(
        "negate",
        [](nb::handle self) {
            const PrefixedLiteral &l = record_self<PrefixedLiteral>(self.ptr());
            nb::object one = nb::int_(1);
            // The subtraction is done by Python, so a polarity of 1 gives 0 and 0 gives 1. The
            // result is always made by `new_literal`, even when `self` is a subclass instance.
            nb::object pol = steal_checked(PyNumber_Subtract(one.ptr(), from_obj(l.polarity).ptr()));
            return new_literal(l.prefix, to_obj(pol), l.atom);
        },
        nb::sig("def negate(self) -> PrefixedLiteral"),
        "The complementary literal: the same prefix and atom, polarity 1 - polarity.");
    literal.def(
        "substitute",
        [](nb::handle self, nb::handle subst) {
            const PrefixedLiteral &l = record_self<PrefixedLiteral>(self.ptr());
            // Only the prefix changes: the substitution's own `apply` maps it, and the polarity
            // and atom objects are reused unchanged in the new literal.
            nb::object prefix = attr(subst, "apply")(from_obj(l.prefix));
            return new_literal(prefix_value(prefix), l.polarity, l.atom);
        },
        "subst"_a.none(), nb::sig("def substitute(self, subst: " PREFIX "PrefixSubstitution) -> PrefixedLiteral"),
        "The literal with its prefix instantiated by subst (one pass).");
    literal.def("variables", [](nb::handle self) {
        // `variables` and `constants` delegate to the prefix object, so they return whatever set
        // that object builds.
        return call_method(from_obj(record_self<PrefixedLiteral>(self.ptr()).prefix), "variables");
    }, nb::sig("def variables(self) -> Set[PrefixVariable]"), "The prefix variables of the prefix, as a new set.");
    literal.def("constants", [](nb::handle self) {
        return call_method(from_obj(record_self<PrefixedLiteral>(self.ptr()).prefix), "constants");
    }, nb::sig("def constants(self) -> Set[PrefixConstant]"), "The prefix constants of the prefix, as a new set.");
    literal.def("to_string", [](nb::handle self) { return literal_text(self); }, "The one-line text.");
    literal.def("__str__", [](nb::handle self) -> nb::object {
        // An instance of the class itself prints directly. A subclass goes through its
        // `to_string`, so overriding that method alone changes `str()` as well.
        if (Py_TYPE(self.ptr()) == g_literal_type)
            return text(literal_text(self));
        return call_method(self, "to_string");
    }, nb::sig("def __str__(self) -> str"));
}

// ---- clauses ---------------------------------------------------------------------------

const char *const kClauseFields[] = {"literals"};

nb::object clause_literals(nb::handle self) {
    // The record is read through `field_of`, so a subclass that redefines `literals` supplies the
    // collection every clause method iterates.
    ClauseValue &c = record_self<ClauseValue>(self.ptr());
    return field_of(self, g_clause_type, c.fields[0], "literals");
}

std::string clause_text(nb::handle self) {
    // Each member is rendered with `member_text`, which honours a subclass's `to_string`. The
    // texts are combined by the core's `clause_text`.
    std::vector<std::string> texts;
    for (nb::handle lit : clause_literals(self)) {
        poll_interrupt();
        texts.push_back(member_text(lit));
    }
    return pf::clause_text(std::move(texts));
}

// `set().union(*(lit.<name>() for lit in clause.literals))`: every literal's
// part first, then the parts added to one new set in order.
nb::object union_of(nb::handle self, const char *name) {
    // Every literal's call completes before the set is touched. If any literal raises, the
    // exception leaves before a set is built. For parts {V1} and {V1, V2}, the result is {V1, V2}.
    nb::list parts;
    for (nb::handle lit : clause_literals(self)) {
        poll_interrupt();
        parts.append(call_method(lit, name));
    }
    nb::object all = steal_checked(PySet_New(nullptr));
    for (nb::handle part : parts) {
        poll_interrupt();
        call_method(all, "update", {part});
    }
    return all;
}

void bind_clause_record(nb::module_ &m) {
    Record<ClauseValue> r;
    r.doc = "A set of prefixed literals; ``PrefixedClause()`` is the empty clause. Prints its literals' texts "
            "sorted, as \"[ P^0:c0, Q^1:c0.V1 ]\" (\"[]\" when empty).";
    r.module = "orvanta.constructive.resolution";
    // The single field defaults to a new empty frozen set built by a factory, so
    // `PrefixedClause()` is the empty clause.
    r.fields = {{"literals", "FrozenSet[PrefixedLiteral]",
                 [](const ClauseValue &c) -> nb::object { return c.fields[0].is_valid() ? c.fields[0] : nb::none(); },
                 kFactoryDefault, steal_checked(PyFrozenSet_New(nullptr))}};
    // The collection is stored as given, not converted to a frozen set. Its equality and hash are
    // then those of whatever the caller passed.
    r.make = [](ClauseValue *p, const RecordArgs &a) { new (p) ClauseValue(nb::borrow(a[0])); };
    // Comparison and hashing use the one stored field only, and the hash is asked of that
    // collection at each call.
    r.equal = [](const ClauseValue &a, const ClauseValue &b) { return fields_equal(a.fields, b.fields, 1); };
    r.hash = [](const ClauseValue &c) { return fields_hash(c.fields, 1); };
    r.repr = [](const ClauseValue &c) { return fields_repr((PyObject *) c.self_py(), kClauseFields, c.fields, 1); };
    r.gc_slots = host_fields_slots<ClauseValue>();
    auto clause = bind_frozen_record<ClauseValue>(m, "PrefixedClause", r);
    g_clause_type = (PyTypeObject *) clause.ptr();
    clause.def("__reduce__", [](nb::handle self) {
        // The actual type is used, so a subclass instance is rebuilt as that subclass. The
        // literals are read through `clause_literals`, so a redefined field is what gets pickled.
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())), nb::make_tuple(clause_literals(self)));
    });
    clause.def("__len__", [](nb::handle self) {
        Py_ssize_t n = PyObject_Length(clause_literals(self).ptr());
        // `PyObject_Length` returns a negative value only with a Python error set, which is raised
        // here.
        if (n < 0)
            throw nb::python_error();
        return n;
    }, nb::sig("def __len__(self) -> int"));
    clause.def("is_empty", [](nb::handle self) {
        Py_ssize_t n = PyObject_Length(clause_literals(self).ptr());
        if (n < 0)
            throw nb::python_error();
        return n == 0;
    }, nb::sig("def is_empty(self) -> bool"), "Whether the clause has no literals.");
    clause.def(
        "substitute",
        [](nb::handle self, nb::handle subst) {
            // A mutable set collects the substituted literals and is then frozen. Two literals
            // that become equal under `subst` leave one member, so the new clause may be shorter
            // than `self`.
            nb::object set = steal_checked(PySet_New(nullptr));
            for (nb::handle lit : clause_literals(self)) {
                poll_interrupt();
                // The literal's own `substitute` is looked up, so a subclass override is used. A
                // literal without one raises here.
                if (PySet_Add(set.ptr(), attr(lit, "substitute")(subst).ptr()) < 0)
                    throw nb::python_error();
            }
            return new_clause(steal_checked(PyFrozenSet_New(set.ptr())));
        },
        "subst"_a.none(), nb::sig("def substitute(self, subst: " PREFIX "PrefixSubstitution) -> PrefixedClause"),
        "Every literal instantiated by ``subst``; literals that become equal merge.");
    clause.def("variables", [](nb::handle self) { return union_of(self, "variables"); },
               nb::sig("def variables(self) -> Set[PrefixVariable]"));
    clause.def("constants", [](nb::handle self) { return union_of(self, "constants"); },
               nb::sig("def constants(self) -> Set[PrefixConstant]"));
    clause.def("to_string", [](nb::handle self) { return text(clause_text(self)); },
               nb::sig("def to_string(self) -> str"));
    clause.def("__str__", [](nb::handle self) -> nb::object {
        // The same exact-type rule as the literal's `__str__`: subclasses print through their
        // `to_string`.
        if (Py_TYPE(self.ptr()) == g_clause_type)
            return text(clause_text(self));
        return call_method(self, "to_string");
    }, nb::sig("def __str__(self) -> str"));
}

// ---- derivation steps --------------------------------------------------------------------

const char *const kStepFields[] = {"id", "rule_name", "premise_ids", "clause", "substitution", "parent_literals"};

template <size_t I> nb::object step_field(const StepValue &s) {
    // A field that was never set reads as None rather than an invalid object.
    return s.fields[I].is_valid() ? s.fields[I] : nb::none();
}

nb::object step_field_of(nb::handle self, size_t i) {
    StepValue &s = record_self<StepValue>(self.ptr());
    // The index must be below `StepValue::kFields`; it also selects the attribute name in
    // `kStepFields` for subclass instances.
    return field_of(self, g_step_type, s.fields[i], kStepFields[i]);
}

nb::object step_to_dict(nb::handle self) {
    nb::dict d;
    // The keys and their order come from the core's `kStepDict`. Premises become a list, the
    // clause its `to_string` text, and the substitution its own `to_dict`.
    for (const pf::StepKey &k : pf::kStepDict) {
        switch (k.entry) {
        case pf::StepEntry::Id: d[k.key] = step_field_of(self, 0); break;
        case pf::StepEntry::Rule: d[k.key] = step_field_of(self, 1); break;
        case pf::StepEntry::Premises: d[k.key] = nb::list(step_field_of(self, 2)); break;
        case pf::StepEntry::Clause: d[k.key] = text(method_text(step_field_of(self, 3), "to_string")); break;
        case pf::StepEntry::Substitution: d[k.key] = call_method(step_field_of(self, 4), "to_dict"); break;
        }
    }
    return d;
}

void bind_step_record(nb::module_ &m) {
    Record<StepValue> r;
    r.doc = "One step of a prefixed derivation: the clause, the rule that gave it, the ids of the steps it came "
            "from, the prefix substitution under which it was obtained and the complementary pair it resolved, "
            "if any.";
    r.module = "orvanta.constructive.resolution";
    r.fields = {
        {"id", "str", &step_field<0>},
        {"rule_name", "str", &step_field<1>},
        {"premise_ids", "Tuple[str, ...]", &step_field<2>},
        {"clause", "PrefixedClause", &step_field<3>},
        {"substitution", PREFIX "PrefixSubstitution", &step_field<4>, kFactory},
        {"parent_literals", "Optional[Tuple[PrefixedLiteral, PrefixedLiteral]]", &step_field<5>, kField, nb::none()},
    };
    r.make = [](StepValue *p, const RecordArgs &a) {
        new (p) StepValue();
        // The six arguments are stored in declaration order, without conversion, matching the
        // indices used by `step_field<I>`.
        for (size_t i = 0; i < StepValue::kFields; ++i)
            p->fields[i] = nb::borrow(a[i]);
    };
    // Equality and hash cover all six fields. A step's hash therefore asks each field for one,
    // including the substitution, at every call.
    r.equal = [](const StepValue &a, const StepValue &b) { return fields_equal(a.fields, b.fields, StepValue::kFields); };
    r.hash = [](const StepValue &s) { return fields_hash(s.fields, StepValue::kFields); };
    r.repr = [](const StepValue &s) {
        return fields_repr((PyObject *) s.self_py(), kStepFields, s.fields, StepValue::kFields);
    };
    r.gc_slots = host_fields_slots<StepValue>();
    auto step = bind_frozen_record<StepValue>(m, "PrefixedResolutionStep", r);
    g_step_type = (PyTypeObject *) step.ptr();
    step.def("__reduce__", [](nb::handle self) {
        nb::list args;
        for (size_t i = 0; i < StepValue::kFields; ++i)
            args.append(step_field_of(self, i));
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())), nb::tuple(args));
    });
    step.def("to_dict", &step_to_dict, nb::sig("def to_dict(self) -> Dict[str, Any]"),
             "Keys \"id\", \"rule\", \"premises\", \"clause\" (text), \"substitution\".");
}

// ---- proof results -----------------------------------------------------------------------

nb::object result_to_dict(nb::handle r) {
    // A result is a mutable Python record, so every field is read through attributes at call time.
    // Keys and order follow the core's `kResultDict`.
    nb::dict d;
    for (const pf::ResultKey &k : pf::kResultDict) {
        switch (k.entry) {
        case pf::ResultEntry::IsValid: d[k.key] = attr(r, "is_valid"); break;
        // The target and every premise become infix texts; the other entries are passed on as
        // stored, apart from the substitution and steps.
        case pf::ResultEntry::Target: d[k.key] = text(formula_text(attr(r, "target"))); break;
        case pf::ResultEntry::Premises: {
            nb::list premises;
            for (nb::handle p : attr(r, "premises"))
                premises.append(text(formula_text(p)));
            d[k.key] = premises;
            break;
        }
        case pf::ResultEntry::Multiplicity: d[k.key] = attr(r, "multiplicity"); break;
        case pf::ResultEntry::EmptyClauseId: d[k.key] = attr(r, "empty_clause_id"); break;
        case pf::ResultEntry::Substitution: d[k.key] = call_method(attr(r, "substitution"), "to_dict"); break;
        case pf::ResultEntry::Steps: {
            nb::list steps;
            for (nb::handle s : attr(r, "steps")) {
                poll_interrupt();
                // Each step is asked for its own `to_dict`, so a step subclass shapes its entry.
                steps.append(call_method(s, "to_dict"));
            }
            d[k.key] = steps;
            break;
        }
        }
    }
    return d;
}

// The steps as the report shows them.
std::vector<pf::Report::Step> report_steps(nb::handle steps) {
    std::vector<pf::Report::Step> out;
    for (nb::handle s : steps) {
        poll_interrupt();
        pf::Report::Step line;
        line.id = str_of(attr(s, "id"));
        line.clause = method_text(attr(s, "clause"), "to_string");
        line.rule = str_of(attr(s, "rule_name"));
        nb::object ids = attr(s, "premise_ids");
        // Premise ids are joined only when there are any. An initial clause's empty tuple leaves
        // the report's field at its default.
        if (truthy(ids))
            line.premises = join_texts(", ", ids);
        out.push_back(std::move(line));
    }
    return out;
}

std::string result_to_string(nb::handle r) {
    pf::Report rep;
    rep.target = formula_text(attr(r, "target"));
    nb::object premises = attr(r, "premises");
    if (truthy(premises)) {
        // The premise list is created only for a truthy `premises`. An empty or false value leaves
        // the optional unset, which the report treats differently from an empty list.
        rep.premises.emplace();
        for (nb::handle p : premises)
            rep.premises->push_back(formula_text(p));
    }
    rep.valid = truthy(attr(r, "is_valid"));
    rep.multiplicity = str_of(attr(r, "multiplicity"));
    nb::object steps = attr(r, "steps");
    if (truthy(steps))
        rep.steps = report_steps(steps);
    // Each mapping entry is expected to pair a key with a `name` attribute with an iterable of
    // symbols that each have a `name`. A binding of V1 to (c0, c1), for example, gives var "V1"
    // and word ["c0", "c1"].
    nb::object mapping = attr(attr(r, "substitution"), "mapping");
    if (truthy(mapping)) {
        rep.bindings.emplace();
        for (nb::handle item : call_method(mapping, "items")) {
            poll_interrupt();
            std::vector<std::string> word;
            std::string var = str_of(attr(item[0], "name"));
            for (nb::handle sym : item[1])
                word.push_back(str_of(attr(sym, "name")));
            rep.bindings->push_back({std::move(var), std::move(word)});
        }
    }
    return pf::report_text(rep);
}

}  // namespace

// ---- shared with prefixed.cpp -------------------------------------------------------------

nb::object new_clause(nb::object literals) {
    // The instance is always of the clause class itself, whatever subclass a caller uses
    // elsewhere, with the collection stored as given.
    return new_in_place<ClauseValue>(nb::handle((PyObject *) g_clause_type), std::move(literals));
}

nb::object new_step(nb::object id, nb::object rule_name, nb::object premise_ids, nb::object clause,
                    nb::object substitution, nb::object parent_literals) {
    nb::object o = new_in_place<StepValue>(nb::handle((PyObject *) g_step_type));
    // The six fields are moved in after construction, in the same order as `kStepFields`.
    StepValue *s = nb::inst_ptr<StepValue>(o);
    s->fields[0] = std::move(id);
    s->fields[1] = std::move(rule_name);
    s->fields[2] = std::move(premise_ids);
    s->fields[3] = std::move(clause);
    s->fields[4] = std::move(substitution);
    s->fields[5] = std::move(parent_literals);
    return o;
}

nb::object new_literal(const ObjRef &prefix, const ObjRef &polarity, const ObjRef &atom) {
    // The core literal is created without a class argument, unlike `lr.make`, and wrapped for
    // Python.
    return from_obj(ObjRef(new PrefixedLiteral(prefix, polarity, atom)));
}

// The registered class is called with no arguments; this fails before `register` has run.
nb::object new_substitution() { return g_prefixed.substitution.get()(); }

const PrefixedLiteral *native_literal(nb::handle h) {
    // `PyObject_TypeCheck` accepts subclasses, unlike the exact `Py_TYPE` comparisons used for
    // rendering. A subclass instance still yields its core record here.
    if (!PyObject_TypeCheck(h.ptr(), g_literal_type))
        return nullptr;
    return &record_self<PrefixedLiteral>(h.ptr());
}

std::string values_text(const Object *atom, nb::handle polarity, nb::handle prefix) {
    // The atom's signed text, then the host's `str` of the polarity and of the prefix, combined by
    // the core's `signed_text`.
    std::string a = signed_formula_text(atom);
    const std::string pol = str_of(polarity);
    return signed_text(std::move(a), pol, str_of(prefix));
}

std::string member_text(nb::handle lit) {
    // Only the exact literal class is rendered natively. Everything else, subclasses and foreign
    // objects alike, must provide `to_string`.
    if (Py_TYPE(lit.ptr()) == g_literal_type)
        return literal_text(lit);
    return method_text(lit, "to_string");
}

void bind_prefixed_records(nb::module_ &m, nb::module_ &sub) {
    bind_literal_record(m);
    bind_clause_record(m);
    bind_step_record(m);
    sub.def("register", [](nb::handle result, nb::handle substitution) {
        // A later call replaces both classes. The step record's `substitution` default is pointed
        // at the new class, so steps built afterwards get a fresh instance of it.
        g_prefixed.result = nb::borrow(result);
        g_prefixed.substitution = nb::borrow(substitution);
        set_record_factory(nb::handle((PyObject *) g_step_type), "substitution", substitution);
    });
    sub.def("result_to_dict", [](nb::handle r) { return result_to_dict(r); });
    sub.def("result_to_string", [](nb::handle r) { return text(result_to_string(r)); });
}

#undef PREFIX

}  // namespace py
}  // namespace orv
