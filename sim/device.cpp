// sim::Device: framing of the host's byte stream, the handlers per device
// code, the outgoing queue with its faults, and the update procedure.
#include "sim/device.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

#include "sim/crc32.h"

namespace sim {

namespace {

// Lengths and offsets of the messages handled here.
constexpr uint8_t HOST_ID_MAX = 31;        // highest slot a host message names
// Device codes a host message may carry (index: the code's high nibble).
constexpr bool HOST_DEVICES[16] = {false, true, true, true, true, false, false, true,
                                   true, true, false, true, true, true, true, true};
constexpr size_t VERSION_REPLY_SIZE = 2;
constexpr size_t REVISION_REPLY_SIZE = 3;
constexpr size_t REVISION_INDEX = 2;
constexpr size_t ADC_REPLY_SIZE = 3;
constexpr size_t DIO_REPLY_SIZE = 2;
constexpr size_t DIO_WRITE_SIZE = 2;
constexpr size_t DAC_SETUP_SIZE = 3;     // voltage (2 bytes, LSB first) and pin; byte 4 unused
constexpr size_t FINISH_SIZE = 8;
constexpr size_t CAN_ID_BYTES_11 = 2;
constexpr size_t CAN_ID_BYTES_29 = 4;
constexpr size_t OVERFLOW_REPORT_SIZE = 1;
constexpr size_t KLINE_INIT_RESULT_SIZE = 3;
constexpr uint8_t MODULE_ESCAPE = '$';
constexpr unsigned MODULE_ESCAPE_RUN = 3;   // "$$$"
constexpr char MODULE_LINE_END = '\r';
constexpr char MODULE_LINE_FEED = '\n';

constexpr uint8_t CHANNEL_CODES[CHANNEL_DEVICES] = {
    JMSG_DEVICE_CAN,   JMSG_DEVICE_ISO15765,   JMSG_DEVICE_MSCAN, JMSG_DEVICE_MSISO15765,
    JMSG_DEVICE_SWCAN, JMSG_DEVICE_SWISO15765, JMSG_DEVICE_ISO9141,
};

// Module command lines that end command mode: connect, reboot, leave.
const char* const MODULE_EXIT_LINES[] = {"C", "R,1", "---"};

int channel_index(uint8_t device)
{
    for (size_t i = 0; i < CHANNEL_DEVICES; ++i)
        if (CHANNEL_CODES[i] == device) return (int)i;
    return -1;
}

bool is_can_device(uint8_t device)
{
    int i = channel_index(device);
    return i >= 0 && device != JMSG_DEVICE_ISO9141;
}

uint8_t make_dev_op(uint8_t device, uint8_t operation) { return (uint8_t)(device | operation); }

// True once `now` has reached `t` on the wrapping millisecond clock.
bool reached(uint32_t now, uint32_t t) { return (int32_t)(now - t) >= 0; }

}  // namespace

// Handler per device code (high nibble of dev_op); codes without a device are ignored.
const Device::Handler Device::handlers_[16] = {
    &Device::on_unused,   // 0x00
    &Device::on_channel,  // 0x10 CAN
    &Device::on_channel,  // 0x20 ISO 15765
    &Device::on_channel,  // 0x30 MS CAN
    &Device::on_channel,  // 0x40 MS ISO 15765
    &Device::on_unused,   // 0x50
    &Device::on_unused,   // 0x60
    &Device::on_channel,  // 0x70 SW CAN
    &Device::on_channel,  // 0x80 SW ISO 15765
    &Device::on_channel,  // 0x90 K-line
    &Device::on_unused,   // 0xA0
    &Device::on_adc,      // 0xB0
    &Device::on_dac,      // 0xC0
    &Device::on_dio,      // 0xD0
    &Device::on_mem,      // 0xE0
    &Device::on_sys,      // 0xF0
};

size_t encode(const Message& msg, uint8_t* out)
{
    size_t size = std::min(msg.data.size(), (size_t)JMSG_MAX_SIZE);
    out[0] = msg.id;
    out[1] = (uint8_t)size;
    out[2] = msg.dev_op;
    out[3] = msg.flags_type;
    std::copy(msg.timestamp, msg.timestamp + 4, out + 4);
    std::copy(msg.data.begin(), msg.data.begin() + (ptrdiff_t)size, out + JMSG_HEADER_SIZE);
    return JMSG_HEADER_SIZE + size;
}

std::vector<uint8_t> encode(const Message& msg)
{
    std::vector<uint8_t> out(JMSG_HEADER_SIZE + JMSG_MAX_SIZE);
    out.resize(encode(msg, out.data()));
    return out;
}

bool decode(const uint8_t* bytes, size_t count, Message* msg)
{
    if (count < JMSG_HEADER_SIZE || count != JMSG_HEADER_SIZE + bytes[1]) return false;
    msg->id = bytes[0];
    msg->dev_op = bytes[2];
    msg->flags_type = bytes[3];
    std::copy(bytes + 4, bytes + 8, msg->timestamp);
    msg->data.assign(bytes + JMSG_HEADER_SIZE, bytes + count);
    return true;
}

Fault drop_reply(unsigned nth, bool persistent) { return Fault{FaultKind::drop, nth, persistent, 0}; }
Fault delay_reply(uint32_t ms, unsigned nth, bool persistent)
{
    return Fault{FaultKind::delay, nth, persistent, ms};
}
Fault corrupt_size(uint8_t size_byte, unsigned nth, bool persistent)
{
    return Fault{FaultKind::corrupt_size, nth, persistent, size_byte};
}
Fault vanish_at(unsigned nth) { return Fault{FaultKind::vanish, nth, false, 0}; }

const char* outcome_name(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::none: return "none";
    case UpdateOutcome::verified: return "verified";
    case UpdateOutcome::incomplete: return "incomplete";
    case UpdateOutcome::wrong_size: return "wrong-size";
    case UpdateOutcome::wrong_crc: return "wrong-crc";
    case UpdateOutcome::bad_address: return "bad-address";
    }
    return "?";
}

