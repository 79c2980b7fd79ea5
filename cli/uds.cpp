/*
 * Runs the uds subcommand. Check turns the options into an Exchange; Run then opens a Session,
 * connects the bus's ISO 15765 protocol, installs one flow-control filter and sends the request up
 * to --repeat times. Each Exchange1 call writes the request with the identifier, and the optional
 * address byte, in front. It then reads until a message from the rx identifier arrives, skipping
 * echoes and waiting on through response-pending answers. Text mode prints each answer; the JSON
 * object and the timing summary describe the last answer and all measured times. A negative answer
 * sets EXIT_NEGATIVE_ANSWER and stops the repeats.
 */
#include "cli/uds.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/bus.h"
#include "cli/can_frame.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/hex.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/status.h"
#include "cli/uds_names.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kWriteTimeoutMs = 1000;
constexpr unsigned long kDefaultTimeoutMs = 1000;
// After a response-pending answer the ECU has this long for the next one
// (ISO 14229 P2* server maximum).
constexpr unsigned long kPendingTimeoutMs = 5000;
constexpr size_t kMaxRequest = 4095;   // the most one ISO 15765 message carries

// Raw strings as CLI11 stores them. Only --timeout and --repeat are range-checked at parse time;
// everything else is checked by Check.
struct UdsOptions {
    std::string port, bus, tx, rx, ext_addr;
    long rate = -1;   // the bus's default
    bool ext29 = false;
    unsigned long timeout = kDefaultTimeoutMs;
    unsigned long repeat = 1;
    bool json = false;
    std::vector<std::string> request;
};

// What the command line says, checked.
struct Exchange {
    const Bus* bus;
    unsigned long rate;
    // The parsed identifiers. Check sets ext29 from their width and rejects a pair of differing
    // widths.
    uint32_t tx, rx;
    bool ext29;
    bool extended = false;          // an address byte after the identifier
    uint8_t tx_addr = 0, rx_addr = 0;
    std::vector<uint8_t> request;
};

// Fills x step by step and stops at the first bad option, with its message in error. x is complete
// only when Check returns true.
bool Check(const UdsOptions& o, Exchange* x, std::string* error)
{
    if (!CheckBusAndRate(o.bus, o.rate, &x->bus, &x->rate, error)) return false;
    bool tx29, rx29;
    if (!ParseCanId(o.tx, o.ext29, &x->tx, &tx29)) {
        *error = "--tx '" + o.tx + "' is not an 11-bit (3 hex digits) or 29-bit (8) CAN identifier";
        return false;
    }
    if (!ParseCanId(o.rx, o.ext29, &x->rx, &rx29)) {
        *error = "--rx '" + o.rx + "' is not an 11-bit (3 hex digits) or 29-bit (8) CAN identifier";
        return false;
    }
    if (tx29 != rx29) {
        *error = "--tx and --rx are not of one width (11-bit: 3 hex digits, 29-bit: 8)";
        return false;
    }
    x->ext29 = tx29;
    if (!o.ext_addr.empty()) {
        // --ext-addr must be TX,RX, each side parsed as hex bounded by 0xFF; for example, "F1,10"
        // gives tx_addr 0xF1 and rx_addr 0x10.
        size_t comma = o.ext_addr.find(',');
        uint32_t t, r;
        if (comma == std::string::npos || !ParseHexNumber(o.ext_addr.substr(0, comma), 2, 0xFF, &t) ||
            !ParseHexNumber(o.ext_addr.substr(comma + 1), 2, 0xFF, &r)) {
            *error = "--ext-addr '" + o.ext_addr + "' is not TX,RX (two hex bytes)";
            return false;
        }
        x->extended = true;
        x->tx_addr = (uint8_t)t;
        x->rx_addr = (uint8_t)r;
    }
    if (!ParseHexBytes(o.request, &x->request, error)) return false;
    // The address byte travels inside the ISO 15765 payload, so with extended addressing the
    // request may hold at most 4094 bytes instead of 4095.
    if (x->request.size() > kMaxRequest - (x->extended ? 1 : 0)) {
        *error = "the request has " + std::to_string(x->request.size()) + " bytes, ISO 15765 carries at most 4095";
        return false;
    }
    return true;
}

