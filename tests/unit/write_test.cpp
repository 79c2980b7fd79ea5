// PassThruWriteMsgs against the simulated interface: the device messages of
// CAN frames, ISO 15765 single frames and segmented messages, K-line pieces,
// the hand-overs of the staging area, the count written back, the time limit
// and the completion wait.
#include "tests/unit/passthru_fixture.h"

#include "link/receive.h"
#include "link/transmit.h"
#include "passthru/channels.h"
#include "passthru/write.h"

namespace {

using namespace fixture;

// An ISO 15765 message: identifier field 00 00 07 E0 (or the given one),
// then `payload` bytes counting up from 1.
PASSTHRU_MSG iso_message(uint32_t payload, uint32_t tx_flags = 0, Bytes id = {0, 0, 0x07, 0xE0})
{
    Bytes data = id;
    if (tx_flags & ISO15765_ADDR_TYPE)
        data.push_back(0xAA);
    for (uint32_t i = 0; i < payload; ++i)
        data.push_back((uint8_t)(i + 1));
    return message(ISO15765, data, tx_flags);
}

Bytes header(uint8_t size, uint8_t dev_op, uint8_t flags_type, uint32_t timeout)
{
    return {0, size, dev_op, flags_type, (uint8_t)timeout, (uint8_t)(timeout >> 8),
            (uint8_t)(timeout >> 16), (uint8_t)(timeout >> 24)};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Write : public OnInterface {
protected:
    int32_t WriteAll(uint32_t channel, std::vector<PASSTHRU_MSG>& msgs, uint32_t timeout,
                     uint32_t* count)
    {
        *count = (uint32_t)msgs.size();
        return ZorbWriteMsgs(channel, msgs.data(), count, timeout);
    }
};

TEST_F(Write, FramesOnTheWire)
{
    struct Case {
        const char* name;
        uint32_t protocol, flags;   // of the connect
        uint32_t channel;
        PASSTHRU_MSG msg;
        std::vector<Bytes> expected;   // wire form of each device message
    };
    const uint32_t T = 1000;   // Timeout 1500 less 500, one message
    const Case cases[] = {
        {"11-bit CAN, 12 bytes", CAN, 0, 5,
         message(CAN, {0, 0, 0x07, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}),
         {cat(header(10, 0x13, 0x05, T), {0x07, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8})}},
        {"29-bit CAN, 8 bytes, medium-speed", CAN, 0x80000000, 11,
         message(11, {0x18, 0xDB, 0x33, 0xF1, 1, 2, 3, 4}, CAN_29BIT_ID),
         {cat(header(8, 0x33, 0x15, T), {0x18, 0xDB, 0x33, 0xF1, 1, 2, 3, 4})}},
        {"CAN ignores frame padding", 0x9002, 0, 13,
         message(13, {0, 0, 0x01, 0x00, 0xFF}, ISO15765_FRAME_PAD),
         {cat(header(3, 0x73, 0x05, T), {0x01, 0x00, 0xFF})}},
        {"single frame", ISO15765, 0, 6, iso_message(3),
         {cat(header(6, 0x23, 0x05, T), {0x07, 0xE0, 0x03, 1, 2, 3})}},
        {"single frame, padded", ISO15765, 0, 6, iso_message(3, ISO15765_FRAME_PAD),
         {cat(header(10, 0x23, 0x05, T), {0x07, 0xE0, 0x03, 1, 2, 3, 0, 0, 0, 0})}},
        {"single frame, extended address", ISO15765, 0, 6, iso_message(6, ISO15765_ADDR_TYPE),
         {cat(header(10, 0x23, 0x25, T), {0x07, 0xE0, 0xAA, 0x06, 1, 2, 3, 4, 5, 6})}},
        {"single frame, 29-bit, padded", ISO15765, 0x80000000, 12,
         iso_message(0, CAN_29BIT_ID | ISO15765_FRAME_PAD, {0x18, 0xDA, 0x10, 0xF1}),
         {cat(header(12, 0x43, 0x15, T), {0x18, 0xDA, 0x10, 0xF1, 0x00, 0, 0, 0, 0, 0, 0, 0})}},
        {"segmented, 20 payload bytes", ISO15765, 0, 6, iso_message(20),
         {cat(header(10, 0x23, 0x05, T), {0x07, 0xE0, 0x10, 0x14, 1, 2, 3, 4, 5, 6}),
          cat(header(10, 0x23, 0x05, T), {0x07, 0xE0, 0x21, 7, 8, 9, 10, 11, 12, 13}),
          cat(header(10, 0x23, 0x85, T), {0x07, 0xE0, 0x22, 14, 15, 16, 17, 18, 19, 20}),
          header(0, 0x23, 0x20, 0)}},
        {"segmented, extended address, padded", 0x9402, 0, 14,
         iso_message(13, ISO15765_ADDR_TYPE | ISO15765_FRAME_PAD),
         {cat(header(10, 0x83, 0x25, T), {0x07, 0xE0, 0xAA, 0x10, 0x0D, 1, 2, 3, 4, 5}),
          cat(header(10, 0x83, 0x25, T), {0x07, 0xE0, 0xAA, 0x21, 6, 7, 8, 9, 10, 11}),
          cat(header(10, 0x83, 0xA5, T), {0x07, 0xE0, 0xAA, 0x22, 12, 13, 0, 0, 0, 0}),
          header(0, 0x83, 0x20, 0)}},
        {"K-line, 30 bytes in three pieces", ISO9141, 0, 3,
         message(ISO9141, Bytes(30, 0x5C)),
         {cat(header(12, 0x93, 0x25, T), Bytes(12, 0x5C)), cat(header(12, 0x93, 0x25, T), Bytes(12, 0x5C)),
          cat(header(6, 0x93, 0x05, T), Bytes(6, 0x5C))}},
        {"K-line, exactly 12 bytes", ISO14230, 0, 4, message(ISO14230, Bytes(12, 0x33)),
         {cat(header(12, 0x93, 0x05, T), Bytes(12, 0x33))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach();
        Connect(c.protocol, c.flags);
        PASSTHRU_MSG m = c.msg;
        m.ProtocolID = c.channel;
        const PASSTHRU_MSG original = m;
        uint32_t n = 1;
        EXPECT_EQ(ZorbWriteMsgs(c.channel, &m, &n, 0), STATUS_NOERROR);
        EXPECT_EQ(n, 1u);
        std::vector<Bytes> got;
        for (const sim::Message& s : host_messages())
            got.push_back(wire(s));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(memcmp(&m, &original, sizeof m), 0);   // the caller's message is read only
        EXPECT_EQ(last_error(), "No Error");
    }
}

// The longest ISO 15765 message taken apart and put together again: 585
// consecutive frames whose control bytes run 0x21..0x2F, 0x20, ...; the last
// alone carries the flag, the resume message follows it.
TEST_F(Write, LongestSegmentedMessageReassemblesWhole)
{
    for (uint32_t flags : {0u, (uint32_t)ISO15765_ADDR_TYPE}) {
        SCOPED_TRACE(flags);
        Attach();
        Connect(ISO15765);
        const uint32_t ext = flags ? 1 : 0;
        PASSTHRU_MSG m = iso_message(ISO15765_MAX_PAYLOAD, flags);
        for (uint32_t i = 0; i < ISO15765_MAX_PAYLOAD; ++i)
            m.Data[4 + ext + i] = (uint8_t)(i * 31 + 7);
        uint32_t n = 1;
        ASSERT_EQ(ZorbWriteMsgs(ISO15765, &m, &n, 0), STATUS_NOERROR);
        EXPECT_EQ(n, 1u);
        auto sent = host_messages();
        ASSERT_GE(sent.size(), 3u);
        const sim::Message& ff = sent[0];
        EXPECT_EQ(ff.data[2 + ext], 0x1F);
        EXPECT_EQ(ff.data[3 + ext], 0xFF);
        Bytes payload(ff.data.begin() + 4 + ext, ff.data.end());
        uint8_t pci = 0x21;
        for (size_t i = 1; i + 1 < sent.size(); ++i) {
            const sim::Message& cf = sent[i];
            ASSERT_EQ(cf.data[2 + ext], pci) << "frame " << i;
            EXPECT_EQ(jmsg_get_le32(cf.timestamp), 1000u);
            EXPECT_EQ((cf.flags_type & JMSG_FLAG_LAST_FRAME) != 0, i + 2 == sent.size());
            payload.insert(payload.end(), cf.data.begin() + 3 + ext, cf.data.end());
            pci = pci == 0x2F ? 0x20 : (uint8_t)(pci + 1);
        }
        EXPECT_EQ(sent.size(), ext ? 1u + 682 + 1 : 1u + 585 + 1);
        EXPECT_EQ(Bytes(m.Data + 4 + ext, m.Data + 4 + ext + ISO15765_MAX_PAYLOAD), payload);
        EXPECT_EQ(wire(sent.back()), header(0, 0x23, 0x20, 0));
    }
}

TEST_F(Write, PerMessageAllowanceInTheTimestamp)
{
    Connect(ISO15765);
    struct Case {
        uint32_t timeout, count;
        uint32_t single, segmented;   // allowance of a single frame, of a segmented frame
    };
    const Case cases[] = {{0, 4, 250, 1000}, {4500, 4, 1000, 1000}, {10500, 4, 2500, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        fake::clear_written(kPort);
        std::vector<PASSTHRU_MSG> msgs(c.count, iso_message(2));
        msgs[1] = iso_message(10);
        uint32_t n = 0;
        ASSERT_EQ(WriteAll(ISO15765, msgs, c.timeout, &n), STATUS_NOERROR);
        auto sent = host_messages();
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(jmsg_get_le32(sent[0].timestamp), c.single);
        EXPECT_EQ(jmsg_get_le32(sent[1].timestamp), c.segmented);
        EXPECT_EQ(jmsg_get_le32(sent[2].timestamp), c.segmented);
        EXPECT_EQ(jmsg_get_le32(sent[4].timestamp), c.single);
    }
}

// 11-bit CAN frames of 8 data bytes are 18 bytes on the wire: a hand-over of
// 1000 fits one write at the cable's rate, so every write is a hand-over.
TEST_F(Write, BatchesGoToTheLinkAThousandEntriesAtATime)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(2500, message(CAN, {0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8}));
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(CAN, msgs, 0, &n), STATUS_NOERROR);
    EXPECT_EQ(n, 2500u);
    auto writes = fake::writes(kPort);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 18000u);
    EXPECT_EQ(writes[1].size(), 18000u);
    EXPECT_EQ(writes[2].size(), 9000u);
    EXPECT_EQ(dev->transmitted().size(), 2500u);
}

// A last consecutive frame in the 1000th staging entry put the resume message
// into a 1001st, beyond the staging area.
TEST_F(Write, ResumeBehindALastFrameInTheLastEntryOverflowedTheStagingArea)
{
    Connect(ISO15765);
    std::vector<PASSTHRU_MSG> msgs(997, iso_message(1));
    msgs.push_back(iso_message(20));   // first frame and two consecutive frames: entries 997..999
    msgs.push_back(iso_message(2));
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(ISO15765, msgs, 0, &n), STATUS_NOERROR);
    EXPECT_EQ(n, 999u);
    auto writes = fake::writes(kPort);
    ASSERT_EQ(writes.size(), 2u);   // 1001 entries, then the last message
    EXPECT_EQ(writes[0].size(), 997u * 12 + 3 * 18 + 8);
    Bytes tail(writes[0].end() - 26, writes[0].end());
    EXPECT_EQ(tail, cat(cat(header(10, 0x23, 0x85, 1000), {0x07, 0xE0, 0x22, 14, 15, 16, 17, 18, 19, 20}),
                        header(0, 0x23, 0x20, 0)));
    EXPECT_EQ(writes[1].size(), 13u);
}

// A failed hand-over counted the messages it held as sent.
TEST_F(Write, FailedHandOverCountedItsMessagesAsSent)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(2500, message(CAN, {0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8}));
    fake::fail_write(kPort, {3, true});   // the third hand-over and its rewrite
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(CAN, msgs, 0, &n), ERR_FAILED);
    EXPECT_EQ(n, 2000u);
    EXPECT_EQ(last_error(), "JmsgSendMsgs com_write returned -32001, retry");
}

