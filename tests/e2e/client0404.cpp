// A J2534-1 04.04 application for the front end's end-to-end and Wine
// suites: it loads the library at run time (dlopen, LoadLibrary), resolves
// the 04.04 operations by their plain names and runs a session against
// vexilor-sim's default vehicle: the device-ID checks (before the open, a
// second open, after the close, a close while another thread reads), the
// versions without an update, the channel-ID checks, the baud rates each line
// refuses, UDS on ISO 15765 with 11- and 29-bit identifiers (flow-control
// filter, a single-frame answer and a 4000-byte one) read by a second thread
// while this one writes, the identifier-kind and flow-control refusals, a
// separation time set after the filter, the J2534-2 pin-selected buses
// (CAN_PS, ISO15765_PS, SW_CAN_PS, SW_ISO15765_PS) with their pins and
// protocol IDs (single-wire at 33300 and at the standard's 33333), an ISO
// 14230 session through a one-byte pass filter, a raw CAN exchange, a periodic message, the battery voltage,
// and the pointer checks.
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

// The last error holds no "protocol mismatch" text.
bool NoMismatchText()
{
    char text[80] = "";
    api.GetLastError(text);
    return strstr(text, "mismatch") == nullptr;
}

// Reads up to `wait_ms` for a message that is neither an echo nor a
// first-frame indication; true with it in *got.
bool ReadAnswer(unsigned long channel, PASSTHRU_MSG* got, unsigned long wait_ms)
{
    unsigned long start = NowMs();
    while (NowMs() - start < wait_ms) {
        unsigned long count = 1;
        long status = api.ReadMsgs(channel, got, &count, 200);
        if (status == STATUS_NOERROR && count == 1 &&
            !(got->RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)))
            return true;
    }
    return false;
}

// Channel IDs that are not connected, whatever the call.
void ChannelIdsNotConnected(unsigned long device)
{
    static PASSTHRU_MSG msg, mask, pattern;
    SetMessage(&msg, CAN, 0, kEngineRequest, nullptr, 0);
    SetMessage(&mask, CAN, 0, 0xFFFFFFFF, nullptr, 0);
    SetMessage(&pattern, CAN, 0, kEngineResponse, nullptr, 0);
    SCONFIG rate = {DATA_RATE, 0};
    SCONFIG_LIST list = {1, &rate};
    for (unsigned long channel : {0ul, 5ul, 6ul, 12ul, 99ul, device}) {
        unsigned long count = 1, id = 0;
        long read = api.ReadMsgs(channel, &msg, &count, 0);
        count = 1;
        long write = api.WriteMsgs(channel, &msg, &count, 100);
        long filter = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
        long ioctl = api.Ioctl(channel, GET_CONFIG, &list, nullptr);
        long clear = api.Ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
        long disconnect = api.Disconnect(channel);
        bool all = true;
        for (long s : {read, write, filter, ioctl, clear, disconnect})
            all = all && s == ERR_INVALID_CHANNEL_ID;
        check(all, "channel %lu not connected: read %ld, write %ld, filter %ld, GET_CONFIG %ld, "
                   "CLEAR_RX_BUFFER %ld, disconnect %ld", channel, read, write, filter, ioctl,
              clear, disconnect);
    }
}

// Rates a line does not run connect nothing; the rate a line runs connects.
void BaudRates(unsigned long device)
{
    struct Case {
        unsigned long protocol, rate;
    } const refused[] = {
        {CAN, 0}, {CAN, 1}, {CAN, 12345}, {CAN, 0xFFFFFFFFul}, {ISO15765, 33300},
        {ISO9141, 500000}, {CAN_PS, 12345}, {SW_CAN_PS, 500000},
    };
    for (const Case& c : refused) {
        unsigned long channel = 77;
        long status = api.Connect(device, c.protocol, 0, c.rate, &channel);
        check(status == ERR_INVALID_BAUDRATE && channel == 0,
              "PassThruConnect(0x%lX, %lu bit/s) refused: %ld", c.protocol, c.rate, status);
    }
    // Nothing was left connected by the refusals.
    unsigned long channel = 0;
    long status = api.Connect(device, CAN, 0, kHsRate, &channel);
    check(status == STATUS_NOERROR, "PassThruConnect(CAN, %lu) after the refusals: %ld", kHsRate,
          status);
    if (status == STATUS_NOERROR)
        api.Disconnect(channel);
}

