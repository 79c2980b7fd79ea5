// Configuration parameters and the common entry of PassThruIoctl.
//
// Reading a parameter returns the host-side value and never talks to the
// interface. Setting one stores it first; each setup record or options
// command the list changed is sent once, in the order of its first change,
// after the list: a long list costs the line no more than a short one. A list
// is processed in order and stops at the first entry that fails with a status
// code; what the entries before it changed is still sent. A send that fails
// becomes the last error and ends the call with ERR_FAILED (the new values
// stay on the host, the interface may not have them).
#include "passthru/config.h"

#include <stddef.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "link/discovery.h"
#include "link/transmit.h"
#include "passthru/channels.h"
#include "passthru/clear.h"
#include "passthru/ioctl.h"

uint32_t loopback_flag = 0;
uint32_t msg_trigger_flag = 0;
uint32_t bus_error_msgs_flag = 0;
uint32_t automatic_suspend_flag = 1;
uint32_t last_segment_flag = 0;
uint32_t can_mixed_format_flag = 0;

namespace {

// The only connector pins J1962_PINS accepts: pins 3 and 11 (low 16 bits).
enum : uint32_t {
    J1962_PINS_MEDIUM_SPEED = 0x030B,
    J1962_PINS_MASK = 0xFFFF,
};

// Controls that concern the interface, not a channel: the entry does not test
// the channel for them, whoever handles them.
struct IoctlRange {
    uint32_t first, last;
};
const IoctlRange device_level_controls[] = {
    {READ_VBATT, READ_VBATT},
    {READ_PROG_VOLTAGE, READ_PROG_VOLTAGE},
    {0x10000, 0x10007},
    {0x10100, 0x10102},
    {0x10300, 0x10301},
    {0x10400, 0x10401},
    {0x10500, 0x10501},
};

// The channels a parameter applies to.
enum class Channels : uint8_t {
    Any,         // no channel test
    KLine,       // 3, 4
    KLineOrCan,  // 3, 4, 5, 6, 11, 12, 13, 14
    CanBuses,    // 5, 6, 11, 12, 13, 14
    Iso15765,    // 6, 12, 14
    MediumSpeed, // 11, 12
};

// Where a parameter lives.
enum class Kind : uint8_t {
    KLineField,   // a field of ISO9141Setup, which goes to the K-line device
    CanField,     // a field of the bus's record, which goes to the bus's CAN device
    IsoField,     // a field of the bus's record, which goes to the channel's ISO 15765 device
    DataRate,     // baud_rate of the channel's record, K-line or CAN bus
    Flag,         // an option flag
    FiveBaudMod,  // only 0 is accepted, and nothing is kept
    MixedFormat,  // sets can_mixed_format_flag whatever the value; never read
    J1962Pins,    // only pins 3 and 11 are accepted, nothing kept; never read
};

// The options command that follows a flag change.
enum class Command : uint8_t { None, LoopbackTrigger, AutoSuspend, BusErrors };

// The SET trace: none, the GET trace itself, " NAME = %d" or "  NAME = %02X".
enum class SetTrace : uint8_t { None, SameAsGet, Decimal, Hex };

struct ConfigParam {
    uint32_t id;
    Kind kind;
    Channels channels;
    uint16_t offset;              // of the field in its record
    uint8_t width;                // bytes of the field: 1, 2 or 4
    uint32_t* flag;
    Command command;
    const char* get_trace;        // null: not supported for reading
    SetTrace set_trace;
    const char* set_name;         // the name in a Decimal or Hex SET trace
    const char* set_failure;      // null: none (or chosen by channel, DATA_RATE)
    const char* invalid_channel;  // null: the parameter has no channel test
};

#define KLINE_PARAM(ID, FIELD, NAME)                                                         \
    {ID, Kind::KLineField, Channels::KLine, offsetof(ISO_SETUP, FIELD),                     \
     sizeof(ISO_SETUP::FIELD), nullptr, Command::None, "  " NAME, SetTrace::Decimal, NAME,   \
     "PassThruIoctl(" NAME ") failed", "Invalid channel ID for " NAME}
#define BUS_PARAM(ID, KIND, CHANNELS, FIELD, NAME)                                           \
    {ID, KIND, CHANNELS, offsetof(CAN_SETUP, FIELD), sizeof(CAN_SETUP::FIELD), nullptr,      \
     Command::None, "  " NAME, SetTrace::Decimal, NAME, "PassThruIoctl(" NAME ") failed",    \
     "Invalid channel ID for " NAME}
#define FLAG_PARAM(ID, FLAG, COMMAND, NAME, FAILURE)                                         \
    {ID, Kind::Flag, Channels::Any, 0, 0, &FLAG, COMMAND, "  " NAME, SetTrace::SameAsGet,    \
     nullptr, FAILURE, nullptr}

const ConfigParam config_params[] = {
    {DATA_RATE, Kind::DataRate, Channels::KLineOrCan, 0, 4, nullptr, Command::None,
     "  DATA_RATE", SetTrace::Decimal, "DATA_RATE", nullptr, "Invalid channel ID for DATA_RATE"},
    FLAG_PARAM(LOOPBACK, loopback_flag, Command::LoopbackTrigger, "LOOPBACK",
               "Cannot set/clear LOOPBACK option"),
    {NODE_ADDRESS, Kind::KLineField, Channels::KLine, offsetof(ISO_SETUP, init_address), 1,
     nullptr, Command::None, "  NODE_ADDRESS", SetTrace::Hex, "NODE_ADDRESS",
     "PassThruIoctl(NODE_ADDRESS) failed", "Invalid channel ID for NODE_ADDRESS"},
    KLINE_PARAM(P1_MIN, p1_min, "P1_MIN"),
    KLINE_PARAM(P1_MAX, p1_max, "P1_MAX"),
    KLINE_PARAM(P2_MIN, p2_min, "P2_MIN"),
    KLINE_PARAM(P2_MAX, p2_max, "P2_MAX"),
    KLINE_PARAM(P3_MIN, p3_min, "P3_MIN"),
    KLINE_PARAM(P3_MAX, p3_max, "P3_MAX"),
    KLINE_PARAM(P4_MIN, p4_min, "P4_MIN"),
    KLINE_PARAM(P4_MAX, p4_max, "P4_MAX"),
    KLINE_PARAM(W1, w1_max, "W1"),
    KLINE_PARAM(W2, w2_max, "W2"),
    KLINE_PARAM(W3, w3_max, "W3"),
    KLINE_PARAM(W4, w4_min, "W4"),
    // W5 and TIDLE are one field with one set of texts.
    {W5, Kind::KLineField, Channels::KLine, offsetof(ISO_SETUP, w5_min), 2, nullptr,
     Command::None, "  W5", SetTrace::Decimal, "W5", "PassThruIoctl(W5/TIDLE) failed",
     "Invalid channel ID for W5"},
    {TIDLE, Kind::KLineField, Channels::KLine, offsetof(ISO_SETUP, w5_min), 2, nullptr,
     Command::None, "  W5", SetTrace::Decimal, "W5", "PassThruIoctl(W5/TIDLE) failed",
     "Invalid channel ID for W5"},
    KLINE_PARAM(TINIL, tini_l, "TINIL"),
    KLINE_PARAM(TWUP, twup, "TWUP"),
    KLINE_PARAM(PARITY, parity, "PARITY"),
    BUS_PARAM(BIT_SAMPLE_POINT, Kind::CanField, Channels::CanBuses, bit_sample_point_percent,
              "BIT_SAMPLE_POINT"),
    BUS_PARAM(SYNC_JUMP_WIDTH, Kind::CanField, Channels::CanBuses, sync_jump_width_percent,
              "SYNC_JUMP_WIDTH"),
    BUS_PARAM(ISO15765_BS, Kind::IsoField, Channels::Iso15765, iso15765_block_size,
              "ISO15765_BS"),
    BUS_PARAM(ISO15765_STMIN, Kind::IsoField, Channels::Iso15765, iso15765_separation_time,
              "ISO15765_STMIN"),
    KLINE_PARAM(DATA_BITS, data_bits, "DATA_BITS"),
    {FIVE_BAUD_MOD, Kind::FiveBaudMod, Channels::KLine, 0, 0, nullptr, Command::None,
     "  FIVE_BAUD_MOD", SetTrace::Decimal, "FIVE_BAUD_MOD", nullptr,
     "Invalid channel ID for FIVE_BAUD_MOD"},
    BUS_PARAM(BS_TX, Kind::IsoField, Channels::Iso15765, iso15765_bs_tx_override, "BS_TX"),
    BUS_PARAM(STMIN_TX, Kind::IsoField, Channels::Iso15765, iso15765_stmin_tx_override,
              "STMIN_TX"),
    {ISO15765_WFT_MAX, Kind::IsoField, Channels::Iso15765, offsetof(CAN_SETUP, iso15765_wft_max),
     1, nullptr, Command::None, "  ISO15765_WFT_MAX", SetTrace::Decimal, "WFT_MAX",
     "PassThruIoctl(ISO15765_WFT_MAX) failed", "Invalid channel ID for ISO15765_WFT_MAX"},
    {CAN_MIXED_FORMAT, Kind::MixedFormat, Channels::Any, 0, 0, &can_mixed_format_flag,
     Command::None, nullptr, SetTrace::None, nullptr, nullptr, nullptr},
    {J1962_PINS, Kind::J1962Pins, Channels::MediumSpeed, 0, 0, nullptr, Command::None, nullptr,
     SetTrace::None, nullptr, nullptr, "Invalid channel ID for J1962_PINS"},
    FLAG_PARAM(MSG_TRIGGER, msg_trigger_flag, Command::LoopbackTrigger, "MSG_TRIGGER",
               "Cannot set/clear MSG_TRIGGER option"),
    FLAG_PARAM(LAST_SEGMENT_TIMESTAMP, last_segment_flag, Command::None,
               "LAST_SEGMENT_TIMESTAMP", nullptr),
    FLAG_PARAM(BUS_ERROR_MSGS, bus_error_msgs_flag, Command::BusErrors, "BUS_ERROR_MSGS",
               "Cannot set/clear BUS_ERROR_MSGS option"),
    BUS_PARAM(INTERFRAME_DELAY, Kind::CanField, Channels::CanBuses, interframe_delay,
              "INTERFRAME_DELAY"),
    FLAG_PARAM(AUTOMATIC_SUSPEND, automatic_suspend_flag, Command::AutoSuspend,
               "AUTOMATIC_SUSPEND", "Cannot set/clear AUTOMATIC_SUSPEND option"),
};

#undef KLINE_PARAM
#undef BUS_PARAM
#undef FLAG_PARAM

const ConfigParam* FindParam(unsigned long id)
{
    for (const ConfigParam& p : config_params)
        if (p.id == id)
            return &p;
    return nullptr;
}

bool AppliesTo(Channels channels, uint32_t ChannelID)
{
    switch (channels) {
    case Channels::Any:
        return true;
    case Channels::KLine:
        return ChannelIsKLine(ChannelID);
    case Channels::KLineOrCan:
        return ChannelIsKLine(ChannelID) || ChannelIsCan(ChannelID) || ChannelIsIso15765(ChannelID);
    case Channels::CanBuses:
        return ChannelIsCan(ChannelID) || ChannelIsIso15765(ChannelID);
    case Channels::Iso15765:
        return ChannelIsIso15765(ChannelID);
    case Channels::MediumSpeed:
        return ChannelID == CHANNEL_MSCAN || ChannelID == CHANNEL_MSISO15765;
    }
    return false;
}

// The record a field parameter lives in on this channel (the channel has
// passed the parameter's channel test).
void* Record(const ConfigParam& p, uint32_t ChannelID)
{
    if (p.kind == Kind::KLineField || (p.kind == Kind::DataRate && ChannelIsKLine(ChannelID)))
        return &ISO9141Setup;
    return ChannelCanSetup(ChannelID);
}

uint32_t ReadField(const void* record, const ConfigParam& p)
{
    const uint8_t* field = (const uint8_t*)record + p.offset;
    if (p.width == 1)
        return *field;
    if (p.width == 2) {
        uint16_t v;
        memcpy(&v, field, sizeof v);
        return v;
    }
    uint32_t v;
    memcpy(&v, field, sizeof v);
    return v;
}

// Stores the value cut to the field's width.
void WriteField(void* record, const ConfigParam& p, uint32_t value)
{
    uint8_t* field = (uint8_t*)record + p.offset;
    if (p.width == 1) {
        *field = (uint8_t)value;
    } else if (p.width == 2) {
        uint16_t v = (uint16_t)value;
        memcpy(field, &v, sizeof v);
    } else {
        memcpy(field, &value, sizeof value);
    }
}

int32_t SendIsoSetup()
{
    uint8_t wire[ISO_SETUP_SIZE];
    PackIsoSetup(&ISO9141Setup, wire);
    return JmsgSendCmd(JMSG_DEVICE_ISO9141, JMSG_DEV_WRITE, JMSG_OBJ_SETUP, ISO_SETUP_SIZE, wire,
                       JMSG_SEND_TIMEOUT);
}

int32_t SendCanSetup(const CAN_SETUP* setup, uint8_t device)
{
    uint8_t wire[CAN_SETUP_SIZE];
    PackCanSetup(setup, wire);
    return JmsgSendCmd(device, JMSG_DEV_WRITE, JMSG_OBJ_SETUP, CAN_SETUP_SIZE, wire,
                       JMSG_SEND_TIMEOUT);
}

int32_t SendOptions(uint8_t flags_type)
{
    return JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_WRITE, flags_type, 0, nullptr,
                       JMSG_SEND_TIMEOUT);
}

