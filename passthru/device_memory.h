// The interface itself rather than a vehicle channel: the programming-voltage
// output (PassThruSetProgrammingVoltage) and the interface's own memory
// (PassThruReadMem, PassThruWriteMem), moved in chunks of at most 128 bytes.
// None needs a connected channel, only the interface.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t {
    DAC_SETUP_SIZE = 4,
    PROG_VOLTAGE_PIN = 13,            // the one pin with the output
    PROG_VOLTAGE_HIGHEST_PIN = 16,    // pins above it do not exist
    PROG_VOLTAGE_MIN_MV = 5000,
    PROG_VOLTAGE_MAX_MV = 20000,
    PROG_VOLTAGE_SETTLE_MS = 500,     // the output settles before the call returns
    MEM_READ_REQUEST_SIZE = 9,        // MEM_RW head and one byte of no meaning
    MEM_WRITE_EXTRA = 16,             // a write message's size: chunk + 16
    MEM_REPLY_LIMIT_MS = 499,         // a memory reply is awaited while no more has passed
    MEM_SEND_MSGS_TIMEOUT = 500,
};

// The programming-voltage setting, 4 bytes on the wire: voltage (mV, 0 = off)
// little-endian, the pin, one byte of no meaning.
struct DAC_SETUP {
    uint16_t voltage;
    uint8_t pin;
    uint8_t padding;
};

void PackDacSetup(const DAC_SETUP* setup, uint8_t out[DAC_SETUP_SIZE]);

// Builds the memory write message of one chunk (count at most 128 bytes).
void BuildMemWrite(JMSG_L* msg, uint32_t address, const uint8_t* bytes, uint32_t count);

// PassThruSetProgrammingVoltage: Voltage in mV, or VOLTAGE_OFF /
// SHORT_TO_GROUND (both 0 mV). The output stays as set until the next call.
int32_t ZorbSetProgrammingVoltage(uint32_t Pin, uint32_t Voltage);

// PassThruReadMem and PassThruWriteMem. The low byte of Flags is the
// flags_type of each read request; the write uses Flags only in its trace. A
// null pData with a nonzero Length is refused with ERR_NULL_PARAMETER before
// any request. A chunk without a reply within 500 ms fails the call with
// ERR_FAILED; the chunks before it have been moved.
int32_t ZorbReadMem(uint32_t Address, uint32_t Length, uint8_t* pData, uint32_t Flags);
int32_t ZorbWriteMem(uint32_t Address, uint32_t Length, const uint8_t* pData, uint32_t Flags);