// CAN_29BIT_ID of messages and filters against the channel's: refused unless
// the channel takes both kinds.
void IdentifierKinds(unsigned long device)
{
    struct Case {
        unsigned long protocol, connect_flags, tx_flags;
        long expected;
    } const cases[] = {
        {CAN, CAN_29BIT_ID, 0, ERR_INVALID_MSG},
        {CAN, 0, CAN_29BIT_ID, ERR_INVALID_MSG},
        {ISO15765, CAN_29BIT_ID, ISO15765_FRAME_PAD, ERR_INVALID_MSG},
        {CAN, CAN_ID_BOTH, 0, STATUS_NOERROR},
        {CAN, CAN_ID_BOTH, CAN_29BIT_ID, STATUS_NOERROR},
        {CAN, CAN_29BIT_ID, CAN_29BIT_ID, STATUS_NOERROR},
    };
    static PASSTHRU_MSG msg, mask, pattern;
    const unsigned char tester_present[8] = {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        unsigned long channel = 0;
        long status = api.Connect(device, c.protocol, c.connect_flags, kHsRate, &channel);
        if (status != STATUS_NOERROR) {
            check(false, "PassThruConnect(0x%lX, flags %lX) returned %ld", c.protocol,
                  c.connect_flags, status);
            continue;
        }
        unsigned long size = c.protocol == CAN ? 8 : 2;
        SetMessage(&msg, c.protocol, c.tx_flags, kGatewayRequest & 0x7FF, tester_present, size);
        unsigned long count = 1;
        long write = api.WriteMsgs(channel, &msg, &count, 100);
        SetMessage(&mask, c.protocol, c.tx_flags, 0xFFFFFFFF, nullptr, 0);
        SetMessage(&pattern, c.protocol, c.tx_flags, kEngineResponse, nullptr, 0);
        unsigned long filter = 0;
        long start = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
        long periodic = ERR_FAILED;
        unsigned long periodic_id = 0;
        if (c.protocol == CAN) {
            periodic = api.StartPeriodicMsg(channel, &msg, &periodic_id, kPeriodMs);
            if (periodic == STATUS_NOERROR)
                api.StopPeriodicMsg(channel, periodic_id);
        } else {
            periodic = c.expected;
        }
        check(write == c.expected && start == c.expected && periodic == c.expected &&
                  (write != STATUS_NOERROR || count == 1),
              "0x%lX connected with %lX, TxFlags %lX: write %ld, filter %ld, periodic %ld "
              "(expected %ld)", c.protocol, c.connect_flags, c.tx_flags, write, start, periodic,
              c.expected);
        api.Disconnect(channel);
    }
}

