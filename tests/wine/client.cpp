// A small J2534 application for the Wine suite: it loads zorb32.dll at run
// time, resolves every export by its plain name, as diagnostic applications
// look them up, and drives the device operations through the pointers.
//
//   j2534_client <dll> <port name> present [device ID]
//                        an interface answers, on the named port unless the
//                        registry's Bluetooth port leads to another (its
//                        number is then the device ID)
//   j2534_client <dll> <port name> absent    nothing answers on the port
//   j2534_client --decorated <dll> ...       the same, with every stdcall
//                        operation resolved by its decorated name
//                        (PassThruOpen@8), as applications built against the
//                        i686 import library find them
//
// One line per check ("ok ..." or "FAIL ..."), then a summary line; exit
// status 0 only when every check held, 2 when the library cannot be loaded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <windows.h>

#include "include/j2534.h"

namespace {

// The plain names of every export, from the one export list.
const char* const kExportNames[] = {
#include "zorb32_exports.inc"
};

// The decorated names of the stdcall operations, from the same list.
const char* const kDecoratedNames[] = {
#include "zorb32_decorated.inc"
};

// Resolve the operations by their decorated names instead of the plain ones.
bool g_decorated = false;

// The pointer types come from the public header, so a changed signature
// fails to compile here instead of corrupting the stack at run time.
using OpenFn = decltype(&PassThruOpen);
using CloseFn = decltype(&PassThruClose);
using ReadVersionFn = decltype(&PassThruReadVersion);
using GetLastErrorFn = decltype(&PassThruGetLastError);
using VerifyFn = decltype(&VerifyZorbBuild);
using GetPointerFn = decltype(&PassThruGetPointer);
using ConnectFn = decltype(&PassThruConnect);
using DisconnectFn = decltype(&PassThruDisconnect);
using WriteMsgsFn = decltype(&PassThruWriteMsgs);

const unsigned kTextSize = 80;   // the J2534 size of the version and error texts
const long kPointerProbe = 1234;

int g_checks = 0;
int g_failures = 0;

void check(bool ok, const char* what) {
    ++g_checks;
    if (!ok) ++g_failures;
    printf("%s %s\n", ok ? "ok" : "FAIL", what);
}

// The name to look up for an operation: its decorated form when asked for
// and the list has one, else the plain name.
const char* export_name(const char* plain) {
    if (!g_decorated) return plain;
    const size_t n = strlen(plain);
    for (const char* decorated : kDecoratedNames) {
        if (strncmp(decorated, plain, n) == 0 && decorated[n] == '@') return decorated;
    }
    return plain;
}

template <typename Fn>
Fn resolve(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, export_name(name))));
}

// --- The interface's own services --------------------------------------------

using WriteMemFn = decltype(&PassThruWriteMem);
using ReadMemFn = decltype(&PassThruReadMem);
using IoctlFn = decltype(&PassThruIoctl);

const unsigned long kMemAddress = 0x1000;
const unsigned kMemCount = 300;   // three chunks: 128, 128, 44
const unsigned long kSimBatteryMv = 12400;   // the simulator's battery reading, 1240 x 10 mV

// The battery voltage, and memory written and read back, through the DLL;
// without an interface each operation reports it missing.
void check_device_services(HMODULE dll, bool present) {
    auto write_mem = resolve<WriteMemFn>(dll, "PassThruWriteMem");
    auto read_mem = resolve<ReadMemFn>(dll, "PassThruReadMem");
    auto ioctl = resolve<IoctlFn>(dll, "PassThruIoctl");
    if (!write_mem || !read_mem || !ioctl) {
        check(false, "PassThruWriteMem, PassThruReadMem and PassThruIoctl resolved");
        return;
    }
    unsigned long mv = 0;
    long v = ioctl(0, READ_VBATT, nullptr, &mv);
    char vline[160];
    snprintf(vline, sizeof vline, "PassThruIoctl(0, READ_VBATT) returned %ld, %lu mV", v, mv);
    if (present)
        check(v == STATUS_NOERROR && mv == kSimBatteryMv, vline);
    else
        check(v == ERR_DEVICE_NOT_CONNECTED, vline);

    unsigned char out[kMemCount], in[kMemCount];
    for (unsigned i = 0; i < kMemCount; ++i) {
        out[i] = (unsigned char)(i * 31 + 7);
        in[i] = 0;
    }
    char line[160];
    long w = write_mem(kMemAddress, kMemCount, out, 0);
    long r = read_mem(kMemAddress, kMemCount, in, 0);
    const bool same = memcmp(in, out, kMemCount) == 0;
    snprintf(line, sizeof line, "PassThruWriteMem/ReadMem of %u bytes returned %ld/%ld, %s", kMemCount,
             w, r, same ? "read back the same" : "read back different bytes");
    if (present)
        check(w == STATUS_NOERROR && r == STATUS_NOERROR && same, line);
    else
        check(w == ERR_DEVICE_NOT_CONNECTED && r == ERR_DEVICE_NOT_CONNECTED, line);
}

