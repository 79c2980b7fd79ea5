// Fuzz target of sequences of the exported operations: PassThruOpen with any
// name, PassThruClose, PassThruReadVersion with null and valid pointers,
// PassThruGetLastError, VerifyZorbBuild, PassThruGetPointer, PassThruConnect,
// PassThruDisconnect, PassThruWriteMsgs, the periodic operations,
// PassThruIoctl with every control, PassThruStart/StopMsgFilter,
// PassThruReadMsgs, PassThruSetProgrammingVoltage, PassThruReadMem and
// PassThruWriteMem: every export (channel
// IDs of the table and foreign ones, null pointers, data sizes beyond the
// record, message IDs beyond the slots), against a
// simulated interface on a fake COM port, while the model sends bus frames,
// K-line traffic, reports and arbitrary messages and suffers faults. The
// virtual clock makes every wait free; the number of operations an input may
// call is capped so each input stays cheap, and the fuzz build carries an
// image of a few blocks, so an update runs every step without moving 188 KiB.
//
// Input layout:
//   setup      bit 0: the device's registry key exists; with it bit 1: Debug
//              (listener present), bit 2: SuppressPopups, bit 3: BluetoothPort
//              names the interface's port; bit 4: the interface runs an older
//              firmware (ReadVersion updates it); bit 5: a silent port beside
//              it; bit 6: the model never drops partial messages; bit 7: the
//              model checks the image's CRC (against a value that fails)
//   port       the interface's port: kPorts[port % count] (990 .. 1000)
//   revision   the board revision the interface reports
//   channels   bit i set: channel kChannels[i] connected
//   operations, until the input ends: one byte (op % OP_COUNT) and its
//   arguments, as read in RunOne below.
//
// Checked after every operation: the results each operation may give and what
// each result promises (device ID and open port, closed port and cleared
// channels, version texts within their buffers and of their form, the last
// error in an application's 80-character buffer), at most one "not detected"
// box, and the queue, buffer and text invariants. Buffers handed to the
// system are guarded blocks of exactly the promised size (poisoned memory on
// both sides), so a write or read beyond them is caught.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/receive.h"
#include "link/channel_status.h"
#include "include/j2534.h"
#include "link/filter_table.h"
#include "passthru/channels.h"
#include "passthru/periodic.h"
#include "serial/comdrvr.h"
#include "tests/fuzz/fuzz_state.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "updater/read_version.h"
#include "updater/version.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The interface's port, in ascending order. Discovery scans from 1000 down,
// and every port number on the way costs a failed open: an interface low in
// the range made one discovery cost a thousand of them (most of an input's
// time) without reaching anything new, so it sits near the top. Names of any
// number still come from the input (port names, COM%u of a silent port).
const unsigned kPorts[] = {990, 992, 993, 994, 995, 996, 997, 998, 999, 1000};
constexpr size_t kPortCount = sizeof kPorts / sizeof kPorts[0];
const char kDeviceKey[] = "Vexilor Pass-Thru";

enum : uint8_t {
    SETUP_REGISTRY = 0x01,
    SETUP_DEBUG = 0x02,
    SETUP_SUPPRESS = 0x04,
    SETUP_BLUETOOTH = 0x08,
    SETUP_OLD_FIRMWARE = 0x10,
    SETUP_SILENT_PORT = 0x20,
    SETUP_NO_FRAME_GAP = 0x40,
    SETUP_CHECK_CRC = 0x80,
};

enum Op : uint8_t {
    OP_OPEN,
    OP_CLOSE,
    OP_READ_VERSION,
    OP_LAST_ERROR,
    OP_BUS_FRAME,
    OP_KLINE,
    OP_REPORT,
    OP_RAW,
    OP_SIM_FAULT,
    OP_SILENCE,
    OP_PORT_FAULT,
    OP_ADVANCE,
    OP_PLUG,
    OP_SMALL_CALLS,
    OP_CONNECT,
    OP_DISCONNECT,
    OP_WRITE,
    OP_PERIODIC,
    OP_IOCTL,
    OP_FILTER,
    OP_READ,
    OP_MEMORY,
    OP_COUNT,
};

// Caps per input: exported calls, ReadVersion calls (each may move the whole
// image), and steps of any kind.
enum : unsigned {
    MAX_CALLS = 12,
    MAX_VERSION_READS = 3,
    MAX_STEPS = 64,
    MAX_NAME = 32,
    MAX_KLINE = 40,
    ADVANCE_UNIT_MS = 100,
    DELAY_UNIT_MS = 40,
    FAULT_COUNTDOWN = 8,
    FAULT_CALLS = 10,           // fake::Call values
    ECU_MEMORY_SIZE = 4096,     // download region of each simulated ECU
    MAX_MSGS = 4,               // messages in one call's array
    MAX_DATA = 64,              // data bytes an input gives a message (the rest zero)
    TIMEOUT_UNIT_MS = 50,
    MAX_MEM = 600,              // bytes of a memory buffer (a few chunks of 128)
};

// The channel IDs of the channel table, and IDs around and beyond it.
const uint32_t kChannelIds[] = {3, 4, 5, 6, 11, 12, 13, 14, 0, 1, 7, 15, 31, 32, 0xFFFFFFFF};
constexpr size_t kChannelIdCount = sizeof kChannelIds / sizeof kChannelIds[0];
const uint32_t kDataSizes[] = {0, 1, 4, 5, 11, 12, 13, 4095, 4099, 4128, 4129, 0xFFFFFFFF};
constexpr size_t kDataSizeCount = sizeof kDataSizes / sizeof kDataSizes[0];

