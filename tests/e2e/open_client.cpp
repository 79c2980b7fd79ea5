// A minimal pass-thru application: loads the built library with dlopen, as a
// J2534 client does, and drives the device operations. One line of output per
// call, so the test reads what the application saw.
//
//   open_client open NAME       PassThruOpen(NAME), then PassThruClose
//   open_client open-null N     PassThruOpen(NULL) N times, with the last error
//   open_client symbols         which names the library resolves
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/e2e/library_session.h"

namespace {

const char* const kExported[] = {
    "PassThruOpen", "PassThruClose", "PassThruGetLastError", "com_open", "com_close", "com_read",
    "com_write", "com_ioctl", "com_rx_count", "com_set_timeout", "com_set_dtr", "com_set_rts",
};
// Internal names that an application must not reach.
const char* const kInternal[] = {
    "JmsgReceiveMsgs", "JmsgCheckConnection", "ZorbOpen", "DbgMsg", "ChannelStatus", "hCommPort",
    "com_buf", "GetISOPassFilterIndex", "CreateFileA",
};

int Usage()
{
    fprintf(stderr, "usage: open_client open NAME | open-null COUNT | symbols\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    e2e::PassThruLibrary lib;
    if (!lib.LoadOrReport(ZORB32_PATH))
        return 3;

    char text[80];
    if (strcmp(argv[1], "open") == 0 && argc == 3) {
        unsigned long id = 12345;
        long result = lib.open(argv[2], &id);
        printf("open=%ld id=%lu\n", result, id);
        if (result == 0)
            printf("close=%ld\n", lib.close(id));
    } else if (strcmp(argv[1], "open-null") == 0 && argc == 3) {
        int count = atoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            unsigned long id = 12345;
            long result = lib.open(nullptr, &id);
            printf("open=%ld id=%lu\n", result, id);
        }
        long result = lib.last_error(text);
        printf("last=%ld %s\n", result, text);
    } else if (strcmp(argv[1], "symbols") == 0) {
        for (const char* name : kExported)
            printf("%s %s\n", dlsym(lib.handle(), name) ? "found" : "missing", name);
        for (const char* name : kInternal)
            printf("%s %s\n", dlsym(lib.handle(), name) ? "found" : "hidden", name);
    } else {
        return Usage();
    }
    fflush(stdout);
    return 0;
}