Device::Device(const Options& options) : Device(std::make_shared<const Options>(options)) {}

Device::Device(std::shared_ptr<const Options> shared)
    : options_(std::move(shared)),
      major_(options_->major),
      minor_(options_->minor),
      adc_(options_->adc),
      dio_(options_->dio)
{
    // The memory and the staging area grow as far as they are written, the
    // rest reads as erased: a model is made per test and per fuzz input, and
    // most write little or nothing. The vehicle and the ports likewise wait
    // for their first use, unless background or replayed traffic runs from
    // the start.
    if (options_->vehicle.background_on || !options_->vehicle.replay_tracks.empty())
        build_vehicle();
    for (const MemoryPreset& m : options_->memory)
        memory_write(m.address, m.bytes.data(), m.bytes.size());
    if (options_->prog_voltage_mv != 0) {
        prog_voltage_mv_ = options_->prog_voltage_mv;
        prog_pin_ = PROG_VOLTAGE_PIN;
        adc_[ADC_INPUT_PROG_VOLTAGE] = (uint16_t)(prog_voltage_mv_ / DAC_MV_PER_ADC_STEP);
    }
}

Device::~Device() = default;

// The vehicle and the interface's ports on its lines, built at the first
// need: most exchanges of a test or a fuzz input never start a channel, and
// building them was most of a device's cost. Nothing they hold depends on
// when they were built.
void Device::build_vehicle()
{
    if (vehicle_) return;
    vehicle_ = std::make_unique<Vehicle>(timeline_, ecu_faults_, options_->vehicle);
    for (int b = 0; b < BUS_COUNT; ++b)
        ports_[b] = std::make_unique<CanPort>(*this, timeline_, vehicle_->bus(b), CHANNEL_CODES[2 * b],
                                              CHANNEL_CODES[2 * b + 1], channels_[(size_t)(2 * b)],
                                              channels_[(size_t)(2 * b + 1)], DEFAULT_BUS_RATES[b]);
    kline_port_ = std::make_unique<KLinePort>(*this, timeline_, vehicle_->kline(),
                                              channels_[(size_t)channel_index(JMSG_DEVICE_ISO9141)]);
}

Vehicle& Device::vehicle()
{
    build_vehicle();
    return *vehicle_;
}

CanPort& Device::can_port(int bus)
{
    build_vehicle();
    return *ports_[(size_t)bus];
}

KLinePort& Device::kline_port()
{
    build_vehicle();
    return *kline_port_;
}

void Device::set_bus_trace(const BusTraceFn& trace)
{
    build_vehicle();
    vehicle_->set_trace(trace);
}

// A port not built yet has nothing to stop.
CanPort* Device::built_port_for(uint8_t device)
{
    return vehicle_ ? port_for(device) : nullptr;
}

CanPort* Device::port_for(uint8_t device)
{
    build_vehicle();
    int i = channel_index(device);
    if (i < 0 || device == JMSG_DEVICE_ISO9141) return nullptr;
    return ports_[(size_t)(i / 2)].get();
}

// ---------------------------------------------------------------------------
// The line

void Device::host_write(const std::vector<uint8_t>& bytes, uint32_t now_ms)
{
    host_write(bytes.data(), bytes.size(), now_ms);
}

void Device::host_write(const uint8_t* bytes, size_t count, uint32_t now_ms)
{
    advance(now_ms);
    if (vanished_ || count == 0) return;
    // A message the host left unfinished is dropped after a quiet gap: the
    // next byte starts a new message.
    const uint32_t quiet_until = idle_reports_ ? idle_seen_ms_ : now_ms;
    if (options_->frame_gap_ms != 0 && (!rx_.empty() || dollar_run_ != 0) &&
        (int32_t)(quiet_until - last_byte_ms_) > (int32_t)options_->frame_gap_ms) {
        ++counters_.partial_dropped;
        note(now_ms, "partial message of " + std::to_string(rx_.size() + dollar_run_) +
                         " bytes dropped after a gap");
        rx_.clear();
        dollar_run_ = 0;
        hunting_ = true;
    }
    last_byte_ms_ = now_ms;
    for (size_t i = 0; i < count && !vanished_; ++i) feed_byte(bytes[i], now_ms);
}

void Device::host_idle(uint32_t now_ms)
{
    idle_reports_ = true;
    idle_seen_ms_ = now_ms;
}