int32_t SendCommand(Command command)
{
    uint8_t flags_type;
    switch (command) {
    case Command::LoopbackTrigger:
        flags_type = JMSG_OBJ_DATA;
        if (loopback_flag == 1)
            flags_type |= JMSG_FLAG_LOOPBACK;
        if (msg_trigger_flag == 1)
            flags_type |= JMSG_FLAG_MSG_TRIGGER;
        return SendOptions(flags_type);
    case Command::AutoSuspend:
        flags_type = JMSG_OBJ_SETUP;
        if (automatic_suspend_flag == 0)
            flags_type |= JMSG_FLAG_NO_AUTO_SUSPEND;
        return SendOptions(flags_type);
    case Command::BusErrors:
        flags_type = JMSG_OBJ_SETUP;
        if (bus_error_msgs_flag == 1)
            flags_type |= JMSG_FLAG_BUS_ERRORS;
        return SendOptions(flags_type);
    case Command::None:
        break;
    }
    return STATUS_NOERROR;
}

const char* DataRateFailure(uint32_t ChannelID)
{
    if (ChannelIsKLine(ChannelID))
        return "Cannot set ISO9141 DATA_RATE";
    switch (BusCanDeviceCode(ChannelID)) {
    case JMSG_DEVICE_CAN:
        return "Cannot set CAN DATA_RATE";
    case JMSG_DEVICE_MSCAN:
        return "Cannot set MSCAN DATA_RATE";
    default:
        return "Cannot set SWCAN DATA_RATE";
    }
}

