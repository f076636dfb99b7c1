// The loop of the iterative renderers: a stack of tasks, each either a
// literal to append or an object to render, which may push further tasks.
#pragma once

#include "core/interrupt.h"

#include <string>
#include <vector>

namespace orv {

// Pops tasks until none is left: a task's `lit`, when set, is appended to
// `out`; otherwise `render(task.obj)` runs. Polls for interruption once per
// task.
template <typename Task, typename Render> void render_tasks(std::vector<Task> &st, std::string &out, Render render) {
    while (!st.empty()) {
        poll_interrupt();
        Task t = st.back();
        st.pop_back();
        if (t.lit)
            out += t.lit;
        else
            render(t.obj);
    }
}

}  // namespace orv
