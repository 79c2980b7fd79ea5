// Device link message format: the JMSG records and every code the system and
// the interface exchange. This header is the wire contract; the simulator
// includes it and nothing else of the system.
//
// A message on the wire is its 8 header bytes followed by exactly `size` data
// bytes. Records here are in-memory containers; wire bytes are always packed
// byte by byte from their fields.
#pragma once

#include <stdint.h>

// Header and record sizes.
enum : uint32_t {
    JMSG_HEADER_SIZE = 8,
    JMSG_DATA_SIZE = 12,       // data bytes held by a JMSG record
    JMSG_RECORD_SIZE = 20,     // sizeof(JMSG): records in an array lie this far apart
    JMSG_L_DATA_SIZE = 256,    // data bytes held by a JMSG_L record
    JMSG_MAX_SIZE = 255,       // largest `size` the header can carry
    MEM_RW_HEAD_SIZE = 8,      // address and length of a memory message
};

struct JMSG {
    uint8_t id;            // slot of the object concerned (periodic 0..31, filter 0..15), else 0
    uint8_t size;          // data bytes following the header on the wire
    uint8_t dev_op;        // device code (high nibble) | operation (low nibble)
    uint8_t flags_type;    // flags (high nibble) | object type (low nibble)
    uint8_t timestamp[4];  // see byte-order notes below
    uint8_t data[JMSG_DATA_SIZE];
};

struct JMSG_L {
    uint8_t id;
    uint8_t size;
    uint8_t dev_op;
    uint8_t flags_type;
    uint8_t timestamp[4];
    uint8_t data[JMSG_L_DATA_SIZE];
};

// Head of the data of memory messages. address and length travel most
// significant byte first; data is the first payload byte.
struct MEM_RW {
    uint8_t address[4];
    uint8_t length[4];
    uint8_t data[1];
};

static_assert(sizeof(JMSG) == JMSG_RECORD_SIZE, "JMSG is 20 bytes");
static_assert(sizeof(JMSG_L) == JMSG_HEADER_SIZE + JMSG_L_DATA_SIZE, "JMSG_L is 264 bytes");
static_assert(sizeof(MEM_RW) == 9, "MEM_RW head is 9 bytes");

// Device codes (high nibble of dev_op).
enum : uint8_t {
    JMSG_DEVICE_CAN = 0x10,
    JMSG_DEVICE_ISO15765 = 0x20,
    JMSG_DEVICE_MSCAN = 0x30,
    JMSG_DEVICE_MSISO15765 = 0x40,
    JMSG_DEVICE_SWCAN = 0x70,
    JMSG_DEVICE_SWISO15765 = 0x80,
    JMSG_DEVICE_ISO9141 = 0x90,
    JMSG_DEVICE_ADC = 0xB0,
    JMSG_DEVICE_DAC = 0xC0,
    JMSG_DEVICE_DIO = 0xD0,
    JMSG_DEVICE_MEM = 0xE0,
    JMSG_DEVICE_SYS = 0xF0,
};

// Operations (low nibble of dev_op).
enum : uint8_t {
    JMSG_DEV_START = 0,
    JMSG_DEV_STOP = 1,
    JMSG_DEV_READ = 2,
    JMSG_DEV_WRITE = 3,
};

// Object types (low nibble of flags_type).
enum : uint8_t {
    JMSG_OBJ_DATA = 0,
    JMSG_OBJ_MASK = 1,
    JMSG_OBJ_PATTERN = 2,
    JMSG_OBJ_FLOW_CONTROL = 3,
    JMSG_OBJ_PERIODIC = 4,
    JMSG_OBJ_TX_MSG = 5,
    JMSG_OBJ_SETUP = 7,
    JMSG_OBJ_REVISION = 8,
    JMSG_OBJ_RESET = 0x0C,
    JMSG_OBJ_VERSION = 0x0D,
};

// Flags (high nibble of flags_type). A flag's meaning depends on the device,
// operation and object type it comes with, so several share a value.
enum : uint8_t {
    JMSG_FLAG_29BIT = 0x10,          // bus messages, periodic and filter objects
    JMSG_FLAG_EXT_ADDR = 0x20,       // ISO 15765 TX_MSG and PERIODIC
    JMSG_FLAG_MORE = 0x20,           // K-line TX_MSG: another piece follows
    JMSG_FLAG_LAST_FRAME = 0x80,     // ISO 15765 TX_MSG: last consecutive frame
    JMSG_FLAG_SUSPEND = 0x10,        // DATA written to a channel device
    JMSG_FLAG_RESUME = 0x20,         // DATA written to a channel device
    JMSG_FLAG_START_OPTION = 0x20,   // DEV_START of a channel
    JMSG_FLAG_RESET_TIMER = 0x20,    // DATA written to SYS
    JMSG_FLAG_LOOPBACK = 0x40,       // DATA written to SYS
    JMSG_FLAG_MSG_TRIGGER = 0x80,    // DATA written to SYS
    JMSG_FLAG_BUS_ERRORS = 0x10,     // SETUP written to SYS
    JMSG_FLAG_NO_AUTO_SUSPEND = 0x80,// SETUP written to SYS
    JMSG_FLAG_D2_FLOW = 0x80,        // SETUP written to a CAN device
    JMSG_FLAG_MEM_ACCESS = 0x10,     // DEV_WRITE to MEM: general memory write
    JMSG_FLAG_BUS_ERROR = 0x40,      // received CAN / ISO 15765: bus error report
    JMSG_FLAG_INIT_RESULT = 0x40,    // received K-line: initialisation result
    JMSG_FLAG_HIDDEN = 0x80,         // received K-line: not for the application
    JMSG_FLAG_OVERFLOW = 0x40,       // READ from SYS: the interface lost messages
};

enum : uint8_t {
    JMSG_DEVICE_MASK = 0xF0,
    JMSG_OP_MASK = 0x0F,
    JMSG_FLAGS_MASK = 0xF0,
    JMSG_OBJ_MASK_BITS = 0x0F,
};

// Memory map of the firmware image in the interface.
enum : uint32_t {
    JMSG_IMAGE_BASE = 0x2000,   // byte n of the image goes to this address + n
    JMSG_IMAGE_BLOCK = 128,     // image bytes per block message
    JMSG_MEM_CHUNK = 128,       // largest memory read or write
};

// Interface time stamps: most significant byte first; the upper 24 bits count
// milliseconds, the low byte 230 steps per millisecond.
enum : uint32_t { JMSG_TIMESTAMP_STEPS_PER_MS = 230 };

inline uint8_t jmsg_device(uint8_t dev_op) { return dev_op & JMSG_DEVICE_MASK; }
inline uint8_t jmsg_operation(uint8_t dev_op) { return dev_op & JMSG_OP_MASK; }
inline uint8_t jmsg_flags(uint8_t flags_type) { return flags_type & JMSG_FLAGS_MASK; }
inline uint8_t jmsg_object(uint8_t flags_type) { return flags_type & JMSG_OBJ_MASK_BITS; }

// Big-endian and little-endian packing of 32-bit wire values.
inline void jmsg_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}
inline uint32_t jmsg_get_be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void jmsg_put_le32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
inline uint32_t jmsg_get_le32(const uint8_t* p)
{
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
