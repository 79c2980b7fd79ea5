// Public header of the pass-thru library: the SAE J2534-1 records, constants
// and the exported operations with the signatures this library exports.
// Values are the standard's; the library treats each as a 32-bit quantity.
// Every layer speaks this vocabulary, so it includes nothing of the system but
// the export macros of the platform seam; Linux clients compile against it
// as installed (include/j2534.h, include/platform/export.h).
#pragma once

#include "platform/export.h"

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
#define ERR_TIMEOUT 0x09
#define ERR_INVALID_MSG 0x0A
#define ERR_INVALID_TIME_INTERVAL 0x0B
#define ERR_EXCEEDED_LIMIT 0x0C
#define ERR_INVALID_MSG_ID 0x0D
#define ERR_DEVICE_IN_USE 0x0E
#define ERR_INVALID_IOCTL_ID 0x0F
#define ERR_BUFFER_EMPTY 0x10
#define ERR_BUFFER_FULL 0x11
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
#define TX_MSG_TYPE 0x00000001
#define START_OF_MESSAGE 0x00000002
#define RX_BREAK 0x00000004
#define TX_INDICATION 0x00000008
#define ISO15765_PADDING_ERROR 0x00000010
#define ISO15765_ADDR_TYPE 0x00000080
#define ISO15765_FRAME_PAD 0x00000040
#define ISO15765_EXT_ADDR 0x00000080
#define TX_BLOCKING 0x00010000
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
// The interface's own controls.
#define READ_CH1_VOLTAGE 0x10000
#define READ_CH2_VOLTAGE 0x10001
#define RESET_TIMER 0x10100
#define TIMESTAMP_MSEC 0x10101
#define TIMESTAMP_USEC 0x10102
#define CAN_D2_FLOW_CONTROL 0x10200
#define READ_DIO1 0x10300
#define READ_DIO2 0x10301
#define WRITE_DIO1 0x10400
#define WRITE_DIO2 0x10401
// Answered by the 04.04 front end only: PassThruIoctl(DeviceID,
// READ_BOARD_REVISION, NULL, &revision) gives the board revision the
// interface reported when it was found, as an unsigned long.
#define READ_BOARD_REVISION 0x10600
// Answered by the 04.04 front end only: PassThruIoctl(DeviceID,
// READ_PORT_NAME, NULL, &bytes) writes the name of the port in use into the
// SBYTE_ARRAY as text with its terminator: "COM3", on Linux "COM3
// (/dev/ttyUSB0)" with the device behind a COM port, or the device path of a
// port named by path. NumOfBytes gives the room and receives the length with
// the terminator; a name that does not fit gives ERR_EXCEEDED_LIMIT.
#define READ_PORT_NAME 0x10601

// Configuration parameters (GET_CONFIG, SET_CONFIG).
#define DATA_RATE 0x01
#define LOOPBACK 0x03
#define NODE_ADDRESS 0x04
#define NETWORK_LINE 0x05
#define P1_MIN 0x06
#define P1_MAX 0x07
#define P2_MIN 0x08
#define P2_MAX 0x09
#define P3_MIN 0x0A
#define P3_MAX 0x0B
#define P4_MIN 0x0C
#define P4_MAX 0x0D
#define W1 0x0E
#define W2 0x0F
#define W3 0x10
#define W4 0x11
#define W5 0x12
#define TIDLE 0x13
#define TINIL 0x14
#define TWUP 0x15
#define PARITY 0x16
#define BIT_SAMPLE_POINT 0x17
#define SYNC_JUMP_WIDTH 0x18
#define W0 0x19
#define T1_MAX 0x1A
#define T2_MAX 0x1B
#define T4_MAX 0x1C
#define T5_MAX 0x1D
#define ISO15765_BS 0x1E
#define ISO15765_STMIN 0x1F
#define DATA_BITS 0x20
#define FIVE_BAUD_MOD 0x21
#define BS_TX 0x22
#define STMIN_TX 0x23
#define T3_MAX 0x24
#define ISO15765_WFT_MAX 0x25
// The interface's own parameters.
#define CAN_MIXED_FORMAT 0x8000
#define J1962_PINS 0x8001
#define MSG_TRIGGER 0x10000
#define LAST_SEGMENT_TIMESTAMP 0x10001
#define BUS_ERROR_MSGS 0x10002
#define INTERFRAME_DELAY 0x10003
#define AUTOMATIC_SUSPEND 0x10004

// Programming-voltage pins and levels.
#define SHORT_TO_GROUND 0xFFFFFFFE
#define VOLTAGE_OFF 0xFFFFFFFF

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

// Exported operations, with this library's signatures: Connect, ReadVersion
// and SetProgrammingVoltage take no device ID. A client of the 04.04 front end
// includes include/j2534_0404.h instead, which declares that library's
// prototypes and leaves these out.
#ifndef J2534_0404_PROTOTYPES
#define J2534_ZORB32_PROTOTYPES
ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID);
ZORB_API long WINAPI PassThruClose(unsigned long DeviceID);
ZORB_API long WINAPI PassThruConnect(unsigned long ProtocolID, unsigned long Flags,
                                     unsigned long* pChannelID);
ZORB_API long WINAPI PassThruDisconnect(unsigned long ChannelID);
ZORB_API long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                      unsigned long* pNumMsgs, unsigned long Timeout);
ZORB_API long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                       unsigned long* pNumMsgs, unsigned long Timeout);
ZORB_API long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                              unsigned long* pMsgID,
                                              unsigned long TimeInterval);
ZORB_API long WINAPI PassThruUpdatePeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                               unsigned long MsgID,
                                               unsigned long TimeInterval);
ZORB_API long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID);
ZORB_API long WINAPI PassThruSuspendPeriodic(unsigned long ChannelID);
ZORB_API long WINAPI PassThruResumePeriodic(unsigned long ChannelID);
ZORB_API long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                            PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                            PASSTHRU_MSG* pFlowControlMsg,
                                            unsigned long* pMsgID);
ZORB_API long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long MsgID);
ZORB_API long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                                   void* pOutput);
ZORB_API long WINAPI PassThruSetProgrammingVoltage(unsigned long Pin, unsigned long Voltage);
ZORB_API long WINAPI PassThruReadMem(unsigned long Address, unsigned long Length,
                                     unsigned char* pData, unsigned long Flags);
ZORB_API long WINAPI PassThruWriteMem(unsigned long Address, unsigned long Length,
                                      unsigned char* pData, unsigned long Flags);
ZORB_API long WINAPI PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                                         char* pApiVersion);
ZORB_API long WINAPI PassThruGetLastError(char* pErrorDescription);
ZORB_API long WINAPI VerifyZorbBuild(void);
ZORB_API long WINAPI PassThruGetPointer(long vb_pointer);
#endif
