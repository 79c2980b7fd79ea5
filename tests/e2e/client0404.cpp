// A J2534-1 04.04 application for the front end's end-to-end and Wine
// suites: it loads the library at run time (dlopen, LoadLibrary), resolves
// the 04.04 operations by their plain names and runs a session against
// vexilor-sim's default vehicle: the device-ID checks, the versions without
// an update, UDS on ISO 15765 with 11- and 29-bit identifiers (flow-control
// filter, a single-frame answer and a 4000-byte one) read by a second thread
// while this one writes, a raw CAN exchange, a periodic message, the battery
// voltage, and the pointer checks.
//
//   client0404 <library> <port name> <firmware version the interface runs>
//              <battery millivolts it reports>
//
// One line per check ("ok ..." or "FAIL ..."), then a summary line; exit
// status 0 only when every check held, 2 when the library cannot be loaded.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#endif

#include "include/j2534_0404.h"

namespace {

// The pointer types come from the public header, so a changed prototype
// fails to compile here instead of corrupting the stack at run time.
struct Api {
    decltype(&PassThruOpen) Open;
    decltype(&PassThruClose) Close;
    decltype(&PassThruConnect) Connect;
    decltype(&PassThruDisconnect) Disconnect;
    decltype(&PassThruReadMsgs) ReadMsgs;
    decltype(&PassThruWriteMsgs) WriteMsgs;
    decltype(&PassThruStartPeriodicMsg) StartPeriodicMsg;
    decltype(&PassThruStopPeriodicMsg) StopPeriodicMsg;
    decltype(&PassThruStartMsgFilter) StartMsgFilter;
    decltype(&PassThruStopMsgFilter) StopMsgFilter;
    decltype(&PassThruSetProgrammingVoltage) SetProgrammingVoltage;
    decltype(&PassThruReadVersion) ReadVersion;
    decltype(&PassThruGetLastError) GetLastError;
    decltype(&PassThruIoctl) Ioctl;
};
Api api;

const unsigned long kHsRate = 500000;
const unsigned long kOtherRate = 250000;
const unsigned long kReadTimeoutMs = 1000;   // the reader's time-out, as applications use
const unsigned long kAnswerWaitMs = 10000;   // an answer later than this is lost
const unsigned long kPeriodMs = 100;
const unsigned long kPeriodicWatchMs = 1000;
const char kVin[] = "VXLSIM00000000001";
// 22 (D000 + n) answers 62, the identifier and n bytes 00 01 02 ...
const unsigned long kLongAnswerBytes = 4000;
const unsigned long kLongDataBytes = kLongAnswerBytes - 3;
const unsigned long kEngineRequest = 0x7E0, kEngineResponse = 0x7E8;
const unsigned long kGatewayRequest = 0x18DA10F1, kGatewayResponse = 0x18DAF110;
const unsigned long kPinProgVoltage = 13;

int g_checks = 0;
int g_failures = 0;

void check(bool ok, const char* format, ...)
{
    ++g_checks;
    if (!ok)
        ++g_failures;
    printf("%s ", ok ? "ok" : "FAIL");
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    if (!ok) {
        char text[80] = "";
        api.GetLastError(text);
        printf(" [last error: %s]", text);
    }
    printf("\n");
    fflush(stdout);
}

// --- Platform: library, threads, clock ---------------------------------------

#if defined(_WIN32)
typedef HMODULE Library;
Library LoadLib(const char* path) { return LoadLibraryA(path); }
void* Symbol(Library lib, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
}
typedef HANDLE Thread;
struct ThreadStart {
    void (*fn)(void*);
    void* arg;
};
DWORD WINAPI ThreadMain(LPVOID p)
{
    ThreadStart* s = static_cast<ThreadStart*>(p);
    s->fn(s->arg);
    return 0;
}
ThreadStart g_start;
Thread StartThread(void (*fn)(void*), void* arg)
{
    g_start = {fn, arg};
    return CreateThread(nullptr, 0, ThreadMain, &g_start, 0, nullptr);
}
void JoinThread(Thread t)
{
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
unsigned long NowMs() { return GetTickCount(); }
void SleepMs(unsigned long ms) { Sleep(ms); }
#else
typedef void* Library;
Library LoadLib(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Library lib, const char* name) { return dlsym(lib, name); }
typedef pthread_t Thread;
struct ThreadStart {
    void (*fn)(void*);
    void* arg;
};
void* ThreadMain(void* p)
{
    ThreadStart* s = static_cast<ThreadStart*>(p);
    s->fn(s->arg);
    return nullptr;
}
ThreadStart g_start;
Thread StartThread(void (*fn)(void*), void* arg)
{
    g_start = {fn, arg};
    pthread_t t;
    pthread_create(&t, nullptr, ThreadMain, &g_start);
    return t;
}
void JoinThread(Thread t) { pthread_join(t, nullptr); }
unsigned long NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long)now.tv_sec * 1000ul + (unsigned long)now.tv_nsec / 1000000ul;
}
void SleepMs(unsigned long ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000l};
    nanosleep(&t, nullptr);
}
#endif

