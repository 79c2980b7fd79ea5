// Finding and holding the connection to the interface.
//
// JmsgCheckConnection returns at once while a port is open. Otherwise it runs
// a discovery: registry settings, the one-time debug-channel set-up, the
// cable port of the registration ("COM-PORT"), the Bluetooth port named in the
// registry (module woken by its command mode), then the cable scan from port
// 1000 down to 1 and, where the platform names serial devices by path, those
// devices; or only the port PassThruOpen named. Each open port is probed with
// a version request; the first that answers stays open until PassThruClose.
// The waits are the module's and the interface's own settling times; a reply
// is awaited only until it is in.
//
// Where ports have paths, a discovery that finds nothing leaves a text for
// PassThruOpen saying why: the named port's reason (permission, busy, no such
// device, no answer), or where it looked and what it tried.
#include "link/discovery.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "diag/registry.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "link/channel_status.h"
#include "platform/serial_devices.h"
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

// What a discovery tried, for the text it leaves when nothing answered.
enum : uint32_t {
    TRIED_NAMES = 8,             // names of probed ports kept
    TRIED_NAME_SIZE = 64,        // each cut to its last 63 characters
    ERROR_TEXT_MAX = 79,         // an 80-character buffer holds every error text
};

struct Attempts {
    uint32_t tried;                               // ports opened and probed
    char names[TRIED_NAMES][TRIED_NAME_SIZE];
    uint32_t failed_code;                         // first open refused for a reason worth telling
    uint32_t last_code;                           // the platform's error of the latest failed open
    char failed_name[ERROR_TEXT_MAX + 1];
};

Attempts attempts;

// The text discovery left for PassThruOpen; "" when it has none.
char NotFoundText[DBG_TEXT_SIZE] = "";

const char TEXT_PERMISSION[] = "permission denied: add the user to the dialout group";
const char TEXT_BUSY[] = "busy: another program has it open";
const char TEXT_NO_DEVICE[] = "no such device";
const char TEXT_NO_ANSWER[] = "no answer from the interface";
const char TEXT_NOT_OPENED[] = "cannot be opened as a serial port";
const char ELLIPSIS[] = "...";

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

// Opens the port CommPortPath names, else COM port CommPortNum.
bool OpenPort(uint32_t baud)
{
    com_buf_len = 0;
    com_read_wait = READ_WAIT_UNSET;
    if (CommPortPath[0] != '\0')
        return com_open_name(&hCommPort, CommPortPath, baud, LINE_DATA_BITS, LINE_STOP_BITS, LINE_PARITY) == 0;
    return com_open(&hCommPort, CommPortNum, baud, LINE_DATA_BITS, LINE_STOP_BITS, LINE_PARITY) == 0;
}

// Makes the port to try the path `path`, or COM port `number` when `path` is
// null or empty.
void SetPort(const char* path, uint32_t number)
{
    if (path != nullptr && path[0] != '\0') {
        CommPortNum = 0;
        memmove(CommPortPath, path, strlen(path) + 1);
    } else {
        CommPortNum = number;
        CommPortPath[0] = '\0';
    }
}

// `text` cut to at most `room` characters: its end, behind "...", when it
// is longer (the end of a path is the part that tells devices apart).
void CopyTail(char* out, size_t out_size, const char* text, size_t room)
{
    size_t length = strlen(text);
    if (room >= out_size)
        room = out_size - 1;
    if (length <= room) {
        memcpy(out, text, length + 1);
        return;
    }
    size_t keep = room > sizeof ELLIPSIS - 1 ? room - (sizeof ELLIPSIS - 1) : 0;
    memcpy(out, ELLIPSIS, sizeof ELLIPSIS - 1 < room ? sizeof ELLIPSIS - 1 : room);
    size_t at = sizeof ELLIPSIS - 1 < room ? sizeof ELLIPSIS - 1 : room;
    memcpy(out + at, text + length - keep, keep);
    out[at + keep] = '\0';
}

// The port being tried as the user names it: "COMn" or its path.
void PortName(char* out, size_t size)
{
    if (CommPortPath[0] != '\0')
        CopyTail(out, size, CommPortPath, size - 1);
    else
        snprintf(out, size, "COM%lu", (unsigned long)CommPortNum);
}

