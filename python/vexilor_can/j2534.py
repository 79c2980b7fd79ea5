"""The J2534-1 04.04 front end of the Vexilor (libvexilor0404.so,
vexilor0404.dll) as ctypes sees it: the records, the codes this package uses,
the prototypes of the exported operations, and where a J2534 application
finds the library (the registration named "Vexilor").

Nothing here knows python-can; the bus (vexilor_can.bus) builds on it.
"""
import ctypes
import glob
import json
import os
import struct

# Statuses, by value (include/j2534.h).
STATUS_NOERROR = 0x00
ERR_DEVICE_NOT_CONNECTED = 0x08
ERR_TIMEOUT = 0x09
ERR_EXCEEDED_LIMIT = 0x0C
ERR_BUFFER_EMPTY = 0x10
ERR_BUFFER_OVERFLOW = 0x12
STATUS_NAMES = (
    "STATUS_NOERROR", "ERR_NOT_SUPPORTED", "ERR_INVALID_CHANNEL_ID",
    "ERR_INVALID_PROTOCOL_ID", "ERR_NULL_PARAMETER", "ERR_INVALID_IOCTL_VALUE",
    "ERR_INVALID_FLAGS", "ERR_FAILED", "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
    "ERR_INVALID_MSG", "ERR_INVALID_TIME_INTERVAL", "ERR_EXCEEDED_LIMIT",
    "ERR_INVALID_MSG_ID", "ERR_DEVICE_IN_USE", "ERR_INVALID_IOCTL_ID", "ERR_BUFFER_EMPTY",
    "ERR_BUFFER_FULL", "ERR_BUFFER_OVERFLOW", "ERR_PIN_INVALID", "ERR_CHANNEL_IN_USE",
    "ERR_MSG_PROTOCOL_ID", "ERR_INVALID_FILTER_ID", "ERR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE", "ERR_INVALID_BAUDRATE", "ERR_INVALID_DEVICE_ID",
)

# Protocol IDs of raw CAN on the three buses: J2534-1 CAN on the high-speed
# bus, the J2534-2 pin-selected IDs on the others (include/j2534_0404.h).
CAN = 0x05
CAN_PS = 0x8004
SW_CAN_PS = 0x8008

# Connect flags, TxFlags and RxStatus bits.
CAN_29BIT_ID = 0x00000100
CAN_ID_BOTH = 0x00000800
TX_MSG_TYPE = 0x00000001

PASS_FILTER = 0x01

# PassThruIoctl controls and SET_CONFIG parameters.
SET_CONFIG = 0x02
READ_VBATT = 0x03
CLEAR_TX_BUFFER = 0x07
RESET_TIMER = 0x10100
TIMESTAMP_USEC = 0x10102
LOOPBACK = 0x03

# A CAN message's Data: the identifier in four bytes, most significant
# first, then the frame's data bytes.
CAN_ID_BYTES = 4
CAN_MAX_ID_11 = 0x7FF
CAN_MAX_ID_29 = 0x1FFFFFFF
MESSAGE_DATA_SIZE = 4128
TEXT_SIZE = 80   # version texts and PassThruGetLastError's text

# The time stamp of a received message, in microseconds, as the front end
# gives it: the interface counts milliseconds in 24 bits, and the front end
# scales that count to microseconds in 32 bits, so the figure wraps at 2^32
# and again, at another place, where the interface's count wraps.
TIMESTAMP_MODULUS = 1 << 32
INTERFACE_COUNT_US = (1 << 24) * 1000

# Periodic messages: the interval the interface takes, in milliseconds.
PERIODIC_MIN_MS = 5
PERIODIC_MAX_MS = 65535


class PASSTHRU_MSG(ctypes.Structure):
    """The J2534 message record; its fields are the platform's unsigned long,
    which is what ctypes.c_ulong is."""
    _fields_ = [
        ("ProtocolID", ctypes.c_ulong),
        ("RxStatus", ctypes.c_ulong),
        ("TxFlags", ctypes.c_ulong),
        ("Timestamp", ctypes.c_ulong),
        ("DataSize", ctypes.c_ulong),
        ("ExtraDataIndex", ctypes.c_ulong),
        ("Data", ctypes.c_ubyte * MESSAGE_DATA_SIZE),
    ]


class SCONFIG(ctypes.Structure):
    _fields_ = [("Parameter", ctypes.c_ulong), ("Value", ctypes.c_ulong)]


class SCONFIG_LIST(ctypes.Structure):
    _fields_ = [("NumOfParams", ctypes.c_ulong), ("ConfigPtr", ctypes.POINTER(SCONFIG))]


# The header of PASSTHRU_MSG read straight from an array of them (cheaper
# than ctypes attribute access for every message of a batch).
MSG_HEADER = struct.Struct("@6L")
MSG_SIZE = ctypes.sizeof(PASSTHRU_MSG)
MSG_DATA_OFFSET = PASSTHRU_MSG.Data.offset

