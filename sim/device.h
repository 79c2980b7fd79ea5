// sim::Device: a model of the Vexilor interface as the host sees it over the
// serial line. It consumes the bytes the host writes (split anyhow), answers
// with the bytes the interface sends, and moves on a millisecond clock that the
// caller gives it (the fake platform's virtual clock, or real time in the
// vexilor-sim program). It knows nothing of the host's code: only the wire
// format of link/jmsg.h.
//
// What the model does, by device code (one handler each, table-driven):
//   0xF0 the interface: stop message (silent; stops every channel), version
//        and revision replies, update mode, option writes (RESET_TIMER restarts
//        the time stamps; LOOPBACK/MSG_TRIGGER and the SETUP flags are stored).
//   0xE0 memory: reads answered with the bytes read; general writes
//        (JMSG_FLAG_MEM_ACCESS) answered with the bytes then held at the
//        address; in update mode plain writes are image blocks and START is the
//        finish, after which the interface is busy, verifies the image and
//        restarts with the new version (or the old one when the image fails).
//   0xB0 analogue inputs, 0xC0 programming voltage (also read back on input
//        0), 0xD0 digital lines.
//   0x10..0x90 channel devices: start/stop, receive-buffer clear, setup
//        records, filters, periodic slots and transmitted frames are recorded,
//        and handed to the port of their line, which does the interface's
//        work on the vehicle's buses (sim/can_port.h, sim/kline_port.h).
// Behind the interface runs a vehicle (sim/vehicle.h; Options::vehicle, the
// built-in one unless told otherwise): its buses, ECUs and background
// traffic move on a microsecond timeline driven by the line's clock.
// Bytes the protocol does not frame: "$$$" at a message boundary (a host
// message never starts with 0x24, its `id` is at most 31) puts the Bluetooth
// module in command mode; the module swallows command lines ending in "\r"
// until "C", "R,1" or "---" ends command mode. Nothing of this reaches the
// interface and nothing is answered.
// A message left incomplete for longer than Options::frame_gap_ms is dropped
// when the next byte arrives, so a host that died in mid-message does not
// leave the interface out of step with the next one. The gap is the line's
// quiet time: the caller's clock, or, once the caller reports when it saw
// the line idle (host_idle), only the time up to that report, so a caller
// that was itself held up does not take its own lateness for the host's
// silence. After a drop the interface hunts for a header that makes sense
// (an `id` of at most 31, a device and operation it knows), so the rest of a
// message cut in two is skipped rather than carried out.
//
// Every message the interface sends carries its time stamp: most significant
// byte first, the upper 24 bits milliseconds since the time base (start,
// RESET_TIMER or restart after an update), the low byte 230 steps per ms.
// Messages leave in the order they were made; a delayed one holds back those
// behind it, as on a serial line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/jmsg.h"
#include "sim/can_port.h"
#include "sim/device_state.h"
#include "sim/ecu_faults.h"
#include "sim/fifo.h"
#include "sim/host_link.h"
#include "sim/kline_port.h"
#include "sim/message.h"
#include "sim/timeline.h"
#include "sim/vehicle.h"