// The I/O-control IDs with the shapes of their input and output; any other ID
// gets null pointers (the caller's buffers follow the ID's contract).
enum class IoShape { None, ConfigList, Output32, ByteArrays, Messages, Input32 };
struct IoctlKind {
    uint32_t id;
    IoShape shape;
};
const IoctlKind kIoctls[] = {
    {GET_CONFIG, IoShape::ConfigList},   {SET_CONFIG, IoShape::ConfigList},
    {READ_VBATT, IoShape::Output32},     {FIVE_BAUD_INIT, IoShape::ByteArrays},
    {FAST_INIT, IoShape::Messages},      {CLEAR_TX_BUFFER, IoShape::None},
    {CLEAR_RX_BUFFER, IoShape::None},    {CLEAR_PERIODIC_MSGS, IoShape::None},
    {CLEAR_MSG_FILTERS, IoShape::None},  {READ_PROG_VOLTAGE, IoShape::Output32},
    {READ_CH1_VOLTAGE, IoShape::Output32}, {READ_CH2_VOLTAGE, IoShape::Output32},
    {RESET_TIMER, IoShape::None},        {TIMESTAMP_MSEC, IoShape::None},
    {TIMESTAMP_USEC, IoShape::None},     {CAN_D2_FLOW_CONTROL, IoShape::None},
    {READ_DIO1, IoShape::Output32},      {READ_DIO2, IoShape::Output32},
    {WRITE_DIO1, IoShape::Input32},      {WRITE_DIO2, IoShape::Input32},
    {0x06, IoShape::None},               {CLEAR_FUNCT_MSG_LOOKUP_TABLE, IoShape::None},
};
constexpr size_t kIoctlCount = sizeof kIoctls / sizeof kIoctls[0];

// Configuration parameters: the J2534 ones, the interface's own, and beyond.
const uint32_t kParams[] = {DATA_RATE, LOOPBACK, NODE_ADDRESS, NETWORK_LINE, P1_MIN, P1_MAX, P2_MIN,
                            P2_MAX, P3_MIN, P3_MAX, P4_MIN, P4_MAX, W1, W2, W3, W4, W5, TIDLE, TINIL,
                            TWUP, PARITY, BIT_SAMPLE_POINT, SYNC_JUMP_WIDTH, W0, T1_MAX, T2_MAX,
                            T4_MAX, T5_MAX, ISO15765_BS, ISO15765_STMIN, DATA_BITS, FIVE_BAUD_MOD,
                            BS_TX, STMIN_TX, T3_MAX, ISO15765_WFT_MAX, CAN_MIXED_FORMAT, J1962_PINS,
                            MSG_TRIGGER, LAST_SEGMENT_TIMESTAMP, BUS_ERROR_MSGS, INTERFRAME_DELAY,
                            AUTOMATIC_SUSPEND, 0, 0x26, 0xFFFFFFFF};
constexpr size_t kParamCount = sizeof kParams / sizeof kParams[0];
constexpr size_t kMaxParams = 6;
constexpr size_t kByteArraySize = 16;

// J2534's size of the error text buffer.
constexpr size_t kErrorTextSize = 80;
constexpr uint32_t kWrongCrc = 0;

const char kNullDeviceId[] = "PassThruOpen null pointer to device ID";
const char kNullErrorBuffer[] = "PassThruGetLastError null parameter";
const char kNotConnected[] = "device not connected";

// Room for the adapters of one input, kept from input to input. An adapter
// holds the whole interface model, over 20 KiB; a fresh heap block of that
// size per input (memory the sanitizer's quarantine had not recycled yet,
// so page faults on top) cost more than building the model in it. A room
// is poisoned while no adapter lives in it, so a pointer kept to an earlier
// input's adapter is still caught.
struct AdapterRoom {
    alignas(fake::SimPort) unsigned char bytes[sizeof(fake::SimPort)];
};

std::vector<std::unique_ptr<AdapterRoom>>& AdapterRooms()
{
    static std::vector<std::unique_ptr<AdapterRoom>> rooms;
    return rooms;
}

// The options of the interface, kept from input to input and shared by its
// models (see Setup): the vehicle's description is made and adjusted once.
const std::shared_ptr<sim::Options>& KeptOptions()
{
    static const std::shared_ptr<sim::Options> options = [] {
        std::shared_ptr<sim::Options> o = std::make_shared<sim::Options>();
        // Each ECU of the vehicle keeps a download region (256 KiB by
        // default); made afresh for every input, those regions were most of
        // its time. A small one keeps inputs cheap: a download beyond it is
        // refused as any outside an ECU's region is.
        for (sim::UdsEcuSpec& ecu : o->vehicle.ecus)
            ecu.memory_size = ECU_MEMORY_SIZE;
        return o;
    }();
    return options;
}

class CallSequence {
public:
    CallSequence(const uint8_t* data, size_t size) : in_(data, size) {}
    void Run();

private:
    void Setup();
    void Attach();
    void Detach();
    sim::Device& Model() { return ports_.back()->device(); }
    void RunOne();
    void Open();
    void Close();
    void ReadVersion();
    void LastError();
    void SmallCalls();
    void Connect();
    void Disconnect();
    void Write();
    void Periodic();
    void Ioctl();
    void Filter();
    void Read();
    void Memory();
    uint32_t ChannelArg();
    bool SlotOfOtherDevice(const JMSG& slot, uint32_t channel);
    fuzz::Guarded<PASSTHRU_MSG[]> Messages(size_t count);
    void CheckStatus(long result, const char* where);
    void BusFrame();
    void KLine();
    void Report();
    void Raw();
    void SimFault();
    void PortFault();
    void Plug();
    void StartModelChannel(uint8_t device);
    void CheckDiscoveryOutcome(const char* where);
    void TracePortCalls();
    bool EndsWith(const char* text, const char* tail);

    fuzz::Reader in_;
    uint8_t setup_ = 0;
    unsigned port_ = 1;
    unsigned silent_port_ = 0;
    sim::Options& options_ = *KeptOptions();
    std::vector<fake::SimPort*> ports_;   // in AdapterRooms(), one each
    unsigned calls_ = 0;
    unsigned version_reads_ = 0;
    // Nothing but the model's own answers reached the host so far.
    bool clean_ = true;
    // High bits ChannelArg put beside the channel (where a long has them):
    // the call must refuse the ID, not take its low bits.
    unsigned long channel_high_ = 0;
    bool close_faults_ = false;
    size_t calls_traced_ = 0;
};

