// The fake platform's registry: HKLM\Software\PassThruSupport.04.04 with its
// device sub-keys in memory, read through the four Win32 calls the system
// uses. Keys are counted while open, so tests can check that none leaks.
#include <string.h>

#include <string_view>
#include <vector>

#include "tests/support/fake_internal.h"
#include "tests/support/fake_platform.h"

namespace fake {
namespace {

using detail::count_call;
using detail::same_name;

// The two fixed names above the device sub-keys; descend and child compare them without case, so
// "software" reaches the same node.
constexpr const char kSoftware[] = "SOFTWARE";
constexpr const char kRoot[] = "PassThruSupport.04.04";
// Handles count up from here; reset restores it, so the first open after each reset returns
// 0x7000.
constexpr uintptr_t kFirstKey = 0x7000;

struct Value {
    std::string name;
    DWORD type;
    std::vector<uint8_t> data;
};

struct SubKey {
    std::string name;
    std::vector<Value> values;
    bool fail_open = false;
};

// The four depths of the tree: HKLM, SOFTWARE, the root key and one device sub-key. Only Device
// holds values, and it has no children.
enum class Level { Machine, Software, Root, Device };

// `device` matters only at Level::Device. Sub-keys are only appended until reset, which also
// clears every open key, so a stored index stays valid.
struct Node {
    Level level;
    size_t device;   // index into subkeys for Level::Device
};

struct OpenKey {
    uintptr_t key;
    Node node;
};

struct RegistryState {
    bool root_exists = true;
    std::vector<SubKey> subkeys;
    // The keys open now, few at a time; a vector keeps its room, where a
    // map allocated a node per open, and every discovery opens a dozen.
    std::vector<OpenKey> open;
    uintptr_t next_key = kFirstKey;
};

// A function-local static built on first use, so every function here shares one state.
RegistryState& R()
{
    static RegistryState state;
    return state;
}

// Finds the sub-key without case, or appends it, so enumeration order is the order of first
// mention. A later call spelled differently returns the first entry and keeps its spelling.
SubKey& subkey_named(const std::string& name)
{
    for (auto& k : R().subkeys)
        if (same_name(k.name, name))
            return k;
    R().subkeys.push_back({name, {}, false});
    return R().subkeys.back();
}

// An existing value of the same name, compared without case, keeps its spelling and position and
// gets the new type and data; otherwise the value is appended.
void set_value(const std::string& subkey, const std::string& name, DWORD type,
               std::vector<uint8_t> data)
{
    SubKey& k = subkey_named(subkey);
    for (auto& v : k.values)
        if (same_name(v.name, name)) {
            v.type = type;
            v.data = std::move(data);
            return;
        }
    k.values.push_back({name, type, std::move(data)});
}

// HKLM is predefined and never in the open table. Any other handle counts only while
// RegOpenKeyExA's entry for it has not been removed by RegCloseKey.
bool node_of(HKEY h, Node* node)
{
    if (h == HKEY_LOCAL_MACHINE) {
        *node = {Level::Machine, 0};
        return true;
    }
    for (const OpenKey& k : R().open)
        if (k.key == (uintptr_t)h) {
            *node = k.node;
            return true;
        }
    return false;
}

// The name of the sub-key `index` of a node, in enumeration order; false
// past the last.
bool child(const Node& n, size_t index, std::string_view* name)
{
    // HKLM and SOFTWARE each have one child, at index 0; SOFTWARE's disappears after
    // reg_remove_root.
    switch (n.level) {
    case Level::Machine:
        *name = kSoftware;
        return index == 0;
    case Level::Software:
        *name = kRoot;
        return R().root_exists && index == 0;
    case Level::Root:
        if (index >= R().subkeys.size())
            return false;
        *name = R().subkeys[index].name;
        return true;
    case Level::Device:
        break;
    }
    return false;
}

// One step down the tree; the error code when the step fails.
LONG descend(Node* n, std::string_view name)
{
    // A sub-key marked fail_open fails only when opened by name; enumeration still lists it. Any
    // step below a device key gives ERROR_FILE_NOT_FOUND.
    switch (n->level) {
    case Level::Machine:
        if (same_name(name, kSoftware)) {
            *n = {Level::Software, 0};
            return ERROR_SUCCESS;
        }
        break;
    case Level::Software:
        if (R().root_exists && same_name(name, kRoot)) {
            *n = {Level::Root, 0};
            return ERROR_SUCCESS;
        }
        break;
    case Level::Root:
        for (size_t i = 0; i < R().subkeys.size(); ++i)
            if (same_name(R().subkeys[i].name, name)) {
                if (R().subkeys[i].fail_open)
                    return ERROR_ACCESS_DENIED;
                *n = {Level::Device, i};
                return ERROR_SUCCESS;
            }
        break;
    case Level::Device:
        break;
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace detail {
void reset_registry()
{
    // In place, so the table of open keys keeps its room from test to test.
    RegistryState& r = R();
    r.root_exists = true;
    r.subkeys.clear();
    r.open.clear();
    r.next_key = kFirstKey;
}
}  // namespace detail

void reg_remove_root() { R().root_exists = false; }
void reg_add_subkey(const std::string& subkey) { subkey_named(subkey); }

void reg_set_string(const std::string& subkey, const std::string& name, const std::string& value)
{
    // The terminator is stored too: "ab" becomes 3 bytes.
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    set_value(subkey, name, REG_SZ, std::move(data));
}

void reg_set_dword(const std::string& subkey, const std::string& name, uint32_t value)
{
    // Little-endian: 0x01020304 is stored as 04 03 02 01.
    set_value(subkey, name, REG_DWORD,
              {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)});
}

void reg_set_binary(const std::string& subkey, const std::string& name,
                    const std::vector<uint8_t>& value)
{
    set_value(subkey, name, REG_BINARY, value);
}

void reg_fail_open_subkey(const std::string& subkey) { subkey_named(subkey).fail_open = true; }

int reg_open_keys() { return (int)R().open.size(); }

}  // namespace fake

using namespace fake;
using fake::detail::count_call;
using fake::detail::same_name;

// Empty pieces between backslashes are skipped. For "Software\PassThruSupport.04.04" the loop
// descends at [0,8), then at [9,size), and ends once start is size+1. An empty or null path opens
// a new handle on hKey's own node. Each success adds a table entry that needs its own RegCloseKey.
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    count_call();
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    Node n;
    if (!node_of(hKey, &n))
        return ERROR_INVALID_HANDLE;
    std::string_view path = lpSubKey ? lpSubKey : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            LONG rc = descend(&n, path.substr(start, end - start));
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        start = end + 1;
    }
    // Numbers are never reused before reset, so a closed handle cannot match a later key.
    uintptr_t key = R().next_key++;
    R().open.push_back({key, n});
    *phkResult = (HKEY)key;
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPSTR, LPDWORD, PFILETIME)
{
    count_call();
    Node n;
    if (!node_of(hKey, &n))
        return ERROR_INVALID_HANDLE;
    if (lpName == nullptr || lpcchName == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string_view name;
    if (!child(n, dwIndex, &name))
        return ERROR_NO_MORE_ITEMS;
    // *lpcchName comes in counting the terminator and goes out without it: "SOFTWARE" needs 9 and
    // returns 8. When too small, it is left unchanged.
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    memcpy(lpName, name.data(), name.size());
    lpName[name.size()] = '\0';
    *lpcchName = (DWORD)name.size();
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData)
{
    count_call();
    Node n;
    if (!node_of(hKey, &n))
        return ERROR_INVALID_HANDLE;
    // Only device keys hold values; HKLM, SOFTWARE and the root report every name as missing.
    if (n.level != Level::Device || lpValueName == nullptr)
        return ERROR_FILE_NOT_FOUND;
    for (const auto& v : R().subkeys[n.device].values) {
        if (!same_name(v.name, lpValueName))
            continue;
        if (lpType != nullptr)
            *lpType = v.type;
        // A size query: no data pointer gives the byte count, which includes a string's
        // terminator.
        if (lpData == nullptr) {
            if (lpcbData != nullptr)
                *lpcbData = (DWORD)v.data.size();
            return ERROR_SUCCESS;
        }
        if (lpcbData == nullptr)
            return ERROR_INVALID_PARAMETER;
        // Too small a buffer gets no bytes, only the needed size.
        if (v.data.size() > *lpcbData) {
            *lpcbData = (DWORD)v.data.size();
            return ERROR_MORE_DATA;
        }
        if (!v.data.empty())
            memcpy(lpData, v.data.data(), v.data.size());
        *lpcbData = (DWORD)v.data.size();
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    count_call();
    // HKLM is not in the table; closing it succeeds and changes nothing.
    if (hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    std::vector<OpenKey>& open = R().open;
    for (size_t i = 0; i < open.size(); ++i)
        if (open[i].key == (uintptr_t)hKey) {
            // The vector keeps its room, and a second close of the same handle gives
            // ERROR_INVALID_HANDLE.
            open.erase(open.begin() + (ptrdiff_t)i);
            return ERROR_SUCCESS;
        }
    return ERROR_INVALID_HANDLE;
}
