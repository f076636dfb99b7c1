// Python face of the formula printer.
#include "convert.h"


#include "core/printer.h"

namespace orv {
namespace py {

using namespace nb::literals;

// Maps a notation argument to the printer's enum. Only the exact texts "infix" and "latex" are
// accepted. A value that is not text is not converted: it is reported with the text PyForeign
// gives for it, so passing 1 gives "Unsupported notation: 1".
Notation notation_of(nb::handle notation) {
    if (PyUnicode_Check(notation.ptr())) {
        std::string n = utf8(notation);
        if (n == "infix")
            return Notation::Infix;
        if (n == "latex")
            return Notation::Latex;
        throw ValueError("Unsupported notation: " + n);
    }
    throw ValueError("Unsupported notation: " + PyForeign(notation).str());
}

void bind_parser(nb::module_ &m) {
    m.def(
        "to_string",
        [](nb::handle formula, nb::handle notation) {
            // The notation is checked before the formula is converted, so a bad notation raises
            // ValueError even when the formula is also unusable.
            Notation n = notation_of(notation);
            return to_string(to_obj(formula).get(), n);
        },
        "formula"_a.none(), "notation"_a.none() = "infix",
        nb::sig("def to_string(formula: Union[Term, Formula], notation: str = 'infix') -> str"),
        "The text of a term or formula in the notation \"infix\" (default) or \"latex\" (math-mode content).");
}

}  // namespace py
}  // namespace orv
