// Public header of the pass-thru library: the SAE J2534-1 records, constants
// and the exported operations with the signatures this library exports.
// Values are the standard's; the library treats each as a 32-bit quantity.
#pragma once

#include "platform/export.h"
#include "platform/win32.h"

// Status codes.
#define STATUS_NOERROR 0x00
#define ERR_NOT_SUPPORTED 0x01
#define ERR_INVALID_CHANNEL_ID 0x02
#define ERR_INVALID_PROTOCOL_ID 0x03
#define ERR_NULL_PARAMETER 0x04
#define ERR_INVALID_IOCTL_VALUE 0x05
#define ERR_INVALID_FLAGS 0x06
#define ERR_FAILED 0x07
#define ERR_DEVICE_NOT_CONNECTED 0x08
// Reading returns it only when time ran out after messages were read with a nonzero Timeout; with
// Timeout 0 it becomes STATUS_NOERROR.
#define ERR_TIMEOUT 0x09
#define ERR_INVALID_MSG 0x0A
#define ERR_INVALID_TIME_INTERVAL 0x0B
// Returned by a periodic start when all 32 slots are taken, or by an update with MsgID 32 or
// above.
#define ERR_EXCEEDED_LIMIT 0x0C
#define ERR_INVALID_MSG_ID 0x0D
#define ERR_DEVICE_IN_USE 0x0E
#define ERR_INVALID_IOCTL_ID 0x0F
#define ERR_BUFFER_EMPTY 0x10
#define ERR_BUFFER_FULL 0x11
// Returned once per queue overflow, by the first read that finds the queue's flag set; that read
// then clears the flag.
#define ERR_BUFFER_OVERFLOW 0x12
#define ERR_PIN_INVALID 0x13
#define ERR_CHANNEL_IN_USE 0x14
#define ERR_MSG_PROTOCOL_ID 0x15
#define ERR_INVALID_FILTER_ID 0x16
#define ERR_NO_FLOW_CONTROL 0x17
#define ERR_NOT_UNIQUE 0x18
#define ERR_INVALID_BAUDRATE 0x19
#define ERR_INVALID_DEVICE_ID 0x1A

// Protocol IDs.
#define J1850VPW 0x01
#define J1850PWM 0x02
#define ISO9141 0x03
#define ISO14230 0x04
#define CAN 0x05
#define ISO15765 0x06
#define SCI_A_ENGINE 0x07
#define SCI_A_TRANS 0x08
#define SCI_B_ENGINE 0x09
#define SCI_B_TRANS 0x0A

// Filter types.
#define PASS_FILTER 0x01
#define BLOCK_FILTER 0x02
#define FLOW_CONTROL_FILTER 0x03

// Connect flags and message flags.
#define CAN_29BIT_ID 0x00000100
#define ISO9141_NO_CHECKSUM 0x00000200
#define CAN_ID_BOTH 0x00000800
#define ISO9141_K_LINE_ONLY 0x00001000
// Set in RxStatus when the interface reports a frame as one it sent itself.
#define TX_MSG_TYPE 0x00000001
#define START_OF_MESSAGE 0x00000002
#define RX_BREAK 0x00000004
#define TX_INDICATION 0x00000008
#define ISO15765_PADDING_ERROR 0x00000010
// Same bit as ISO15765_EXT_ADDR: in TxFlags it puts one extended address byte after the four
// identifier bytes.
#define ISO15765_ADDR_TYPE 0x00000080
// In TxFlags it pads a periodic single frame to its identifier bytes plus 8 data bytes.
#define ISO15765_FRAME_PAD 0x00000040
#define ISO15765_EXT_ADDR 0x00000080
#define TX_BLOCKING 0x00010000
// Shares its value with ISO9141_NO_CHECKSUM.
#define WAIT_P3_MIN_ONLY 0x00000200
#define SW_CAN_HV_TX 0x00000400

// Ioctl IDs.
#define GET_CONFIG 0x01
#define SET_CONFIG 0x02
#define READ_VBATT 0x03
#define FIVE_BAUD_INIT 0x04
#define FAST_INIT 0x05
#define CLEAR_TX_BUFFER 0x07
#define CLEAR_RX_BUFFER 0x08
#define CLEAR_PERIODIC_MSGS 0x09
#define CLEAR_MSG_FILTERS 0x0A
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0B
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0C
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0D
#define READ_PROG_VOLTAGE 0x0E

// Programming-voltage pins and levels.
#define SHORT_TO_GROUND 0xFFFFFFFE
#define VOLTAGE_OFF 0xFFFFFFFF

// Data starts with the identifier field on CAN channels, bytes 0..3; a received 11-bit identifier
// sits in bytes 2..3 with bytes 0..1 zero. DataSize counts the used bytes of Data. Received CAN
// and K-line messages set ExtraDataIndex to DataSize, and a K-line message keeps its checksum byte
// at that index. Every field is an unsigned long, which is 64-bit on Linux.
typedef struct {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    unsigned long Timestamp;
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[4128];
} PASSTHRU_MSG;

typedef struct {
    unsigned long Parameter;
    unsigned long Value;
} SCONFIG;

typedef struct {
    unsigned long NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

// Exported operations. More join as their units are built.
ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID);
ZORB_API long WINAPI PassThruClose(unsigned long DeviceID);
ZORB_API long WINAPI PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                                         char* pApiVersion);
ZORB_API long WINAPI PassThruGetLastError(char* pErrorDescription);
ZORB_API long WINAPI VerifyZorbBuild(void);
ZORB_API long WINAPI PassThruGetPointer(long vb_pointer);
