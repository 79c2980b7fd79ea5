// Waits on the link end when what they wait for is in, and keep their bound
// when nothing comes. Each operation runs against the simulated interface on
// the virtual clock; a poll of the port's read time-out (RECEIVE_POLL_MS) is
// what each of these waits used to cost at the least, whatever the answer's
// own time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "passthru/device_memory.h"
#include "passthru/filters.h"
#include "passthru/ioctl.h"
#include "passthru/read.h"
#include "passthru/write.h"
#include "tests/unit/passthru_fixture.h"
#include "updater/read_version.h"

namespace {

using fixture::Bytes;
using fixture::kPort;

unsigned ReadCalls()
{
    unsigned n = 0;
    for (const fake::PortCall& c : fake::port_calls(kPort))
        n += c.name == "ReadFile";
    return n;
}

class Waits : public fixture::OnInterface {
protected:
    // A flow-control filter for the engine ECU (7E0/7E8) on channel 6.
    void EngineSession()
    {
        Connect(ISO15765);
        PASSTHRU_MSG mask = fixture::message(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE8});
        PASSTHRU_MSG flow = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE0});
        uint32_t id = 0;
        ASSERT_EQ(ZorbStartMsgFilter(ISO15765, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id),
                  STATUS_NOERROR);
    }

    PASSTHRU_MSG msgs[2] = {};
};

// Every wait for one of the interface's replies ends with the reply, well
// inside the one poll it used to take at the least.
TEST_F(Waits, RepliesEndTheirWaitsWithinAPoll)
{
    EngineSession();
    struct Case {
        const char* name;
        std::function<int32_t()> run;
    };
    unsigned long mv = 0;
    uint8_t mem[16] = {};
    char firmware[80] = "", dll[80] = "";
    PASSTHRU_MSG blocking = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}, TX_BLOCKING);
    PASSTHRU_MSG mask = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xFF});
    PASSTHRU_MSG pattern = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xDF});
    uint32_t filter = 0;
    const Case cases[] = {
        {"analogue reading", [&] { return ZorbIoctl(ISO15765, READ_VBATT, nullptr, &mv); }},
        {"memory reply", [&] { return ZorbReadMem(0x100, sizeof mem, mem, 0); }},
        {"version reply", [&] { return ZorbReadVersionOnly(firmware, dll); }},
        {"write's completion", [&] {
             uint32_t n = 1;
             return ZorbWriteMsgs(ISO15765, &blocking, &n, 100);
         }},
        {"filter start's clear", [&] {
             return ZorbStartMsgFilter(ISO15765, PASS_FILTER, &mask, &pattern, nullptr, &filter);
         }},
        {"filter stop's clear", [&] { return ZorbStopMsgFilter(ISO15765, filter); }},
        {"clear of the receive buffer", [&] { return ZorbIoctl(ISO15765, CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"disconnect", [&] { return ZorbDisconnect(ISO15765); }},
    };
    for (const Case& c : cases) {
        uint32_t before = fake::now();
        EXPECT_EQ(c.run(), STATUS_NOERROR) << c.name;
        EXPECT_LT(fake::now() - before, (uint32_t)RECEIVE_POLL_MS) << c.name;
    }
}

// With the interface silent, each of those waits runs to its bound and no
// further: it ends the first millisecond its limit is passed.
TEST_F(Waits, SilentInterfaceLeavesEachWaitItsBound)
{
    EngineSession();
    dev->silence();
    struct Case {
        const char* name;
        uint32_t limit_ms;
        std::function<int32_t()> run;
    };
    unsigned long mv = 0;
    uint8_t mem[16] = {};
    char firmware[80] = "", dll[80] = "";
    PASSTHRU_MSG blocking = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}, TX_BLOCKING);
    const Case cases[] = {
        {"analogue reading", ADC_READ_LIMIT_MS, [&] { return ZorbIoctl(ISO15765, READ_VBATT, nullptr, &mv); }},
        {"digital reading", DIO_READ_LIMIT_MS, [&] { return ZorbIoctl(ISO15765, READ_DIO1, nullptr, &mv); }},
        {"memory reply", MEM_REPLY_LIMIT_MS, [&] { return ZorbReadMem(0x100, sizeof mem, mem, 0); }},
        {"version reply", VERSION_REPLY_LIMIT_MS, [&] { return ZorbReadVersionOnly(firmware, dll); }},
        {"write's completion", WRITE_COMPLETION_WAIT_MS, [&] {
             uint32_t n = 1;
             return ZorbWriteMsgs(ISO15765, &blocking, &n, 10000);
         }},
        {"write's completion within its Timeout", 99, [&] {
             uint32_t n = 1;
             return ZorbWriteMsgs(ISO15765, &blocking, &n, 100);
         }},
    };
    for (const Case& c : cases) {
        uint32_t before = fake::now();
        EXPECT_NE(c.run(), STATUS_NOERROR) << c.name;
        EXPECT_EQ(fake::now() - before, c.limit_ms + 1) << c.name;
    }
    // The clear and the disconnect wait for the answer behind them as long
    // as the one poll and the settling pause they used to take, and succeed.
    uint32_t before = fake::now();
    EXPECT_EQ(ZorbIoctl(ISO15765, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(fake::now() - before, (uint32_t)RECEIVE_POLL_MS + 1);
    // The disconnect stops the flow-control filter first, whose clear waits
    // its own poll.
    before = fake::now();
    EXPECT_EQ(ZorbDisconnect(ISO15765), STATUS_NOERROR);
    EXPECT_EQ(fake::now() - before, (50u + RECEIVE_POLL_MS + 1) + (RECEIVE_POLL_MS + 1));
}

// A request and its answer take the bus's and the ECU's time: the read that
// waits for the answer returns when it is in, and makes no poll after it.
TEST_F(Waits, ReadReturnsWhenTheWantedCountIsInWithoutAFurtherPoll)
{
    EngineSession();
    PASSTHRU_MSG request = fixture::message(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1, 0x86});
    uint32_t n = 1;
    uint32_t before = fake::now();
    ASSERT_EQ(ZorbWriteMsgs(ISO15765, &request, &n, 100), STATUS_NOERROR);
    n = 1;
    ASSERT_EQ(ZorbReadMsgs(ISO15765, msgs, &n, 1000), STATUS_NOERROR);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(msgs[0].Data[4], 0x62);
    // The ECU answers after 2 ms; the frames take well under a millisecond
    // each on the bus and on the line.
    EXPECT_LT(fake::now() - before, 8u);

    // Messages already queued: no read of the port at all.
    ASSERT_EQ(ZorbWriteMsgs(ISO15765, &request, &n, 100), STATUS_NOERROR);
    fake::advance(50);
    JmsgReceiveWithin(0);
    ASSERT_EQ(ISO15765BufferCount, 1u);
    unsigned reads = ReadCalls();
    n = 1;
    ASSERT_EQ(ZorbReadMsgs(ISO15765, msgs, &n, 1000), STATUS_NOERROR);
    EXPECT_EQ(ReadCalls(), reads);
}

