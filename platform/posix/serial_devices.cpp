// Serial ports by device path on Linux: which names are paths, the device
// behind a COM name, and the walk over the system's serial devices that
// discovery makes once the COM numbers are done; see serial_devices.h.
//
// The walk takes each folder's entries in name order (a folder is read once
// per entry taken, which costs nothing next to a probe) and remembers the
// devices it passed by device number, so a device with a stable name and a
// kernel name is tried once, under its stable name.
#include "platform/serial_devices.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/dosdevices.h"

static_assert(SERIAL_PATH_SIZE >= PATH_MAX, "a path of any length the system takes fits");

namespace {

constexpr char kFoldersVariable[] = "VEXILOR_SERIAL_FOLDERS";
constexpr char kStableFolder[] = "/dev/serial/by-id";
constexpr char kDeviceFolder[] = "/dev";
// Kernel names of USB serial adapters and modems. The on-board ttyS* ports
// are left out: there are dozens, and each would cost a probe's waits.
const char* const kDevicePrefixes[] = {"ttyUSB", "ttyACM"};
constexpr char kFolderSeparator = ':';
constexpr uint32_t kMaxFolders = 8;
constexpr uint32_t kMaxDevices = 64;     // devices walked, at most
constexpr size_t kEntryNameSize = NAME_MAX + 1;

// The folders to walk: $VEXILOR_SERIAL_FOLDERS split at ':', else the
// system's two. `buffer` holds the split copy of the variable.
uint32_t search_folders(char* buffer, size_t size, const char* (&folders)[kMaxFolders])
{
    const char* listed = getenv(kFoldersVariable);
    if (listed == nullptr) {
        folders[0] = kStableFolder;
        folders[1] = kDeviceFolder;
        return 2;
    }
    int n = snprintf(buffer, size, "%s", listed);
    if (n < 0 || (size_t)n >= size)
        return 0;
    uint32_t count = 0;
    char* p = buffer;
    while (*p != '\0' && count < kMaxFolders) {
        char* end = strchr(p, kFolderSeparator);
        if (end != nullptr)
            *end = '\0';
        if (*p != '\0')
            folders[count++] = p;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return count;
}

// In the stable-name folder every entry counts; in the others only the
// kernel names of USB serial devices.
bool entry_wanted(const char* name, bool stable_folder)
{
    if (name[0] == '.')
        return false;
    if (stable_folder)
        return true;
    for (const char* prefix : kDevicePrefixes)
        if (strncmp(name, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

// The wanted entry of `folder` whose name follows `after` ("" for the
// first) in name order; false when there is none.
bool next_entry(const char* folder, bool stable_folder, const char* after, char (&name)[kEntryNameSize])
{
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const struct dirent* entry = readdir(dir)) {
        if (!entry_wanted(entry->d_name, stable_folder))
            continue;
        if (after[0] != '\0' && strcmp(entry->d_name, after) <= 0)
            continue;
        if (found && strcmp(entry->d_name, name) >= 0)
            continue;
        snprintf(name, sizeof name, "%s", entry->d_name);
        found = true;
    }
    closedir(dir);
    return found;
}

}  // namespace

bool SerialPathName(const char* name) { return name != nullptr && name[0] == '/'; }

bool SerialPortPath(const char* name, char* path, size_t size)
{
    if (name == nullptr || path == nullptr || size == 0)
        return false;
    if (SerialPathName(name)) {
        int n = snprintf(path, size, "%s", name);
        return n > 0 && (size_t)n < size;
    }
    uint32_t number = dosdev_port_number(name);
    char entry[DOSDEV_PATH_SIZE];
    if (number == 0 || !dosdev_entry_path(number, entry, sizeof entry))
        return false;
    // The link's own target as the user wrote it (a stable name stays one);
    // a relative one is resolved, and an entry that is no link is the device.
    char target[SERIAL_PATH_SIZE];
    ssize_t n = readlink(entry, target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
        target[n] = '\0';
    } else if (n > 0) {
        if (realpath(entry, target) == nullptr)
            return false;
    } else {
        struct stat info;
        if (lstat(entry, &info) != 0)
            return false;
        snprintf(target, sizeof target, "%s", entry);
    }
    int written = snprintf(path, size, "%s", target);
    return written > 0 && (size_t)written < size;
}

bool SerialSearchPlaces(char* text, size_t size)
{
    if (text == nullptr || size == 0)
        return false;
    char folder[DOSDEV_PATH_SIZE];
    if (!dosdev_folder_text(folder, sizeof folder))
        folder[0] = '\0';
    int n = snprintf(text, size, "%s", folder);
    const char* listed = getenv(kFoldersVariable);
    // /dev/serial/by-id lies in /dev: one name says where both are.
    const char* more = listed == nullptr ? kDeviceFolder : listed;
    for (const char* p = more; n >= 0 && (size_t)n < size && *p != '\0';) {
        const char* end = strchr(p, kFolderSeparator);
        size_t length = end == nullptr ? strlen(p) : (size_t)(end - p);
        if (length > 0)
            n += snprintf(text + n, size - (size_t)n, "%s%.*s", n > 0 ? ", " : "", (int)length, p);
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return n > 0 && (size_t)n < size;
}

uint32_t SerialDevicesEach(SerialDeviceVisit visit, void* context)
{
    if (visit == nullptr)
        return 0;
    char listed[SERIAL_PATH_SIZE];
    const char* folders[kMaxFolders] = {};
    const uint32_t folder_count = search_folders(listed, sizeof listed, folders);
    dev_t seen[kMaxDevices];
    uint32_t seen_count = 0;
    for (uint32_t f = 0; f < folder_count; ++f) {
        char name[kEntryNameSize] = "";
        char after[kEntryNameSize] = "";
        while (seen_count < kMaxDevices && next_entry(folders[f], f == 0, after, name)) {
            snprintf(after, sizeof after, "%s", name);
            char path[SERIAL_PATH_SIZE];
            int n = snprintf(path, sizeof path, "%s/%s", folders[f], name);
            struct stat info;
            if (n <= 0 || (size_t)n >= sizeof path || stat(path, &info) != 0 || !S_ISCHR(info.st_mode))
                continue;
            bool repeat = false;
            for (uint32_t i = 0; i < seen_count && !repeat; ++i)
                repeat = seen[i] == info.st_rdev;
            if (repeat)
                continue;
            seen[seen_count++] = info.st_rdev;
            if (visit(path, context))
                return seen_count;
        }
    }
    return seen_count;
}
