// Walks over a tableau tree whose nodes the host keeps: node objects that a
// caller builds and changes, each holding whatever children it was given.
//
//     struct Nodes {                                        // the host's side
//         void children(const N &n, std::vector<N> &out);   // appends n's children to out, in order
//         const void *identity(const N &n);                 // one address per node
//     };
//     TreeMeasures m = measure_tree(root, nodes);
//
// `N` is the host's handle of a node, which keeps the node alive while the
// walk holds it. A walk reads a node's children when it reaches the node,
// once: a later change to the node's children is seen by a later walk only.
// Nodes are reached in pre-order (a node, then the subtrees of its children
// in order). A subtree shared by several places is walked at each of them;
// a node met again on its own path (a tree whose children lead back to an
// ancestor) would make the walk endless and raises RecursionError. The walk
// keeps an explicit stack and calls `poll_interrupt()` at every node.
#pragma once

#include "core/interrupt.h"
#include "core/object.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orv {

// The nodes from the root down to the node being visited, by identity. The
// first levels are scanned, deeper ones kept in a hash set.
class TreePath {
public:
    // Makes `node` the node at `depth` (1 for the root); false when it is
    // already one of its own ancestors.
    bool enter(const void *node, size_t depth) {
        while (path_.size() >= depth) {
            if (path_.size() > kScanned)
                deep_.erase(path_.back());
            path_.pop_back();
        }
        const size_t n = std::min(path_.size(), kScanned);
        for (size_t i = 0; i < n; ++i)
            if (path_[i] == node)
                return false;
        if (path_.size() >= kScanned && !deep_.insert(node).second)
            return false;
        path_.push_back(node);
        return true;
    }

private:
    static constexpr size_t kScanned = 64;
    std::vector<const void *> path_;
    std::unordered_set<const void *> deep_;
};

// Visits every node of the tree below `root` in pre-order:
// `visit(node, parent_token, depth, descend)` returns the node's token,
// which its children receive (the root receives `root_parent`); the root is
// at depth 1. The visit clears `descend` to leave the node's children
// unread.
template <typename N, typename Token, typename Nodes, typename Visit>
void walk_host_tree(const N &root, Token root_parent, Nodes &nodes, Visit visit) {
    // The children of the open nodes wait on one stack, in order: a level
    // holds the children of one node that are still to visit (in
    // pending[next, end)), their depth and the token they receive. A level
    // is dropped when its last node is taken, so a chain keeps one.
    struct Level {
        size_t begin, next, end, depth;
        Token token;
    };
    std::vector<N> pending{root};
    std::vector<Level> levels;
    levels.push_back({0, 0, 1, 1, std::move(root_parent)});
    TreePath path;
    while (!levels.empty()) {
        poll_interrupt();
        Level &level = levels.back();
        N node = std::move(pending[level.next++]);
        const size_t depth = level.depth;
        if (!path.enter(nodes.identity(node), depth))
            throw RecursionError("maximum recursion depth exceeded: the tableau tree holds a cycle");
        bool descend = true;
        Token token = visit(node, level.token, depth, descend);
        if (level.next == level.end) {
            while (pending.size() > level.begin)
                pending.pop_back();
            levels.pop_back();
        }
        if (!descend)
            continue;
        const size_t begin = pending.size();
        nodes.children(node, pending);
        if (pending.size() > begin)
            levels.push_back({begin, begin, pending.size(), depth + 1, std::move(token)});
    }
}

// The levels and the nodes of a tree, a shared subtree counted at every
// place it occurs.
struct TreeMeasures {
    int64_t depth = 0, size = 0;
};

template <typename N, typename Nodes> TreeMeasures measure_tree(const N &root, Nodes &nodes) {
    TreeMeasures m;
    walk_host_tree(root, 0, nodes, [&m](const N &, int, size_t depth, bool &) {
        ++m.size;
        m.depth = std::max(m.depth, int64_t(depth));
        return 0;
    });
    return m;
}

}  // namespace orv
