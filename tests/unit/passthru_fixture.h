// The fixtures of the pass-thru operations' tests: a simulated interface on
// the fake COM 7, opened before the operation under test, with every global
// the operations touch as at process start (also between the cases of one
// test); the builders of application and device messages; and filter table
// entries as the filter operations store them.
//
//   OnInterface      opened through ZorbOpen, quietly: the debug channel only
//                    when a test listens; the host's writes as device messages
//   PassThruSession  found in the registry and opened through PassThruOpen with
//                    the debug channel on: the operation's own writes, host
//                    messages with their virtual arrival times, traces and texts
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "link/discovery.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/periodic.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "tests/support/system_reset.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kPort = 7;
constexpr const char* kDeviceKey = "Vexilor0";
// Every channel a PassThruSession test may connect.
constexpr uint32_t kChannels[] = {3, 4, 5, 6, 11, 12, 13, 14};

// --- Messages -------------------------------------------------------------------

// An application message; callers that hold many keep them on the heap.
inline PASSTHRU_MSG message(uint32_t protocol, const Bytes& data, uint32_t tx_flags = 0)
{
    PASSTHRU_MSG m;
    memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    m.DataSize = data.size();
    if (!data.empty())
        memcpy(m.Data, data.data(), data.size());
    return m;
}

