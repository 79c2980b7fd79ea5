// Definitions of the connection globals, in their initial state, and the
// device ID of the port in use.
#include "diag/connection.h"

int32_t hCommPort = -1;
uint32_t CommPortNum = 0;
uint32_t CommBaudRate = CABLE_BAUD;
uint32_t UserSpecifiedCommPort = 0;
char CommPortPath[SERIAL_PATH_SIZE] = "";
char UserSpecifiedPath[SERIAL_PATH_SIZE] = "";
uint8_t BluetoothConnected = 0;
char BluetoothIDString[BLUETOOTH_ID_SIZE] = "";
uint8_t PcbRevision = 0;
uint32_t fSuppressPopups = 0;
uint32_t fNotDetectedPopup = 0;

namespace {

// FNV-1a, 32 bits.
constexpr uint32_t kHashBasis = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;

}  // namespace

uint32_t PathDeviceID(const char* path)
{
    uint32_t hash = kHashBasis;
    for (const char* p = path; *p != '\0'; ++p)
        hash = (hash ^ (uint8_t)*p) * kHashPrime;
    return hash | PATH_DEVICE_ID_BIT;
}

uint32_t CommDeviceID()
{
    return CommPortPath[0] != '\0' ? PathDeviceID(CommPortPath) : CommPortNum;
}
