// Receive side of the device link.
//
// Owns the receive byte buffer, the seven receive queues and the reply stores.
// JmsgReceiveWithin makes one read of the port, cuts the bytes into messages
// by their size bytes, and sorts every complete message; an incomplete tail
// stays at the start of com_buf for the next call. A poll takes what the
// port holds at once; when that is nothing it waits, for no longer than it
// was given, for exactly the bytes that complete the next message, so it
// ends the moment a message is whole, not on a poll clock or a gap timer,
// and on an idle line it sleeps in the read. Bus frames of the three CAN buses
// go to their queues by the filter lookups, K-line messages to ISO9141
// unfiltered, the interface's own replies to ZorbResponse and the analogue,
// digital and memory stores. Nothing is allocated; a queue record keeps the
// header as received and at most the first 12 data bytes.
#include "link/receive.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/transmit.h"
#include "link/channel_status.h"
#include "link/filter_table.h"
#include "platform/win32.h"
#include "serial/comdrvr.h"

uint8_t com_buf[COM_BUF_SIZE];
uint32_t com_buf_len = 0;
uint32_t com_read_wait = READ_WAIT_UNSET;

#define JMSG_RX_QUEUE_DEFINE(P, N)                                                            \
    JMSG P##Buffer[N];                                                                       \
    uint32_t P##BufferCount = 0, P##HeadIndex = 0, P##TailIndex = 0, P##Overflow = 0,        \
             P##Flags = 0;