// Timeout 0 reads what the queue and the port hold and returns at once: on
// an idle line nothing, with a frame on the port that frame.
TEST_F(Waits, TimeoutZeroReadsWhatIsThereAtOnce)
{
    Connect(CAN, CAN_ID_BOTH);
    PASSTHRU_MSG mask = fixture::message(CAN, {0, 0, 0, 0});
    uint32_t filter = 0;
    ASSERT_EQ(ZorbStartMsgFilter(CAN, PASS_FILTER, &mask, &mask, nullptr, &filter), STATUS_NOERROR);

    uint32_t n = 1;
    uint32_t before = fake::now();
    unsigned reads = ReadCalls();
    EXPECT_EQ(ZorbReadMsgs(CAN, msgs, &n, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fake::now(), before);
    EXPECT_EQ(ReadCalls(), reads + 1);

    ASSERT_TRUE(dev->bus_frame(JMSG_DEVICE_CAN, 0x7E8, {0x02, 0x50, 0x03}, fake::now()));
    fake::advance(5);   // on the port, not yet read
    before = fake::now();
    n = 2;
    EXPECT_EQ(ZorbReadMsgs(CAN, msgs, &n, 0), STATUS_NOERROR);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(msgs[0].Data[3], 0xE8);
    EXPECT_EQ(fake::now(), before);
}

// On an idle line a wait sleeps in the port read to its bound and no
// further: no read runs past the time the call has left, and the reads are
// few, not a spin: each poll looks at what the port holds, then sleeps in
// one read for up to a poll's time.
TEST_F(Waits, IdleWaitsKeepTheirBoundInFewReads)
{
    Connect(CAN);
    struct Case {
        uint32_t timeout;
    } const cases[] = {{1}, {5}, {16}, {17}, {100}, {1000}};
    for (const Case& c : cases) {
        uint32_t n = 1;
        uint32_t before = fake::now();
        unsigned reads = ReadCalls();
        EXPECT_EQ(ZorbReadMsgs(CAN, msgs, &n, c.timeout), ERR_BUFFER_EMPTY) << c.timeout;
        EXPECT_EQ(fake::now() - before, c.timeout + 1) << c.timeout;
        EXPECT_LE(ReadCalls() - reads, 2 * (c.timeout / RECEIVE_POLL_MS + 2)) << c.timeout;
    }
}

// A port that refuses the time-outs of a sleeping read must not leave it
// returning at once: the wait would spin without the clock moving. The
// poll fails instead, and the read's own pause after a failed poll paces it.
TEST_F(Waits, RefusedReadTimeoutsDoNotMakeAWaitSpin)
{
    Connect(CAN);
    fake::fail(kPort, fake::Call::Timeouts, {1, true});
    uint32_t n = 1;
    uint32_t before = fake::now();
    unsigned reads = ReadCalls();
    EXPECT_EQ(ZorbReadMsgs(CAN, msgs, &n, 100), ERR_BUFFER_EMPTY);
    EXPECT_GT(fake::now() - before, 100u);
    EXPECT_LT(ReadCalls() - reads, 20u);
}

// The five-baud initialisation ends when the interface reports the key
// bytes, not at the end of the read that was waiting then.
TEST_F(Waits, FiveBaudInitEndsOnTheKeyBytes)
{
    Connect(ISO9141);
    uint32_t keys_at = 0;
    dev->set_trace([&](sim::TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                       const std::string&) {
        // The initialisation result: K-line device, read, flag 0x40.
        if (kind == sim::TraceKind::device && bytes.size() > 3 && bytes[2] == 0x92 &&
            (bytes[3] & 0xF0) == 0x40)
            keys_at = now_ms;
    });
    uint8_t address = 0x33;
    uint8_t keys[2] = {};
    SBYTE_ARRAY in = {1, &address};
    SBYTE_ARRAY out = {2, keys};
    ASSERT_EQ(ZorbIoctl(ISO9141, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
    ASSERT_NE(keys_at, 0u);
    EXPECT_NE(keys[0], 0);
    EXPECT_LT(fake::now() - keys_at, 5u);
}

}  // namespace