void CallSequence::Setup()
{
    fuzz::ResetSystem();
    setup_ = in_.byte();
    port_ = kPorts[in_.byte() % kPortCount];
    // Every option but the vehicle back to its default; the vehicle's
    // description stays as made once (no model of an earlier input lives).
    static const sim::Options kDefaults = [] {
        sim::Options o;
        o.vehicle = sim::VehicleSpec();
        // No log of the frames the host transmitted: nothing here reads it,
        // and a copy of every frame of a segmented message cost a heap block.
        o.transmitted_kept = 0;
        return o;
    }();
    sim::VehicleSpec vehicle = std::move(options_.vehicle);
    options_ = kDefaults;
    options_.vehicle = std::move(vehicle);
    options_.revision = in_.byte();
    uint8_t channels = in_.byte();
    for (int i = 0; i < 8; ++i)
        if (channels & (1u << i))
            ChannelStatus |= 1u << fuzz::kChannels[i];

    options_.major = FW_MAJOR_VERSION;
    options_.minor = FW_MINOR_VERSION;
    if (setup_ & SETUP_OLD_FIRMWARE)
        options_.minor = (uint8_t)(FW_MINOR_VERSION - 1);
    options_.new_major = FW_MAJOR_VERSION;
    options_.new_minor = FW_MINOR_VERSION;
    // The interface is busy after the finish for less than the host waits,
    // as with the full image; the fuzz build's image is a few blocks.
    options_.update_busy_ms = application_program_size / UPDATE_FINISH_BYTES_PER_MS / 2;
    if (setup_ & SETUP_NO_FRAME_GAP)
        options_.frame_gap_ms = 0;
    if (setup_ & SETUP_CHECK_CRC) {
        options_.check_image_crc = true;
        options_.image_crc = kWrongCrc;
    }

    if (setup_ & SETUP_REGISTRY) {
        fake::reg_add_subkey(kDeviceKey);
        fake::reg_set_string(kDeviceKey, "Name", "Vexilor");
        if (setup_ & SETUP_DEBUG) {
            fake::reg_set_dword(kDeviceKey, "Debug", 1);
            fake::debug_listen(true);
        }
        if (setup_ & SETUP_SUPPRESS)
            fake::reg_set_dword(kDeviceKey, "SuppressPopups", 1);
        if (setup_ & SETUP_BLUETOOTH) {
            fake::reg_set_dword(kDeviceKey, "BluetoothPort", port_);
            fake::reg_set_string(kDeviceKey, "BluetoothID", "0006664ABCDE");
        }
    }
    if (setup_ & SETUP_SILENT_PORT) {
        silent_port_ = port_ < kPorts[kPortCount - 1] ? port_ + 1 : port_ - 1;
        fake::add_port(silent_port_);
    }
    Attach();
}

// A new interface on the port: the adapter of sim_port.h, owned by the
// call sequence rather than made by fake::attach_interface, which keeps every
// adapter (and its model's memory image) for the whole process, more than
// a run of many thousand inputs can hold. The adapters stay alive until the
// input ends, as the port may still hold an earlier one.
void CallSequence::Attach()
{
    std::vector<std::unique_ptr<AdapterRoom>>& rooms = AdapterRooms();
    if (rooms.size() == ports_.size())
        rooms.push_back(std::make_unique<AdapterRoom>());
    AdapterRoom& room = *rooms[ports_.size()];
    ASAN_UNPOISON_MEMORY_REGION(room.bytes, sizeof room.bytes);
    ports_.push_back(new (room.bytes) fake::SimPort(port_, KeptOptions()));
    fake::add_port(port_, ports_.back());
}

void CallSequence::Detach()
{
    std::vector<std::unique_ptr<AdapterRoom>>& rooms = AdapterRooms();
    for (size_t i = 0; i < ports_.size(); ++i) {
        ports_[i]->~SimPort();
        ASAN_POISON_MEMORY_REGION(rooms[i]->bytes, sizeof rooms[i]->bytes);
    }
    ports_.clear();
}

// The platform calls on the interface's port since the last listing.
void CallSequence::TracePortCalls()
{
    if (!fuzz::Tracing())
        return;
    std::vector<fake::PortCall> calls = fake::port_calls(port_);
    std::string line;
    for (size_t i = calls_traced_ < calls.size() ? calls_traced_ : 0; i < calls.size(); ++i)
        line += " " + calls[i].name + "(" + std::to_string(calls[i].arg) + ")@" +
                std::to_string(calls[i].at_ms);
    calls_traced_ = calls.size();
    if (!line.empty())
        fuzz::Trace("  COM%u:%s", port_, line.c_str());
}

bool CallSequence::EndsWith(const char* text, const char* tail)
{
    size_t n = strlen(text), t = strlen(tail);
    return n >= t && strcmp(text + n - t, tail) == 0;
}

// After an operation that ran a discovery: either a port to the interface is
// open, or none is.
void CallSequence::CheckDiscoveryOutcome(const char* where)
{
    if (hCommPort != -1)
        FUZZ_CHECK(CommPortNum == port_, where);
    // With no port in use no handle is left open, unless closing was made to fail.
    if (hCommPort == -1 && !close_faults_) {
        FUZZ_CHECK(!fake::port_is_open(port_), where);
        FUZZ_CHECK(silent_port_ == 0 || !fake::port_is_open(silent_port_), where);
    }
    size_t boxes = fake::message_boxes().size();
    FUZZ_CHECK(boxes <= 1, "the not-detected box appears once at most");
    if ((setup_ & SETUP_REGISTRY) && (setup_ & SETUP_SUPPRESS))
        FUZZ_CHECK(boxes == 0, "SuppressPopups keeps the box away");
}

