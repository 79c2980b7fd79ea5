// A short diagnostic session through the Vexilor's J2534-1 04.04 library,
// written as the model of using it: open the interface, connect an ISO 15765
// channel on the high-speed CAN bus at 500 kbit/s, set the flow-control
// filter for the engine controller (requests to 7E0, answers from 7E8), read
// the vehicle identification number with the UDS request 22 F1 90, read the
// battery voltage, disconnect and close. Every call's status is printed.
//
//   read_vin [COMn]      the port of the interface; without it, every port
//                        is tried
//
// Build: link with the library (-lvexilor0404 on Linux, vexilor0404.dll on
// Windows) and include j2534_0404.h. Exit status 0 when the VIN was read.
#include <stdio.h>
#include <string.h>

#include "j2534_0404.h"

namespace {

const unsigned long kBaudRate = 500000;
const unsigned long kRequestId = 0x7E0;   // engine controller, physical request
const unsigned long kResponseId = 0x7E8;  // its answers
const unsigned long kReadTimeoutMs = 1000;
const int kReadAttempts = 5;
const unsigned char kReadVin[] = {0x22, 0xF1, 0x90};  // ReadDataByIdentifier, VIN
const unsigned char kReadVinAnswer = 0x62;            // its positive response
const unsigned long kVinLength = 17;

const char* StatusName(long status)
{
    static const char* const names[] = {
        "STATUS_NOERROR", "ERR_NOT_SUPPORTED", "ERR_INVALID_CHANNEL_ID",
        "ERR_INVALID_PROTOCOL_ID", "ERR_NULL_PARAMETER", "ERR_INVALID_IOCTL_VALUE",
        "ERR_INVALID_FLAGS", "ERR_FAILED", "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
        "ERR_INVALID_MSG", "ERR_INVALID_TIME_INTERVAL", "ERR_EXCEEDED_LIMIT",
        "ERR_INVALID_MSG_ID", "ERR_DEVICE_IN_USE", "ERR_INVALID_IOCTL_ID", "ERR_BUFFER_EMPTY",
        "ERR_BUFFER_FULL", "ERR_BUFFER_OVERFLOW", "ERR_PIN_INVALID", "ERR_CHANNEL_IN_USE",
        "ERR_MSG_PROTOCOL_ID", "ERR_INVALID_FILTER_ID", "ERR_NO_FLOW_CONTROL",
        "ERR_NOT_UNIQUE", "ERR_INVALID_BAUDRATE", "ERR_INVALID_DEVICE_ID",
    };
    if (status >= 0 && status < (long)(sizeof names / sizeof names[0]))
        return names[status];
    return "unknown status";
}

// Prints one call's status, with the library's own text when it failed.
bool Report(const char* call, long status)
{
    printf("%-40s %ld %s", call, status, StatusName(status));
    if (status != STATUS_NOERROR) {
        char text[80] = "";
        if (PassThruGetLastError(text) == STATUS_NOERROR)
            printf(" (%s)", text);
    }
    printf("\n");
    return status == STATUS_NOERROR;
}

// An ISO 15765 message: the CAN identifier in the first four bytes, most
// significant first, then the data; padded frames.
void SetMessage(PASSTHRU_MSG* msg, unsigned long can_id, const unsigned char* data,
                unsigned long size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = ISO15765;
    msg->TxFlags = ISO15765_FRAME_PAD;
    msg->Data[0] = (unsigned char)(can_id >> 24);
    msg->Data[1] = (unsigned char)(can_id >> 16);
    msg->Data[2] = (unsigned char)(can_id >> 8);
    msg->Data[3] = (unsigned char)can_id;
    if (size > 0)
        memcpy(&msg->Data[4], data, size);
    msg->DataSize = 4 + size;
}

// Reads until the answer to the VIN request arrives: echoes of our own
// request and first-frame indications come first and are skipped.
bool ReadVin(unsigned long channel, char vin[kVinLength + 1])
{
    static PASSTHRU_MSG msg;
    for (int attempt = 0; attempt < kReadAttempts; attempt++) {
        unsigned long count = 1;
        long status = PassThruReadMsgs(channel, &msg, &count, kReadTimeoutMs);
        if (!Report("PassThruReadMsgs", status) || count == 0)
            continue;
        if (msg.RxStatus & TX_MSG_TYPE) {
            printf("  the echo of our request\n");
            continue;
        }
        if (msg.RxStatus & START_OF_MESSAGE) {
            printf("  a long answer begins\n");
            continue;
        }
        if (msg.DataSize >= 4 + 3 + kVinLength && msg.Data[4] == kReadVinAnswer &&
            msg.Data[5] == kReadVin[1] && msg.Data[6] == kReadVin[2]) {
            memcpy(vin, &msg.Data[7], kVinLength);
            vin[kVinLength] = '\0';
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    char* port = argc > 1 ? argv[1] : nullptr;
    bool vin_read = false;
    char line[80];

    unsigned long device = 0;
    snprintf(line, sizeof line, "PassThruOpen(%s)", port ? port : "any port");
    if (!Report(line, PassThruOpen(port, &device)))
        return 1;

    char firmware[80] = "", dll[80] = "", api[80] = "";
    if (Report("PassThruReadVersion", PassThruReadVersion(device, firmware, dll, api)))
        printf("  firmware %s, library %s, API %s\n", firmware, dll, api);

    unsigned long channel = 0;
    if (Report("PassThruConnect(ISO15765, 500000)",
               PassThruConnect(device, ISO15765, 0, kBaudRate, &channel))) {
        // The filter passes the controller's answers and gives the flow
        // control that the interface sends when a long answer begins.
        static PASSTHRU_MSG mask, pattern, flow_control, request;
        const unsigned char none[1] = {0};
        SetMessage(&mask, 0xFFFFFFFF, none, 0);
        SetMessage(&pattern, kResponseId, none, 0);
        SetMessage(&flow_control, kRequestId, none, 0);
        unsigned long filter = 0;
        bool filtered = Report("PassThruStartMsgFilter(FLOW_CONTROL)",
                               PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask,
                                                      &pattern, &flow_control, &filter));

        SetMessage(&request, kRequestId, kReadVin, sizeof kReadVin);
        unsigned long count = 1;
        if (filtered && Report("PassThruWriteMsgs(22 F1 90)",
                               PassThruWriteMsgs(channel, &request, &count, kReadTimeoutMs))) {
            char vin[kVinLength + 1];
            vin_read = ReadVin(channel, vin);
            if (vin_read)
                printf("  VIN %s\n", vin);
            else
                printf("  no answer to 22 F1 90\n");
        }

        // The battery voltage is a reading of the interface itself: it takes
        // the device ID.
        unsigned long millivolts = 0;
        if (Report("PassThruIoctl(READ_VBATT)",
                   PassThruIoctl(device, READ_VBATT, nullptr, &millivolts)))
            printf("  battery %lu.%02lu V\n", millivolts / 1000, millivolts % 1000 / 10);

        Report("PassThruDisconnect", PassThruDisconnect(channel));
    }
    Report("PassThruClose", PassThruClose(device));
    return vin_read ? 0 : 1;
}
