// Formula printing. Every connective is parenthesised, so the text needs no
// precedence rules; quantifiers extend to the end of the enclosing text.
#include "core/printer.h"

#include "constructive/common.h"
#include "core/interrupt.h"

namespace orv {

namespace {

// One step of the walk: a literal piece of text, or a value still to print.
struct Task {
    const char *lit;
    const Object *obj;
};

bool is_connective(const Object *o) {
    const Node *n = as_node(o);
    if (!n)
        return false;
    switch (n->kind) {
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Iff: return true;
    default: return false;
    }
}

// The printed name of a symbol: its `name` when it has one, else its text.
std::string symbol_text(const Object *sym) {
    if (!sym)
        return "None";
    switch (sym->otype) {
    case ObjType::Str: return static_cast<const Str *>(sym)->value;
    case ObjType::SymVar: return static_cast<const SymVar *>(sym)->name;
    case ObjType::Foreign: {
        auto *f = static_cast<const Foreign *>(sym);
        if (ObjRef n = f->get_attr("name"))
            return obj_str(n.get());
        return f->str();
    }
    default: return obj_str(sym);
    }
}

// The name of the sort of a quantifier's bound variable.
std::string sort_name_of(const Object *var) {
    ObjRef sort;
    if (const Node *n = as_node(var); n && n->is_term_kind())
        sort = static_cast<const TermNode *>(n)->sort();
    else if (var && var->otype == ObjType::Foreign)
        sort = static_cast<const Foreign *>(var)->get_attr("sort");
    if (!sort)
        throw TypeError("Unsupported bound variable: " + obj_class_name(var));
    if (sort->otype == ObjType::Sort)
        return static_cast<const Sort *>(sort.get())->name;
    return symbol_text(sort.get());
}

void push_args(std::vector<Task> &st, const std::vector<ObjRef> &args) {
    st.push_back({")", nullptr});
    for (size_t i = args.size(); i-- > 0;) {
        st.push_back({nullptr, args[i].get()});
        if (i)
            st.push_back({", ", nullptr});
    }
    st.push_back({"(", nullptr});
}

struct BinaryPieces {
    const char *infix, *latex;
};

BinaryPieces binary_pieces(NodeKind k) {
    switch (k) {
    case NodeKind::And: return {" & ", " \\land "};
    case NodeKind::Or: return {" | ", " \\lor "};
    case NodeKind::Implies: return {" => ", " \\implies "};
    default: return {" <=> ", " \\iff "};
    }
}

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
    std::vector<Task> st;
    st.push_back({nullptr, root});
    while (!st.empty()) {
        poll_interrupt();
        Task t = st.back();
        st.pop_back();
        if (t.lit) {
            out += t.lit;
            continue;
        }
        const Node *n = as_node(t.obj);
        if (!n || n->kind == NodeKind::TermBase || n->kind == NodeKind::FormulaBase)
            throw TypeError("Unsupported AST node type: " + obj_class_name(t.obj));
        switch (n->kind) {
        case NodeKind::Variable: {
            auto *v = static_cast<const Variable *>(n);
            out += latex ? "v_{" : "v";
            out += std::to_string(v->id);
            if (latex)
                out += '}';
            break;
        }
        case NodeKind::Constant: out += symbol_text(static_cast<const Constant *>(n)->name.get()); break;
        case NodeKind::FunctionApp: {
            auto *f = static_cast<const FunctionApp *>(n);
            out += symbol_text(f->func.get());
            push_args(st, f->args);
            break;
        }
        case NodeKind::PredicateApp: {
            if (latex && is_falsum(n)) {
                out += "\\bot";
                break;
            }
            if (latex && is_verum(n)) {
                out += "\\top";
                break;
            }
            auto *p = static_cast<const PredicateApp *>(n);
            out += symbol_text(p->pred.get());
            if (!p->args.empty())
                push_args(st, p->args);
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
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *b = static_cast<const Binary *>(n);
            BinaryPieces pc = binary_pieces(n->kind);
            out += '(';
            st.push_back({")", nullptr});
            st.push_back({nullptr, b->right.get()});
            st.push_back({latex ? pc.latex : pc.infix, nullptr});
            st.push_back({nullptr, b->left.get()});
            break;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: {
            auto *q = static_cast<const Quantifier *>(n);
            out += quantifier_keyword(n->kind, latex);
            std::string sort = sort_name_of(q->variable.get());
            // The variable's own text, then " : sort, " and the body.
            std::string var;
            to_string(q->variable.get(), notation, var);
            out += var;
            out += " : ";
            out += sort;
            out += ", ";
            st.push_back({nullptr, q->body.get()});
            break;
        }
        default: {  // second-order quantifiers
            auto *q = static_cast<const Quantifier *>(n);
            out += quantifier_keyword(n->kind, latex);
            out += symbol_text(q->variable.get());
            out += ", ";
            st.push_back({nullptr, q->body.get()});
            break;
        }
        }
    }
}

std::string to_string(const Object *node, Notation notation) {
    std::string out;
    to_string(node, notation, out);
    return out;
}

}  // namespace orv
