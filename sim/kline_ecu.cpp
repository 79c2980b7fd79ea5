// The K-line ECU: initialisations, then requests in ISO 9141-2 or ISO 14230
// form.
#include "sim/kline_ecu.h"

namespace sim {

namespace {

// Header bytes of ISO 9141-2 requests and answers, and the ISO 14230 format byte: its top two bits
// give the addressing, its low six the length.
enum : uint8_t {
    HEADER_9141_REQUEST_0 = 0x68,
    HEADER_9141_REQUEST_1 = 0x6A,
    HEADER_9141_ANSWER_0 = 0x48,
    HEADER_9141_ANSWER_1 = 0x6B,
    FMT_ADDRESS_MASK = 0xC0,
    FMT_PHYSICAL = 0x80,
    FMT_FUNCTIONAL = 0xC0,
    FMT_LENGTH_MASK = 0x3F,
};
enum : uint8_t {
    SID_OBD_DATA = 0x01,
    SID_ECU_ID = 0x1A,
    SID_TESTER_PRESENT = 0x3E,
    SID_START = 0x81,
    SID_STOP = 0x82,
    SID_NEGATIVE = 0x7F,
    // A positive answer's SID is the request's plus 0x40, so 0x01 gives 0x41 and 0x81 gives 0xC1.
    POSITIVE = 0x40,
    NRC_SERVICE = 0x11,
    ECU_ID_VIN = 0x90,
};
// Two header bytes and the tester's source byte come before the data of an ISO 9141-2 request.
constexpr size_t HEADER_9141 = 3;

}  // namespace

// Example: 68 6A F1 01 00 sums to 0x1C4, so the checksum is 0xC4.
uint8_t kline_checksum(const uint8_t* bytes, size_t count)
{
    uint8_t s = 0;
    for (size_t i = 0; i < count; ++i) s = (uint8_t)(s + bytes[i]);
    return s;
}

KLineEcu::KLineEcu(Timeline& timeline, EcuFaults& faults, const KLineEcuSpec& spec)
    : timeline_(timeline), faults_(faults), spec_(spec)
{
    baud = spec.baud;
}

// Each call gets a new tag. The bytes wait in pending_, and the mode `then` takes effect only when
// they are sent.
void KLineEcu::later(uint64_t at_us, std::vector<uint8_t> bytes, uint32_t gap_us, Mode then)
{
    uint32_t tag = next_tag_++;
    pending_[tag] = Pending{std::move(bytes), gap_us, then};
    timeline_.schedule(at_us, this, tag);
}

void KLineEcu::on_timer(uint32_t tag, uint64_t at_us)
{
    (void)at_us;
    auto it = pending_.find(tag);
    if (it == pending_.end()) return;
    Pending p = std::move(it->second);
    pending_.erase(it);
    // The mode changes even when no line is connected.
    if (line_ != nullptr) line_->send(this, p.bytes, p.gap_us);
    mode_ = p.then;
}

void KLineEcu::kline_address(uint8_t address, uint64_t end_us)
{
    // Any address cancels a pending fast-init wake-up. Only the ECU's own address starts a
    // five-baud init, and it ends any earlier session.
    woken_ = false;
    if (address != spec_.init_address) return;
    mode_ = Mode::asleep;
    // With the defaults, an address ending at t gives 0x55 at t + 60 ms, followed by the key bytes
    // 10 ms apart.
    later(end_us + (uint64_t)spec_.w1_ms * US_PER_MS, {KLINE_SYNC, spec_.kb1, spec_.kb2},
          spec_.w2_ms * (uint32_t)US_PER_MS, Mode::keys_sent);
}

void KLineEcu::kline_wake_up(uint64_t end_us)
{
    (void)end_us;
    woken_ = true;
    mode_ = Mode::asleep;
}

void KLineEcu::kline_message(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us)
{
    (void)start_us;
    if (mode_ == Mode::keys_sent) {
        // With kb2 0x08 the tester must send 0xF7, and the answer for address 0x33 is 0xCC. The
        // ECU enters ISO 14230 only if kb2 equals fast_kb2; with the defaults it enters ISO
        // 9141-2.
        if (bytes.size() == 1 && bytes[0] == (uint8_t)~spec_.kb2) {
            later(end_us + (uint64_t)spec_.w4_ms * US_PER_MS, {(uint8_t)~spec_.init_address}, 0,
                  spec_.kb2 == spec_.fast_kb2 ? Mode::iso14230 : Mode::iso9141);
            last_us_ = end_us;
        } else {
            mode_ = Mode::asleep;
        }
        return;
    }
    // P3max is checked only when the next message arrives: after a request at 1 s, a message
    // ending at 6.5 s finds the ECU asleep.
    if (mode_ != Mode::asleep && end_us - last_us_ > KLINE_P3_MAX_US) mode_ = Mode::asleep;
    // A message needs one byte plus its checksum. A bad checksum is ignored silently, before
    // woken_ is consumed.
    if (bytes.size() < 2 || kline_checksum(bytes.data(), bytes.size() - 1) != bytes.back()) return;
    const bool woken = woken_;
    woken_ = false;
    if (mode_ == Mode::iso9141) {
        // The minimum is header, one data byte and checksum, and the data handed on exclude both.
        if (bytes.size() < HEADER_9141 + 2 || bytes[0] != HEADER_9141_REQUEST_0 || bytes[1] != HEADER_9141_REQUEST_1)
            return;
        request(std::vector<uint8_t>(bytes.begin() + HEADER_9141, bytes.end() - 1), bytes[2], end_us);
        return;
    }
    // Outside ISO 14230, only the first message after a wake-up pattern is parsed.
    if (mode_ != Mode::iso14230 && !woken) return;
    // ISO 14230 header: format, target and source, length byte when the
    // format's length is 0.
    const uint8_t fmt = bytes[0];
    size_t pos = 1;
    uint8_t target = spec_.ecu_address, source = KLINE_TESTER;
    if ((fmt & FMT_ADDRESS_MASK) != 0) {
        if (bytes.size() < 4) return;
        target = bytes[1];
        source = bytes[2];
        pos = 3;
    }
    // Example: 82 10 F1 01 00 CS has length 2 and must be exactly 3 + 2 + 1 = 6 bytes long.
    size_t len = fmt & FMT_LENGTH_MASK;
    if (len == 0) {
        if (bytes.size() < pos + 2) return;
        len = bytes[pos++];
    }
    if (bytes.size() != pos + len + 1 || len == 0) return;
    const bool functional = (fmt & FMT_ADDRESS_MASK) == FMT_FUNCTIONAL;
    // Physical requests must reach ecu_address, while functional ones may go to init_address or
    // ecu_address.
    if (target != (functional ? spec_.init_address : spec_.ecu_address) && target != spec_.ecu_address) return;
    std::vector<uint8_t> data(bytes.begin() + (ptrdiff_t)pos, bytes.begin() + (ptrdiff_t)(pos + len));
    // After a wake-up only StartCommunication is taken, and it switches to ISO 14230 before being
    // served.
    if (woken && data[0] != SID_START) return;
    if (woken) mode_ = Mode::iso14230;
    request(data, source, end_us);
}

void KLineEcu::request(const std::vector<uint8_t>& data, uint8_t tester, uint64_t at_us)
{
    ++requests_;
    last_us_ = at_us;
    // The mode before serving picks the header, so a stop is still answered in the session's own
    // form.
    const Mode was = mode_;
    bool stop = false;
    std::vector<uint8_t> a = serve(data, &stop);
    Mode then = stop ? Mode::asleep : mode_;
    if (stop) mode_ = Mode::asleep;
    // An empty answer, such as for an unsupported PID, sends nothing, though a stop still takes
    // effect.
    if (a.empty()) return;
    uint32_t v = 0;
    if (faults_.take(EcuFaultKind::no_answer, &v)) return;
    uint64_t delay = (uint64_t)spec_.p2_ms * US_PER_MS;
    if (faults_.take(EcuFaultKind::late, &v)) delay += (uint64_t)v * US_PER_MS;
    std::vector<uint8_t> out;
    if (was == Mode::iso9141) {
        out = {HEADER_9141_ANSWER_0, HEADER_9141_ANSWER_1, spec_.ecu_address};
    } else if (a.size() <= FMT_LENGTH_MASK) {
        out = {(uint8_t)(FMT_PHYSICAL | a.size()), tester, spec_.ecu_address};
    } else {
        out = {FMT_PHYSICAL, tester, spec_.ecu_address, (uint8_t)a.size()};
    }
    out.insert(out.end(), a.begin(), a.end());
    out.push_back(kline_checksum(out.data(), out.size()));
    later(at_us + delay, std::move(out), 0, then);
}

std::vector<uint8_t> KLineEcu::serve(const std::vector<uint8_t>& r, bool* stop)
{
    // r is never empty here, since both callers pass at least one data byte.
    switch (r[0]) {
    case SID_OBD_DATA:
        if (r.size() != 2) return {};
        // Unsupported PIDs get no answer, as on-board diagnostics want it.
        switch (r[1]) {
        case 0x00: return {SID_OBD_DATA + POSITIVE, 0x00, 0xBE, 0x1F, 0xA8, 0x13};
        case 0x0C: return {SID_OBD_DATA + POSITIVE, 0x0C, 0x0B, 0xB8};   // 750 rpm
        case 0x0D: return {SID_OBD_DATA + POSITIVE, 0x0D, 0x00};          // 0 km/h
        default: return {};
        }
    case SID_TESTER_PRESENT: return {SID_TESTER_PRESENT + POSITIVE};
    case SID_START: return {(uint8_t)(SID_START + POSITIVE), spec_.fast_kb1, spec_.fast_kb2};
    case SID_STOP: *stop = true; return {(uint8_t)(SID_STOP + POSITIVE)};
    case SID_ECU_ID:
        // The VIN is given only in ISO 14230 and only for exactly 1A 90.
        if (mode_ == Mode::iso14230 && r.size() == 2 && r[1] == ECU_ID_VIN) {
            std::vector<uint8_t> a = {SID_ECU_ID + POSITIVE, ECU_ID_VIN};
            a.insert(a.end(), spec_.vin.begin(), spec_.vin.end());
            return a;
        }
        return {SID_NEGATIVE, r[0], NRC_SERVICE};
    default: return {SID_NEGATIVE, r[0], NRC_SERVICE};
    }
}

}  // namespace sim
