// The 04.04 front end as the end-to-end benchmarks load it: with dlopen (on
// Windows LoadLibrary), as a J2534 application does, and the operations they
// call looked up by name.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "include/j2534_0404.h"

// The pointer types come from the public header, so a changed prototype
// fails to compile here instead of corrupting the stack at run time.
struct Api0404 {
    decltype(&PassThruOpen) Open;
    decltype(&PassThruClose) Close;
    decltype(&PassThruConnect) Connect;
    decltype(&PassThruDisconnect) Disconnect;
    decltype(&PassThruReadMsgs) ReadMsgs;
    decltype(&PassThruWriteMsgs) WriteMsgs;
    decltype(&PassThruStartMsgFilter) StartMsgFilter;
    decltype(&PassThruGetLastError) GetLastError;
};

// Loads the library at `path` (it stays loaded: its state is the process's)
// and fills `api`; false with the reason in `error` when the library or one
// of the operations is missing.
#ifdef _WIN32
inline void* dlsym(HMODULE lib, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
}
#endif

inline bool LoadApi0404(const std::string& path, Api0404* api, std::string* error)
{
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(path.c_str());
    if (lib == nullptr) {
        *error = "LoadLibrary(" + path + ") failed: error " + std::to_string(GetLastError());
        return false;
    }
#else
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *error = dlerror();
        return false;
    }
#endif
    api->Open = (decltype(api->Open))dlsym(lib, "PassThruOpen");
    api->Close = (decltype(api->Close))dlsym(lib, "PassThruClose");
    api->Connect = (decltype(api->Connect))dlsym(lib, "PassThruConnect");
    api->Disconnect = (decltype(api->Disconnect))dlsym(lib, "PassThruDisconnect");
    api->ReadMsgs = (decltype(api->ReadMsgs))dlsym(lib, "PassThruReadMsgs");
    api->WriteMsgs = (decltype(api->WriteMsgs))dlsym(lib, "PassThruWriteMsgs");
    api->StartMsgFilter = (decltype(api->StartMsgFilter))dlsym(lib, "PassThruStartMsgFilter");
    api->GetLastError = (decltype(api->GetLastError))dlsym(lib, "PassThruGetLastError");
    if (!api->Open || !api->Close || !api->Connect || !api->Disconnect || !api->ReadMsgs ||
        !api->WriteMsgs || !api->StartMsgFilter || !api->GetLastError) {
        *error = "an operation is missing from " + path;
        return false;
    }
    return true;
}