bool Device::gap_deadline(uint32_t now_ms, uint32_t* wait_ms) const
{
    if (options_->frame_gap_ms == 0 || (rx_.empty() && dollar_run_ == 0)) return false;
    const uint32_t due = last_byte_ms_ + options_->frame_gap_ms + 1;
    *wait_ms = reached(now_ms, due) ? 0 : due - now_ms;
    return true;
}

// Whether the bytes of a header received so far could begin a host message.
static bool header_plausible(const std::vector<uint8_t>& rx)
{
    if (rx.size() > 0 && rx[0] > HOST_ID_MAX) return false;
    if (rx.size() > 2) {
        const uint8_t device = jmsg_device(rx[2]);
        if (!HOST_DEVICES[device >> 4] || jmsg_operation(rx[2]) > JMSG_DEV_WRITE) return false;
    }
    return true;
}

void Device::feed_byte(uint8_t b, uint32_t now_ms)
{
    if (module_mode_) {
        module_byte(b, now_ms);
        return;
    }
    if (rx_.empty()) {
        // At a message boundary a '$' cannot start a host message (ids are
        // at most 31), so it is the module's escape sequence in the making.
        if (b == MODULE_ESCAPE) {
            if (++dollar_run_ == MODULE_ESCAPE_RUN) {
                dollar_run_ = 0;
                module_mode_ = true;
                module_line_.clear();
                if (trace_) trace_(TraceKind::module, now_ms, {}, "$$$");
            }
            return;
        }
        // Fewer than three: the '$' bytes were message bytes after all.
        while (dollar_run_ > 0) {
            --dollar_run_;
            rx_.push_back(MODULE_ESCAPE);
        }
    }
    // Room for the longest message at once rather than growing byte by byte.
    if (rx_.capacity() == 0) rx_.reserve(JMSG_HEADER_SIZE + JMSG_MAX_SIZE);
    rx_.push_back(b);
    if (hunting_) {
        while (!rx_.empty() && !header_plausible(rx_)) {
            rx_.erase(rx_.begin());
            ++counters_.skipped_bytes;
        }
        if (rx_.empty()) return;
    }
    if (rx_.size() < JMSG_HEADER_SIZE || rx_.size() < JMSG_HEADER_SIZE + rx_[1]) return;
    decode(rx_.data(), rx_.size(), &rx_msg_);
    rx_.clear();
    if (hunting_) {
        hunting_ = false;
        note(now_ms, "in step again (" + std::to_string(counters_.skipped_bytes) + " bytes skipped in all)");
    }
    ++counters_.host_messages;
    if (trace_) trace_(TraceKind::host, now_ms, encode(rx_msg_), std::string());
    dispatch(rx_msg_, now_ms);
}

void Device::module_byte(uint8_t b, uint32_t now_ms)
{
    if (b == MODULE_LINE_FEED) return;
    if (b != MODULE_LINE_END) {
        if (module_line_.size() < MODULE_LINE_LIMIT) module_line_.push_back((char)b);
        return;
    }
    // A repeated escape in command mode is no part of the command.
    std::string line = module_line_;
    line.erase(0, line.find_first_not_of((char)MODULE_ESCAPE));
    if (line.find_first_not_of((char)MODULE_ESCAPE) == std::string::npos) line.clear();
    module_line_.clear();
    ++counters_.module_lines;
    if (trace_) trace_(TraceKind::module, now_ms, {}, line);
    for (const char* exit_line : MODULE_EXIT_LINES)
        if (line == exit_line) module_mode_ = false;
}

// One line: messages leave in the order they were made, so a message held
// back by a delay holds back every one behind it.
size_t Device::read_output(uint8_t* out, size_t max, uint32_t now_ms)
{
    advance(now_ms);
    size_t n = 0;
    while (n < max && !out_.empty() && reached(now_ms, out_.front().due_ms)) {
        const Outgoing& front = out_.front();
        size_t take = std::min(max - n, front.size - out_offset_);
        std::copy(front.bytes + out_offset_, front.bytes + out_offset_ + take, out + n);
        n += take;
        out_offset_ += take;
        out_bytes_ -= take;
        if (out_offset_ == front.size) {
            out_.pop_front();
            out_offset_ = 0;
        }
    }
    return n;
}

std::vector<uint8_t> Device::take_output(uint32_t now_ms)
{
    advance(now_ms);   // what the vehicle does by now counts
    std::vector<uint8_t> out(out_bytes_);
    out.resize(read_output(out.data(), out.size(), now_ms));
    return out;
}

size_t Device::output_pending() const { return out_bytes_; }

void Device::discard_output(uint32_t now_ms)
{
    advance(now_ms);
    std::vector<uint8_t> gone(out_bytes_);
    read_output(gone.data(), gone.size(), now_ms);
}

void Device::advance(uint32_t now_ms)
{
    if (!clock_started_) {
        clock_started_ = true;
        last_ms_ = now_ms;
    }
    // The line's clock never runs backwards for the vehicle.
    int32_t moved = (int32_t)(now_ms - last_ms_);
    if (moved > 0) {
        sim_ms_ += (uint64_t)moved;
        last_ms_ = now_ms;
    }
    timeline_.run_until(sim_ms_ * US_PER_MS);
    now_ms_ = now_ms;
    if (image_.state == UpdateState::busy && reached(now_ms, busy_until_ms_))
        finish_update(busy_until_ms_);
}