// Configuration and filters through the pointers: the option flags need no
// channel; on an ISO 15765 channel the block size and separation time are set
// and read back, and a flow-control filter is started and stopped; a channel
// that is not connected is refused.
void config_and_filter_checks(HMODULE dll, bool present) {
    using IoctlFn = decltype(&PassThruIoctl);
    using StartFilterFn = decltype(&PassThruStartMsgFilter);
    using StopFilterFn = decltype(&PassThruStopMsgFilter);
    auto ioctl = resolve<IoctlFn>(dll, "PassThruIoctl");
    auto start_filter = resolve<StartFilterFn>(dll, "PassThruStartMsgFilter");
    auto stop_filter = resolve<StopFilterFn>(dll, "PassThruStopMsgFilter");
    auto connect = resolve<ConnectFn>(dll, "PassThruConnect");
    auto disconnect = resolve<DisconnectFn>(dll, "PassThruDisconnect");
    if (!ioctl || !start_filter || !stop_filter || !connect || !disconnect) {
        check(false, "PassThruIoctl, PassThruStartMsgFilter, PassThruStopMsgFilter resolved");
        return;
    }
    char line[256];
    const long not_present = ERR_DEVICE_NOT_CONNECTED;

    SCONFIG flags[2] = {{LOOPBACK, 1}, {AUTOMATIC_SUSPEND, 0}};
    SCONFIG_LIST flag_list = {2, flags};
    long status = ioctl(0, SET_CONFIG, &flag_list, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, SET_CONFIG, LOOPBACK 1, AUTOMATIC_SUSPEND 0) returned %ld",
             status);
    check(status == (present ? STATUS_NOERROR : not_present), line);
    flags[0].Value = flags[1].Value = 7;
    status = ioctl(0, GET_CONFIG, &flag_list, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, GET_CONFIG) returned %ld: LOOPBACK %lu, AUTOMATIC_SUSPEND %lu",
             status, flags[0].Value, flags[1].Value);
    check(present ? status == STATUS_NOERROR && flags[0].Value == 1 && flags[1].Value == 0
                  : status == not_present && flags[0].Value == 7,
          line);
    status = ioctl(0, GET_CONFIG, nullptr, nullptr);
    snprintf(line, sizeof line, "PassThruIoctl(0, GET_CONFIG, NULL) returned %ld", status);
    check(status == (present ? ERR_NULL_PARAMETER : not_present), line);

    PASSTHRU_MSG* msgs = static_cast<PASSTHRU_MSG*>(calloc(3, sizeof(PASSTHRU_MSG)));
    if (msgs == nullptr)
        return;
    PASSTHRU_MSG* mask = msgs;
    PASSTHRU_MSG* pattern = msgs + 1;
    PASSTHRU_MSG* flow = msgs + 2;
    const unsigned char ids[3][4] = {{0, 0, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, {0, 0, 0x07, 0xE0}};
    for (int i = 0; i < 3; ++i) {
        msgs[i].ProtocolID = ISO15765;
        msgs[i].DataSize = 4;
        memcpy(msgs[i].Data, ids[i], 4);
    }
    unsigned long filter_id = 99;
    status = start_filter(ISO15765, FLOW_CONTROL_FILTER, mask, pattern, flow, &filter_id);
    snprintf(line, sizeof line, "PassThruStartMsgFilter on unconnected channel 6 returned %ld, ID %lu",
             status, filter_id);
    check(status == not_present && filter_id == 99, line);

    unsigned long channel = 0;
    status = connect(ISO15765, 0, &channel);
    if (present && status == STATUS_NOERROR) {
        SCONFIG iso[2] = {{ISO15765_BS, 8}, {ISO15765_STMIN, 20}};
        SCONFIG_LIST iso_list = {2, iso};
        status = ioctl(channel, SET_CONFIG, &iso_list, nullptr);
        iso[0].Value = iso[1].Value = 0;
        long got = ioctl(channel, GET_CONFIG, &iso_list, nullptr);
        snprintf(line, sizeof line,
                 "PassThruIoctl(%lu, SET_CONFIG / GET_CONFIG ISO15765_BS 8, ISO15765_STMIN 20) returned %ld / %ld: %lu, %lu",
                 channel, status, got, iso[0].Value, iso[1].Value);
        check(status == STATUS_NOERROR && got == STATUS_NOERROR && iso[0].Value == 8 &&
                  iso[1].Value == 20,
              line);

        status = start_filter(channel, FLOW_CONTROL_FILTER, mask, pattern, flow, &filter_id);
        snprintf(line, sizeof line, "PassThruStartMsgFilter(%lu, FLOW_CONTROL_FILTER) returned %ld, ID %lu",
                 channel, status, filter_id);
        check(status == STATUS_NOERROR && filter_id == 0, line);
        status = stop_filter(channel, filter_id);
        snprintf(line, sizeof line, "PassThruStopMsgFilter(%lu, %lu) returned %ld", channel, filter_id,
                 status);
        check(status == STATUS_NOERROR, line);
        status = ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
        snprintf(line, sizeof line, "PassThruIoctl(%lu, CLEAR_RX_BUFFER) returned %ld", channel, status);
        check(status == STATUS_NOERROR, line);
        status = disconnect(channel);
        snprintf(line, sizeof line, "PassThruDisconnect(%lu) returned %ld", channel, status);
        check(status == STATUS_NOERROR, line);
    } else {
        snprintf(line, sizeof line, "PassThruConnect(ISO15765) returned %ld", status);
        check(!present && status == not_present, line);
    }
    free(msgs);
}