bool Resolve(Library lib)
{
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"PassThruOpen", (void**)&api.Open},
        {"PassThruClose", (void**)&api.Close},
        {"PassThruConnect", (void**)&api.Connect},
        {"PassThruDisconnect", (void**)&api.Disconnect},
        {"PassThruReadMsgs", (void**)&api.ReadMsgs},
        {"PassThruWriteMsgs", (void**)&api.WriteMsgs},
        {"PassThruStartPeriodicMsg", (void**)&api.StartPeriodicMsg},
        {"PassThruStopPeriodicMsg", (void**)&api.StopPeriodicMsg},
        {"PassThruStartMsgFilter", (void**)&api.StartMsgFilter},
        {"PassThruStopMsgFilter", (void**)&api.StopMsgFilter},
        {"PassThruSetProgrammingVoltage", (void**)&api.SetProgrammingVoltage},
        {"PassThruReadVersion", (void**)&api.ReadVersion},
        {"PassThruGetLastError", (void**)&api.GetLastError},
        {"PassThruIoctl", (void**)&api.Ioctl},
    };
    bool all = true;
    for (const Entry& e : entries) {
        *e.slot = Symbol(lib, e.name);
        if (*e.slot == nullptr) {
            printf("FAIL resolve %s\n", e.name);
            all = false;
        }
    }
    return all;
}

// --- Messages ----------------------------------------------------------------

void SetMessage(PASSTHRU_MSG* msg, unsigned long protocol, unsigned long flags, unsigned long id,
                const unsigned char* data, unsigned long size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = protocol;
    msg->TxFlags = flags;
    msg->Data[0] = (unsigned char)(id >> 24);
    msg->Data[1] = (unsigned char)(id >> 16);
    msg->Data[2] = (unsigned char)(id >> 8);
    msg->Data[3] = (unsigned char)id;
    if (size > 0)
        memcpy(&msg->Data[4], data, size);
    msg->DataSize = 4 + size;
}

unsigned long MessageId(const PASSTHRU_MSG& msg)
{
    return (unsigned long)msg.Data[0] << 24 | (unsigned long)msg.Data[1] << 16 |
           (unsigned long)msg.Data[2] << 8 | msg.Data[3];
}

// --- The reader thread -------------------------------------------------------

// Reads one channel with a time-out of a second per call, as applications
// do, and keeps the last complete message (not an echo or an indication)
// for the writer, which waits for `answers` to grow.
struct Reader {
    unsigned long channel = 0;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> answers{0};
    std::atomic<unsigned> reads{0};
    std::atomic<long> bad_status{STATUS_NOERROR};
    PASSTHRU_MSG last;
};

void ReaderMain(void* p)
{
    Reader* r = static_cast<Reader*>(p);
    static PASSTHRU_MSG msg;
    while (!r->stop) {
        unsigned long count = 1;
        long status = api.ReadMsgs(r->channel, &msg, &count, kReadTimeoutMs);
        ++r->reads;
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY)
            r->bad_status = status;
        if (status != STATUS_NOERROR || count != 1)
            continue;
        if (msg.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE))
            continue;
        memcpy(&r->last, &msg, sizeof msg);
        ++r->answers;
    }
}

