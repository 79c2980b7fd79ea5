// Programming voltage and the interface's memory. Each operation finds the
// interface first and then talks only to it: the voltage setting is one
// command followed by a settling pause; memory moves in chunks of at most
// 128 bytes, each request answered by a memory reply (the bytes read, or the
// acknowledgement of a write) that the link puts into MemData / MemStatus.
#include "passthru/device_memory.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/discovery.h"
#include "link/jmsg.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "link/wait_point.h"
#include "passthru/ioctl.h"
#include "platform/win32.h"

namespace {

// Traces print the arguments as the 32-bit quantities they are.
long Signed(uint32_t value)
{
    return (long)(int32_t)value;
}

uint32_t ChunkLength(uint32_t remaining)
{
    return remaining > JMSG_MEM_CHUNK ? (uint32_t)JMSG_MEM_CHUNK : remaining;
}

// Polls the link until a memory reply has arrived or the limit has passed;
// true when it arrived.
bool AwaitMemReply()
{
    DWORD start = GetTickCount();
    for (;;) {
        if (JmsgReceiveWithin(JmsgWaitLeft(start, MEM_REPLY_LIMIT_MS)) != STATUS_NOERROR)
            Sleep(LINK_RETRY_PAUSE_MS);
        if (MemStatus != MEM_STATUS_EMPTY || (uint32_t)(GetTickCount() - start) > MEM_REPLY_LIMIT_MS)
            break;
        WaitPoint();
    }
    return MemStatus != MEM_STATUS_EMPTY;
}

}  // namespace

void PackDacSetup(const DAC_SETUP* setup, uint8_t out[DAC_SETUP_SIZE])
{
    out[0] = (uint8_t)setup->voltage;
    out[1] = (uint8_t)(setup->voltage >> 8);
    out[2] = setup->pin;
    out[3] = setup->padding;
}

void BuildMemWrite(JMSG_L* msg, uint32_t address, const uint8_t* bytes, uint32_t count)
{
    memset(msg, 0, sizeof *msg);
    msg->dev_op = (uint8_t)JMSG_DEVICE_MEM | JMSG_DEV_WRITE;
    msg->flags_type = (uint8_t)JMSG_OBJ_DATA | JMSG_FLAG_MEM_ACCESS;
    jmsg_put_be32(&msg->data[0], address);
    jmsg_put_be32(&msg->data[4], count);
    memcpy(&msg->data[MEM_RW_HEAD_SIZE], bytes, count);
    // The interface counts eight bytes beyond the payload; they are sent as 0.
    msg->size = (uint8_t)(count + MEM_WRITE_EXTRA);
}

int32_t ZorbSetProgrammingVoltage(uint32_t Pin, uint32_t Voltage)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruSetProgrammingVoltage device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruSetProgrammingVoltage(%ld, %ld)", Signed(Pin), Signed(Voltage));
    if (Pin > PROG_VOLTAGE_HIGHEST_PIN) {
        DbgMsg(DBG_ERROR, "PassThruSetProgrammingVoltage invalid pin number");
        return ERR_PIN_INVALID;
    }
    if (Pin != PROG_VOLTAGE_PIN) {
        DbgMsg(DBG_ERROR, "PassThruSetProgrammingVoltage pin number not supported");
        return ERR_NOT_SUPPORTED;
    }
    uint32_t millivolts = 0;
    if (Voltage != VOLTAGE_OFF && Voltage != SHORT_TO_GROUND) {
        if (Voltage < PROG_VOLTAGE_MIN_MV || Voltage > PROG_VOLTAGE_MAX_MV) {
            DbgMsg(DBG_ERROR, "PassThruSetProgrammingVoltage voltage exceeded limit");
            return ERR_EXCEEDED_LIMIT;
        }
        millivolts = Voltage;
    }
    DAC_SETUP DacSetup = {(uint16_t)millivolts, (uint8_t)Pin, 0};
    uint8_t record[DAC_SETUP_SIZE];
    PackDacSetup(&DacSetup, record);
    int32_t rc = JmsgSendCmd(JMSG_DEVICE_DAC, JMSG_DEV_WRITE, JMSG_OBJ_SETUP, DAC_SETUP_SIZE, record,
                             JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruSetProgrammingVoltage: JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    Sleep(PROG_VOLTAGE_SETTLE_MS);
    return STATUS_NOERROR;
}

int32_t ZorbReadMem(uint32_t Address, uint32_t Length, uint8_t* pData, uint32_t Flags)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruReadMem device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruReadMem(%ld, %ld, pData, %ld)", Signed(Address), Signed(Length),
              Signed(Flags));
    if (pData == nullptr && Length != 0) {
        DbgMsg(DBG_ERROR, "PassThruReadMem null parameter");
        return ERR_NULL_PARAMETER;
    }
    while (Length != 0) {
        uint32_t NumRead = ChunkLength(Length);
        Length -= NumRead;
        uint8_t Mem[MEM_READ_REQUEST_SIZE] = {};
        jmsg_put_be32(&Mem[0], Address);
        jmsg_put_be32(&Mem[4], NumRead);
        MemStatus = MEM_STATUS_EMPTY;
        int32_t rc = JmsgSendCmd(JMSG_DEVICE_MEM, JMSG_DEV_READ, (uint8_t)Flags, MEM_READ_REQUEST_SIZE,
                                 Mem, JMSG_SEND_TIMEOUT);
        if (rc != STATUS_NOERROR) {
            DbgPrintf(DBG_ERROR, "PassThruReadMem: JmsgSendCmd returned %ld", (long)rc);
            return ERR_FAILED;
        }
        // No text: the last error keeps what went before.
        if (!AwaitMemReply())
            return ERR_FAILED;
        memcpy(pData, MemData, NumRead);
        pData += NumRead;
        Address += NumRead;
    }
    return STATUS_NOERROR;
}

int32_t ZorbWriteMem(uint32_t Address, uint32_t Length, const uint8_t* pData, uint32_t Flags)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruWriteMem device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruWriteMem(%ld, %ld, pData, %ld)", Signed(Address), Signed(Length),
              Signed(Flags));
    if (pData == nullptr && Length != 0) {
        DbgMsg(DBG_ERROR, "PassThruWriteMem null parameter");
        return ERR_NULL_PARAMETER;
    }
    JMSG_L Msg;
    while (Length != 0) {
        uint32_t NumWrite = ChunkLength(Length);
        Length -= NumWrite;
        BuildMemWrite(&Msg, Address, pData, NumWrite);
        MemStatus = MEM_STATUS_EMPTY;
        // A single JMSG_L goes through JmsgSendMsgs as the only message.
        int32_t rc = JmsgSendMsgs(reinterpret_cast<const JMSG*>(&Msg), 1, MEM_SEND_MSGS_TIMEOUT);
        if (rc != STATUS_NOERROR) {
            DbgPrintf(DBG_ERROR, "PassThruWriteMem: JmsgSendMsgs returned %ld", (long)rc);
            return ERR_FAILED;
        }
        if (!AwaitMemReply())
            return ERR_FAILED;
        pData += NumWrite;
        Address += NumWrite;
    }
    return STATUS_NOERROR;
}
