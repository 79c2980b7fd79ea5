/*
 * Implements the kline command. It checks --init, --address and the request bytes before the
 * interface is opened, then connects an ISO 9141 or ISO 14230 channel at 10400 baud. It runs the
 * five-baud or fast initialisation to obtain key bytes, writes the single request, and polls for
 * the first received message until the timeout or Ctrl-C. The static msg and answer buffers serve
 * first the initialisation and then the request. Output is the key bytes and the answer as text,
 * or one JSON object.
 */
#include "cli/kline.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/hex.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/status.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kKlineRate = 10400;
constexpr unsigned long kWriteTimeoutMs = 1000;
constexpr unsigned long kDefaultTimeoutMs = 2000;
// ISO 14230 StartCommunication, functional: format C1 (one data byte), the
// target, the tester F1, the service 81; its positive answer is C1 + key bytes.
constexpr uint8_t kFastInitFormat = 0xC1;
constexpr uint8_t kTesterAddress = 0xF1;
constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kStartCommunicationAnswer = 0xC1;
constexpr size_t kKeyBytes = 2;
constexpr size_t kKwp2000Header = 3;   // format, target, source
constexpr size_t kMaxRequest = 4128;   // the most one K-line message carries (PASSTHRU_MSG.Data)

enum class Init { five_baud, fast };

struct KlineOptions {
    std::string port, init, address = "33";
    unsigned long timeout = kDefaultTimeoutMs;
    bool json = false;
    std::vector<std::string> request;
};

// The key bytes of an ISO 14230 StartCommunication answer: after the header
// (and a length byte when the format's length bits are 0) and C1.
bool FastInitKeys(const PASSTHRU_MSG& answer, std::vector<uint8_t>* keys)
{
    // A nonzero ExtraDataIndex marks where the checksum begins, so only the bytes before it are
    // counted.
    const size_t size = answer.ExtraDataIndex ? answer.ExtraDataIndex : answer.DataSize;
    // Worked example: for the answer 83 F1 33 C1 EF 8F, the format's low six bits are 3, so at is
    // 3, Data[3] is C1 and the keys are EF 8F. A format with zero length bits has a length byte
    // after the header, which moves at to 4.
    size_t at = kKwp2000Header + ((answer.Data[0] & 0x3F) == 0 ? 1 : 0);
    // The size is checked first, so a short answer is refused before its bytes are compared or
    // copied.
    if (size < at + 1 + kKeyBytes || answer.Data[at] != kStartCommunicationAnswer) return false;
    keys->assign(answer.Data + at + 1, answer.Data + at + 1 + kKeyBytes);
    return true;
}

