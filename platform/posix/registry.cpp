// The read-only registry on Linux. Pass-thru devices register themselves
// with one JSON file each in ~/.passthru/ ($VEXILOR_PASSTHRU_DIR overrides
// it); the folder is presented as HKLM\Software\PassThruSupport.04.04:
//
//   - every "<name>.json" file is the sub-key <name>, enumerated in file-name
//     order (bytes compared); hidden files and anything not a regular file are
//     left out;
//   - the top-level members of the file's object are its values, names
//     compared without case (the first in the file wins): a string is REG_SZ
//     (its bytes and a terminator), true/false REG_DWORD 1/0, an integer from
//     -2^31 to 2^32 - 1 REG_DWORD (negative ones in two's complement), any
//     other number, null, an array or an object REG_BINARY holding its
//     compact JSON text;
//   - a file that is not a JSON object exists as a sub-key but cannot be
//     opened (ERROR_ACCESS_DENIED); a missing folder means the key does not
//     exist.
//
// Keys are slots of a fixed table; opening takes a snapshot (the sub-key list,
// or the values of a device file) that the key keeps until RegCloseKey.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win32.h"

namespace {

constexpr int kMaxKeys = 64;
constexpr uintptr_t kKeyBase = 0x1000;
constexpr const char kSoftwareName[] = "Software";
constexpr const char kPassThruName[] = "PassThruSupport.04.04";
constexpr const char kFolderVariable[] = "VEXILOR_PASSTHRU_DIR";
constexpr const char kHomeFolder[] = "/.passthru";
constexpr const char kFileSuffix[] = ".json";
constexpr char kPathSeparator = '\\';
constexpr std::streamsize kMaxFileSize = 1 << 20;   // a registration is a few hundred bytes
constexpr LONG kErrorNotEnoughMemory = 8;
// Access rights that would change the registry.
constexpr REGSAM kWriteAccess = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

enum class Level { Machine, Software, PassThru, Device };

struct RegValue {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

struct RegKey {
    bool used = false;
    Level level = Level::Machine;
    std::vector<std::string> subkeys;
    std::vector<RegValue> values;
};

RegKey keys[kMaxKeys];

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string passthru_folder() {
    const char* folder = getenv(kFolderVariable);
    if (folder != nullptr && folder[0] != '\0') return folder;
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::string();
    return std::string(home) + kHomeFolder;
}

bool folder_exists(const std::string& folder) {
    struct stat info;
    return !folder.empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The device files of the folder in file-name order, as (sub-key, file name).
std::vector<std::pair<std::string, std::string>> device_files(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    const size_t suffix_len = strlen(kFileSuffix);
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= suffix_len) continue;
        if (name.compare(name.size() - suffix_len, suffix_len, kFileSuffix) != 0) continue;
        struct stat info;
        std::string path = folder + "/" + name;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        files.push_back(name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& file : files) {
        result.emplace_back(file.substr(0, file.size() - suffix_len), file);
    }
    return result;
}

void put_dword(std::vector<BYTE>* data, uint32_t value) {
    data->push_back((BYTE)(value & 0xFF));
    data->push_back((BYTE)((value >> 8) & 0xFF));
    data->push_back((BYTE)((value >> 16) & 0xFF));
    data->push_back((BYTE)((value >> 24) & 0xFF));
}

RegValue to_value(const std::string& name, const nlohmann::ordered_json& member) {
    RegValue value{name, REG_BINARY, {}};
    const int64_t min_dword = std::numeric_limits<int32_t>::min();
    const int64_t max_dword = std::numeric_limits<uint32_t>::max();
    if (member.is_string()) {
        const std::string& text = member.get_ref<const std::string&>();
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
    } else if (member.is_boolean()) {
        value.type = REG_DWORD;
        put_dword(&value.data, member.get<bool>() ? 1u : 0u);
    } else if (member.is_number_unsigned() && member.get<uint64_t>() <= (uint64_t)max_dword) {
        value.type = REG_DWORD;
        put_dword(&value.data, (uint32_t)member.get<uint64_t>());
    } else if (member.is_number_integer() && !member.is_number_unsigned() &&
               member.get<int64_t>() >= min_dword && member.get<int64_t>() <= max_dword) {
        value.type = REG_DWORD;
        put_dword(&value.data, (uint32_t)member.get<int64_t>());
    } else {
        std::string text = member.dump();
        value.data.assign(text.begin(), text.end());
    }
    return value;
}

// Reads a device file into `values`. ERROR_ACCESS_DENIED when it cannot be
// read or is not a JSON object.
LONG load_device(const std::string& path, std::vector<RegValue>* values) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ERROR_ACCESS_DENIED;
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, (size_t)in.gcount());
        if ((std::streamsize)text.size() > kMaxFileSize) return ERROR_ACCESS_DENIED;
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return ERROR_ACCESS_DENIED;
    values->clear();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        bool duplicate = false;
        for (const RegValue& seen : *values) duplicate = duplicate || same_name(seen.name, it.key().c_str());
        if (!duplicate) values->push_back(to_value(it.key(), it.value()));
    }
    return ERROR_SUCCESS;
}

