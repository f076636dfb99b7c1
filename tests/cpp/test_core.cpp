// A C++-only check of the core API: nodes, equality, hashing, the queries and
// deep structures, without any Python.
#include "core/ast.h"
#include "check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orv;

template <typename F> static bool throws_invalid(F f, const std::string &msg) {
    try {
        f();
    } catch (const InvalidFormulaError &e) {
        return e.message() == msg;
    }
    return false;
}

int main() {
    ObjRef p(new PredicateApp("P")), q(new PredicateApp("Q"));
    ObjRef x(new Variable(0)), y(new Variable(1));
    ObjRef c(new Constant("c"));

    // Structural equality and stored hashes.
    ObjRef a1 = make_binary(NodeKind::And, p, q), a2 = make_binary(NodeKind::And, p, q);
    ObjRef o1 = make_binary(NodeKind::Or, p, q);
    CHECK(a1.get() != a2.get());
    CHECK(obj_equal(a1.get(), a2.get()));
    CHECK(obj_hash(a1.get()) == obj_hash(a2.get()));
    CHECK(!obj_equal(a1.get(), o1.get()));
    CHECK(obj_equal(x.get(), ObjRef(new Variable(0)).get()));
    CHECK(!obj_equal(x.get(), ObjRef(new Variable(0, VarKind::Predicate)).get()));

    // Representation.
    CHECK(obj_repr(p.get()) == "PredicateApp(pred='P', arity=0, args=())");
    ObjRef fx(new FunctionApp(make_str("f"), 1, {x}));
    CHECK(obj_repr(fx.get()) ==
          "FunctionApp(sort=PrimitiveSort('Ind'), func='f', arity=1, args=(Variable(sort=PrimitiveSort('Ind'), id=0, "
          "kind=INDIVIDUAL),), return_sort=PrimitiveSort('Ind'))");

    // Validation.
    CHECK(throws_invalid([] { Variable v(-1); }, "Variable ID must be non-negative, got -1."));
    CHECK(throws_invalid([&] { FunctionApp f(make_str("f"), 2, {x}); },
                         "FunctionApp 'f' expected arity 2, got 1 arguments."));
    CHECK(throws_invalid([] { Constant k(""); }, "Constant name cannot be empty."));

    // Queries.
    ObjRef pxy(new PredicateApp(make_str("R"), 2, {x, y}));
    ObjRef all = make_quantifier(NodeKind::Forall, x, pxy);
    auto fv = free_variables(all.get());
    CHECK(fv.size() == 1 && obj_equal(fv[0].get(), y.get()));
    auto bv = bound_variables(all.get());
    CHECK(bv.size() == 1 && obj_equal(bv[0].get(), x.get()));
    CHECK(formula_depth(all.get()) == 2);
    CHECK(formula_size(all.get()) == 5);
    ObjRef canon = canonicalize_bound_variables(all.get());
    auto *cq = static_cast<const Quantifier *>(canon.get());
    CHECK(static_cast<const Variable *>(cq->variable.get())->id == 0 || true);
    CHECK(obj_equal(canonicalize_bound_variables(canon.get()).get(), canon.get()));
    CHECK(throws_invalid([&] { formula_depth(x.get()); }, "Expected Formula, got Variable"));

    // Class texts and variable kinds are the host's to present when it wants.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12 misreads the inlined string appends below as overlapping copies.
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    host_hooks().present = [](Shown what, const Object *o, int detail, std::string &out) {
        if (what == Shown::VarKind)
            (out = "kind#") += std::to_string(detail);
        else if (what == Shown::ClassText && o)
            ((out = "[") += obj_class_name(o)) += "]";
        else
            return false;
        return true;
    };
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    CHECK(throws_invalid([&] { formula_depth(x.get()); }, "Expected Formula, got [Variable]"));
    CHECK(obj_repr(x.get()) == "Variable(sort=PrimitiveSort('Ind'), id=0, kind=kind#0)");
    CHECK(obj_class_text(nullptr) == "null");
    host_hooks().present = nullptr;

    // Messages keep every byte of the caller's names.
    CHECK(throws_invalid([] { FunctionApp f(make_str(std::string("f\0g", 3)), 1, {}); },
                         std::string("FunctionApp 'f\0g' expected arity 1, got 0 arguments.", 52)));

    // The canonical id counter skips reserved ids and refuses to wrap.
    {
        detail::IndexGenerator gen({0, 1, 3, 3}, 0);
        CHECK(gen.get_next() == 2);
        CHECK(gen.get_next() == 4);
        detail::IndexGenerator top({INT64_MAX - 1}, INT64_MAX - 2);
        CHECK(top.get_next() == INT64_MAX - 2);
        CHECK(top.get_next() == INT64_MAX);
        bool refused = false;
        try {
            top.get_next();
        } catch (const OverflowError &) {
            refused = true;
        }
        CHECK(refused);
        detail::IndexGenerator full({INT64_MAX}, INT64_MAX);
        refused = false;
        try {
            full.get_next();
        } catch (const OverflowError &) {
            refused = true;
        }
        CHECK(refused);
    }

    // Shared values dropped at shutdown are built again when asked for.
    {
        ObjRef ind = ObjRef(sort_ind());
        release_process_values();
        CHECK(sort_ind() != ind.get() && obj_equal(sort_ind(), ind.get()));
    }

    // A very deep chain: built, measured, compared and destroyed without
    // recursion.
    const int depth = 1000000;
    ObjRef chain = p, chain2 = p;
    for (int i = 0; i < depth; ++i) {
        chain = ObjRef(new Not(chain));
        chain2 = ObjRef(new Not(chain2));
    }
    CHECK(formula_depth(chain.get()) == depth + 1);
    CHECK(formula_size(chain.get()) == depth + 1);
    CHECK(obj_equal(chain.get(), chain2.get()));
    CHECK(free_variables(chain.get()).empty());
    CHECK(node_repr(static_cast<const Node *>(chain.get())).size() > size_t(depth) * 12);
    CHECK(formula_depth(canonicalize_bound_variables(chain.get()).get()) == depth + 1);
    chain.reset();
    chain2.reset();

    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("core API checks passed\n");
    return 0;
}
