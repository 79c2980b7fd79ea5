// The 04.04 front end's channel operations against an interface simulated on
// COM7 of the fake platform: a K-line read that has handed the lock on at a
// wait point while it holds a message half assembled is not disturbed by the
// call of another thread (real threads, the virtual clock); the flow-control
// frames of started filters take a later block size and separation time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "link/wait_point.h"
#include "passthru/filters.h"
#include "passthru0404/api_lock.h"
#include "passthru0404/channel_ops.h"
#include "passthru0404/device.h"
#include "tests/support/sim_port.h"
#include "tests/support/system_reset.h"
#include "tests/unit/read_support.h"

namespace {

using read_support::Bytes;
using read_support::Push;
using read_support::Record;

constexpr unsigned kPort = 7;
const uint8_t KLINE_READ = (uint8_t)((uint8_t)JMSG_DEVICE_ISO9141 | JMSG_DEV_READ);

class ChannelOps0404 : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        support::ResetSystemGlobals();
        OpenDeviceID = 0;
        sim::Options o;
        dev = &fake::attach_interface(kPort, o);
        dev->set_trace([this](sim::TraceKind kind, uint32_t, const std::vector<uint8_t>& bytes,
                              const std::string&) {
            sim::Message m;
            if (kind == sim::TraceKind::host && sim::decode(bytes.data(), bytes.size(), &m))
                sent.push_back(m);
        });
        uint32_t id = 0;
        ASSERT_EQ(Open0404("COM7", &id), STATUS_NOERROR);
    }
    void TearDown() override
    {
        WaitPointHook = ApiLockWaitPoint;
        EXPECT_EQ(fake::critical_section_misuses(), 0u);
    }

    sim::Device* dev = nullptr;
    std::vector<sim::Message> sent;
};

// What the test's wait-point hook does at the read's first and second wait
// point, before the front end's own hook runs.
std::function<void(bool holding)> g_at_wait_point[2];
unsigned g_wait_points = 0;

bool TestWaitPoint(bool holding)
{
    if (g_wait_points < 2)
        g_at_wait_point[g_wait_points](holding);
    ++g_wait_points;
    return ApiLockWaitPoint(holding);
}

// The read holds the first 12 bytes of message A when it reaches its first
// wait point; A's last piece is then in the queue, and another thread's call
// waits for the lock. Had that call taken or emptied the queue there, the
// read would have joined A's first piece to message B, which comes next.
TEST_F(ChannelOps0404, KLineMessageHalfAssembledIsNotSplicedByAnotherThread)
{
    static PASSTHRU_MSG mask, pattern, other[4];
    mask = fixture::message(ISO14230, {0x00, 0x00, 0x00, 0x00});
    pattern = fixture::message(ISO14230, {0x00, 0x00, 0x00, 0x00});
    struct Case {
        const char* name;
        bool yields;   // a read, which hands the lock on itself
        std::function<int32_t()> call;
    } const cases[] = {
        {"CLEAR_RX_BUFFER", false, [] { return Ioctl0404(4, CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"PassThruStartMsgFilter", false, [] {
             uint32_t id = 0;
             return StartMsgFilter0404(4, PASS_FILTER, &mask, &pattern, nullptr, &id);
         }},
        {"PassThruReadMsgs of the same channel", true, [] {
             uint32_t count = 4;
             int32_t r = ReadMsgs0404(4, other, &count, 0);
             return r == ERR_BUFFER_EMPTY ? STATUS_NOERROR : r;
         }},
    };
    const Bytes a1(12, 0xA1), a2 = {0xA2, 0xA2, 0xA2}, b = {0xB0, 0xB1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t channel = 0;
        ASSERT_EQ(Connect0404(kPort, ISO14230, ISO9141_NO_CHECKSUM, 10400, &channel), STATUS_NOERROR);
        Push(CHANNEL_ISO14230, Record(KLINE_READ, 0, a1));

        std::atomic<bool> other_done{false};
        std::atomic<bool> other_ran_inside_read{false};
        std::atomic<bool> read_done{false};
        int32_t other_result = -1;
        bool held_at_first = false;
        std::thread other_thread;
        g_wait_points = 0;
        g_at_wait_point[0] = [&](bool holding) {
            held_at_first = holding;
            Push(CHANNEL_ISO14230, Record(KLINE_READ, 0, a2));
            other_thread = std::thread([&] {
                ApiLockEnter(c.yields);
                other_result = c.call();
                other_ran_inside_read = !read_done;
                other_done = true;
                ApiLockLeave();
            });
            while (!ApiLockWanted())
                std::this_thread::yield();
        };
        g_at_wait_point[1] = [&](bool) { Push(CHANNEL_ISO14230, Record(KLINE_READ, 0, b)); };
        WaitPointHook = TestWaitPoint;

        PASSTHRU_MSG msgs[1];
        uint32_t count = 1;
        ApiLockEnter(true);
        int32_t result = ReadMsgs0404(channel, msgs, &count, 1000);
        read_done = true;
        ApiLockLeave();
        other_thread.join();
        WaitPointHook = ApiLockWaitPoint;

        EXPECT_TRUE(held_at_first);
        ASSERT_EQ(result, STATUS_NOERROR);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(fixture::DataOf(msgs[0]), fixture::Cat({a1, a2}));
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)ISO14230);
        EXPECT_TRUE(other_done);
        EXPECT_FALSE(other_ran_inside_read);
        EXPECT_EQ(other_result, STATUS_NOERROR);
        ASSERT_EQ(Disconnect0404(channel), STATUS_NOERROR);
    }
}