// A name in a guarded block of exactly its length and terminator.
void CallSequence::Open()
{
    uint8_t f = in_.byte();
    bool null_id = (f & 0x01) != 0;
    fuzz::Guarded<char[]> name;
    std::string text;
    switch ((f >> 1) & 0x03) {
    case 0:
        break;
    case 1:
        text = "COM" + std::to_string(port_);
        break;
    case 2: {
        Bytes b = in_.bytes(in_.byte() % (MAX_NAME / 2));
        text = "COM" + std::string(b.begin(), b.end());
        break;
    }
    default: {
        Bytes b = in_.bytes(in_.byte() % MAX_NAME);
        text = std::string(b.begin(), b.end());
        break;
    }
    }
    if (((f >> 1) & 0x03) != 0) {
        text = text.c_str();   // up to an embedded terminator
        name = fuzz::GuardedArray<char>(text.size() + 1);
        memcpy(name.get(), text.c_str(), text.size() + 1);
    }

    fuzz::Guarded<unsigned long> id = fuzz::GuardedValue<unsigned long>(0xDEADBEEF);
    long result = PassThruOpen(name.get(), null_id ? nullptr : id.get());
    fuzz::Trace("PassThruOpen(%s%s%s, %s) = %ld, device ID %lu, at %u ms; last error \"%s\"",
                name ? "\"" : "", name ? name.get() : "null", name ? "\"" : "",
                null_id ? "null" : "&id", result, null_id ? 0ul : *id, fake::now(), ::LastError);
    TracePortCalls();
    if (null_id) {
        FUZZ_CHECK(result == ERR_NULL_PARAMETER, "PassThruOpen without a device ID pointer");
        FUZZ_CHECK(strcmp(::LastError, kNullDeviceId) == 0, "PassThruOpen's null text");
        return;
    }
    FUZZ_CHECK(result == STATUS_NOERROR || result == ERR_DEVICE_NOT_CONNECTED, "PassThruOpen result");
    if (result == STATUS_NOERROR) {
        FUZZ_CHECK(hCommPort != -1, "PassThruOpen succeeded with a port open");
        FUZZ_CHECK(*id == CommPortNum, "the device ID is the port number");
    } else {
        FUZZ_CHECK(hCommPort == -1, "PassThruOpen failed with no port open");
        FUZZ_CHECK(*id == 0, "a failed PassThruOpen gives device ID 0");
        FUZZ_CHECK(EndsWith(::LastError, kNotConnected), "PassThruOpen's not-connected text");
    }
    CheckDiscoveryOutcome("PassThruOpen");
}

void CallSequence::Close()
{
    long result = PassThruClose((unsigned long)in_.be32());
    fuzz::Trace("PassThruClose = %ld, at %u ms", result, fake::now());
    TracePortCalls();
    FUZZ_CHECK(result == STATUS_NOERROR || result == ERR_DEVICE_NOT_CONNECTED, "PassThruClose result");
    FUZZ_CHECK(hCommPort == -1, "no port open after PassThruClose");
    if (result == STATUS_NOERROR) {
        FUZZ_CHECK(ChannelStatus == 0, "PassThruClose clears every channel");
        FUZZ_CHECK(BluetoothConnected == 0, "PassThruClose ends the Bluetooth link");
    }
    CheckDiscoveryOutcome("PassThruClose");
}

bool VersionForm(const char* text)
{
    size_t n = strlen(text);
    if (n == 0 || n >= VERSION_TEXT_SIZE || strchr(text, '.') == nullptr)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!isdigit((unsigned char)text[i]) && text[i] != '.')
            return false;
    return true;
}

// Buffers of VERSION_TEXT_SIZE, the least the operation promises to need.
void CallSequence::ReadVersion()
{
    uint8_t nulls = in_.byte();
    fuzz::Guarded<char[]> texts[3];
    for (int i = 0; i < 3; ++i) {
        if (!(nulls & (1u << i))) {
            texts[i] = fuzz::GuardedArray<char>(VERSION_TEXT_SIZE);
            memset(texts[i].get(), 'x', VERSION_TEXT_SIZE);
        }
    }
    bool any_null = (nulls & 0x07) != 0;
    long result = PassThruReadVersion(texts[0].get(), texts[1].get(), texts[2].get());
    fuzz::Trace("PassThruReadVersion(nulls %u) = %ld, firmware \"%.*s\", at %u ms; last error \"%s\"",
                nulls & 0x07u, result, texts[0] ? (int)VERSION_TEXT_SIZE : 0,
                texts[0] ? texts[0].get() : "", fake::now(), ::LastError);
    TracePortCalls();
    FUZZ_CHECK(result == STATUS_NOERROR || result == ERR_NULL_PARAMETER || result == ERR_FAILED ||
                   result == ERR_DEVICE_NOT_CONNECTED,
               "PassThruReadVersion result");
    // A failed write whose reopen fails too leaves no port open, so only the
    // results given before any write say which state the port is in.
    if (result == ERR_DEVICE_NOT_CONNECTED)
        FUZZ_CHECK(hCommPort == -1, "not connected with no port open");
    if (result == ERR_NULL_PARAMETER)
        FUZZ_CHECK(hCommPort != -1, "pointers are tested once connected");
    if (any_null)
        FUZZ_CHECK(result == ERR_NULL_PARAMETER || result == ERR_DEVICE_NOT_CONNECTED,
                   "a null version pointer is refused");
    else
        FUZZ_CHECK(result != ERR_NULL_PARAMETER, "no null pointer, no null-parameter result");
    if (result == STATUS_NOERROR) {
        for (auto& t : texts)
            FUZZ_CHECK(memchr(t.get(), '\0', VERSION_TEXT_SIZE) != nullptr,
                       "a version text ends inside its buffer");
        FUZZ_CHECK(VersionForm(texts[0].get()), texts[0].get());
        FUZZ_CHECK(strcmp(texts[1].get(), "02.49") == 0, texts[1].get());
        FUZZ_CHECK(strcmp(texts[2].get(), API_VERSION_TEXT) == 0, texts[2].get());
        if (clean_) {
            // Only the model spoke: the text is the version it runs now.
            char expected[16];
            snprintf(expected, sizeof expected, "%02u.%02u", (unsigned)Model().major(),
                     (unsigned)Model().minor());
            FUZZ_CHECK(strcmp(texts[0].get(), expected) == 0, "the firmware text is the model's version");
        }
    }
    CheckDiscoveryOutcome("PassThruReadVersion");
}

void CallSequence::LastError()
{
    bool null_buffer = (in_.byte() & 0x01) != 0;
    fuzz::Guarded<char[]> text;
    if (!null_buffer) {
        text = fuzz::GuardedArray<char>(kErrorTextSize);
        memset(text.get(), 'x', kErrorTextSize);
    }
    long result = PassThruGetLastError(text.get());
    fuzz::Trace("PassThruGetLastError(%s) = %ld, \"%s\"", null_buffer ? "null" : "text", result,
                ::LastError);
    if (null_buffer) {
        FUZZ_CHECK(result == ERR_NULL_PARAMETER, "PassThruGetLastError without a buffer");
        FUZZ_CHECK(strcmp(::LastError, kNullErrorBuffer) == 0, "PassThruGetLastError's null text");
    } else {
        FUZZ_CHECK(result == STATUS_NOERROR, "PassThruGetLastError result");
        FUZZ_CHECK(memchr(text.get(), '\0', kErrorTextSize) != nullptr, "the text ends in 80 characters");
        FUZZ_CHECK(strcmp(text.get(), ::LastError) == 0, "the text is the last error");
    }
}