// A segmented ISO 15765 message goes out only by a flow-control filter for
// its identifier; a separation time set after the filter's start reaches the
// flow control the ECU paces its answer by.
void FlowControl(unsigned long device)
{
    unsigned long channel = 0;
    long status = api.Connect(device, ISO15765, 0, kHsRate, &channel);
    check(status == STATUS_NOERROR, "PassThruConnect(ISO15765) for flow control: %ld", status);
    if (status != STATUS_NOERROR)
        return;
    static PASSTHRU_MSG msg, mask, pattern, flow, got;
    unsigned char request[20] = {0x2E, 0xF1, 0x90};
    const unsigned long tx = ISO15765_FRAME_PAD;
    SetMessage(&msg, ISO15765, tx, kEngineRequest, request, sizeof request);
    unsigned long count = 1;
    status = api.WriteMsgs(channel, &msg, &count, 1000);
    check(status == ERR_NO_FLOW_CONTROL && count == 0,
          "segmented write without a flow-control filter: %ld, %lu sent", status, count);

    SetMessage(&mask, ISO15765, tx, 0xFFFFFFFF, nullptr, 0);
    SetMessage(&pattern, ISO15765, tx, kEngineResponse, nullptr, 0);
    SetMessage(&flow, ISO15765, tx, kEngineRequest, nullptr, 0);
    unsigned long filter = 0;
    status = api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
    check(status == STATUS_NOERROR, "flow-control filter 7E8/7E0: %ld", status);
    SetMessage(&msg, ISO15765, tx, kEngineRequest + 1, request, sizeof request);
    count = 1;
    status = api.WriteMsgs(channel, &msg, &count, 1000);
    check(status == ERR_NO_FLOW_CONTROL, "segmented write to 7E1 (the filter is 7E0's): %ld",
          status);

    // STmin after the filter: the answer's consecutive frames come at least
    // that far apart (time stamps of the first and the last frame).
    const unsigned long kStMinMs = 60;
    SCONFIG params[2] = {{ISO15765_STMIN, kStMinMs}, {LAST_SEGMENT_TIMESTAMP, 1}};
    SCONFIG_LIST list = {2, params};
    status = api.Ioctl(channel, SET_CONFIG, &list, nullptr);
    check(status == STATUS_NOERROR, "SET_CONFIG ISO15765_STMIN %lu after the filter: %ld", kStMinMs,
          status);
    const unsigned char read_vin[] = {0x22, 0xF1, 0x90};
    SetMessage(&msg, ISO15765, tx, kEngineRequest, read_vin, sizeof read_vin);
    count = 1;
    status = api.WriteMsgs(channel, &msg, &count, 1000);
    unsigned long first = 0, last = 0;
    bool indication = false, answer = false;
    unsigned long start = NowMs();
    while (status == STATUS_NOERROR && !answer && NowMs() - start < kAnswerWaitMs) {
        count = 1;
        if (api.ReadMsgs(channel, &got, &count, 200) != STATUS_NOERROR || count != 1 ||
            (got.RxStatus & TX_MSG_TYPE))
            continue;
        if (got.RxStatus & START_OF_MESSAGE) {
            first = got.Timestamp;
            indication = true;
        } else {
            last = got.Timestamp;
            answer = got.DataSize == 4 + 20;
        }
    }
    // 20 bytes: a first frame and two consecutive frames, STmin between them.
    unsigned long gap_us = last - first;
    check(indication && answer && gap_us >= (kStMinMs - 5) * 1000,
          "VIN answer with STmin %lu ms set after the filter: %lu us from first to last frame",
          kStMinMs, gap_us);
    params[1].Value = 0;
    SCONFIG_LIST restore = {1, &params[1]};
    api.Ioctl(channel, SET_CONFIG, &restore, nullptr);
    api.Disconnect(channel);
}

