// The controls of PassThruIoctl beside configuration and buffer clearing.
// Each runs after the common entry (connection, call trace, channel test) and
// talks to the interface through the link: a request and, for the analogue
// and digital reads, a poll of the link until the reply store holds the
// answer or the control's time limit has passed. The K-line initialisations
// send their request in the K-line setup record and then wait through
// PassThruReadMsgs, which takes the interface's initialisation result.
#include "passthru/ioctl.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "link/wait_point.h"
#include "passthru/channels.h"
#include "passthru/filters.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "passthru/write.h"
#include "platform/win32.h"

namespace {

// One pass of a wait on the link that began at `start` and lasts while no
// more than `limit_ms` have passed: the read ends when bytes came and is over
// by the wait's end. A read that fails (the port is gone) is followed by a
// pause, so the wait runs its time instead of spinning.
void PollLink(DWORD start, uint32_t limit_ms)
{
    if (JmsgReceiveWithin(JmsgWaitLeft(start, limit_ms)) != STATUS_NOERROR)
        Sleep(LINK_RETRY_PAUSE_MS);
}

bool Elapsed(DWORD start, uint32_t limit_ms)
{
    return (uint32_t)(GetTickCount() - start) > limit_ms;
}

int32_t NullParameter()
{
    DbgMsg(DBG_ERROR, "PassThruIoctl null parameter");
    return ERR_NULL_PARAMETER;
}

void PutOutput(void* pOutput, uint32_t value)
{
    *static_cast<unsigned long*>(pOutput) = value;
}

struct AdcControl {
    uint32_t id;
    uint8_t input;
    const char* trace;
};

const AdcControl kAdcControls[] = {
    {READ_VBATT, ADC_INPUT_VBATT, "  READ_VBATT"},
    {READ_PROG_VOLTAGE, ADC_INPUT_PROG_VOLTAGE, "  READ_PROG_VOLTAGE"},
    {READ_CH1_VOLTAGE, ADC_INPUT_CH1, "  READ_CH1_VOLTAGE"},
    {READ_CH2_VOLTAGE, ADC_INPUT_CH2, "  READ_CH2_VOLTAGE"},
};

// READ_VBATT, READ_PROG_VOLTAGE, READ_CH1_VOLTAGE, READ_CH2_VOLTAGE:
// millivolts to pOutput.
int32_t ReadAdc(const AdcControl& control, void* pOutput)
{
    DbgMsg(DBG_CALL, control.trace);
    if (pOutput == nullptr)
        return NullParameter();
    const uint8_t input = control.input;
    AdcReadings[input] = ADC_NO_READING;
    int32_t rc = JmsgSendCmd(JMSG_DEVICE_ADC, JMSG_DEV_READ, JMSG_OBJ_DATA, 1, &input,
                             JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruIoctl: ADC read JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    DWORD start = GetTickCount();
    for (;;) {
        PollLink(start, ADC_READ_LIMIT_MS);
        if (AdcReadings[input] != ADC_NO_READING || Elapsed(start, ADC_READ_LIMIT_MS))
            break;
        WaitPoint();
    }
    if (AdcReadings[input] == ADC_NO_READING) {
        DbgMsg(DBG_ERROR, "PassThruIoctl ADC read timeout");
        return ERR_TIMEOUT;
    }
    PutOutput(pOutput, (uint32_t)AdcReadings[input] * ADC_MV_PER_STEP);
    return STATUS_NOERROR;
}

// READ_DIO1, READ_DIO2: the line's state to pOutput.
int32_t ReadDio(uint8_t line, const char* trace, void* pOutput)
{
    DbgMsg(DBG_CALL, trace);
    if (pOutput == nullptr)
        return NullParameter();
    DioReadings[line] = DIO_NO_READING;
    int32_t rc = JmsgSendCmd(JMSG_DEVICE_DIO, JMSG_DEV_READ, JMSG_OBJ_DATA, 1, &line,
                             JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruIoctl: DIO read JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    DWORD start = GetTickCount();
    for (;;) {
        PollLink(start, DIO_READ_LIMIT_MS);
        if (DioReadings[line] != DIO_NO_READING || Elapsed(start, DIO_READ_LIMIT_MS))
            break;
        WaitPoint();
    }
    if (DioReadings[line] == DIO_NO_READING) {
        DbgMsg(DBG_ERROR, "PassThruIoctl DIO read timeout");
        return ERR_TIMEOUT;
    }
    PutOutput(pOutput, DioReadings[line]);
    return STATUS_NOERROR;
}

// WRITE_DIO1, WRITE_DIO2: the first byte pInput points to (the low byte of
// the value on this little-endian wire's hosts) sets the line. Unanswered.
int32_t WriteDio(uint8_t line, const char* trace, const void* pInput)
{
    DbgMsg(DBG_CALL, trace);
    if (pInput == nullptr)
        return NullParameter();
    const uint8_t data[DIO_WRITE_SIZE] = {line, *static_cast<const uint8_t*>(pInput)};
    int32_t rc = JmsgSendCmd(JMSG_DEVICE_DIO, JMSG_DEV_WRITE, JMSG_OBJ_DATA, DIO_WRITE_SIZE, data,
                             JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruIoctl: DIO write JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    return STATUS_NOERROR;
}

// A failed command is reported but does not fail the control.
int32_t ResetTimer()
{
    DbgMsg(DBG_CALL, "  RESET_TIMER");
    if (JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_WRITE, (uint8_t)JMSG_OBJ_DATA | JMSG_FLAG_RESET_TIMER, 0,
                    nullptr, JMSG_SEND_TIMEOUT) != STATUS_NOERROR)
        DbgMsg(DBG_ERROR, "Cannot RESET_TIMER");
    return STATUS_NOERROR;
}

int32_t SetTimestampUnit(uint8_t msec, const char* trace)
{
    DbgMsg(DBG_CALL, trace);
    TimestampMsec = msec;
    return STATUS_NOERROR;
}

// The bus's CAN setup record, marked as a flow-control request, to the CAN
// device of the bus. Only the CAN channels qualify.
int32_t CanD2FlowControl(uint32_t ChannelID)
{
    DbgMsg(DBG_CALL, "  CAN_D2_FLOW_CONTROL");
    if (!ChannelIsCan(ChannelID))
        return ERR_INVALID_PROTOCOL_ID;
    uint8_t record[CAN_SETUP_SIZE];
    PackCanSetup(ChannelCanSetup(ChannelID), record);
    if (JmsgSendCmd(ChannelDeviceCode(ChannelID), JMSG_DEV_WRITE,
                    (uint8_t)JMSG_OBJ_SETUP | JMSG_FLAG_D2_FLOW, CAN_SETUP_SIZE, record,
                    JMSG_SEND_TIMEOUT) != STATUS_NOERROR)
        DbgMsg(DBG_ERROR, "Cannot setup CAN_D2_FLOW_CONTROL");
    return STATUS_NOERROR;
}

// Sends the K-line setup record, which carries the initialisation request.
bool SendIsoSetup()
{
    uint8_t record[ISO_SETUP_SIZE];
    PackIsoSetup(&ISO9141Setup, record);
    return JmsgSendCmd(JMSG_DEVICE_ISO9141, JMSG_DEV_WRITE, JMSG_OBJ_SETUP, ISO_SETUP_SIZE, record,
                       JMSG_SEND_TIMEOUT) == STATUS_NOERROR;
}

// Puts the request into init_type (bit 7, no checksum, stays), sends the
// record and takes the request out again, so later sends carry none.
void RequestInit(uint8_t request, const char* failure)
{
    ISO9141Setup.init_type = (uint8_t)((ISO9141Setup.init_type & ISO_INIT_NO_CHECKSUM) | request);
    if (!SendIsoSetup())
        DbgMsg(DBG_ERROR, failure);
    ISO9141Setup.init_type &= ISO_INIT_NO_CHECKSUM;
}

// Reads one message of the channel into the caller's record, at most
// INIT_READ_TIMEOUT_MS; true when one was read. A read refused at once (the
// channel was stopped meanwhile, or the interface is gone) is followed by a
// pause, so the initialisation's wait runs its time instead of spinning.
bool ReadOne(uint32_t ChannelID, PASSTHRU_MSG* msg, bool (*until)() = nullptr)
{
    uint32_t num = 1;
    // A read refused for want of the interface waits out its time-out, as one
    // that found nothing does: with the interface gone every read runs a
    // discovery over a thousand port names, and a shorter pause ran hundreds
    // of them in one wait.
    if (ZorbReadMsgsUntil(ChannelID, msg, &num, INIT_READ_TIMEOUT_MS, until) == ERR_DEVICE_NOT_CONNECTED)
        Sleep(INIT_READ_TIMEOUT_MS);
    return num == 1;
}

// The interface has reported the key bytes of a five-baud initialisation.
bool KeyBytesIn()
{
    return ISO9141Keyword1 != 0 || ISO9141Keyword2 != 0;
}

enum : unsigned long { FIVE_BAUD_ADDRESS_BYTES = 1, FIVE_BAUD_KEY_BYTES = 2 };

// FIVE_BAUD_INIT: the key bytes the interface reports go to bytes 0 and 1 of
// the output array, whose NumOfBytes becomes 2 (0 when none came within 5 s).
// Messages read while waiting are consumed.
int32_t FiveBaudInit(uint32_t ChannelID, const void* pInput, void* pOutput)
{
    DbgMsg(DBG_CALL, "  FIVE_BAUD_INIT");
    if (!ChannelIsKLine(ChannelID)) {
        DbgPrintf(DBG_ERROR, "Invalid channel ID for FIVE_BAUD_INIT");
        return ERR_INVALID_CHANNEL_ID;
    }
    const SBYTE_ARRAY* in = static_cast<const SBYTE_ARRAY*>(pInput);
    SBYTE_ARRAY* out = static_cast<SBYTE_ARRAY*>(pOutput);
    if (in == nullptr || out == nullptr || in->BytePtr == nullptr || out->BytePtr == nullptr)
        return NullParameter();
    // One address byte in; room for both key bytes out.
    if (in->NumOfBytes != FIVE_BAUD_ADDRESS_BYTES || out->NumOfBytes < FIVE_BAUD_KEY_BYTES) {
        DbgMsg(DBG_ERROR, "FIVE_BAUD_INIT invalid byte array size");
        return ERR_INVALID_MSG;
    }
    ISO9141Keyword1 = 0;
    ISO9141Keyword2 = 0;
    ISO9141Address = 0;
    ISO9141Setup.init_address = in->BytePtr[0];
    RequestInit(ISO_INIT_FIVE_BAUD, "Cannot start the FIVE_BAUD_INIT");
    PASSTHRU_MSG InitResponse;
    DWORD start = GetTickCount();
    while (!Elapsed(start, FIVE_BAUD_INIT_LIMIT_MS)) {
        // The read ends as soon as the key bytes are in.
        ReadOne(ChannelID, &InitResponse, KeyBytesIn);
        if (KeyBytesIn())
            break;
        WaitPoint();
    }
    out->BytePtr[0] = ISO9141Keyword1;
    out->BytePtr[1] = ISO9141Keyword2;
    out->NumOfBytes = FIVE_BAUD_KEY_BYTES;
    return STATUS_NOERROR;
}

// FAST_INIT: the wake-up pattern, then the caller's message; the first
// received message that is neither an echo nor a first-frame indication is
// the answer, copied whole to pOutput.
int32_t FastInit(uint32_t ChannelID, void* pInput, void* pOutput)
{
    DbgMsg(DBG_CALL, "  FAST_INIT");
    if (pInput == nullptr || pOutput == nullptr)
        return NullParameter();
    RequestInit(ISO_INIT_FAST, "Cannot start the FAST_INIT");
    uint32_t num = 1;
    int32_t rc = ZorbWriteMsgs(ChannelID, static_cast<PASSTHRU_MSG*>(pInput), &num,
                               FAST_INIT_WRITE_TIMEOUT_MS);
    if (rc != STATUS_NOERROR)
        return rc;
    PASSTHRU_MSG InitResponse;
    DWORD start = GetTickCount();
    while (!Elapsed(start, FAST_INIT_LIMIT_MS)) {
        if (ReadOne(ChannelID, &InitResponse) &&
            (InitResponse.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0) {
            memcpy(pOutput, &InitResponse, sizeof InitResponse);
            return STATUS_NOERROR;
        }
        WaitPoint();
    }
    DbgMsg(DBG_ERROR, "No response to FAST_INIT");
    return ERR_FAILED;
}

// CLEAR_PERIODIC_MSGS: every slot last written for the channel's device, in
// use or not, is stopped; so on the K-line both channels' messages go.
// Channel 0 has no device: its zero code would match every unused slot, so
// it matches nothing.
int32_t ClearPeriodicMsgs(uint32_t ChannelID)
{
    DbgMsg(DBG_CALL, "  CLEAR_PERIODIC_MSGS");
    const uint8_t device = ChannelDeviceCode(ChannelID);
    for (uint32_t slot = 0; device != 0 && slot < PERIODIC_SLOTS; slot++)
        if (jmsg_device(jmsg_periodic_msg[slot].dev_op) == device)
            ZorbStopPeriodicSlot(ChannelID, slot);
    return STATUS_NOERROR;
}

// CLEAR_MSG_FILTERS: every filter in use on the channel's device; channel 0
// matches none.
int32_t ClearMsgFilters(uint32_t ChannelID)
{
    DbgMsg(DBG_CALL, "  CLEAR_MSG_FILTERS");
    const uint8_t device = ChannelDeviceCode(ChannelID);
    for (uint32_t slot = 0; device != 0 && slot < FILTER_SLOTS; slot++)
        if (jmsg_filter_mask_msg[slot].size != 0 &&
            jmsg_device(jmsg_filter_mask_msg[slot].dev_op) == device)
            ZorbStopFilterSlot(ChannelID, slot);
    return STATUS_NOERROR;
}

}  // namespace

int32_t IoctlControl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    for (const AdcControl& control : kAdcControls)
        if (control.id == IoctlID)
            return ReadAdc(control, pOutput);
    switch (IoctlID) {
    case READ_DIO1:
        return ReadDio(1, "  READ_DIO1", pOutput);
    case READ_DIO2:
        return ReadDio(2, "  READ_DIO2", pOutput);
    case WRITE_DIO1:
        return WriteDio(1, "  WRITE_DIO1", pInput);
    case WRITE_DIO2:
        return WriteDio(2, "  WRITE_DIO2", pInput);
    case RESET_TIMER:
        return ResetTimer();
    case TIMESTAMP_MSEC:
        return SetTimestampUnit(1, "  TIMESTAMP_MSEC");
    case TIMESTAMP_USEC:
        return SetTimestampUnit(0, "  TIMESTAMP_USEC");
    case FIVE_BAUD_INIT:
        return FiveBaudInit(ChannelID, pInput, pOutput);
    case FAST_INIT:
        return FastInit(ChannelID, pInput, pOutput);
    case CLEAR_PERIODIC_MSGS:
        return ClearPeriodicMsgs(ChannelID);
    case CLEAR_MSG_FILTERS:
        return ClearMsgFilters(ChannelID);
    case CAN_D2_FLOW_CONTROL:
        return CanD2FlowControl(ChannelID);
    default:
        return IOCTL_NOT_HANDLED;
    }
}