void Fail(const char* text)
{
    DbgPrintf(DBG_ERROR, "%s", text);
}

// A GET_CONFIG or SET_CONFIG list that cannot be read.
bool ListMissing(const SCONFIG_LIST* list)
{
    return list == nullptr || (list->NumOfParams != 0 && list->ConfigPtr == nullptr);
}

int32_t GetConfig(uint32_t ChannelID, SCONFIG_LIST* list)
{
    DbgMsg(DBG_CALL, "  GET_CONFIG");
    if (ListMissing(list)) {
        Fail("PassThruIoctl GET_CONFIG null parameter");
        return ERR_NULL_PARAMETER;
    }
    for (unsigned long param_index = 0; param_index < list->NumOfParams; ++param_index) {
        SCONFIG* entry = &list->ConfigPtr[param_index];
        const ConfigParam* p = FindParam(entry->Parameter);
        if (p == nullptr || p->get_trace == nullptr) {
            DbgPrintf(DBG_ERROR, "Requested Ioctl parameter (%ld) not supported",
                      (long)entry->Parameter);
            return ERR_NOT_SUPPORTED;
        }
        DbgMsg(DBG_CALL, p->get_trace);
        if (!AppliesTo(p->channels, ChannelID)) {
            Fail(p->invalid_channel);
            return ERR_INVALID_CHANNEL_ID;
        }
        uint32_t value = 0;
        if (p->kind == Kind::Flag)
            value = *p->flag == 1 ? 1 : 0;
        else if (p->kind != Kind::FiveBaudMod)
            value = ReadField(Record(*p, ChannelID), *p);
        entry->Value = value;
    }
    return STATUS_NOERROR;
}

