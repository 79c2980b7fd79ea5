// Receive side of the device link: reads what the port holds, cuts the byte
// stream into messages and sorts each into a receive queue, the response slot
// or a reply store.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t {
    COM_BUF_SIZE = 4096,
    RX_QUEUE_SIZE = 4096,          // the six CAN-bus queues
    ISO9141_QUEUE_SIZE = 256,
    ADC_READINGS = 16,
    DIO_READINGS = 3,              // lines 1 and 2, indexed directly
    MEM_DATA_SIZE = 256,
    MEM_STATUS_EMPTY = 0xFF,
    RECEIVE_POLL_MS = 16,          // the longest one poll waits on an idle line
    READ_WAIT_UNSET = 0xFFFFFFFF,  // com_read_wait of a port whose time-outs the link has not set
};

extern uint8_t com_buf[COM_BUF_SIZE];
extern uint32_t com_buf_len;
// The read wait the port's time-outs now hold (com_set_read_wait); whoever
// opens the port sets READ_WAIT_UNSET, as com_open sets its own.
extern uint32_t com_read_wait;

#define JMSG_RX_QUEUE(P, N)                                                                   \
    extern JMSG P##Buffer[N];                                                                \
    extern uint32_t P##BufferCount, P##HeadIndex, P##TailIndex, P##Overflow, P##Flags;
JMSG_RX_QUEUE(ISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(CAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(MSISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(MSCAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(SWISO15765, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(SWCAN, RX_QUEUE_SIZE)
JMSG_RX_QUEUE(ISO9141, ISO9141_QUEUE_SIZE)
#undef JMSG_RX_QUEUE

extern JMSG ZorbResponse;
extern uint16_t AdcReadings[ADC_READINGS];
extern uint8_t DioReadings[DIO_READINGS];
extern uint8_t MemData[MEM_DATA_SIZE];
extern uint8_t MemStatus;

// One poll of the port and every complete message in the buffer processed.
// It takes what the port holds at once; when that is nothing and `wait_ms`
// is not 0, it sleeps in one read for the bytes that complete the next
// message, at most `wait_ms` (no more than RECEIVE_POLL_MS). Returns 0, or 7
// when a read failed or the port refused the read's time-outs.
int32_t JmsgReceiveWithin(uint32_t wait_ms);

// JmsgReceiveWithin(RECEIVE_POLL_MS): one poll of a wait.
int32_t JmsgReceiveMsgs();

// What a wait that began at tick `start` and lasts while no more than
// `limit_ms` have passed has left, in milliseconds: the poll wait that ends
// it on time. 0 once it is over.
uint32_t JmsgWaitLeft(uint32_t start, uint32_t limit_ms);

// True when ZorbResponse holds the interface's reply of object type `object`
// (device 0xF0, read): what a wait for one of its replies looks for.
bool JmsgSysReplyIn(uint8_t object);

// Sends a version request and polls until its reply is in: the interface
// has dealt with everything written before it, and everything it sent
// before the reply is sorted. 0; ERR_TIMEOUT (9) when the reply did not come
// while no more than `limit_ms` passed; ERR_FAILED (7) when the request could
// not be written. ZorbResponse holds the reply.
int32_t JmsgSync(uint32_t limit_ms);
