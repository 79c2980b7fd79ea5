"""python-can interface "vexilor": the Vexilor vehicle-diagnostics interface
through its J2534-1 04.04 library.

    import can
    bus = can.Bus(interface="vexilor", channel="hs", bitrate=500000)

python-can finds the interface through the `can.interface` entry point of
this package's distribution (python-can-vexilor).
"""
from vexilor_can.bus import (
    VexilorBus,
    VexilorError,
    VexilorInitializationError,
    VexilorOperationError,
    VexilorPeriodicTask,
    VexilorSendTimeout,
)

__version__ = "2.49"
__all__ = [
    "VexilorBus",
    "VexilorError",
    "VexilorInitializationError",
    "VexilorOperationError",
    "VexilorPeriodicTask",
    "VexilorSendTimeout",
]