const char* OpenFailureReason(uint32_t code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED: return TEXT_PERMISSION;
    case ERROR_SHARING_VIOLATION: return TEXT_BUSY;
    case ERROR_FILE_NOT_FOUND: return TEXT_NO_DEVICE;
    default: return TEXT_NOT_OPENED;
    }
}

// "<name>: <reason>", shorter than 80 characters whatever the name's length.
void NameWithReason(char* out, size_t size, const char* name, const char* reason)
{
    char shown[ERROR_TEXT_MAX + 1];
    size_t room = ERROR_TEXT_MAX - 2 - strlen(reason);
    CopyTail(shown, sizeof shown, name, room);
    snprintf(out, size, "%s: %s", shown, reason);
}

// Notes a failed open: a port refused for a reason the user can act on
// (permission, busy) is remembered, the first one only.
void NoteOpenFailure()
{
    uint32_t code = (uint32_t)lLastError;
    attempts.last_code = code;
    if (attempts.failed_code != 0 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION))
        return;
    attempts.failed_code = code;
    PortName(attempts.failed_name, sizeof attempts.failed_name);
}

void NoteProbe()
{
    if (attempts.tried < TRIED_NAMES) {
        char* name = attempts.names[attempts.tried];
        if (CommPortPath[0] != '\0') {
            // Devices are told apart by their names in their folders.
            const char* base = strrchr(CommPortPath, '/');
            CopyTail(name, TRIED_NAME_SIZE, base != nullptr ? base + 1 : CommPortPath, TRIED_NAME_SIZE - 1);
        } else {
            snprintf(name, TRIED_NAME_SIZE, "COM%lu", (unsigned long)CommPortNum);
        }
    }
    ++attempts.tried;
}

// The 'D' trace of a port being probed: its COM name with the device behind
// it where the platform knows one, or its path.
void TraceLooking(const char* bluetooth_id)
{
    char path[SERIAL_PATH_SIZE];
    char com_name[COM_NAME_SIZE];
    snprintf(com_name, sizeof com_name, "\\\\.\\COM%lu", (unsigned long)CommPortNum);
    if (CommPortPath[0] != '\0') {
        if (bluetooth_id != nullptr)
            DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on %s (BluetoothID: %s)", CommPortPath, bluetooth_id);
        else
            DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on %s", CommPortPath);
    } else if (SerialPortPath(com_name, path, sizeof path)) {
        if (bluetooth_id != nullptr)
            DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port (%s) (BluetoothID: %s)", (int)CommPortNum,
                      path, bluetooth_id);
        else
            DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port (%s)", (int)CommPortNum, path);
    } else if (bluetooth_id != nullptr) {
        DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port (BluetoothID: %s)", (int)CommPortNum,
                  bluetooth_id);
    } else {
        DbgPrintf(DBG_DISCOVERY, "Looking for Vexilor on COM%d port", (int)CommPortNum);
    }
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
    if (!OpenPort(BLUETOOTH_BAUD)) {
        NoteOpenFailure();
        ClosePort();
        SetPort(nullptr, 0);
        return false;
    }
    BluetoothConnected = 1;
    BluetoothID(BluetoothIDString);
    TraceLooking(BluetoothIDString);
    NoteProbe();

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
    SetPort(nullptr, 0);
    ClosePort();
    return false;
}

// One port at the cable rate, the one SetPort made current: true with it
// open when the interface answered there, else closed again.
bool TryCable()
{
    if (OpenPort(CABLE_BAUD)) {
        TraceLooking(nullptr);
        NoteProbe();
        if (Probe())
            return true;
    } else {
        NoteOpenFailure();
    }
    ClosePort();
    return false;
}

// The cable scan, downwards from `start` while above `stop`. Ports that do not
// exist cost only the failed open; ports that stay silent are closed again.
bool ScanCable(uint32_t start, uint32_t stop)
{
    SetPort(nullptr, start);
    while (CommPortNum > stop) {
        if (TryCable())
            return true;
        CommPortNum -= 1;
    }
    return false;
}

bool TryDevice(const char* path, void* /*context*/)
{
    SetPort(path, 0);
    return TryCable();
}

// The system's serial devices after the COM ports, where the platform has
// them. True with the first that answered open.
bool ScanDevices()
{
    SetPort(nullptr, 0);
    SerialDevicesEach(TryDevice, nullptr);
    if (hCommPort != -1)
        return true;
    SetPort(nullptr, 0);
    return false;
}

