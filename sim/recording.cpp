// Reading a recording: the log's frames by bus, the ISO 15765 messages in
// them, the identifier pairs those messages show, and what is left to replay.
#include "sim/recording.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "sim/asc_log.h"
#include "sim/candump_log.h"

namespace sim {

namespace {

// find_pairs looks back no further than this from an answer's first frame for its request.
constexpr uint64_t PAIR_WINDOW_US = 5000000;   // P2* of the slowest ECU
constexpr uint8_t SID_NEGATIVE = 0x7F;
constexpr uint8_t POSITIVE = 0x40;
constexpr uint8_t NRC_PENDING = 0x78;
// A first frame announcing no more than SF_MAX - pci bytes would fit a single frame, so it is
// ignored.
constexpr size_t SF_MAX = 7;                   // payload of a single frame, normal addressing
constexpr uint8_t SN_MASK = 0x0F;
constexpr uint8_t LOW_NIBBLE = 0x0F;
constexpr size_t FC_SIZE = 3;
// Normal addressing leaves `address` at this value, so keys then differ only by identifier and
// width.
constexpr int NO_ADDRESS = -1;
constexpr uint32_t FUNCTIONAL_11 = 0x7DF;
constexpr uint32_t FUNCTIONAL_29_MASK = 0x1FFF0000;   // 18DB<target><source>
constexpr uint32_t FUNCTIONAL_29_BASE = 0x18DB0000;
// The buses an ASC file's channels 1, 2, 3 are.
const char* const ASC_CHANNELS[BUS_COUNT] = {"1", "2", "3"};

// An identifier as ISO 15765 sees it: with the address byte in extended
// addressing.
struct Key {
    uint32_t id = 0;
    bool ext = false;
    int address = NO_ADDRESS;
    // The defaulted <=> also gives ==, and orders by id, ext and then address for use as a
    // std::map key.
    auto operator<=>(const Key&) const = default;
};

struct TpMessage {
    Key key;
    std::vector<uint8_t> payload;
    uint64_t first_us = 0;   // end of its first frame
    uint64_t last_us = 0;    // end of its last frame
};

// What the frames of one identifier showed.
struct Flow {
    std::vector<size_t> frames;   // those that are ISO 15765 frames
    bool fc_seen = false;
    bool segmented = false;       // first frames or flow control: a physical identifier
    uint8_t block_size = 0, stmin = 0;
    bool all_full = true;         // every frame 8 bytes long
    int pad = -1;                 // the byte after a short payload
};

struct Partial {
    bool active = false;
    std::vector<uint8_t> data;
    size_t length = 0;
    // Sequence number the next consecutive frame must carry.
    uint8_t sn = 0;
    uint64_t first_us = 0;
};

void note_padding(Flow& flow, const uint8_t* rest, size_t count)
{
    // Only the first padding seen is kept; a payload that fills its frame leaves nothing to note.
    if (count > 0 && flow.pad < 0) flow.pad = rest[0];
}

// The ISO 15765 messages of the frames not yet claimed, with the protocol
// byte at `pci` (0 normal, 1 extended addressing).
void reassemble(const std::vector<ReplayFrame>& frames, const std::vector<bool>& claimed, size_t pci,
                std::vector<TpMessage>* messages, std::map<Key, Flow>* flows)
{
    // One reassembly per key; a new first frame restarts it and a single frame abandons it.
    std::map<Key, Partial> partials;
    for (size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& f = frames[i].frame;
        const uint64_t t = frames[i].at_us;
        // In extended addressing a frame needs the address byte and at least the protocol byte.
        if (claimed[i] || f.len <= pci) continue;
        const Key key{f.id, f.ext, pci != 0 ? (int)f.data[0] : NO_ADDRESS};
        const uint8_t* d = f.data + pci;
        const size_t n = f.len - pci;
        Partial& p = partials[key];
        Flow* flow = nullptr;
        switch (d[0] & PCI_TYPE_MASK) {
        case PCI_SINGLE: {
            const size_t len = d[0] & LOW_NIBBLE;
            // A length of 0, or one longer than the bytes after the protocol byte, is not a single
            // frame; `flow` stays null, so the frame is not counted.
            if (len == 0 || len > n - 1) break;
            p.active = false;
            messages->push_back(TpMessage{key, std::vector<uint8_t>(d + 1, d + 1 + len), t, t});
            flow = &(*flows)[key];
            note_padding(*flow, d + 1 + len, n - 1 - len);
            break;
        }
        case PCI_FIRST: {
            // A first frame must fill its CAN frame, so after the protocol byte it holds 8 - pci
            // bytes.
            if (n != CAN_MAX_DATA - pci) break;
            // Twelve-bit length from the low nibble and the next byte: 10 14 announces 0x014 = 20
            // bytes.
            const size_t len = ((size_t)(d[0] & LOW_NIBBLE) << 8) | d[1];
            if (len <= SF_MAX - pci) break;
            p.active = true;
            // The first frame carries n - 2 payload bytes (6 in normal addressing, 5 in extended).
            p.data.assign(d + 2, d + n);
            p.length = len;
            p.sn = 1;
            p.first_us = t;
            flow = &(*flows)[key];
            flow->segmented = true;
            break;
        }
        case PCI_CONSECUTIVE: {
            // A consecutive frame with no first frame before it, or with the wrong sequence
            // number, abandons the message and is not counted.
            if (!p.active || (d[0] & SN_MASK) != p.sn) {
                p.active = false;
                break;
            }
            // Only the bytes still missing are taken and the rest is padding. For example, with 20
            // bytes announced, 6 come in the first frame, 7 in CF 1 and 7 in CF 2, and the message
            // is done.
            const size_t take = std::min(n - 1, p.length - p.data.size());
            p.data.insert(p.data.end(), d + 1, d + 1 + take);
            // Sequence numbers wrap from 15 to 0.
            p.sn = (uint8_t)((p.sn + 1) & SN_MASK);
            flow = &(*flows)[key];
            if (p.data.size() >= p.length) {
                p.active = false;
                messages->push_back(TpMessage{key, p.data, p.first_us, t});
                note_padding(*flow, d + 1 + take, n - 1 - take);
            }
            break;
        }
        case PCI_FLOW: {
            // Flow control needs status, block size and STmin; a status above FLOW_OVERFLOW is
            // ignored.
            if (n < FC_SIZE || (d[0] & LOW_NIBBLE) > FLOW_OVERFLOW) break;
            flow = &(*flows)[key];
            flow->segmented = true;
            // Only the first clear-to-send gives the block size and STmin; later ones, waits and
            // overflows are still counted as frames.
            if (!flow->fc_seen && (d[0] & LOW_NIBBLE) == FLOW_CTS) {
                flow->fc_seen = true;
                flow->block_size = d[1];
                flow->stmin = d[2];
            }
            break;
        }
        default: break;
        }
        // Only frames taken as ISO 15765 are listed, and find_pairs later claims these; a single
        // frame shorter than 8 bytes clears all_full.
        if (flow != nullptr) {
            flow->frames.push_back(i);
            if (f.len != CAN_MAX_DATA) flow->all_full = false;
        }
    }
}

// The service a message answers; false when it is no answer.
bool answered_service(const std::vector<uint8_t>& p, uint8_t* sid)
{
    if (p.empty()) return false;
    if (p[0] == SID_NEGATIVE) {
        // A bare 7F names no service.
        if (p.size() < 2) return false;
        *sid = p[1];
        return true;
    }
    // First bytes below 0x40 are requests; 0x62 answers 0x22, and 7F 22 31 answers 0x22 too.
    if (p[0] < POSITIVE) return false;
    *sid = (uint8_t)(p[0] - POSITIVE);
    return true;
}

bool is_pending(const std::vector<uint8_t>& p)
{
    return p.size() >= 3 && p[0] == SID_NEGATIVE && p[2] == NRC_PENDING;
}

bool is_usual_functional(const Key& k)
{
    // The usual functional identifiers: 11-bit 7DF, or 29-bit 18DB with any target and source.
    return k.ext ? (k.id & FUNCTIONAL_29_MASK) == FUNCTIONAL_29_BASE : k.id == FUNCTIONAL_11;
}

std::string hex_id(const Key& k)
{
    char b[16];
    snprintf(b, sizeof b, k.ext ? "%08X" : "%03X", (unsigned)k.id);
    return b;
}

void make_ecu(const std::string& bus, size_t pci, const Key& physical, const Key* functional, const Key& response,
              const std::vector<TpMessage>& messages, std::map<Key, Flow>& flows, Recording* out)
{
    RecordedEcuSpec e;
    e.bus = bus;
    // 29-bit identifiers get eight hex digits in the name, 11-bit ones three.
    e.name = "recorded " + hex_id(response);
    IsoTpConfig& c = e.isotp;
    c.request_id = physical.id;
    c.response_id = response.id;
    c.functional_id = functional != nullptr ? functional->id : 0;
    c.ext29 = response.ext;
    c.ext_addr = pci != 0;
    // The address bytes matter only in extended addressing; the keys' int addresses are narrowed
    // to bytes there.
    c.request_address = pci != 0 ? (uint8_t)physical.address : 0;
    c.response_address = pci != 0 ? (uint8_t)response.address : 0;
    // Flow control the ECU sent on its response identifier; operator[] adds a default Flow (block
    // size 0, STmin 0, no pad byte) when none was seen.
    const Flow& f = flows[response];
    c.block_size = f.block_size;
    c.stmin = f.stmin;
    // Padding is on only when every frame counted on the response identifier was 8 bytes long.
    c.padding = f.all_full;
    if (f.pad >= 0) c.pad_byte = (uint8_t)f.pad;
    // `open` is the exchange now taking answers, with SIZE_MAX before the first request; `done`
    // closes it to further answers.
    size_t open = SIZE_MAX;
    uint64_t request_end = 0;
    bool done = true;
    for (const TpMessage& m : messages) {
        // Each request on the physical or functional key opens a new exchange; an earlier one
        // keeps its answers, or none.
        if (m.key == physical || (functional != nullptr && m.key == *functional)) {
            e.exchanges.push_back(RecordedExchange{m.payload, {}});
            open = e.exchanges.size() - 1;
            request_end = m.last_us;
            done = false;
            continue;
        }
        uint8_t sid = 0;
        // Skips messages on other keys, answers before any request or after a final answer, and
        // non-answers or answers to another service.
        if (m.key != response || open == SIZE_MAX || done || !answered_service(m.payload, &sid) ||
            sid != e.exchanges[open].request[0])
            continue;
        e.exchanges[open].answers.push_back(
            RecordedAnswer{m.first_us > request_end ? m.first_us - request_end : 0, m.payload});
        // A response-pending answer keeps the exchange open for the final answer; any other answer
        // closes it, so repeated answers are not recorded.
        done = !is_pending(m.payload);
    }
    out->ecus.push_back(std::move(e));
}

// Pairs of one addressing mode; their frames are claimed.
void find_pairs(const std::string& bus, const std::vector<ReplayFrame>& frames, size_t pci, std::vector<bool>& claimed,
                Recording* out)
{
    std::vector<TpMessage> messages;
    std::map<Key, Flow> flows;
    reassemble(frames, claimed, pci, &messages, &flows);
    // Reassembly yields messages in the order of their last frames; sorting by first frames puts
    // them in the order they started, and ties keep that order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TpMessage& a, const TpMessage& b) { return a.first_us < b.first_us; });
    std::map<std::pair<Key, Key>, unsigned> evidence;   // (request, response)
    for (size_t j = 0; j < messages.size(); ++j) {
        const TpMessage& r = messages[j];
        uint8_t sid = 0;
        if (!answered_service(r.payload, &sid)) continue;
        // Walks back from the message just before the answer, so only the nearest fitting request
        // counts, once per answer.
        for (size_t k = j; k-- > 0;) {
            const TpMessage& m = messages[k];
            // Sorting by first_us keeps this difference from going negative.
            if (r.first_us - m.first_us > PAIR_WINDOW_US) break;
            // The request must have ended before the answer began, be on another identifier of the
            // same width and start with the answered service; payloads are never empty.
            if (m.last_us > r.first_us || m.key == r.key || m.key.ext != r.key.ext || m.payload[0] != sid) continue;
            // For example, 7E0 "22 F1 90" followed by 7E8 "62 F1 90 …" adds one to (7E0, 7E8).
            ++evidence[{m.key, r.key}];
            break;
        }
    }
    // Of two request identifiers of one answering identifier, the functional
    // one is answered on other identifiers too, or is the usual one (7DF,
    // 18DBxxxx), or never carried a segmented message.
    std::map<Key, std::vector<Key>> requests_of;
    std::map<Key, unsigned> answerers;
    for (const auto& [pair, count] : evidence) {
        (void)count;
        // requests_of lists each answering key's request keys in Key order; answerers counts how
        // many answering keys each request key has.
        requests_of[pair.second].push_back(pair.first);
        ++answerers[pair.first];
    }
    for (const auto& [response, requests] : requests_of) {
        if (answerers.count(response) != 0) continue;   // asks as well as answers: no ECU
        const Key* functional = nullptr;
        int best = 0;
        for (const Key& k : requests) {
            // For example, 7E8 answering both 7DF and 7E0: 7DF, also answered by 7E9, scores 4 + 2
            // + 1 = 7, which is more than 7E0 can score. A lone request key, or all scores of 0,
            // leaves no functional key.
            const int score = (answerers[k] > 1 ? 4 : 0) + (is_usual_functional(k) ? 2 : 0) +
                              (flows[k].segmented ? 0 : 1);
            // The score must be strictly higher, so on ties the first key in Key order wins.
            if (requests.size() > 1 && score > best) {
                best = score;
                // Points into `requests`, which stays put for this iteration.
                functional = &k;
            }
        }
        std::vector<const Key*> physical;
        for (const Key& k : requests)
            if (&k != functional) physical.push_back(&k);
        for (size_t i = 0; i < physical.size(); ++i)
            make_ecu(bus, pci, *physical[i], i == 0 ? functional : nullptr, response, messages, flows, out);
        // Claimed frames are skipped by the extended-addressing pass and left out of the replayed
        // track.
        for (const Key& k : requests)
            for (size_t i : flows[k].frames) claimed[i] = true;
        for (size_t i : flows[response].frames) claimed[i] = true;
    }
}

bool read_file(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is no error; only a failed read sets badbit.
    return !in.bad();
}

}  // namespace

void split_recording(const std::string& bus, const std::vector<ReplayFrame>& frames, Recording* out)
{
    std::vector<bool> claimed(frames.size(), false);
    // Normal addressing first, then extended addressing among the frames it left unclaimed.
    find_pairs(bus, frames, 0, claimed, out);
    find_pairs(bus, frames, 1, claimed, out);
    ReplayTrack track;
    track.bus = bus;
    for (size_t i = 0; i < frames.size(); ++i)
        if (!claimed[i]) track.frames.push_back(frames[i]);
    // A bus whose frames were all claimed gets no track.
    if (!track.frames.empty()) out->tracks.push_back(std::move(track));
}

bool parse_recording(const std::string& text, const std::string& bus, Recording* out, std::string* error)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text is not taken as candump and goes to the ASC reader.
    const bool candump = first != std::string::npos && text[first] == '(';
    std::vector<LogFrame> frames;
    LogError e;
    if (!(candump ? read_candump_log(text, &frames, &e) : read_asc_log(text, &frames, &e))) {
        *error = std::to_string(e.line) + ": " + e.what;
        return false;
    }
    if (frames.empty()) {
        *error = "holds no CAN frames";
        return false;
    }
    std::vector<ReplayFrame> by_bus[BUS_COUNT];
    uint64_t start = UINT64_MAX;
    // Offsets count from the earliest time stamp, which need not be on the first line.
    for (const LogFrame& f : frames) start = std::min(start, f.time_us);
    for (const LogFrame& f : frames) {
        int b = -1;
        if (!bus.empty()) {
            // With a named bus, every frame must share the first frame's interface or channel, and
            // all go to that bus.
            if (f.channel != frames[0].channel) {
                *error = std::to_string(f.line) + ": a second " + (candump ? "interface" : "channel") + ", " +
                         f.channel + " after " + frames[0].channel + ": bus=" + bus +
                         " takes a file of one only";
                return false;
            }
            b = bus_index(bus);
        } else if (candump) {
            b = bus_index(f.channel);
            if (b < 0) {
                *error = std::to_string(f.line) + ": interface " + f.channel +
                         " is not hs, ms or sw (name the bus: FILE,bus=hs)";
                return false;
            }
        } else {
            // ASC channels must match "1", "2" or "3" exactly.
            for (int i = 0; i < BUS_COUNT; ++i)
                if (f.channel == ASC_CHANNELS[i]) b = i;
            if (b < 0) {
                *error = std::to_string(f.line) + ": channel " + f.channel +
                         " is not 1, 2 or 3 (hs, ms, sw; or name the bus: FILE,bus=hs)";
                return false;
            }
        }
        // Reached with b < 0 only when the named bus is not one bus_index knows; the error comes
        // at the first frame.
        if (b < 0) {
            *error = "bus " + bus + " is not hs, ms or sw";
            return false;
        }
        by_bus[b].push_back(ReplayFrame{f.time_us - start, f.frame});
    }
    for (int b = 0; b < BUS_COUNT; ++b) {
        if (by_bus[b].empty()) continue;
        // Time order, with frames of equal time keeping their order in the file.
        std::stable_sort(by_bus[b].begin(), by_bus[b].end(),
                         [](const ReplayFrame& x, const ReplayFrame& y) { return x.at_us < y.at_us; });
        // Buses are split in index order, so `out` gets their ECUs and tracks in that order.
        split_recording(BUS_NAMES[b], by_bus[b], out);
    }
    return true;
}

