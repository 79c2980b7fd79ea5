// Reading a vehicle file with nlohmann-json, checking every member's type so
// that a wrong file gives a reason, not an exception.
#include "sim/vehicle_file.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace sim {

namespace {

using json = nlohmann::json;

// Reads members of one object, remembering the first problem.
class Reader {
public:
    // The object is held by reference, so the json must outlive the Reader. A non-object is
    // reported at once under the Reader's own name, such as "ecus[0] is not an object".
    Reader(const json& obj, std::string where, std::string* error) : obj_(obj), where_(std::move(where)), error_(error)
    {
        if (!obj_.is_object()) fail("", "is not an object");
    }
    bool ok() const { return ok_; }
    // Only the first failure reaches *error, so the reason names the first problem, and later
    // failures just keep ok() false. Returning false lets callers write return r.fail(...). With
    // where_ "ecus[0]" and key "bus", the name is "ecus[0].bus".
    bool fail(const std::string& key, const std::string& why)
    {
        // Members of the file's top level are named without a leading dot.
        const std::string name = key.empty() ? where_ : where_.empty() ? key : where_ + "." + key;
        if (ok_) *error_ = name + " " + why;
        ok_ = false;
        return false;
    }
    // Every member must be one of `known`.
    void only(std::initializer_list<const char*> known)
    {
        // A non-object has already failed in the constructor, and that report stays the reason.
        if (!obj_.is_object()) return;
        for (auto it = obj_.begin(); it != obj_.end(); ++it) {
            bool found = false;
            for (const char* k : known) found = found || it.key() == k;
            // Every unknown member fails, but only the first one is reported. At the top level the
            // message ends with "of the vehicle".
            if (!found) fail(it.key(), "is not a member of " + (where_.empty() ? std::string("the vehicle") : where_));
        }
    }
    // This is false for a non-object, so every reader below does nothing and leaves its output as
    // it was.
    bool has(const char* key) const { return obj_.is_object() && obj_.contains(key); }
    const json& at(const char* key) const { return obj_.at(key); }

    // A number: JSON number, or hex text.
    template <typename T>
    void number(const char* key, T* out, uint64_t max)
    {
        // An absent member leaves *out at its prior value, which is how omitted members keep their
        // defaults.
        if (!has(key)) return;
        const json& v = obj_.at(key);
        uint64_t n = 0;
        // Negative and fractional JSON numbers are not unsigned, so they fall through to "is not a
        // number".
        if (v.is_number_unsigned()) {
            n = v.get<uint64_t>();
        } else if (v.is_string()) {
            std::string s = v.get<std::string>();
            if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
            char* end = nullptr;
            n = s.empty() ? 0 : strtoull(s.c_str(), &end, 16);
            // Short-circuiting keeps end from being read for an empty string. Any character
            // strtoull stops at, such as the G in "12G", leaves *end nonzero.
            if (s.empty() || *end != '\0') {
                fail(key, "is not a hex number");
                return;
            }
        } else {
            fail(key, "is not a number");
            return;
        }
        // On every failure path *out is left untouched.
        if (n > max) {
            fail(key, "is too large");
            return;
        }
        *out = (T)n;
    }
    // A count in decimal: JSON number only.
    template <typename T>
    void count(const char* key, T* out, uint64_t max)
    {
        if (!has(key)) return;
        const json& v = obj_.at(key);
        // Unlike number(), a string is refused here, so "10" as a count is an error rather than
        // sixteen.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
            fail(key, "is not a number up to " + std::to_string(max));
            return;
        }
        *out = (T)v.get<uint64_t>();
    }
    void flag(const char* key, bool* out)
    {
        if (!has(key)) return;
        if (!obj_.at(key).is_boolean()) {
            fail(key, "is not true or false");
            return;
        }
        *out = obj_.at(key).get<bool>();
    }
    void text(const char* key, std::string* out)
    {
        if (!has(key)) return;
        if (!obj_.at(key).is_string()) {
            fail(key, "is not text");
            return;
        }
        *out = obj_.at(key).get<std::string>();
    }
    // Spaces are dropped first, so "03 22 F1 90" gives four bytes. max counts bytes, not digits,
    // and an odd number of digits is refused.
    void bytes(const char* key, std::vector<uint8_t>* out, size_t max)
    {
        if (!has(key)) return;
        std::string s;
        text(key, &s);
        std::string digits;
        for (char c : s)
            if (c != ' ') digits.push_back(c);
        if (digits.size() % 2 != 0 || digits.size() / 2 > max) {
            fail(key, "is not hex bytes (at most " + std::to_string(max) + ")");
            return;
        }
        std::vector<uint8_t> v;
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            std::string pair = digits.substr(i, 2);
            // Each pair is parsed on its own, so a non-hex character in it stops strtoul and is
            // caught through *end.
            unsigned long b = strtoul(pair.c_str(), &end, 16);
            if (*end != '\0') {
                fail(key, "is not hex bytes");
                return;
            }
            v.push_back((uint8_t)b);
        }
        *out = v;
    }