namespace sim {

inline constexpr uint32_t MEMORY_SIZE = 0x40000;     // addresses 0 .. 0x3FFFF
inline constexpr uint8_t ERASED_BYTE = 0xFF;         // content of unwritten and unmapped memory
inline constexpr uint32_t IMAGE_CAPACITY = MEMORY_SIZE - JMSG_IMAGE_BASE;
inline constexpr size_t ADC_INPUTS = 16;
inline constexpr size_t DIO_LINES = 8;
inline constexpr size_t CHANNEL_DEVICES = 7;         // 0x10 0x20 0x30 0x40 0x70 0x80 0x90
inline constexpr size_t TX_LOG_LIMIT = 65536;        // transmitted frames kept (latest)
inline constexpr uint32_t TIMESTAMP_MS_MASK = 0xFFFFFF;
inline constexpr uint32_t DEFAULT_UPDATE_BUSY_MS = 3000;  // below the host's 6425 ms wait
inline constexpr uint32_t DEFAULT_FRAME_GAP_MS = 100;
inline constexpr uint16_t DEFAULT_BATTERY_READING = 1240;  // 12.40 V in 10 mV steps
inline constexpr uint8_t ADC_INPUT_PROG_VOLTAGE = 0;
inline constexpr uint8_t PROG_VOLTAGE_PIN = 13;          // the pin of the output
inline constexpr uint8_t ADC_INPUT_BATTERY = 1;
inline constexpr uint16_t DAC_MV_PER_ADC_STEP = 10;
inline constexpr size_t MODULE_LINE_LIMIT = 32;      // longest module command line kept
// Bytes the interface holds for the host before received frames are lost
// (and an overflow is reported).
inline constexpr size_t DEFAULT_HOST_BUFFER = 16384;

// Bytes the interface's memory holds at start, from `address` on.
struct MemoryPreset {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

struct Options {
    uint8_t major = 53;              // firmware version the interface runs at start
    uint8_t minor = 60;
    uint8_t new_major = 53;          // version a verified image brings
    uint8_t new_minor = 61;
    uint8_t revision = 2;            // board revision (data[2] of the revision reply)
    std::array<uint16_t, ADC_INPUTS> adc = {0, DEFAULT_BATTERY_READING};  // 10 mV steps
    std::array<uint8_t, DIO_LINES> dio = {};
    uint16_t prog_voltage_mv = 0;    // programming-voltage output at start (pin 13), read back on input 0
    std::vector<MemoryPreset> memory;  // memory content at start; the rest is erased (0xFF)
    bool check_image_crc = false;    // false: any complete image is accepted
    uint32_t image_crc = 0;          // CRC-32 (IEEE) of the expected image bytes
    uint32_t image_size = 0;         // expected image size; 0: whatever the finish says
    uint32_t update_busy_ms = DEFAULT_UPDATE_BUSY_MS;
    uint32_t frame_gap_ms = DEFAULT_FRAME_GAP_MS;  // 0: never drop a partial message
    size_t host_buffer_bytes = DEFAULT_HOST_BUFFER;  // 0: no limit
    size_t transmitted_kept = TX_LOG_LIMIT;  // latest transmitted frames kept for transmitted(); 0: none
    VehicleSpec vehicle = default_vehicle();
};

// Faults, counted in messages the interface sends (replies, reports and bus
// traffic alike) from the moment they are injected: the `countdown`th one
// (1 = the next) is hit, and every later one too when `persistent`.
enum class FaultKind : uint8_t {
    drop,          // the message is not sent
    delay,         // the message leaves `value` ms late (and holds back those behind it)
    corrupt_size,  // the message's size byte is replaced by `value`
    vanish,        // the port vanishes instead of sending the message
};
struct Fault {
    FaultKind kind = FaultKind::drop;
    unsigned countdown = 1;
    bool persistent = false;
    uint32_t value = 0;
};
Fault drop_reply(unsigned nth = 1, bool persistent = false);
Fault delay_reply(uint32_t ms, unsigned nth = 1, bool persistent = false);
Fault corrupt_size(uint8_t size_byte, unsigned nth = 1, bool persistent = false);
Fault vanish_at(unsigned nth = 1);

// The firmware update as the interface sees it.
enum class UpdateState : uint8_t { idle, receiving, busy };
enum class UpdateOutcome : uint8_t {
    none,          // no update finished yet
    verified,      // image accepted, new version running
    incomplete,    // some image byte below the finish length never arrived
    wrong_size,    // finish length differs from the expected size, or bytes beyond it arrived
    wrong_crc,     // CRC-32 differs from the expected one
    bad_address,   // the finish did not name the image base 0x2000
};
const char* outcome_name(UpdateOutcome outcome);

struct ImageStatus {
    UpdateState state = UpdateState::idle;
    UpdateOutcome outcome = UpdateOutcome::none;
    uint32_t blocks = 0;          // image blocks accepted in this update
    uint32_t bytes = 0;           // image bytes accepted (a repeated block counts again)
    uint32_t bad_blocks = 0;      // blocks refused (address, length or size out of range)
    uint32_t covered = 0;         // distinct image bytes received
    uint32_t extent = 0;          // one past the highest image offset received
    uint32_t finish_address = 0;
    uint32_t finish_length = 0;
    uint32_t crc = 0;             // CRC-32 of the first finish_length bytes, at verification
    unsigned updates = 0;         // verifications run (successful or not)
};

struct Counters {
    uint64_t host_messages = 0;     // complete messages from the host
    uint64_t sent_messages = 0;     // messages queued for the host
    uint64_t dropped_messages = 0;  // messages lost to a fault or silence
    uint64_t ignored = 0;           // host messages the interface does nothing with
    uint64_t ignored_busy = 0;      // host messages that arrived while busy with an update
    uint64_t partial_dropped = 0;   // incomplete messages dropped after a gap
    uint64_t skipped_bytes = 0;     // bytes skipped while hunting for a header after a drop
    uint64_t module_lines = 0;      // Bluetooth module command lines swallowed
    uint64_t frames_lost = 0;       // received frames lost to a full buffer toward the host
    uint64_t overflow_reports = 0;
};

// Extra properties of a frame made to arrive from a bus.
struct FrameOptions {
    bool ext29 = false;      // 29-bit identifier in 4 bytes (else 11-bit in 2)
    bool echo = false;       // an own transmitted frame returned (JMSG_OBJ_TX_MSG)
    bool bus_error = false;  // a bus error report
    uint8_t steps = 0;       // sub-millisecond part of the time stamp, 0..229
};

enum class TraceKind : uint8_t {
    host,     // a complete message from the host
    device,   // a message queued for the host (as it will go out)
    dropped,  // a message a fault kept back
    module,   // a Bluetooth module command line (text)
    note,     // an event of the interface (text)
};
using TraceFn = std::function<void(TraceKind kind, uint32_t now_ms,
                                   const std::vector<uint8_t>& bytes, const std::string& text)>;

class Device : public HostLink {
public:
    explicit Device(const Options& options = Options());
    // Reads `options` where the caller keeps them, unchanged while the model
    // lives: a fuzz input makes a model each time, and copying the vehicle's
    // description was a fair part of that.
    explicit Device(std::shared_ptr<const Options> options);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The line. Times are the caller's milliseconds (wrapping 32-bit).
    void host_write(const uint8_t* bytes, size_t count, uint32_t now_ms);
    void host_write(const std::vector<uint8_t>& bytes, uint32_t now_ms);
    // The caller saw the host's side of the line idle at `now_ms`.
    void host_idle(uint32_t now_ms);
    // Milliseconds until an unfinished message counts as abandoned, for a
    // caller that must look at the line by then; false when none is pending.
    bool gap_deadline(uint32_t now_ms, uint32_t* wait_ms) const;
    size_t read_output(uint8_t* out, size_t max, uint32_t now_ms);  // bytes due by now
    std::vector<uint8_t> take_output(uint32_t now_ms);               // every byte due by now
    size_t output_pending() const;                                   // queued bytes, due or not
    void discard_output(uint32_t now_ms);                            // drops the bytes due by now
    void advance(uint32_t now_ms);
    // Milliseconds until something is due (output or the end of an update);
    // false when nothing is scheduled.
    bool next_event(uint32_t now_ms, uint32_t* wait_ms) const;