int Run(const KlineOptions& o)
{
    Init init;
    if (o.init == "5baud")
        init = Init::five_baud;
    else if (o.init == "fast")
        init = Init::fast;
    else
        return ReportError("--init '" + o.init + "' is neither 5baud nor fast", EXIT_BAD_ARGUMENTS);
    uint32_t address;
    // Two digits and a ceiling of 0xFF keep the address to one byte, as the initialisation
    // messages need.
    if (!ParseHexNumber(o.address, 2, 0xFF, &address))
        return ReportError("--address '" + o.address + "' is not a hex byte", EXIT_BAD_ARGUMENTS);
    std::vector<uint8_t> request;
    std::string error;
    if (!ParseHexBytes(o.request, &request, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);
    if (request.size() > kMaxRequest)
        return ReportError("the request has " + std::to_string(request.size()) +
                               " bytes, a K-line message carries at most " + std::to_string(kMaxRequest),
                           EXIT_BAD_ARGUMENTS);
    // The initialisation also fixes the channel's protocol: five-baud goes with ISO9141 and fast
    // with ISO14230.
    const unsigned long protocol = init == Init::five_baud ? ISO9141 : ISO14230;

    // Installed before the session opens, so that the Interrupted() checks below can see a Ctrl-C.
    CatchInterrupt();
    Session s;
    int rc = s.Open(o.port);
    // Connect runs only after a successful Open; whichever step fails, its status is returned.
    if (rc == EXIT_OK) rc = s.Connect(protocol, 0, kKlineRate);
    if (rc != EXIT_OK) return rc;

    // Each use rebuilds msg with SetMessage; answer is cleared before the fast initialisation and
    // overwritten by each read.
    static PASSTHRU_MSG msg, answer;
    std::vector<uint8_t> keys;
    if (init == Init::five_baud) {
        unsigned char target = (unsigned char)address;
        unsigned char key_bytes[kKeyBytes] = {};
        SBYTE_ARRAY in = {1, &target}, out = {kKeyBytes, key_bytes};
        rc = Session::Check("PassThruIoctl(FIVE_BAUD_INIT)", PassThruIoctl(s.channel(), FIVE_BAUD_INIT, &in, &out));
        if (rc != EXIT_OK) return rc;
        // As many key bytes are taken as the call reports in out.NumOfBytes, which may be fewer
        // than kKeyBytes.
        keys.assign(key_bytes, key_bytes + out.NumOfBytes);
    } else {
        // With the default address this is C1 33 F1 81.
        const unsigned char start[] = {kFastInitFormat, (unsigned char)address, kTesterAddress, kStartCommunication};
        SetMessage(&msg, protocol, 0, start, sizeof start);
        memset(&answer, 0, sizeof answer);
        rc = Session::Check("PassThruIoctl(FAST_INIT)", PassThruIoctl(s.channel(), FAST_INIT, &msg, &answer));
        if (rc != EXIT_OK) return rc;
        if (!FastInitKeys(answer, &keys))
            return ReportError("the StartCommunication answer " + HexSpaced(answer.Data, answer.DataSize) +
                                   " holds no key bytes",
                               EXIT_OTHER_FAILURE);
    }
    if (!o.json) printf("key bytes %s\n", HexSpaced(keys.data(), keys.size()).c_str());
    // Flushing here makes the key bytes visible before the possibly long wait for the answer.
    fflush(stdout);

    // A Ctrl-C during initialisation ends with the timeout status, as one during the wait does.
    if (Interrupted()) return ReportError("interrupted before the request was sent", EXIT_TIMEOUT);
    SetMessage(&msg, protocol, 0, request.data(), request.size());
    unsigned long count = 1;
    rc = Session::Check("PassThruWriteMsgs", PassThruWriteMsgs(s.channel(), &msg, &count, kWriteTimeoutMs));
    if (rc != EXIT_OK) return rc;
    // The timeout counts from after the request has been written, not from the start of the
    // command.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(o.timeout);
    for (;;) {
        // Each pass recomputes the time left, so a read never waits past the deadline; both the
        // deadline and Interrupted() are checked again after every read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || Interrupted()) {
            char text[64];
            snprintf(text, sizeof text, "no answer within %lu ms", o.timeout);
            return ReportError(Interrupted() ? "interrupted while waiting for the answer" : text, EXIT_TIMEOUT);
        }
        count = 1;
        long st = PassThruReadMsgs(s.channel(), &answer, &count, InterruptSlice((unsigned long)left));
        // An empty buffer or a read timeout only means nothing has arrived yet; any other status
        // ends the command.
        if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT)
            return Session::Check("PassThruReadMsgs", st);
        // Echoes of the tool's own transmission (TX_MSG_TYPE) and empty messages are skipped; the
        // first received message with data is taken as the answer.
        if (count == 1 && !(answer.RxStatus & TX_MSG_TYPE) && answer.DataSize > 0) break;
    }
    // The checksum travels as extra data behind the message.
    size_t size = answer.ExtraDataIndex ? answer.ExtraDataIndex : answer.DataSize;
    std::string text = HexSpaced(answer.Data, size);
    if (o.json) {
        nlohmann::json j = {
            {"init", o.init},
            {"address", o.address},
            {"key_bytes", HexSpaced(keys.data(), keys.size())},
            {"request", HexSpaced(request.data(), request.size())},
            {"answer", text},
        };
        printf("%s\n", j.dump().c_str());
    } else {
        printf("%s\n", text.c_str());
    }
    return EXIT_OK;
}

}  // namespace

Command AddKlineCommand(CLI::App& tool)
{
    auto o = std::make_shared<KlineOptions>();
    CLI::App* app = tool.add_subcommand("kline", "K-line initialisation, then one request and its answer");
    AddPortOption(app, &o->port);
    app->add_option("--init", o->init, "5baud (ISO 9141) or fast (ISO 14230)")->required();
    app->add_option("--address", o->address, "the ECU address of the initialisation (hex, default 33)");
    app->add_option("--timeout", o->timeout, "ms to wait for the answer (default 2000, at most 3600000)")
        ->check(CLI::Range(1ul, kMaxTimeoutMs));
    app->add_flag("--json", o->json, "print one JSON object");
    app->add_option("request", o->request, "the message's bytes in hex, header included (68 6A F1 01 00)")
        ->required();
    return {app, [o] { return Run(*o); }};
}
