#!/usr/bin/env python3
"""A short diagnostic session through the Vexilor's J2534-1 04.04 library,
from Python with ctypes: the same steps as read_vin.cpp. Open the interface,
connect an ISO 15765 channel at 500 kbit/s, set the flow-control filter for
the engine controller (requests to 7E0, answers from 7E8), read the vehicle
identification number with 22 F1 90, read the battery voltage, disconnect and
close, printing every call's status.

    read_vin.py [--library PATH] [COMn]

Without --library the library is the FUNCTION_LIB of the Vexilor's
registration in ~/.passthru/ (or $VEXILOR_PASSTHRU_DIR), as J2534
applications on Linux find it. Exit status 0 when the VIN was read.
"""
import ctypes
import glob
import json
import os
import sys

# The standard's values (j2534_0404.h).
STATUS_NOERROR = 0x00
ISO15765 = 0x06
FLOW_CONTROL_FILTER = 0x03
ISO15765_FRAME_PAD = 0x40
TX_MSG_TYPE = 0x01
START_OF_MESSAGE = 0x02
READ_VBATT = 0x03
STATUS_NAMES = [
    "STATUS_NOERROR", "ERR_NOT_SUPPORTED", "ERR_INVALID_CHANNEL_ID",
    "ERR_INVALID_PROTOCOL_ID", "ERR_NULL_PARAMETER", "ERR_INVALID_IOCTL_VALUE",
    "ERR_INVALID_FLAGS", "ERR_FAILED", "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
    "ERR_INVALID_MSG", "ERR_INVALID_TIME_INTERVAL", "ERR_EXCEEDED_LIMIT",
    "ERR_INVALID_MSG_ID", "ERR_DEVICE_IN_USE", "ERR_INVALID_IOCTL_ID", "ERR_BUFFER_EMPTY",
    "ERR_BUFFER_FULL", "ERR_BUFFER_OVERFLOW", "ERR_PIN_INVALID", "ERR_CHANNEL_IN_USE",
    "ERR_MSG_PROTOCOL_ID", "ERR_INVALID_FILTER_ID", "ERR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE", "ERR_INVALID_BAUDRATE", "ERR_INVALID_DEVICE_ID",
]

BAUD_RATE = 500000
REQUEST_ID = 0x7E0
RESPONSE_ID = 0x7E8
READ_TIMEOUT_MS = 1000
READ_ATTEMPTS = 5
READ_VIN = bytes([0x22, 0xF1, 0x90])
VIN_LENGTH = 17


# The records use the platform's unsigned long: ctypes.c_ulong is the same.
class PASSTHRU_MSG(ctypes.Structure):
    _fields_ = [
        ("ProtocolID", ctypes.c_ulong),
        ("RxStatus", ctypes.c_ulong),
        ("TxFlags", ctypes.c_ulong),
        ("Timestamp", ctypes.c_ulong),
        ("DataSize", ctypes.c_ulong),
        ("ExtraDataIndex", ctypes.c_ulong),
        ("Data", ctypes.c_ubyte * 4128),
    ]


def registered_library():
    """FUNCTION_LIB of the registration named Vexilor, as applications read it."""
    folder = os.environ.get("VEXILOR_PASSTHRU_DIR") or os.path.expanduser("~/.passthru")
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as f:
            entry = {k.upper(): v for k, v in json.load(f).items()}
        if str(entry.get("NAME", "")).lower() == "vexilor":
            return entry["FUNCTION_LIB"]
    sys.exit("no Vexilor registration in " + folder)


