// The fake platform's clock, error value, user interface and reset: the
// virtual clock moves only by Sleep, fake::advance, reads that wait, and
// GetTickCount while a tick step is set.
#include "tests/support/fake_platform.h"

#include "tests/support/fake_internal.h"

namespace fake::detail {

uint32_t clock_ms = 0;
uint32_t tick_step_ms = 0;
unsigned seam_calls = 0;
bool history_kept = true;

namespace {
DWORD last_error = 0;
std::vector<std::string> boxes;
bool key_pressed = false;
}  // namespace

void set_last_error(DWORD code) { last_error = code; }

bool same_name(std::string_view a, std::string_view b)
{
    // ASCII folding in place: every discovery compares a few dozen names.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

void reset_ui()
{
    last_error = 0;
    boxes.clear();
    key_pressed = false;
}

}  // namespace fake::detail

using namespace fake::detail;

DWORD WINAPI GetTickCount(void)
{
    count_call();
    DWORD now = clock_ms;
    clock_ms += tick_step_ms;
    return now;
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    count_call();
    clock_ms += dwMilliseconds;
}

DWORD WINAPI GetLastError(void)
{
    count_call();
    return last_error;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    count_call();
    last_error = dwErrCode;
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT)
{
    count_call();
    boxes.push_back(std::string(lpCaption ? lpCaption : "") + ": " + (lpText ? lpText : ""));
    return IDOK;
}

HWND WINAPI GetFocus(void)
{
    count_call();
    return nullptr;
}

int _kbhit(void)
{
    count_call();
    return key_pressed ? 1 : 0;
}

namespace fake {

void reset()
{
    clock_ms = 0;
    history_kept = true;
    tick_step_ms = 0;
    seam_calls = 0;
    reset_ui();
    reset_critical_sections();
    reset_serial();
    reset_registry();
    reset_sockets();
}

uint32_t now() { return clock_ms; }
void advance(uint32_t ms) { clock_ms += ms; }
void tick_step(uint32_t ms) { tick_step_ms = ms; }
void keep_history(bool on) { history_kept = on; }
unsigned platform_calls() { return seam_calls; }
std::vector<std::string> message_boxes() { return boxes; }
void press_key() { key_pressed = true; }

}  // namespace fake
