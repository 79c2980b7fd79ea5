// The flash download of bench/flash_bench.cpp through the Windows front end,
// for a run under Wine (tests/wine/run.sh): vexilor0404.dll loaded with
// LoadLibrary, one session of the given size against the simulated engine
// ECU on the given port, its times printed. A figure for the record: the
// runner never passes or fails on it.
//
//   flash_wine <dll> <port name> <bus rate> <key mask> <memory address> <KB>
//
// The rate, the key mask and the address are the simulated ECU's, which
// `flash_bench --target` prints. Exit status 0 when the session completed
// (its CRC-32 checked), 1 when it did not, 2 on bad arguments.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/flash_session.h"

namespace {

constexpr unsigned long kMaxKb = 1024;
constexpr uint32_t kBytesPerKb = 1024;
constexpr double kMsPerS = 1000.0;

bool ParseNumber(const char* text, unsigned long* out)
{
    char* end = nullptr;
    *out = strtoul(text, &end, 0);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long rate = 0, key_mask = 0, address = 0, kb = 0;
    if (argc != 7 || !ParseNumber(argv[3], &rate) || !ParseNumber(argv[4], &key_mask) ||
        !ParseNumber(argv[5], &address) || !ParseNumber(argv[6], &kb) || kb == 0 || kb > kMaxKb) {
        fprintf(stderr, "usage: flash_wine <dll> <port name> <bus rate> <key mask> "
                        "<memory address> <KB, 1 to %lu>\n", kMaxKb);
        return 2;
    }
    Api0404 api{};
    std::string error;
    if (!LoadApi0404(argv[1], &api, &error)) {
        printf("flash: %s\n", error.c_str());
        return 1;
    }
    unsigned long device = 0, channel = 0;
    bool ok = flash::OpenChannel(api, argv[2], rate, &device, &channel, &error);
    flash::Client client;
    flash::SessionTimes times;
    if (ok) {
        client.api = &api;
        client.channel = channel;
        const flash::Target target{(uint32_t)key_mask, (uint32_t)address};
        ok = flash::FlashSession(client, target, flash::MakeImage((uint32_t)(kb * kBytesPerKb)),
                                 &times);
        error = client.error;
    }
    if (channel != 0) api.Disconnect(channel);
    if (device != 0) api.Close(device);
    if (!ok) {
        printf("flash: %s\n", error.c_str());
        return 1;
    }
    const double blocks = (double)(kb * kBytesPerKb / flash::kBlockData);
    printf("flash: %lu KB in %.3f s (%.2f ms a block of %u bytes), session %.3f s\n", kb,
           times.transfer_s, times.transfer_s * kMsPerS / blocks, (unsigned)flash::kBlockData,
           times.session_s);
    return 0;
}