// A segmented message counts only once its last frame went out; a hand-over
// that the line cut short counts the messages it carried whole.
TEST_F(Write, CountIsTheMessagesWhoseEveryFrameWentOut)
{
    Connect(ISO15765);
    std::vector<PASSTHRU_MSG> msgs(995, iso_message(1));
    msgs.push_back(iso_message(100));   // frames in entries 995..1009: two hand-overs
    msgs.push_back(iso_message(1));
    fake::fail_write(kPort, {2, true});
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(ISO15765, msgs, 0, &n), ERR_FAILED);
    EXPECT_EQ(n, 995u);

    Attach();
    Connect(CAN);
    std::vector<PASSTHRU_MSG> frames(100, message(CAN, {0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8}));
    fake::short_write(kPort, {1, true}, 100);   // the line takes 100 bytes per write time-out
    EXPECT_EQ(WriteAll(CAN, frames, 0, &n), ERR_FAILED);
    // 1800 bytes: 24 ms of line time and the 500 ms hold give 3 writes of 100.
    EXPECT_EQ(n, 300u / 18);
    EXPECT_EQ(last_error(), "JmsgSendMsgs com_write timed out, 1500 of 1800 bytes not sent");
}

// When the time limit stopped the loop, the messages still staged were
// counted as sent although they never went to the link.
TEST_F(Write, TimeLimitCountedStagedMessagesAsSent)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(1500, message(CAN, {0, 0, 0x01, 0x23, 1}));
    fake::tick_step(2);   // a busy host: every tick read costs 2 ms
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(CAN, msgs, 0, &n), ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(fake::written(kPort).empty());
}