bool load_recordings(const std::vector<ReplaySource>& sources, VehicleSpec* vehicle, std::string* error)
{
    // Everything is gathered here first and the vehicle is changed only once every file has
    // parsed, so a failure leaves it as it was.
    Recording all;
    std::string taken[BUS_COUNT];   // the file each bus is replayed from
    for (const ReplaySource& s : sources) {
        std::string text;
        if (!read_file(s.path, &text)) {
            *error = "cannot read " + s.path;
            return false;
        }
        Recording r;
        std::string why;
        if (!parse_recording(text, s.bus, &r, &why)) {
            // "FILE:LINE: what", or "FILE: what" about the whole file.
            *error = s.path + (isdigit((unsigned char)why[0]) ? ":" : ": ") + why;
            return false;
        }
        std::vector<std::string> buses;
        for (const RecordedEcuSpec& e : r.ecus) buses.push_back(e.bus);
        for (const ReplayTrack& t : r.tracks) buses.push_back(t.bus);
        for (const std::string& b : buses) {
            const int i = bus_index(b);
            // Several ECUs or a track from one file may share a bus; a second file on the same bus
            // is an error.
            if (!taken[i].empty() && taken[i] != s.path) {
                *error = s.path + ": bus " + b + " is replayed from " + taken[i] + " already";
                return false;
            }
            taken[i] = s.path;
        }
        all.ecus.insert(all.ecus.end(), r.ecus.begin(), r.ecus.end());
        all.tracks.insert(all.tracks.end(), r.tracks.begin(), r.tracks.end());
    }
    std::vector<UdsEcuSpec> kept;
    for (const UdsEcuSpec& b : vehicle->ecus) {
        bool replaced = false;
        // A built-in ECU goes when a recorded ECU is on its bus with the same identifier width and
        // shares its request or its response identifier.
        for (const RecordedEcuSpec& r : all.ecus)
            replaced = replaced || (b.bus == r.bus && b.isotp.ext29 == r.isotp.ext29 &&
                                    (b.isotp.request_id == r.isotp.request_id ||
                                     b.isotp.response_id == r.isotp.response_id));
        if (!replaced) kept.push_back(b);
    }
    // The vehicle's option applies to every recorded ECU, whatever its file.
    for (RecordedEcuSpec& e : all.ecus) e.silent_unknown = vehicle->replay_unknown_silent;
    vehicle->ecus = std::move(kept);
    vehicle->recorded_ecus.insert(vehicle->recorded_ecus.end(), all.ecus.begin(), all.ecus.end());
    vehicle->replay_tracks.insert(vehicle->replay_tracks.end(), all.tracks.begin(), all.tracks.end());
    return true;
}

bool parse_replay_source(const std::string& text, ReplaySource* source)
{
    ReplaySource s;
    s.path = text;
    // The last comma starts an option only when an '=' follows it, so "a,b.log" stays a path and
    // "x.log,bus=ms" gives path x.log and bus ms.
    const size_t comma = text.rfind(',');
    if (comma != std::string::npos && text.find('=', comma) != std::string::npos) {
        const std::string option = text.substr(comma + 1);
        // A prefix test: an option other than bus= fails, for example "x.log,foo=1".
        if (option.rfind("bus=", 0) != 0) return false;
        s.bus = option.substr(4);
        s.path = text.substr(0, comma);
        if (bus_index(s.bus) < 0) return false;
    }
    // For example, ",bus=hs" names no file and fails.
    if (s.path.empty()) return false;
    *source = s;
    return true;
}

}  // namespace sim
