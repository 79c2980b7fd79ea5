// The filter table's four lookups: slot use, ownership by device code, the
// byte match, scan order, and what block and stopped filters never yield.
#include "link/filter_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/unit/passthru_fixture.h"

namespace {

using fixture::BLOCK;
using fixture::FLOW;
using fixture::PASS;
using fixture::SetFilter;

// What stopping a filter leaves: empty entries that still name the device.
void StopFilter(uint8_t slot)
{
    jmsg_filter_mask_msg[slot].size = 0;
    jmsg_filter_pattern_msg[slot].size = 0;
    jmsg_filter_flow_msg[slot].size = 0;
    jmsg_filter_type[slot] = 0;
}

JMSG Frame(uint8_t device, std::vector<uint8_t> data, uint8_t object = JMSG_OBJ_DATA)
{
    JMSG m;
    memset(&m, 0, sizeof m);
    m.size = (uint8_t)data.size();
    m.dev_op = device | JMSG_DEV_READ;
    m.flags_type = object;
    if (!data.empty())
        memcpy(m.data, data.data(), data.size());
    return m;
}

// Each test starts from empty tables, whatever the one before it left.
class FilterTable : public testing::Test {
protected:
    void SetUp() override { fixture::ResetState(); }
};

const std::vector<uint8_t> ID_MASK = {0xFF, 0xFF};
const std::vector<uint8_t> ID_7E8 = {0x07, 0xE8};

TEST_F(FilterTable, EmptyTableMatchesNothingButEchoesPass)
{
    JMSG frame = Frame(JMSG_DEVICE_CAN, {0x07, 0xE8, 0x02, 0x10, 0x01});
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), -1);
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), -1);
    EXPECT_EQ(GetISOPassFilterIndex(&frame), -1);
    EXPECT_EQ(GetPassFilterIndex(&frame), -1);

    for (uint8_t device : {JMSG_DEVICE_CAN, JMSG_DEVICE_ISO15765, JMSG_DEVICE_MSCAN, JMSG_DEVICE_SWISO15765}) {
        JMSG echo = Frame(device, {0x07, 0xE0}, JMSG_OBJ_TX_MSG);
        EXPECT_EQ(GetPassFilterIndex(&echo), 0) << std::hex << (int)device;
    }
}

TEST_F(FilterTable, EchoPassesWhateverTheTableHolds)
{
    // A pass filter that rejects the echo's bytes, in slot 0 of another device.
    SetFilter(0, JMSG_DEVICE_MSCAN, PASS, ID_MASK, {0x01, 0x23});
    JMSG echo = Frame(JMSG_DEVICE_CAN, {0x07, 0xE0}, JMSG_OBJ_TX_MSG);
    EXPECT_EQ(GetPassFilterIndex(&echo), 0);
}

TEST_F(FilterTable, LowestMatchingSlotWins)
{
    SetFilter(9, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    SetFilter(4, JMSG_DEVICE_CAN, PASS, {0xFF, 0x00}, {0x07, 0x00});
    SetFilter(2, JMSG_DEVICE_CAN, PASS, ID_MASK, {0x07, 0xE9});   // does not match
    JMSG frame = Frame(JMSG_DEVICE_CAN, {0x07, 0xE8});
    EXPECT_EQ(GetPassFilterIndex(&frame), 4);

    SetFilter(12, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0});
    SetFilter(7, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0});
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), 7);
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), 7);
}

TEST_F(FilterTable, IsoPassFilterOfElevenBitIdMatchesCanCodeOnly)
{
    // Channel 6, mask 00 00 FF FF / pattern 00 00 07 E8 as stored: two bytes.
    SetFilter(3, JMSG_DEVICE_ISO15765, PASS, ID_MASK, ID_7E8);
    JMSG frame = Frame(JMSG_DEVICE_CAN, {0x07, 0xE8, 0x03, 0x41, 0x0D, 0x22});
    EXPECT_EQ(GetISOPassFilterIndex(&frame), 3);
    EXPECT_EQ(GetPassFilterIndex(&frame), -1);   // the slot belongs to device 0x20

    JMSG other = Frame(JMSG_DEVICE_CAN, {0x07, 0xE9, 0x03});
    EXPECT_EQ(GetISOPassFilterIndex(&other), -1);
}