JMSG_RX_QUEUE_DEFINE(ISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(CAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(MSISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(MSCAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(SWISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(SWCAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE_DEFINE(ISO9141, ISO9141_QUEUE_SIZE)
#undef JMSG_RX_QUEUE_DEFINE

JMSG ZorbResponse;
uint16_t AdcReadings[ADC_READINGS];
uint8_t DioReadings[DIO_READINGS];
uint8_t MemData[MEM_DATA_SIZE];
uint8_t MemStatus = MEM_STATUS_EMPTY;

namespace {

enum : int32_t {
    RECEIVE_OK = 0,
    RECEIVE_FAILED = 7,
    RECEIVE_TIMEOUT = 9,
};

enum : uint32_t {
    NO_GATE = 0,              // the queue's overflow text is never held back
    SYNC_RETRY_PAUSE_MS = 10, // after a failed read of a sync wait
};

inline constexpr uint32_t ChannelBit(uint32_t channel) { return 1u << channel; }

// One receive queue: its globals, its capacity, its overflow text and the
// channels whose connection gates that text (NO_GATE: always reported). The
// K-line queue serves ISO 9141 and ISO 14230 alike, so either channel lets
// its loss be reported.
struct RxQueue {
    JMSG* buffer;
    uint32_t* count;
    uint32_t* head;
    uint32_t* overflow;
    uint32_t capacity;
    const char* overflow_text;
    uint32_t gate_channels;   // mask of channel bits
};

#define RX_QUEUE_ENTRY(P, N, GATE) \
    {P##Buffer, &P##BufferCount, &P##HeadIndex, &P##Overflow, N, #P " buffer overflow", GATE}
const RxQueue rx_queues[] = {
    RX_QUEUE_ENTRY(ISO15765, RX_QUEUE_SIZE, NO_GATE),
    RX_QUEUE_ENTRY(CAN, RX_QUEUE_SIZE, ChannelBit(CHANNEL_CAN)),
    RX_QUEUE_ENTRY(MSISO15765, RX_QUEUE_SIZE, NO_GATE),
    RX_QUEUE_ENTRY(MSCAN, RX_QUEUE_SIZE, ChannelBit(CHANNEL_MSCAN)),
    RX_QUEUE_ENTRY(SWISO15765, RX_QUEUE_SIZE, NO_GATE),
    RX_QUEUE_ENTRY(SWCAN, RX_QUEUE_SIZE, ChannelBit(CHANNEL_SWCAN)),
    RX_QUEUE_ENTRY(ISO9141, ISO9141_QUEUE_SIZE, ChannelBit(CHANNEL_ISO9141) | ChannelBit(CHANNEL_ISO14230)),
};
#undef RX_QUEUE_ENTRY

enum QueueIndex : uint32_t { Q_ISO15765, Q_CAN, Q_MSISO15765, Q_MSCAN, Q_SWISO15765, Q_SWCAN, Q_ISO9141 };

// One CAN bus: the two device codes that report its frames and its queues.
struct CanBus {
    uint8_t can_device;
    uint8_t iso_device;
    QueueIndex iso_queue;
    QueueIndex can_queue;
};

const CanBus can_buses[] = {
    {JMSG_DEVICE_CAN, JMSG_DEVICE_ISO15765, Q_ISO15765, Q_CAN},
    {JMSG_DEVICE_MSCAN, JMSG_DEVICE_MSISO15765, Q_MSISO15765, Q_MSCAN},
    {JMSG_DEVICE_SWCAN, JMSG_DEVICE_SWISO15765, Q_SWISO15765, Q_SWCAN},
};

// Which channel a stop report of a device code ends. The K-line device ends
// channel 3 only; channel 4 keeps its bit.
struct StopTarget {
    uint8_t device;
    uint32_t channel;
};

const StopTarget stop_targets[] = {
    {JMSG_DEVICE_CAN, CHANNEL_CAN},
    {JMSG_DEVICE_ISO15765, CHANNEL_ISO15765},
    {JMSG_DEVICE_MSCAN, CHANNEL_MSCAN},
    {JMSG_DEVICE_MSISO15765, CHANNEL_MSISO15765},
    {JMSG_DEVICE_SWCAN, CHANNEL_SWCAN},
    {JMSG_DEVICE_SWISO15765, CHANNEL_SWISO15765},
    {JMSG_DEVICE_ISO9141, CHANNEL_ISO9141},
};

void Enqueue(const RxQueue& q, const JMSG& msg)
{
    if (*q.count < q.capacity) {
        // A head index left out of range elsewhere must not put a record
        // past the ring.
        if (*q.head >= q.capacity)
            *q.head = 0;
        q.buffer[*q.head] = msg;
        *q.head += 1;
        if (*q.head == q.capacity)
            *q.head = 0;
        *q.count += 1;
        return;
    }
    // The loss is reported once, until the application has been told; a
    // queue of a channel that is not connected loses silently.
    if (*q.overflow != 0)
        return;
    if (q.gate_channels != NO_GATE && (ChannelStatus & q.gate_channels) == 0)
        return;
    DbgMsg(DBG_ERROR, q.overflow_text);
    *q.overflow = 1;
}

void ChannelStopped(uint8_t device)
{
    DbgMsg(DBG_DISCOVERY, "JmsgReceiveMsgs received a JMSG_DEV_STOP message");
    for (const StopTarget& t : stop_targets) {
        if (t.device == device) {
            ChannelStatus &= ~(1u << t.channel);
            return;
        }
    }
}

// The ISO 15765 queue takes a frame a flow-control or ISO pass filter accepts,
// or an echo of an ISO 15765 transmission; the CAN queue, independently, a
// frame a CAN pass filter accepts (every echo). The lookups run in this order.
void RouteBusFrame(const CanBus& bus, const JMSG& msg)
{
    uint8_t device = jmsg_device(msg.dev_op);
    if (GetISOFlowFilterIndex(&msg) >= 0 || GetISOPassFilterIndex(&msg) >= 0 ||
        (jmsg_object(msg.flags_type) == JMSG_OBJ_TX_MSG && device == bus.iso_device))
        Enqueue(rx_queues[bus.iso_queue], msg);
    if (GetPassFilterIndex(&msg) >= 0)
        Enqueue(rx_queues[bus.can_queue], msg);
}

// Overflow report of the interface: the flags of the bus named by data[0]'s
// high nibble are set without a text of their own.
void DeviceOverflow(const JMSG& msg)
{
    DbgMsg(DBG_ERROR, "Vexilor buffer overflow");
    uint8_t device = jmsg_device(msg.data[0]);
    for (const CanBus& bus : can_buses) {
        if (device == bus.can_device || device == bus.iso_device) {
            *rx_queues[bus.iso_queue].overflow = 1;
            *rx_queues[bus.can_queue].overflow = 1;
            return;
        }
    }
}

// A reply naming an input or line the store has no entry for cannot be kept.
void AnalogueReply(const JMSG& msg)
{
    uint8_t input = msg.data[0];
    if (input >= ADC_READINGS) {
        DbgPrintf(DBG_ERROR, "JmsgReceiveMsgs analogue reply for unknown input %u", input);
        return;
    }
    AdcReadings[input] = (uint16_t)(msg.data[1] | (msg.data[2] << 8));
}

void DigitalReply(const JMSG& msg)
{
    uint8_t line = msg.data[0];
    if (line >= DIO_READINGS) {
        DbgPrintf(DBG_ERROR, "JmsgReceiveMsgs digital reply for unknown line %u", line);
        return;
    }
    DioReadings[line] = msg.data[1];
}

// All `size` bytes of a memory reply, from the receive buffer itself.
void MemoryReply(const uint8_t* data, uint32_t size)
{
    if (size > MEM_DATA_SIZE)
        size = MEM_DATA_SIZE;
    memcpy(MemData, data, size);
    MemStatus = 0;
}

void RouteRead(const JMSG& msg, const uint8_t* data)
{
    uint8_t device = jmsg_device(msg.dev_op);
    for (const CanBus& bus : can_buses) {
        if (device == bus.can_device || device == bus.iso_device) {
            RouteBusFrame(bus, msg);
            return;
        }
    }
    switch (device) {
    case JMSG_DEVICE_ISO9141:
        Enqueue(rx_queues[Q_ISO9141], msg);
        break;
    case JMSG_DEVICE_ADC:
        AnalogueReply(msg);
        break;
    case JMSG_DEVICE_DIO:
        DigitalReply(msg);
        break;
    case JMSG_DEVICE_MEM:
        MemoryReply(data, msg.size);
        break;
    case JMSG_DEVICE_SYS:
        if (jmsg_flags(msg.flags_type) == JMSG_FLAG_OVERFLOW)
            DeviceOverflow(msg);
        else
            ZorbResponse = msg;
        break;
    default:
        break;
    }
}

// One complete message at `p`: header and `size` data bytes.
void Dispatch(const uint8_t* p)
{
    // The record the rest of the system sees: the header as received and at
    // most the first 12 data bytes; bytes past a short message read as 0,
    // never as the next message's.
    JMSG msg;
    memset(&msg, 0, sizeof msg);
    uint32_t size = p[1];
    uint32_t kept = size < JMSG_DATA_SIZE ? size : JMSG_DATA_SIZE;
    msg.id = p[0];
    msg.size = p[1];
    msg.dev_op = p[2];
    msg.flags_type = p[3];
    memcpy(msg.timestamp, p + 4, sizeof msg.timestamp);
    memcpy(msg.data, p + JMSG_HEADER_SIZE, kept);

    switch (jmsg_operation(msg.dev_op)) {
    case JMSG_DEV_STOP:
        ChannelStopped(jmsg_device(msg.dev_op));
        break;
    case JMSG_DEV_READ:
        RouteRead(msg, p + JMSG_HEADER_SIZE);
        break;
    default:
        DbgPrintf(DBG_ERROR, "Received non-read operation (dev_op=%02X, flags_type=%02X, size=%02X)",
                  msg.dev_op, msg.flags_type, msg.size);
        break;
    }
}

// Bytes that make the message begun at the start of com_buf whole (its
// header first), or a header when none is begun.
uint32_t BytesToComplete()
{
    if (com_buf_len < JMSG_HEADER_SIZE)
        return JMSG_HEADER_SIZE - com_buf_len;
    return JMSG_HEADER_SIZE + com_buf[1] - com_buf_len;
}

// One read behind the bytes held, with the port's time-outs set to `wait_ms`
// (0: at once). The time-outs are set only on a change; a port that refuses
// them fails the read, as a read under time-outs other than asked for could
// return at once where it should sleep, and the caller's wait would spin.
// Without a port the read fails as it always did.
int32_t ReadPort(uint32_t wait_ms, uint32_t count, uint32_t* bytes_read)
{
    *bytes_read = 0;
    if (wait_ms != com_read_wait && hCommPort >= 0) {
        int32_t set = com_set_read_wait(&hCommPort, wait_ms);
        com_read_wait = set == 0 ? wait_ms : READ_WAIT_UNSET;
        if (set != 0)
            return set;
    }
    return com_read(&hCommPort, com_buf + com_buf_len, count, bytes_read);
}

}  // namespace

int32_t JmsgReceiveWithin(uint32_t wait_ms)
{
    if (wait_ms > RECEIVE_POLL_MS)
        wait_ms = RECEIVE_POLL_MS;
    uint32_t bytes_read = 0;
    int32_t result = ReadPort(0, COM_BUF_SIZE - com_buf_len, &bytes_read);
    if (result == 0 && bytes_read == 0 && wait_ms != 0)
        result = ReadPort(wait_ms, BytesToComplete(), &bytes_read);
    if (result != 0) {
        DbgPrintf(DBG_ERROR, "JmsgReceiveMsgs com_read returned %ld", (long)result);
        return RECEIVE_FAILED;
    }
    if (bytes_read > COM_BUF_SIZE - com_buf_len)
        bytes_read = COM_BUF_SIZE - com_buf_len;
    com_buf_len += bytes_read;

    uint32_t pos = 0;
    while (pos < com_buf_len) {
        const uint8_t* p = com_buf + pos;
        uint32_t remaining = com_buf_len - pos;
        if (remaining < JMSG_HEADER_SIZE || remaining < JMSG_HEADER_SIZE + p[1]) {
            // An incomplete message waits at the start for the rest of its bytes.
            memmove(com_buf, p, remaining);
            com_buf_len = remaining;
            return RECEIVE_OK;
        }
        Dispatch(p);
        if (DbgChannelOpen())
            JmsgTrace(DBG_MESSAGE, p, p + JMSG_HEADER_SIZE, p[1]);
        pos += JMSG_HEADER_SIZE + p[1];
    }
    com_buf_len = 0;
    return RECEIVE_OK;
}

int32_t JmsgReceiveMsgs()
{
    return JmsgReceiveWithin(RECEIVE_POLL_MS);
}

uint32_t JmsgWaitLeft(uint32_t start, uint32_t limit_ms)
{
    uint32_t elapsed = GetTickCount() - start;
    if (elapsed > limit_ms)
        return 0;
    // A limit at the top of the range leaves more than any poll waits.
    uint32_t left = limit_ms - elapsed;
    return left == UINT32_MAX ? left : left + 1;
}

bool JmsgSysReplyIn(uint8_t object)
{
    return jmsg_device(ZorbResponse.dev_op) == JMSG_DEVICE_SYS &&
           jmsg_operation(ZorbResponse.dev_op) == JMSG_DEV_READ &&
           jmsg_object(ZorbResponse.flags_type) == object;
}

int32_t JmsgSync(uint32_t limit_ms)
{
    ZorbResponse.dev_op = 0;
    if (JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr, JMSG_SEND_TIMEOUT) !=
        RECEIVE_OK)
        return RECEIVE_FAILED;
    const uint32_t start = GetTickCount();
    for (;;) {
        // A read that fails at once (a port gone) is not spun on.
        if (JmsgReceiveWithin(JmsgWaitLeft(start, limit_ms)) != RECEIVE_OK)
            Sleep(SYNC_RETRY_PAUSE_MS);
        if (JmsgSysReplyIn(JMSG_OBJ_VERSION))
            return RECEIVE_OK;
        if (JmsgWaitLeft(start, limit_ms) == 0)
            return RECEIVE_TIMEOUT;
    }
}