// A CAN channel connected, one frame written with the completion wait (so
// the call returns only after the interface has answered a request written
// behind the frame), and the channel disconnected.
void channel_checks(HMODULE dll, bool present) {
    char line[256];
    auto connect = resolve<ConnectFn>(dll, "PassThruConnect");
    auto disconnect = resolve<DisconnectFn>(dll, "PassThruDisconnect");
    auto write_msgs = resolve<WriteMsgsFn>(dll, "PassThruWriteMsgs");
    if (!connect || !disconnect || !write_msgs) {
        check(false, "PassThruConnect, PassThruDisconnect, PassThruWriteMsgs resolved");
        return;
    }
    unsigned long channel = 0xFFFFFFFFul;
    long status = connect(CAN, 0, &channel);
    snprintf(line, sizeof line, "PassThruConnect(CAN) returned %ld, ChannelID %lu", status, channel);
    if (!present) {
        check(status == ERR_DEVICE_NOT_CONNECTED, line);
        return;
    }
    check(status == STATUS_NOERROR && channel == CAN, line);

    static PASSTHRU_MSG msg;
    msg.ProtocolID = CAN;
    msg.TxFlags = TX_BLOCKING;
    const unsigned char frame[] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
    memcpy(msg.Data, frame, sizeof frame);
    msg.DataSize = sizeof frame;
    unsigned long count = 1;
    status = write_msgs(channel, &msg, &count, 1000);
    snprintf(line, sizeof line, "PassThruWriteMsgs(%lu, 1 frame, blocking) returned %ld, count %lu",
             channel, status, count);
    check(status == STATUS_NOERROR && count == 1, line);

    status = disconnect(channel);
    snprintf(line, sizeof line, "PassThruDisconnect(%lu) returned %ld", channel, status);
    check(status == STATUS_NOERROR, line);
}

// The single-frame round trip as an application sees it: 22 F1 86 written to
// the engine ECU and read until its answer 62 F1 86 01 (the default session)
// came, each timed. The times are printed for the record and never checked,
// so a slow machine does not fail the suite; every answer must come. The
// first exchange that goes unanswered ends the series.
const int kTimedExchanges = 30;

