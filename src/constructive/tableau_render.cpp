// Renderings of tableau trees and results: the ASCII tree, the forest
// markup and the report.
#include "constructive/tableau.h"

#include "core/interrupt.h"
#include "core/latex.h"

#include <cstdint>

namespace orv {

// ---- renderings --------------------------------------------------------------------

std::string render_ascii(const std::vector<RenderNode> &nodes, uint32_t root, const std::string &prefix,
                         bool is_last, const AsciiDelegate &delegate) {
    // Traversal uses an explicit stack instead of recursion; `prefix_len` is the length the shared
    // `pre` buffer had when the entry was pushed, so popping an entry can restore its indentation.
    struct Entry {
        uint32_t node;
        size_t prefix_len;
        bool last;
    };
    std::string out, pre = prefix;
    std::vector<Entry> stack{{root, prefix.size(), is_last}};
    bool first = true;
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        poll_interrupt();
        // Cuts `pre` back to this entry's length, dropping the segments that deeper nodes printed
        // before it appended.
        pre.resize(e.prefix_len);
        const RenderNode &n = nodes[e.node];
        // A newline goes between node lines, never before the first or after the last.
        if (!first)
            out += '\n';
        first = false;
        // The delegate's text stands for the node and its whole subtree: the node's children are
        // never pushed. Without a delegate the node is drawn as usual.
        if (n.delegated && delegate) {
            out += delegate(e.node, pre, e.last);
            continue;
        }
        out += pre;
        out += e.last ? "+-- " : "|-- ";
        out += n.rule;
        if (n.signed_formula) {
            out += " : ";
            out += *n.signed_formula;
        }
        out += n.is_closed ? " [CLOSED]" : " [OPEN]";
        if (!n.clash_details.empty()) {
            out += " (";
            out += n.clash_details;
            out += ')';
        }
        // Under a last child there are no later siblings, so its children get blank space instead
        // of a vertical bar.
        pre += e.last ? "    " : "|   ";
        // Children are pushed in reverse so the first pops first. For children {4, 7}, 7 is pushed
        // as last and 4 on top; 4 prints with "|-- " and 7 with "+-- ".
        for (size_t i = n.children.size(); i-- > 0;)
            stack.push_back({n.children[i], pre.size(), i + 1 == n.children.size()});
    }
    return out;
}

// Upright, each character shown as itself.
std::string latex_rule_text(const std::string &rule) {
    std::string out = "\\mathrm{";
    append_latex_name(out, rule, LatexMode::Math);
    out += '}';
    return out;
}

static std::string latex_rule(const std::string &rule) {
    std::string out = "[";
    out += latex_rule_text(rule);
    out += ']';
    return out;
}

// Returns an empty string when `s` is empty or holds only whitespace.
static std::string strip(const std::string &s) {
    const char *ws = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string render_latex(const std::vector<RenderNode> &nodes, uint32_t root) {
    struct Entry {
        uint32_t node;
        size_t indent;
        bool close;
    };
    std::string out = "\\begin{forest}\n  for tree={math content, parent anchor=south, child anchor=north}";
    // The root sits at indent 2, and each level of children adds 2 more.
    std::vector<Entry> stack{{root, 2, false}};
    while (!stack.empty()) {
        poll_interrupt();
        Entry e = stack.back();
        stack.pop_back();
        out += '\n';
        out.append(e.indent, ' ');
        if (e.close) {
            out += ']';
            continue;
        }
        const RenderNode &n = nodes[e.node];
        std::string label = n.signed_formula ? *n.signed_formula : std::string();
        label += " \\; ";
        if (!n.rule.empty())
            label += latex_rule(n.rule);
        // The cross marks only closed leaves, not closed inner nodes.
        if (n.is_closed && n.children.empty())
            label += " \\times";
        out += "[{";
        // Stripping drops the leading space of " \; " when a node has no signed formula.
        out += strip(label);
        out += '}';
        // The closing entry goes below the children on the stack, so its bracket is printed after
        // the whole subtree.
        stack.push_back({e.node, e.indent, true});
        for (size_t i = n.children.size(); i-- > 0;)
            stack.push_back({n.children[i], e.indent + 2, false});
    }
    out += "\n\\end{forest}";
    return out;
}

std::string tableau_report(const ReportParts &p) {
    std::string out = "=== Intuitionistic Kripke Tableau Proof (IPC) ===";
    if (p.target)
        out += "\nTarget: " + *p.target;
    if (!p.premises.empty()) {
        out += "\nPremises: ";
        for (size_t i = 0; i < p.premises.size(); ++i) {
            if (i)
                out += ", ";
            out += p.premises[i];
        }
    }
    out += "\nStatus: ";
    switch (p.status) {
    case ReportParts::Status::Valid: out += "VALID (Intuitionistically Proven)"; break;
    case ReportParts::Status::Unprovable: out += "UNPROVABLE (Countermodel Found)"; break;
    case ReportParts::Status::Unknown: out += "UNKNOWN (Search Limit Reached)"; break;
    }
    // Size and depth are joined as ready-made text.
    out += "\nTree Size: " + p.size + " nodes, Depth: " + p.depth;
    out += "\n\n--- Derivation Tree ---\n";
    out += p.tree_text;
    // The countermodel section appears only when model text is given.
    if (p.model_text) {
        out += "\n\n--- Falsifying Kripke Countermodel ---\n";
        out += *p.model_text;
    }
    return out;
}

}  // namespace orv