_ulong, _pulong = ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)
_pmsg = ctypes.POINTER(PASSTHRU_MSG)
PROTOTYPES = {
    "PassThruOpen": [ctypes.c_char_p, _pulong],
    "PassThruClose": [_ulong],
    "PassThruConnect": [_ulong, _ulong, _ulong, _ulong, _pulong],
    "PassThruDisconnect": [_ulong],
    "PassThruReadMsgs": [_ulong, ctypes.c_void_p, _pulong, _ulong],
    "PassThruWriteMsgs": [_ulong, _pmsg, _pulong, _ulong],
    "PassThruStartPeriodicMsg": [_ulong, _pmsg, _pulong, _ulong],
    "PassThruStopPeriodicMsg": [_ulong, _ulong],
    "PassThruStartMsgFilter": [_ulong, _ulong, _pmsg, _pmsg, _pmsg, _pulong],
    "PassThruStopMsgFilter": [_ulong, _ulong],
    "PassThruReadVersion": [_ulong, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    "PassThruGetLastError": [ctypes.c_char_p],
    "PassThruIoctl": [_ulong, _ulong, ctypes.c_void_p, ctypes.c_void_p],
}

DEVICE_NAME = "Vexilor"
FOLDER_VARIABLE = "VEXILOR_PASSTHRU_DIR"
HOME_FOLDER = "~/.passthru"
WINDOWS_KEY = r"SOFTWARE\PassThruSupport.04.04"


def status_name(status):
    return STATUS_NAMES[status] if 0 <= status < len(STATUS_NAMES) else "status 0x%X" % status


def registration_folder():
    return os.environ.get(FOLDER_VARIABLE) or os.path.expanduser(HOME_FOLDER)


def _registered_linux():
    """(FUNCTION_LIB or None, where it looked). The files are read in name
    order, member names without case, as the library reads them; a file that
    is not a JSON object ends the search there, as it ends the library's."""
    folder = registration_folder()
    for path in sorted(glob.glob(os.path.join(glob.escape(folder), "*.json"))):
        if not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="utf-8") as f:
                entry = json.load(f)
        except (OSError, ValueError):
            return None, path + " (not a JSON object: the search ends there)"
        if not isinstance(entry, dict):
            return None, path + " (not a JSON object: the search ends there)"
        entry = {str(k).upper(): v for k, v in entry.items()}
        if str(entry.get("NAME", "")).lower() == DEVICE_NAME.lower():
            library = entry.get("FUNCTION_LIB")
            if isinstance(library, str) and library:
                return library, path
            return None, path + " (no FUNCTION_LIB)"
    return None, folder


def _registered_windows():
    """(FunctionLibrary or None, where it looked): the sub-keys of
    PassThruSupport.04.04 in the view of the registry this Python reads (a
    32-bit Python reads the 32-bit view)."""
    import winreg   # pylint: disable=import-outside-toplevel,import-error
    where = "HKLM\\" + WINDOWS_KEY
    try:
        root = winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, WINDOWS_KEY)
    except OSError:
        return None, where
    with root:
        index = 0
        while True:
            try:
                name = winreg.EnumKey(root, index)
            except OSError:
                return None, where
            index += 1
            with winreg.OpenKey(root, name) as key:
                try:
                    device = winreg.QueryValueEx(key, "Name")[0]
                    library = winreg.QueryValueEx(key, "FunctionLibrary")[0]
                except OSError:
                    continue
            if str(device).lower() == DEVICE_NAME.lower():
                return library, where + "\\" + name


def registered_library():
    """The library the registration named "Vexilor" names, as J2534
    applications find it: (path or None, where it looked)."""
    return _registered_windows() if os.name == "nt" else _registered_linux()


def load(path):
    """The library with the prototypes set. The operations use the platform's
    standard calling convention: stdcall on 32-bit Windows (WinDLL), the
    only one elsewhere. Raises OSError when it cannot be loaded, AttributeError
    when an operation is missing."""
    lib = ctypes.WinDLL(path) if os.name == "nt" else ctypes.CDLL(path)
    for name, args in PROTOTYPES.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = ctypes.c_long
    return lib


def last_error(lib):
    """PassThruGetLastError's text, or "" when it gives none."""
    text = ctypes.create_string_buffer(TEXT_SIZE)
    if lib.PassThruGetLastError(text) != STATUS_NOERROR:
        return ""
    return text.value.decode(errors="replace")


def set_can_message(msg, protocol, arbitration_id, extended, data=b""):
    """A CAN message record: identifier bytes, then the data bytes."""
    msg.ProtocolID = protocol
    msg.RxStatus = 0
    msg.TxFlags = CAN_29BIT_ID if extended else 0
    payload = arbitration_id.to_bytes(CAN_ID_BYTES, "big") + bytes(data)
    ctypes.memmove(msg.Data, payload, len(payload))
    msg.DataSize = len(payload)
    msg.ExtraDataIndex = 0
