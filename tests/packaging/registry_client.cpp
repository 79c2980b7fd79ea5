// A J2534 application as the installer test needs one: it finds the pass-thru
// device the way J2534 applications do, by enumerating the sub-keys of
// HKLM\SOFTWARE\PassThruSupport.04.04 (in the view of the registry of its
// own width) and reading each one's Name and FunctionLibrary; it loads the
// library of the device named on its command line with LoadLibrary, resolves
// the 04.04 operations by their plain names and reads the vehicle
// identification number through them: open, ISO 15765 at 500 kbit/s, the
// flow-control filter for the engine controller (7E0/7E8), 22 F1 90, close.
//
//   registry_client <device name> <port name>
//
// Prints one line per registered device ("device <sub-key>: <Name>,
// <FunctionLibrary>"), then "library <path>" for the one it loads and
// "vin <VIN>" when the answer came. Exit status 0 when the VIN was read,
// 2 when the device is not registered or its library cannot be loaded.
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "include/j2534_0404.h"

namespace {

const char* const kPassThruKey = "SOFTWARE\\PassThruSupport.04.04";
const DWORD kTextSize = 260;
const unsigned long kBaudRate = 500000;
const unsigned long kRequestId = 0x7E0;
const unsigned long kResponseId = 0x7E8;
const unsigned long kTimeoutMs = 1000;
const int kReadAttempts = 5;
const unsigned char kReadVin[] = {0x22, 0xF1, 0x90};
const unsigned char kReadVinAnswer = 0x62;
const unsigned long kVinLength = 17;

struct Api {
    decltype(&PassThruOpen) Open;
    decltype(&PassThruClose) Close;
    decltype(&PassThruConnect) Connect;
    decltype(&PassThruDisconnect) Disconnect;
    decltype(&PassThruReadMsgs) ReadMsgs;
    decltype(&PassThruWriteMsgs) WriteMsgs;
    decltype(&PassThruStartMsgFilter) StartMsgFilter;
    decltype(&PassThruGetLastError) GetLastError;
};

// A text value of a key; empty when it is missing or not a text.
void ReadText(HKEY key, const char* name, char* text)
{
    DWORD type = 0;
    DWORD size = kTextSize - 1;
    text[0] = '\0';
    if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)text, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        text[0] = '\0';
    else
        text[size] = '\0';
}

// Lists the registered devices; the library of the first whose Name is
// `wanted` goes to `library`. False when there is none.
bool FindLibrary(const char* wanted, char* library)
{
    HKEY root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPassThruKey, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        printf("no key HKLM\\%s\n", kPassThruKey);
        return false;
    }
    bool found = false;
    char subkey[kTextSize];
    for (DWORD index = 0;; index++) {
        DWORD size = kTextSize;
        if (RegEnumKeyExA(root, index, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY device;
        if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &device) != ERROR_SUCCESS)
            continue;
        char name[kTextSize], path[kTextSize];
        ReadText(device, "Name", name);
        ReadText(device, "FunctionLibrary", path);
        RegCloseKey(device);
        printf("device %s: %s, %s\n", subkey, name, path);
        if (!found && _stricmp(name, wanted) == 0) {
            strcpy(library, path);
            found = true;
        }
    }
    RegCloseKey(root);
    return found;
}

template <typename Fn>
bool Resolve(HMODULE dll, const char* name, Fn* fn)
{
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!*fn)
        printf("FAIL %s not exported\n", name);
    return *fn != nullptr;
}

bool Check(const Api& api, const char* call, long status)
{
    if (status == STATUS_NOERROR)
        return true;
    char text[80] = "";
    api.GetLastError(text);
    printf("FAIL %s returned %ld (%s)\n", call, status, text);
    return false;
}

void SetMessage(PASSTHRU_MSG* msg, unsigned long can_id, const unsigned char* data,
                unsigned long size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = ISO15765;
    msg->TxFlags = ISO15765_FRAME_PAD;
    msg->Data[0] = (unsigned char)(can_id >> 24);
    msg->Data[1] = (unsigned char)(can_id >> 16);
    msg->Data[2] = (unsigned char)(can_id >> 8);
    msg->Data[3] = (unsigned char)can_id;
    if (size > 0)
        memcpy(&msg->Data[4], data, size);
    msg->DataSize = 4 + size;
}

// The VIN request on a connected ISO 15765 channel and its answer, skipping
// the echo of the request and the first-frame indication.
bool ReadVin(const Api& api, unsigned long channel, char* vin)
{
    static PASSTHRU_MSG mask, pattern, flow_control, request, answer;
    SetMessage(&mask, 0xFFFFFFFF, nullptr, 0);
    SetMessage(&pattern, kResponseId, nullptr, 0);
    SetMessage(&flow_control, kRequestId, nullptr, 0);
    unsigned long filter = 0;
    if (!Check(api, "PassThruStartMsgFilter",
               api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow_control,
                                  &filter)))
        return false;
    SetMessage(&request, kRequestId, kReadVin, sizeof kReadVin);
    unsigned long count = 1;
    if (!Check(api, "PassThruWriteMsgs", api.WriteMsgs(channel, &request, &count, kTimeoutMs)))
        return false;
    for (int attempt = 0; attempt < kReadAttempts; attempt++) {
        count = 1;
        long status = api.ReadMsgs(channel, &answer, &count, kTimeoutMs);
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY)
            return Check(api, "PassThruReadMsgs", status);
        if (count == 0 || (answer.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)))
            continue;
        if (answer.DataSize >= 4 + 3 + kVinLength && answer.Data[4] == kReadVinAnswer &&
            answer.Data[5] == kReadVin[1] && answer.Data[6] == kReadVin[2]) {
            memcpy(vin, &answer.Data[7], kVinLength);
            vin[kVinLength] = '\0';
            return true;
        }
    }
    printf("FAIL no answer to 22 F1 90\n");
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: registry_client <device name> <port name>\n");
        return 2;
    }
    char library[kTextSize];
    if (!FindLibrary(argv[1], library)) {
        printf("FAIL no device named %s\n", argv[1]);
        return 2;
    }
    printf("library %s\n", library);
    HMODULE dll = LoadLibraryA(library);
    if (!dll) {
        printf("FAIL LoadLibrary(%s): error %lu\n", library, GetLastError());
        return 2;
    }
    Api api;
    if (!Resolve(dll, "PassThruOpen", &api.Open) || !Resolve(dll, "PassThruClose", &api.Close) ||
        !Resolve(dll, "PassThruConnect", &api.Connect) ||
        !Resolve(dll, "PassThruDisconnect", &api.Disconnect) ||
        !Resolve(dll, "PassThruReadMsgs", &api.ReadMsgs) ||
        !Resolve(dll, "PassThruWriteMsgs", &api.WriteMsgs) ||
        !Resolve(dll, "PassThruStartMsgFilter", &api.StartMsgFilter) ||
        !Resolve(dll, "PassThruGetLastError", &api.GetLastError))
        return 2;

    bool read = false;
    unsigned long device = 0;
    if (Check(api, "PassThruOpen", api.Open(argv[2], &device))) {
        unsigned long channel = 0;
        if (Check(api, "PassThruConnect",
                  api.Connect(device, ISO15765, 0, kBaudRate, &channel))) {
            char vin[kVinLength + 1];
            read = ReadVin(api, channel, vin);
            if (read)
                printf("vin %s\n", vin);
            Check(api, "PassThruDisconnect", api.Disconnect(channel));
        }
        Check(api, "PassThruClose", api.Close(device));
    }
    FreeLibrary(dll);
    return read ? 0 : 1;
}
