// Names in LaTeX: any text (a symbol or constant name, a world name, a rule
// name) written so that it compiles under pdflatex with amsmath and shows
// each character as itself, whatever the name holds.
//
// Letters, digits and the other harmless ASCII characters are copied; the
// TeX specials get their escapes or text commands; a control character is
// shown in caret notation (^A, ^?); a Latin-1 letter, a Greek letter or a
// common mathematical sign gets its LaTeX command; any other character (or a
// byte that is no UTF-8) is shown by its code, as <U+2264> in angle
// brackets. The result is plain ASCII, so it needs no input encoding.
#pragma once

#include <string>
#include <string_view>

namespace orv {

enum class LatexMode : uint8_t { Math, Text };

// Appends `name` as a piece of math-mode or text-mode LaTeX.
void append_latex_name(std::string &out, std::string_view name, LatexMode mode);

inline std::string latex_name(std::string_view name, LatexMode mode) {
    std::string out;
    append_latex_name(out, name, mode);
    return out;
}

}  // namespace orv
