// Finding and holding the connection to the interface.
//
// JmsgCheckConnection returns at once while a port is open. Otherwise it runs
// a discovery: registry settings, the one-time debug-channel set-up, the
// Bluetooth port named in the registry (module woken by its command mode),
// then the cable scan from port 1000 down to 1, or only the port PassThruOpen
// named. Each open port is probed with a version request; the first that
// answers stays open until PassThruClose. The waits are the module's and the
// interface's own settling times; a reply is awaited only until it is in.
#include "link/discovery.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "diag/registry.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "link/channel_status.h"
#include "platform/win32.h"
#include "serial/comdrvr.h"

namespace {

enum : int32_t {
    DISCOVERY_OK = 0,
    DISCOVERY_NULL_PARAMETER = 4,
    DISCOVERY_NOT_CONNECTED = 8,
};

// Waits, in milliseconds.
enum : DWORD {
    PROBE_WAIT_MS = 100,           // after each probe step, for the interface to act
    MODULE_COMMAND_WAIT_MS = 500,  // after each Bluetooth module command
    MODULE_CONNECT_WAIT_MS = 8000, // for the module to make its radio link
    MODULE_RESTART_WAIT_MS = 5000, // for the module to restart
    // A reply to the probe is awaited while no more than the pause after the
    // request and one poll have passed.
    PROBE_REPLY_LIMIT_MS = PROBE_WAIT_MS + RECEIVE_POLL_MS,
    // For the interface to take the stop of a close, as for a disconnect.
    CLOSE_SETTLE_MS = 50 + RECEIVE_POLL_MS,
};

// Line settings of every open: 8 data bits, 1 stop bit, no parity.
enum : uint32_t {
    LINE_DATA_BITS = 8,
    LINE_STOP_BITS = 1,
    LINE_PARITY = 0,
};

enum : uint8_t {
    VERSION_REPLY_SIZE = 2,
    REVISION_BYTE = 2,           // data byte of a revision reply that holds the revision
};

const char MODULE_COMMAND_MODE[] = "$$$";
const char MODULE_CONNECT[] = "C\r";
const char MODULE_RESTART[] = "R,1\r";

// Module commands go out as plain bytes, without terminator; the module's
// answers are not relied on.
void ModuleCommand(const char* command)
{
    uint32_t written = 0;
    com_write(&hCommPort, command, (uint32_t)strlen(command), &written);
}

void RestartModule()
{
    ModuleCommand(MODULE_COMMAND_MODE);
    Sleep(MODULE_COMMAND_WAIT_MS);
    ModuleCommand(MODULE_RESTART);
    Sleep(MODULE_RESTART_WAIT_MS);
}

void PurgePort()
{
    com_ioctl(&hCommPort, COM_IOCTL_PURGE, nullptr, nullptr);
}

// A failed open leaves no handle to close, unless it failed half-way.
void ClosePort()
{
    if (hCommPort >= 0)
        com_close(&hCommPort);
    hCommPort = -1;
}

bool OpenPort(uint32_t number, uint32_t baud)
{
    com_buf_len = 0;
    com_read_wait = READ_WAIT_UNSET;
    return com_open(&hCommPort, number, baud, LINE_DATA_BITS, LINE_STOP_BITS, LINE_PARITY) == 0;
}

// Polls until the interface's reply of `object` is in, or as long as the
// probe's pause and one poll after it used to take.
void AwaitSysReply(uint8_t object)
{
    const uint32_t start = GetTickCount();
    for (;;) {
        // A port that fails its reads has nothing to wait for.
        if (JmsgReceiveWithin(JmsgWaitLeft(start, PROBE_REPLY_LIMIT_MS)) != 0 || JmsgSysReplyIn(object) ||
            JmsgWaitLeft(start, PROBE_REPLY_LIMIT_MS) == 0)
            return;
    }
}

// The version probe on the open port. True when the interface answered a
// version request; the board revision is then read as well. The revision is
// taken only from a revision reply: a slot still holding the version reply,
// or nothing at all, leaves PcbRevision as it was.
bool Probe()
{
    JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_STOP, JMSG_OBJ_DATA, 0, nullptr, JMSG_SEND_TIMEOUT);
    Sleep(PROBE_WAIT_MS);
    PurgePort();
    Sleep(PROBE_WAIT_MS);

    ZorbResponse.dev_op = 0;
    if (JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr, JMSG_SEND_TIMEOUT) != 0)
        return false;
    AwaitSysReply(JMSG_OBJ_VERSION);
    if (!JmsgSysReplyIn(JMSG_OBJ_VERSION) || ZorbResponse.size != VERSION_REPLY_SIZE)
        return false;

    JmsgReadRevision();
    // A revision request whose write failed and whose reopen failed too has
    // left no port: the interface is not held, so the probe cannot succeed.
    return hCommPort != -1;
}

// The Bluetooth port of the registry. True with the port open when the
// interface answered behind the module; otherwise the port is closed again,
// after a module restart when it could be opened.
bool TryBluetooth()
{
    if (!OpenPort(CommPortNum, BLUETOOTH_BAUD)) {
        ClosePort();
        CommPortNum = 0;
        return false;
    }
    BluetoothConnected = 1;
    BluetoothID(BluetoothIDString);
    DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port (BluetoothID: %s)", (int)CommPortNum,
              BluetoothIDString);

    ModuleCommand(MODULE_COMMAND_MODE);
    Sleep(MODULE_COMMAND_WAIT_MS);
    ModuleCommand(MODULE_CONNECT);
    Sleep(MODULE_COMMAND_WAIT_MS);
    PurgePort();
    Sleep(MODULE_CONNECT_WAIT_MS);

    if (Probe())
        return true;

    RestartModule();
    BluetoothConnected = 0;
    CommPortNum = 0;
    ClosePort();
    return false;
}