template <typename WriteFn, typename ReadFn>
void timed_single_frames(WriteFn write, ReadFn read, unsigned long channel, PASSTHRU_MSG* request,
                         PASSTHRU_MSG* rx) {
    const unsigned char session[] = {0x22, 0xF1, 0x86};
    const unsigned char answer[] = {0x00, 0x00, 0x07, 0xE8, 0x62, 0xF1, 0x86, 0x01};
    memcpy(request->Data + 4, session, sizeof session);
    request->DataSize = 4 + sizeof session;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double ms[kTimedExchanges];
    int answered = 0;
    long status = STATUS_NOERROR;
    unsigned long last_size = 0;
    while (answered < kTimedExchanges) {
        QueryPerformanceCounter(&start);
        unsigned long count = 1;
        status = write(channel, request, &count, 100);
        bool got = false;
        for (int i = 0; status == STATUS_NOERROR && i < 50 && !got; ++i) {
            count = 1;
            read(channel, rx, &count, 100);
            got = count == 1 && !(rx->RxStatus & (START_OF_MESSAGE | TX_MSG_TYPE));
        }
        QueryPerformanceCounter(&end);
        last_size = got ? rx->DataSize : 0;
        if (!got || rx->DataSize != sizeof answer || memcmp(rx->Data, answer, sizeof answer) != 0)
            break;
        ms[answered++] = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    }
    char line[160];
    snprintf(line, sizeof line,
             "%d of %d single-frame exchanges 22 F1 86 answered 62 F1 86 01 (write %ld, last answer %lu bytes)",
             answered, kTimedExchanges, status, last_size);
    check(answered == kTimedExchanges, line);
    if (answered == 0)
        return;
    std::sort(ms, ms + answered);
    const double median =
        answered % 2 ? ms[answered / 2] : (ms[answered / 2 - 1] + ms[answered / 2]) / 2;
    printf("single-frame exchange: median %.2f ms, min %.2f ms, max %.2f ms (%d exchanges)\n", median,
           ms[0], ms[answered - 1], answered);
}

