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
};

extern uint8_t com_buf[COM_BUF_SIZE];
extern uint32_t com_buf_len;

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

// One read of the port and every complete message in the buffer processed.
// Returns 0, or 7 when the read failed.
int32_t JmsgReceiveMsgs();
