// The front end's tables of protocols, lines and pins: the system channel a
// ProtocolID of the standard connects (the SAE J2534-2 pin-selected IDs onto
// the medium-speed and single-wire buses), the baud rates each line runs,
// the J1962 pins of those buses, and the ProtocolID that received messages
// carry for an application that connected by its own ID.
//
//   CAN_PS          -> 11  CAN on the medium-speed bus,  J1962 pins 3 and 11
//   ISO15765_PS     -> 12  ISO 15765 on the same bus
//   SW_CAN_PS       -> 13  CAN on the single-wire bus,   J1962 pin 1
//   SW_ISO15765_PS  -> 14  ISO 15765 on the same bus
//
// Every other ProtocolID selects what the system's own channel table gives it
// (passthru/channels.h).
#pragma once

#include <stdint.h>

// The system channel ProtocolID connects with Flags; a value outside the
// channel table when the system has no such channel.
uint32_t Channel0404(uint32_t ProtocolID, uint32_t Flags);

// True when the line of ChannelID (a channel of the table) runs BaudRate:
// SAE J2534-1's rates for its protocol, and on the medium-speed and
// single-wire buses the rates of those buses.
bool LineRunsBaudRate(uint32_t ChannelID, uint32_t BaudRate);

// The rate the line of ChannelID runs for BaudRate, which the interface is
// given: single-wire CAN's nominal 33333 runs as 33300 (what GET_CONFIG
// reports); every other rate as it is.
uint32_t LineRunRate(uint32_t ChannelID, uint32_t BaudRate);

// The J1962_PINS value that selects the bus of ChannelID (11 to 14); 0 for a
// channel without pin selection.
uint32_t J1962PinsOf(uint32_t ChannelID);

// The ProtocolID a message read on ChannelID carries for an application that
// connected it by `connected`, from the system's number in the record: the
// channel itself, or for a mixed-format frame on an ISO 15765 channel the CAN
// channel of its bus (which gets the CAN ID of the same kind). A number the
// table does not know comes back unchanged.
uint32_t ReceivedProtocol(uint32_t ChannelID, uint32_t connected, uint32_t received);
