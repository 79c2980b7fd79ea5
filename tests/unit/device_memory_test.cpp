// Programming voltage and the interface's memory against a simulated
// interface on the virtual clock: the DAC setting's bytes and limits, the
// chunking of memory transfers on the wire, the reply waits, the failure
// results and texts, and the refusal of a null buffer.
#include "passthru/device_memory.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/receive.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using InterfaceTest = fixture::PassThruSession;
using fixture::Sent;
using fixture::Bytes;

// Uses fixture::PassThruSession as it is, under the name the cases report.
class DeviceMemory : public InterfaceTest {};

// Bytes i * 13 + seed kept to 8 bits: with seed 5 they run 5, 18, 31 and so on. Since 13 is odd,
// any 256 consecutive bytes all differ, so a chunk placed 128 bytes off cannot match.
Bytes Pattern(size_t count, uint8_t seed)
{
    Bytes b(count);
    for (size_t i = 0; i < count; i++)
        b[i] = (uint8_t)(i * 13 + seed);
    return b;
}

// --- Programming voltage ---------------------------------------------------------

TEST_F(DeviceMemory, VoltageOnPin13IsSentAndSettles500ms)
{
    // 12000 mV is 0x2EE0, sent low byte first as E0 2E, then the pin 13 (0x0D) and a zero, the
    // same layout the limits case builds from its sent_mv.
    EXPECT_EQ(PassThruSetProgrammingVoltage(13, 12000), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(Is(sent[0], 0xC3, 0x07, {0xE0, 0x2E, 0x0D, 0x00}));
    // The call returns only after 500 ms on the virtual clock, the settle time after the setting
    // goes out.
    EXPECT_EQ(Elapsed(), 500u);
    EXPECT_EQ(dev->prog_voltage_mv(), 12000);
    EXPECT_EQ(dev->prog_pin(), 13);
    // The call is traced once, with its arguments in decimal.
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"PassThruSetProgrammingVoltage(13, 12000)"});
}

TEST_F(DeviceMemory, VoltageLimitsAndPins)
{
    struct Case {
        uint32_t pin, voltage;
        long result;
        int sent_mv;          // -1: nothing sent
        const char* text;     // last error after a refusal
    };
    // Pin 13 takes 5000 to 20000 mV inclusive, and VOLTAGE_OFF and SHORT_TO_GROUND both send 0 mV,
    // while a plain 0 is out of range. Pins 0, 15 and 16 are not supported, whereas 17 and
    // 0xFFFFFFFF are invalid, each with its own result and text.
    const Case cases[] = {
        {13, 5000, STATUS_NOERROR, 5000, nullptr},
        {13, 20000, STATUS_NOERROR, 20000, nullptr},
        {13, VOLTAGE_OFF, STATUS_NOERROR, 0, nullptr},
        {13, SHORT_TO_GROUND, STATUS_NOERROR, 0, nullptr},
        {13, 4999, ERR_EXCEEDED_LIMIT, -1, "PassThruSetProgrammingVoltage voltage exceeded limit"},
        {13, 20001, ERR_EXCEEDED_LIMIT, -1, "PassThruSetProgrammingVoltage voltage exceeded limit"},
        {13, 0, ERR_EXCEEDED_LIMIT, -1, "PassThruSetProgrammingVoltage voltage exceeded limit"},
        {15, 12000, ERR_NOT_SUPPORTED, -1, "PassThruSetProgrammingVoltage pin number not supported"},
        {0, 12000, ERR_NOT_SUPPORTED, -1, "PassThruSetProgrammingVoltage pin number not supported"},
        {16, 12000, ERR_NOT_SUPPORTED, -1, "PassThruSetProgrammingVoltage pin number not supported"},
        {17, 12000, ERR_PIN_INVALID, -1, "PassThruSetProgrammingVoltage invalid pin number"},
        {0xFFFFFFFF, 12000, ERR_PIN_INVALID, -1, "PassThruSetProgrammingVoltage invalid pin number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pin << ", " << c.voltage);
        // Every case starts from 8000 mV on pin 13, so a refusal can be seen to leave that output
        // unchanged.
        ASSERT_EQ(PassThruSetProgrammingVoltage(13, 8000), STATUS_NOERROR);
        sent.clear();
        // Cleared so that an accepted call can be shown to write no text.
        LastError[0] = '\0';
        EXPECT_EQ(PassThruSetProgrammingVoltage(c.pin, c.voltage), c.result);
        if (c.sent_mv < 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_STREQ(LastError, c.text);
            EXPECT_EQ(dev->prog_voltage_mv(), 8000);   // the output keeps its state
        } else {
            ASSERT_EQ(sent.size(), 1u);
            // Millivolts low byte then high byte, pin 13, zero; the 0 mV of VOLTAGE_OFF gives 00
            // 00 0D 00.
            EXPECT_TRUE(Is(sent[0], 0xC3, 0x07,
                           {(uint8_t)c.sent_mv, (uint8_t)(c.sent_mv >> 8), 13, 0}));
            EXPECT_EQ(dev->prog_voltage_mv(), c.sent_mv);
            EXPECT_STREQ(LastError, "");
        }
    }
}

// The trace shows the arguments as the 32-bit quantities they are.
TEST_F(DeviceMemory, VoltageTraceShowsOffAsMinusOne)
{
    // The trace prints the voltage as a signed 32-bit number, so VOLTAGE_OFF appears as -1.
    EXPECT_EQ(PassThruSetProgrammingVoltage(13, VOLTAGE_OFF), STATUS_NOERROR);
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"PassThruSetProgrammingVoltage(13, -1)"});
}

