// Resolves COM device names through the dosdevices folder; see dosdevices.h.
#include "platform/posix/dosdevices.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Compared byte for byte, so only the exact backslash-dot-backslash form is stripped; "COM" after
// it matches in any case.
constexpr const char kDevicePrefix[] = "\\\\.\\";   // \\.\ before the device name
constexpr const char kComName[] = "COM";
constexpr const char kFolderVariable[] = "VEXILOR_DOSDEVICES";
constexpr const char kHomeFolder[] = ".vexilor/dosdevices";
// The largest port number accepted (2^31 - 1). The digit loop checks it after each digit, so the
// 64-bit accumulator never comes near overflow.
constexpr uint32_t kMaxPort = 0x7FFFFFFFu;
constexpr size_t kPasswdBufferSize = 4096;

bool has_prefix_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Home from $HOME, else from the password database.
const char* home_folder(char* buffer, size_t size) {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    // pw_dir points into `buffer`, so the returned name lives only as long as the caller's buffer;
    // dosdev_entry_path keeps it in scope until its snprintf has copied the home folder.
    if (getpwuid_r(getuid(), &entry, buffer, size, &found) != 0 || found == nullptr) return nullptr;
    return found->pw_dir;
}

}  // namespace

uint32_t dosdev_port_number(const char* name) {
    if (name == nullptr) return 0;
    if (strncmp(name, kDevicePrefix, strlen(kDevicePrefix)) == 0) name += strlen(kDevicePrefix);
    if (!has_prefix_nocase(name, kComName)) return 0;
    const char* digits = name + strlen(kComName);
    // A first digit of 1 to 9 rejects an empty number and leading zeros: "COM", "COM0" and "COM07"
    // all give 0.
    if (digits[0] < '1' || digits[0] > '9') return 0;
    uint64_t number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        // "com12": 1, then 1*10+2 = 12. "COM2147483648" passes 2^31 - 1 on its last digit and
        // gives 0.
        number = number * 10 + (uint64_t)(*p - '0');
        if (number > kMaxPort) return 0;
    }
    return (uint32_t)number;
}

bool dosdev_folder_text(char* text, size_t size) {
    const char* folder = getenv(kFolderVariable);
    int written;
    if (folder != nullptr && folder[0] != '\0') {
        written = snprintf(text, size, "%s", folder);
    } else {
        // The "~/" form is text for the user only; it is never expanded and never opened.
        written = snprintf(text, size, "~/%s", kHomeFolder);
    }
    // snprintf returns the length it would have written, so a value of `size` or more means the
    // text was cut.
    return written > 0 && (size_t)written < size;
}

bool dosdev_entry_path(uint32_t port, char* path, size_t size) {
    const char* folder = getenv(kFolderVariable);
    int written;
    if (folder != nullptr && folder[0] != '\0') {
        written = snprintf(path, size, "%s/com%u", folder, (unsigned)port);
    } else {
        char passwd_buffer[kPasswdBufferSize];
        const char* home = home_folder(passwd_buffer, sizeof passwd_buffer);
        if (home == nullptr) return false;
        // For example, home /home/u and port 3 give "/home/u/.vexilor/dosdevices/com3".
        written = snprintf(path, size, "%s/%s/com%u", home, kHomeFolder, (unsigned)port);
    }
    return written > 0 && (size_t)written < size;
}
