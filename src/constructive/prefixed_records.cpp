// The prefixed literal record of the core.
#include "constructive/prefixed.h"

#include <string_view>

namespace orv {

uint64_t PrefixedLiteral::hash() const {
    uint64_t h = hash_mix(0x9F3A11C7D2B4E605ull, obj_hash(prefix.get()));
    h = hash_mix(h, obj_hash(polarity.get()));
    return hash_mix(h, obj_hash(atom.get()));
}

bool PrefixedLiteral::equals(const Object &other) const {
    auto *o = dynamic_cast<const PrefixedLiteral *>(&other);
    return o && obj_equal(prefix.get(), o->prefix.get()) && obj_equal(polarity.get(), o->polarity.get()) &&
           obj_equal(atom.get(), o->atom.get());
}

std::string PrefixedLiteral::repr() const {
    std::string out = host_text(Shown::QualName, this, "PrefixedLiteral") + "(prefix=";
    obj_repr(prefix.get(), out);
    out += ", polarity=";
    obj_repr(polarity.get(), out);
    out += ", atom=";
    obj_repr(atom.get(), out);
    out += ")";
    return out;
}

std::string PrefixedLiteral::class_text() const { return host_text(Shown::ClassText, this, "PrefixedLiteral"); }

bool PrefixedLiteral::has_attr(const char *name) const {
    std::string_view a(name);
    return a == "prefix" || a == "polarity" || a == "atom";
}

ObjRef PrefixedLiteral::get_attr(const char *name) const {
    std::string_view a(name);
    if (a == "prefix")
        return prefix;
    if (a == "polarity")
        return polarity;
    if (a == "atom")
        return atom;
    return {};
}

ObjRef PrefixedLiteral::rebuild_quantifier(const ObjRef &, const ObjRef &) const {
    throw TypeError("a PrefixedLiteral is not a quantifier");
}

}  // namespace orv