void CallSequence::SmallCalls()
{
    long pointer = (long)(int32_t)in_.be32();
    FUZZ_CHECK(VerifyZorbBuild() == 0, "VerifyZorbBuild");
    FUZZ_CHECK(PassThruGetPointer(pointer) == pointer, "PassThruGetPointer gives its argument");
}

// The model sends bus traffic only on a started channel; with no connect
// operation on the host yet, the input starts it as the host would.
void CallSequence::StartModelChannel(uint8_t device)
{
    if (Model().channel_started(device))
        return;
    const uint8_t start[JMSG_HEADER_SIZE] = {0, 0, (uint8_t)(device | JMSG_DEV_START), JMSG_OBJ_DATA,
                                             0, 0, 0, 0};
    Model().host_write(start, sizeof start, fake::now());
}

void CallSequence::BusFrame()
{
    uint8_t d = in_.byte();
    uint8_t device = fuzz::kChannelDevices[d % 6];
    sim::FrameOptions frame;
    frame.ext29 = (d & 0x08) != 0;
    frame.echo = (d & 0x10) != 0;
    frame.bus_error = (d & 0x20) != 0;
    frame.steps = (uint8_t)(in_.byte() % JMSG_TIMESTAMP_STEPS_PER_MS);
    uint32_t can_id = in_.be32();
    Bytes payload = in_.bytes(in_.byte() % (JMSG_DATA_SIZE - 1));
    StartModelChannel(device);
    bool sent = Model().bus_frame(device, can_id, payload, fake::now(), frame);
    fuzz::Trace("model: bus frame on 0x%02X, id 0x%X, %zu bytes%s", device, can_id, payload.size(),
                sent ? "" : " (refused)");
}

void CallSequence::KLine()
{
    uint8_t k = in_.byte();
    StartModelChannel(JMSG_DEVICE_ISO9141);
    if (k & 0x01) {
        uint8_t key1 = in_.byte(), key2 = in_.byte(), address = in_.byte();
        Model().kline_init_result(key1, key2, address, fake::now());
    } else {
        Bytes bytes = in_.bytes(in_.byte() % MAX_KLINE);
        Model().kline_message(bytes, fake::now(), (k & 0x02) != 0);
    }
}

void CallSequence::Report()
{
    uint8_t r = in_.byte();
    if (r & 0x01)
        Model().stop_report(fuzz::kChannelDevices[(r >> 1) % 7], fake::now());
    else
        Model().overflow_report(in_.byte(), fake::now());
}

// Any message at all from the interface.
void CallSequence::Raw()
{
    sim::Message m;
    m.id = in_.byte();
    m.dev_op = in_.byte();
    m.flags_type = in_.byte();
    m.data = in_.bytes(in_.byte());
    Model().send(m, fake::now());
    clean_ = false;
}

void CallSequence::SimFault()
{
    uint8_t k = in_.byte();
    unsigned countdown = in_.byte() % FAULT_COUNTDOWN + 1;
    uint8_t value = in_.byte();
    bool persistent = (k & 0x10) != 0;
    switch (k % 4) {
    case 0:
        Model().inject(sim::drop_reply(countdown, persistent));
        break;
    case 1:
        Model().inject(sim::delay_reply(value * DELAY_UNIT_MS, countdown, persistent));
        break;
    case 2:
        Model().inject(sim::corrupt_size(value, countdown, persistent));
        break;
    default:
        Model().inject(sim::vanish_at(countdown));
        break;
    }
    clean_ = false;
}

void CallSequence::PortFault()
{
    uint8_t c = in_.byte();
    uint8_t n = in_.byte();
    fake::Fault f;
    f.countdown = n % FAULT_COUNTDOWN + 1;
    f.persistent = (n & 0x80) != 0;
    unsigned port = (c & 0x80) && silent_port_ != 0 ? silent_port_ : port_;
    fake::Call call = (fake::Call)(c % FAULT_CALLS);
    fake::fail(port, call, f);
    if (call == fake::Call::Close)
        close_faults_ = true;
    clean_ = false;
}

void CallSequence::Plug()
{
    if (in_.byte() & 0x01) {
        Model().unplug();
        ports_.back()->check_vanished();
    } else {
        Attach();
    }
    clean_ = false;
}

// Only J2534 status codes come back, and an operation that failed has left
// the channel table as it was told (checked by the caller).
void CallSequence::CheckStatus(long result, const char* where)
{
    FUZZ_CHECK(result >= STATUS_NOERROR && result <= ERR_INVALID_DEVICE_ID, where);
    if (channel_high_ != 0)
        FUZZ_CHECK(result == ERR_INVALID_CHANNEL_ID, "a ChannelID wider than 32 bits is refused");
    channel_high_ = 0;
}

// A periodic or filter slot another channel's device holds: no call through
// `channel` may change it.
bool CallSequence::SlotOfOtherDevice(const JMSG& slot, uint32_t channel)
{
    return slot.size != 0 && jmsg_device(slot.dev_op) != ChannelDeviceCode(channel);
}

// A channel ID of the table (connected or not), or one outside it.
uint32_t CallSequence::ChannelArg()
{
    channel_high_ = 0;
    uint8_t c = in_.byte();
    if (c & 0x80)
        return in_.be32();
    if ((c & 0x40) && sizeof(unsigned long) > sizeof(uint32_t))
        channel_high_ = (unsigned long)((uint64_t)1 << 32);
    return kChannelIds[c % kChannelIdCount];
}

// `count` messages in one guarded block of exactly that size, each: protocol ID
// (p < 0x80: p % 16, else 4 bytes), flags (4 bytes), a data size of the table
// (up to beyond the 4128 bytes of Data), a count n and n % 65 data bytes.
fuzz::Guarded<PASSTHRU_MSG[]> CallSequence::Messages(size_t count)
{
    fuzz::Guarded<PASSTHRU_MSG[]> msgs = fuzz::GuardedArray<PASSTHRU_MSG>(count);
    for (size_t i = 0; i < count; ++i) {
        PASSTHRU_MSG& m = msgs[i];
        memset(&m, 0, sizeof m);
        uint8_t p = in_.byte();
        m.ProtocolID = (p & 0x80) ? in_.be32() : (unsigned long)(p % 16);
        m.TxFlags = in_.be32();
        m.DataSize = kDataSizes[in_.byte() % kDataSizeCount];
        const uint8_t* data = nullptr;
        size_t n = in_.span(in_.byte() % (MAX_DATA + 1), &data);
        if (n != 0)
            memcpy(m.Data, data, n);
    }
    return msgs;
}