bool Device::next_event(uint32_t now_ms, uint32_t* wait_ms) const
{
    bool any = false;
    uint32_t wait = 0;
    auto consider = [&](uint32_t t) {
        uint32_t w = reached(now_ms, t) ? 0 : t - now_ms;
        if (!any || w < wait) wait = w;
        any = true;
    };
    if (!out_.empty()) consider(out_.front().due_ms);
    if (image_.state == UpdateState::busy) consider(busy_until_ms_);
    uint64_t at_us;
    if (timeline_.next(&at_us)) consider(caller_ms((at_us + US_PER_MS - 1) / US_PER_MS));
    if (any) *wait_ms = wait;
    return any;
}

uint32_t Device::timestamp(uint32_t now_ms, uint8_t steps) const
{
    if (steps >= JMSG_TIMESTAMP_STEPS_PER_MS) steps = JMSG_TIMESTAMP_STEPS_PER_MS - 1;
    return (((now_ms - time_base_ms_) & TIMESTAMP_MS_MASK) << 8) | steps;
}

uint32_t Device::caller_ms(uint64_t sim_ms) const { return last_ms_ + (uint32_t)(sim_ms - sim_ms_); }

void Device::send(Message msg, uint32_t now_ms, uint8_t steps) { enqueue(std::move(msg), now_ms, steps, now_ms); }

// Something that happened on a line at `at_us`: stamped with that time, due
// on the line once it is over. Received frames find the buffer toward the
// host full while the host is not reading: they are lost, and the loss is
// reported once until the buffer has drained to half.
void Device::to_host(Message msg, uint64_t at_us, bool bus_frame)
{
    const size_t limit = options_->host_buffer_bytes;
    if (bus_frame && limit != 0) {
        if (out_bytes_ < limit / 2) overflow_reported_ = 0;
        if (out_bytes_ >= limit) {
            ++counters_.frames_lost;
            const uint8_t device = msg.device();
            const uint32_t bit = 1u << (device >> 4);
            if (!(overflow_reported_ & bit)) {
                overflow_reported_ |= bit;
                ++counters_.overflow_reports;
                Message report;
                report.dev_op = (uint8_t)((unsigned)JMSG_DEVICE_SYS | JMSG_DEV_READ);
                report.flags_type = JMSG_FLAG_OVERFLOW;
                report.data.assign(OVERFLOW_REPORT_SIZE, device);
                to_host(std::move(report), at_us, false);
            }
            return;
        }
    }
    const uint64_t ms = at_us / US_PER_MS;
    const uint32_t sub = (uint32_t)(at_us % US_PER_MS);
    const uint8_t steps = (uint8_t)(sub * JMSG_TIMESTAMP_STEPS_PER_MS / US_PER_MS);
    const uint32_t stamp = caller_ms(ms);
    enqueue(std::move(msg), stamp, steps, sub != 0 ? stamp + 1 : stamp);
}

// Queues one message for the host, stamped with the interface's time, after
// the faults have had their say.
void Device::enqueue(Message msg, uint32_t stamp_ms, uint8_t steps, uint32_t due_ms)
{
    if (vanished_) return;
    const uint32_t now_ms = stamp_ms;
    jmsg_put_be32(msg.timestamp, timestamp(stamp_ms, steps));
    Outgoing out;
    out.size = (uint16_t)encode(msg, out.bytes);
    uint32_t due = due_ms;
    bool drop = false;
    for (size_t i = 0; i < faults_.size();) {
        ActiveFault& f = faults_[i];
        if (f.remaining > 1) {
            --f.remaining;
            ++i;
            continue;
        }
        switch (f.fault.kind) {
        case FaultKind::drop: drop = true; break;
        case FaultKind::delay: due += f.fault.value; break;
        case FaultKind::corrupt_size: out.bytes[1] = (uint8_t)f.fault.value; break;
        case FaultKind::vanish: unplug(); break;
        }
        if (f.fault.persistent) {
            f.remaining = 0;
            ++i;
        } else {
            faults_.erase(faults_.begin() + (ptrdiff_t)i);
        }
    }
    if (vanished_) return;
    if (drop) {
        ++counters_.dropped_messages;
        if (trace_) trace_(TraceKind::dropped, now_ms, {out.bytes, out.bytes + out.size}, std::string());
        return;
    }
    ++counters_.sent_messages;
    if (trace_) trace_(TraceKind::device, now_ms, {out.bytes, out.bytes + out.size}, std::string());
    out.due_ms = due;
    out_bytes_ += out.size;
    out_.push_back(out);
}

void Device::reply(uint8_t device, uint8_t operation, uint8_t flags_type, std::vector<uint8_t> data,
                   uint32_t now_ms)
{
    Message m;
    m.dev_op = make_dev_op(device, operation);
    m.flags_type = flags_type;
    m.data = std::move(data);
    send(std::move(m), now_ms);
}

void Device::note(uint32_t now_ms, const std::string& text)
{
    if (trace_) trace_(TraceKind::note, now_ms, {}, text);
}