// Another thread's close at the read's wait point ends the read: no
// discovery, the port stays closed.
TEST_F(ChannelOps0404, CloseDuringAReadEndsTheReadAndLeavesThePortClosed)
{
    uint32_t channel = 0;
    ASSERT_EQ(Connect0404(kPort, CAN, 0, 500000, &channel), STATUS_NOERROR);
    std::thread closer;
    g_wait_points = 0;
    g_at_wait_point[0] = [&](bool) {
        closer = std::thread([] {
            ApiLockEnter();
            EXPECT_EQ(Close0404(kPort), STATUS_NOERROR);
            ApiLockLeave();
        });
        while (!ApiLockWanted())
            std::this_thread::yield();
    };
    g_at_wait_point[1] = [](bool) {};
    WaitPointHook = TestWaitPoint;
    PASSTHRU_MSG msgs[1];
    uint32_t count = 1;
    unsigned opens = fake::open_count(kPort);
    ApiLockEnter(true);
    int32_t result = ReadMsgs0404(channel, msgs, &count, 1000);
    ApiLockLeave();
    closer.join();
    EXPECT_EQ(result, ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(g_wait_points, 1u);
    EXPECT_FALSE(fake::port_is_open(kPort));
    EXPECT_EQ(fake::open_count(kPort), opens);
}

// ISO15765_STMIN and ISO15765_BS set after a flow-control filter was
// started reach that filter's flow-control frame: the slot's flow-control
// message is written again, alone (no mask, pattern or clear).
TEST_F(ChannelOps0404, BlockSizeAndSeparationTimeReachAStartedFilter)
{
    uint32_t channel = 0;
    ASSERT_EQ(Connect0404(kPort, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    PASSTHRU_MSG mask = fixture::message(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    uint32_t filter = 0;
    ASSERT_EQ(StartMsgFilter0404(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
              STATUS_NOERROR);
    sent.clear();
    SCONFIG params[2] = {{ISO15765_BS, 8}, {ISO15765_STMIN, 20}};
    SCONFIG_LIST list = {2, params};
    ASSERT_EQ(Ioctl0404(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    std::vector<Bytes> flow_control;
    for (const sim::Message& m : sent)
        if (jmsg_object(m.flags_type) == JMSG_OBJ_FLOW_CONTROL ||
            jmsg_object(m.flags_type) == JMSG_OBJ_MASK || jmsg_object(m.flags_type) == JMSG_OBJ_PATTERN)
            flow_control.push_back(m.data);
    EXPECT_EQ(flow_control, std::vector<Bytes>({{0x07, 0xE0, 0x30, 8, 20}}));

    // Nothing changed: nothing written.
    sent.clear();
    ASSERT_EQ(Ioctl0404(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    for (const sim::Message& m : sent)
        EXPECT_NE(jmsg_object(m.flags_type), JMSG_OBJ_FLOW_CONTROL);
}

// The front end refused a pass filter of 1 to 3 bytes on ISO 14230 ("less
// than the minimum data size (4)"), the K-line applications' pass-all
// filter, while ISO 9141 took it: both K-line channels take 1 to 12 bytes
// through the front end; zorb32 keeps its own rule for ISO 14230.
TEST_F(ChannelOps0404, ShortKLinePassFilterRefusedOnIso14230)
{
    struct Case {
        uint32_t protocol;
        size_t size;
        int32_t front_end;   // StartMsgFilter0404's status
        int32_t system;      // ZorbStartMsgFilter's
    } const cases[] = {
        {ISO14230, 1, STATUS_NOERROR, ERR_INVALID_MSG}, {ISO14230, 3, STATUS_NOERROR, ERR_INVALID_MSG},
        {ISO14230, 4, STATUS_NOERROR, STATUS_NOERROR},  {ISO14230, 12, STATUS_NOERROR, STATUS_NOERROR},
        {ISO14230, 13, ERR_INVALID_MSG, ERR_INVALID_MSG}, {ISO14230, 0, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {ISO9141, 1, STATUS_NOERROR, STATUS_NOERROR},    {ISO9141, 13, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {CAN, 3, ERR_INVALID_MSG, ERR_INVALID_MSG},      {CAN, 4, STATUS_NOERROR, STATUS_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << ", " << c.size << " bytes");
        const unsigned long rate = c.protocol == CAN ? 500000 : 10400;
        for (bool front_end : {true, false}) {
            uint32_t channel = 0;
            ASSERT_EQ(Connect0404(kPort, c.protocol, 0, rate, &channel), STATUS_NOERROR);
            PASSTHRU_MSG mask = fixture::message(c.protocol, Bytes(c.size, 0x00));
            PASSTHRU_MSG pattern = fixture::message(c.protocol, Bytes(c.size, 0x00));
            sent.clear();
            uint32_t filter = 99;
            const int32_t rc = front_end
                                   ? StartMsgFilter0404(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter)
                                   : ZorbStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
            EXPECT_EQ(rc, front_end ? c.front_end : c.system) << (front_end ? "front end" : "zorb32");
            size_t masks = 0;
            for (const sim::Message& m : sent)
                if (jmsg_object(m.flags_type) == JMSG_OBJ_MASK) {
                    ++masks;
                    // An 11-bit identifier goes as its two low bytes.
                    EXPECT_EQ(m.data.size(), c.protocol == CAN ? c.size - 2 : c.size);
                }
            EXPECT_EQ(masks, rc == STATUS_NOERROR ? 1u : 0u);
            ASSERT_EQ(Disconnect0404(channel), STATUS_NOERROR);
        }
    }
}

}  // namespace