void CallSequence::Connect()
{
    uint8_t a = in_.byte();
    unsigned long protocol = (a & 0x80) ? (unsigned long)in_.be32() : (unsigned long)((a >> 1) % 16);
    unsigned long flags = in_.be32();
    bool null_id = (a & 0x01) != 0;
    fuzz::Guarded<unsigned long> id = fuzz::GuardedValue<unsigned long>(0);
    long result = PassThruConnect(protocol, flags, null_id ? nullptr : id.get());
    fuzz::Trace("PassThruConnect(%lu, 0x%08lX, %s) = %ld, channel %lu; last error \"%s\"", protocol, flags,
                null_id ? "null" : "&id", result, *id, ::LastError);
    CheckStatus(result, "PassThruConnect result");
    if (result == STATUS_NOERROR) {
        FUZZ_CHECK(!null_id, "PassThruConnect succeeded without a channel pointer");
        FUZZ_CHECK(ChannelConnected((uint32_t)*id), "a connected channel has its bit");
    }
    CheckDiscoveryOutcome("PassThruConnect");
}

void CallSequence::Disconnect()
{
    uint32_t channel = ChannelArg();
    long result = PassThruDisconnect(channel | channel_high_);
    fuzz::Trace("PassThruDisconnect(%u) = %ld; last error \"%s\"", channel, result, ::LastError);
    CheckStatus(result, "PassThruDisconnect result");
    if (result == STATUS_NOERROR)
        FUZZ_CHECK(!ChannelConnected(channel), "a disconnected channel has no bit");
    CheckDiscoveryOutcome("PassThruDisconnect");
}

// The count asked for is the count the array holds (a larger one would be
// the application's fault); a null array or count pointer is tried too.
void CallSequence::Write()
{
    uint32_t channel = ChannelArg();
    uint8_t w = in_.byte();
    size_t count = w % (MAX_MSGS + 1);
    bool null_msgs = (w & 0x40) != 0, null_count = (w & 0x80) != 0;
    uint32_t timeout = (uint32_t)in_.byte() * TIMEOUT_UNIT_MS;
    fuzz::Guarded<PASSTHRU_MSG[]> msgs = null_msgs || count == 0 ? nullptr : Messages(count);
    fuzz::Guarded<unsigned long> n = fuzz::GuardedValue<unsigned long>(count);
    long result = PassThruWriteMsgs(channel | channel_high_, msgs.get(), null_count ? nullptr : n.get(), timeout);
    fuzz::Trace("PassThruWriteMsgs(%u, %s, %zu, %u) = %ld, %lu written; last error \"%s\"", channel,
                msgs ? "msgs" : "null", count, timeout, result, *n, ::LastError);
    CheckStatus(result, "PassThruWriteMsgs result");
    FUZZ_CHECK(*n <= count, "PassThruWriteMsgs writes back no more than asked");
    CheckDiscoveryOutcome("PassThruWriteMsgs");
}

void CallSequence::Periodic()
{
    uint8_t k = in_.byte();
    uint32_t channel = ChannelArg();
    uint32_t interval = (k & 0x40) ? in_.be32() : (uint32_t)in_.byte() * 5;
    uint32_t msg_id = (k & 0x20) ? in_.be32() : (uint32_t)(in_.byte() % (PERIODIC_SLOTS + 2));
    bool null_msg = (k & 0x10) != 0;
    fuzz::Guarded<PASSTHRU_MSG[]> msg = null_msg ? nullptr : Messages(1);
    long result = 0;
    const char* name = "";
    const bool slot = msg_id < PERIODIC_SLOTS;
    const JMSG before = slot ? jmsg_periodic_msg[msg_id] : JMSG{};
    const bool interval_ok = interval >= 5 && interval <= 65535;
    switch (k % 5) {
    case 0: {
        fuzz::Guarded<unsigned long> id = fuzz::GuardedValue<unsigned long>(0xDEAD);
        bool null_id = (k & 0x80) != 0;
        name = "PassThruStartPeriodicMsg";
        result = PassThruStartPeriodicMsg(channel | channel_high_, msg.get(), null_id ? nullptr : id.get(), interval);
        if (result == STATUS_NOERROR)
            FUZZ_CHECK(*id < PERIODIC_SLOTS, "a periodic message ID is a slot");
        break;
    }
    case 1:
        name = "PassThruUpdatePeriodicMsg";
        result = PassThruUpdatePeriodicMsg(channel | channel_high_, msg.get(), msg_id, interval);
        break;
    case 2:
        name = "PassThruStopPeriodicMsg";
        result = PassThruStopPeriodicMsg(channel | channel_high_, msg_id);
        break;
    case 3:
        name = "PassThruSuspendPeriodic";
        result = PassThruSuspendPeriodic(channel | channel_high_);
        break;
    default:
        name = "PassThruResumePeriodic";
        result = PassThruResumePeriodic(channel | channel_high_);
        break;
    }
    fuzz::Trace("%s(%u, id %u, interval %u) = %ld; last error \"%s\"", name, channel, msg_id, interval,
                result, ::LastError);
    CheckStatus(result, name);
    if (result == STATUS_NOERROR && (k % 5) <= 1)
        FUZZ_CHECK(interval_ok, "a periodic message runs only at 5..65535 ms");
    if (result == STATUS_NOERROR && (k % 5) == 2)
        FUZZ_CHECK(slot && before.size != 0, "only a periodic message in use is stopped");
    if ((k % 5) == 1 || (k % 5) == 2)
        FUZZ_CHECK(!slot || !SlotOfOtherDevice(before, channel) ||
                       memcmp(&before, &jmsg_periodic_msg[msg_id], sizeof before) == 0,
                   "another channel's periodic message is left alone");
    CheckDiscoveryOutcome(name);
}