// A port named as text, "COMn" (any case, n decimal without a leading zero,
// below 2^31) or a device path; false for any other text.
bool PortFromText(const char* text, const char** path, uint32_t* number)
{
    *path = nullptr;
    *number = 0;
    if (SerialPathName(text)) {
        *path = text;
        return true;
    }
    for (int i = 0; i < 3; ++i)
        if ((text[i] & ~0x20) != "COM"[i])
            return false;
    if (text[3] < '1' || text[3] > '9')
        return false;
    uint64_t value = 0;
    for (const char* p = text + 3; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (uint64_t)(*p - '0');
        if (value >= PATH_DEVICE_ID_BIT)
            return false;
    }
    *number = (uint32_t)value;
    return true;
}

// The registration's cable port ("COM-PORT"), tried before anything else.
// A member of the Linux registrations: where the platform has no device
// paths (Windows) the registry is not asked for it.
bool TryRegisteredCable()
{
    char name[SERIAL_PATH_SIZE];
    const char* path = nullptr;
    uint32_t number = 0;
    if (!SerialSearchPlaces(name, sizeof name) || !CablePortName(name, sizeof name) ||
        !PortFromText(name, &path, &number))
        return false;
    CommBaudRate = CABLE_BAUD;
    SetPort(path, number);
    if (TryCable())
        return true;
    SetPort(nullptr, 0);
    return false;
}

