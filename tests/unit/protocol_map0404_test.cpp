// The 04.04 front end's tables: the channel each ProtocolID connects (the
// J2534-2 pin-selected IDs onto channels 11-14), the rates each line runs,
// the pins of the pin-selected buses, and the ProtocolID received messages
// carry.
#include <gtest/gtest.h>

#include "include/j2534_0404.h"
#include "passthru0404/protocol_map.h"

namespace {

TEST(ProtocolMap0404, ProtocolIdSelectsChannel)
{
    struct Case {
        uint32_t protocol, flags, channel;
    } const cases[] = {
        {CAN_PS, 0, 11}, {ISO15765_PS, 0, 12}, {SW_CAN_PS, 0, 13}, {SW_ISO15765_PS, 0, 14},
        // The pin-selected IDs ignore the medium-speed flag of the system.
        {SW_CAN_PS, 0x80000000, 13},
        {ISO9141, 0, 3}, {ISO14230, 0, 4}, {CAN, 0, 5}, {ISO15765, 0, 6},
        {CAN, 0x80000000, 11}, {ISO15765, 0x80000000, 12},
        {0x9000, 0, 5}, {0x9401, 0, 12}, {0x9002, 0, 13}, {0x9402, 0, 14},
        // Not a channel of the system: given back for the system to refuse.
        {J1850VPW, 0, J1850VPW}, {0x8006, 0, 0x8006},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Channel0404(c.protocol, c.flags), c.channel) << std::hex << c.protocol;
}

TEST(ProtocolMap0404, EachLineRunsItsRatesOnly)
{
    struct Case {
        uint32_t channel, rate;
        bool runs;
    } const cases[] = {
        {3, 10400, true},   {4, 10000, true},   {3, 9600, false},    {4, 500000, false},
        {5, 500000, true},  {6, 250000, true},  {5, 125000, true},   {6, 1, false},
        {5, 0, false},      {5, 12345, false},  {6, 0xFFFFFFFF, false}, {5, 33300, false},
        {11, 125000, true}, {12, 95238, true},  {11, 83333, true},   {12, 10400, false},
        {13, 33333, true},  {14, 33300, true},  {13, 83333, true},   {14, 500000, false},
        {7, 500000, false}, {0, 10400, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineRunsBaudRate(c.channel, c.rate), c.runs) << c.channel << " " << c.rate;
}

TEST(ProtocolMap0404, PinsOfThePinSelectedBuses)
{
    struct Case {
        uint32_t channel, pins;
    } const cases[] = {
        {11, 0x030B}, {12, 0x030B}, {13, 0x0100}, {14, 0x0100}, {3, 0}, {5, 0}, {6, 0}, {99, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(J1962PinsOf(c.channel), c.pins) << c.channel;
}

TEST(ProtocolMap0404, ReceivedMessagesCarryTheConnectedId)
{
    struct Case {
        uint32_t channel, connected, received, carried;
    } const cases[] = {
        {11, CAN_PS, 11, CAN_PS},
        {12, ISO15765_PS, 12, ISO15765_PS},
        {13, SW_CAN_PS, 13, SW_CAN_PS},
        {14, SW_ISO15765_PS, 14, SW_ISO15765_PS},
        {6, ISO15765, 6, ISO15765},
        {3, ISO9141, 3, ISO9141},
        {11, CAN, 11, CAN},   // CAN with the medium-speed flag
        // Mixed format: a CAN frame on an ISO 15765 channel gets the CAN ID
        // of the bus the application knows it by.
        {12, ISO15765_PS, 11, CAN_PS},
        {14, SW_ISO15765_PS, 13, SW_CAN_PS},
        {6, ISO15765, 5, CAN},
        {12, ISO15765, 11, CAN},
        {14, 0x9402, 13, 0x9002},
        // A number the table does not know stays.
        {12, ISO15765_PS, 5, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceivedProtocol(c.channel, c.connected, c.received), c.carried)
            << c.channel << " " << std::hex << c.connected << " " << c.received;
}

}  // namespace