TEST_F(FilterTable, IsoPassLookupRejectsIsoDeviceCodes)
{
    SetFilter(0, JMSG_DEVICE_ISO15765, PASS, ID_MASK, ID_7E8);
    SetFilter(1, JMSG_DEVICE_MSISO15765, PASS, ID_MASK, ID_7E8);
    SetFilter(2, JMSG_DEVICE_SWISO15765, PASS, ID_MASK, ID_7E8);
    for (uint8_t device : {JMSG_DEVICE_ISO15765, JMSG_DEVICE_MSISO15765, JMSG_DEVICE_SWISO15765,
                           JMSG_DEVICE_ISO9141, JMSG_DEVICE_SYS}) {
        JMSG frame = Frame(device, ID_7E8);
        EXPECT_EQ(GetISOPassFilterIndex(&frame), -1) << std::hex << (int)device;
    }
}

// Each bus: a frame reported with either code finds the CAN channel's pass
// filter; only the CAN code finds the ISO 15765 channel's pass filter.
TEST_F(FilterTable, PassFiltersAreFoundPerBus)
{
    struct Bus {
        uint8_t can, iso;
    };
    const Bus buses[] = {{JMSG_DEVICE_CAN, JMSG_DEVICE_ISO15765},
                         {JMSG_DEVICE_MSCAN, JMSG_DEVICE_MSISO15765},
                         {JMSG_DEVICE_SWCAN, JMSG_DEVICE_SWISO15765}};
    for (const Bus& bus : buses) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)bus.can);
        for (uint8_t s = 0; s < FILTER_SLOTS; ++s)
            StopFilter(s);
        SetFilter(5, bus.can, PASS, ID_MASK, ID_7E8);
        SetFilter(6, bus.iso, PASS, ID_MASK, ID_7E8);
        JMSG by_can = Frame(bus.can, ID_7E8);
        JMSG by_iso = Frame(bus.iso, ID_7E8);
        EXPECT_EQ(GetPassFilterIndex(&by_can), 5);
        EXPECT_EQ(GetPassFilterIndex(&by_iso), 5);
        EXPECT_EQ(GetISOPassFilterIndex(&by_can), 6);
        EXPECT_EQ(GetISOPassFilterIndex(&by_iso), -1);

        // The other buses' frames find neither.
        for (const Bus& other : buses) {
            if (other.can == bus.can)
                continue;
            JMSG foreign = Frame(other.can, ID_7E8);
            EXPECT_EQ(GetPassFilterIndex(&foreign), -1);
            EXPECT_EQ(GetISOPassFilterIndex(&foreign), -1);
        }
    }
}

TEST_F(FilterTable, BlockFilterIsNeverReturned)
{
    SetFilter(0, JMSG_DEVICE_CAN, BLOCK, ID_MASK, ID_7E8);
    SetFilter(1, JMSG_DEVICE_ISO15765, BLOCK, ID_MASK, ID_7E8);
    JMSG frame = Frame(JMSG_DEVICE_CAN, ID_7E8);
    EXPECT_EQ(GetPassFilterIndex(&frame), -1);
    EXPECT_EQ(GetISOPassFilterIndex(&frame), -1);
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), -1);
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), -1);
}

TEST_F(FilterTable, FlowFilterOfMediumSpeedChannelMatchesHighSpeedFrame)
{
    SetFilter(8, JMSG_DEVICE_MSISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0});
    JMSG frame = Frame(JMSG_DEVICE_CAN, {0x07, 0xE8, 0x10, 0x14});
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), 8);
    JMSG sw = Frame(JMSG_DEVICE_SWISO15765, {0x07, 0xE8});
    EXPECT_EQ(GetISOFlowFilterIndex(&sw), 8);
}

