// The pseudo-terminal the bridge serves: its master end in raw mode and
// non-blocking, the terminal end kept open by the bridge itself (so the
// master does not report a hangup while no client has the port open), and
// optionally a symlink to the terminal's path.
#pragma once

#include <string>

struct SlcanPty {
    int master = -1;
    int slave = -1;
    std::string path;   // /dev/pts/N
    std::string link;   // the symlink placed, or ""
};

// Opens the terminal and places `link` (when not empty; a symlink in the way
// is replaced, anything else is left alone and fails). False with `error`.
bool OpenSlcanPty(const std::string& link, SlcanPty* pty, std::string* error);

// Removes the link (when it still points at the terminal) and closes both ends.
void CloseSlcanPty(SlcanPty* pty);