    // What tests make the interface do.
    bool bus_frame(uint8_t device, uint32_t can_id, const std::vector<uint8_t>& payload,
                   uint32_t now_ms, const FrameOptions& frame = FrameOptions());
    bool kline_message(const std::vector<uint8_t>& bytes, uint32_t now_ms, bool echo = false);
    bool kline_init_result(uint8_t key1, uint8_t key2, uint8_t address, uint32_t now_ms);
    void stop_report(uint8_t device, uint32_t now_ms);
    void overflow_report(uint8_t device, uint32_t now_ms);
    void send(Message msg, uint32_t now_ms, uint8_t steps = 0);   // any message, stamped
    void set_adc(uint8_t input, uint16_t reading);
    void set_dio(uint8_t line, uint8_t value);
    void memory_write(uint32_t address, const uint8_t* bytes, size_t count);
    uint8_t memory_read(uint32_t address) const;

    // The vehicle and the interface's ports on its lines (built at the first need).
    Vehicle& vehicle();
    CanPort& can_port(int bus);
    KLinePort& kline_port();
    // Microseconds of simulated time since the line's clock first moved.
    uint64_t sim_us() const { return timeline_.now_us(); }
    // Bus frames with their time, in candump form (vexilor-sim --trace).
    void set_bus_trace(const BusTraceFn& trace);

