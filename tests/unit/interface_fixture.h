// A fixture for the channel operations: a simulated interface on COM 7,
// found by PassThruOpen, the channel state as at the start (also between the
// cases of one test), and the device messages the host has written since,
// cut apart by their size bytes.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "link/channel_status.h"
#include "link/connection.h"
#include "link/discovery.h"
#include "passthru/channels.h"
#include "passthru/periodic.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kPort = 7;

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

// Header and data of a message in one byte string: id, size, dev_op,
// flags_type, the four timestamp bytes, then the data.
inline Bytes wire(const sim::Message& m) { return sim::encode(m); }

class OnInterface : public testing::Test {
protected:
    void SetUp() override { Attach(); }

    void Attach(const sim::Options& options = sim::Options())
    {
        fake::reset();
        hCommPort = -1;
        ChannelStatus = 0;
        UserSpecifiedCommPort = 0;
        memset(jmsg_periodic_msg, 0, sizeof jmsg_periodic_msg);
        CANSetup = MSCANSetup = SWCANSetup = CAN_SETUP{};
        ISO9141Setup = ISO_SETUP{};
        strcpy(LastError, "No Error");
        dev = &fake::attach_interface(kPort, options);
        uint32_t id = 0;
        ASSERT_EQ(ZorbOpen("COM7", &id), 0);
        fake::clear_written(kPort);
        dev->take_output(fake::now());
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

}  // namespace fixture
