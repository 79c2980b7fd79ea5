// A pass-thru session for unit tests: a simulated interface on a fake COM
// port, opened through PassThruOpen with the debug channel listening, so a
// test sees what the operations wrote (one entry per write), their traces
// and the last error. Channels are marked connected directly in
// ChannelStatus.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "link/connection.h"
#include "link/filter_table.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"

namespace session {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kPort = 7;
constexpr const char* kDeviceKey = "Vexilor0";

class PassThruSession : public testing::Test {
public:
    void SetUp() override
    {
        fake::reset();
        ResetState();
        fake::reg_add_subkey(kDeviceKey);
        fake::reg_set_string(kDeviceKey, "Name", "Vexilor");
        fake::reg_set_dword(kDeviceKey, "Debug", 1);
        fake::debug_listen(true);
        device = &fake::attach_interface(kPort);
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &id), STATUS_NOERROR);
        Mark();
    }

    // The globals a session touches, as at process start, so the tests of one
    // binary also hold when run in one process.
    static void ResetState()
    {
        hCommPort = -1;
        debug_socket = INVALID_SOCKET;
        wsaStarted = 0;
        ChannelStatus = 0;
        CANSetup = MSCANSetup = SWCANSetup = CAN_SETUP{};
        ISO9141Setup = ISO_SETUP{};
        loopback_flag = msg_trigger_flag = bus_error_msgs_flag = 0;
        last_segment_flag = can_mixed_format_flag = 0;
        automatic_suspend_flag = 1;
        memset(jmsg_filter_mask_msg, 0, sizeof jmsg_filter_mask_msg);
        memset(jmsg_filter_pattern_msg, 0, sizeof jmsg_filter_pattern_msg);
        memset(jmsg_filter_flow_msg, 0, sizeof jmsg_filter_flow_msg);
        memset(jmsg_filter_type, 0, sizeof jmsg_filter_type);
        for (uint32_t ch : {3u, 5u, 6u, 11u, 12u, 13u, 14u}) {
            RX_QUEUE q;
            ChannelQueue(ch, &q);
            *q.count = *q.head = *q.tail = *q.overflow = *q.flags = 0;
        }
    }

protected:
    // Forgets what was written and traced so far; the last error is reset.
    void Mark()
    {
        fake::clear_written(kPort);
        seen_ = fake::debug_lines().size();
        strcpy(LastError, "No Error");
    }

    static void Connect(uint32_t channel) { ChannelStatus |= 1u << channel; }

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

    static std::string LastErrorText()
    {
        char text[DBG_TEXT_SIZE];
        ZorbGetLastError(text);
        return text;
    }

    sim::Device* device = nullptr;

private:
    size_t seen_ = 0;
};

// Wire bytes of one device message.
inline Bytes Wire(uint8_t id, uint8_t dev_op, uint8_t flags_type, const Bytes& data = {})
{
    Bytes out = {id, (uint8_t)data.size(), dev_op, flags_type, 0, 0, 0, 0};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace session