RegKey* key_of(HKEY h) {
    uintptr_t index = (uintptr_t)h - kKeyBase;
    if ((uintptr_t)h < kKeyBase || index >= (uintptr_t)kMaxKeys || !keys[index].used) return nullptr;
    return &keys[index];
}

// Steps from `level` to its sub-key `name`, filling `out` with the new key's
// snapshot.
LONG step(Level level, const std::string& name, RegKey* out) {
    std::string folder = passthru_folder();
    switch (level) {
        case Level::Machine:
            if (!same_name(name, kSoftwareName)) return ERROR_FILE_NOT_FOUND;
            out->level = Level::Software;
            out->subkeys.clear();
            if (folder_exists(folder)) out->subkeys.push_back(kPassThruName);
            return ERROR_SUCCESS;
        case Level::Software:
            if (!same_name(name, kPassThruName) || !folder_exists(folder)) return ERROR_FILE_NOT_FOUND;
            out->level = Level::PassThru;
            out->subkeys.clear();
            for (const auto& device : device_files(folder)) out->subkeys.push_back(device.first);
            return ERROR_SUCCESS;
        case Level::PassThru: {
            // An exact match first, else the first that differs only in case.
            std::string file;
            for (const auto& device : device_files(folder)) {
                if (device.first == name) { file = device.second; break; }
                if (file.empty() && same_name(device.first, name.c_str())) file = device.second;
            }
            if (file.empty()) return ERROR_FILE_NOT_FOUND;
            out->level = Level::Device;
            out->subkeys.clear();
            return load_device(folder + "/" + file, &out->values);
        }
        case Level::Device:
            return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                          PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    RegKey start;
    if (hKey == HKEY_LOCAL_MACHINE) {
        start.level = Level::Machine;
    } else if (const RegKey* parent = key_of(hKey)) {
        start = *parent;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    if ((samDesired & kWriteAccess) != 0) return ERROR_ACCESS_DENIED;

    // The path may name several levels at once: "Software\PassThruSupport.04.04".
    std::string path = lpSubKey != nullptr ? lpSubKey : "";
    if (!path.empty() && path[0] == kPathSeparator) return ERROR_FILE_NOT_FOUND;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find(kPathSeparator, pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        LONG rc = step(start.level, part, &start);
        if (rc != ERROR_SUCCESS) return rc;
    }
    if (start.level == Level::Machine) {
        *phkResult = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }
    for (int i = 0; i < kMaxKeys; ++i) {
        if (!keys[i].used) {
            keys[i] = start;
            keys[i].used = true;
            *phkResult = (HKEY)(kKeyBase + (uintptr_t)i);
            return ERROR_SUCCESS;
        }
    }
    return kErrorNotEnoughMemory;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD /*lpReserved*/, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME /*lpftLastWriteTime*/) {
    static const std::vector<std::string> machine_subkeys = {kSoftwareName};
    const std::vector<std::string>* subkeys = &machine_subkeys;
    if (hKey != HKEY_LOCAL_MACHINE) {
        const RegKey* key = key_of(hKey);
        if (key == nullptr) return ERROR_INVALID_HANDLE;
        subkeys = &key->subkeys;
    }
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    if (dwIndex >= subkeys->size()) return ERROR_NO_MORE_ITEMS;
    const std::string& name = (*subkeys)[dwIndex];
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = (DWORD)name.size();
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    const RegKey* key = nullptr;
    if (hKey != HKEY_LOCAL_MACHINE) {
        key = key_of(hKey);
        if (key == nullptr) return ERROR_INVALID_HANDLE;
    }
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    const char* wanted = lpValueName != nullptr ? lpValueName : "";
    const RegValue* found = nullptr;
    if (key != nullptr) {
        for (const RegValue& value : key->values) {
            if (same_name(value.name, wanted)) { found = &value; break; }
        }
    }
    if (found == nullptr) return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr) *lpType = found->type;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    DWORD size = (DWORD)found->data.size();
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0) memcpy(lpData, found->data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    RegKey* key = key_of(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    *key = RegKey();
    return ERROR_SUCCESS;
}
