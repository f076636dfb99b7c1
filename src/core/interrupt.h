// Cooperative interruption of long native loops.
//
// Every loop whose length depends on the input (searches, walks over huge
// terms, renderings of large trees) calls `poll_interrupt()` once per
// iteration. The call is a counter increment; about every few milliseconds
// it asks the host whether the user asked to stop (Ctrl-C), through
// `HostHooks::check_interrupt`, which throws the host's error when so. The
// loop unwinds like for any other error, so whatever it changed in caller-
// owned data must be restored by its usual error paths.
#pragma once

#include <cstdint>

namespace orv {

namespace detail {
void poll_interrupt_slow();
// Initial-exec: the core is linked into a loaded extension, where the
// default model would make every poll a call into the dynamic linker.
#if defined(__GNUC__)
extern thread_local uint32_t interrupt_countdown __attribute__((tls_model("initial-exec")));
#else
extern thread_local uint32_t interrupt_countdown;
#endif
}  // namespace detail

inline void poll_interrupt() {
    if (--detail::interrupt_countdown == 0)
        detail::poll_interrupt_slow();
}

}  // namespace orv
