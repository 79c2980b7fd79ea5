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
//   device_client PORT dio VALUE          WRITE_DIO1 VALUE, then READ_DIO1, READ_DIO2
//   device_client PORT fivebaud ADDRESS   ISO 9141 channel, FIVE_BAUD_INIT
//   device_client PORT fastinit HEX HEX   ISO 14230 channel, FAST_INIT with the
//                                         first message, then the second written
//                                         and its answer read
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "include/j2534.h"
#include "tests/e2e/library_session.h"

namespace {

using Api = e2e::PassThruApi;

// Messages are large; kept out of the stack frames.
PASSTHRU_MSG g_request, g_answer;

bool FromHex(const char* hex, PASSTHRU_MSG* msg, unsigned long protocol)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = protocol;
    size_t n = strlen(hex);
    if (n % 2 != 0 || n / 2 > sizeof msg->Data) return false;
    for (size_t i = 0; i < n; i += 2) {
        char byte[3] = {hex[i], hex[i + 1], '\0'};
        msg->Data[i / 2] = (unsigned char)strtoul(byte, nullptr, 16);
    }
    msg->DataSize = n / 2;
    return true;
}

// The message's bytes, then its checksum (kept after them) as "+CS".
void PrintMessage(const PASSTHRU_MSG& msg)
{
    for (unsigned long i = 0; i < msg.DataSize && i < sizeof msg.Data; i++)
        printf("%02X", msg.Data[i]);
    if (msg.DataSize < sizeof msg.Data)
        printf("+%02X", msg.Data[msg.DataSize]);
    printf(" rx=%lu\n", msg.RxStatus);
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

int Dio(const Api& api, unsigned long value)
{
    long rc = api.ioctl(0, WRITE_DIO1, &value, nullptr);
    printf("write=%ld\n", rc);
    for (unsigned long id : {(unsigned long)READ_DIO1, (unsigned long)READ_DIO2}) {
        unsigned long state = 0xFFFF;
        rc = api.ioctl(0, id, nullptr, &state);
        printf("read=%ld state=%lu\n", rc, state);
    }
    return 0;
}

int FiveBaud(const Api& api, unsigned char address)
{
    unsigned long channel = 0;
    long rc = api.connect(ISO9141, 0, &channel);
    printf("connect=%ld\n", rc);
    if (rc != STATUS_NOERROR)
        return 1;
    unsigned char keys[2] = {0xAA, 0xAA};
    SBYTE_ARRAY in = {1, &address}, out = {2, keys};
    rc = api.ioctl(channel, FIVE_BAUD_INIT, &in, &out);
    printf("init=%ld keys=%02X %02X\n", rc, keys[0], keys[1]);
    printf("disconnect=%ld\n", api.disconnect(channel));
    return 0;
}

int FastInit(const Api& api, const char* init_hex, const char* request_hex)
{
    unsigned long channel = 0;
    long rc = api.connect(ISO14230, 0, &channel);
    printf("connect=%ld\n", rc);
    if (rc != STATUS_NOERROR || !FromHex(init_hex, &g_request, ISO14230))
        return 1;
    rc = api.ioctl(channel, FAST_INIT, &g_request, &g_answer);
    printf("init=%ld answer=", rc);
    PrintMessage(g_answer);
    if (!FromHex(request_hex, &g_request, ISO14230))
        return 1;
    unsigned long count = 1;
    rc = api.write(channel, &g_request, &count, 1000);
    printf("write=%ld count=%lu\n", rc, count);
    memset(&g_answer, 0, sizeof g_answer);
    count = 1;
    rc = api.read(channel, &g_answer, &count, 2000);
    printf("read=%ld count=%lu answer=", rc, count);
    PrintMessage(g_answer);
    printf("disconnect=%ld\n", api.disconnect(channel));
    return 0;
}

int Usage()
{
    fprintf(stderr, "usage: device_client PORT vbatt | vprog | progv PIN MV | mem ADDRESS COUNT | peek ADDRESS COUNT | dio VALUE | fivebaud ADDRESS | fastinit HEX HEX\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    e2e::PassThruLibrary lib;
    if (!lib.LoadOrReport(ZORB32_PATH))
        return 3;
    const Api& api = lib;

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
    else if (strcmp(argv[2], "dio") == 0 && argc == 4)
        status = Dio(api, strtoul(argv[3], nullptr, 0));
    else if (strcmp(argv[2], "fivebaud") == 0 && argc == 4)
        status = FiveBaud(api, (unsigned char)strtoul(argv[3], nullptr, 16));
    else if (strcmp(argv[2], "fastinit") == 0 && argc == 5)
        status = FastInit(api, argv[3], argv[4]);
    else if (strcmp(argv[2], "peek") == 0 && argc == 5)
        status = Peek(api, strtoul(argv[3], nullptr, 0), strtoul(argv[4], nullptr, 0));
    else
        status = Usage();
    printf("close=%ld\n", api.close(id));
    fflush(stdout);
    return status;
}
