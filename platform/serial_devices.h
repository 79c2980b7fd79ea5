// Serial ports named by their device paths, beside the numbered COM ports.
// Where the platform has such names (Linux: /dev/ttyUSB0, the stable
// /dev/serial/by-id/... names, /dev/rfcomm0), CreateFileA opens a path as it
// opens "\\.\COMn", and discovery may look beyond the COM numbers at the
// system's serial devices that can be the interface. Windows has none of
// this: its functions below say so, and the system behaves there as it
// always has. Implemented by platform/posix/ and by the fake platform of the
// unit tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A device path and its terminator: PATH_MAX on Linux. A longer name is
// refused before anything is opened.
enum : uint32_t { SERIAL_PATH_SIZE = 4096 };

// Called by SerialDevicesEach with each device, in order; true ends the walk.
typedef bool (*SerialDeviceVisit)(const char* path, void* context);

#if defined(_WIN32)

inline bool SerialPathName(const char*) { return false; }
inline bool SerialPortPath(const char*, char*, size_t) { return false; }
inline bool SerialSearchPlaces(char*, size_t) { return false; }
inline uint32_t SerialDevicesEach(SerialDeviceVisit, void*) { return 0; }

#else

// True when `name` names a port by its device path (an absolute path), which
// CreateFileA opens as it is. A COM name ("COM3", "\\.\COM3") is not one.
bool SerialPathName(const char* name);

// The device path behind a port name, for the user to see: for "\\.\COMn"
// the target of its dosdevices entry, for a path the path itself. False when
// there is none to show (no entry, or a name of another form).
bool SerialPortPath(const char* name, char* path, size_t size);

// Where discovery looks beyond the COM numbers, as a short text for the
// user ("~/.vexilor/dosdevices, /dev"). False when it looks nowhere else.
bool SerialSearchPlaces(char* text, size_t size);

// The system's serial devices that can be the interface, each once, in the
// order discovery tries them: the stable names of /dev/serial/by-id, then
// /dev/ttyUSB* and /dev/ttyACM* not already seen (never the on-board ttyS*).
// Entries that are no character device (a dangling link) are passed over.
// $VEXILOR_SERIAL_FOLDERS (folders separated by ':'), for tests, replaces
// the two folders: its first takes the place of /dev/serial/by-id, the
// others that of /dev. Returns the count of devices visited.
uint32_t SerialDevicesEach(SerialDeviceVisit visit, void* context);

#endif
