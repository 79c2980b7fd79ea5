// Shared between the files of the fake platform only: the virtual clock, the
// count of seam calls, the last-error value, the fault primitive and the
// reset hooks of each family. Tests use fake_platform.h instead.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "platform/win32.h"
#include "tests/support/fake_platform.h"

namespace fake::detail {

extern uint32_t clock_ms;
extern uint32_t tick_step_ms;   // GetTickCount advances the clock by this
extern unsigned seam_calls;
// False after keep_history(false): the logs of calls, writes and sends stay empty.
extern bool history_kept;

// Every seam function calls this first.
inline void count_call() { ++seam_calls; }

void set_last_error(DWORD code);

// True when this call is the one the fault picks; a persistent fault then
// stays armed.
inline bool fires(Fault& f)
{
    if (f.countdown <= 0)
        return false;
    if (f.countdown > 1) {
        --f.countdown;
        return false;
    }
    if (!f.persistent)
        f.countdown = 0;
    return true;
}

// ASCII comparison without case, as the registry compares names.
bool same_name(std::string_view a, std::string_view b);

void reset_serial();
void reset_registry();
void reset_sockets();
void reset_ui();
void reset_critical_sections();

}  // namespace fake::detail
