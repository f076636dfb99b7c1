// Python forms of worlds and Kripke models.
#include "kripke_py.h"


namespace orv {
namespace py {

using namespace nb::literals;

namespace {

Held g_model_class;

// Calls `fn(key, value)` for each item of a mapping, in its order.
template <typename F> void for_items(nb::handle mapping, F fn) {
    if (PyDict_Check(mapping.ptr())) {
        // The dictionary may not change while it is walked: take the items first.
        nb::object items = nb::steal(PyDict_Items(mapping.ptr()));
        if (!items.is_valid())
            throw nb::python_error();
        for (nb::handle kv : items)
            fn(nb::handle(PyTuple_GET_ITEM(kv.ptr(), 0)), nb::handle(PyTuple_GET_ITEM(kv.ptr(), 1)));
        return;
    }
    nb::object items = nb::getattr(mapping, "items")();
    for (nb::handle kv : items) {
        nb::object k = kv[nb::int_(0)], v = kv[nb::int_(1)];
        fn(k, v);
    }
}

nb::object new_set() {
    nb::object s = nb::steal(PySet_New(nullptr));
    if (!s.is_valid())
        throw nb::python_error();
    return s;
}

struct ModelLink {
    nb::object worlds;
    size_t n_worlds = 0;
    PySetsLink rel, val;
};

KripkeModel read_model(nb::handle self, ModelLink &link) {
    KripkeModel m;
    link.worlds = nb::getattr(self, "worlds");
    read_world_list(link.worlds, m.worlds);
    link.n_worlds = m.worlds.size();
    read_world_sets(nb::getattr(self, "relations"), m.relations, link.rel, true);
    read_world_sets(nb::getattr(self, "valuations"), m.valuations, link.val, false);
    return m;
}

void write_model(const KripkeModel &m, ModelLink &link) {
    write_world_list(m.worlds, link.worlds, link.n_worlds);
    write_world_sets(m.relations, link.rel, true);
    write_world_sets(m.valuations, link.val, false);
}

template <typename F> void with_model(nb::handle self, F fn) {
    ModelLink link;
    KripkeModel m = read_model(self, link);
    fn(m);
    write_model(m, link);
}

// `{k: set(v) for k, v in d.items()}`, or a new empty dictionary for None.
nb::object copy_dict_of_sets(nb::handle d) {
    nb::object out = nb::steal(PyDict_New());
    if (d.is_none())
        return out;
    for_items(d, [&](nb::handle k, nb::handle v) {
        nb::object s = nb::steal(PySet_New(v.ptr()));
        if (!s.is_valid())
            throw nb::python_error();
        if (PyObject_SetItem(out.ptr(), k.ptr(), s.ptr()) < 0)
            throw nb::python_error();
    });
    return out;
}

}  // namespace

// ---- shared conversions ------------------------------------------------------------

Ref<World> world_arg(nb::handle h, const char *what) {
    if (!nb::isinstance<World>(h))
        throw TypeError(std::string(what) + " must be a World, got " + PyForeign(h).class_text());
    return Ref<World>(nb::inst_ptr<World>(h));
}

nb::object world_to_py(const World *w) {
    if (void *self = w->self_py())
        return nb::borrow(static_cast<PyObject *>(self));
    return nb::cast(const_cast<World *>(w), nb::rv_policy::take_ownership);
}

void py_set_add(nb::handle set, nb::handle item) {
    if (PySet_Check(set.ptr())) {
        if (PySet_Add(set.ptr(), item.ptr()) < 0)
            throw nb::python_error();
        return;
    }
    nb::getattr(set, "add")(item);
}

void read_world_sets(nb::handle dict, WorldMap<ObjSet> &out, PySetsLink &link, bool worlds_only) {
    link.dict = nb::borrow(dict);
    for_items(dict, [&](nb::handle k, nb::handle v) {
        Ref<World> key = world_arg(k, "a key of a world mapping");
        ObjSet &s = out.get_or_add(key);
        for (nb::handle item : v) {
            if (worlds_only)
                s.insert(ObjRef(world_arg(item, "a member of a world's successor set")));
            else
                s.insert(to_obj(item));
        }
        link.sets.push_back(nb::borrow(v));
        link.sizes.push_back(s.size());
    });
}

static nb::object member_to_py(const ObjRef &o, bool worlds_only) {
    return worlds_only ? world_to_py(static_cast<const World *>(o.get())) : from_obj(o);
}

void write_world_sets(const WorldMap<ObjSet> &m, PySetsLink &link, bool worlds_only) {
    for (size_t k = 0; k < m.size(); ++k) {
        const ObjSet &s = m.value_at(k);
        if (k < link.sets.size()) {
            for (size_t i = link.sizes[k]; i < s.size(); ++i)
                py_set_add(link.sets[k], member_to_py(s.items()[i], worlds_only));
            continue;
        }
        nb::object ns = new_set();
        for (auto &item : s.items())
            py_set_add(ns, member_to_py(item, worlds_only));
        if (PyObject_SetItem(link.dict.ptr(), world_to_py(m.key_at(k)).ptr(), ns.ptr()) < 0)
            throw nb::python_error();
    }
}

nb::object new_world_sets(const WorldMap<ObjSet> &m, bool worlds_only) {
    nb::object d = nb::steal(PyDict_New());
    for (size_t k = 0; k < m.size(); ++k) {
        nb::object ns = new_set();
        for (auto &item : m.value_at(k).items())
            py_set_add(ns, member_to_py(item, worlds_only));
        if (PyDict_SetItem(d.ptr(), world_to_py(m.key_at(k)).ptr(), ns.ptr()) < 0)
            throw nb::python_error();
    }
    return d;
}

void read_world_list(nb::handle list, std::vector<Ref<World>> &out) {
    for (nb::handle item : list)
        out.push_back(world_arg(item, "a member of the world list"));
}

void write_world_list(const std::vector<Ref<World>> &worlds, nb::handle list, size_t read_size) {
    for (size_t i = read_size; i < worlds.size(); ++i) {
        nb::object w = world_to_py(worlds[i]);
        if (PyList_Check(list.ptr())) {
            if (PyList_Append(list.ptr(), w.ptr()) < 0)
                throw nb::python_error();
        } else {
            nb::getattr(list, "append")(w);
        }
    }
}

nb::object model_to_py(const KripkeModel &m) {
    if (!g_model_class.is_valid())
        throw TypeError("the KripkeModel class is not registered");
    nb::object model = g_model_class();
    nb::list worlds;
    for (auto &w : m.worlds)
        worlds.append(world_to_py(w));
    nb::setattr(model, "worlds", worlds);
    nb::setattr(model, "relations", new_world_sets(m.relations, true));
    nb::setattr(model, "valuations", new_world_sets(m.valuations, false));
    return model;
}

// ---- bindings -------------------------------------------------------------------

void bind_kripke(nb::module_ &m) {

    nb::class_<World> world(m, "World",
                            nb::intrusive_ptr<World>([](World *o, PyObject *po) noexcept { o->set_self_py(po); }),
                            nb::is_final());
    world.def(
        "__init__",
        [](nb::pointer_and_handle<World> v, nb::handle id, nb::handle name) {
            if (!PyLong_Check(id.ptr()))
                throw TypeError("World id must be an integer, got " + PyForeign(id).class_text());
            long long i = PyLong_AsLongLong(id.ptr());
            if (i == -1 && PyErr_Occurred())
                throw nb::python_error();
            if (!PyUnicode_Check(name.ptr()))
                throw TypeError("World name must be a str, got " + PyForeign(name).class_text());
            new (v.p) World(i, utf8(name));
        },
        "id"_a, "name"_a);
    world.def_prop_ro("id", [](const World &w) { return w.id; });
    world.def_prop_ro("name", [](const World &w) { return w.name; });
    world.def("__repr__", [](const World &w) { return w.repr(); });
    world.def("__str__", [](const World &w) { return w.name; });
    world.def("__hash__", [](const World &w) { return py_hash(w.hash()); });
    world.def("__eq__", [](const World &a, nb::handle other) -> nb::object {
        if (!nb::isinstance<World>(other))
            return nb::borrow(Py_NotImplemented);
        return nb::bool_(same_world(&a, nb::inst_ptr<World>(other)));
    });
    world.def("__ne__", [](const World &a, nb::handle other) -> nb::object {
        if (!nb::isinstance<World>(other))
            return nb::borrow(Py_NotImplemented);
        return nb::bool_(!same_world(&a, nb::inst_ptr<World>(other)));
    });
    world.def("__reduce__", [](nb::handle self) {
        const World *w = nb::inst_ptr<World>(self);
        return nb::make_tuple(nb::handle((PyObject *) Py_TYPE(self.ptr())), nb::make_tuple(w->id, w->name));
    });
    world.def("__setattr__", [](nb::handle, nb::handle name, nb::handle) { raise_frozen("assign to", name); });
    world.def("__delattr__", [](nb::handle, nb::handle name) { raise_frozen("delete", name); });
    world.attr("__match_args__") = nb::make_tuple("id", "name");
    world.attr("__doc__") = "A possible world in a Kripke model: an immutable (id, name) pair that prints as its name.";
    world.attr("__module__") = "orvanta.constructive.kripke";

    nb::module_ k = m.def_submodule("_kripke", "Native operations of KripkeModel.");
    k.def("register", [](nb::handle cls) { g_model_class = nb::borrow(cls); });
    k.def("init", [](nb::handle self, nb::handle worlds, nb::handle relations, nb::handle valuations) {
        nb::object w = worlds.is_none() ? nb::steal(PyList_New(0)) : nb::steal(PySequence_List(worlds.ptr()));
        if (!w.is_valid())
            throw nb::python_error();
        nb::setattr(self, "worlds", w);
        nb::setattr(self, "relations", copy_dict_of_sets(relations));
        nb::setattr(self, "valuations", copy_dict_of_sets(valuations));
    }, "self"_a, "worlds"_a.none(), "relations"_a.none(), "valuations"_a.none());
    k.def("add_world", [](nb::handle self, nb::handle world) {
        Ref<World> w = world_arg(world, "world");
        with_model(self, [&](KripkeModel &mm) { mm.add_world(w); });
    });
    k.def("add_relation", [](nb::handle self, nb::handle source, nb::handle target) {
        Ref<World> s = world_arg(source, "source"), t = world_arg(target, "target");
        with_model(self, [&](KripkeModel &mm) { mm.add_relation(s, t); });
    });
    k.def("add_valuation", [](nb::handle self, nb::handle world, nb::handle formula) {
        Ref<World> w = world_arg(world, "world");
        ObjRef f = to_obj(formula);
        with_model(self, [&](KripkeModel &mm) { mm.add_valuation(w, f); });
    }, "self"_a, "world"_a.none(), "formula"_a.none());
    k.def("compute_transitive_closure",
          [](nb::handle self) { with_model(self, [](KripkeModel &mm) { mm.compute_transitive_closure(); }); });
    k.def("enforce_monotonicity",
          [](nb::handle self) { with_model(self, [](KripkeModel &mm) { mm.enforce_monotonicity(); }); });
    k.def("is_accessible", [](nb::handle self, nb::handle source, nb::handle target) {
        Ref<World> s = world_arg(source, "source"), t = world_arg(target, "target");
        ModelLink link;
        return read_model(self, link).is_accessible(s.get(), t.get());
    });
    k.def("accessible_worlds", [](nb::handle self, nb::handle world) {
        Ref<World> w = world_arg(world, "world");
        ModelLink link;
        nb::object out = new_set();
        for (auto &v : read_model(self, link).accessible_worlds(w))
            py_set_add(out, world_to_py(v));
        return out;
    });
    k.def("evaluate", [](nb::handle self, nb::handle formula, nb::handle world) {
        Ref<World> w = world_arg(world, "world");
        ObjRef f = to_obj(formula);
        ModelLink link;
        return read_model(self, link).evaluate(f.get(), w);
    }, "self"_a, "formula"_a.none(), "world"_a.none());
    k.def("to_string", [](nb::handle self) {
        ModelLink link;
        return read_model(self, link).to_string();
    });
    k.def("to_dict", [](nb::handle self) {
        ModelLink link;
        KripkeModel::Listing l = read_model(self, link).listing();
        nb::list worlds;
        for (auto &n : l.worlds)
            worlds.append(text(n));
        auto mapping = [](const std::vector<std::pair<std::string, std::vector<std::string>>> &rows) {
            nb::dict d;
            for (auto &[name, items] : rows) {
                nb::list l2;
                for (auto &s : items)
                    l2.append(text(s));
                d[text(name)] = l2;
            }
            return d;
        };
        nb::dict out;
        out["worlds"] = worlds;
        out["relations"] = mapping(l.relations);
        out["valuations"] = mapping(l.valuations);
        return out;
    });
}

}  // namespace py
}  // namespace orv