// Writes a request on this thread while the reader reads, and waits for its
// answer. The answer is left in reader->last.
bool Exchange(Reader* reader, unsigned long protocol, unsigned long flags, unsigned long id,
              const unsigned char* request, unsigned long size)
{
    static PASSTHRU_MSG msg;
    SetMessage(&msg, protocol, flags, id, request, size);
    unsigned before = reader->answers;
    unsigned long count = 1;
    long status = api.WriteMsgs(reader->channel, &msg, &count, kReadTimeoutMs);
    check(status == STATUS_NOERROR && count == 1,
          "PassThruWriteMsgs(%08lX, %02X %02X %02X) during a read returned %ld, %lu sent", id,
          request[0], size > 1 ? request[1] : 0, size > 2 ? request[2] : 0, status, count);
    if (status != STATUS_NOERROR)
        return false;
    unsigned long start = NowMs();
    while (reader->answers == before && NowMs() - start < kAnswerWaitMs)
        SleepMs(1);
    return reader->answers != before;
}

// A UDS session on an ISO 15765 channel: the VIN (a single-frame request, a
// multi-frame answer of 20 bytes) and a 4000-byte answer.
void UdsSession(unsigned long device, unsigned long connect_flags, unsigned long request_id,
                unsigned long response_id)
{
    const char* kind = connect_flags & CAN_29BIT_ID ? "29-bit" : "11-bit";
    unsigned long channel = 0;
    long status = api.Connect(device, ISO15765, connect_flags, kHsRate, &channel);
    check(status == STATUS_NOERROR, "PassThruConnect(ISO15765, %s, %lu) returned %ld, channel %lu",
          kind, kHsRate, status, channel);
    if (status != STATUS_NOERROR)
        return;

    unsigned long tx_flags = ISO15765_FRAME_PAD | (connect_flags & CAN_29BIT_ID);
    static PASSTHRU_MSG mask, pattern, flow;
    SetMessage(&mask, ISO15765, tx_flags, 0xFFFFFFFF, nullptr, 0);
    SetMessage(&pattern, ISO15765, tx_flags, response_id, nullptr, 0);
    SetMessage(&flow, ISO15765, tx_flags, request_id, nullptr, 0);
    unsigned long filter = 0;
    status = api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
    check(status == STATUS_NOERROR, "%s flow-control filter %08lX/%08lX returned %ld", kind,
          request_id, response_id, status);

    Reader reader;
    reader.channel = channel;
    Thread thread = StartThread(ReaderMain, &reader);
    SleepMs(50);   // the reader is inside its first read

    const unsigned char read_vin[] = {0x22, 0xF1, 0x90};
    bool answered = Exchange(&reader, ISO15765, tx_flags, request_id, read_vin, sizeof read_vin);
    const PASSTHRU_MSG& a = reader.last;
    check(answered && MessageId(a) == response_id && a.DataSize == 4 + 3 + 17 &&
              a.Data[4] == 0x62 && a.Data[5] == 0xF1 && a.Data[6] == 0x90 &&
              memcmp(&a.Data[7], kVin, 17) == 0,
          "%s 22 F1 90 answered with the VIN (%lu bytes)", kind, answered ? a.DataSize : 0ul);

    const unsigned long did = 0xD000 + kLongDataBytes;
    const unsigned char read_long[] = {0x22, (unsigned char)(did >> 8), (unsigned char)did};
    answered = Exchange(&reader, ISO15765, tx_flags, request_id, read_long, sizeof read_long);
    bool pattern_ok = answered && a.DataSize == 4 + kLongAnswerBytes && a.Data[4] == 0x62 &&
                      a.Data[5] == read_long[1] && a.Data[6] == read_long[2];
    for (unsigned long i = 0; pattern_ok && i < kLongDataBytes; i++)
        pattern_ok = a.Data[7 + i] == (unsigned char)(i % 256);
    check(pattern_ok, "%s 22 %02X %02X answered with %lu bytes", kind, read_long[1], read_long[2],
          answered ? a.DataSize - 4 : 0ul);

    reader.stop = true;
    JoinThread(thread);
    check(reader.bad_status == STATUS_NOERROR && reader.reads >= 2,
          "%s reader: %u reads, no failure status (%ld)", kind, reader.reads.load(),
          reader.bad_status.load());
    status = api.Disconnect(channel);
    check(status == STATUS_NOERROR, "%s PassThruDisconnect returned %ld", kind, status);
}

