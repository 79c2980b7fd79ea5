// The user-interface calls on a console: a message box is one line on
// stderr, there is no focused window, and _kbhit tests stdin for a key.
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {
constexpr const char kDefaultCaption[] = "Error";   // what Windows shows without a caption
}

int WINAPI MessageBoxA(HWND /*hWnd*/, LPCSTR lpText, LPCSTR lpCaption, UINT /*uType*/) {
    fprintf(stderr, "%s: %s\n", lpCaption != nullptr ? lpCaption : kDefaultCaption,
            lpText != nullptr ? lpText : "");
    fflush(stderr);
    return IDOK;
}

HWND WINAPI GetFocus(void) { return nullptr; }

// On a terminal: is a key waiting? A terminal in canonical mode holds keys
// back until Enter, so the test runs in non-canonical mode and restores the
// terminal afterwards; the key stays unread, as with the Windows call.
// Elsewhere (a pipe, a file, /dev/null): 1 as soon as a byte or the end of
// the input can be read, so a program waiting for a key ends by itself.
int _kbhit(void) {
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    struct termios saved;
    // A background job of its controlling terminal would be stopped by
    // SIGTTOU when changing the mode, so it only polls.
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    bool background = foreground >= 0 && foreground != getpgrp();
    if (isatty(STDIN_FILENO) && !background && tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        int rc = poll(&pfd, 1, 0);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return rc > 0 && (pfd.revents & POLLIN) != 0 ? 1 : 0;
    }
    int rc = poll(&pfd, 1, 0);
    return rc > 0 ? 1 : 0;   // POLLIN, POLLHUP (end of input) or POLLNVAL (no stdin)
}