// The identifier field (and address byte) followed by `data`.
std::vector<uint8_t> Addressed(uint32_t id, bool extended, uint8_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes(CAN_ID_BYTES);
    PutCanId(bytes.data(), id);
    if (extended) bytes.push_back(address);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The filter messages and the request carry the same flags, so both describe one addressing mode;
// Exchange1 adds frame padding only to the request.
unsigned long TxFlags(const Exchange& x)
{
    return (x.ext29 ? CAN_29BIT_ID : 0) | (x.extended ? ISO15765_EXT_ADDR : 0);
}

// One FLOW_CONTROL_FILTER pairs the answer's identifier, as pattern, with the request's
// identifier, on which the flow-control frames are sent.
int StartFlowControlFilter(unsigned long channel, const Exchange& x)
{
    static PASSTHRU_MSG mask, pattern, flow;
    unsigned long protocol = x.bus->iso15765_protocol;
    // The mask is the width's largest identifier, plus 0xFF for the address byte, so the pattern's
    // identifier and address byte must match.
    std::vector<uint8_t> m = Addressed(x.ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11, x.extended, 0xFF, {});
    std::vector<uint8_t> p = Addressed(x.rx, x.extended, x.rx_addr, {});
    std::vector<uint8_t> f = Addressed(x.tx, x.extended, x.tx_addr, {});
    SetMessage(&mask, protocol, TxFlags(x), m.data(), m.size());
    SetMessage(&pattern, protocol, TxFlags(x), p.data(), p.size());
    SetMessage(&flow, protocol, TxFlags(x), f.data(), f.size());
    // The filter's id is not used after this call.
    unsigned long id = 0;
    return Session::Check("PassThruStartMsgFilter(FLOW_CONTROL)",
                          PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id));
}

// Clamps to 0 once the deadline has passed, which ends Exchange1's loop, instead of casting a
// negative count to a huge unsigned value.
unsigned long MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (unsigned long)left : 0;
}

// Writes the request and reads until its answer: echoes and first-frame
// indications are skipped, a response-pending answer extends the wait.
int Exchange1(unsigned long channel, const Exchange& x, unsigned long timeout_ms, std::vector<uint8_t>* answer)
{
    static PASSTHRU_MSG msg;
    std::vector<uint8_t> out = Addressed(x.tx, x.extended, x.tx_addr, x.request);
    SetMessage(&msg, x.bus->iso15765_protocol, TxFlags(x) | ISO15765_FRAME_PAD, out.data(), out.size());
    unsigned long count = 1;
    int rc = Session::Check("PassThruWriteMsgs", PassThruWriteMsgs(channel, &msg, &count, kWriteTimeoutMs));
    if (rc != EXIT_OK) return rc;
    // Bytes ahead of the UDS answer in each received message: the identifier, plus the address
    // byte when extended.
    const size_t header = CAN_ID_BYTES + (x.extended ? 1 : 0);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!Interrupted()) {
        unsigned long left = MsLeft(deadline);
        if (left == 0) break;
        // Reset on every pass because PassThruReadMsgs writes back how many messages it read.
        count = 1;
        long st = PassThruReadMsgs(channel, &msg, &count, InterruptSlice(left));
        // An empty buffer and a read timeout are normal here. Any other status ends the exchange
        // with Session::Check's report.
        if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT)
            return Session::Check("PassThruReadMsgs", st);
        // A pass that read nothing, or the echo of the request itself (TX_MSG_TYPE), is skipped.
        if (count == 0 || (msg.RxStatus & TX_MSG_TYPE)) continue;
        if (msg.RxStatus & START_OF_MESSAGE) {   // a long answer begins: it gets the whole time again
            deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
            continue;
        }
        // The size is checked before Data is indexed. Messages from another identifier or, when
        // extended, with another address byte are skipped.
        if (msg.DataSize < header || MessageId(msg) != x.rx ||
            (x.extended && msg.Data[CAN_ID_BYTES] != x.rx_addr))
            continue;
        answer->assign(msg.Data + header, msg.Data + msg.DataSize);
        // A pending answer is 7F, the request's service byte, then 78. For example, request 31 01
        // answered by 7F 31 78 sets the deadline max(timeout, 5000) ms ahead and keeps reading. An
        // ECU that repeats that answer therefore keeps the wait going.
        if (answer->size() >= 3 && (*answer)[0] == UDS_NEGATIVE_RESPONSE && (*answer)[1] == x.request[0] &&
            (*answer)[2] == UDS_RESPONSE_PENDING) {
            deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, kPendingTimeoutMs));
            continue;
        }
        return EXIT_OK;
    }
    // The loop ends without an answer either at the deadline or on an interrupt; both return
    // EXIT_TIMEOUT, each with its own message.
    char text[96];
    snprintf(text, sizeof text, "no answer from %X within %lu ms", (unsigned)x.rx, timeout_ms);
    return ReportError(Interrupted() ? "interrupted while waiting for the answer" : text, EXIT_TIMEOUT);
}

