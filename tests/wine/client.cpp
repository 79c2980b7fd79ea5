// A small J2534 application for the Wine suite: it loads zorb32.dll at run
// time, resolves every export by its plain name, as diagnostic applications
// look them up, and drives the device operations through the pointers.
//
//   j2534_client <dll> <port name> present [device ID]
//                        an interface answers, on the named port unless the
//                        registry's Bluetooth port leads to another (its
//                        number is then the device ID)
//   j2534_client <dll> <port name> absent    nothing answers on the port
//
// One line per check ("ok ..." or "FAIL ..."), then a summary line; exit
// status 0 only when every check held, 2 when the library cannot be loaded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "include/j2534.h"

namespace {

// The plain names of every export, from the one export list.
const char* const kExportNames[] = {
#include "zorb32_exports.inc"
};

// The pointer types come from the public header, so a changed signature
// fails to compile here instead of corrupting the stack at run time.
using OpenFn = decltype(&PassThruOpen);
using CloseFn = decltype(&PassThruClose);
using ReadVersionFn = decltype(&PassThruReadVersion);
using GetLastErrorFn = decltype(&PassThruGetLastError);
using VerifyFn = decltype(&VerifyZorbBuild);
using GetPointerFn = decltype(&PassThruGetPointer);

const unsigned kTextSize = 80;   // the J2534 size of the version and error texts
const long kPointerProbe = 1234;

int g_checks = 0;
int g_failures = 0;

void check(bool ok, const char* what) {
    ++g_checks;
    if (!ok) ++g_failures;
    printf("%s %s\n", ok ? "ok" : "FAIL", what);
}

template <typename Fn>
Fn resolve(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Configuration and filters through the pointers, on an open device: the
// option flags need no channel; a channel that is not connected is refused.
void config_and_filter_checks(HMODULE dll, bool present) {
    using IoctlFn = decltype(&PassThruIoctl);
    using StartFilterFn = decltype(&PassThruStartMsgFilter);
    using StopFilterFn = decltype(&PassThruStopMsgFilter);
    auto ioctl = resolve<IoctlFn>(dll, "PassThruIoctl");
    auto start_filter = resolve<StartFilterFn>(dll, "PassThruStartMsgFilter");
    auto stop_filter = resolve<StopFilterFn>(dll, "PassThruStopMsgFilter");
    if (!ioctl || !start_filter || !stop_filter) {
        check(false, "PassThruIoctl, PassThruStartMsgFilter, PassThruStopMsgFilter resolved");
        return;
    }
    char line[256];
    const long not_present = ERR_DEVICE_NOT_CONNECTED;

    SCONFIG set[2] = {{LOOPBACK, 1}, {AUTOMATIC_SUSPEND, 0}};
    SCONFIG_LIST set_list = {2, set};
    long status = ioctl(0, SET_CONFIG, &set_list, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, SET_CONFIG, LOOPBACK 1, AUTOMATIC_SUSPEND 0) returned %ld",
             status);
    check(status == (present ? STATUS_NOERROR : not_present), line);

    SCONFIG get[2] = {{LOOPBACK, 7}, {AUTOMATIC_SUSPEND, 7}};
    SCONFIG_LIST get_list = {2, get};
    status = ioctl(0, GET_CONFIG, &get_list, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, GET_CONFIG) returned %ld: LOOPBACK %lu, AUTOMATIC_SUSPEND %lu",
             status, get[0].Value, get[1].Value);
    check(present ? status == STATUS_NOERROR && get[0].Value == 1 && get[1].Value == 0
                  : status == not_present && get[0].Value == 7,
          line);

    status = ioctl(0, GET_CONFIG, nullptr, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, GET_CONFIG, NULL) returned %ld", status);
    check(status == (present ? ERR_NULL_PARAMETER : not_present), line);

    status = ioctl(5, CLEAR_RX_BUFFER, nullptr, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(5, CLEAR_RX_BUFFER) unconnected returned %ld", status);
    check(status == not_present, line);

    PASSTHRU_MSG* mask = static_cast<PASSTHRU_MSG*>(calloc(2, sizeof(PASSTHRU_MSG)));
    if (mask == nullptr)
        return;
    PASSTHRU_MSG* pattern = mask + 1;
    mask->ProtocolID = pattern->ProtocolID = CAN;
    mask->DataSize = pattern->DataSize = 4;
    mask->Data[2] = 0x07;
    mask->Data[3] = 0xFF;
    pattern->Data[2] = 0x07;
    pattern->Data[3] = 0xE8;
    unsigned long filter_id = 99;
    status = start_filter(5, PASS_FILTER, mask, pattern, nullptr, &filter_id);
    snprintf(line, sizeof line, "PassThruStartMsgFilter on unconnected channel 5 returned %ld, ID %lu",
             status, filter_id);
    check(status == not_present && filter_id == 99, line);
    status = stop_filter(5, 0);
    snprintf(line, sizeof line, "PassThruStopMsgFilter(5, 0) unconnected returned %ld", status);
    check(status == not_present, line);
    free(mask);
}

}  // namespace