inline Bytes DataOf(const PASSTHRU_MSG& m)
{
    return Bytes(m.Data, m.Data + m.DataSize);
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Wire bytes of one device message with a zero time stamp.
inline Bytes Wire(uint8_t id, uint8_t dev_op, uint8_t flags_type, const Bytes& data = {})
{
    Bytes out = {id, (uint8_t)data.size(), dev_op, flags_type, 0, 0, 0, 0};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Header and data of a message in one byte string: id, size, dev_op,
// flags_type, the four timestamp bytes, then the data.
inline Bytes wire(const sim::Message& m) { return sim::encode(m); }

// --- The filter table ------------------------------------------------------------

// Filter types as the table stores them.
enum : uint32_t { PASS = 1, BLOCK = 2, FLOW = 3 };

// One entry of a slot as the filter operations store it.
inline void SetEntry(JMSG& entry, uint8_t slot, uint8_t device, uint8_t object, const Bytes& bytes)
{
    memset(&entry, 0, sizeof entry);
    entry.id = slot;
    entry.size = (uint8_t)bytes.size();
    entry.dev_op = device | JMSG_DEV_WRITE;
    entry.flags_type = object;
    if (!bytes.empty())
        memcpy(entry.data, bytes.data(), std::min<size_t>(bytes.size(), JMSG_DATA_SIZE));
}

// A filter as the filter operations store it.
inline void SetFilter(uint8_t slot, uint8_t device, uint32_t type, const Bytes& mask, const Bytes& pattern,
                      const Bytes& flow = {})
{
    SetEntry(jmsg_filter_mask_msg[slot], slot, device, JMSG_OBJ_MASK, mask);
    SetEntry(jmsg_filter_pattern_msg[slot], slot, device, JMSG_OBJ_PATTERN, pattern);
    SetEntry(jmsg_filter_flow_msg[slot], slot, device, JMSG_OBJ_FLOW_CONTROL, flow);
    jmsg_filter_type[slot] = type;
}

// --- State ----------------------------------------------------------------------

// The globals the operations touch, as at process start, so the tests of one
// binary also hold when run in one process.
inline void ResetState() { support::ResetSystemGlobals(); }

// The host's writes to the port since the last clear, as device messages.
inline std::vector<sim::Message> host_messages()
{
    Bytes all = fake::written(kPort);
    std::vector<sim::Message> out;
    size_t at = 0;
    while (at + JMSG_HEADER_SIZE <= all.size()) {
        size_t length = JMSG_HEADER_SIZE + all[at + 1];
        sim::Message m;
        if (at + length > all.size() || !sim::decode(all.data() + at, length, &m))
            break;
        out.push_back(m);
        at += length;
    }
    EXPECT_EQ(at, all.size()) << "the host's bytes end in mid-message";
    return out;
}

inline std::string last_error()
{
    char text[DBG_TEXT_SIZE];
    ZorbGetLastError(text);
    return text;
}

// --- Fixtures -------------------------------------------------------------------

class OnInterface : public testing::Test {
protected:
    void SetUp() override { Attach(); }

    void Attach(const sim::Options& options = sim::Options())
    {
        fake::reset();
        ResetState();
        dev = &fake::attach_interface(kPort, options);
        uint32_t id = 0;
        ASSERT_EQ(ZorbOpen("COM7", &id), 0);
        fake::clear_written(kPort);
        dev->take_output(fake::now());
    }

    // The channel connected through ZorbConnect; its start command forgotten.
    void Connect(uint32_t protocol, uint32_t flags = 0)
    {
        uint32_t id = 0;
        ASSERT_EQ(ZorbConnect(protocol, flags, &id), STATUS_NOERROR);
        fake::clear_written(kPort);
    }

    // The debug channel on, for the call traces.
    void ListenToDebug()
    {
        fake::debug_listen(true);
        DbgChannelSetup();
        ASSERT_TRUE(DbgChannelOpen());
    }

    // Lines on the debug channel that start with the letter, without the
    // letter, port and tick in front and the line end behind.
    std::vector<std::string> debug_texts(char letter)
    {
        std::vector<std::string> out;
        for (const std::string& line : fake::debug_lines()) {
            if (line.empty() || line[0] != letter)
                continue;
            size_t first = line.find(' ');
            size_t second = line.find(' ', first + 1);
            size_t third = line.find(' ', second + 1);
            out.push_back(line.substr(third + 1, line.size() - third - 3));
        }
        return out;
    }

    sim::Device* dev = nullptr;
};

// A host message as the simulated interface received it.
struct Sent {
    sim::Message msg;
    uint32_t at_ms;
};

class PassThruSession : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        ResetState();
        fake::reg_add_subkey(kDeviceKey);
        fake::reg_set_string(kDeviceKey, "Name", "Vexilor");
        fake::reg_set_dword(kDeviceKey, "Debug", 1);
        fake::debug_listen(true);
        dev = &fake::attach_interface(kPort, Options());
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &id), STATUS_NOERROR);
        dev->set_trace([this](sim::TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                              const std::string&) {
            if (kind != sim::TraceKind::host)
                return;
            Sent s;
            ASSERT_TRUE(sim::decode(bytes.data(), bytes.size(), &s.msg));
            s.at_ms = now_ms;
            sent.push_back(s);
        });
        Mark();
        lines_before = fake::debug_lines().size();
        last_error_before = LastError;
        start_ms = fake::now();
    }

    virtual sim::Options Options() { return sim::Options(); }

    // Forgets what was written and traced so far; the last error is reset.
    void Mark()
    {
        fake::clear_written(kPort);
        seen_ = fake::debug_lines().size();
        strcpy(LastError, "No Error");
    }

    static void Connect(uint32_t channel) { ChannelStatus |= 1u << channel; }
    static void ConnectAll()
    {
        for (uint32_t ch : kChannels)
            Connect(ch);
    }

    static std::vector<Bytes> Writes() { return fake::writes(kPort); }

    // Debug lines since Mark whose letter is one of `letters`, as "A text".
    std::vector<std::string> Traces(const char* letters = "AE") const
    {
        std::vector<std::string> out;
        std::vector<std::string> lines = fake::debug_lines();
        for (size_t i = seen_; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.empty() || strchr(letters, line[0]) == nullptr)
                continue;
            size_t text = line.find(' ', line.find(' ', 2) + 1) + 1;   // after port and tick
            size_t end = line.size() >= 2 ? line.size() - 2 : line.size();  // "\r\n"
            out.push_back(line.substr(0, 2) + line.substr(text, end - text));
        }
        return out;
    }

    // The texts of one letter passed since SetUp, without the line's letter,
    // port, tick count and line end.
    std::vector<std::string> Texts(char letter) const
    {
        std::vector<std::string> out;
        std::vector<std::string> lines = fake::debug_lines();
        for (size_t i = lines_before; i < lines.size(); i++) {
            const std::string& l = lines[i];
            if (l.empty() || l[0] != letter)
                continue;
            size_t a = l.find(' ', l.find(' ', 2) + 1);   // after letter, port and tick count
            std::string text = a == std::string::npos ? "" : l.substr(a + 1);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            out.push_back(text);
        }
        return out;
    }

    static std::string LastErrorText() { return last_error(); }

    uint32_t Elapsed() const { return fake::now() - start_ms; }
    // Makes every later write to the port fail (the reopen succeeds).
    void FailWrites() { fake::fail_write(kPort, fake::Fault{1, true}); }

    static bool Is(const Sent& s, uint8_t dev_op, uint8_t flags_type, const std::vector<uint8_t>& data)
    {
        return s.msg.dev_op == dev_op && s.msg.flags_type == flags_type && s.msg.data == data &&
               s.msg.id == 0 && s.msg.timestamp[0] == 0 && s.msg.timestamp[1] == 0 &&
               s.msg.timestamp[2] == 0 && s.msg.timestamp[3] == 0;
    }

    sim::Device* dev = nullptr;
    std::vector<Sent> sent;
    size_t lines_before = 0;
    std::string last_error_before;
    uint32_t start_ms = 0;

private:
    size_t seen_ = 0;
};

}  // namespace fixture
