// Conversions between the Python forms of worlds and Kripke models and their
// core forms, shared by the Kripke and tableau bindings.
//
// A model (and a tableau branch state) keeps its worlds, relation and
// valuation in ordinary Python lists, dictionaries and sets that callers may
// change. An operation reads them into the core form, runs there, and writes
// back what it added: the core only ever adds, and it keeps the order in
// which it read things, so everything past the read part is new.
#pragma once

#include "convert.h"

#include "constructive/kripke.h"

namespace orv {
namespace py {

Ref<World> world_arg(nb::handle h, const char *what);
nb::object world_to_py(const World *w);
inline nb::object world_to_py(const Ref<World> &w) { return world_to_py(w.get()); }

// One Python dictionary from worlds to sets, as read.
struct PySetsLink {
    nb::object dict;
    std::vector<nb::object> sets;  // the set of each key read, in order
    std::vector<size_t> sizes;     // its size in the core form when read
};

// Reads a dictionary of worlds to sets. `worlds_only`: the members are
// worlds (else any value).
void read_world_sets(nb::handle dict, WorldMap<ObjSet> &out, PySetsLink &link, bool worlds_only);
// Adds to the Python containers what the core form gained since it was read.
void write_world_sets(const WorldMap<ObjSet> &m, PySetsLink &link, bool worlds_only);
// A new dictionary of new sets.
nb::object new_world_sets(const WorldMap<ObjSet> &m, bool worlds_only);

void read_world_list(nb::handle list, std::vector<Ref<World>> &out);
void write_world_list(const std::vector<Ref<World>> &worlds, nb::handle list, size_t read_size);

// The worlds and the relation of a model or a branch state as read: its
// `worlds` list (and its length then) and its `relations` dictionary.
struct FrameLink {
    nb::object worlds;
    size_t n_worlds = 0;
    PySetsLink rel;
};
// Reads `obj.worlds` and `obj.relations`, in that order, into core forms.
void read_frame(nb::handle obj, std::vector<Ref<World>> &worlds, WorldMap<ObjSet> &relations, FrameLink &link);
// Sets `obj.worlds` and `obj.relations` to new containers holding the core
// forms.
void set_frame(nb::handle obj, const std::vector<Ref<World>> &worlds, const WorldMap<ObjSet> &relations);

// `{k: set(v) for k, v in items}`: a new dictionary of new sets from
// key-value pairs (the items of a mapping).
nb::object dict_of_sets(nb::handle items);

// A new instance of the Python `KripkeModel` class holding `m`.
nb::object model_to_py(const KripkeModel &m);

// Calls `add` of a Python set (or any object with `add`).
void py_set_add(nb::handle set, nb::handle item);

void bind_kripke(nb::module_ &m);
void bind_tableau(nb::module_ &m);

}  // namespace py
}  // namespace orv
