// Definitions of the connection globals, in their initial state.
#include "diag/connection.h"

int32_t hCommPort = -1;
uint32_t CommPortNum = 0;
uint32_t CommBaudRate = CABLE_BAUD;
uint32_t UserSpecifiedCommPort = 0;
uint8_t BluetoothConnected = 0;
char BluetoothIDString[BLUETOOTH_ID_SIZE] = "";
uint8_t PcbRevision = 0;
uint32_t fSuppressPopups = 0;
uint32_t fNotDetectedPopup = 0;
