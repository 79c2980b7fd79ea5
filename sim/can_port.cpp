// The interface's duties on one CAN bus: forwarding by filters, flow-control
// answers, paced transmission of segmented messages, echoes and periodic
// messages.
#include "sim/can_port.h"

#include <utility>

namespace sim {

namespace {

// Timer tag layout: kind from bit 28, lane in bit 27, periodic slot in bits 22..26 and a
// generation in the low 22 bits; a pacing timer for lane 1, generation 5, is 0x28000005.
enum : uint32_t { TIMER_FLOW_CONTROL = 1, TIMER_PACING = 2, TIMER_PERIODIC = 3 };
constexpr unsigned KIND_SHIFT = 28;
constexpr unsigned LANE_SHIFT = 27;
constexpr unsigned SLOT_SHIFT = 22;
constexpr uint32_t GEN_MASK = (1u << SLOT_SHIFT) - 1;
constexpr uint32_t SLOT_MASK = 0x1F;
constexpr uint8_t PCI_TYPE = 0xF0;
constexpr uint8_t PCI_FIRST_FRAME = 0x10;
constexpr uint8_t PCI_CONSECUTIVE_FRAME = 0x20;
constexpr uint8_t PCI_FLOW_CONTROL = 0x30;
constexpr uint8_t FLOW_STATUS = 0x0F;
enum : uint8_t { STATUS_CTS = 0, STATUS_WAIT = 1, STATUS_OVERFLOW = 2 };
constexpr size_t ID_BYTES_11 = 2;
constexpr size_t ID_BYTES_29 = 4;
// CAN_SETUP offsets.
constexpr size_t SETUP_BAUD = 0, SETUP_BS = 6, SETUP_STMIN = 7, SETUP_BS_TX = 8, SETUP_STMIN_TX = 9,
                 SETUP_WFT_MAX = 10, SETUP_INTERFRAME = 12;

// Leading identifier bytes of a message's data.
size_t id_bytes(bool ext) { return ext ? ID_BYTES_29 : ID_BYTES_11; }

}  // namespace

// Baud rate little-endian at offset 0, interframe delay little-endian at 12..13; a record shorter
// than CAN_SETUP_SIZE is refused and leaves *s untouched.
bool parse_can_setup(const std::vector<uint8_t>& r, CanSetup* s)
{
    if (r.size() < CAN_SETUP_SIZE) return false;
    s->baud_rate = jmsg_get_le32(&r[SETUP_BAUD]);
    s->block_size = r[SETUP_BS];
    s->separation_time = r[SETUP_STMIN];
    s->bs_tx = r[SETUP_BS_TX];
    s->stmin_tx = r[SETUP_STMIN_TX];
    s->wft_max = r[SETUP_WFT_MAX];
    s->interframe_delay = (uint16_t)(r[SETUP_INTERFRAME] | (r[SETUP_INTERFRAME + 1] << 8));
    return true;
}

CanPort::CanPort(HostLink& host, Timeline& timeline, CanBus& bus, uint8_t can_code, uint8_t iso_code,
                 ChannelState& can, ChannelState& iso, uint32_t default_rate)
    : host_(host), timeline_(timeline), bus_(bus), default_rate_(default_rate)
{
    bit_rate = default_rate;
    setup_.baud_rate = default_rate;
    // Lane 0 carries raw CAN and lane 1 ISO 15765; both share this one node on the bus.
    lanes_[0].code = can_code;
    lanes_[0].ch = &can;
    lanes_[1].code = iso_code;
    lanes_[1].iso = true;
    lanes_[1].ch = &iso;
    bus_.attach(this);
}

CanPort::Lane* CanPort::lane_of(uint8_t device)
{
    for (Lane& l : lanes_)
        if (l.code == device) return &l;
    return nullptr;
}

// The identifier is read big-endian from the first 2 or 4 bytes and masked; the rest is payload.
// For an 11-bit message 07 E0 02 10 03 this gives id 0x7E0 with len 3; it fails when data is
// shorter than the identifier or carries more than 8 bytes.
bool CanPort::to_frame(const Message& msg, CanFrame* f) const
{
    const bool ext = (msg.flags() & JMSG_FLAG_29BIT) != 0;
    const size_t a = id_bytes(ext);
    if (msg.data.size() < a || msg.data.size() - a > CAN_MAX_DATA) return false;
    uint32_t id = 0;
    for (size_t i = 0; i < a; ++i) id = (id << 8) | msg.data[i];
    f->id = id & (ext ? CAN_EXT_ID_MASK : CAN_STD_ID_MASK);
    f->ext = ext;
    f->len = (uint8_t)(msg.data.size() - a);
    for (size_t i = 0; i < f->len; ++i) f->data[i] = msg.data[a + i];
    return true;
}

void CanPort::schedule_lane(Lane& lane, uint32_t kind, uint64_t at_us)
{
    // The lane's current generation goes into the tag, so any later ++gen cancels this timer.
    uint32_t tag = (kind << KIND_SHIFT) | ((uint32_t)(&lane - lanes_) << LANE_SHIFT) | (lane.gen & GEN_MASK);
    timeline_.schedule(at_us, this, tag);
}

// ---------------------------------------------------------------------------
// From the host

void CanPort::host_message(uint8_t device, const Message& msg)
{
    Lane* lane = lane_of(device);
    if (lane == nullptr) return;
    const uint64_t now = timeline_.now_us();
    TxItem item;
    if (msg.object() == JMSG_OBJ_TX_MSG) {
        if (!lane->ch->started || !to_frame(msg, &item.frame)) return;
        // With extended addressing the address byte comes first and the PCI sits at payload offset
        // 1; the timestamp field carries the flow-control allowance in ms.
        item.pci = lane->iso && (msg.flags() & JMSG_FLAG_EXT_ADDR) ? 1 : 0;
        item.last = lane->iso && (msg.flags() & JMSG_FLAG_LAST_FRAME);
        item.allowance_ms = jmsg_get_le32(msg.timestamp);
    } else if (msg.object() == JMSG_OBJ_DATA && (msg.flags() & (JMSG_FLAG_SUSPEND | JMSG_FLAG_RESUME))) {
        // Suspend and resume markers are queued behind the frames so they take effect in order
        // with them.
        item.kind = (msg.flags() & JMSG_FLAG_RESUME) ? Item::resume : Item::suspend;
        // In order with the frames before it; at once when there are none.
        if (lane->queue.empty()) {
            lane->ch->suspended = item.kind == Item::suspend;
            if (item.kind == Item::resume) lane->auto_suspended = false;
            return;
        }
    } else {
        return;
    }
    lane->queue.push_back(item);
    pump(now);
}

void CanPort::periodic_changed(uint8_t device, uint8_t slot)
{
    Lane* lane = lane_of(device);
    if (lane == nullptr || slot >= PERIODIC_SLOTS) return;
    // The generation is bumped before the checks, so the slot's old timer chain stops even when
    // the new setting disables it; an enabled slot fires at once.
    const uint32_t gen = ++lane->periodic_gen[slot];
    const PeriodicSlot& p = std::as_const(*lane->ch).periodic[slot];
    if (!lane->ch->started || p.interval_ms == 0 || p.msg.data.empty()) return;
    uint32_t tag = (TIMER_PERIODIC << KIND_SHIFT) | ((uint32_t)(lane - lanes_) << LANE_SHIFT) |
                   ((uint32_t)slot << SLOT_SHIFT) | (gen & GEN_MASK);
    timeline_.schedule(timeline_.now_us(), this, tag);
}

void CanPort::setup_written(const std::vector<uint8_t>& record)
{
    CanSetup s;
    if (!parse_can_setup(record, &s)) return;
    setup_ = s;
    // A baud rate of 0 falls back to the port's default.
    bit_rate = s.baud_rate != 0 ? s.baud_rate : default_rate_;
}

void CanPort::device_started(uint8_t device)
{
    Lane* lane = lane_of(device);
    if (lane == nullptr) return;
    for (uint8_t s = 0; s < PERIODIC_SLOTS; ++s) periodic_changed(device, s);
}

void CanPort::device_stopped(uint8_t device)
{
    Lane* lane = lane_of(device);
    if (lane == nullptr) return;
    const size_t index = (size_t)(lane - lanes_);
    // The frame on the bus now finishes; nothing else of the device goes out.
    const bool lane_busy = in_flight_ == (index == 0 ? Source::lane0 : Source::lane1);
    while (lane->queue.size() > (lane_busy ? 1u : 0u)) lane->queue.pop_back();
    lane->seg = Seg::idle;
    lane->auto_suspended = false;
    ++lane->gen;
    for (uint8_t s = 0; s < PERIODIC_SLOTS; ++s) ++lane->periodic_gen[s];
    // Walked backwards so erase_at shifts no unvisited entry; index 0 is spared while a periodic
    // frame is in flight, since frame_sent pops the front.
    for (size_t i = periodic_out_.size(); i-- > (in_flight_ == Source::periodic ? 1u : 0u);)
        if (periodic_out_[i].lane == index) {
            lane->periodic_queued[periodic_out_[i].slot] = false;
            periodic_out_.erase_at(i);
        }
    if (lane->iso) receiving_.fill(Receiving());
}

// ---------------------------------------------------------------------------
// The controller

// Markers at the head take effect; a consecutive frame waits for its flow
// control and separation time.
bool CanPort::lane_ready(Lane& lane, uint64_t at_us)
{
    while (!lane.queue.empty()) {
        TxItem& head = lane.queue.front();
        if (head.kind != Item::frame) {
            lane.ch->suspended = head.kind == Item::suspend;
            if (head.kind == Item::resume) lane.auto_suspended = false;
            lane.queue.pop_front();
            continue;
        }
        // Raw-lane frames and frames too short for a PCI byte go out as soon as they reach the
        // head.
        if (!lane.iso || head.frame.len <= head.pci) return true;
        const uint8_t type = head.frame.data[head.pci] & PCI_TYPE;
        if (type != PCI_CONSECUTIVE_FRAME) {
            if (lane.seg != Seg::idle) {
                // A new message while one was under way: that one is over.
                lane.seg = Seg::idle;
                ++lane.gen;
            }
            return true;
        }
        if (lane.seg == Seg::idle) {
            // A consecutive frame without a message under way is dropped.
            lane.queue.pop_front();   // no message it belongs to
            continue;
        }
        if (lane.seg == Seg::wait_fc) return false;
        if (at_us < lane.not_before) {
            // pacing_at keeps repeated pumps from scheduling more than one pacing timer per
            // not_before value.
            if (lane.pacing_at != lane.not_before) {
                lane.pacing_at = lane.not_before;
                schedule_lane(lane, TIMER_PACING, lane.not_before);
            }
            return false;
        }
        return true;
    }
    return false;
}

void CanPort::pump(uint64_t at_us)
{
    // One frame is in flight at a time because the bus holds one pending frame per node;
    // flow-control answers go before anything else without comparing keys.
    if (in_flight_ != Source::none) return;
    if (!flow_out_.empty()) {
        in_flight_ = Source::flow;
        bus_.submit(this, flow_out_.front());
        return;
    }
    Source best = Source::none;
    const CanFrame* frame = nullptr;
    uint64_t key = 0;
    // Among the periodic head and both lane heads, the lowest arbitration key goes; on equal keys
    // the first considered, periodic then lane 0, is kept.
    auto consider = [&](Source s, const CanFrame& f) {
        uint64_t k = can_arbitration_key(f);
        if (frame == nullptr || k < key) {
            best = s;
            frame = &f;
            key = k;
        }
    };
    if (!periodic_out_.empty()) consider(Source::periodic, periodic_out_.front().frame);
    // lane_ready runs on every pump even when another source wins, since it also applies markers,
    // drops orphan frames and schedules pacing.
    if (lane_ready(lanes_[0], at_us)) consider(Source::lane0, lanes_[0].queue.front().frame);
    if (lane_ready(lanes_[1], at_us)) consider(Source::lane1, lanes_[1].queue.front().frame);
    if (frame == nullptr) return;
    in_flight_ = best;
    bus_.submit(this, *frame);
}

void CanPort::frame_sent(const CanFrame& frame, uint64_t end_us)
{
    const Source src = in_flight_;
    // Cleared first so the pump at the end can submit the next frame.
    in_flight_ = Source::none;
    switch (src) {
    case Source::flow:
        flow_out_.pop_front();
        break;
    case Source::periodic: {
        PeriodicOut p = periodic_out_.front();
        periodic_out_.pop_front();
        lanes_[p.lane].periodic_queued[p.slot] = false;
        echo(lanes_[p.lane], frame, end_us);
        break;
    }
    case Source::lane0: sent_from_lane(lanes_[0], end_us); break;
    case Source::lane1: sent_from_lane(lanes_[1], end_us); break;
    case Source::none: break;
    }
    pump(end_us);
}

void CanPort::sent_from_lane(Lane& lane, uint64_t at_us)
{
    if (lane.queue.empty()) return;
    const TxItem item = lane.queue.front();
    lane.queue.pop_front();
    echo(lane, item.frame, at_us);
    if (!lane.iso || item.frame.len <= item.pci) return;
    const uint8_t type = item.frame.data[item.pci] & PCI_TYPE;
    // A first frame makes the lane wait for flow control within its allowance; an auto-suspend
    // holds back periodic messages (see on_timer) until a resume marker clears it.
    if (type == PCI_FIRST_FRAME) {
        lane.seg = Seg::wait_fc;
        lane.first = item.frame;
        lane.fc_slot = find_fc_slot(lane, item.frame);
        lane.waits = 0;
        if (host_.auto_suspend_on()) lane.auto_suspended = true;
        ++lane.gen;
        schedule_lane(lane, TIMER_FLOW_CONTROL, at_us + (uint64_t)item.allowance_ms * US_PER_MS);
        return;
    }
    if (type != PCI_CONSECUTIVE_FRAME || lane.seg != Seg::sending) return;
    // Only consecutive frames sent while sending count; the one marked last ends the message.
    if (item.last) {
        lane.seg = Seg::idle;
        ++lane.gen;
        return;
    }
    // With block size 2, the second consecutive frame brings bs_left to 0 and the lane waits
    // again, timed by the next queued frame's allowance.
    if (lane.bs != 0 && --lane.bs_left == 0) {
        lane.seg = Seg::wait_fc;
        lane.waits = 0;
        ++lane.gen;
        const uint32_t allowance = lane.queue.empty() ? item.allowance_ms : lane.queue.front().allowance_ms;
        schedule_lane(lane, TIMER_FLOW_CONTROL, at_us + (uint64_t)allowance * US_PER_MS);
        return;
    }
    // Otherwise the next consecutive frame waits STmin after this one's end.
    lane.not_before = at_us + lane.st_us;
}

// The slot whose flow-control message carries the first frame's identifier
// (and address byte, with extended addressing) names the receiver.
int CanPort::find_fc_slot(const Lane& lane, const CanFrame& first) const
{
    uint8_t fb[FRAME_BYTES_MAX];
    const size_t n = frame_bytes(first, fb);
    const size_t a = id_bytes(first.ext);
    for (size_t s = 0; s < FILTER_SLOTS; ++s) {
        const FilterSlot& slot = std::as_const(*lane.ch).filters[s];
        const std::vector<uint8_t>& fc = slot.flow_control.data;
        if (fc.empty() || slot.mask.data.empty()) continue;
        if (((slot.flow_control.flags() & JMSG_FLAG_29BIT) != 0) != first.ext) continue;
        // Identifier bytes, plus the address byte when the mask is longer than the identifier: an
        // 11-bit slot with a 3-byte mask compares 3 bytes.
        const size_t header = slot.mask.data.size() > a ? a + 1 : a;   // with the address byte
        if (fc.size() < header || n < header) continue;
        bool same = true;
        for (size_t i = 0; i < header && same; ++i) same = fc[i] == fb[i];
        if (same) return (int)s;
    }
    return -1;
}

void CanPort::abort_message(Lane& lane, uint8_t reason, uint64_t at_us)
{
    ++aborted_;
    lane.seg = Seg::idle;
    ++lane.gen;
    // Drops the aborted message's queued consecutive frames up to and including the one marked
    // last, stopping at any other frame or at a marker.
    while (!lane.queue.empty() && lane.queue.front().kind == Item::frame) {
        const TxItem& head = lane.queue.front();
        if (head.frame.len <= head.pci || (head.frame.data[head.pci] & PCI_TYPE) != PCI_CONSECUTIVE_FRAME) break;
        const bool last = head.last;
        lane.queue.pop_front();
        if (last) break;
    }
    if (host_.bus_errors_on()) {
        // Reported as an own transmission, so the host takes it whatever
        // its filters: the message's identifier, then the reason.
        Message m;
        m.dev_op = (uint8_t)(lanes_[0].code | (unsigned)JMSG_DEV_READ);
        const CanFrame& f = lane.first;
        m.flags_type = (uint8_t)(JMSG_FLAG_BUS_ERROR | (unsigned)JMSG_OBJ_TX_MSG | (f.ext ? (unsigned)JMSG_FLAG_29BIT : 0u));
        uint8_t id[ID_BYTES_29];
        // The identifier is written as 4 big-endian bytes and only the last 2 are kept for 11-bit:
        // 0x7E0 gives 07 E0, followed by the reason byte.
        jmsg_put_be32(id, f.id);
        m.data.assign(id + (ID_BYTES_29 - id_bytes(f.ext)), id + ID_BYTES_29);
        m.data.push_back(reason);
        host_.to_host(std::move(m), at_us, false);
    }
    pump(at_us);
}

// ---------------------------------------------------------------------------
// From the bus

void CanPort::frame_received(const CanFrame& frame, uint64_t end_us)
{
    forward(frame, end_us);
    Lane& iso = lanes_[1];
    // Flow-control handling needs the ISO lane started; forwarding above checks each lane for
    // itself.
    if (iso.ch->started) {
        if (iso.seg == Seg::wait_fc) flow_control_in(iso, frame, end_us);
        flow_duties(frame);
    }
    pump(end_us);
}

void CanPort::forward(const CanFrame& frame, uint64_t at_us)
{
    uint8_t bytes[FRAME_BYTES_MAX];
    const size_t n = frame_bytes(frame, bytes);
    // The first matching slot of the first started lane forwards the frame, so a frame reaches the
    // host at most once.
    for (const Lane& lane : lanes_) {
        if (!lane.ch->started) continue;
        for (const FilterSlot& slot : std::as_const(*lane.ch).filters) {
            if (!filter_matches(slot, bytes, n, frame.ext)) continue;
            Message m;
            m.dev_op = (uint8_t)(lanes_[0].code | (unsigned)JMSG_DEV_READ);
            m.flags_type = frame.ext ? (uint8_t)JMSG_FLAG_29BIT : (uint8_t)JMSG_OBJ_DATA;
            m.data.assign(bytes, bytes + n);
            ++forwarded_;
            host_.to_host(std::move(m), at_us, true);
            return;
        }
    }
}

void CanPort::flow_control_in(Lane& lane, const CanFrame& frame, uint64_t at_us)
{
    // With no slot found for the receiver, flow control is never accepted and the timeout aborts
    // the message.
    if (lane.fc_slot < 0) return;
    const FilterSlot& slot = std::as_const(*lane.ch).filters[(size_t)lane.fc_slot];
    uint8_t bytes[FRAME_BYTES_MAX];
    const size_t n = frame_bytes(frame, bytes);
    if (!filter_matches(slot, bytes, n, frame.ext)) return;
    const size_t pci = slot.mask.data.size();
    // The PCI follows the mask's length; a flow-control frame needs PCI, BS and STmin bytes.
    if (n < pci + 3 || (bytes[pci] & PCI_TYPE) != PCI_FLOW_CONTROL) return;
    switch (bytes[pci] & FLOW_STATUS) {
    case STATUS_CTS:
        // Values set in CAN_SETUP override the receiver's BS and STmin; not_before at now lets the
        // first consecutive frame go at once, and a reset pacing_at lets a new pacing timer be
        // scheduled.
        lane.bs = setup_.bs_tx != NOT_SET ? setup_.bs_tx : bytes[pci + 1];
        lane.bs_left = lane.bs;
        lane.st_us = stmin_us(setup_.stmin_tx != NOT_SET ? setup_.stmin_tx : bytes[pci + 2]);
        lane.not_before = at_us;
        lane.pacing_at = UINT64_MAX;
        lane.seg = Seg::sending;
        ++lane.gen;
        return;
    case STATUS_WAIT:
        // With wft_max 0 the first wait frame already aborts.
        if (++lane.waits > setup_.wft_max) {
            abort_message(lane, BUS_ERROR_WAIT_LIMIT, at_us);
            return;
        }
        // Each wait frame gives the receiver another allowance.
        ++lane.gen;
        schedule_lane(lane, TIMER_FLOW_CONTROL,
                      at_us + (uint64_t)(lane.queue.empty() ? 0 : lane.queue.front().allowance_ms) * US_PER_MS);
        return;
    case STATUS_OVERFLOW: abort_message(lane, BUS_ERROR_OVERFLOW, at_us); return;
    default: abort_message(lane, BUS_ERROR_FLOW_STATUS, at_us); return;
    }
}

void CanPort::flow_duties(const CanFrame& frame)
{
    const Lane& iso = lanes_[1];
    uint8_t bytes[FRAME_BYTES_MAX];
    const size_t n = frame_bytes(frame, bytes);
    for (size_t s = 0; s < FILTER_SLOTS; ++s) {
        const FilterSlot& slot = std::as_const(*iso.ch).filters[s];
        if (slot.flow_control.data.empty() || !filter_matches(slot, bytes, n, frame.ext)) continue;
        const size_t pci = slot.mask.data.size();
        if (n <= pci) return;
        CanFrame answer;
        Message fc = slot.flow_control;
        if (!to_frame(fc, &answer)) return;
        // The PCI's position within the answer's payload: an 11-bit slot with a 2-byte mask gives
        // pci 2 and fc_pci 0, so the answer's BS is data[1].
        const size_t fc_pci = pci - id_bytes(answer.ext);
        const uint8_t type = bytes[pci] & PCI_TYPE;
        Receiving& r = receiving_[s];
        if (type == PCI_FIRST_FRAME) {
            flow_out_.push_back(answer);
            r.active = true;
            // BS 0 means the sender needs no further flow control for this message.
            r.bs = fc_pci + 1 < answer.len ? answer.data[fc_pci + 1] : 0;
            r.count = 0;
        } else if (type == PCI_CONSECUTIVE_FRAME && r.active && r.bs != 0 && ++r.count == r.bs) {
            r.count = 0;
            flow_out_.push_back(answer);
        }
        // Only the first matching slot with a flow-control message is handled.
        return;
    }
}

void CanPort::echo(const Lane& lane, const CanFrame& frame, uint64_t at_us)
{
    if (!host_.loopback_on()) return;
    Message m;
    m.dev_op = (uint8_t)(lane.code | (unsigned)JMSG_DEV_READ);
    m.flags_type = (uint8_t)((unsigned)JMSG_OBJ_TX_MSG | (frame.ext ? (unsigned)JMSG_FLAG_29BIT : 0u));
    uint8_t bytes[FRAME_BYTES_MAX];
    m.data.assign(bytes, bytes + frame_bytes(frame, bytes));
    // Echoes carry the lane's own device code and go to the host only with loopback on.
    host_.to_host(std::move(m), at_us, true);
}

void CanPort::on_timer(uint32_t tag, uint64_t at_us)
{
    const uint32_t kind = tag >> KIND_SHIFT;
    Lane& lane = lanes_[(tag >> LANE_SHIFT) & 1];
    const uint32_t gen = tag & GEN_MASK;
    if (kind == TIMER_PERIODIC) {
        const uint32_t slot = (tag >> SLOT_SHIFT) & SLOT_MASK;
        // A stale generation means the slot changed or the device stopped; the chain then ends
        // without rescheduling.
        if (gen != (lane.periodic_gen[slot] & GEN_MASK) || !lane.ch->started) return;
        const PeriodicSlot& p = std::as_const(*lane.ch).periodic[slot];
        if (p.interval_ms == 0 || p.msg.data.empty()) return;
        CanFrame f;
        // While suspended or with this slot's frame still queued, nothing is added, but the timer
        // keeps its interval.
        if (!lane.ch->suspended && !lane.auto_suspended && !lane.periodic_queued[slot] && to_frame(p.msg, &f)) {
            periodic_out_.push_back(PeriodicOut{f, (uint8_t)(&lane - lanes_), (uint8_t)slot});
            lane.periodic_queued[slot] = true;
            pump(at_us);
        }
        timeline_.schedule(at_us + (uint64_t)p.interval_ms * US_PER_MS, this, tag);
        return;
    }
    // The lane generation guards flow-control and pacing timers against state that has moved on.
    if (gen != (lane.gen & GEN_MASK)) return;
    if (kind == TIMER_FLOW_CONTROL && lane.seg == Seg::wait_fc) {
        abort_message(lane, BUS_ERROR_NO_FLOW_CONTROL, at_us);
        return;
    }
    // Pacing only retries the pump; lane_ready checks not_before again.
    if (kind == TIMER_PACING) pump(at_us);
}

}  // namespace sim