// Every control with input and output of the shape it takes (or null ones):
// the contract of each ID is the caller's side, the system's is to stay in
// the buffers and to answer with a J2534 status.
void CallSequence::Ioctl()
{
    uint32_t channel = ChannelArg();
    uint8_t k = in_.byte();
    bool raw_id = (k & 0x80) != 0, null_in = (k & 0x40) != 0, null_out = (k & 0x20) != 0;
    IoctlKind kind = raw_id ? IoctlKind{in_.be32(), IoShape::None} : kIoctls[(k & 0x1F) % kIoctlCount];
    void* input = nullptr;
    void* output = nullptr;
    fuzz::Guarded<SCONFIG_LIST> list;
    fuzz::Guarded<SCONFIG[]> params;
    fuzz::Guarded<unsigned long> value;
    fuzz::Guarded<SBYTE_ARRAY> in_array, out_array;
    fuzz::Guarded<unsigned char[]> in_bytes, out_bytes;
    fuzz::Guarded<PASSTHRU_MSG[]> in_msg, out_msg;
    size_t count = 0;
    switch (kind.shape) {
    case IoShape::ConfigList: {
        count = in_.byte() % (kMaxParams + 1);
        list = fuzz::GuardedValue(SCONFIG_LIST{});
        list->NumOfParams = count;
        list->ConfigPtr = nullptr;
        if (count != 0 && !null_out) {
            params = fuzz::GuardedArray<SCONFIG>(count);
            for (size_t i = 0; i < count; ++i) {
                uint8_t p = in_.byte();
                params[i].Parameter = (p & 0x80) ? in_.be32() : kParams[p % kParamCount];
                params[i].Value = in_.be32();
            }
            list->ConfigPtr = params.get();
        }
        input = null_in ? nullptr : list.get();
        break;
    }
    case IoShape::Output32:
        value = fuzz::GuardedValue<unsigned long>(0xDEADBEEF);
        output = null_out ? nullptr : value.get();
        break;
    case IoShape::Input32:
        value = fuzz::GuardedValue<unsigned long>(in_.be32());
        input = null_in ? nullptr : value.get();
        break;
    case IoShape::ByteArrays:
        in_bytes = fuzz::GuardedArray<unsigned char>(kByteArraySize);
        out_bytes = fuzz::GuardedArray<unsigned char>(kByteArraySize);
        memset(in_bytes.get(), in_.byte(), kByteArraySize);
        memset(out_bytes.get(), 0xEE, kByteArraySize);
        in_array = fuzz::GuardedValue(SBYTE_ARRAY{1, in_bytes.get()});
        out_array = fuzz::GuardedValue(SBYTE_ARRAY{kByteArraySize, out_bytes.get()});
        input = null_in ? nullptr : in_array.get();
        output = null_out ? nullptr : out_array.get();
        break;
    case IoShape::Messages:
        in_msg = Messages(1);
        out_msg = fuzz::GuardedArray<PASSTHRU_MSG>(1);
        memset(out_msg.get(), 0xEE, sizeof(PASSTHRU_MSG));
        input = null_in ? nullptr : in_msg.get();
        output = null_out ? nullptr : out_msg.get();
        break;
    case IoShape::None:
        break;
    }
    long result = PassThruIoctl(channel | channel_high_, kind.id, input, output);
    fuzz::Trace("PassThruIoctl(%u, 0x%X, %s, %s) = %ld; last error \"%s\"", channel, kind.id,
                input ? "in" : "null", output ? "out" : "null", result, ::LastError);
    CheckStatus(result, "PassThruIoctl result");
    CheckDiscoveryOutcome("PassThruIoctl");
}

void CallSequence::Filter()
{
    uint32_t channel = ChannelArg();
    uint8_t k = in_.byte();
    if (k & 0x01) {
        uint32_t id = (k & 0x02) ? in_.be32() : (uint32_t)(in_.byte() % (FILTER_SLOTS + 2));
        const bool slot = id < FILTER_SLOTS;
        const JMSG before = slot ? jmsg_filter_mask_msg[id] : JMSG{};
        long result = PassThruStopMsgFilter(channel | channel_high_, id);
        fuzz::Trace("PassThruStopMsgFilter(%u, %u) = %ld; last error \"%s\"", channel, id, result,
                    ::LastError);
        CheckStatus(result, "PassThruStopMsgFilter result");
        if (result == STATUS_NOERROR)
            FUZZ_CHECK(slot && before.size != 0, "only a filter in use is stopped");
        FUZZ_CHECK(!slot || !SlotOfOtherDevice(before, channel) ||
                       memcmp(&before, &jmsg_filter_mask_msg[id], sizeof before) == 0,
                   "another channel's filter is left alone");
    } else {
        uint32_t type = (k & 0x02) ? in_.be32() : (uint32_t)((k >> 2) % 4);
        fuzz::Guarded<PASSTHRU_MSG[]> mask = (k & 0x10) ? nullptr : Messages(1);
        fuzz::Guarded<PASSTHRU_MSG[]> pattern = (k & 0x20) ? nullptr : Messages(1);
        fuzz::Guarded<PASSTHRU_MSG[]> flow = (k & 0x40) ? nullptr : Messages(1);
        fuzz::Guarded<unsigned long> id = fuzz::GuardedValue<unsigned long>(0xDEAD);
        long result = PassThruStartMsgFilter(channel | channel_high_, type, mask.get(), pattern.get(), flow.get(),
                                             (k & 0x80) ? nullptr : id.get());
        fuzz::Trace("PassThruStartMsgFilter(%u, %u) = %ld, id %lu; last error \"%s\"", channel, type,
                    result, *id, ::LastError);
        CheckStatus(result, "PassThruStartMsgFilter result");
        if (result == STATUS_NOERROR)
            FUZZ_CHECK(*id < FILTER_SLOTS && jmsg_filter_mask_msg[*id].size != 0,
                       "a started filter holds its slot");
    }
    CheckDiscoveryOutcome("PassThruStartMsgFilter");
}