private:
    const json& obj_;
    std::string where_;
    std::string* error_;
    bool ok_ = true;
};

bool read_bus_name(Reader& r, const char* key, std::string* bus)
{
    // Starting from the current name means an absent key keeps that name, which is still checked.
    // A refused name leaves *bus unchanged.
    std::string name = *bus;
    r.text(key, &name);
    if (bus_index(name) < 0) return r.fail(key, "is not hs, ms or sw");
    *bus = name;
    return true;
}

bool read_did(const json& j, const std::string& where, DataIdentifier* d, std::string* error)
{
    Reader r(j, where, error);
    r.only({"id", "data", "text", "writable"});
    // id has no default, so a DID without one is refused before anything else is read.
    if (!r.has("id")) return r.fail("id", "is missing");
    r.number("id", &d->id, 0xFFFF);
    r.bytes("data", &d->data, ISOTP_MAX_PAYLOAD - 3);
    // Text, when present, replaces whatever data gave with its characters as bytes.
    if (r.has("text")) {
        std::string t;
        r.text("text", &t);
        d->data.assign(t.begin(), t.end());
    }
    r.flag("writable", &d->writable);
    // This check also covers text, which has no length limit of its own, and it refuses a DID with
    // no bytes at all.
    if (r.ok() && (d->data.empty() || d->data.size() > ISOTP_MAX_PAYLOAD - 3))
        return r.fail("data", "must hold 1 to 4092 bytes");
    return r.ok();
}

bool read_ecu(const json& j, const std::string& where, UdsEcuSpec* e, std::string* error)
{
    Reader r(j, where, error);
    r.only({"name", "bus", "request_id", "response_id", "functional_id", "ext29", "request_address",
            "response_address", "block_size", "stmin", "padding", "response_delay_ms", "routine_ms", "vin", "seed",
            "key_mask", "memory_address", "memory_size", "max_block_length", "length_dids", "dids"});
    r.text("name", &e->name);
    read_bus_name(r, "bus", &e->bus);
    IsoTpConfig& c = e->isotp;
    r.flag("ext29", &c.ext29);
    // ext29 is read before the identifiers so that their limit follows it: "18DA10F1" passes only
    // with ext29 true.
    const uint64_t id_max = c.ext29 ? CAN_EXT_ID_MASK : CAN_STD_ID_MASK;
    r.number("request_id", &c.request_id, id_max);
    r.number("response_id", &c.response_id, id_max);
    r.number("functional_id", &c.functional_id, id_max);
    // Both addresses must be present or neither, and their presence alone switches extended
    // addressing on.
    if (r.has("request_address") != r.has("response_address"))
        return r.fail("request_address", "and response_address come together (extended addressing)");
    c.ext_addr = r.has("request_address");
    r.number("request_address", &c.request_address, 0xFF);
    r.number("response_address", &c.response_address, 0xFF);
    r.count("block_size", &c.block_size, 0xFF);
    r.number("stmin", &c.stmin, 0xFF);
    r.flag("padding", &c.padding);
    r.count("response_delay_ms", &e->response_delay_ms, 60000);
    r.count("routine_ms", &e->routine_ms, 60000);
    r.text("vin", &e->vin);
    r.number("seed", &e->seed, 0xFFFFFFFF);
    r.number("key_mask", &e->key_mask, 0xFFFFFFFF);
    r.number("memory_address", &e->memory_address, 0xFFFFFFFF);
    r.number("memory_size", &e->memory_size, 0x1000000);
    r.count("max_block_length", &e->max_block_length, ISOTP_MAX_PAYLOAD);
    r.flag("length_dids", &e->length_dids);
    // This applies whether the value was given or left at the spec's default.
    if (r.ok() && e->max_block_length < 3) return r.fail("max_block_length", "is below 3");
    if (r.has("dids")) {
        if (!r.at("dids").is_array()) return r.fail("dids", "is not a list");
        // A given list replaces the DIDs. Each DID gets its own Reader named like
        // "ecus[0].dids[1]" that shares *error, and checking the outer ok() first keeps an earlier
        // reason from being overwritten.
        e->dids.clear();
        size_t i = 0;
        for (const json& d : r.at("dids")) {
            DataIdentifier did;
            if (!r.ok() || !read_did(d, where + ".dids[" + std::to_string(i++) + "]", &did, error)) return false;
            e->dids.push_back(did);
        }
    }
    return r.ok();
}

