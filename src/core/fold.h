// A bottom-up fold over any tree-shaped structure, with an explicit stack:
// the value of a node is computed from the values of its children, so
// structures of any depth are folded without growing the C++ stack.
//
//     struct Sizes {
//         void children(const ObjRef &n, std::vector<ObjRef> &out);  // required
//         int64_t combine(const ObjRef &n, std::span<int64_t> kids); // required
//         bool known(const ObjRef &n, int64_t &out);  // optional: a value without descending
//         void enter(const ObjRef &n);                // optional: before the children of n
//         void leave(const ObjRef &n);                // optional: after n is combined
//     };
//     Sizes w;
//     int64_t total = fold<ObjRef, int64_t>(root, w);
//
// `children` fills `out` (given empty) with the children in order; they are
// visited in that order, each subtree finished before the next. `combine`
// receives the values of the children in the same order. `known` lets a
// walker answer for a node it has already measured (the node is then
// neither entered nor descended into; it is asked for the root too).
// `enter`/`leave` bracket the nodes on the current path: a walker can use
// them to refuse cycles or limit the depth by throwing. Every step calls
// `poll_interrupt()`, so a long fold can be interrupted; an exception from
// any hook leaves the fold with nothing to undo.
//
// A node reached along several paths is folded once per path (the fold
// sees a tree); a walker that wants sharing answers through `known`.
// `Transformer` (visitors.h) is the rebuilding walk over formulas; this
// fold is for computing one value.
#pragma once

#include "core/interrupt.h"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace orv {

template <typename Node, typename Value, typename Walker> Value fold(const Node &root, Walker &w) {
    if constexpr (requires(Value v) { w.known(root, v); }) {
        Value v{};
        if (w.known(root, v))
            return v;
    }
    // The children of every open node wait in one vector (a node's are
    // `kids[first, end)`), so a step allocates nothing once the vectors
    // have grown to the depth of the walk.
    struct Frame {
        Node node;
        size_t first, end, next;
        size_t base;  // the node's first child value in `vals`
    };
    std::vector<Frame> st;
    std::vector<Node> kids, out;
    std::vector<Value> vals;
    auto open = [&](const Node &n) {
        if constexpr (requires { w.enter(n); })
            w.enter(n);
        out.clear();
        w.children(n, out);
        size_t first = kids.size();
        for (Node &c : out)
            kids.push_back(std::move(c));
        st.push_back(Frame{n, first, kids.size(), first, vals.size()});
    };
    open(root);
    while (true) {
        poll_interrupt();
        Frame &f = st.back();
        if (f.next < f.end) {
            Node c = kids[f.next++];
            if constexpr (requires(Value v) { w.known(c, v); }) {
                Value v{};
                if (w.known(c, v)) {
                    vals.push_back(std::move(v));
                    continue;
                }
            }
            open(c);
            continue;
        }
        Value r = w.combine(f.node, std::span<Value>(vals.data() + f.base, vals.size() - f.base));
        vals.erase(vals.begin() + std::ptrdiff_t(f.base), vals.end());
        kids.erase(kids.begin() + std::ptrdiff_t(f.first), kids.end());
        if constexpr (requires { w.leave(f.node); })
            w.leave(f.node);
        st.pop_back();
        if (st.empty())
            return r;
        vals.push_back(std::move(r));
    }
}

}  // namespace orv
