// The registration on Windows: the device's key below
// HKLM\SOFTWARE\PassThruSupport.04.04, in the 32-bit view of the registry
// (where 32-bit applications and libraries look; WOW6432Node on 64-bit
// Windows) and, on 64-bit Windows, in the 64-bit view as well.
#include "cli/registration.h"

#include <string.h>
#include <windows.h>

#include "cli/exit_status.h"
#include "cli/status.h"

namespace {

constexpr const char kPassThruKey[] = "SOFTWARE\\PassThruSupport.04.04";
constexpr const char kDeviceName[] = "Vexilor";
constexpr DWORD kMaxDevices = 32;   // the library looks at the first 32 sub-keys
constexpr DWORD kNameSize = 240;
constexpr DWORD kDebugOn = 1;

bool SixtyFourBitWindows()
{
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// Changes Debug in the device's key of one view; false when the view holds
// no registration. `error` is set when a key could not be changed.
bool ChangeView(REGSAM view, bool on, std::string* place, std::string* error)
{
    HKEY root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPassThruKey, 0, KEY_READ | view, &root) != ERROR_SUCCESS) return false;
    bool found = false;
    for (DWORD i = 0; i < kMaxDevices && !found; ++i) {
        char sub[kNameSize];
        DWORD sub_size = sizeof sub;
        if (RegEnumKeyExA(root, i, sub, &sub_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY device;
        if (RegOpenKeyExA(root, sub, 0, KEY_READ | KEY_SET_VALUE | view, &device) != ERROR_SUCCESS) {
            if (RegOpenKeyExA(root, sub, 0, KEY_READ | view, &device) != ERROR_SUCCESS) break;
            // Readable but not writable: tell, if it is ours.
            char name[kNameSize] = "";
            DWORD size = sizeof name - 1, type = 0;
            if (RegQueryValueExA(device, "Name", nullptr, &type, (BYTE*)name, &size) == ERROR_SUCCESS &&
                _stricmp(name, kDeviceName) == 0) {
                found = true;
                *error = std::string("cannot change HKLM\\") + kPassThruKey + "\\" + sub +
                         " (run as administrator)";
            }
            RegCloseKey(device);
            continue;
        }
        char name[kNameSize] = "";
        DWORD size = sizeof name - 1, type = 0;
        if (RegQueryValueExA(device, "Name", nullptr, &type, (BYTE*)name, &size) == ERROR_SUCCESS &&
            _stricmp(name, kDeviceName) == 0) {
            found = true;
            LONG rc = on ? RegSetValueExA(device, "Debug", 0, REG_DWORD, (const BYTE*)&kDebugOn, sizeof kDebugOn)
                         : RegDeleteValueA(device, "Debug");
            if (rc != ERROR_SUCCESS && !(rc == ERROR_FILE_NOT_FOUND && !on))
                *error = std::string("cannot change Debug in ") + sub + ": error " + std::to_string(rc);
            bool wow = view == KEY_WOW64_32KEY && SixtyFourBitWindows();
            *place = std::string("HKLM\\SOFTWARE\\") + (wow ? "WOW6432Node\\" : "") + "PassThruSupport.04.04\\" + sub;
        }
        RegCloseKey(device);
    }
    RegCloseKey(root);
    return found;
}

}  // namespace

int SetDebugSetting(bool on, std::vector<std::string>* places)
{
    std::vector<REGSAM> views = {KEY_WOW64_32KEY};
    if (SixtyFourBitWindows()) views.push_back(KEY_WOW64_64KEY);
    for (REGSAM view : views) {
        std::string place, error;
        if (!ChangeView(view, on, &place, &error)) continue;
        if (!error.empty()) return ReportError(error, EXIT_OTHER_FAILURE);
        places->push_back(place);
    }
    if (places->empty())
        return ReportError("no registration of the Vexilor below HKLM\\SOFTWARE\\PassThruSupport.04.04 "
                           "(import vexilor.reg)",
                           EXIT_OTHER_FAILURE);
    return EXIT_OK;
}