bool read_kline_ecu(const json& j, const std::string& where, KLineEcuSpec* k, std::string* error)
{
    Reader r(j, where, error);
    r.only({"name", "init_address", "ecu_address", "key_bytes", "fast_key_bytes", "baud", "w1_ms", "w2_ms", "w4_ms",
            "p2_ms", "vin"});
    r.text("name", &k->name);
    r.number("init_address", &k->init_address, 0xFF);
    r.number("ecu_address", &k->ecu_address, 0xFF);
    std::vector<uint8_t> kb;
    // A limit of 2 still lets one byte or none through, hence the exact count below. kb1 and kb2
    // change only on success.
    r.bytes("key_bytes", &kb, 2);
    if (r.has("key_bytes") && r.ok()) {
        if (kb.size() != 2) return r.fail("key_bytes", "is not two bytes");
        k->kb1 = kb[0];
        k->kb2 = kb[1];
    }
    kb.clear();
    r.bytes("fast_key_bytes", &kb, 2);
    if (r.has("fast_key_bytes") && r.ok()) {
        if (kb.size() != 2) return r.fail("fast_key_bytes", "is not two bytes");
        k->fast_kb1 = kb[0];
        k->fast_kb2 = kb[1];
    }
    r.count("baud", &k->baud, 1000000);
    r.count("w1_ms", &k->w1_ms, 60000);
    r.count("w2_ms", &k->w2_ms, 60000);
    r.count("w4_ms", &k->w4_ms, 60000);
    r.count("p2_ms", &k->p2_ms, 60000);
    r.text("vin", &k->vin);
    // A zero baud is refused whether it was given or left at the default.
    if (r.ok() && k->baud == 0) return r.fail("baud", "is 0");
    return r.ok();
}

bool read_background(const json& j, const std::string& where, BackgroundFrame* b, std::string* error)
{
    Reader r(j, where, error);
    r.only({"bus", "id", "ext29", "data", "period_ms"});
    read_bus_name(r, "bus", &b->bus);
    r.flag("ext29", &b->frame.ext);
    // ext29 is read first, as in read_ecu, so the identifier's limit follows it.
    r.number("id", &b->frame.id, b->frame.ext ? CAN_EXT_ID_MASK : CAN_STD_ID_MASK);
    std::vector<uint8_t> data;
    r.bytes("data", &data, CAN_MAX_DATA);
    // An absent data member leaves the frame with length 0.
    b->frame.len = (uint8_t)data.size();
    for (size_t i = 0; i < data.size(); ++i) b->frame.data[i] = data[i];
    r.count("period_ms", &b->period_ms, 3600000);
    if (r.ok() && b->period_ms == 0) return r.fail("period_ms", "is 0");
    return r.ok();
}