int main(int argc, char** argv) {
    const bool known_mode = argc >= 4 && (strcmp(argv[3], "present") == 0 ||
                                          (strcmp(argv[3], "absent") == 0 && argc == 4));
    if (!known_mode || argc > 5) {
        fprintf(stderr, "usage: j2534_client <dll> <port name> present [device ID] | absent\n");
        return 2;
    }
    const char* dll_path = argv[1];
    char port_name[32];
    snprintf(port_name, sizeof port_name, "%s", argv[2]);
    const bool present = strcmp(argv[3], "present") == 0;
    char line[256];

    HMODULE dll = LoadLibraryA(dll_path);
    if (dll == nullptr) {
        printf("FAIL LoadLibrary(%s): error %lu\n", dll_path, GetLastError());
        return 2;
    }

    const unsigned export_count = sizeof kExportNames / sizeof kExportNames[0];
    unsigned resolved = 0;
    for (const char* name : kExportNames) {
        if (GetProcAddress(dll, name) != nullptr) {
            ++resolved;
        } else {
            snprintf(line, sizeof line, "GetProcAddress(%s)", name);
            check(false, line);
        }
    }
    snprintf(line, sizeof line, "resolved %u of %u exports by plain name", resolved, export_count);
    check(resolved == export_count, line);

    auto pt_open = resolve<OpenFn>(dll, "PassThruOpen");
    auto pt_close = resolve<CloseFn>(dll, "PassThruClose");
    auto read_version = resolve<ReadVersionFn>(dll, "PassThruReadVersion");
    auto get_last_error = resolve<GetLastErrorFn>(dll, "PassThruGetLastError");
    auto verify = resolve<VerifyFn>(dll, "VerifyZorbBuild");
    auto get_pointer = resolve<GetPointerFn>(dll, "PassThruGetPointer");
    if (!pt_open || !pt_close || !read_version || !get_last_error || !verify || !get_pointer) {
        printf("client: %d checks, %d failed\n", g_checks, g_failures);
        return 1;
    }

    // The calls without a device: a wrong calling convention or argument
    // size shows here first.
    check(verify() == STATUS_NOERROR, "VerifyZorbBuild() returned 0");
    snprintf(line, sizeof line, "PassThruGetPointer(%ld) returned it unchanged", kPointerProbe);
    check(get_pointer(kPointerProbe) == kPointerProbe, line);

    char error_text[kTextSize] = "";
    long status = get_last_error(error_text);
    snprintf(line, sizeof line, "PassThruGetLastError returned %ld: %s", status, error_text);
    check(status == STATUS_NOERROR && strcmp(error_text, "No Error") == 0, line);

    unsigned long device_id = 0xFFFFFFFFul;
    status = pt_open(port_name, &device_id);
    snprintf(line, sizeof line, "PassThruOpen(%s) returned %ld, DeviceID %lu", port_name, status,
             device_id);
    if (present) {
        const unsigned long expected_id =
            argc == 5 ? strtoul(argv[4], nullptr, 0) : strtoul(port_name + 3, nullptr, 0);
        check(status == STATUS_NOERROR && device_id == expected_id, line);
    } else {
        check(status == ERR_DEVICE_NOT_CONNECTED && device_id == 0, line);
    }

    char firmware[kTextSize] = "";
    char dll_version[kTextSize] = "";
    char api_version[kTextSize] = "";
    status = read_version(firmware, dll_version, api_version);
    snprintf(line, sizeof line, "PassThruReadVersion returned %ld: Firmware: %s  DLL: %s  API: %s",
             status, firmware, dll_version, api_version);
    if (present) {
        check(status == STATUS_NOERROR && strlen(firmware) == 5 && firmware[2] == '.' &&
                  strcmp(dll_version, "02.49") == 0 && strcmp(api_version, "02.02") == 0,
              line);
    } else {
        check(status == ERR_DEVICE_NOT_CONNECTED && firmware[0] == '\0', line);
    }

    status = get_last_error(error_text);
    snprintf(line, sizeof line, "PassThruGetLastError returned %ld: %s", status, error_text);
    if (present) {
        check(status == STATUS_NOERROR && strcmp(error_text, "No Error") == 0, line);
    } else {
        check(status == STATUS_NOERROR &&
                  strcmp(error_text, "PassThruReadVersion device not connected") == 0,
              line);
    }

    // A null buffer is refused and becomes the last error itself.
    status = get_last_error(nullptr);
    get_last_error(error_text);
    snprintf(line, sizeof line, "PassThruGetLastError(NULL) returned %ld, then: %s", status,
             error_text);
    check(status == ERR_NULL_PARAMETER &&
              strcmp(error_text, "PassThruGetLastError null parameter") == 0,
          line);

    config_and_filter_checks(dll, present);

    status = pt_close(device_id);
    snprintf(line, sizeof line, "PassThruClose(%lu) returned %ld", device_id, status);
    check(status == (present ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED), line);

    FreeLibrary(dll);
    printf("client: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