void Device::ignore(const Message& msg, uint32_t now_ms)
{
    (void)msg;
    (void)now_ms;
    ++counters_.ignored;
}

void Device::dispatch(const Message& msg, uint32_t now_ms)
{
    // Busy writing the new firmware: the interface listens to nothing.
    if (image_.state == UpdateState::busy) {
        ++counters_.ignored_busy;
        return;
    }
    (this->*handlers_[msg.device() >> 4])(msg, now_ms);
}

// ---------------------------------------------------------------------------
// Faults

void Device::inject(const Fault& fault)
{
    faults_.push_back(ActiveFault{fault, std::max(fault.countdown, 1u)});
}

void Device::silence() { inject(drop_reply(1, true)); }

void Device::clear_faults()
{
    faults_.clear();
    ecu_faults_.clear();
}

void Device::unplug()
{
    if (vanished_) return;
    vanished_ = true;
    out_.clear();
    out_offset_ = 0;
    out_bytes_ = 0;
    note(now_ms_, "port vanished");
}

// ---------------------------------------------------------------------------
// What tests make the interface do

bool Device::bus_frame(uint8_t device, uint32_t can_id, const std::vector<uint8_t>& payload,
                       uint32_t now_ms, const FrameOptions& frame)
{
    advance(now_ms);
    size_t id_bytes = frame.ext29 ? CAN_ID_BYTES_29 : CAN_ID_BYTES_11;
    if (!is_can_device(device) || !channel_started(device) ||
        id_bytes + payload.size() > JMSG_DATA_SIZE)
        return false;
    Message m;
    m.dev_op = make_dev_op(device, JMSG_DEV_READ);
    m.flags_type = (uint8_t)((frame.ext29 ? JMSG_FLAG_29BIT : 0) |
                             (frame.bus_error ? JMSG_FLAG_BUS_ERROR : 0) |
                             (frame.echo ? JMSG_OBJ_TX_MSG : JMSG_OBJ_DATA));
    uint8_t id[CAN_ID_BYTES_29];
    jmsg_put_be32(id, can_id);
    m.data.assign(id + (CAN_ID_BYTES_29 - id_bytes), id + CAN_ID_BYTES_29);
    m.data.insert(m.data.end(), payload.begin(), payload.end());
    send(std::move(m), now_ms, frame.steps);
    return true;
}

// A K-line message travels in pieces of 12 bytes; a shorter piece (possibly
// empty) ends it.
bool Device::kline_message(const std::vector<uint8_t>& bytes, uint32_t now_ms, bool echo)
{
    advance(now_ms);
    if (!channel_started(JMSG_DEVICE_ISO9141)) return false;
    size_t pos = 0;
    for (;;) {
        size_t n = std::min(bytes.size() - pos, (size_t)JMSG_DATA_SIZE);
        Message m;
        m.dev_op = make_dev_op(JMSG_DEVICE_ISO9141, JMSG_DEV_READ);
        m.flags_type = echo ? JMSG_OBJ_TX_MSG : JMSG_OBJ_DATA;
        m.data.assign(bytes.begin() + (ptrdiff_t)pos, bytes.begin() + (ptrdiff_t)(pos + n));
        send(std::move(m), now_ms);
        pos += n;
        if (n < JMSG_DATA_SIZE) return true;
    }
}

bool Device::kline_init_result(uint8_t key1, uint8_t key2, uint8_t address, uint32_t now_ms)
{
    advance(now_ms);
    if (!channel_started(JMSG_DEVICE_ISO9141)) return false;
    std::vector<uint8_t> data = {key1, key2, address};
    static_assert(KLINE_INIT_RESULT_SIZE == 3, "key bytes and address");
    reply(JMSG_DEVICE_ISO9141, JMSG_DEV_READ, JMSG_FLAG_INIT_RESULT,
          std::move(data), now_ms);
    return true;
}

void Device::stop_report(uint8_t device, uint32_t now_ms)
{
    advance(now_ms);
    if (ChannelState* ch = channel_mut(device)) ch->started = false;
    reply(device, JMSG_DEV_STOP, JMSG_OBJ_DATA, {}, now_ms);
}

void Device::overflow_report(uint8_t device, uint32_t now_ms)
{
    advance(now_ms);
    std::vector<uint8_t> data(OVERFLOW_REPORT_SIZE, device);
    reply(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_FLAG_OVERFLOW, std::move(data),
          now_ms);
}

void Device::set_adc(uint8_t input, uint16_t reading)
{
    if (input < ADC_INPUTS) adc_[input] = reading;
}

void Device::set_dio(uint8_t line, uint8_t value)
{
    if (line < DIO_LINES) dio_[line] = value;
}

void Device::memory_write(uint32_t address, const uint8_t* bytes, size_t count)
{
    uint64_t end = std::min<uint64_t>((uint64_t)address + count, MEMORY_SIZE);
    if (memory_.size() < end) memory_.resize((size_t)end, ERASED_BYTE);
    for (size_t i = 0; i < count; ++i)
        if ((uint64_t)address + i < MEMORY_SIZE) memory_[address + i] = bytes[i];
}

