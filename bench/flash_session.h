// A UDS flash download into the simulated engine ECU through the 04.04 front
// end's operations: the session that bench/flash_bench.cpp times on Linux
// and bench/flash_wine.cpp runs through the Windows libraries under Wine.
// It needs only the operations (Api0404) and the ECU's download settings.
//
// One session: 10 02, 27 01 and 27 02 (seed XOR mask), 31 01 FF 00 (erase:
// 7F 31 78 first, waited through), 34 for the image, one 36 of 1024 data
// bytes per block with the block counter, 37, 31 01 02 02 (its CRC-32 must
// be that of the bytes sent: a download that went wrong measures nothing),
// 11 01.
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/api0404.h"

namespace flash {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kRequestId = 0x7E0;
constexpr unsigned long kResponseId = 0x7E8;
constexpr uint32_t kBlockData = 1024;      // data bytes of one 36 request
constexpr size_t kIdField = 4;             // Data[0..3]: the identifier

// What the ECU's download needs from the host.
struct Target {
    uint32_t key_mask;         // the key is the seed XOR this
    uint32_t memory_address;   // where the 34 request puts the image
};

// The session's side of the channel: it writes, and reads its answers
// itself, or takes them from `next_answer` when that is set (another
// thread's reads).
struct Client {
    const Api0404* api = nullptr;
    unsigned long channel = 0;
    bool (*next_answer)(Client& c, Clock::time_point deadline, std::vector<uint8_t>* answer) =
        nullptr;
    void* context = nullptr;   // for next_answer
    std::unique_ptr<PASSTHRU_MSG> out = std::make_unique<PASSTHRU_MSG>();
    std::unique_ptr<PASSTHRU_MSG> in = std::make_unique<PASSTHRU_MSG>();
    std::string error;
};

struct SessionTimes {
    double transfer_s = 0;   // first 36 written to the last 76 read
    double session_s = 0;    // 10 02 written to 51 01 read
};

// An ISO 15765 message to `id` with `size` data bytes, padded frames.
void SetMessage(PASSTHRU_MSG* msg, unsigned long id, const uint8_t* data, size_t size);

// A whole message from the ECU: not an echo, not a first-frame indication.
bool IsAnswer(const PASSTHRU_MSG& msg);

// `bytes` pseudo-random bytes (a whole number of blocks).
std::vector<uint8_t> MakeImage(uint32_t bytes);

// The library's last error text.
std::string LastError(const Api0404& api);

// Opens the device on `port`, connects ISO 15765 at `rate` and starts the
// engine ECU's flow-control filter; false with the reason in `error`.
bool OpenChannel(const Api0404& api, const char* port, unsigned long rate, unsigned long* device,
                 unsigned long* channel, std::string* error);

// Runs the session; false with the reason in c.error.
bool FlashSession(Client& c, const Target& target, const std::vector<uint8_t>& image,
                  SessionTimes* times);

}  // namespace flash