// Reading through the pointers: connect ISO 15765, the engine ECU's
// flow-control filter, a UDS request for the VIN, and the answer read back
// whole after its first-frame indication; then the timed single frames.
// Without a device every call is refused with ERR_DEVICE_NOT_CONNECTED.
void read_checks(HMODULE dll, bool present) {
    using ConnectFn = decltype(&PassThruConnect);
    using DisconnectFn = decltype(&PassThruDisconnect);
    using StartFilterFn = decltype(&PassThruStartMsgFilter);
    using WriteFn = decltype(&PassThruWriteMsgs);
    using ReadFn = decltype(&PassThruReadMsgs);
    auto connect = resolve<ConnectFn>(dll, "PassThruConnect");
    auto disconnect = resolve<DisconnectFn>(dll, "PassThruDisconnect");
    auto start_filter = resolve<StartFilterFn>(dll, "PassThruStartMsgFilter");
    auto write = resolve<WriteFn>(dll, "PassThruWriteMsgs");
    auto read = resolve<ReadFn>(dll, "PassThruReadMsgs");
    if (!connect || !disconnect || !start_filter || !write || !read) {
        check(false, "PassThruConnect, PassThruDisconnect, PassThruStartMsgFilter, PassThruWriteMsgs, PassThruReadMsgs resolved");
        return;
    }
    char line[256];
    // mask, pattern, flow control, request, received
    PASSTHRU_MSG* msgs = static_cast<PASSTHRU_MSG*>(calloc(5, sizeof(PASSTHRU_MSG)));
    if (msgs == nullptr)
        return;
    PASSTHRU_MSG* rx = msgs + 4;

    if (!present) {
        unsigned long count = 1;
        long status = read(6, rx, &count, 0);
        snprintf(line, sizeof line, "PassThruReadMsgs(6) without a device returned %ld, count %lu", status, count);
        check(status == ERR_DEVICE_NOT_CONNECTED && count == 1, line);
        free(msgs);
        return;
    }

    unsigned long channel = 0;
    long status = connect(ISO15765, 0, &channel);
    snprintf(line, sizeof line, "PassThruConnect(ISO15765) returned %ld, channel %lu", status, channel);
    check(status == STATUS_NOERROR && channel == 6, line);
    if (status != STATUS_NOERROR) {
        free(msgs);
        return;
    }
    const unsigned char ids[4][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, {0, 0, 0x07, 0xE0}, {0, 0, 0x07, 0xE0}};
    for (int i = 0; i < 4; ++i) {
        msgs[i].ProtocolID = ISO15765;
        msgs[i].DataSize = 4;
        memcpy(msgs[i].Data, ids[i], 4);
    }
    const unsigned char request[] = {0x22, 0xF1, 0x90};
    memcpy(msgs[3].Data + 4, request, sizeof request);
    msgs[3].DataSize = 4 + sizeof request;
    unsigned long filter_id = 99;
    status = start_filter(channel, FLOW_CONTROL_FILTER, &msgs[0], &msgs[1], &msgs[2], &filter_id);
    snprintf(line, sizeof line, "PassThruStartMsgFilter(FLOW_CONTROL_FILTER 7E8/7E0) returned %ld, ID %lu", status, filter_id);
    check(status == STATUS_NOERROR, line);

    unsigned long count = 1;
    status = write(channel, &msgs[3], &count, 100);
    snprintf(line, sizeof line, "PassThruWriteMsgs(22 F1 90) returned %ld, count %lu", status, count);
    check(status == STATUS_NOERROR && count == 1, line);

    // The indication first, then the whole answer: 62 F1 90 and the VIN.
    bool indication = false, answer = false;
    for (int i = 0; i < 50 && !answer; ++i) {
        count = 1;
        status = read(channel, rx, &count, 100);
        if (count != 1)
            continue;
        if (rx->RxStatus & START_OF_MESSAGE)
            indication = !answer && rx->DataSize == 4 && rx->Data[2] == 0x07 && rx->Data[3] == 0xE8;
        else if (!(rx->RxStatus & TX_MSG_TYPE))
            answer = true;
    }
    snprintf(line, sizeof line, "PassThruReadMsgs: indication %s, answer of %lu bytes: %02X %02X %02X %.17s",
             indication ? "first" : "missing", rx->DataSize, rx->Data[4], rx->Data[5], rx->Data[6],
             (const char*)rx->Data + 7);
    check(indication && answer && rx->DataSize == 24 && rx->Data[4] == 0x62 && rx->Data[5] == 0xF1 &&
              rx->Data[6] == 0x90 && rx->ExtraDataIndex == 24,
          line);

    count = 1;
    status = read(channel, rx, &count, 0);
    snprintf(line, sizeof line, "PassThruReadMsgs on the quiet channel returned %ld, count %lu", status, count);
    check(status == ERR_BUFFER_EMPTY && count == 0, line);

    timed_single_frames(write, read, channel, &msgs[3], rx);

    status = disconnect(channel);
    snprintf(line, sizeof line, "PassThruDisconnect(%lu) returned %ld", channel, status);
    check(status == STATUS_NOERROR, line);
    free(msgs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--decorated") == 0) {
        g_decorated = true;
        --argc;
        ++argv;
    }
    const bool known_mode = argc >= 4 && (strcmp(argv[3], "present") == 0 ||
                                          (strcmp(argv[3], "absent") == 0 && argc == 4));
    if (!known_mode || argc > 5) {
        fprintf(stderr, "usage: j2534_client [--decorated] <dll> <port name> present [device ID] | absent\n");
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
    for (const char* plain : kExportNames) {
        const char* name = export_name(plain);
        if (GetProcAddress(dll, name) != nullptr) {
            ++resolved;
        } else {
            snprintf(line, sizeof line, "GetProcAddress(%s)", name);
            check(false, line);
        }
    }
    snprintf(line, sizeof line, "resolved %u of %u exports by %s name", resolved, export_count,
             g_decorated ? "decorated" : "plain");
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

    check_device_services(dll, present);
    channel_checks(dll, present);
    config_and_filter_checks(dll, present);
    read_checks(dll, present);

    status = pt_close(device_id);
    snprintf(line, sizeof line, "PassThruClose(%lu) returned %ld", device_id, status);
    check(status == (present ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED), line);

    FreeLibrary(dll);
    printf("client: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