// {"file": "drive.log", "bus": "hs"} or just "drive.log".
bool read_replay(const json& j, const std::string& where, ReplaySource* s, std::string* error)
{
    // A bare string names the file and keeps the source's default bus.
    if (j.is_string()) {
        s->path = j.get<std::string>();
    } else {
        Reader r(j, where, error);
        r.only({"file", "bus"});
        if (!r.has("file")) return r.fail("file", "is missing");
        r.text("file", &s->path);
        if (r.has("bus")) read_bus_name(r, "bus", &s->bus);
        if (!r.ok()) return false;
    }
    // An empty name is refused in both forms. The error is written directly because the string
    // form has no Reader.
    if (s->path.empty()) {
        *error = where + " names no file";
        return false;
    }
    return true;
}

template <typename T, typename F>
bool read_list(Reader& r, const char* key, std::vector<T>* out, F read_one, std::string* error)
{
    // An absent list keeps what *out holds. A given list, even an empty one, replaces it whole,
    // but only after every item reads without error. Item names such as "ecus[2]" are extended by
    // nested readers to "ecus[2].bus".
    if (!r.has(key)) return r.ok();
    if (!r.at(key).is_array()) return r.fail(key, "is not a list");
    std::vector<T> items;
    size_t i = 0;
    for (const json& j : r.at(key)) {
        // Each item starts from its type's default, not from a built-in entry.
        T item = T();
        if (!read_one(j, std::string(key) + "[" + std::to_string(i++) + "]", &item, error)) return false;
        items.push_back(item);
    }
    *out = items;
    return true;
}

}  // namespace

bool parse_vehicle(const std::string& text, VehicleSpec* spec, std::string* error)
{
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    // Work happens on a copy of the built-in vehicle, so *spec is left as it was on any failure.
    VehicleSpec v = default_vehicle();
    Reader r(doc, "", error);
    r.only({"buses", "background", "ecus", "kline_ecus", "background_frames", "replay", "replay_loop",
            "replay_unknown"});
    if (r.has("buses")) {
        // Reasons from this Reader read like "buses.hs is 0".
        Reader b(r.at("buses"), "buses", error);
        b.only({"hs", "ms", "sw"});
        for (int i = 0; i < BUS_COUNT; ++i) b.count(BUS_NAMES[i], &v.bus_rates[i], 1000000);
        // Stopping at the first failure keeps the first reason, whether it was a bad count or a
        // zero rate.
        for (int i = 0; i < BUS_COUNT && b.ok(); ++i)
            if (v.bus_rates[i] == 0) b.fail(BUS_NAMES[i], "is 0");
        if (!b.ok()) return false;
    }
    r.flag("background", &v.background_on);
    r.flag("replay_loop", &v.replay_loop);
    if (r.has("replay_unknown")) {
        std::string u;
        r.text("replay_unknown", &u);
        if (r.ok() && u != "silent" && u != "negative") r.fail("replay_unknown", "is not silent or negative");
        // This is set even when the text failed, but v is then discarded by the return below.
        v.replay_unknown_silent = u == "silent";
    }
    if (!r.ok()) return false;
    if (!read_list(r, "replay", &v.replay_sources, read_replay, error)) return false;
    if (!read_list(r, "ecus", &v.ecus, read_ecu, error)) return false;
    if (!read_list(r, "kline_ecus", &v.kline_ecus, read_kline_ecu, error)) return false;
    if (!read_list(r, "background_frames", &v.background, read_background, error)) return false;
    *spec = v;
    return true;
}

bool load_vehicle_file(const std::string& path, VehicleSpec* spec, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!parse_vehicle(text, spec, error)) {
        *error = path + ": " + *error;
        return false;
    }
    // Recordings named by the file are found beside it.
    const size_t slash = path.rfind('/');
    // Relative names are joined to the file's directory: "cars/a.json" naming "drive.log" gives
    // "cars/drive.log". Absolute names are left alone, and a path without a slash changes nothing.
    if (slash != std::string::npos)
        for (ReplaySource& s : spec->replay_sources)
            if (!s.path.empty() && s.path[0] != '/') s.path = path.substr(0, slash + 1) + s.path;
    return true;
}

}  // namespace sim
