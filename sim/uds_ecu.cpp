// The UDS server: one handler per service, answers timed by the ECU's
// response delay and the injected faults.
#include "sim/uds_ecu.h"

#include <algorithm>

#include "sim/crc32.h"

namespace sim {

namespace {

// A positive answer is the SID plus 0x40, so 22 is answered with 62. Bit 7 of a sub-function asks
// to suppress the positive answer, and SUB_MASK keeps the rest.
enum : uint8_t {
    SID_SESSION = 0x10,
    SID_RESET = 0x11,
    SID_READ = 0x22,
    SID_SECURITY = 0x27,
    SID_WRITE = 0x2E,
    SID_ROUTINE = 0x31,
    SID_DOWNLOAD = 0x34,
    SID_TRANSFER = 0x36,
    SID_EXIT = 0x37,
    SID_TESTER_PRESENT = 0x3E,
    SID_NEGATIVE = 0x7F,
    POSITIVE = 0x40,
    SUPPRESS_POSITIVE = 0x80,
    SUB_MASK = 0x7F,
};
enum : uint8_t {
    NRC_SERVICE = 0x11,
    NRC_SUB_FUNCTION = 0x12,
    NRC_LENGTH = 0x13,
    NRC_TOO_LONG = 0x14,
    NRC_CONDITIONS = 0x22,
    NRC_SEQUENCE = 0x24,
    NRC_RANGE = 0x31,
    NRC_SECURITY = 0x33,
    NRC_INVALID_KEY = 0x35,
    NRC_BLOCK_COUNTER = 0x73,
    NRC_PENDING = 0x78,
    NRC_SESSION = 0x7F,
};
enum : uint8_t { SESSION_DEFAULT = 1, SESSION_PROGRAMMING = 2, SESSION_EXTENDED = 3 };
enum : uint8_t { RESET_HARD = 1, RESET_SOFT = 3 };
enum : uint8_t { SECURITY_SEED = 1, SECURITY_KEY = 2 };
enum : uint8_t { ROUTINE_START = 1, ROUTINE_STOP = 2, ROUTINE_RESULTS = 3 };
// Session timing in the 50 answer: P2 50 ms, P2* 5000 ms in 10 ms steps.
constexpr uint8_t SESSION_TIMING[4] = {0x00, 0x32, 0x01, 0xF4};
constexpr uint8_t LENGTH_FORMAT_2 = 0x20;   // maxNumberOfBlockLength in 2 bytes
constexpr size_t SEED_BYTES = 4;
// Value of erased memory and of every byte of the download region not yet written.
constexpr uint8_t ERASED = 0xFF;

// Appends the most significant byte first: 0x11223344 gives 11 22 33 44.
void put_be32(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back((uint8_t)(x >> 24));
    v.push_back((uint8_t)(x >> 16));
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}

// Reads n bytes big-endian, with n from 1 to 4 in the callers; 00 01 00 00 gives 0x10000.
uint32_t get_be(const uint8_t* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The writable list starts with DID_WRITABLE, holding four 00 bytes. Each writable identifier of
// the spec replaces the entry with the same id or is appended. writable_ holds copies, so later
// writes never change spec_.
UdsEcu::UdsEcu(Timeline& timeline, EcuFaults& faults, const UdsEcuSpec& spec)
    : IsoTpNode(timeline, faults, spec.isotp), spec_(spec)
{
    DataIdentifier w;
    w.id = DID_WRITABLE;
    w.data.assign(4, 0x00);
    w.writable = true;
    writable_.push_back(std::move(w));
    for (const DataIdentifier& d : spec_.dids)
        if (d.writable) {
            auto it = std::find_if(writable_.begin(), writable_.end(),
                                   [&](const DataIdentifier& x) { return x.id == d.id; });
            if (it != writable_.end())
                *it = d;
            else
                writable_.push_back(d);
        }
}

void UdsEcu::isotp_received(const std::vector<uint8_t>& payload, bool functional, uint64_t at_us)
{
    // Counted before any filtering, so suppressed and dropped answers still count as requests.
    ++requests_;
    std::vector<uint8_t> a = answer_now(payload, at_us);
    if (a.empty()) return;
    // A negative answer with 11, 12 or 31 to a functional request is dropped, so ECUs that don't
    // support a broadcast stay silent.
    if (functional && a[0] == SID_NEGATIVE && a.size() >= 3 &&
        (a[2] == NRC_SERVICE || a[2] == NRC_SUB_FUNCTION || a[2] == NRC_RANGE))
        return;
    uint32_t v = 0;
    // Faults are taken only for answers that would be sent. no_answer drops the answer whole,
    // including any pending follow-up.
    if (faults_.take(EcuFaultKind::no_answer, &v)) return;
    // Example: response_delay_ms 2 and a late fault with v = 50 send the answer at at_us + 52000.
    uint64_t delay = (uint64_t)spec_.response_delay_ms * US_PER_MS;
    if (faults_.take(EcuFaultKind::late, &v)) delay += (uint64_t)v * US_PER_MS;
    answer(a, at_us + delay);
    // A slow routine: the final answer follows the "response pending".
    if (a[0] == SID_NEGATIVE && a.size() >= 3 && a[1] == SID_ROUTINE && a[2] == NRC_PENDING) {
        std::vector<uint8_t> done = {SID_ROUTINE + POSITIVE, ROUTINE_START, (uint8_t)(ROUTINE_ERASE >> 8),
                                     (uint8_t)(ROUTINE_ERASE & 0xFF), 0x00};
        answer(done, at_us + delay + (uint64_t)spec_.routine_ms * US_PER_MS);
    }
}

// ---------------------------------------------------------------------------
// Services

std::vector<uint8_t> UdsEcu::negative(uint8_t sid, uint8_t nrc) const { return {SID_NEGATIVE, sid, nrc}; }

std::vector<uint8_t> UdsEcu::answer_now(const std::vector<uint8_t>& r, uint64_t at_us)
{
    if (r.empty()) return {};
    // Back to the default session when the tester fell silent.
    if (session_ != SESSION_DEFAULT && at_us - last_request_us_ > S3_SERVER_US) {
        session_ = SESSION_DEFAULT;
        unlocked_ = false;
        seed_sent_ = false;
    }
    // Any request, even for an unknown service, keeps the session alive.
    last_request_us_ = at_us;
    bool suppress = false;
    std::vector<uint8_t> a;
    switch (r[0]) {
    case SID_SESSION: a = on_session(r, &suppress); break;
    case SID_RESET: a = on_reset(r, &suppress); break;
    case SID_READ: a = on_read(r); break;
    case SID_WRITE: a = on_write(r); break;
    case SID_SECURITY: a = on_security(r); break;
    case SID_ROUTINE: a = on_routine(r, at_us); break;
    case SID_DOWNLOAD: a = on_download(r); break;
    case SID_TRANSFER: a = on_transfer(r); break;
    case SID_EXIT: a = on_exit(r); break;
    case SID_TESTER_PRESENT: a = on_tester_present(r, &suppress); break;
    default: a = negative(r[0], NRC_SERVICE); break;
    }
    // Suppression hides only positive answers; negative ones are always returned.
    if (suppress && !a.empty() && a[0] != SID_NEGATIVE) return {};
    return a;
}

std::vector<uint8_t> UdsEcu::on_session(const std::vector<uint8_t>& r, bool* suppress)
{
    // The length is checked before r[1] is read.
    if (r.size() != 2) return negative(r[0], NRC_LENGTH);
    const uint8_t sub = r[1] & SUB_MASK;
    if (sub != SESSION_DEFAULT && sub != SESSION_PROGRAMMING && sub != SESSION_EXTENDED)
        return negative(r[0], NRC_SUB_FUNCTION);
    *suppress = (r[1] & SUPPRESS_POSITIVE) != 0;
    // Re-entering the same session keeps security unlocked; changing the session locks it.
    if (sub != session_) {
        unlocked_ = false;
        seed_sent_ = false;
    }
    session_ = sub;
    // Example: 10 03 is answered 50 03 00 32 01 F4.
    std::vector<uint8_t> a = {SID_SESSION + POSITIVE, sub};
    a.insert(a.end(), SESSION_TIMING, SESSION_TIMING + sizeof SESSION_TIMING);
    return a;
}

std::vector<uint8_t> UdsEcu::on_reset(const std::vector<uint8_t>& r, bool* suppress)
{
    if (r.size() != 2) return negative(r[0], NRC_LENGTH);
    const uint8_t sub = r[1] & SUB_MASK;
    if (sub != RESET_HARD && sub != RESET_SOFT) return negative(r[0], NRC_SUB_FUNCTION);
    *suppress = (r[1] & SUPPRESS_POSITIVE) != 0;
    // A reset locks security and ends a download, but it leaves memory_, erased_ and the values
    // written to identifiers.
    session_ = SESSION_DEFAULT;
    unlocked_ = false;
    seed_sent_ = false;
    download_active_ = false;
    return {SID_RESET + POSITIVE, sub};
}

const DataIdentifier* UdsEcu::find_did(uint16_t id) const
{
    // writable_ is searched first, so written values shadow spec entries with the same id.
    for (const DataIdentifier& d : writable_)
        if (d.id == id) return &d;
    for (const DataIdentifier& d : spec_.dids)
        if (d.id == id) return &d;
    return nullptr;
}

// Precedence runs from listed identifiers to the VIN, the active session and the length
// identifiers, so a vehicle file can override F190. Example: D005 gives 00 01 02 03 04. D000
// itself is not found because the comparison is strict.
std::vector<uint8_t> UdsEcu::did_data(uint16_t id, bool* found) const
{
    *found = true;
    if (const DataIdentifier* d = find_did(id)) return d->data;
    if (id == DID_VIN) return std::vector<uint8_t>(spec_.vin.begin(), spec_.vin.end());
    if (id == DID_ACTIVE_SESSION) return {session_};
    if (spec_.length_dids && id > DID_LENGTH_BASE && id <= DID_LENGTH_BASE + DID_LENGTH_MAX) {
        std::vector<uint8_t> v(id - DID_LENGTH_BASE);
        for (size_t i = 0; i < v.size(); ++i) v[i] = (uint8_t)i;
        return v;
    }
    *found = false;
    return {};
}

std::vector<uint8_t> UdsEcu::on_read(const std::vector<uint8_t>& r)
{
    // After the SID each identifier takes two bytes: 22 F1 90 F1 86 has five bytes and reads two
    // identifiers.
    if (r.size() < 3 || (r.size() - 1) % 2 != 0) return negative(r[0], NRC_LENGTH);
    std::vector<uint8_t> a = {SID_READ + POSITIVE};
    for (size_t i = 1; i + 1 < r.size(); i += 2) {
        uint16_t id = (uint16_t)((r[i] << 8) | r[i + 1]);
        bool found;
        std::vector<uint8_t> d = did_data(id, &found);
        // One unknown identifier fails the whole request.
        if (!found) return negative(r[0], NRC_RANGE);
        a.push_back(r[i]);
        a.push_back(r[i + 1]);
        a.insert(a.end(), d.begin(), d.end());
        // Checked after each identifier: the answer, including the SID and the echoed ids, must
        // fit in one ISO-TP payload.
        if (a.size() > ISOTP_MAX_PAYLOAD) return negative(r[0], NRC_TOO_LONG);
    }
    return a;
}

std::vector<uint8_t> UdsEcu::on_write(const std::vector<uint8_t>& r)
{
    // The request needs the SID, two id bytes and at least one data byte.
    if (r.size() < 4) return negative(r[0], NRC_LENGTH);
    uint16_t id = (uint16_t)((r[1] << 8) | r[2]);
    // Only writable_ is searched, so an identifier that can only be read fails with 31.
    auto it = std::find_if(writable_.begin(), writable_.end(), [&](const DataIdentifier& d) { return d.id == id; });
    if (it == writable_.end()) return negative(r[0], NRC_RANGE);
    // Checks run in this order: unknown id gives 31, wrong size gives 13, locked gives 33. The
    // data must match the current value's length exactly.
    if (r.size() - 3 != it->data.size()) return negative(r[0], NRC_LENGTH);
    if (!unlocked_) return negative(r[0], NRC_SECURITY);
    it->data.assign(r.begin() + 3, r.end());
    return {SID_WRITE + POSITIVE, r[1], r[2]};
}

std::vector<uint8_t> UdsEcu::on_security(const std::vector<uint8_t>& r)
{
    if (r.size() < 2) return negative(r[0], NRC_LENGTH);
    const uint8_t sub = r[1] & SUB_MASK;
    if (sub != SECURITY_SEED && sub != SECURITY_KEY) return negative(r[0], NRC_SUB_FUNCTION);
    if (sub == SECURITY_SEED && r.size() != 2) return negative(r[0], NRC_LENGTH);
    if (sub == SECURITY_KEY && r.size() != 2 + SEED_BYTES) return negative(r[0], NRC_LENGTH);
    // The default session refuses seed and key with 7F, after the length checks.
    if (session_ == SESSION_DEFAULT) return negative(r[0], NRC_SESSION);
    std::vector<uint8_t> a = {SID_SECURITY + POSITIVE, sub};
    if (sub == SECURITY_SEED) {
        // An unlocked ECU sends the seed 0.
        put_be32(a, unlocked_ ? 0 : spec_.seed);
        // An unlocked ECU's zero seed arms no key, so a key request that follows gets 24.
        seed_sent_ = !unlocked_;
        return a;
    }
    if (!seed_sent_) return negative(r[0], NRC_SEQUENCE);
    // Cleared before the comparison, so a wrong key needs a new seed: each seed allows one
    // attempt.
    seed_sent_ = false;
    // The key is seed XOR key_mask. With the defaults, 0x11223344 ^ 0x5A5A5A5A = 0x4B78691E, sent
    // as 27 02 4B 78 69 1E.
    if (get_be(&r[2], SEED_BYTES) != (spec_.seed ^ spec_.key_mask)) return negative(r[0], NRC_INVALID_KEY);
    unlocked_ = true;
    return a;
}

std::vector<uint8_t> UdsEcu::on_routine(const std::vector<uint8_t>& r, uint64_t at_us)
{
    (void)at_us;
    // The request needs the SID, the sub-function and a two-byte routine id.
    if (r.size() < 4) return negative(r[0], NRC_LENGTH);
    const uint8_t sub = r[1] & SUB_MASK;
    if (sub != ROUTINE_START && sub != ROUTINE_STOP && sub != ROUTINE_RESULTS)
        return negative(r[0], NRC_SUB_FUNCTION);
    const uint16_t rid = (uint16_t)((r[2] << 8) | r[3]);
    if (rid == ROUTINE_ERASE) {
        if (sub == ROUTINE_STOP) return negative(r[0], NRC_SUB_FUNCTION);
        if (session_ != SESSION_PROGRAMMING) return negative(r[0], NRC_CONDITIONS);
        if (!unlocked_) return negative(r[0], NRC_SECURITY);
        if (sub == ROUTINE_RESULTS) {
            // Results are given only after an erase; erased_ is never cleared by a reset or a
            // session change.
            if (!erased_) return negative(r[0], NRC_SEQUENCE);
            return {SID_ROUTINE + POSITIVE, sub, r[2], r[3], 0x00};
        }
        // memory_ may still be empty here, and then fill does nothing; the first transfer block
        // allocates it already erased.
        std::fill(memory_.begin(), memory_.end(), ERASED);
        erased_ = true;
        // The erase is done at once. The 78 makes isotp_received schedule the final positive
        // answer routine_ms later.
        return negative(r[0], NRC_PENDING);
    }
    if (rid == ROUTINE_CHECK) {
        if (sub != ROUTINE_START) return negative(r[0], NRC_SUB_FUNCTION);
        // The CRC covers the bytes received so far from the last download's address. Example:
        // 0x400 bytes sent to 0x10400 with memory_address 0x10000 give a CRC over memory_[0x400,
        // 0x800). With nothing received the answer is 0.
        uint32_t offset = download_address_ - spec_.memory_address;
        uint32_t crc = download_received_ == 0 ? 0 : crc32_ieee(&memory_[offset], download_received_);
        std::vector<uint8_t> a = {SID_ROUTINE + POSITIVE, sub, r[2], r[3]};
        put_be32(a, crc);
        return a;
    }
    return negative(r[0], NRC_RANGE);
}

std::vector<uint8_t> UdsEcu::on_download(const std::vector<uint8_t>& r)
{
    if (r.size() < 3) return negative(r[0], NRC_LENGTH);
    // In the format byte the high nibble is the size length and the low nibble the address length,
    // so 44 means four bytes each.
    const size_t size_bytes = r[2] >> 4;
    const size_t address_bytes = r[2] & 0x0F;
    if (size_bytes < 1 || size_bytes > 4 || address_bytes < 1 || address_bytes > 4)
        return negative(r[0], NRC_RANGE);
    // Example: 34 00 44 00 01 00 00 00 00 10 00 has 11 bytes, address 0x10000 and size 0x1000.
    if (r.size() != 3 + size_bytes + address_bytes) return negative(r[0], NRC_LENGTH);
    if (session_ != SESSION_PROGRAMMING) return negative(r[0], NRC_SESSION);
    if (!unlocked_) return negative(r[0], NRC_SECURITY);
    if (r[1] != 0x00) return negative(r[0], NRC_RANGE);   // no compression, no encryption
    if (download_active_) return negative(r[0], NRC_CONDITIONS);
    const uint32_t address = get_be(&r[3], address_bytes);
    const uint32_t size = get_be(&r[3 + address_bytes], size_bytes);
    // The 64-bit sum keeps a region near 2^32 from wrapping past the end check.
    if (size == 0 || address < spec_.memory_address ||
        (uint64_t)address + size > (uint64_t)spec_.memory_address + spec_.memory_size)
        return negative(r[0], NRC_RANGE);
    download_active_ = true;
    download_address_ = address;
    download_size_ = size;
    download_received_ = 0;
    download_seq_ = 1;
    // With the default max_block_length 0x0402 this answers 74 20 04 02. on_transfer compares the
    // whole request length, SID and counter included, against this value.
    return {SID_DOWNLOAD + POSITIVE, LENGTH_FORMAT_2, (uint8_t)(spec_.max_block_length >> 8),
            (uint8_t)(spec_.max_block_length & 0xFF)};
}

std::vector<uint8_t> UdsEcu::on_transfer(const std::vector<uint8_t>& r)
{
    // Example: with 0x0402 a block carries at most 1024 data bytes.
    if (r.size() < 2 || r.size() > spec_.max_block_length) return negative(r[0], NRC_LENGTH);
    if (session_ != SESSION_PROGRAMMING) return negative(r[0], NRC_SESSION);
    if (!download_active_) return negative(r[0], NRC_SEQUENCE);
    // A repeated block (its answer was lost) is acknowledged again.
    if (r[1] == (uint8_t)(download_seq_ - 1) && download_received_ > 0) return {SID_TRANSFER + POSITIVE, r[1]};
    if (r[1] != download_seq_) return negative(r[0], NRC_BLOCK_COUNTER);
    const uint32_t n = (uint32_t)(r.size() - 2);
    // A block may not run past the size announced in the 34 request.
    if (n == 0 || download_received_ + n > download_size_) return negative(r[0], NRC_RANGE);
    // Allocated at the first block with every byte erased, so unwritten bytes read 0xFF.
    if (memory_.empty())
        memory_.assign(spec_.memory_size, ERASED);
    // Written at the announced address, relative to the region start, plus the bytes already
    // received.
    std::copy(r.begin() + 2, r.end(),
              memory_.begin() + (ptrdiff_t)(download_address_ - spec_.memory_address + download_received_));
    download_received_ += n;
    ++download_seq_;
    return {SID_TRANSFER + POSITIVE, r[1]};
}

std::vector<uint8_t> UdsEcu::on_exit(const std::vector<uint8_t>& r)
{
    if (r.size() != 1) return negative(r[0], NRC_LENGTH);
    if (session_ != SESSION_PROGRAMMING) return negative(r[0], NRC_SESSION);
    // Exit is accepted only once exactly the announced size has arrived.
    if (!download_active_ || download_received_ != download_size_) return negative(r[0], NRC_SEQUENCE);
    download_active_ = false;
    return {SID_EXIT + POSITIVE};
}

std::vector<uint8_t> UdsEcu::on_tester_present(const std::vector<uint8_t>& r, bool* suppress)
{
    if (r.size() != 2) return negative(r[0], NRC_LENGTH);
    // Only sub-function 00 is accepted, with or without the suppress bit; 3E 80 gets no answer.
    if ((r[1] & SUB_MASK) != 0) return negative(r[0], NRC_SUB_FUNCTION);
    *suppress = (r[1] & SUPPRESS_POSITIVE) != 0;
    return {SID_TESTER_PRESENT + POSITIVE, 0x00};
}

}  // namespace sim