// Timeout plus 1500 per hand-over wrapped past 2^32 into a small limit.
TEST_F(Write, TimeoutAllowanceWrappedAt2To32)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(2500, message(CAN, {0, 0, 0x01, 0x23, 1}));
    fake::tick_step(2);
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(CAN, msgs, 0xFFFFFFFF - 100, &n), STATUS_NOERROR);
    EXPECT_EQ(n, 2500u);
}

// Unchecked, a 1-byte CAN message became a 255-byte device message and a
// 3-byte ISO 15765 message a length of four billion; every message is now
// checked before anything is sent.
TEST_F(Write, MessageTheDeviceCannotCarryWasCutOrOverran)
{
    struct Case {
        uint32_t protocol;
        size_t size;
        uint32_t flags;
        bool valid;
    };
    const Case cases[] = {
        {CAN, 3, 0, false},         {CAN, 4, 0, true},         {CAN, 12, 0, true},
        {CAN, 13, 0, false},        {CAN, 1, CAN_29BIT_ID, false},
        {ISO15765, 3, 0, false},    {ISO15765, 4, 0, true},    {ISO15765, 4099, 0, true},
        {ISO15765, 4100, 0, false}, {ISO15765, 4, ISO15765_ADDR_TYPE, false},
        {ISO15765, 5, ISO15765_ADDR_TYPE, true},  {ISO15765, 4100, ISO15765_ADDR_TYPE, true},
        {ISO15765, 4101, ISO15765_ADDR_TYPE, false},
        {ISO9141, 0, 0, true},      {ISO9141, 4128, 0, true},  {ISO9141, 4129, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << " size " << c.size << " flags " << c.flags);
        Attach();
        Connect(c.protocol);
        std::vector<PASSTHRU_MSG> msgs(2, message(c.protocol, {0, 0, 0x07, 0xE0, 1}));
        msgs[1].DataSize = c.size;
        msgs[1].TxFlags = c.flags;
        uint32_t n = 0;
        int32_t rc = WriteAll(c.protocol, msgs, 0, &n);
        if (c.valid) {
            EXPECT_EQ(rc, STATUS_NOERROR);
            EXPECT_EQ(n, 2u);
        } else {
            EXPECT_EQ(rc, ERR_INVALID_MSG);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(last_error(), "PassThruWriteMsgs invalid message");
            EXPECT_TRUE(fake::written(kPort).empty());
        }
    }
}