uint8_t Device::memory_read(uint32_t address) const
{
    return address < memory_.size() ? memory_[address] : ERASED_BYTE;
}

std::vector<uint8_t> Device::received_image() const
{
    return std::vector<uint8_t>(staging_.begin(), staging_.begin() + image_.extent);
}

const ChannelState* Device::channel(uint8_t device) const
{
    int i = channel_index(device);
    return i < 0 ? nullptr : &channels_[(size_t)i];
}

ChannelState* Device::channel_mut(uint8_t device)
{
    int i = channel_index(device);
    return i < 0 ? nullptr : &channels_[(size_t)i];
}

bool Device::channel_started(uint8_t device) const
{
    const ChannelState* ch = channel(device);
    return ch != nullptr && ch->started;
}

void Device::stop_all_channels()
{
    for (size_t i = 0; i < CHANNEL_DEVICES; ++i) {
        ChannelState& ch = channels_[i];
        ch.started = false;
        ch.suspended = false;
        ch.periodic.clear();
        if (CanPort* port = built_port_for(CHANNEL_CODES[i])) port->device_stopped(CHANNEL_CODES[i]);
    }
    if (kline_port_) kline_port_->device_stopped();
}

// ---------------------------------------------------------------------------
// Handlers

void Device::on_unused(const Message& msg, uint32_t now_ms) { ignore(msg, now_ms); }

// Channel devices 0x10 .. 0x90. Later work hangs off here: filtering of bus
// frames, the flow-control answer to a first frame, pacing of segmented
// transmission, periodic sending, echoes, K-line initialisations.
void Device::on_channel(const Message& msg, uint32_t now_ms)
{
    ChannelState* ch = channel_mut(msg.device());
    if (ch == nullptr) {
        ignore(msg, now_ms);
        return;
    }
    switch (msg.operation()) {
    case JMSG_DEV_START:
        if (msg.object() == JMSG_OBJ_RESET) {
            ++ch->buffer_clears;   // the interface keeps no received frames to clear
        } else {
            ch->started = true;
            ch->start_flags = msg.flags();
            ch->suspended = false;
            if (CanPort* port = port_for(msg.device())) port->device_started(msg.device());
        }
        break;
    case JMSG_DEV_STOP:
        ch->started = false;
        if (CanPort* port = built_port_for(msg.device())) port->device_stopped(msg.device());
        if (msg.device() == JMSG_DEVICE_ISO9141 && kline_port_) kline_port_->device_stopped();
        break;
    case JMSG_DEV_WRITE:
        on_channel_write(*ch, msg, now_ms);
        break;
    default:
        ignore(msg, now_ms);
        break;
    }
}

void Device::on_channel_write(ChannelState& ch, const Message& msg, uint32_t now_ms)
{
    switch (msg.object()) {
    case JMSG_OBJ_SETUP:
        if (msg.flags() & JMSG_FLAG_D2_FLOW) {
            ch.d2_flow_setup = msg.data;
        } else {
            ch.setup = msg.data;
            if (CanPort* port = port_for(msg.device())) port->setup_written(msg.data);
            if (msg.device() == JMSG_DEVICE_ISO9141) kline_port().setup_written(msg.data);
        }
        break;
    case JMSG_OBJ_TX_MSG:
        if (options_->transmitted_kept != 0) {
            transmitted_.push_back(msg);
            if (transmitted_.size() > options_->transmitted_kept) transmitted_.pop_front();
        }
        if (CanPort* port = port_for(msg.device())) port->host_message(msg.device(), msg);
        if (msg.device() == JMSG_DEVICE_ISO9141) kline_port().host_message(msg);
        break;
    case JMSG_OBJ_PERIODIC:
        if (msg.id >= PERIODIC_SLOTS) {
            ignore(msg, now_ms);
        } else {
            PeriodicSlot& slot = ch.periodic[msg.id];
            slot.interval_ms = msg.data.empty() ? 0 : jmsg_get_le32(msg.timestamp);
            slot.msg = msg;
            if (CanPort* port = port_for(msg.device())) port->periodic_changed(msg.device(), msg.id);
        }
        break;
    case JMSG_OBJ_MASK:
    case JMSG_OBJ_PATTERN:
    case JMSG_OBJ_FLOW_CONTROL:
        if (msg.id >= FILTER_SLOTS) {
            ignore(msg, now_ms);
        } else {
            FilterSlot& slot = ch.filters[msg.id];
            Message& part = msg.object() == JMSG_OBJ_MASK      ? slot.mask
                            : msg.object() == JMSG_OBJ_PATTERN ? slot.pattern
                                                               : slot.flow_control;
            part = msg;
        }
        break;
    case JMSG_OBJ_DATA:
        if (CanPort* port = port_for(msg.device())) {
            port->host_message(msg.device(), msg);   // in order with the device's frames
        } else {
            if (msg.flags() & JMSG_FLAG_SUSPEND) ch.suspended = true;
            if (msg.flags() & JMSG_FLAG_RESUME) ch.suspended = false;
        }
        break;
    default:
        ignore(msg, now_ms);
        break;
    }
}