// A negative answer needs all three bytes 7F, service and code; a two-byte 7F answer counts as
// positive here.
bool IsNegative(const std::vector<uint8_t>& a) { return a.size() >= 3 && a[0] == UDS_NEGATIVE_RESPONSE; }

std::string AnswerText(const std::vector<uint8_t>& a)
{
    std::string text = HexSpaced(a.data(), a.size());
    if (IsNegative(a)) text += std::string(" ") + NegativeResponseName(a[2]);
    return text;
}

// v is taken by value, so sorting leaves the caller's times in measurement order. An even count
// averages the middle two, for example 1, 2, 4, 9 gives 3. v must not be empty; Run checks this
// first.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Run(const UdsOptions& o)
{
    Exchange x;
    std::string error;
    if (!Check(o, &x, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);

    CatchInterrupt();
    Session s;
    int rc = s.Open(o.port);
    // Each step runs only if the ones before it succeeded, and the first failure's status is
    // returned.
    if (rc == EXIT_OK) rc = s.Connect(x.bus->iso15765_protocol, x.ext29 ? CAN_29BIT_ID : 0, x.rate);
    if (rc == EXIT_OK) rc = StartFlowControlFilter(s.channel(), x);
    if (rc != EXIT_OK) return rc;

    std::vector<uint8_t> answer;
    std::vector<double> times_ms;
    // A negative answer stops the repeats because rc is no longer EXIT_OK; its time has already
    // been recorded.
    for (unsigned long i = 0; i < o.repeat && rc == EXIT_OK; ++i) {
        if (Interrupted()) {
            rc = ReportError("interrupted before the request was sent", EXIT_TIMEOUT);
            break;
        }
        Clock::time_point start = Clock::now();
        rc = Exchange1(s.channel(), x, o.timeout, &answer);
        if (rc != EXIT_OK) break;
        // The measured time covers the write and every read up to the final answer,
        // response-pending waits included.
        times_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!o.json) printf("%s\n", AnswerText(answer).c_str());
        // Flushed after each exchange so answers appear while a long --repeat runs.
        fflush(stdout);
        if (IsNegative(answer)) rc = EXIT_NEGATIVE_ANSWER;
    }
    // When the first exchange failed, nothing is printed beyond its error report.
    if (times_ms.empty()) return rc;
    double low = *std::min_element(times_ms.begin(), times_ms.end());
    double high = *std::max_element(times_ms.begin(), times_ms.end());
    if (o.json) {
        nlohmann::json j = {
            {"request", HexSpaced(x.request.data(), x.request.size())},
            {"answer", HexSpaced(answer.data(), answer.size())},
            {"negative", IsNegative(answer)},
            {"exchanges", times_ms.size()},
            {"time_ms", {{"min", low}, {"median", Median(times_ms)}, {"max", high}}},
        };
        if (IsNegative(answer)) {
            char code[4];
            // Four bytes hold the two hex digits and the terminator.
            snprintf(code, sizeof code, "%02X", answer[2]);
            j["code"] = code;
            j["code_name"] = NegativeResponseName(answer[2]);
        }
        printf("%s\n", j.dump().c_str());
    } else if (o.repeat > 1) {
        printf("%zu exchanges: min %.2f ms, median %.2f ms, max %.2f ms\n", times_ms.size(), low,
               Median(times_ms), high);
    }
    return rc;
}

}  // namespace

// tx, rx and request are required by CLI11, and --timeout and --repeat are range-checked there;
// everything else is checked by Check when Run starts.
Command AddUdsCommand(CLI::App& tool)
{
    auto o = std::make_shared<UdsOptions>();
    CLI::App* app = tool.add_subcommand("uds", "One ISO 15765 (UDS) request and its answer");
    AddPortOption(app, &o->port);
    AddBusOptions(app, &o->bus, &o->rate);
    app->add_option("--tx", o->tx, "the request's CAN identifier (hex)")->required();
    app->add_option("--rx", o->rx, "the answer's CAN identifier (hex)")->required();
    app->add_flag("--29bit", o->ext29, "29-bit identifiers whatever their digits");
    app->add_option("--ext-addr", o->ext_addr, "extended addressing: the address bytes TX,RX (hex)");
    app->add_option("--timeout", o->timeout, "ms to wait for the answer (default 1000, at most 3600000)")
        ->check(CLI::Range(1ul, kMaxTimeoutMs));
    app->add_option("--repeat", o->repeat, "repeat the exchange N times and print the times")
        ->check(CLI::Range(1ul, kMaxCount));
    app->add_flag("--json", o->json, "print one JSON object");
    app->add_option("request", o->request, "the request's bytes in hex (22 F1 90)")->required();
    return {app, [o] { return Run(*o); }};
}
