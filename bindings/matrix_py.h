// Shared state of the matrix bindings (matrix.cpp, matrix_tree.cpp).
#pragma once

#include "convert.h"
#include "guard.h"
#include "host.h"
#include "registry.h"

namespace orv {
namespace py {

using namespace nb::literals;

// The module's classes, registered once by `_matrix.register`.
struct MatrixClasses {
    Held position_type, position, tree, printer;
    Held kinds[5];  // the PositionType members, in PositionKind order
    PyObject *field_names[8] = {};
    // Where each field lives in an instance of the class itself (its slots).
    Py_ssize_t offsets[8] = {};
    OverrideGuard *position_guard = nullptr;
    OverrideGuard *tree_guard = nullptr;
    // What the tree class's constructor was when it was registered.
    Held tree_init;
};
extern MatrixClasses g_matrix;
extern const char *const kPositionFields[8];

void require_matrix_registered();
// Field `i` of a position, in the order of `kPositionFields`: read from its
// slot for an instance of the class itself, through the attribute otherwise.
nb::object pos_field(nb::handle pos, int i);
// Stores field `i` of an instance of the class itself.
void set_pos_slot(PyObject *pos, int i, PyObject *value);
// The PositionKind of a PositionType member given as itself; -1 otherwise.
int kind_of_type(nb::handle t);

// matrix_tree.cpp
void register_tree_class(nb::handle tree);
// The integer 0 or 1 (a polarity) as one shared object each.
nb::handle small_int(int v);
void bind_matrix_tree(nb::module_ &sub);

}  // namespace py
}  // namespace orv
