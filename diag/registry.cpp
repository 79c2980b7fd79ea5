// The four registry settings. One search finds the device's sub-key below
// HKLM\Software\PassThruSupport.04.04 (the first of the first 32 whose "Name"
// reads "Vexilor" in any case) and reads one value from it; the routines
// differ only in the value and what they make of it. Every key the search
// opens is closed on every path, and nothing is reported: a missing or
// unreadable value is simply absent.
#include "diag/registry.h"

#include <string.h>

#include "platform/win32.h"

namespace {

constexpr char kSoftwareKey[] = "Software";
constexpr char kDevicesKey[] = "PassThruSupport.04.04";
constexpr char kNameValue[] = "Name";
constexpr char kDeviceName[] = "Vexilor";
constexpr char kDebugValue[] = "Debug";
constexpr char kSuppressPopupsValue[] = "SuppressPopups";
constexpr char kBluetoothPortValue[] = "BluetoothPort";
constexpr char kBluetoothIdValue[] = "BluetoothID";
constexpr char kCablePortValue[] = "COM-PORT";
constexpr char kComPrefix[] = "COM";
constexpr DWORD kPortValueSize = 4;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool same_text_any_case(const char* a, const char* b)
{
    while (*a != '\0' && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

// Ends the text read into a REG_NAME_SIZE buffer: registry texts need not
// carry their terminator, and one that fills the buffer is cut at 239.
void end_text(BYTE* text, DWORD size)
{
    text[size < REG_NAME_SIZE ? size : REG_NAME_SIZE - 1] = '\0';
}

bool is_device_key(HKEY key)
{
    BYTE name[REG_NAME_SIZE];
    DWORD size = sizeof name;
    if (RegQueryValueExA(key, kNameValue, nullptr, nullptr, name, &size) != ERROR_SUCCESS)
        return false;
    end_text(name, size);
    return same_text_any_case((const char*)name, kDeviceName);
}

// Finds the device's sub-key and reads `value` from it into `data`, at most
// *size bytes; *size receives the count read, *type (when given) its type.
// True when the value was read.
bool read_device_value(const char* value, BYTE* data, DWORD* size, DWORD* type = nullptr)
{
    HKEY software;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSoftwareKey, 0, KEY_READ, &software) != ERROR_SUCCESS)
        return false;
    HKEY devices;
    if (RegOpenKeyExA(software, kDevicesKey, 0, KEY_READ, &devices) != ERROR_SUCCESS) {
        RegCloseKey(software);
        return false;
    }
    bool found = false;
    for (DWORD index = 0; index < REG_MAX_SUBKEYS; ++index) {
        char name[REG_NAME_SIZE];
        DWORD name_size = sizeof name;
        if (RegEnumKeyExA(devices, index, name, &name_size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY device;
        // A sub-key that cannot be opened ends the search.
        if (RegOpenKeyExA(devices, name, 0, KEY_READ, &device) != ERROR_SUCCESS)
            break;
        bool match = is_device_key(device);
        if (match)
            found = RegQueryValueExA(device, value, nullptr, type, data, size) == ERROR_SUCCESS;
        RegCloseKey(device);
        if (match)
            break;   // the first device wins, with or without the setting
    }
    RegCloseKey(devices);
    RegCloseKey(software);
    return found;
}

// Only the presence of the value counts, not its type or content.
int setting_present(const char* value)
{
    BYTE data[REG_NAME_SIZE];
    DWORD size = sizeof data;
    return read_device_value(value, data, &size) ? 1 : 0;
}

// A port value as text: a text whole with its terminator, or a number as
// "COMn" when `numbers` says so.
int port_text(const char* value, bool numbers, char* name, uint32_t size)
{
    if (name == nullptr || size == 0)
        return 0;
    name[0] = '\0';
    DWORD type = REG_NONE;
    DWORD read = size;
    if (!read_device_value(value, (BYTE*)name, &read, &type))
        return 0;
    if (type == REG_DWORD && read == sizeof(uint32_t)) {
        uint32_t number = 0;
        memcpy(&number, name, sizeof number);
        name[0] = '\0';
        if (!numbers || number == 0)
            return 0;
        // Digits from the end: no formatting call in the registry routines.
        char digits[12];
        size_t n = 0;
        for (; number != 0; number /= 10)
            digits[n++] = (char)('0' + number % 10);
        if (sizeof kComPrefix + n > size)
            return 0;
        memcpy(name, kComPrefix, sizeof kComPrefix - 1);
        for (size_t i = 0; i < n; ++i)
            name[sizeof kComPrefix - 1 + i] = digits[n - 1 - i];
        name[sizeof kComPrefix - 1 + n] = '\0';
        return 1;
    }
    // Registry texts need not carry their terminator.
    if (type == REG_SZ && read < size && memchr(name, '\0', read) == nullptr)
        name[read] = '\0';
    if (type != REG_SZ || memchr(name, '\0', read < size ? read + 1 : size) == nullptr || name[0] == '\0') {
        name[0] = '\0';
        return 0;
    }
    return 1;
}

}  // namespace

int CablePortName(char* name, uint32_t size) { return port_text(kCablePortValue, true, name, size); }

int BluetoothPortName(char* name, uint32_t size) { return port_text(kBluetoothPortValue, false, name, size); }

int AllowDebug() { return setting_present(kDebugValue); }

int SuppressPopups() { return setting_present(kSuppressPopupsValue); }

int BluetoothPort()
{
    // A shorter value fills the low bytes; the rest stays zero.
    BYTE data[kPortValueSize] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    if (!read_device_value(kBluetoothPortValue, data, &size))
        return 0;
    return (int)((uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) |
                 ((uint32_t)data[3] << 24));
}

int BluetoothID(char* ID)
{
    if (ID == nullptr)
        return 0;
    BYTE text[REG_NAME_SIZE];
    DWORD size = sizeof text;
    if (!read_device_value(kBluetoothIdValue, text, &size))
        return 0;
    end_text(text, size);
    size_t n = strnlen((const char*)text, BLUETOOTH_ID_SIZE - 1);
    memcpy(ID, text, n);
    ID[n] = '\0';
    return 1;
}