// What a SET_CONFIG list owes the interface: each kind at most once, in the
// order of its first change, with the failure text of the entry that made it.
enum class Send : uint8_t {
    IsoSetup,         // ISO9141Setup to the K-line device
    BusCanSetup,      // the bus's record to the bus's CAN device
    ChannelIsoSetup,  // the bus's record to the channel's ISO 15765 device
    LoopbackTrigger,  // the options commands
    AutoSuspend,
    BusErrors,
    Kinds,
};
enum : uint32_t { SEND_KINDS = (uint32_t)Send::Kinds };

struct PendingSends {
    uint32_t count;
    Send order[SEND_KINDS];
    bool owed[SEND_KINDS];
    const char* failure[SEND_KINDS];
};

void Owe(PendingSends* pending, Send kind, const char* failure)
{
    const uint32_t k = (uint32_t)kind;
    if (pending->owed[k])
        return;
    pending->owed[k] = true;
    pending->failure[k] = failure;
    pending->order[pending->count++] = kind;
}

Send SendOfCommand(Command command)
{
    switch (command) {
    case Command::AutoSuspend:
        return Send::AutoSuspend;
    case Command::BusErrors:
        return Send::BusErrors;
    case Command::LoopbackTrigger:
    case Command::None:
        break;
    }
    return Send::LoopbackTrigger;
}

