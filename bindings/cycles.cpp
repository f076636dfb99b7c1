#include "cycles.h"

#include "convert.h"
#include "guard.h"

#include "constructive/ljt.h"
#include "core/ast.h"

namespace orv {
namespace py {

namespace {

// Reports the references one field value stands for. A node with no Python
// object held by this field alone is queued in `below`, to be entered.
struct FieldVisitor {
    visitproc visit;
    void *arg;
    std::vector<const Node *> below;
    int result = 0;

    void operator()(const Object *o) {
        if (!o || result)
            return;
        if (void *py = o->self_py()) {
            result = visit((PyObject *) py, arg);
            return;
        }
        // Shared with other owners: not this owner's to report.
        if (o->ref_count() != 1)
            return;
        if (o->otype == ObjType::Foreign) {
            if (auto *f = dynamic_cast<const PyForeign *>(o); f && f->obj.is_valid())
                result = visit(f->obj.ptr(), arg);
        } else if (const Node *n = as_node(o)) {
            below.push_back(n);
        }
    }

    int drain() {
        while (!result && !below.empty()) {
            const Node *n = below.back();
            below.pop_back();
            for_each_field(n, *this);
        }
        return result;
    }
};

}  // namespace

namespace {

bool outside_cycles(const Object *o) {
    if (!o)
        return true;
    if (void *py = o->self_py()) {
        PyObject *p = static_cast<PyObject *>(py);
        return !PyObject_IS_GC(p) || !PyObject_GC_IsTracked(p);
    }
    switch (o->otype) {
    case ObjType::Str:
    case ObjType::Sort:
    case ObjType::SymVar: return true;
    case ObjType::Foreign: {
        // A container that is untracked now may be tracked later: only a
        // type the collector never tracks counts.
        auto *f = dynamic_cast<const PyForeign *>(o);
        return f && f->obj.is_valid() && !PyObject_IS_GC(f->obj.ptr());
    }
    case ObjType::Node: return false;
    }
    return false;
}

}  // namespace

void untrack_if_acyclic(PyObject *self, PyTypeObject *type) {
    if (Py_TYPE(self) != type || !PyObject_GC_IsTracked(self) || !nb::inst_ready(self))
        return;
    const Node *n = as_node(nb::inst_ptr<Object>(self));
    if (!n)
        return;
    bool outside = true;
    for_each_field(n, [&](const Object *o) { outside = outside && outside_cycles(o); });
    if (outside)
        PyObject_GC_UnTrack(self);
}

int visit_fields(std::initializer_list<const Object *> fields, visitproc visit, void *arg) {
    FieldVisitor v{visit, arg, {}};
    for (const Object *o : fields)
        v(o);
    return v.drain();
}

int visit_fields(const std::vector<ObjRef> &fields, visitproc visit, void *arg) {
    FieldVisitor v{visit, arg, {}};
    for (const ObjRef &o : fields)
        v(o.get());
    return v.drain();
}

int visit_fields(std::span<const Object *const> fields, visitproc visit, void *arg) {
    FieldVisitor v{visit, arg, {}};
    for (const Object *o : fields)
        v(o);
    return v.drain();
}

int traverse_node(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self))
        return 0;
    const Node *n = as_node(nb::inst_ptr<Object>(self));
    if (!n)
        return 0;
    FieldVisitor v{visit, arg, {}};
    for_each_field(n, v);
    return v.drain();
}

int visit_dict(PyObject *self, visitproc visit, void *arg) {
    PyObject **dict = instance_dict_slot(self);
    if (dict && *dict)
        Py_VISIT(*dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

void clear_dict(PyObject *self) {
    PyObject **dict = instance_dict_slot(self);
    if (dict)
        Py_CLEAR(*dict);
}

namespace {

template <typename T> T *ljt_self(PyObject *self) {
    return nb::inst_ready(self) ? nb::inst_ptr<T>(self) : nullptr;
}

int traverse_sequent(PyObject *self, visitproc visit, void *arg) {
    if (int r = visit_dict(self, visit, arg))
        return r;
    const Sequent *s = ljt_self<Sequent>(self);
    if (!s)
        return 0;
    // Antecedents held through a list other sequents share are no
    // reference of this one: the collector would count them once per
    // sequent.
    if (!s->shares_antecedents())
        if (int r = visit_fields(s->antecedents(), visit, arg))
            return r;
    return visit_fields({s->succedent.get(), s->host_antecedents.get()}, visit, arg);
}

int traverse_proof_node(PyObject *self, visitproc visit, void *arg) {
    if (int r = visit_dict(self, visit, arg))
        return r;
    const LJTProofNode *n = ljt_self<LJTProofNode>(self);
    if (!n)
        return 0;
    if (int r = visit_fields(n->premises, visit, arg))
        return r;
    return visit_fields({n->sequent.get(), n->rule.get(), n->host_premises.get(), n->host_premises_tuple.get()},
                        visit, arg);
}

int traverse_proof_tree(PyObject *self, visitproc visit, void *arg) {
    if (int r = visit_dict(self, visit, arg))
        return r;
    const LJTProofTree *t = ljt_self<LJTProofTree>(self);
    return t ? visit_fields({t->root.get()}, visit, arg) : 0;
}

int clear_sequent(PyObject *self) {
    clear_dict(self);
    if (Sequent *s = ljt_self<Sequent>(self))
        s->host_antecedents.reset();
    return 0;
}

int clear_proof_node(PyObject *self) {
    clear_dict(self);
    if (LJTProofNode *n = ljt_self<LJTProofNode>(self))
        n->host_premises_tuple.reset();
    return 0;
}

int clear_proof_tree(PyObject *self) {
    clear_dict(self);
    if (LJTProofTree *t = ljt_self<LJTProofTree>(self))
        t->root.reset();
    return 0;
}

PyType_Slot g_ljt_slots[3][3] = {
    {{Py_tp_traverse, (void *) &traverse_sequent}, {Py_tp_clear, (void *) &clear_sequent}, {0, nullptr}},
    {{Py_tp_traverse, (void *) &traverse_proof_node}, {Py_tp_clear, (void *) &clear_proof_node}, {0, nullptr}},
    {{Py_tp_traverse, (void *) &traverse_proof_tree}, {Py_tp_clear, (void *) &clear_proof_tree}, {0, nullptr}},
};

}  // namespace

PyType_Slot *ljt_gc_slots(int which) { return g_ljt_slots[which]; }

}  // namespace py
}  // namespace orv
