// COM device names onto the dosdevices folder: the name "\\.\COMn" (or plain
// "COMn") an application passes to CreateFileA stands for the entry "comn" of
// $VEXILOR_DOSDEVICES, else of ~/.vexilor/dosdevices, which is a symlink to a
// tty (/dev/ttyUSB0, a pseudo-terminal, ...). No other name reaches a file.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { DOSDEV_PATH_SIZE = 4096 };

// The port number n of "\\.\COMn" or "COMn" ("COM" in any case, n decimal
// from 1 without leading zeros, at most 2^31 - 1), or 0 when the name has any
// other form.
uint32_t dosdev_port_number(const char* name);

// Writes the path of entry "com<port>" into `path`. False when no folder is
// known (no $VEXILOR_DOSDEVICES and no home) or the path does not fit.
bool dosdev_entry_path(uint32_t port, char* path, size_t size);

// Writes the folder itself, for the user to read: below the home folder as
// "~/...". False as for dosdev_entry_path.
bool dosdev_folder_text(char* text, size_t size);