// The J2534-2 pin-selected buses: connected by their protocol IDs at the
// buses' rates, pins checked, filters and requests in the application's
// protocol ID taken without a mismatch text, answers carrying it.
void PinSelectedBuses(unsigned long device)
{
    struct Bus {
        const char* name;
        unsigned long iso, can, rate, pins, wrong_pins;
    } const buses[] = {
        {"medium-speed", ISO15765_PS, CAN_PS, 125000, J1962_PINS_3_11, 0x060E},
        {"single-wire", SW_ISO15765_PS, SW_CAN_PS, 33300, J1962_PINS_1, J1962_PINS_3_11},
        // The standard's figure, which the bus running 33300 did not hear.
        {"single-wire (33333)", SW_ISO15765_PS, SW_CAN_PS, 33333, J1962_PINS_1, J1962_PINS_3_11},
    };
    static PASSTHRU_MSG msg, mask, pattern, flow, got;
    for (const Bus& b : buses) {
        unsigned long channel = 0;
        long status = api.Connect(device, b.iso, 0, b.rate, &channel);
        check(status == STATUS_NOERROR, "PassThruConnect(0x%lX, %lu) on the %s bus: %ld, channel %lu",
              b.iso, b.rate, b.name, status, channel);
        if (status != STATUS_NOERROR)
            continue;
        SCONFIG pins = {J1962_PINS, b.wrong_pins};
        SCONFIG_LIST list = {1, &pins};
        long wrong = api.Ioctl(channel, SET_CONFIG, &list, nullptr);
        pins.Value = b.pins;
        long right = api.Ioctl(channel, SET_CONFIG, &list, nullptr);
        check(wrong == ERR_PIN_INVALID && right == STATUS_NOERROR,
              "%s J1962_PINS %04lX: %ld, %04lX: %ld", b.name, b.wrong_pins, wrong, b.pins, right);

        const unsigned long tx = ISO15765_FRAME_PAD;
        SetMessage(&mask, b.iso, tx, 0xFFFFFFFF, nullptr, 0);
        SetMessage(&pattern, b.iso, tx, kEngineResponse, nullptr, 0);
        SetMessage(&flow, b.iso, tx, kEngineRequest, nullptr, 0);
        unsigned long filter = 0;
        status = api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
        check(status == STATUS_NOERROR && NoMismatchText(),
              "%s flow-control filter in protocol 0x%lX: %ld, no mismatch text", b.name, b.iso,
              status);
        const unsigned char read_vin[] = {0x22, 0xF1, 0x90};
        SetMessage(&msg, b.iso, tx, kEngineRequest, read_vin, sizeof read_vin);
        unsigned long count = 1;
        status = api.WriteMsgs(channel, &msg, &count, 1000);
        check(status == STATUS_NOERROR && NoMismatchText(),
              "%s request in protocol 0x%lX: %ld, no mismatch text", b.name, b.iso, status);
        bool answered = ReadAnswer(channel, &got, kAnswerWaitMs);
        check(answered && got.ProtocolID == b.iso && got.DataSize == 4 + 3 + 17 &&
                  memcmp(&got.Data[7], kVin, 17) == 0,
              "%s VIN answer carries protocol 0x%lX: 0x%lX, %lu bytes", b.name, b.iso,
              answered ? got.ProtocolID : 0ul, answered ? got.DataSize : 0ul);
        api.Disconnect(channel);

        // The bus's CAN channel: a hand-made tester-present frame and its
        // answer, in the channel's protocol ID.
        status = api.Connect(device, b.can, 0, b.rate, &channel);
        if (status != STATUS_NOERROR) {
            check(false, "PassThruConnect(0x%lX) on the %s bus: %ld", b.can, b.name, status);
            continue;
        }
        SetMessage(&mask, b.can, 0, 0xFFFFFFFF, nullptr, 0);
        SetMessage(&pattern, b.can, 0, kEngineResponse, nullptr, 0);
        status = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
        const unsigned char tester_present[8] = {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0};
        SetMessage(&msg, b.can, 0, kEngineRequest, tester_present, sizeof tester_present);
        count = 1;
        if (status == STATUS_NOERROR)
            status = api.WriteMsgs(channel, &msg, &count, 1000);
        answered = status == STATUS_NOERROR && NoMismatchText() &&
                   ReadAnswer(channel, &got, kAnswerWaitMs);
        check(answered && got.ProtocolID == b.can && MessageId(got) == kEngineResponse &&
                  got.Data[5] == 0x7E,
              "%s CAN frame 7E8 02 7E read in protocol 0x%lX: 0x%lX", b.name, b.can,
              answered ? got.ProtocolID : 0ul);
        api.Disconnect(channel);
    }
}

// ISO 14230 as K-line applications use it: a pass-all filter of one byte
// (refused until the front end took 1 to 12 bytes there, as on ISO 9141),
// the fast initialisation, a request and its answer.
void KLinePassAll(unsigned long device)
{
    unsigned long channel = 0;
    long status = api.Connect(device, ISO14230, 0, 10400, &channel);
    check(status == STATUS_NOERROR, "PassThruConnect(ISO14230, 10400): %ld", status);
    if (status != STATUS_NOERROR)
        return;
    static PASSTHRU_MSG mask, pattern, msg, got;
    memset(&mask, 0, sizeof mask);
    mask.ProtocolID = ISO14230;
    mask.DataSize = 1;
    pattern = mask;
    unsigned long filter = 99;
    status = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
    check(status == STATUS_NOERROR, "ISO 14230 pass filter of 1 byte: %ld", status);
    mask.DataSize = pattern.DataSize = 13;
    unsigned long other = 99;
    long longer = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &other);
    check(longer == ERR_INVALID_MSG, "ISO 14230 pass filter of 13 bytes: %ld", longer);

    const unsigned char start[] = {0xC1, 0x33, 0xF1, 0x81};
    memset(&msg, 0, sizeof msg);
    msg.ProtocolID = ISO14230;
    memcpy(msg.Data, start, sizeof start);
    msg.DataSize = sizeof start;
    memset(&got, 0, sizeof got);
    status = api.Ioctl(channel, FAST_INIT, &msg, &got);
    check(status == STATUS_NOERROR && got.DataSize >= 4 && got.Data[3] == 0xC1,
          "ISO 14230 fast initialisation: %ld, answer %lu bytes", status, got.DataSize);
    const unsigned char request[] = {0xC2, 0x33, 0xF1, 0x01, 0x0C};
    memcpy(msg.Data, request, sizeof request);
    msg.DataSize = sizeof request;
    unsigned long count = 1;
    status = api.WriteMsgs(channel, &msg, &count, 1000);
    bool answered = status == STATUS_NOERROR && ReadAnswer(channel, &got, kAnswerWaitMs);
    check(answered && got.DataSize >= 5 && got.Data[3] == 0x41 && got.Data[4] == 0x0C,
          "ISO 14230 request 01 0C answered 41 0C through the 1-byte filter: %ld", status);
    api.Disconnect(channel);
}