// Into an array of exactly the count asked for; every message handed back
// stays inside its record.
void CallSequence::Read()
{
    uint32_t channel = ChannelArg();
    uint8_t r = in_.byte();
    size_t count = r % (MAX_MSGS + 1);
    bool null_msgs = (r & 0x40) != 0, null_count = (r & 0x80) != 0;
    uint32_t timeout = (uint32_t)in_.byte() * TIMEOUT_UNIT_MS;
    fuzz::Guarded<PASSTHRU_MSG[]> msgs;
    if (!null_msgs && count != 0) {
        msgs = fuzz::GuardedArray<PASSTHRU_MSG>(count);
        memset(msgs.get(), 0xEE, count * sizeof(PASSTHRU_MSG));
    }
    fuzz::Guarded<unsigned long> n = fuzz::GuardedValue<unsigned long>(count);
    long result = PassThruReadMsgs(channel | channel_high_, msgs.get(), null_count ? nullptr : n.get(), timeout);
    fuzz::Trace("PassThruReadMsgs(%u, %s, %zu, %u) = %ld, %lu read; last error \"%s\"", channel,
                msgs ? "msgs" : "null", count, timeout, result, *n, ::LastError);
    const bool wide = channel_high_ != 0;
    CheckStatus(result, "PassThruReadMsgs result");
    FUZZ_CHECK(*n <= count, "PassThruReadMsgs reads no more than asked");
    // The count is written back unless the call stopped at its first checks.
    bool read = result != ERR_DEVICE_NOT_CONNECTED && result != ERR_NULL_PARAMETER && !wide;
    for (size_t i = 0; read && msgs && i < *n; ++i)
        FUZZ_CHECK(msgs[i].DataSize <= sizeof msgs[i].Data, "a message read fits its record");
    CheckDiscoveryOutcome("PassThruReadMsgs");
}

// The programming voltage and the interface's memory. k % 3: 0 voltage (pin
// byte % 18, or 4 bytes with k bit 7; voltage 4 bytes), 1 read, 2 write
// (address 4 bytes; length 2 bytes % 601 into a buffer of exactly that
// length, or with k bit 7 4 bytes and a null buffer; flags 4 bytes; a write's
// data bytes as far as the input goes).
void CallSequence::Memory()
{
    uint8_t k = in_.byte();
    if (k % 3 == 0) {
        uint32_t pin = (k & 0x80) ? in_.be32() : (uint32_t)(in_.byte() % 18);
        uint32_t voltage = in_.be32();
        long result = PassThruSetProgrammingVoltage(pin, voltage);
        fuzz::Trace("PassThruSetProgrammingVoltage(%u, %u) = %ld; last error \"%s\"", pin, voltage, result,
                    ::LastError);
        CheckStatus(result, "PassThruSetProgrammingVoltage result");
        CheckDiscoveryOutcome("PassThruSetProgrammingVoltage");
        return;
    }
    uint32_t address = in_.be32();
    bool null_data = (k & 0x80) != 0;
    uint32_t length = null_data ? in_.be32() : (uint32_t)(((uint32_t)in_.byte() << 8 | in_.byte()) % (MAX_MEM + 1));
    uint32_t flags = in_.be32();
    bool write = k % 3 == 2;
    fuzz::Guarded<unsigned char[]> data;
    if (!null_data && length != 0) {
        data = fuzz::GuardedArray<unsigned char>(length);
        memset(data.get(), 0xA5, length);
        // A write's bytes come from the input, as far as it goes.
        const uint8_t* bytes = nullptr;
        size_t n = write ? in_.span(length, &bytes) : 0;
        if (n != 0)
            memcpy(data.get(), bytes, n);
    }
    long result = write ? PassThruWriteMem(address, length, data.get(), flags)
                        : PassThruReadMem(address, length, data.get(), flags);
    fuzz::Trace("%s(0x%08X, %u, %s, 0x%X) = %ld; last error \"%s\"", write ? "PassThruWriteMem" : "PassThruReadMem",
                address, length, data ? "data" : "null", flags, result, ::LastError);
    CheckStatus(result, write ? "PassThruWriteMem result" : "PassThruReadMem result");
    CheckDiscoveryOutcome(write ? "PassThruWriteMem" : "PassThruReadMem");
}

void CallSequence::RunOne()
{
    uint8_t op = in_.byte() % OP_COUNT;
    if (op >= OP_KLINE && op != OP_SMALL_CALLS && op < OP_CONNECT)
        fuzz::Trace("step %u", (unsigned)op);
    bool call = op <= OP_LAST_ERROR || op >= OP_SMALL_CALLS;
    if (call) {
        if (calls_ >= MAX_CALLS)
            return;
        ++calls_;
    }
    switch (op) {
    case OP_OPEN:
        Open();
        break;
    case OP_CLOSE:
        Close();
        break;
    case OP_READ_VERSION:
        if (version_reads_ < MAX_VERSION_READS) {
            ++version_reads_;
            ReadVersion();
        }
        break;
    case OP_LAST_ERROR:
        LastError();
        break;
    case OP_BUS_FRAME:
        BusFrame();
        break;
    case OP_KLINE:
        KLine();
        break;
    case OP_REPORT:
        Report();
        break;
    case OP_RAW:
        Raw();
        break;
    case OP_SIM_FAULT:
        SimFault();
        break;
    case OP_SILENCE:
        if (in_.byte() & 0x01)
            Model().silence();
        else
            Model().clear_faults();
        clean_ = false;
        break;
    case OP_PORT_FAULT:
        PortFault();
        break;
    case OP_ADVANCE:
        fake::advance(in_.byte() * ADVANCE_UNIT_MS);
        break;
    case OP_PLUG:
        Plug();
        break;
    case OP_SMALL_CALLS:
        SmallCalls();
        break;
    case OP_CONNECT:
        Connect();
        break;
    case OP_DISCONNECT:
        Disconnect();
        break;
    case OP_WRITE:
        Write();
        break;
    case OP_PERIODIC:
        Periodic();
        break;
    case OP_IOCTL:
        Ioctl();
        break;
    case OP_FILTER:
        Filter();
        break;
    case OP_READ:
        Read();
        break;
    case OP_MEMORY:
        Memory();
        break;
    }
    fuzz::CheckInvariants("an operation");
}

void CallSequence::Run()
{
    Setup();
    fuzz::Trace("setup 0x%02X, interface on COM%u (version %u.%u), silent port %u", setup_, port_,
                options_.major, options_.minor, silent_port_);
    for (unsigned step = 0; step < MAX_STEPS && !in_.empty(); ++step)
        RunOne();
    // The ports may point at the adapters: the platform forgets them first.
    fuzz::ResetSystem();
    Detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CallSequence(data, size).Run();
    return 0;
}
