// Texts built iteratively from a stack of pieces: each piece is a literal to
// append, or a value still to render, whose rendering may push more pieces.
// The stack is a vector, so values of any depth are rendered without growing
// the C++ stack.
//
//     std::vector<TextTask> st{{nullptr, root}};
//     run_text_tasks(st, out, [&](const Object *o) { ... push pieces ... });
#pragma once

#include "core/interrupt.h"
#include "core/object.h"

#include <string>
#include <vector>

namespace orv {

struct TextTask {
    const char *lit;    // a literal piece, or null
    const Object *obj;  // otherwise the value to render
};

// Pushes "(", a0, ", ", a1, ..., `close` so that they pop in that order.
inline void push_arg_list(std::vector<TextTask> &st, const std::vector<ObjRef> &args, const char *close = ")") {
    st.push_back({close, nullptr});
    for (size_t i = args.size(); i-- > 0;) {
        st.push_back({nullptr, args[i].get()});
        if (i)
            st.push_back({", ", nullptr});
    }
    st.push_back({"(", nullptr});
}

// Pops pieces until the stack is empty: literals are appended to `out`,
// values handed to `render`. Polls for interruption at every piece.
template <typename Render> void run_text_tasks(std::vector<TextTask> &st, std::string &out, Render &&render) {
    while (!st.empty()) {
        poll_interrupt();
        TextTask t = st.back();
        st.pop_back();
        if (t.lit)
            out += t.lit;
        else
            render(t.obj);
    }
}

}  // namespace orv