TEST_F(Write, CompletionWaitForTheInterfacesReply)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(3, message(CAN, {0, 0, 0x01, 0x23, 1}));
    msgs[1].TxFlags = TX_BLOCKING;
    uint32_t n = 0;
    EXPECT_EQ(WriteAll(CAN, msgs, 1000, &n), STATUS_NOERROR);
    EXPECT_EQ(n, 3u);
    auto sent = host_messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(wire(sent.back()), Bytes({0, 0, 0xF2, 0x0D, 0, 0, 0, 0}));
    EXPECT_LT(fake::now(), 1000u);

    // The request cannot be written: 7. The messages went out.
    Attach();
    Connect(CAN);
    fake::fail_write(kPort, {2, true});
    EXPECT_EQ(WriteAll(CAN, msgs, 1000, &n), ERR_FAILED);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(last_error(), "PassThruWriteMsgs: JmsgSendCmd returned 7");
}

// With a silent interface every blocking write took the fixed 5 s whatever
// its Timeout. A Timeout below the fixed wait bounds the call, a longer one
// leaves the fixed wait, 0 asks for no completion wait at all; without the
// reply no message is confirmed sent.
TEST_F(Write, BlockingWriteIgnoredItsTimeout)
{
    struct Case {
        uint32_t timeout;
        int32_t status;
        uint32_t elapsed;   // from the call's start
        uint32_t count;
        bool request;       // the completion request went out
    };
    const Case cases[] = {
        {0, STATUS_NOERROR, 0, 3, false},
        {1, ERR_TIMEOUT, 1, 0, true},
        {100, ERR_TIMEOUT, 100, 0, true},
        {1000, ERR_TIMEOUT, 1000, 0, true},
        {WRITE_COMPLETION_WAIT_MS, ERR_TIMEOUT, WRITE_COMPLETION_WAIT_MS, 0, true},
        {WRITE_COMPLETION_WAIT_MS + 1, ERR_TIMEOUT, WRITE_COMPLETION_WAIT_MS + 1, 0, true},
        {60000, ERR_TIMEOUT, WRITE_COMPLETION_WAIT_MS + 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Timeout " << c.timeout);
        Attach();
        Connect(CAN);
        dev->silence();
        std::vector<PASSTHRU_MSG> msgs(3, message(CAN, {0, 0, 0x01, 0x23, 1}));
        msgs[2].TxFlags = TX_BLOCKING;
        uint32_t n = 0;
        const uint32_t before = fake::now();
        EXPECT_EQ(WriteAll(CAN, msgs, c.timeout, &n), c.status);
        EXPECT_EQ(fake::now() - before, c.elapsed);
        EXPECT_EQ(n, c.count);
        auto sent = host_messages();
        ASSERT_EQ(sent.size(), c.request ? 4u : 3u);
        EXPECT_EQ(wire(sent.back()) == Bytes({0, 0, 0xF2, 0x0D, 0, 0, 0, 0}), c.request);
    }
}

// The port fails every read once the completion request is out (a cable
// pulled): the wait must end with its window, not spin on the dead port
// (under the virtual clock the spin never ended).
TEST_F(Write, CompletionWaitSpunOnADeadPort)
{
    Connect(CAN);
    std::vector<PASSTHRU_MSG> msgs(1, message(CAN, {0, 0, 0x01, 0x23, 1}, TX_BLOCKING));
    fake::fail_read(kPort, {1, true});
    uint32_t n = 0, before = fake::now();
    EXPECT_EQ(WriteAll(CAN, msgs, 10000, &n), ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(fake::now() - before, 5000u);
    EXPECT_LT(fake::now() - before, 5100u);
}

TEST_F(Write, EntryChecks)
{
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x01, 0x23, 1});
    uint32_t n = 1;
    EXPECT_EQ(ZorbWriteMsgs(CAN, &m, &n, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruWriteMsgs invalid ChannelID");
    EXPECT_EQ(n, 1u);

    Connect(CAN);
    EXPECT_EQ(ZorbWriteMsgs(CAN, nullptr, &n, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(ZorbWriteMsgs(CAN, &m, nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "PassThruWriteMsgs null parameter");
    n = 0;
    EXPECT_EQ(ZorbWriteMsgs(CAN, &m, &n, 0), STATUS_NOERROR);
    EXPECT_TRUE(fake::written(kPort).empty());

    // A mismatched ProtocolID is reported, and the message sent all the same.
    m.ProtocolID = ISO15765;
    n = 1;
    EXPECT_EQ(ZorbWriteMsgs(CAN, &m, &n, 0), STATUS_NOERROR);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(last_error(), "PassThruWriteMsgs protocol mismatch for channel ID");
    EXPECT_EQ(host_messages().size(), 1u);

    fake::clear_written(kPort);
    ChannelStatus |= 1u << 8;
    EXPECT_EQ(ZorbWriteMsgs(8, &m, &n, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(last_error(), "PassThruWriteMsgs invalid channel ID");
    EXPECT_TRUE(fake::written(kPort).empty());
}

}  // namespace
