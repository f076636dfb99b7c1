/*
 * Compares, prints and hashes sorts, builds the three built-in primitive sorts and reads the sort
 * of a term. Each constructor computes its hash once, from a constant per kind and the sort's
 * parts, and `equals` uses kind, hash and name to turn away most unequal pairs before it compares
 * parts recursively. `repr` gives constructor-style text and `str` the short notation. A function
 * sort's name is its `str` text, built from the domain and codomain when it is constructed.
 */
#include "core/sorts.h"
#include "core/ast.h"

namespace orv {

void append_quoted(std::string &out, const std::string &s);

bool Sort::equals(const Sort &o) const noexcept {
    if (this == &o)
        return true;
    // The cheap checks come first. For function sorts the name spells out the domain and codomain,
    // so unequal ones usually differ here already.
    if (kind != o.kind || hash_ != o.hash_ || name != o.name)
        return false;
    auto same = [](const std::vector<Ref<Sort>> &a, const std::vector<Ref<Sort>> &b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!a[i]->equals(*b[i]))
                return false;
        return true;
    };
    switch (kind) {
    case Kind::Primitive: return true;
    case Kind::Parameterized:
        return same(static_cast<const ParameterizedSort *>(this)->params,
                    static_cast<const ParameterizedSort &>(o).params);
    case Kind::Function: {
        auto *a = static_cast<const FunctionSort *>(this);
        auto &b = static_cast<const FunctionSort &>(o);
        return same(a->domain, b.domain) && a->codomain->equals(*b.codomain);
    }
    }
    // Reached only if `kind` holds none of the three listed values.
    return false;
}

static void join(std::string &out, const std::vector<Ref<Sort>> &v, bool repr) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (i)
            out += ", ";
        out += repr ? v[i]->repr() : v[i]->str();
    }
}

std::string Sort::repr() const {
    std::string out;
    switch (kind) {
    case Kind::Primitive:
        out = "PrimitiveSort(";
        append_quoted(out, name);
        out += ")";
        break;
    case Kind::Parameterized: {
        auto &p = static_cast<const ParameterizedSort *>(this)->params;
        out = "ParameterizedSort(";
        append_quoted(out, name);
        out += ", (";
        join(out, p, true);
        // A single element is given a trailing comma, so it reads as a one-element tuple, `(x,)`.
        if (p.size() == 1)
            out += ",";
        out += "))";
        break;
    }
    case Kind::Function: {
        auto *f = static_cast<const FunctionSort *>(this);
        out = "FunctionSort((";
        join(out, f->domain, true);
        if (f->domain.size() == 1)
            out += ",";
        out += "), " + f->codomain->repr() + ")";
        break;
    }
    }
    return out;
}

std::string Sort::str() const {
    switch (kind) {
    case Kind::Primitive: return name;
    case Kind::Parameterized: {
        // For example, a sort named List with the one parameter Nat prints as "List[Nat]".
        std::string out = name + "[";
        join(out, static_cast<const ParameterizedSort *>(this)->params, false);
        return out + "]";
    }
    // The name was built at construction from the `str` text of the domain and codomain.
    case Kind::Function: return name;
    }
    return name;
}

PrimitiveSort::PrimitiveSort(std::string n) : Sort(Kind::Primitive, std::move(n)) {
    if (name.empty())
        throw ValueError("Sort name cannot be empty.");
    // Mixing in a constant per kind keeps a primitive sort from hashing like a parameterized sort
    // of the same name.
    hash_ = hash_mix(0x50524Dull, hash_string(name));
}

ParameterizedSort::ParameterizedSort(std::string n, std::vector<Ref<Sort>> ps)
    : Sort(Kind::Parameterized, std::move(n)), params(std::move(ps)) {
    if (name.empty())
        throw ValueError("Sort name cannot be empty.");
    uint64_t h = hash_mix(0x504152ull, hash_string(name));
    for (auto &p : params)
        h = hash_mix(h, p->hash());
    hash_ = h;
}

static std::string function_sort_name(const std::vector<Ref<Sort>> &d, const Ref<Sort> &c) {
    std::string out;
    // One domain sort prints bare, as "Nat -> Bool"; any other count is parenthesised, as "(Nat,
    // Ind) -> Bool" or "() -> Bool".
    if (d.size() == 1) {
        out = d[0]->str();
    } else {
        out = "(";
        join(out, d, false);
        out += ")";
    }
    return out + " -> " + c->str();
}

FunctionSort::FunctionSort(std::vector<Ref<Sort>> d, Ref<Sort> c)
    : Sort(Kind::Function, function_sort_name(d, c)), domain(std::move(d)), codomain(std::move(c)) {
    // The arity is mixed in first, then each domain hash in order, then the codomain. The name is
    // not hashed, since it follows from these parts.
    uint64_t h = hash_mix(0x46554Eull, domain.size());
    for (auto &p : domain)
        h = hash_mix(h, p->hash());
    hash_ = hash_mix(h, codomain->hash());
}

// The built-in sorts are shared by every caller for the life of the process.
Sort *sort_ind() {
    // The unary plus turns the capture-free lambda into a plain function pointer. The returned
    // pointer is not counted and stays valid while the process value holds its reference.
    static ProcessValue s(+[] { return ObjRef(new PrimitiveSort("Ind")); });
    return static_cast<Sort *>(s.get().get());
}
Sort *sort_nat() {
    static ProcessValue s(+[] { return ObjRef(new PrimitiveSort("Nat")); });
    return static_cast<Sort *>(s.get().get());
}
Sort *sort_bool() {
    static ProcessValue s(+[] { return ObjRef(new PrimitiveSort("Bool")); });
    return static_cast<Sort *>(s.get().get());
}

// Compatibility is plain structural equality: no sort stands in for another.
bool is_compatible(const Object *expected, const Object *actual) { return obj_equal(expected, actual); }

// Variables, constants and `TermBase` nodes read their stored sort, and function applications
// their return sort. Every other input, including one that is not a node, gets a TypeError naming
// its class.
ObjRef sort_of_term(const Object *term) {
    if (const Node *n = as_node(term)) {
        switch (n->kind) {
        case NodeKind::Variable:
        case NodeKind::Constant:
        case NodeKind::TermBase: return static_cast<const TermNode *>(n)->sort();
        case NodeKind::FunctionApp: return static_cast<const FunctionApp *>(n)->return_sort();
        default: break;
        }
    }
    throw TypeError("Expected a term, got " + obj_class_text(term));
}

}  // namespace orv
