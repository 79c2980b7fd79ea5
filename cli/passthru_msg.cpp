/*
 * Builds and reads the four most-significant-first identifier bytes at the front of PASSTHRU_MSG
 * data, and fills a cleared message from a protocol, flags and bytes.
 */
#include "cli/passthru_msg.h"

#include <string.h>

void PutCanId(unsigned char* to, uint32_t id)
{
    // Worked example: 0x7E8 becomes 00 00 07 E8.
    for (size_t i = 0; i < CAN_ID_BYTES; ++i) to[i] = (unsigned char)(id >> (8 * (CAN_ID_BYTES - 1 - i)));
}

void SetMessage(PASSTHRU_MSG* msg, unsigned long protocol, unsigned long tx_flags,
                const unsigned char* bytes, size_t count)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = protocol;
    msg->TxFlags = tx_flags;
    // Input longer than the Data array is cut to fit, and DataSize records the count actually
    // kept.
    if (count > sizeof msg->Data) count = sizeof msg->Data;
    if (count > 0) memcpy(msg->Data, bytes, count);
    msg->DataSize = count;
}

unsigned long MessageId(const PASSTHRU_MSG& msg)
{
    // A message too short to hold an identifier yields 0.
    if (msg.DataSize < CAN_ID_BYTES) return 0;
    return (unsigned long)msg.Data[0] << 24 | (unsigned long)msg.Data[1] << 16 |
           (unsigned long)msg.Data[2] << 8 | msg.Data[3];
}
