// An ECU on the K-line. It wakes up either by an ISO 9141-2 five-baud
// initialisation (its address at 5 baud; it answers 0x55 and its two key
// bytes after W1/W2/W3, takes the tester's inverted key byte 2 and answers
// with its inverted address after W4) or by an ISO 14230 fast
// initialisation (the wake-up pattern, then StartCommunication to its
// address, answered with the positive response and the 14230 key bytes).
// Then it answers requests after P2 with its header and checksum:
//   ISO 9141-2:  68 6A F1 <data> CS   ->  48 6B <ecu> <answer> CS
//   ISO 14230:   80|L <ecu> F1 <data> CS (or C0|L <init address> F1 ...)
//                                     ->  80|L F1 <ecu> <answer> CS
// Services: 01 00 / 01 0C / 01 0D (OBD data), 3E tester present, 81 start
// and 82 stop communication, 1A 90 the VIN (ISO 14230); others 7F SID 11.
// A request with a wrong checksum, or to another address, gets no answer;
// after P3max (5 s) without a request the ECU sleeps again.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/ecu_faults.h"
#include "sim/timeline.h"

namespace sim {

struct KLineEcuSpec {
    std::string name = "kline";
    uint8_t init_address = 0x33;   // five-baud address; also the functional address
    uint8_t ecu_address = 0x10;    // physical address, source of its answers
    uint8_t kb1 = 0x08;            // five-baud key bytes (ISO 9141-2)
    uint8_t kb2 = 0x08;
    uint8_t fast_kb1 = 0xEF;       // key bytes of the StartCommunication answer
    uint8_t fast_kb2 = 0x8F;
    uint32_t baud = 10400;
    uint32_t w1_ms = 60;           // address -> 0x55
    uint32_t w2_ms = 10;           // between 0x55, key byte 1 and key byte 2
    uint32_t w4_ms = 30;           // inverted key byte 2 -> inverted address
    uint32_t p2_ms = 30;           // request -> answer
    std::string vin = "VXLSIM00000000002";
};

inline constexpr uint8_t KLINE_SYNC = 0x55;
inline constexpr uint8_t KLINE_TESTER = 0xF1;
inline constexpr uint32_t KLINE_P3_MAX_US = 5000000;

class KLineEcu : public KLineNode, public TimedNode {
public:
    enum class Mode : uint8_t { asleep, keys_sent, iso9141, iso14230 };

    KLineEcu(Timeline& timeline, EcuFaults& faults, const KLineEcuSpec& spec);
    void connect(KLine* line) { line_ = line; }
    Mode mode() const { return mode_; }
    uint64_t requests() const { return requests_; }

    void kline_message(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us) override;
    void kline_address(uint8_t address, uint64_t end_us) override;
    void kline_wake_up(uint64_t end_us) override;
    void on_timer(uint32_t tag, uint64_t at_us) override;

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        uint32_t gap_us;
        Mode then;             // mode after it has been sent
    };
    void later(uint64_t at_us, std::vector<uint8_t> bytes, uint32_t gap_us, Mode then);
    std::vector<uint8_t> serve(const std::vector<uint8_t>& request, bool* stop);
    void request(const std::vector<uint8_t>& data, uint8_t tester, uint64_t at_us);

    Timeline& timeline_;
    EcuFaults& faults_;
    KLineEcuSpec spec_;
    KLine* line_ = nullptr;
    Mode mode_ = Mode::asleep;
    bool woken_ = false;          // a wake-up pattern came; StartCommunication is due
    uint64_t last_us_ = 0;
    uint64_t requests_ = 0;
    std::map<uint32_t, Pending> pending_;
    uint32_t next_tag_ = 0;
};

// Sum of the bytes modulo 256, the K-line checksum.
uint8_t kline_checksum(const uint8_t* bytes, size_t count);

}  // namespace sim