// The text a discovery that found nothing leaves for PassThruOpen, where the
// platform has device paths; "" elsewhere (the text stays as it always was).
void NoteNotFound(bool named)
{
    NotFoundText[0] = '\0';
    char places[DBG_TEXT_SIZE];
    if (!SerialSearchPlaces(places, sizeof places))
        return;
    if (named) {
        // The port PassThruOpen named: opened and silent, or why not.
        char name[SERIAL_PATH_SIZE];
        if (UserSpecifiedPath[0] != '\0')
            memcpy(name, UserSpecifiedPath, strlen(UserSpecifiedPath) + 1);
        else
            snprintf(name, sizeof name, "COM%lu", (unsigned long)UserSpecifiedCommPort);
        const char* reason = attempts.failed_code != 0 ? OpenFailureReason(attempts.failed_code)
                             : attempts.tried > 0     ? TEXT_NO_ANSWER
                                                      : OpenFailureReason(attempts.last_code);
        NameWithReason(NotFoundText, sizeof NotFoundText, name, reason);
        return;
    }
    if (attempts.failed_code != 0) {
        NameWithReason(NotFoundText, sizeof NotFoundText, attempts.failed_name,
                       OpenFailureReason(attempts.failed_code));
        return;
    }
    // "Vexilor not found in <places>; tried <names>": the whole in the trace,
    // cut to fit for PassThruOpen (the places from their end, then the names).
    char tried[DBG_TEXT_SIZE] = "";
    size_t n = 0;
    for (uint32_t i = 0; i < attempts.tried && i < TRIED_NAMES && n < sizeof tried - 1; ++i) {
        int added = snprintf(tried + n, sizeof tried - n, "%s%s", i ? ", " : "", attempts.names[i]);
        n = added < 0 ? n : n + (size_t)added;
    }
    if (attempts.tried > TRIED_NAMES && n < sizeof tried - 1)
        snprintf(tried + n, sizeof tried - n, ", +%lu", (unsigned long)(attempts.tried - TRIED_NAMES));
    const char* lead = "Vexilor not found in ";
    const char* between = attempts.tried > 0 ? "; tried " : "; no port there";
    DbgPrintf(DBG_DISCOVERY, "%s%s%s%s", lead, places, between, tried);

    size_t fixed = strlen(lead) + strlen(between);
    size_t room = ERROR_TEXT_MAX - fixed;
    size_t tried_room = strlen(tried) < room / 2 ? strlen(tried) : room / 2;
    size_t places_room = room - tried_room;
    if (strlen(places) < places_room) {
        tried_room += places_room - strlen(places);
        places_room = strlen(places);
    }
    char places_shown[ERROR_TEXT_MAX + 1];
    CopyTail(places_shown, sizeof places_shown, places, places_room);
    char tried_shown[ERROR_TEXT_MAX + 1];
    if (strlen(tried) <= tried_room) {
        memcpy(tried_shown, tried, strlen(tried) + 1);
    } else {
        // The first names, and the dots for the rest.
        size_t keep = tried_room > sizeof ELLIPSIS - 1 ? tried_room - (sizeof ELLIPSIS - 1) : 0;
        memcpy(tried_shown, tried, keep);
        memcpy(tried_shown + keep, ELLIPSIS, tried_room - keep);
        tried_shown[tried_room] = '\0';
    }
    snprintf(NotFoundText, sizeof NotFoundText, "%s%s%s%s", lead, places_shown, between, tried_shown);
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

bool JmsgPortName(char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return false;
    int n;
    char path[SERIAL_PATH_SIZE];
    char com_name[COM_NAME_SIZE];
    snprintf(com_name, sizeof com_name, "\\\\.\\COM%lu", (unsigned long)CommPortNum);
    if (CommPortPath[0] != '\0')
        n = snprintf(out, size, "%s", CommPortPath);
    else if (SerialPortPath(com_name, path, sizeof path))
        n = snprintf(out, size, "COM%lu (%s)", (unsigned long)CommPortNum, path);
    else
        n = snprintf(out, size, "COM%lu", (unsigned long)CommPortNum);
    return n > 0 && (size_t)n < size;
}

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
    memset(&attempts, 0, sizeof attempts);
    NotFoundText[0] = '\0';

    fSuppressPopups = (uint32_t)SuppressPopups();
    if (AllowDebug() && wsaStarted == 0)
        DbgChannelSetup();

    // No port is open, so no link is the Bluetooth module's: a link lost
    // without PassThruClose must not leave the flag to a cable interface.
    BluetoothConnected = 0;
    const bool named = UserSpecifiedCommPort != 0 || UserSpecifiedPath[0] != '\0';
    // A port named by its path is the only one tried.
    if (UserSpecifiedPath[0] == '\0') {
        if (!named && TryRegisteredCable())
            return DISCOVERY_OK;
        CommBaudRate = BLUETOOTH_BAUD;
        SetPort(nullptr, (uint32_t)BluetoothPort());
        char bluetooth_path[SERIAL_PATH_SIZE];
        if (CommPortNum == 0 && BluetoothPortName(bluetooth_path, sizeof bluetooth_path) &&
            SerialPathName(bluetooth_path))
            SetPort(bluetooth_path, 0);
        if ((CommPortNum != 0 || CommPortPath[0] != '\0') && TryBluetooth())
            return DISCOVERY_OK;
    }

    CommBaudRate = CABLE_BAUD;
    if (named) {
        // Only the named port tells why nothing was found.
        memset(&attempts, 0, sizeof attempts);
        if (UserSpecifiedPath[0] != '\0') {
            SetPort(UserSpecifiedPath, 0);
            if (TryCable())
                return DISCOVERY_OK;
            SetPort(nullptr, 0);
        } else if (ScanCable(UserSpecifiedCommPort, UserSpecifiedCommPort - 1)) {
            return DISCOVERY_OK;
        }
    } else if (ScanCable(SCAN_FIRST_PORT, 0) || ScanDevices()) {
        return DISCOVERY_OK;
    }
    NoteNotFound(named);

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
    // Only an upper-case "COM" name picks a port, and, where the platform has
    // them, a device path; any other name keeps the port of an earlier call.
    if (pName != nullptr && strncmp(pName, "COM", 3) == 0) {
        UserSpecifiedCommPort = PortNumberOf(pName + 3);
        UserSpecifiedPath[0] = '\0';
    } else if (SerialPathName(pName)) {
        if (strnlen(pName, SERIAL_PATH_SIZE) == SERIAL_PATH_SIZE) {
            *DeviceID = 0;
            DbgPrintf(DBG_ERROR, "PassThruOpen port name too long: a path has at most %lu characters",
                      (unsigned long)(SERIAL_PATH_SIZE - 1));
            return DISCOVERY_NOT_CONNECTED;
        }
        memcpy(UserSpecifiedPath, pName, strlen(pName) + 1);
        UserSpecifiedCommPort = 0;
    }

    if (JmsgCheckConnection() != DISCOVERY_OK) {
        *DeviceID = 0;
        DbgMsg(DBG_ERROR, NotFoundText[0] != '\0' ? NotFoundText : "PassThruOpen device not connected");
        return DISCOVERY_NOT_CONNECTED;
    }
    *DeviceID = CommDeviceID();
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
