// A UDS server on ISO 15765: one ECU on a CAN bus with its own ISO-TP
// endpoint. Services (requests and answers byte-exact in sim/README.md):
//   10 session control (01 default, 02 programming, 03 extended)
//   11 ECU reset (01 hard, 03 soft)
//   22 read data by identifier (several identifiers per request)
//   2E write data by identifier (writable identifiers, security unlocked)
//   27 security access (01 seed, 02 key = seed XOR key_mask), not in the
//      default session
//   31 routine control: FF00 erase memory (programming session, unlocked;
//      answered 78 "response pending" first, then after routine_ms), 0202
//      check memory (CRC-32 of the bytes downloaded)
//   34/36/37 download into the ECU's memory (programming session,
//      unlocked), block length as announced in the 74 answer
//   3E tester present
// Negative answers 7F SID NRC: 11 service not supported, 12 sub-function
// not supported, 13 wrong length, 14 answer too long, 22 conditions not
// correct, 24 request sequence error, 31 request out of range, 33 security
// access denied, 35 invalid key, 73 wrong block sequence counter, 78
// response pending, 7F service not supported in the active session. To a
// functional request the ECU answers only positively or with other codes
// than 11, 12, 31.
//
// Data identifiers: F190 the VIN (17 bytes), F186 the active session,
// 0100 four writable bytes, D000 + n (n = 1 .. 4092) n bytes 00 01 02 ...
// (byte i is i mod 256), and those of the vehicle file.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/ecu_faults.h"
#include "sim/isotp.h"
#include "sim/isotp_node.h"
#include "sim/timeline.h"

namespace sim {

struct DataIdentifier {
    uint16_t id = 0;
    std::vector<uint8_t> data;
    bool writable = false;
};

inline constexpr const char* DEFAULT_VIN = "VXLSIM00000000001";
inline constexpr uint16_t DID_VIN = 0xF190;
inline constexpr uint16_t DID_ACTIVE_SESSION = 0xF186;
inline constexpr uint16_t DID_WRITABLE = 0x0100;
inline constexpr uint16_t DID_LENGTH_BASE = 0xD000;   // D000 + n: n bytes
inline constexpr uint16_t DID_LENGTH_MAX = 4092;      // answer of 4095 bytes
inline constexpr uint16_t ROUTINE_ERASE = 0xFF00;
inline constexpr uint16_t ROUTINE_CHECK = 0x0202;
inline constexpr uint32_t S3_SERVER_US = 5000000;     // non-default session without requests

struct UdsEcuSpec {
    std::string name = "engine";
    std::string bus = "hs";                 // hs, ms or sw
    IsoTpConfig isotp;
    uint32_t response_delay_ms = 2;
    uint32_t routine_ms = 200;              // erase memory
    std::string vin = DEFAULT_VIN;
    std::vector<DataIdentifier> dids;       // added to (or replacing) the built-in ones
    bool length_dids = true;                // D001 .. DFFC
    uint32_t seed = 0x11223344;
    uint32_t key_mask = 0x5A5A5A5A;
    uint32_t memory_address = 0x00010000;   // download region
    uint32_t memory_size = 0x00040000;
    uint16_t max_block_length = 0x0402;     // announced in the 74 answer
};

class UdsEcu : public IsoTpNode {
public:
    // `spec` is kept by reference and must outlive the ECU.
    UdsEcu(Timeline& timeline, EcuFaults& faults, const UdsEcuSpec& spec);
    const UdsEcuSpec& spec() const { return spec_; }

    void isotp_received(const std::vector<uint8_t>& payload, bool functional, uint64_t at_us) override;

    // State, for tests.
    uint8_t session() const { return session_; }
    bool unlocked() const { return unlocked_; }
    uint64_t requests() const { return requests_; }
    uint32_t downloaded() const { return download_received_; }
    // The download region; empty, every byte erased, until the first block arrives.
    const std::vector<uint8_t>& memory() const { return memory_; }
    // The answer the ECU gives to `request` now (no timing, no faults).
    std::vector<uint8_t> answer_now(const std::vector<uint8_t>& request, uint64_t at_us);

private:
    const DataIdentifier* find_did(uint16_t id) const;
    std::vector<uint8_t> did_data(uint16_t id, bool* found) const;
    std::vector<uint8_t> negative(uint8_t sid, uint8_t nrc) const;
    std::vector<uint8_t> on_session(const std::vector<uint8_t>& r, bool* suppress);
    std::vector<uint8_t> on_reset(const std::vector<uint8_t>& r, bool* suppress);
    std::vector<uint8_t> on_read(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_write(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_security(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_routine(const std::vector<uint8_t>& r, uint64_t at_us);
    std::vector<uint8_t> on_download(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_transfer(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_exit(const std::vector<uint8_t>& r);
    std::vector<uint8_t> on_tester_present(const std::vector<uint8_t>& r, bool* suppress);

    const UdsEcuSpec& spec_;   // the vehicle's description, which outlives the ECU

    uint8_t session_ = 1;
    bool unlocked_ = false;
    bool seed_sent_ = false;
    uint64_t last_request_us_ = 0;
    uint64_t requests_ = 0;
    std::vector<DataIdentifier> writable_;         // current values of writable identifiers
    std::vector<uint8_t> memory_;   // made at the first block: most ECUs never take one
    bool erased_ = false;
    bool download_active_ = false;
    uint32_t download_address_ = 0, download_size_ = 0, download_received_ = 0;
    uint8_t download_seq_ = 1;
};

}  // namespace sim
