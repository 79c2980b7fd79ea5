// A UDS exchange as a J2534 application makes it: loads the built library
// with dlopen, opens the interface on the named port, connects ISO 15765,
// starts the flow-control filter of one ECU, writes one request and reads
// until the answer is complete. One line per call, so the test reads what
// the application saw.
//
//   read_client PORT ECU REQUEST
//     ECU: engine (11-bit 7E0/7E8), gateway (29-bit 18DA10F1/18DAF110) or
//          body (11-bit 6F1/640 with extended addresses 40/F1)
//     REQUEST: the UDS request in hex, "22F190"
//
// Lines: "open=S", "connect=S channel=C", "filter=S", "write=S count=N", then
// per read "read=S count=N" and, per message, "msg rx=HEX size=N extra=N
// data=HEX", and "close=S".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "include/j2534.h"
#include "tests/e2e/library_session.h"

namespace {

constexpr unsigned long kWriteTimeoutMs = 100;
constexpr unsigned long kReadTimeoutMs = 100;
constexpr int kReadsMax = 100;   // 10 s of reads without the answer: give up

struct Ecu {
    const char* name;
    unsigned long connect_flags;
    unsigned long tx_flags;
    std::vector<unsigned char> mask, pattern, flow;   // identifier field (and address byte)
};

const Ecu kEcus[] = {
    {"engine", 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8}, {0x00, 0x00, 0x07, 0xE0}},
    {"gateway", CAN_29BIT_ID, CAN_29BIT_ID, {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10},
     {0x18, 0xDA, 0x10, 0xF1}},
    {"body", 0, ISO15765_EXT_ADDR, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x06, 0x40, 0xF1},
     {0x00, 0x00, 0x06, 0xF1, 0x40}},
};

void PrintMsg(const PASSTHRU_MSG& m)
{
    printf("msg rx=%lx size=%lu extra=%lu data=", m.RxStatus, m.DataSize, m.ExtraDataIndex);
    for (unsigned long i = 0; i < m.DataSize && i < sizeof m.Data; ++i)
        printf("%02X", m.Data[i]);
    printf("\n");
}

int Usage()
{
    fprintf(stderr, "usage: read_client PORT engine|gateway|body REQUEST-HEX\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return Usage();
    const Ecu* ecu = nullptr;
    for (const Ecu& e : kEcus)
        if (strcmp(argv[2], e.name) == 0)
            ecu = &e;
    std::vector<unsigned char> request;
    for (const char* p = argv[3]; p[0] && p[1]; p += 2) {
        char byte[3] = {p[0], p[1], 0};
        request.push_back((unsigned char)strtoul(byte, nullptr, 16));
    }
    if (ecu == nullptr || request.empty())
        return Usage();

    e2e::PassThruLibrary lib;
    if (!lib.LoadOrReport(ZORB32_PATH))
        return 3;

    unsigned long device = 0;
    long status = lib.open(argv[1], &device);
    printf("open=%ld\n", status);
    unsigned long channel = 0;
    if (status == STATUS_NOERROR) {
        status = lib.connect(ISO15765, ecu->connect_flags, &channel);
        printf("connect=%ld channel=%lu\n", status, channel);
    }
    static PASSTHRU_MSG mask, pattern, flow, msg;
    if (status == STATUS_NOERROR) {
        e2e::SetMessage(&mask, ISO15765, ecu->mask, ecu->tx_flags);
        e2e::SetMessage(&pattern, ISO15765, ecu->pattern, ecu->tx_flags);
        e2e::SetMessage(&flow, ISO15765, ecu->flow, ecu->tx_flags);
        unsigned long filter = 0;
        status = lib.start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
        printf("filter=%ld\n", status);
    }
    if (status == STATUS_NOERROR) {
        std::vector<unsigned char> bytes = ecu->flow;
        bytes.insert(bytes.end(), request.begin(), request.end());
        e2e::SetMessage(&msg, ISO15765, bytes, ecu->tx_flags);
        unsigned long count = 1;
        status = lib.write(channel, &msg, &count, kWriteTimeoutMs);
        printf("write=%ld count=%lu\n", status, count);
    }
    // Read one message at a time until a complete answer (neither an
    // indication nor an echo) has come.
    bool complete = false;
    for (int i = 0; status == STATUS_NOERROR && !complete && i < kReadsMax; ++i) {
        static PASSTHRU_MSG in;
        unsigned long count = 1;
        long read = lib.read(channel, &in, &count, kReadTimeoutMs);
        printf("read=%ld count=%lu\n", read, count);
        if (count == 1) {
            PrintMsg(in);
            complete = (in.RxStatus & (START_OF_MESSAGE | TX_MSG_TYPE)) == 0;
        }
    }
    if (device != 0)
        printf("close=%ld\n", lib.close(device));
    fflush(stdout);
    return complete ? 0 : 1;
}