int32_t SendOne(uint32_t ChannelID, Send kind)
{
    switch (kind) {
    case Send::IsoSetup:
        return SendIsoSetup();
    case Send::BusCanSetup:
        return SendCanSetup(ChannelCanSetup(ChannelID), BusCanDeviceCode(ChannelID));
    case Send::ChannelIsoSetup:
        return SendCanSetup(ChannelCanSetup(ChannelID), ChannelDeviceCode(ChannelID));
    case Send::LoopbackTrigger:
        return SendCommand(Command::LoopbackTrigger);
    case Send::AutoSuspend:
        return SendCommand(Command::AutoSuspend);
    case Send::BusErrors:
        return SendCommand(Command::BusErrors);
    case Send::Kinds:
        break;
    }
    return STATUS_NOERROR;
}

// Sends what the list changed; the first send that fails ends it.
int32_t SendOwed(uint32_t ChannelID, const PendingSends* pending)
{
    for (uint32_t i = 0; i < pending->count; ++i) {
        const Send kind = pending->order[i];
        if (SendOne(ChannelID, kind) != STATUS_NOERROR) {
            Fail(pending->failure[(uint32_t)kind]);
            return ERR_FAILED;
        }
    }
    return STATUS_NOERROR;
}

// Stores one entry and notes what it owes the interface. Returns the status
// that ends the list, or STATUS_NOERROR to go on. `local_pins`, when not 0,
// is the one J1962_PINS value the channel's bus takes (checked here, on any
// channel, nothing kept).
int32_t SetParam(uint32_t ChannelID, const ConfigParam& p, unsigned long value,
                 uint32_t local_pins, PendingSends* pending)
{
    switch (p.kind) {
    case Kind::Flag:
        *p.flag = value == 1 ? 1 : 0;
        if (p.command != Command::None)
            Owe(pending, SendOfCommand(p.command), p.set_failure);
        return STATUS_NOERROR;
    case Kind::MixedFormat:
        can_mixed_format_flag = 1;
        return STATUS_NOERROR;
    case Kind::FiveBaudMod:
        return value == 0 ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case Kind::J1962Pins: {
        const uint32_t pins = local_pins != 0 ? local_pins : (uint32_t)J1962_PINS_MEDIUM_SPEED;
        if ((value & J1962_PINS_MASK) != pins) {
            Fail("Invalid pins for J1962_PINS");
            return ERR_PIN_INVALID;
        }
        return STATUS_NOERROR;
    }
    case Kind::KLineField:
    case Kind::CanField:
    case Kind::IsoField:
    case Kind::DataRate:
        break;
    }

    void* record = Record(p, ChannelID);
    WriteField(record, p, (uint32_t)value);
    const char* failure = p.kind == Kind::DataRate ? DataRateFailure(ChannelID) : p.set_failure;
    if (record == &ISO9141Setup)
        Owe(pending, Send::IsoSetup, failure);
    else if (p.kind == Kind::IsoField)
        Owe(pending, Send::ChannelIsoSetup, failure);
    else
        Owe(pending, Send::BusCanSetup, failure);
    return STATUS_NOERROR;
}