TEST_F(DeviceMemory, VoltageThatCannotBeSentFails)
{
    FailWrites();
    EXPECT_EQ(PassThruSetProgrammingVoltage(13, 12000), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruSetProgrammingVoltage: JmsgSendCmd returned 7");
    // A setting that cannot be written skips the 500 ms wait, and the text carries what
    // JmsgSendCmd returned.
    EXPECT_LT(Elapsed(), 500u);
}

// --- Memory read -----------------------------------------------------------------

TEST_F(DeviceMemory, ReadOf300BytesIsThreeRequestsOf128_128_44)
{
    Bytes content = Pattern(300, 5);
    dev->memory_write(0x1000, content.data(), content.size());
    Bytes got(300, 0);
    // 300 bytes go out as requests of 128, 128 and 44 (300 - 256).
    EXPECT_EQ(PassThruReadMem(0x1000, 300, got.data(), 0), STATUS_NOERROR);
    EXPECT_EQ(got, content);
    ASSERT_EQ(sent.size(), 3u);
    // Each request carries the big-endian address, the big-endian length and a zero byte:
    // addresses 0x1000, 0x1080 and 0x1100 with lengths 0x80, 0x80 and 0x2C.
    EXPECT_TRUE(Is(sent[0], 0xE2, 0x00, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_TRUE(Is(sent[1], 0xE2, 0x00, {0x00, 0x00, 0x10, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_TRUE(Is(sent[2], 0xE2, 0x00, {0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00}));
    // One trace line covers the whole call, with the address in decimal (0x1000 = 4096).
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"PassThruReadMem(4096, 300, pData, 0)"});
}

// A read writes exactly Length bytes into the caller's buffer.
TEST_F(DeviceMemory, ReadStopsAtTheCallersLength)
{
    Bytes content = Pattern(200, 9);
    dev->memory_write(0x20, content.data(), content.size());
    Bytes got(140, 0xEE);
    // 130 bytes take one chunk of 128 and one of 2; the 10 bytes past Length keep their 0xEE.
    EXPECT_EQ(PassThruReadMem(0x20, 130, got.data(), 0), STATUS_NOERROR);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 130), Bytes(content.begin(), content.begin() + 130));
    EXPECT_EQ(Bytes(got.begin() + 130, got.end()), Bytes(10, 0xEE));
}

TEST_F(DeviceMemory, ReadFlagsLowByteIsTheRequestsFlagsType)
{
    uint8_t byte = 0;
    // Only the low byte of Flags, 0x07 of 0x107, goes into the request; the trace shows the full
    // value 263.
    EXPECT_EQ(PassThruReadMem(0x40, 1, &byte, 0x107), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg.flags_type, 0x07);
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"PassThruReadMem(64, 1, pData, 263)"});
}

