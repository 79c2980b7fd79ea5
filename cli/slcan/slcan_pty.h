// The pseudo-terminal the bridge serves: its master end non-blocking, the
// terminal end in raw mode (the mode stays while nobody has it open), and
// optionally a symlink to the terminal's path. The bridge does not keep the
// terminal end open itself: the master's hangup tells it that no client has
// the port open.
#pragma once

#include <stddef.h>

#include <string>

struct SlcanPty {
    int master = -1;
    std::string path;   // /dev/pts/N
    std::string link;   // the symlink placed, or ""
};

// Opens the terminal and places `link` (when not empty; a symlink in the way
// is replaced, anything else is left alone and fails). False with `error`.
bool OpenSlcanPty(const std::string& link, SlcanPty* pty, std::string* error);

// Drops what the terminal holds for its next reader (written to the master
// and not read by the client that went): how many bytes.
size_t DropSlcanPtyInput(const SlcanPty& pty);

// Removes the link (when it still points at the terminal) and closes both ends.
void CloseSlcanPty(SlcanPty* pty);
