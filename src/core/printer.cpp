// Formula printing. Every connective is parenthesised, so the text needs no
// precedence rules; quantifiers extend to the end of the enclosing text.
#include "core/printer.h"

#include "core/latex.h"
#include "core/text_tasks.h"
#include "core/truth_constants.h"
#include "core/visitors.h"

namespace orv {

namespace {

// The printed name of a symbol: its `name` when it has one, else its text.
std::string printed_symbol(const Object *sym) {
    // A missing symbol prints as the text None instead of failing.
    if (!sym)
        return "None";
    switch (sym->otype) {
    case ObjType::Str: return static_cast<const Str *>(sym)->value;
    case ObjType::SymVar: return static_cast<const SymVar *>(sym)->name;
    case ObjType::Foreign: {
        auto *f = static_cast<const Foreign *>(sym);
        // A host symbol with a `name` attribute prints that attribute's host str(); one without
        // prints the host's str() of the whole value, since `get_attr` gives a null reference when
        // the attribute is absent.
        if (ObjRef n = f->get_attr("name"))
            return obj_str(n.get());
        return f->str();
    }
    // Any other stored value, such as a node or a sort used as a symbol, falls back to `obj_str`.
    default: return obj_str(sym);
    }
}

// The name of the sort of a quantifier's bound variable.
std::string sort_name_of(const Object *var) {
    ObjRef sort;
    // The sort comes from the term node itself or, for a host value, from its `sort` attribute;
    // when neither gives one, the bound variable cannot be printed and a TypeError names its
    // class.
    if (const Node *n = as_node(var); n && n->is_term_kind())
        sort = static_cast<const TermNode *>(n)->sort();
    else if (var && var->otype == ObjType::Foreign)
        sort = static_cast<const Foreign *>(var)->get_attr("sort");
    if (!sort)
        throw TypeError("Unsupported bound variable: " + obj_class_name(var));
    // A core sort prints its own name; any other value found as the sort is printed the way a
    // symbol would be.
    if (sort->otype == ObjType::Sort)
        return static_cast<const Sort *>(sort.get())->name;
    return printed_symbol(sort.get());
}

// The text placed between the two operands of a connective, once for plain text and once for
// LaTeX.
struct BinaryPieces {
    const char *infix, *latex;
};

BinaryPieces binary_pieces(NodeKind k) {
    switch (k) {
    case NodeKind::And: return {" & ", " \\land "};
    case NodeKind::Or: return {" | ", " \\lor "};
    case NodeKind::Implies: return {" => ", " \\implies "};
    // Every kind other than And, Or and Implies gets the biconditional pieces.
    default: return {" <=> ", " \\iff "};
    }
}

// In LaTeX the first- and second-order quantifiers share one symbol; plain text marks the
// second-order ones with `_pred` and `_func`.
const char *quantifier_keyword(NodeKind k, bool latex) {
    switch (k) {
    case NodeKind::Forall: return latex ? "\\forall " : "forall ";
    case NodeKind::Exists: return latex ? "\\exists " : "exists ";
    case NodeKind::ForallPred: return latex ? "\\forall " : "forall_pred ";
    case NodeKind::ExistsPred: return latex ? "\\exists " : "exists_pred ";
    case NodeKind::ForallFunc: return latex ? "\\forall " : "forall_func ";
    default: return latex ? "\\exists " : "exists_func ";
    }
}

}  // namespace

void to_string(const Object *root, Notation notation, std::string &out) {
    const bool latex = notation == Notation::Latex;
    // A name as it is, or in LaTeX with every character shown as itself.
    auto name = [&](const std::string &text) {
        if (latex)
            append_latex_name(out, text, LatexMode::Math);
        else
            out += text;
    };
    // Each task either appends a fixed text or prints one object, so nested formulas are printed
    // without one call per level.
    std::vector<TextTask> st{{nullptr, root}};
    run_text_tasks(st, out, [&](const Object *obj) {
        const Node *n = as_node(obj);
        // A null value, a non-node, or one of the abstract base kinds cannot be printed.
        if (!n || n->kind == NodeKind::TermBase || n->kind == NodeKind::FormulaBase)
            throw TypeError("Unsupported AST node type: " + obj_class_name(obj));
        if (is_connective(n)) {
            auto *b = static_cast<const Binary *>(n);
            BinaryPieces pc = binary_pieces(n->kind);
            out += '(';
            // The pieces are pushed in reverse order so that, taken from the back of the stack,
            // they print left to right: And(P, Q) pushes ")", Q, " & ", P and gives "(P & Q)".
            st.push_back({")", nullptr});
            st.push_back({nullptr, b->right.get()});
            st.push_back({latex ? pc.latex : pc.infix, nullptr});
            st.push_back({nullptr, b->left.get()});
            return;
        }
        switch (n->kind) {
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(n);
            // A variable prints by its numeric id, so id 3 gives v3, or v_{3} in LaTeX.
            out += latex ? "v_{" : "v";
            out += std::to_string(v->id);
            if (latex)
                out += '}';
            break;
        }
        case NodeKind::Constant: name(printed_symbol(static_cast<const Constant *>(n)->name.get())); break;
        case NodeKind::FunctionApp: {
            auto *f = static_cast<const FunctionApp *>(n);
            name(printed_symbol(f->func.get()));
            push_arg_list(st, f->args);
            break;
        }
        case NodeKind::PredicateApp: {
            // Falsum and verum get their own LaTeX symbols; plain text prints them by their names
            // like any other predicate.
            if (latex && is_falsum(n)) {
                out += "\\bot";
                break;
            }
            if (latex && is_verum(n)) {
                out += "\\top";
                break;
            }
            auto *p = static_cast<const PredicateApp *>(n);
            name(printed_symbol(p->pred.get()));
            // A predicate with no arguments prints as its bare name, while a function application
            // always gets an argument list.
            if (!p->args.empty())
                push_arg_list(st, p->args);
            break;
        }
        case NodeKind::Equality: {
            auto *e = static_cast<const Equality *>(n);
            st.push_back({nullptr, e->right.get()});
            st.push_back({" = ", nullptr});
            st.push_back({nullptr, e->left.get()});
            break;
        }
        case NodeKind::Not: {
            const Object *op = static_cast<const Not *>(n)->operand.get();
            bool wrap = is_connective(op);
            out += latex ? "\\neg " : "~";
            if (wrap) {
                out += '(';
                st.push_back({")", nullptr});
            }
            st.push_back({nullptr, op});
            break;
        }
        default: {  // quantifiers
            auto *q = static_cast<const Quantifier *>(n);
            out += quantifier_keyword(n->kind, latex);
            // First-order quantifiers show the variable and its sort, for example "forall v0 : s,
            // ".
            if (n->kind == NodeKind::Forall || n->kind == NodeKind::Exists) {
                std::string sort = sort_name_of(q->variable.get());
                // The variable's own text, then " : sort, " and the body.
                std::string var;
                // The variable is printed into a separate string in the same notation, because the
                // sort has to come after it.
                to_string(q->variable.get(), notation, var);
                out += var;
                out += " : ";
                name(sort);
            } else {
                // Second-order quantifiers show only the symbol variable's name, without a sort.
                name(printed_symbol(q->variable.get()));
            }
            out += ", ";
            st.push_back({nullptr, q->body.get()});
            break;
        }
        }
    });
}

// Convenience form of the overload above that returns a new string.
std::string to_string(const Object *node, Notation notation) {
    std::string out;
    to_string(node, notation, out);
    return out;
}

}  // namespace orv