// The cable scan, downwards from `start` while above `stop`. Ports that do not
// exist cost only the failed open; ports that stay silent are closed again.
bool ScanCable(uint32_t start, uint32_t stop)
{
    CommPortNum = start;
    while (CommPortNum > stop) {
        if (OpenPort(CommPortNum, CABLE_BAUD)) {
            DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port", (int)CommPortNum);
            if (Probe())
                return true;
        }
        ClosePort();
        CommPortNum -= 1;
    }
    return false;
}

// The number after "COM", read as a 32-bit strtoul reads it with automatic
// base: blanks, an optional sign, then digits; a magnitude beyond 32 bits
// reads as the largest value, and a minus sign negates the value in 32 bits
// ("-5" is 0xFFFFFFFB, as the port number is a 32-bit quantity).
uint32_t PortNumberOf(const char* digits)
{
    const char* p = digits;
    while (isspace((unsigned char)*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // strtoull would take blanks and a second sign here; strtoul does not.
    if (!isdigit((unsigned char)*p))
        return 0;
    unsigned long long magnitude = strtoull(p, nullptr, 0);
    if (magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    uint32_t value = (uint32_t)magnitude;
    return negative ? (uint32_t)(0u - value) : value;
}

}  // namespace

void JmsgReadRevision()
{
    ZorbResponse.dev_op = 0;
    if (JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_REVISION, 0, nullptr, JMSG_SEND_TIMEOUT) != 0)
        return;
    AwaitSysReply(JMSG_OBJ_REVISION);
    if (JmsgSysReplyIn(JMSG_OBJ_REVISION) && ZorbResponse.size > REVISION_BYTE)
        PcbRevision = ZorbResponse.data[REVISION_BYTE];
}

int32_t JmsgCheckConnection()
{
    if (hCommPort != -1)
        return DISCOVERY_OK;
    // Whatever interface is found next is probed with the stop message: the
    // channels of before do not run on it.
    ChannelsLoseAll();

    fSuppressPopups = (uint32_t)SuppressPopups();
    if (AllowDebug() && wsaStarted == 0)
        DbgChannelSetup();

    // No port is open, so no link is the Bluetooth module's: a link lost
    // without PassThruClose must not leave the flag to a cable interface.
    BluetoothConnected = 0;
    CommPortNum = (uint32_t)BluetoothPort();
    CommBaudRate = BLUETOOTH_BAUD;
    if (CommPortNum != 0 && TryBluetooth())
        return DISCOVERY_OK;

    CommBaudRate = CABLE_BAUD;
    uint32_t start = SCAN_FIRST_PORT;
    uint32_t stop = 0;
    if (UserSpecifiedCommPort != 0) {
        start = UserSpecifiedCommPort;
        stop = UserSpecifiedCommPort - 1;
    }
    if (ScanCable(start, stop))
        return DISCOVERY_OK;

    if (fNotDetectedPopup == 0 && fSuppressPopups == 0) {
        MessageBoxA(GetFocus(), "Vexilor not detected", "ERROR", MB_OK);
        fNotDetectedPopup = 1;
    }
    hCommPort = -1;
    return DISCOVERY_NOT_CONNECTED;
}

int32_t ZorbOpen(const char* pName, uint32_t* DeviceID)
{
    if (DeviceID == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruOpen null pointer to device ID");
        return DISCOVERY_NULL_PARAMETER;
    }
    // Only an upper-case "COM" name picks a port; any other name keeps the
    // port of an earlier call.
    if (pName != nullptr && strncmp(pName, "COM", 3) == 0)
        UserSpecifiedCommPort = PortNumberOf(pName + 3);

    if (JmsgCheckConnection() != DISCOVERY_OK) {
        *DeviceID = 0;
        DbgMsg(DBG_ERROR, "PassThruOpen device not connected");
        return DISCOVERY_NOT_CONNECTED;
    }
    *DeviceID = CommPortNum;
    return DISCOVERY_OK;
}

// DeviceID is not looked at. A closed tool leaves the vehicle alone: the
// interface's stop message stops every channel it runs, and with them its
// periodic messages. The answer to a version request written behind it
// shows the stop was taken before the port closes (closing discards what
// the interface has not read). The host's queues, filters and periodic
// slots stay as they are; the next connect of a device clears its leftovers.
int32_t ZorbClose(uint32_t /*DeviceID*/)
{
    if (JmsgCheckConnection() != DISCOVERY_OK) {
        DbgMsg(DBG_ERROR, "PassThruClose device not connected");
        return DISCOVERY_NOT_CONNECTED;
    }
    // Not checked: a port that takes no stop is closed all the same.
    if (JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_STOP, JMSG_OBJ_DATA, 0, nullptr, JMSG_SEND_TIMEOUT) == 0)
        JmsgSync(CLOSE_SETTLE_MS);
    if (BluetoothConnected == 1) {
        RestartModule();
        BluetoothConnected = 0;
    }
    ClosePort();
    ChannelStatus = 0;
    ChannelsLost = 0;
    return DISCOVERY_OK;
}