def load(path):
    # The operations use the platform's standard calling convention: stdcall
    # on Windows.
    lib = ctypes.WinDLL(path) if os.name == "nt" else ctypes.CDLL(path)
    ulong, pulong, pmsg = ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(PASSTHRU_MSG)
    signatures = {
        "PassThruOpen": [ctypes.c_char_p, pulong],
        "PassThruClose": [ulong],
        "PassThruConnect": [ulong, ulong, ulong, ulong, pulong],
        "PassThruDisconnect": [ulong],
        "PassThruReadMsgs": [ulong, pmsg, pulong, ulong],
        "PassThruWriteMsgs": [ulong, pmsg, pulong, ulong],
        "PassThruStartMsgFilter": [ulong, ulong, pmsg, pmsg, pmsg, pulong],
        "PassThruReadVersion": [ulong, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
        "PassThruGetLastError": [ctypes.c_char_p],
        "PassThruIoctl": [ulong, ulong, ctypes.c_void_p, ctypes.c_void_p],
    }
    for name, args in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = ctypes.c_long
    return lib


def message(can_id, data=b""):
    msg = PASSTHRU_MSG()
    msg.ProtocolID = ISO15765
    msg.TxFlags = ISO15765_FRAME_PAD
    payload = can_id.to_bytes(4, "big") + data
    ctypes.memmove(msg.Data, payload, len(payload))
    msg.DataSize = len(payload)
    return msg


def main():
    args = sys.argv[1:]
    path = None
    if args[:1] == ["--library"]:
        path, args = args[1], args[2:]
    port = args[0] if args else None
    lib = load(path or registered_library())

    def report(call, status):
        name = STATUS_NAMES[status] if 0 <= status < len(STATUS_NAMES) else "unknown status"
        line = "%-40s %d %s" % (call, status, name)
        if status != STATUS_NOERROR:
            text = ctypes.create_string_buffer(80)
            if lib.PassThruGetLastError(text) == STATUS_NOERROR:
                line += " (%s)" % text.value.decode(errors="replace")
        print(line, flush=True)
        return status == STATUS_NOERROR

    device = ctypes.c_ulong(0)
    if not report("PassThruOpen(%s)" % (port or "any port"),
                  lib.PassThruOpen(port.encode() if port else None, ctypes.byref(device))):
        return 1

    firmware, dll, api = (ctypes.create_string_buffer(80) for _ in range(3))
    if report("PassThruReadVersion", lib.PassThruReadVersion(device, firmware, dll, api)):
        print("  firmware %s, library %s, API %s"
              % (firmware.value.decode(), dll.value.decode(), api.value.decode()))

    vin = None
    channel = ctypes.c_ulong(0)
    if report("PassThruConnect(ISO15765, %d)" % BAUD_RATE,
              lib.PassThruConnect(device, ISO15765, 0, BAUD_RATE, ctypes.byref(channel))):
        mask, pattern, flow = message(0xFFFFFFFF), message(RESPONSE_ID), message(REQUEST_ID)
        filter_id = ctypes.c_ulong(0)
        filtered = report("PassThruStartMsgFilter(FLOW_CONTROL)",
                          lib.PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, mask, pattern,
                                                     flow, ctypes.byref(filter_id)))
        request = message(REQUEST_ID, READ_VIN)
        count = ctypes.c_ulong(1)
        if filtered and report("PassThruWriteMsgs(22 F1 90)",
                               lib.PassThruWriteMsgs(channel, request, ctypes.byref(count),
                                                     READ_TIMEOUT_MS)):
            answer = PASSTHRU_MSG()
            for _ in range(READ_ATTEMPTS):
                count = ctypes.c_ulong(1)
                status = lib.PassThruReadMsgs(channel, answer, ctypes.byref(count), READ_TIMEOUT_MS)
                if not report("PassThruReadMsgs", status) or count.value == 0:
                    continue
                if answer.RxStatus & TX_MSG_TYPE:
                    print("  the echo of our request")
                    continue
                if answer.RxStatus & START_OF_MESSAGE:
                    print("  a long answer begins")
                    continue
                data = bytes(answer.Data[:answer.DataSize])
                if len(data) >= 4 + 3 + VIN_LENGTH and data[4:7] == bytes([0x62, 0xF1, 0x90]):
                    vin = data[7:7 + VIN_LENGTH].decode(errors="replace")
                    break
            print("  VIN %s" % vin if vin else "  no answer to 22 F1 90")

        # A reading of the interface itself: it takes the device ID.
        millivolts = ctypes.c_ulong(0)
        if report("PassThruIoctl(READ_VBATT)",
                  lib.PassThruIoctl(device, READ_VBATT, None, ctypes.byref(millivolts))):
            print("  battery %d.%02d V" % (millivolts.value // 1000, millivolts.value % 1000 // 10))

        report("PassThruDisconnect", lib.PassThruDisconnect(channel))
    report("PassThruClose", lib.PassThruClose(device))
    return 0 if vin else 1


if __name__ == "__main__":
    sys.exit(main())