TEST_F(DeviceMemory, LengthZeroTracesOnlyAndSucceeds)
{
    uint8_t byte = 0x5A;
    // A zero Length needs no buffer: the call is traced, nothing is sent and no time passes, even
    // with null data.
    EXPECT_EQ(PassThruReadMem(0x40, 0, &byte, 0), STATUS_NOERROR);
    EXPECT_EQ(PassThruWriteMem(0x40, 0, &byte, 0), STATUS_NOERROR);
    EXPECT_EQ(PassThruReadMem(0x40, 0, nullptr, 0), STATUS_NOERROR);
    EXPECT_EQ(PassThruWriteMem(0x40, 0, nullptr, 0), STATUS_NOERROR);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(Texts('A').size(), 4u);
    EXPECT_EQ(Elapsed(), 0u);
}

// A null buffer with bytes to move was written through (or read from): now
// refused with 4 and a text before any request.
TEST_F(DeviceMemory, NullDataWithALengthIsRefusedBeforeAnyRequest)
{
    // Each call sets its own null-parameter text and sends nothing.
    EXPECT_EQ(PassThruReadMem(0x40, 10, nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_STREQ(LastError, "PassThruReadMem null parameter");
    EXPECT_EQ(PassThruWriteMem(0x40, 300, nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_STREQ(LastError, "PassThruWriteMem null parameter");
    EXPECT_TRUE(sent.empty());
}

TEST_F(DeviceMemory, UnansweredReadFailsAfter500msWithoutText)
{
    // With no reply, the read waits 500 ms (within a 40 ms margin) and then fails, without a new
    // text and without touching the buffer.
    dev->silence();
    Bytes got(10, 0xEE);
    EXPECT_EQ(PassThruReadMem(0x40, 10, got.data(), 0), ERR_FAILED);
    EXPECT_EQ(LastError, last_error_before);
    EXPECT_EQ(got, Bytes(10, 0xEE));
    EXPECT_GE(Elapsed(), 500u);
    EXPECT_LT(Elapsed(), 540u);
    EXPECT_EQ(sent.size(), 1u);
}

// The chunks before the unanswered one are in the caller's buffer; no later
// request goes out.
TEST_F(DeviceMemory, ReadWhoseSecondReplyIsLostKeepsTheFirstChunk)
{
    Bytes content = Pattern(300, 1);
    dev->memory_write(0, content.data(), content.size());
    // The second reply is dropped: the first 128 bytes arrive, the second request goes unanswered
    // and the third is never sent, leaving 300 - 128 = 172 bytes untouched.
    dev->inject(sim::drop_reply(2));
    Bytes got(300, 0xEE);
    EXPECT_EQ(PassThruReadMem(0, 300, got.data(), 0), ERR_FAILED);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 128), Bytes(content.begin(), content.begin() + 128));
    EXPECT_EQ(Bytes(got.begin() + 128, got.end()), Bytes(172, 0xEE));
}

TEST_F(DeviceMemory, WaitOnAVanishedPortSpunWithoutEnd)
{
    // The port vanishes at the first request; the wait still ends within the 500 ms timeout, under
    // 540.
    dev->inject(sim::vanish_at(1));
    uint8_t byte = 0;
    EXPECT_EQ(PassThruReadMem(0x40, 1, &byte, 0), ERR_FAILED);
    EXPECT_GE(Elapsed(), 500u);
    EXPECT_LT(Elapsed(), 540u);
}

TEST_F(DeviceMemory, RequestsThatCannotBeSentFail)
{
    FailWrites();
    uint8_t byte = 0;
    // Each operation names its send routine in the failure text: JmsgSendCmd for reads,
    // JmsgSendMsgs for writes.
    EXPECT_EQ(PassThruReadMem(0x40, 1, &byte, 0), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruReadMem: JmsgSendCmd returned 7");
    EXPECT_EQ(PassThruWriteMem(0x40, 1, &byte, 0), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruWriteMem: JmsgSendMsgs returned 7");
}

// --- Memory write ----------------------------------------------------------------

// One byte: size 17, the address and length, the byte, eight bytes more.
TEST_F(DeviceMemory, WriteOfOneByteIsAMessageOfSize17)
{
    uint8_t byte = 0xA5;
    // 0x12345 is 74565 in the trace. The request holds the address 00 01 23 45, the length 00 00
    // 00 01, the byte and eight zero bytes, 8 + 1 + 8 = 17. Flags 3 is not carried: the flags type
    // is 0x10, as with Flags 0.
    EXPECT_EQ(PassThruWriteMem(0x12345, 1, &byte, 3), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 1u);
    Bytes data = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x01, 0xA5};
    data.resize(17, 0x00);
    EXPECT_TRUE(Is(sent[0], 0xE3, 0x10, data));
    EXPECT_EQ(dev->memory_read(0x12345), 0xA5);
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"PassThruWriteMem(74565, 1, pData, 3)"});
}

TEST_F(DeviceMemory, WriteOf300BytesIsThreeChunksEachAcknowledged)
{
    Bytes content = Pattern(300, 77);
    // Clears the port call log so that only this write's WriteFile and ReadFile calls are ordered
    // below.
    fake::clear_port_calls(fixture::kPort);
    EXPECT_EQ(PassThruWriteMem(0x3000, 300, content.data(), 0), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t lengths[] = {128, 128, 44};
    for (size_t n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        const sim::Message& m = sent[n].msg;
        EXPECT_EQ(m.dev_op, 0xE3);
        EXPECT_EQ(m.flags_type, 0x10);
        // Each chunk is its data plus 16: the 8-byte address and length header and 8 trailing
        // bytes.
        ASSERT_EQ(m.data.size(), lengths[n] + 16);
        // Chunk n starts 128 * n past 0x3000, and the last chunk holds the 44 bytes that remain.
        EXPECT_EQ(jmsg_get_be32(&m.data[0]), 0x3000u + 128 * n);
        EXPECT_EQ(jmsg_get_be32(&m.data[4]), lengths[n]);
        EXPECT_EQ(Bytes(m.data.begin() + 8, m.data.begin() + 8 + lengths[n]),
                  Bytes(content.begin() + 128 * n, content.begin() + 128 * n + lengths[n]));
    }
    for (uint32_t i = 0; i < 300; i++)
        ASSERT_EQ(dev->memory_read(0x3000 + i), content[i]) << i;
    // Each chunk waited for its acknowledgement before the next went out:
    // the port was read between every two writes.
    std::string order;
    for (const fake::PortCall& c : fake::port_calls(fixture::kPort))
        if (c.name == "WriteFile" || c.name == "ReadFile")
            order += c.name == "WriteFile" ? 'W' : 'R';
    // No two writes in a row: a ReadFile for the acknowledgement comes between each pair.
    EXPECT_EQ(order.find("WW"), std::string::npos) << order;
    EXPECT_EQ(std::count(order.begin(), order.end(), 'W'), 3) << order;
}

TEST_F(DeviceMemory, UnacknowledgedWriteFailsAfter500msWithoutText)
{
    Bytes content = Pattern(200, 3);
    // The first chunk's acknowledgement is dropped, so the second chunk of 72 bytes (200 - 128) is
    // never sent.
    dev->inject(sim::drop_reply(1));
    EXPECT_EQ(PassThruWriteMem(0, 200, content.data(), 0), ERR_FAILED);
    EXPECT_EQ(LastError, last_error_before);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_GE(Elapsed(), 500u);
}

TEST_F(DeviceMemory, WrittenMemoryReadsBack)
{
    Bytes content = Pattern(1000, 42);
    ASSERT_EQ(PassThruWriteMem(0x8000, 1000, content.data(), 0), STATUS_NOERROR);
    Bytes got(1000, 0);
    ASSERT_EQ(PassThruReadMem(0x8000, 1000, got.data(), 0), STATUS_NOERROR);
    EXPECT_EQ(got, content);
    // 1000 bytes are seven chunks of 128 (896) and one of 104, so 8 writes and 8 reads.
    EXPECT_EQ(sent.size(), 16u);   // 8 chunks each way
}

// --- Without an interface -----------------------------------------------------------

TEST(DeviceMemoryAbsent, EveryOperationReportsDeviceNotConnected)
{
    // Outside the fixture: no interface is attached and the port handle is -1, so each call fails
    // before any traffic.
    fake::reset();
    hCommPort = -1;
    fSuppressPopups = 1;
    uint8_t byte = 0;
    // Each operation reports the missing interface under its own name.
    EXPECT_EQ(PassThruSetProgrammingVoltage(13, 12000), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruSetProgrammingVoltage device not connected");
    EXPECT_EQ(PassThruReadMem(0, 1, &byte, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruReadMem device not connected");
    EXPECT_EQ(PassThruWriteMem(0, 1, &byte, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruWriteMem device not connected");
}

}  // namespace
