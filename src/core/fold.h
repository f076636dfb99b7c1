// A bottom-up fold over any tree-shaped structure, with an explicit stack:
// the value of a node is computed from the values of its children, so
// structures of any depth are folded without growing the C++ stack.
//
//     struct Sizes {
//         void children(const ObjRef &n, std::vector<ObjRef> &out);  // required
//         int64_t combine(const ObjRef &n, std::span<int64_t> kids); // required
//         bool known(const ObjRef &n, int64_t &out);  // optional: a value without descending
//         bool ends(const int64_t &v);                // optional: v is the answer of the fold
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
// `ends` lets a walker stop as soon as the answer is decided (a look-up that
// misses a part misses the whole): a value it answers true for, from `known`
// or `combine`, is returned at once, and no hook is called after it.
// `enter`/`leave` bracket the nodes on the current path: a walker can use
// them to refuse cycles or limit the depth by throwing. Every step calls
// `poll_interrupt()`, so a long fold can be interrupted; an exception from
// any hook leaves the fold with nothing to undo. The children of the open
// nodes wait on one stack, so a fold allocates nothing per node.
//
// A node reached along several paths is folded once per path (the fold
// sees a tree); a walker that wants sharing answers through `known`.
// `Transformer` (visitors.h) is the rebuilding walk over formulas; this
// fold is for computing one value.
//
// `fold_into_nodes` is the same bottom-up order for structures whose nodes
// keep their own value once it is computed (a cache in the node, filled
// once, such as a derivation node's hash or measures): nothing is carried
// on the stack, and a node already filled, or reached again along another
// path, is skipped.
//
//     struct Hashes {
//         bool ready(const N *n);         // required: n keeps its value already
//         bool waits(const N *n);         // required: n's value needs its children's
//         void children(const N *n, std::vector<const N *> &out);  // required: the children
//         void finish(const N *n);        // required: computes and keeps n's value
//         void grown(size_t pending);     // optional: the stack's size after a node is opened
//     };
//     Hashes w;
//     fold_into_nodes(root, w);
//
// `children` fills `out` (given empty) with the children whose values a node
// that waits needs. Such a node is finished after every one of them is
// ready; they are taken from the last to the first (the values do not
// depend on the order). A node that does not wait is finished at once.
// `grown` lets a walker bound the stack by throwing. Every step calls
// `poll_interrupt()`.
#pragma once

#include "core/interrupt.h"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace orv {

template <typename Node, typename Value, typename Walker> Value fold(const Node &root, Walker &w) {
    constexpr bool has_known = requires(Value v) { w.known(root, v); };
    constexpr bool has_ends = requires(const Value &v) { w.ends(v); };
    if constexpr (has_known) {
        Value v{};
        if (w.known(root, v))
            return v;
    }
    // An open node: its children not yet taken wait in pending[begin, ...),
    // the first on top; the values of those done are vals[base, ...).
    struct Frame {
        Node node;
        size_t begin, base;
    };
    std::vector<Frame> st;
    std::vector<Node> pending, kids;
    std::vector<Value> vals;
    auto open = [&](const Node &n) {
        if constexpr (requires { w.enter(n); })
            w.enter(n);
        kids.clear();
        w.children(n, kids);
        st.push_back({n, pending.size(), vals.size()});
        for (size_t i = kids.size(); i-- > 0;)
            pending.push_back(std::move(kids[i]));
    };
    open(root);
    while (true) {
        poll_interrupt();
        Frame &f = st.back();
        if (pending.size() > f.begin) {
            Node c = std::move(pending.back());
            pending.pop_back();
            if constexpr (has_known) {
                Value v{};
                if (w.known(c, v)) {
                    if constexpr (has_ends)
                        if (w.ends(v))
                            return v;
                    vals.push_back(std::move(v));
                    continue;
                }
            }
            open(c);
            continue;
        }
        Value r = w.combine(f.node, std::span<Value>(vals.data() + f.base, vals.size() - f.base));
        if constexpr (has_ends)
            if (w.ends(r))
                return r;
        while (vals.size() > f.base)
            vals.pop_back();
        if constexpr (requires { w.leave(f.node); })
            w.leave(f.node);
        st.pop_back();
        if (st.empty())
            return r;
        vals.push_back(std::move(r));
    }
}

template <typename Node, typename Walker> void fold_into_nodes(const Node &root, Walker &w) {
    if (w.ready(root))
        return;
    struct Item {
        Node node;
        bool opened;
    };
    std::vector<Item> st{{root, false}};
    std::vector<Node> kids;
    while (!st.empty()) {
        poll_interrupt();
        Item it = st.back();
        st.pop_back();
        if (w.ready(it.node))
            continue;
        if (!it.opened && w.waits(it.node)) {
            st.push_back({it.node, true});
            kids.clear();
            w.children(it.node, kids);
            for (const Node &c : kids)
                if (!w.ready(c))
                    st.push_back({c, false});
            if constexpr (requires { w.grown(st.size()); })
                w.grown(st.size());
            continue;
        }
        w.finish(it.node);
    }
}

}  // namespace orv