// Analogue input: B2 input -> B2 input, low byte, high byte.
void Device::on_adc(const Message& msg, uint32_t now_ms)
{
    if (msg.operation() != JMSG_DEV_READ || msg.data.empty() || msg.data[0] >= ADC_INPUTS) {
        ignore(msg, now_ms);
        return;
    }
    uint8_t input = msg.data[0];
    uint16_t v = adc_[input];
    std::vector<uint8_t> data = {input, (uint8_t)(v & 0xFF), (uint8_t)(v >> 8)};
    static_assert(ADC_REPLY_SIZE == 3, "input, low, high");
    reply(JMSG_DEVICE_ADC, JMSG_DEV_READ, JMSG_OBJ_DATA, std::move(data), now_ms);
}

// Programming voltage: the output is measured back on analogue input 0.
void Device::on_dac(const Message& msg, uint32_t now_ms)
{
    if (msg.operation() != JMSG_DEV_WRITE || msg.object() != JMSG_OBJ_SETUP ||
        msg.data.size() < DAC_SETUP_SIZE) {
        ignore(msg, now_ms);
        return;
    }
    prog_voltage_mv_ = (uint16_t)(msg.data[0] | (msg.data[1] << 8));
    prog_pin_ = msg.data[2];
    adc_[ADC_INPUT_PROG_VOLTAGE] = (uint16_t)(prog_voltage_mv_ / DAC_MV_PER_ADC_STEP);
}

// Digital lines: D2 line -> D2 line, value; D3 line, value sets it, unanswered.
void Device::on_dio(const Message& msg, uint32_t now_ms)
{
    if (msg.data.empty() || msg.data[0] >= DIO_LINES) {
        ignore(msg, now_ms);
        return;
    }
    uint8_t line = msg.data[0];
    if (msg.operation() == JMSG_DEV_READ) {
        std::vector<uint8_t> data = {line, dio_[line]};
        static_assert(DIO_REPLY_SIZE == 2, "line, value");
        reply(JMSG_DEVICE_DIO, JMSG_DEV_READ, JMSG_OBJ_DATA, std::move(data), now_ms);
    } else if (msg.operation() == JMSG_DEV_WRITE && msg.data.size() >= DIO_WRITE_SIZE) {
        dio_[line] = msg.data[1];
    } else {
        ignore(msg, now_ms);
    }
}

// Memory. A read or a general write names address and length (MSB first,
// length 1..128); the reply carries the bytes read, or after a write the
// bytes now held there (so a write to unmapped memory shows as erased bytes).
// Plain writes are image blocks, and START is the finish, in update mode only.
void Device::on_mem(const Message& msg, uint32_t now_ms)
{
    const bool general_write =
        msg.operation() == JMSG_DEV_WRITE && (msg.flags() & JMSG_FLAG_MEM_ACCESS);
    if (msg.operation() == JMSG_DEV_WRITE && !general_write) {
        if (image_.state == UpdateState::receiving)
            on_image_block(msg, now_ms);
        else
            ignore(msg, now_ms);
        return;
    }
    if (msg.operation() == JMSG_DEV_START) {
        if (image_.state == UpdateState::receiving && msg.data.size() >= FINISH_SIZE) {
            image_.finish_address = jmsg_get_be32(&msg.data[0]);
            image_.finish_length = jmsg_get_be32(&msg.data[4]);
            image_.state = UpdateState::busy;
            busy_until_ms_ = now_ms + options_->update_busy_ms;
            char text[80];
            snprintf(text, sizeof text, "update finish: address 0x%X, length %u",
                     (unsigned)image_.finish_address, (unsigned)image_.finish_length);
            note(now_ms, text);
            advance(now_ms);   // a busy time of 0 finishes at once
        } else {
            ignore(msg, now_ms);
        }
        return;
    }
    if ((msg.operation() != JMSG_DEV_READ && !general_write) || msg.data.size() < MEM_RW_HEAD_SIZE) {
        ignore(msg, now_ms);
        return;
    }
    uint32_t address = jmsg_get_be32(&msg.data[0]);
    uint32_t length = jmsg_get_be32(&msg.data[4]);
    if (length == 0 || length > JMSG_MEM_CHUNK ||
        (general_write && msg.data.size() < MEM_RW_HEAD_SIZE + length)) {
        ignore(msg, now_ms);
        return;
    }
    if (general_write) memory_write(address, &msg.data[MEM_RW_HEAD_SIZE], length);
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) {
        uint64_t at = (uint64_t)address + i;
        data[i] = at < memory_.size() ? memory_[at] : ERASED_BYTE;
    }
    reply(JMSG_DEVICE_MEM, JMSG_DEV_READ, JMSG_OBJ_DATA, std::move(data), now_ms);
}