// A read still waiting in another thread when PassThruClose runs ends with
// the channel gone, and nothing opens the port again.
struct CloseReader {
    unsigned long channel = 0;
    std::atomic<bool> inside{false};
    std::atomic<long> status{-1};
};

void CloseReaderMain(void* p)
{
    CloseReader* r = static_cast<CloseReader*>(p);
    static PASSTHRU_MSG msgs[200];
    unsigned long count = 200;
    r->inside = true;
    r->status = api.ReadMsgs(r->channel, msgs, &count, 3000);
}

void CloseDuringRead(unsigned long device)
{
    unsigned long channel = 0;
    long status = api.Connect(device, CAN, 0, kHsRate, &channel);
    check(status == STATUS_NOERROR, "CAN channel for the close during a read: %ld", status);
    CloseReader reader;
    reader.channel = channel;
    Thread thread = StartThread(CloseReaderMain, &reader);
    while (!reader.inside)
        SleepMs(1);
    SleepMs(100);
    status = api.Close(device);
    JoinThread(thread);
    check(status == STATUS_NOERROR && reader.status == ERR_INVALID_CHANNEL_ID,
          "PassThruClose during a read: %ld; the read returned %ld", status, reader.status.load());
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
    unsigned long millivolts = ~0ul;
    for (unsigned long id : {0ul, port_number}) {
        status = api.Ioctl(id, READ_VBATT, nullptr, &millivolts);
        check(status == ERR_INVALID_DEVICE_ID && millivolts == ~0ul,
              "PassThruIoctl(%lu, READ_VBATT) before PassThruOpen returned %ld", id, status);
    }

    unsigned long device = 0;
    status = api.Open(port, &device);
    check(status == STATUS_NOERROR && device == port_number,
          "PassThruOpen(%s) returned %ld, DeviceID %lu", port, status, device);
    if (status != STATUS_NOERROR) {
        printf("client0404: %d checks, %d failed\n", g_checks, g_failures);
        return 1;
    }

    unsigned long second = 0;
    status = api.Open(port, &second);
    check(status == ERR_DEVICE_IN_USE, "PassThruOpen while open returned %ld", status);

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

    ChannelIdsNotConnected(device);
    BaudRates(device);
    IdentifierKinds(device);
    FlowControl(device);
    PinSelectedBuses(device);
    KLinePassAll(device);
    UdsSession(device, 0, kEngineRequest, kEngineResponse);
    UdsSession(device, CAN_29BIT_ID, kGatewayRequest, kGatewayResponse);
    RawCan(device);

    // READ_VBATT takes the device ID; the whole unsigned long is written.
    millivolts = ~0ul;
    status = api.Ioctl(device, READ_VBATT, nullptr, &millivolts);
    check(status == STATUS_NOERROR && millivolts == battery_expected,
          "PassThruIoctl(READ_VBATT) returned %ld, %lu mV", status, millivolts);
    status = api.Ioctl(wrong, READ_VBATT, nullptr, &millivolts);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruIoctl(wrong device, READ_VBATT) returned %ld",
          status);

    CloseDuringRead(device);
    status = api.ReadVersion(device, fw, dll, api_version);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruReadVersion after PassThruClose returned %ld",
          status);
    status = api.Ioctl(device, READ_VBATT, nullptr, &millivolts);
    check(status == ERR_INVALID_DEVICE_ID, "PassThruIoctl(READ_VBATT) after PassThruClose returned %ld",
          status);
    unsigned long count = 1;
    static PASSTHRU_MSG msg;
    status = api.ReadMsgs(5, &msg, &count, 0);
    check(status == ERR_INVALID_CHANNEL_ID, "PassThruReadMsgs after PassThruClose returned %ld",
          status);
    // The port was left closed: the device opens again, and closes.
    status = api.Open(port, &device);
    long closed = status == STATUS_NOERROR ? api.Close(device) : status;
    check(status == STATUS_NOERROR && closed == STATUS_NOERROR,
          "PassThruOpen after the close: %ld, PassThruClose %ld", status, closed);

    printf("client0404: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
