// A pass-thru application for the interface's own services: loads the built
// library with dlopen, opens the interface on the named port and drives one
// service, one line of output per call, so the test reads what the
// application saw.
//
//   device_client PORT vbatt              READ_VBATT
//   device_client PORT vprog              READ_PROG_VOLTAGE
//   device_client PORT progv PIN MV       set the programming voltage, read it
//                                         back (READ_PROG_VOLTAGE), switch it off
//   device_client PORT mem ADDRESS COUNT  write COUNT bytes, read them back
//   device_client PORT peek ADDRESS COUNT read COUNT bytes, print them in hex
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "include/j2534.h"

namespace {

// The pointer types come from the public header, so a changed signature
// fails to compile here.
struct Api {
    decltype(&PassThruOpen) open;
    decltype(&PassThruClose) close;
    decltype(&PassThruIoctl) ioctl;
    decltype(&PassThruSetProgrammingVoltage) set_voltage;
    decltype(&PassThruReadMem) read_mem;
    decltype(&PassThruWriteMem) write_mem;
    decltype(&PassThruGetLastError) last_error;
};

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn* fn)
{
    *fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (*fn == nullptr)
        fprintf(stderr, "missing %s\n", name);
    return *fn != nullptr;
}

void PrintLastError(const Api& api)
{
    char text[80] = "";
    api.last_error(text);
    printf("last=%s\n", text);
}

int ReadVbatt(const Api& api)
{
    unsigned long mv = 0;
    long rc = api.ioctl(0, READ_VBATT, nullptr, &mv);
    printf("vbatt=%ld mv=%lu\n", rc, mv);
    return 0;
}

int ReadProgVoltage(const Api& api)
{
    unsigned long mv = 0;
    long rc = api.ioctl(0, READ_PROG_VOLTAGE, nullptr, &mv);
    printf("vprog=%ld mv=%lu\n", rc, mv);
    return 0;
}

int ProgVoltage(const Api& api, unsigned long pin, unsigned long mv)
{
    long rc = api.set_voltage(pin, mv);
    printf("set=%ld\n", rc);
    if (rc != STATUS_NOERROR)
        PrintLastError(api);
    unsigned long read = 0;
    rc = api.ioctl(0, READ_PROG_VOLTAGE, nullptr, &read);
    printf("read=%ld mv=%lu\n", rc, read);
    rc = api.set_voltage(pin, VOLTAGE_OFF);
    printf("off=%ld\n", rc);
    rc = api.ioctl(0, READ_PROG_VOLTAGE, nullptr, &read);
    printf("read=%ld mv=%lu\n", rc, read);
    return 0;
}

int Memory(const Api& api, unsigned long address, unsigned long count)
{
    std::vector<unsigned char> out(count), in(count, 0);
    for (unsigned long i = 0; i < count; i++)
        out[i] = (unsigned char)(i * 31 + 7);
    long rc = api.write_mem(address, count, out.data(), 0);
    printf("write=%ld\n", rc);
    rc = api.read_mem(address, count, in.data(), 0);
    printf("read=%ld same=%d\n", rc, in == out ? 1 : 0);
    return 0;
}

int Peek(const Api& api, unsigned long address, unsigned long count)
{
    std::vector<unsigned char> in(count, 0);
    long rc = api.read_mem(address, count, in.data(), 0);
    printf("read=%ld bytes=", rc);
    for (unsigned char b : in)
        printf("%02X", b);
    printf("\n");
    return 0;
}

int Usage()
{
    fprintf(stderr, "usage: device_client PORT vbatt | vprog | progv PIN MV | mem ADDRESS COUNT | peek ADDRESS COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    void* lib = dlopen(ZORB32_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    Api api = {};
    // PassThruIoctl only where a service reads through it.
    const bool needs_ioctl = strcmp(argv[2], "mem") != 0 && strcmp(argv[2], "peek") != 0;
    if (needs_ioctl && !Resolve(lib, "PassThruIoctl", &api.ioctl))
        return 3;
    if (!Resolve(lib, "PassThruOpen", &api.open) || !Resolve(lib, "PassThruClose", &api.close) ||
        !Resolve(lib, "PassThruSetProgrammingVoltage", &api.set_voltage) ||
        !Resolve(lib, "PassThruReadMem", &api.read_mem) ||
        !Resolve(lib, "PassThruWriteMem", &api.write_mem) ||
        !Resolve(lib, "PassThruGetLastError", &api.last_error))
        return 3;

    unsigned long id = 0;
    long rc = api.open(argv[1], &id);
    printf("open=%ld\n", rc);
    if (rc != STATUS_NOERROR)
        return 1;
    int status = 0;
    if (strcmp(argv[2], "vbatt") == 0 && argc == 3)
        status = ReadVbatt(api);
    else if (strcmp(argv[2], "vprog") == 0 && argc == 3)
        status = ReadProgVoltage(api);
    else if (strcmp(argv[2], "progv") == 0 && argc == 5)
        status = ProgVoltage(api, strtoul(argv[3], nullptr, 0), strtoul(argv[4], nullptr, 0));
    else if (strcmp(argv[2], "mem") == 0 && argc == 5)
        status = Memory(api, strtoul(argv[3], nullptr, 0), strtoul(argv[4], nullptr, 0));
    else if (strcmp(argv[2], "peek") == 0 && argc == 5)
        status = Peek(api, strtoul(argv[3], nullptr, 0), strtoul(argv[4], nullptr, 0));
    else
        status = Usage();
    printf("close=%ld\n", api.close(id));
    fflush(stdout);
    dlclose(lib);
    return status;
}