    // Faults.
    void inject(const Fault& fault);
    void inject(const EcuFault& fault) { ecu_faults_.inject(fault); }
    void silence();                  // answers nothing from now on
    void clear_faults();
    void unplug();                   // the port vanishes now
    bool vanished() const { return vanished_; }

    // State, for tests and the program's report.
    uint8_t major() const { return major_; }
    uint8_t minor() const { return minor_; }
    bool update_mode() const { return image_.state != UpdateState::idle; }
    const ImageStatus& image() const { return image_; }
    std::vector<uint8_t> received_image() const;   // image bytes 0 .. extent-1
    const ChannelState* channel(uint8_t device) const;
    bool channel_started(uint8_t device) const;
    bool loopback() const { return loopback_; }
    bool msg_trigger() const { return msg_trigger_; }
    uint8_t sys_setup_flags() const { return sys_setup_flags_; }
    uint16_t prog_voltage_mv() const { return prog_voltage_mv_; }
    uint8_t prog_pin() const { return prog_pin_; }
    uint16_t adc(uint8_t input) const { return input < ADC_INPUTS ? adc_[input] : 0; }
    uint8_t dio(uint8_t line) const { return line < DIO_LINES ? dio_[line] : 0; }
    const Fifo<Message>& transmitted() const { return transmitted_; }
    const Counters& counters() const { return counters_; }
    bool module_command_mode() const { return module_mode_; }
    uint32_t timestamp(uint32_t now_ms, uint8_t steps = 0) const;
    void set_trace(TraceFn trace) { trace_ = std::move(trace); }
    bool bus_errors() const { return bus_errors_; }
    bool auto_suspend() const { return auto_suspend_; }

    // HostLink: what the ports send up.
    void to_host(Message msg, uint64_t at_us, bool bus_frame) override;
    bool loopback_on() const override { return loopback_; }
    bool bus_errors_on() const override { return bus_errors_; }
    bool auto_suspend_on() const override { return auto_suspend_; }

private:
    using Handler = void (Device::*)(const Message&, uint32_t);
    static const Handler handlers_[16];

    // A message on its way to the host, encoded in place: the line carries
    // one per frame of a segmented message, and a heap block each was most
    // of the model's cost per frame.
    struct Outgoing {
        uint32_t due_ms;
        uint16_t size;
        uint8_t bytes[JMSG_HEADER_SIZE + JMSG_MAX_SIZE];
    };
    struct ActiveFault {
        Fault fault;
        unsigned remaining;   // messages until it hits; 0 once a persistent fault has hit
    };