void Device::on_image_block(const Message& msg, uint32_t now_ms)
{
    (void)now_ms;
    if (msg.data.size() < MEM_RW_HEAD_SIZE) {
        ++image_.bad_blocks;
        return;
    }
    uint32_t address = jmsg_get_be32(&msg.data[0]);
    uint32_t length = jmsg_get_be32(&msg.data[4]);
    uint32_t offset = address - JMSG_IMAGE_BASE;
    if (address < JMSG_IMAGE_BASE || length == 0 || length > JMSG_IMAGE_BLOCK ||
        msg.data.size() < MEM_RW_HEAD_SIZE + length || offset > IMAGE_CAPACITY - length) {
        ++image_.bad_blocks;
        return;
    }
    if (staging_.size() < offset + length) {
        staging_.resize(offset + length, ERASED_BYTE);
        staged_.resize(offset + length, false);
    }
    for (uint32_t i = 0; i < length; ++i) {
        staging_[offset + i] = msg.data[MEM_RW_HEAD_SIZE + i];
        if (!staged_[offset + i]) {
            staged_[offset + i] = true;
            ++image_.covered;
        }
    }
    image_.extent = std::max(image_.extent, offset + length);
    ++image_.blocks;
    image_.bytes += length;
}

// The interface itself.
void Device::on_sys(const Message& msg, uint32_t now_ms)
{
    switch (msg.operation()) {
    case JMSG_DEV_STOP:
        // The first message of every probe: quiet the interface so that the
        // host's purge leaves the line empty. Not answered.
        stop_all_channels();
        return;
    case JMSG_DEV_READ:
        if (msg.object() == JMSG_OBJ_VERSION) {
            static_assert(VERSION_REPLY_SIZE == 2, "major, minor");
            reply(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, {major_, minor_}, now_ms);
        } else if (msg.object() == JMSG_OBJ_REVISION) {
            std::vector<uint8_t> data(REVISION_REPLY_SIZE, 0);
            data[REVISION_INDEX] = options_->revision;
            reply(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_REVISION, std::move(data), now_ms);
        } else {
            ignore(msg, now_ms);
        }
        return;
    case JMSG_DEV_START:
        if (msg.object() == JMSG_OBJ_RESET)
            enter_update_mode(now_ms);
        else
            ignore(msg, now_ms);
        return;
    case JMSG_DEV_WRITE:
        if (msg.object() == JMSG_OBJ_DATA) {
            if (msg.flags() & JMSG_FLAG_RESET_TIMER) {
                time_base_ms_ = now_ms;
            } else {
                loopback_ = (msg.flags() & JMSG_FLAG_LOOPBACK) != 0;
                msg_trigger_ = (msg.flags() & JMSG_FLAG_MSG_TRIGGER) != 0;
            }
        } else if (msg.object() == JMSG_OBJ_SETUP) {
            // The bus-error and automatic-suspension commands share this
            // object and each carries both flags: every one sets both.
            sys_setup_flags_ = msg.flags();
            bus_errors_ = (msg.flags() & JMSG_FLAG_BUS_ERRORS) != 0;
            auto_suspend_ = (msg.flags() & JMSG_FLAG_NO_AUTO_SUSPEND) == 0;
        } else {
            ignore(msg, now_ms);
        }
        return;
    default:
        ignore(msg, now_ms);
        return;
    }
}

// ---------------------------------------------------------------------------
// Update procedure

void Device::enter_update_mode(uint32_t now_ms)
{
    stop_all_channels();
    unsigned updates = image_.updates;
    image_ = ImageStatus();
    image_.updates = updates;
    image_.state = UpdateState::receiving;
    std::fill(staging_.begin(), staging_.end(), ERASED_BYTE);
    std::fill(staged_.begin(), staged_.end(), false);
    note(now_ms, "update mode");
}

// The busy time is over: check the image against the finish message and the
// expectation, then restart with the new version or keep the old one.
void Device::finish_update(uint32_t now_ms)
{
    const uint32_t length = image_.finish_length;
    UpdateOutcome outcome = UpdateOutcome::verified;
    if (image_.finish_address != JMSG_IMAGE_BASE) {
        outcome = UpdateOutcome::bad_address;
    } else if (length == 0 || length > IMAGE_CAPACITY || image_.extent > length ||
               (options_->image_size != 0 && length != options_->image_size)) {
        outcome = UpdateOutcome::wrong_size;
    } else if (image_.covered != length) {
        outcome = UpdateOutcome::incomplete;
    } else {
        image_.crc = crc32_ieee(staging_.data(), length);
        if (options_->check_image_crc && image_.crc != options_->image_crc)
            outcome = UpdateOutcome::wrong_crc;
    }
    image_.outcome = outcome;
    ++image_.updates;
    if (outcome == UpdateOutcome::verified) {
        if (memory_.size() < JMSG_IMAGE_BASE + length) memory_.resize(JMSG_IMAGE_BASE + length, ERASED_BYTE);
        std::copy(staging_.begin(), staging_.begin() + length, memory_.begin() + JMSG_IMAGE_BASE);
        major_ = options_->new_major;
        minor_ = options_->new_minor;
    }
    char text[160];
    snprintf(text, sizeof text, "update %s: %u bytes in %u blocks, crc %08X, version %02u.%02u",
             outcome_name(outcome), (unsigned)image_.covered, (unsigned)image_.blocks,
             (unsigned)image_.crc, (unsigned)major_, (unsigned)minor_);
    note(now_ms, text);
    restart(now_ms);
}

// After an update the interface starts afresh: no channels, time stamps from 0.
void Device::restart(uint32_t now_ms)
{
    image_.state = UpdateState::idle;
    stop_all_channels();
    time_base_ms_ = now_ms;
}

}  // namespace sim
