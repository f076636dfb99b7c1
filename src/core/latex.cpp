// Names in LaTeX: the character tables and the one walk over a name.
#include "core/latex.h"

#include "core/interrupt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace orv {

namespace {

// U+00C0 to U+00FF as text-mode commands; null where OT1 has no glyph (eth,
// thorn) or the sign is mathematical (multiplication, division).
const char *const kLatin1Letters[64] = {
    "\\`{A}", "\\'{A}", "\\^{A}", "\\~{A}", "\\\"{A}", "\\AA{}", "\\AE{}", "\\c{C}",
    "\\`{E}", "\\'{E}", "\\^{E}", "\\\"{E}", "\\`{I}", "\\'{I}", "\\^{I}", "\\\"{I}",
    nullptr,  "\\~{N}", "\\`{O}", "\\'{O}", "\\^{O}", "\\~{O}", "\\\"{O}", nullptr,
    "\\O{}",  "\\`{U}", "\\'{U}", "\\^{U}", "\\\"{U}", "\\'{Y}", nullptr,  "\\ss{}",
    "\\`{a}", "\\'{a}", "\\^{a}", "\\~{a}", "\\\"{a}", "\\aa{}", "\\ae{}", "\\c{c}",
    "\\`{e}", "\\'{e}", "\\^{e}", "\\\"{e}", "\\`{\\i}", "\\'{\\i}", "\\^{\\i}", "\\\"{\\i}",
    nullptr,  "\\~{n}", "\\`{o}", "\\'{o}", "\\^{o}", "\\~{o}", "\\\"{o}", nullptr,
    "\\o{}",  "\\`{u}", "\\'{u}", "\\^{u}", "\\\"{u}", "\\'{y}", nullptr,  "\\\"{y}",
};

// U+0391 to U+03A9 and U+03B1 to U+03C9 as math-mode commands.
const char *const kGreekCapitals[25] = {
    "\\mathrm{A}", "\\mathrm{B}", "\\Gamma",   "\\Delta", "\\mathrm{E}", "\\mathrm{Z}", "\\mathrm{H}",
    "\\Theta",     "\\mathrm{I}", "\\mathrm{K}", "\\Lambda", "\\mathrm{M}", "\\mathrm{N}", "\\Xi",
    "\\mathrm{O}", "\\Pi",        "\\mathrm{P}", nullptr,    "\\Sigma",     "\\mathrm{T}", "\\Upsilon",
    "\\Phi",       "\\mathrm{X}", "\\Psi",     "\\Omega",
};
// Indexed by code minus 0x3B1: omicron has no command and stays a plain "o", and U+03C2 (final
// sigma, index 17) gets \varsigma.
const char *const kGreekSmall[25] = {
    "\\alpha", "\\beta",    "\\gamma", "\\delta", "\\epsilon", "\\zeta",  "\\eta",    "\\theta", "\\iota",
    "\\kappa", "\\lambda",  "\\mu",    "\\nu",    "\\xi",      "o",       "\\pi",     "\\rho",   "\\varsigma",
    "\\sigma", "\\tau",     "\\upsilon", "\\varphi", "\\chi",   "\\psi",   "\\omega",
};

// kSigns must stay sorted by `code`, because math_command binary-searches it.
struct Sign {
    uint32_t code;
    const char *math;
};
// Signs of logic and mathematics as math-mode commands, by code.
const Sign kSigns[] = {
    {0x00AC, "\\neg"},         {0x00B1, "\\pm"},        {0x00B5, "\\mu"},          {0x00B7, "\\cdot"},
    {0x00D7, "\\times"},       {0x00F7, "\\div"},       {0x03D5, "\\phi"},         {0x2190, "\\leftarrow"},
    {0x2192, "\\to"},          {0x2194, "\\leftrightarrow"}, {0x21D0, "\\Leftarrow"}, {0x21D2, "\\Rightarrow"},
    {0x21D4, "\\Leftrightarrow"}, {0x2200, "\\forall"}, {0x2203, "\\exists"},      {0x2205, "\\emptyset"},
    {0x2208, "\\in"},          {0x2209, "\\notin"},     {0x2218, "\\circ"},        {0x221E, "\\infty"},
    {0x2227, "\\land"},        {0x2228, "\\lor"},       {0x2229, "\\cap"},         {0x222A, "\\cup"},
    {0x2248, "\\approx"},      {0x2260, "\\neq"},       {0x2261, "\\equiv"},       {0x2264, "\\leq"},
    {0x2265, "\\geq"},         {0x2282, "\\subset"},    {0x2283, "\\supset"},      {0x2286, "\\subseteq"},
    {0x2287, "\\supseteq"},    {0x22A2, "\\vdash"},     {0x22A4, "\\top"},         {0x22A5, "\\bot"},
    {0x22A8, "\\models"},      {0x27F9, "\\Longrightarrow"},
};

// Only U+00C0 to U+00FF; a null entry (such as U+00D7) makes the caller try math_command, where
// kSigns gives \times. Example: U+00E9 is index 0x29 = 41, "\'{e}".
const char *text_command(uint32_t c) {
    return c >= 0xC0 && c <= 0xFF ? kLatin1Letters[c - 0xC0] : nullptr;
}

// The Greek ranges are answered by the tables alone, so U+03A2, which has no letter, yields null
// without a search. Example: U+03C3 is index 18, \sigma.
const char *math_command(uint32_t c) {
    if (c >= 0x391 && c <= 0x3A9)
        return kGreekCapitals[c - 0x391];
    if (c >= 0x3B1 && c <= 0x3C9)
        return kGreekSmall[c - 0x3B1];
    const Sign *end = kSigns + sizeof(kSigns) / sizeof(kSigns[0]);
    // lower_bound gives the first sign whose code is not below `c`; only an equal code is a match,
    // otherwise null.
    const Sign *s = std::lower_bound(kSigns, end, c, [](const Sign &a, uint32_t b) { return a.code < b; });
    return s != end && s->code == c ? s->math : nullptr;
}

void put_ascii(std::string &out, char c, LatexMode mode) {
    const bool math = mode == LatexMode::Math;
    switch (c) {
    // These seven are escaped with a backslash in both modes.
    case '_': case '#': case '$': case '%': case '&': case '{': case '}':
        out += '\\';
        out += c;
        return;
    // Backslash, caret and tilde exist here only as text commands, so math mode wraps them in
    // amsmath's \text.
    case '\\': out += math ? "\\text{\\textbackslash}" : "\\textbackslash{}"; return;
    case '^': out += math ? "\\text{\\textasciicircum}" : "\\textasciicircum{}"; return;
    case '~': out += math ? "\\text{\\textasciitilde}" : "\\textasciitilde{}"; return;
    // Text fonts put other glyphs in these places.
    case '<': out += math ? "<" : "\\textless{}"; return;
    case '>': out += math ? ">" : "\\textgreater{}"; return;
    case '|': out += math ? "|" : "\\textbar{}"; return;
    default: break;
    }
    // Control characters go out in caret notation: XOR with 0x40 turns 0x01 into 'A' and 0x7F into
    // '?'. The caret itself goes back through put_ascii, so it gets its escape for the mode.
    if ((unsigned char) c < 0x20 || c == 0x7f) {
        put_ascii(out, '^', mode);
        put_ascii(out, char(c ^ 0x40), mode);
        return;
    }
    out += c;
}

// A character without a command: its code in angle brackets.
void put_code(std::string &out, const char *code, LatexMode mode) {
    // In math mode the whole code sits in one group with \text around it; in text mode only the
    // brackets need \ensuremath.
    out += mode == LatexMode::Math ? "{\\langle\\text{" : "\\ensuremath{\\langle}";
    out += code;
    out += mode == LatexMode::Math ? "}\\rangle}" : "\\ensuremath{\\rangle}";
}

// The length of the UTF-8 sequence at `s[i]` and its code point; 0 when the
// byte starts no complete sequence. Surrogates (the host's way of keeping
// text that is no Unicode) decode like any other code point.
size_t decode(std::string_view s, size_t i, uint32_t &code) {
    unsigned char b = (unsigned char) s[i];
    // F0 to F4 start four bytes, C2 to DF two; C0, C1 and continuation bytes (80 to BF) give 0.
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // `0x7F >> n` keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. Example: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    code = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char c = (unsigned char) s[i + k];
        // A byte that is no continuation rejects the whole sequence; the caller then shows only
        // the lead byte and reads on from the next byte.
        if ((c & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (c & 0x3F);
    }
    return n;
}

}  // namespace

void append_latex_name(std::string &out, std::string_view name, LatexMode mode) {
    const bool math = mode == LatexMode::Math;
    for (size_t i = 0; i < name.size();) {
        // Polled once per character, since a name may be arbitrarily long.
        poll_interrupt();
        unsigned char b = (unsigned char) name[i];
        if (b < 0x80) {
            put_ascii(out, char(b), mode);
            ++i;
            continue;
        }
        uint32_t code = 0;
        size_t n = decode(name, i, code);
        char buf[16];
        // The byte is shown as 0xHH and skipped alone, so the following bytes are decoded afresh.
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "0x%02X", unsigned(b));
            put_code(out, buf, mode);
            ++i;
            continue;
        }
        i += n;
        // Text commands come first. In math mode they are wrapped in \text, and math commands in
        // text mode are wrapped in \ensuremath. The braces keep a command from running into the
        // letters after it.
        if (const char *t = text_command(code)) {
            if (math)
                out += "\\text{";
            out += t;
            if (math)
                out += '}';
        } else if (const char *m = math_command(code)) {
            out += math ? "{" : "\\ensuremath{";
            out += m;
            out += '}';
        } else {
            // %04X pads to at least four hex digits, as in U+2264; larger codes take more digits
            // and still fit `buf`.
            std::snprintf(buf, sizeof buf, "U+%04X", unsigned(code));
            put_code(out, buf, mode);
        }
    }
}

}  // namespace orv