    void feed_byte(uint8_t b, uint32_t now_ms);
    void module_byte(uint8_t b, uint32_t now_ms);
    void dispatch(const Message& msg, uint32_t now_ms);
    void enqueue(Message msg, uint32_t stamp_ms, uint8_t steps, uint32_t due_ms);
    uint32_t caller_ms(uint64_t sim_ms) const;
    void build_vehicle();
    CanPort* port_for(uint8_t device);         // builds the vehicle when it is not yet
    CanPort* built_port_for(uint8_t device);   // null while the vehicle is not built
    void reply(uint8_t device, uint8_t operation, uint8_t flags_type, std::vector<uint8_t> data,
               uint32_t now_ms);
    void note(uint32_t now_ms, const std::string& text);
    void ignore(const Message& msg, uint32_t now_ms);
    ChannelState* channel_mut(uint8_t device);
    void stop_all_channels();
    void enter_update_mode(uint32_t now_ms);
    void finish_update(uint32_t now_ms);
    void restart(uint32_t now_ms);

    void on_unused(const Message& msg, uint32_t now_ms);
    void on_channel(const Message& msg, uint32_t now_ms);
    void on_adc(const Message& msg, uint32_t now_ms);
    void on_dac(const Message& msg, uint32_t now_ms);
    void on_dio(const Message& msg, uint32_t now_ms);
    void on_mem(const Message& msg, uint32_t now_ms);
    void on_sys(const Message& msg, uint32_t now_ms);
    void on_channel_write(ChannelState& ch, const Message& msg, uint32_t now_ms);
    void on_image_block(const Message& msg, uint32_t now_ms);

    std::shared_ptr<const Options> options_;
    uint8_t major_, minor_;
    uint32_t now_ms_ = 0;
    // The line's clock (the caller's wrapping milliseconds) against the
    // simulated time: sim_ms_ milliseconds have passed when it read last_ms_.
    bool clock_started_ = false;
    uint32_t last_ms_ = 0;
    uint64_t sim_ms_ = 0;
    uint32_t time_base_ms_ = 0;

    // Receive framing.
    std::vector<uint8_t> rx_;
    Message rx_msg_;   // the last message decoded, its data's room reused
    uint32_t last_byte_ms_ = 0;
    bool idle_reports_ = false;     // the caller reports when it saw the line idle
    uint32_t idle_seen_ms_ = 0;
    bool hunting_ = false;          // after a drop: until a header makes sense
    unsigned dollar_run_ = 0;       // '$' seen at a message boundary
    bool module_mode_ = false;
    std::string module_line_;

    // Transmit side.
    Fifo<Outgoing> out_;
    size_t out_offset_ = 0;         // bytes of out_.front() already read
    size_t out_bytes_ = 0;          // bytes queued in out_, minus out_offset_
    std::vector<ActiveFault> faults_;
    bool vanished_ = false;

    // The interface's state.
    std::array<ChannelState, CHANNEL_DEVICES> channels_;
    std::array<uint16_t, ADC_INPUTS> adc_;
    std::array<uint8_t, DIO_LINES> dio_;
    uint16_t prog_voltage_mv_ = 0;
    uint8_t prog_pin_ = 0;
    bool loopback_ = false;
    bool msg_trigger_ = false;
    uint8_t sys_setup_flags_ = 0;
    bool bus_errors_ = false;
    bool auto_suspend_ = true;
    uint32_t overflow_reported_ = 0;     // device codes (bit per high nibble) reported full
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> staging_;       // image as received, offset 0 = address 0x2000
    std::vector<bool> staged_;           // which staging bytes arrived
    ImageStatus image_;
    uint32_t busy_until_ms_ = 0;
    Fifo<Message> transmitted_;
    Counters counters_;
    TraceFn trace_;

    // The vehicle and the ports (declared last: they refer to the state above).
    Timeline timeline_;
    EcuFaults ecu_faults_;
    std::unique_ptr<Vehicle> vehicle_;
    std::unique_ptr<CanPort> ports_[BUS_COUNT];
    std::unique_ptr<KLinePort> kline_port_;
};

}  // namespace sim