// Raw CAN on the high-speed bus: a UDS tester-present as a hand-made single
// frame to the engine, its answer read back as a frame; then the same frame
// as a periodic message, answered each time.
void RawCan(unsigned long device)
{
    unsigned long channel = 0;
    long status = api.Connect(device, CAN, 0, kHsRate, &channel);
    check(status == STATUS_NOERROR, "PassThruConnect(CAN, %lu) returned %ld, channel %lu", kHsRate,
          status, channel);
    if (status != STATUS_NOERROR)
        return;
    static PASSTHRU_MSG mask, pattern, frame, got[16];
    SetMessage(&mask, CAN, 0, 0xFFFFFFFF, nullptr, 0);
    SetMessage(&pattern, CAN, 0, kEngineResponse, nullptr, 0);
    unsigned long filter = 0;
    status = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
    check(status == STATUS_NOERROR, "CAN pass filter %03lX returned %ld", kEngineResponse, status);

    const unsigned char tester_present[8] = {0x02, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    SetMessage(&frame, CAN, 0, kEngineRequest, tester_present, sizeof tester_present);
    unsigned long count = 1;
    status = api.WriteMsgs(channel, &frame, &count, kReadTimeoutMs);
    check(status == STATUS_NOERROR && count == 1, "CAN frame 7E0 02 3E 00 written: %ld", status);

    bool answered = false;
    unsigned long start = NowMs();
    while (!answered && NowMs() - start < kAnswerWaitMs) {
        count = 1;
        status = api.ReadMsgs(channel, got, &count, kReadTimeoutMs);
        answered = status == STATUS_NOERROR && count == 1 && !(got[0].RxStatus & TX_MSG_TYPE) &&
                   MessageId(got[0]) == kEngineResponse && got[0].DataSize == 12 &&
                   got[0].Data[4] == 0x02 && got[0].Data[5] == 0x7E && got[0].Data[6] == 0x00;
    }
    check(answered, "CAN frame 7E8 02 7E 00 read back");

    // Intervals the interface cannot keep: 0 would have it send back to back.
    unsigned long periodic = 0;
    for (unsigned long interval : {0ul, 4ul, 65536ul}) {
        status = api.StartPeriodicMsg(channel, &frame, &periodic, interval);
        check(status == ERR_INVALID_TIME_INTERVAL,
              "PassThruStartPeriodicMsg(%lu ms) refused: %ld", interval, status);
    }
    status = api.StartPeriodicMsg(channel, &frame, &periodic, kPeriodMs);
    check(status == STATUS_NOERROR, "PassThruStartPeriodicMsg(%lu ms) returned %ld, ID %lu",
          kPeriodMs, status, periodic);
    unsigned answers = 0;
    start = NowMs();
    while (NowMs() - start < kPeriodicWatchMs) {
        count = 16;
        status = api.ReadMsgs(channel, got, &count, kPeriodMs);
        for (unsigned long i = 0; i < count && i < 16; i++)
            if (!(got[i].RxStatus & TX_MSG_TYPE) && MessageId(got[i]) == kEngineResponse)
                ++answers;
    }
    // A second's worth at 100 ms, with room for the start and the pacing.
    check(answers >= 5 && answers <= 13, "periodic tester-present answered %u times in %lu ms",
          answers, kPeriodicWatchMs);
    status = api.StopPeriodicMsg(channel, periodic);
    check(status == STATUS_NOERROR, "PassThruStopPeriodicMsg returned %ld", status);
    status = api.Disconnect(channel);
    check(status == STATUS_NOERROR, "CAN PassThruDisconnect returned %ld", status);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: client0404 <library> <port name> <firmware> <battery mV>\n");
        return 2;
    }
    const char* firmware_expected = argv[3];
    const unsigned long battery_expected = strtoul(argv[4], nullptr, 0);
    Library lib = LoadLib(argv[1]);
    if (lib == nullptr) {
        printf("FAIL load %s\n", argv[1]);
        return 2;
    }
    if (!Resolve(lib))
        return 2;
    check(true, "resolved the 14 operations by plain name");

    char port[32];
    snprintf(port, sizeof port, "%s", argv[2]);
    const unsigned long port_number = strtoul(port + 3, nullptr, 0);
    unsigned long channel = 0;

    long status = api.Connect(port_number, ISO15765, 0, kHsRate, &channel);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruConnect before PassThruOpen returned %ld",
          status);

    unsigned long device = 0;
    status = api.Open(port, &device);
    check(status == STATUS_NOERROR && device == port_number,
          "PassThruOpen(%s) returned %ld, DeviceID %lu", port, status, device);
    if (status != STATUS_NOERROR) {
        printf("client0404: %d checks, %d failed\n", g_checks, g_failures);
        return 1;
    }

    // The versions are read, never updated: the interface keeps its firmware.
    char fw[80] = "", dll[80] = "", api_version[80] = "";
    status = api.ReadVersion(device, fw, dll, api_version);
    check(status == STATUS_NOERROR && strcmp(fw, firmware_expected) == 0 &&
              strcmp(dll, "02.49") == 0 && strcmp(api_version, "04.04") == 0,
          "PassThruReadVersion returned %ld: Firmware: %s  DLL: %s  API: %s", status, fw, dll,
          api_version);

    const unsigned long wrong = device + 1;
    status = api.ReadVersion(wrong, fw, dll, api_version);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruReadVersion(wrong device) returned %ld", status);
    status = api.Connect(wrong, ISO15765, 0, kHsRate, &channel);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruConnect(wrong device) returned %ld", status);
    status = api.SetProgrammingVoltage(wrong, kPinProgVoltage, VOLTAGE_OFF);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruSetProgrammingVoltage(wrong device) returned %ld",
          status);
    status = api.Close(wrong);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruClose(wrong device) returned %ld", status);
    status = api.SetProgrammingVoltage(device, kPinProgVoltage, VOLTAGE_OFF);
    check(status == STATUS_NOERROR, "PassThruSetProgrammingVoltage(pin 13, off) returned %ld", status);

    // Pointers are checked, never followed when null.
    status = api.ReadVersion(device, fw, dll, nullptr);
    check(status == ERR_NULL_PARAMETER, "PassThruReadVersion(null API buffer) returned %ld", status);
    status = api.Connect(device, ISO15765, 0, kHsRate, nullptr);
    check(status == ERR_NULL_PARAMETER, "PassThruConnect(null channel pointer) returned %ld", status);
    status = api.GetLastError(nullptr);
    check(status == ERR_NULL_PARAMETER, "PassThruGetLastError(null) returned %ld", status);
    status = api.Connect(device, CAN, 0, 0, &channel);
    check(status == ERR_INVALID_BAUDRATE, "PassThruConnect(baud rate 0) returned %ld", status);

    // The baud rate is the channel's DATA_RATE.
    status = api.Connect(device, CAN, 0, kOtherRate, &channel);
    SCONFIG rate = {DATA_RATE, 0};
    SCONFIG_LIST list = {1, &rate};
    long got = status == STATUS_NOERROR ? api.Ioctl(channel, GET_CONFIG, &list, nullptr) : status;
    check(status == STATUS_NOERROR && got == STATUS_NOERROR && rate.Value == kOtherRate,
          "PassThruConnect(CAN, %lu): DATA_RATE %lu", kOtherRate, rate.Value);
    if (status == STATUS_NOERROR)
        api.Disconnect(channel);

    UdsSession(device, 0, kEngineRequest, kEngineResponse);
    UdsSession(device, CAN_29BIT_ID, kGatewayRequest, kGatewayResponse);
    RawCan(device);

    // READ_VBATT takes the device ID; the whole unsigned long is written.
    unsigned long millivolts = ~0ul;
    status = api.Ioctl(device, READ_VBATT, nullptr, &millivolts);
    check(status == STATUS_NOERROR && millivolts == battery_expected,
          "PassThruIoctl(READ_VBATT) returned %ld, %lu mV", status, millivolts);

    status = api.Close(device);
    check(status == STATUS_NOERROR, "PassThruClose returned %ld", status);
    status = api.ReadVersion(device, fw, dll, api_version);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruReadVersion after PassThruClose returned %ld",
          status);

    printf("client0404: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
