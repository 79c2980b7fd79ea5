// Every global of the system (the link, the channel and filter tables, the
// receive queues and replies, the ISO 15765 records, the settings, the
// diagnostics) back to its value in a fresh process. A test binary run whole
// and a fuzz target running many inputs share one process; what an earlier
// test or input left must not decide the next one. The fake platform is
// reset on its own (fake::reset), so a caller can keep its ports.
//
// Header only: the fake platform's library must not depend on the system's,
// which calls it.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/iso15765.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "serial/comdrvr.h"

namespace support {

// An assembly record never touched is all zeros; only a used one (some header
// field set) is cleared, so a fuzz input pays for what it used rather than
// for 200 KiB of records.
inline void ClearAssemblyRecords(PASSTHRU_MSG* records)
{
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        PASSTHRU_MSG& r = records[slot];
        if (r.ProtocolID | r.RxStatus | r.TxFlags | r.Timestamp | r.DataSize | r.ExtraDataIndex)
            memset(&r, 0, sizeof r);
    }
}

inline void ResetSystemGlobals()
{
    hCommPort = -1;
    CommPortNum = 0;
    CommBaudRate = CABLE_BAUD;
    UserSpecifiedCommPort = 0;
    CommPortPath[0] = '\0';
    UserSpecifiedPath[0] = '\0';
    BluetoothConnected = 0;
    memset(BluetoothIDString, 0, sizeof BluetoothIDString);
    PcbRevision = 0;
    fSuppressPopups = 0;
    fNotDetectedPopup = 0;
    lLastError = 0;

    com_buf_len = 0;
    com_read_wait = READ_WAIT_UNSET;
    for (uint32_t channel : {CHANNEL_ISO9141, CHANNEL_CAN, CHANNEL_ISO15765, CHANNEL_MSCAN,
                             CHANNEL_MSISO15765, CHANNEL_SWCAN, CHANNEL_SWISO15765}) {
        RX_QUEUE q;
        if (ChannelQueue(channel, &q))
            *q.count = *q.head = *q.tail = *q.overflow = *q.flags = 0;
    }
    memset(&ZorbResponse, 0, sizeof ZorbResponse);
    memset(AdcReadings, 0, sizeof AdcReadings);
    memset(DioReadings, 0, sizeof DioReadings);
    memset(MemData, 0, sizeof MemData);
    MemStatus = MEM_STATUS_EMPTY;

    ChannelStatus = 0;
    ChannelsLost = 0;
    memset(jmsg_filter_mask_msg, 0, sizeof jmsg_filter_mask_msg);
    memset(jmsg_filter_pattern_msg, 0, sizeof jmsg_filter_pattern_msg);
    memset(jmsg_filter_flow_msg, 0, sizeof jmsg_filter_flow_msg);
    memset(jmsg_filter_type, 0, sizeof jmsg_filter_type);

    memset(jmsg_periodic_msg, 0, sizeof jmsg_periodic_msg);
    ClearAssemblyRecords(ISO15765FlowMsg);
    ClearAssemblyRecords(MSISO15765FlowMsg);
    ClearAssemblyRecords(SWISO15765FlowMsg);
    memset(ConsecutivePCI, 0, sizeof ConsecutivePCI);
    TimestampMsec = 0;
    ISO9141Keyword1 = ISO9141Keyword2 = ISO9141Address = 0;
    ISO9141NoChecksum = 0;
    CANSetup = MSCANSetup = SWCANSetup = CAN_SETUP{};
    ISO9141Setup = ISO_SETUP{};
    loopback_flag = msg_trigger_flag = bus_error_msgs_flag = 0;
    automatic_suspend_flag = 1;
    last_segment_flag = can_mixed_format_flag = 0;

    snprintf(LastError, sizeof LastError, "%s", "No Error");
    DbgBuffer[0] = '\0';
    debug_socket = INVALID_SOCKET;
    wsaStarted = 0;
}

}  // namespace support