TEST_F(FilterTable, FlowLookupsNeedTypeThreeAndAFlowMessage)
{
    // Type 3 without a flow-control message, and a pass filter that carries one.
    SetFilter(0, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, ID_7E8);
    SetFilter(1, JMSG_DEVICE_ISO15765, PASS, ID_MASK, ID_7E8, {0x07, 0xE0});
    JMSG frame = Frame(JMSG_DEVICE_CAN, ID_7E8);
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), -1);
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), -1);

    SetFilter(2, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, {0x07, 0xE9}, {0x07, 0xE1});
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), 2);   // no byte match for this one
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), -1);
}

TEST_F(FilterTable, StoppedFilterIsNeverReturned)
{
    SetFilter(0, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    SetFilter(1, JMSG_DEVICE_ISO15765, PASS, ID_MASK, ID_7E8);
    SetFilter(2, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0});
    for (uint8_t s = 0; s < 3; ++s)
        StopFilter(s);
    // Type left standing does not revive a slot whose mask is empty either.
    jmsg_filter_type[0] = PASS;
    JMSG frame = Frame(JMSG_DEVICE_CAN, ID_7E8);
    EXPECT_EQ(GetPassFilterIndex(&frame), -1);
    EXPECT_EQ(GetISOPassFilterIndex(&frame), -1);
    EXPECT_EQ(GetISOFlowFilterIndex(&frame), -1);
    EXPECT_EQ(GetFirstISOFlowFilterIndex(), -1);
}

TEST_F(FilterTable, ByteMatchCoversEveryFilterByteAndIgnoresHeader)
{
    // 29-bit identifier and one payload byte: four identifier bytes and 0x02.
    SetFilter(0, JMSG_DEVICE_CAN, PASS, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10, 0x02});
    JMSG frame = Frame(JMSG_DEVICE_CAN, {0x18, 0xDA, 0xF1, 0x10, 0x02, 0x7E});
    EXPECT_EQ(GetPassFilterIndex(&frame), 0);

    JMSG last_differs = frame;
    last_differs.data[4] = 0x03;
    EXPECT_EQ(GetPassFilterIndex(&last_differs), -1);

    // The message's size and 29-bit flag are not compared; only data bytes.
    JMSG short_frame = frame;
    short_frame.size = 0;
    short_frame.flags_type = 0;
    EXPECT_EQ(GetPassFilterIndex(&short_frame), 0);

    // Mask bits clear are don't-care bits.
    SetFilter(0, JMSG_DEVICE_CAN, PASS, {0xFF, 0xF0}, {0x07, 0xE0});
    for (uint8_t low = 0; low < 0x10; ++low) {
        JMSG f = Frame(JMSG_DEVICE_CAN, {0x07, (uint8_t)(0xE0 | low)});
        EXPECT_EQ(GetPassFilterIndex(&f), 0) << (int)low;
    }
    JMSG f = Frame(JMSG_DEVICE_CAN, {0x07, 0xD8});
    EXPECT_EQ(GetPassFilterIndex(&f), -1);
}

TEST_F(FilterTable, FilterLengthBeyondRecordIsHeldToTwelveBytes)
{
    // A damaged slot claiming 40 filter bytes compares the 12 the record holds
    // and reads nothing of the neighbouring slot.
    std::vector<uint8_t> twelve(12, 0xFF);
    std::vector<uint8_t> pattern = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    SetFilter(0, JMSG_DEVICE_CAN, PASS, twelve, pattern);
    jmsg_filter_mask_msg[0].size = 40;
    SetFilter(1, JMSG_DEVICE_CAN, PASS, twelve, std::vector<uint8_t>(12, 0xAA));
    JMSG frame = Frame(JMSG_DEVICE_CAN, pattern);
    EXPECT_EQ(GetPassFilterIndex(&frame), 0);
}

}  // namespace