int32_t SetConfig(uint32_t ChannelID, const SCONFIG_LIST* list, uint32_t local_pins)
{
    DbgMsg(DBG_CALL, "  SET_CONFIG");
    if (ListMissing(list)) {
        Fail("PassThruIoctl SET_CONFIG null parameter");
        return ERR_NULL_PARAMETER;
    }
    PendingSends pending;
    memset(&pending, 0, sizeof pending);
    int32_t status = STATUS_NOERROR;
    for (unsigned long param_index = 0; param_index < list->NumOfParams; ++param_index) {
        const SCONFIG* entry = &list->ConfigPtr[param_index];
        const ConfigParam* p = FindParam(entry->Parameter);
        if (p == nullptr) {
            DbgPrintf(DBG_ERROR, "Requested Ioctl parameter (%ld) value (%ld) not supported",
                      (long)entry->Parameter, (long)entry->Value);
            status = ERR_NOT_SUPPORTED;
            break;
        }
        switch (p->set_trace) {
        case SetTrace::None:
            break;
        case SetTrace::SameAsGet:
            DbgMsg(DBG_CALL, p->get_trace);
            break;
        case SetTrace::Decimal:
            DbgPrintf(DBG_CALL, " %s = %d", p->set_name, (int)entry->Value);
            break;
        case SetTrace::Hex:
            DbgPrintf(DBG_CALL, "  %s = %02X", p->set_name, (unsigned)entry->Value);
            break;
        }
        if (p->kind == Kind::DataRate && (uint32_t)entry->Value == 0) {
            Fail("Invalid DATA_RATE");
            continue;
        }
        const bool pins_here = p->kind == Kind::J1962Pins && local_pins != 0;
        if (!pins_here && !AppliesTo(p->channels, ChannelID)) {
            Fail(p->invalid_channel);
            status = ERR_INVALID_CHANNEL_ID;
            break;
        }
        status = SetParam(ChannelID, *p, entry->Value, local_pins, &pending);
        if (status != STATUS_NOERROR)
            break;
    }
    if (SendOwed(ChannelID, &pending) != STATUS_NOERROR)
        return ERR_FAILED;
    return status;
}

// PassThruIoctl's common entry: the connection, the call trace, the channel
// test. STATUS_NOERROR to go on.
int32_t IoctlEntry(uint32_t ChannelID, uint32_t IoctlID)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruIoctl device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruIoctl(%ld, %ld, pInput, pOutput)", (long)ChannelID,
              (long)IoctlID);
    if (ChannelID != 0 && !IsDeviceLevelControl(IoctlID) && !ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruIoctl");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    return STATUS_NOERROR;
}

}  // namespace

bool IsDeviceLevelControl(uint32_t IoctlID)
{
    for (const IoctlRange& r : device_level_controls)
        if (IoctlID >= r.first && IoctlID <= r.last)
            return true;
    return false;
}

int32_t ZorbIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    int32_t entry = IoctlEntry(ChannelID, IoctlID);
    if (entry != STATUS_NOERROR)
        return entry;

    switch (IoctlID) {
    case GET_CONFIG:
        return GetConfig(ChannelID, (SCONFIG_LIST*)pInput);
    case SET_CONFIG:
        return SetConfig(ChannelID, (const SCONFIG_LIST*)pInput, 0);
    case CLEAR_TX_BUFFER:
        return ClearTxBuffer(ChannelID);
    case CLEAR_RX_BUFFER:
        return ClearRxBuffer(ChannelID);
    default:
        break;
    }
    int32_t status = IoctlControl(ChannelID, IoctlID, pInput, pOutput);
    if (status != IOCTL_NOT_HANDLED)
        return status;
    Fail("Ioctl function not supported");
    return ERR_NOT_SUPPORTED;
}

int32_t ZorbSetConfigPins(uint32_t ChannelID, const SCONFIG_LIST* list, uint32_t local_pins)
{
    int32_t entry = IoctlEntry(ChannelID, SET_CONFIG);
    if (entry != STATUS_NOERROR)
        return entry;
    return SetConfig(ChannelID, list, local_pins);
}
