// Shared by the reading tests: an open port on the fake platform with no
// interface behind it (unlike the fixtures of passthru_fixture.h), queue
// records put straight into the receive queues, filters written into the
// table as the filter operations store them, and wire bytes for the port.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "diag/dbgmsg.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "link/filter_table.h"
#include "link/jmsg.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/read.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"
#include "tests/unit/passthru_fixture.h"

namespace read_support {

using fixture::Bytes;
using fixture::Cat;
using fixture::DataOf;

enum : unsigned { PORT = 5 };
using fixture::PASS;
using fixture::BLOCK;
using fixture::FLOW;
using fixture::SetEntry;
using fixture::SetFilter;

inline JMSG Record(uint8_t dev_op, uint8_t flags_type, const Bytes& data,
                   Bytes timestamp = {0x00, 0x00, 0x0A, 0x17})
{
    JMSG m;
    memset(&m, 0, sizeof m);
    m.size = (uint8_t)data.size();
    m.dev_op = dev_op;
    m.flags_type = flags_type;
    memcpy(m.timestamp, timestamp.data(), 4);
    memcpy(m.data, data.data(), std::min<size_t>(data.size(), JMSG_DATA_SIZE));
    return m;
}

// The wire form of a record: 8 header bytes and `size` data bytes.
inline Bytes Wire(const JMSG& m)
{
    Bytes out = {m.id, m.size, m.dev_op, m.flags_type};
    out.insert(out.end(), m.timestamp, m.timestamp + 4);
    out.insert(out.end(), m.data, m.data + m.size);
    return out;
}

// Appends the record to the channel's queue as the link would.
inline void Push(uint32_t channel, const JMSG& m)
{
    RX_QUEUE q;
    ASSERT_TRUE(ChannelQueue(channel, &q));
    ASSERT_LT(*q.count, q.size);
    q.buffer[*q.head] = m;
    *q.head = (*q.head + 1) % q.size;
    *q.count += 1;
}

inline uint32_t QueueCount(uint32_t channel)
{
    RX_QUEUE q;
    EXPECT_TRUE(ChannelQueue(channel, &q));
    return *q.count;
}

inline unsigned Reads()
{
    unsigned n = 0;
    for (const fake::PortCall& c : fake::port_calls(PORT))
        n += c.name == "ReadFile";
    return n;
}

// An open port with nothing on it, and the given channels connected.
class ReadTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        ClearState();
        fake::add_port(PORT);
        ASSERT_EQ(com_open(&hCommPort, PORT, CABLE_BAUD, 8, 1, 0), 0);
        CommPortNum = PORT;
    }

    // What earlier cases in the same process may have left behind.
    static void ClearState()
    {
        for (uint32_t c : {CHANNEL_ISO9141, CHANNEL_CAN, CHANNEL_ISO15765, CHANNEL_MSCAN,
                           CHANNEL_MSISO15765, CHANNEL_SWCAN, CHANNEL_SWISO15765}) {
            RX_QUEUE q;
            ChannelQueue(c, &q);
            *q.count = *q.head = *q.tail = *q.overflow = *q.flags = 0;
        }
        for (uint8_t slot = 0; slot < FILTER_SLOTS; ++slot)
            SetFilter(slot, 0, 0, {}, {});
        ChannelStatus = 0;
        ISO9141NoChecksum = 0;
        TimestampMsec = 0;
        com_buf_len = 0;
    }

    static void Connect(std::initializer_list<uint32_t> channels, uint32_t flags = 0)
    {
        for (uint32_t c : channels) {
            ChannelStatus |= 1u << c;
            *ChannelFlagsStore(c) = flags;
        }
    }

    int32_t ReadMsgs(uint32_t channel, PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeout)
    {
        return ZorbReadMsgs(channel, msgs, count, timeout);
    }

    static void MarkLastError() { strcpy(LastError, "marker"); }
};

}  // namespace read_support
