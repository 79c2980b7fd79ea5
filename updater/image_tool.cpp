// vexilor-image: tells what image the updater carries, for the scripts and
// tests that set up a simulated interface to receive it. Built natively only.
//
//   vexilor-image                 size, CRC-32 and version, one per line ("size 192768")
//   vexilor-image --size          the size in bytes (padded, as sent)
//   vexilor-image --crc           the CRC-32 (IEEE 802.3) of those bytes, 8 hex digits
//   vexilor-image --version       major.minor of the carried image
//   vexilor-image --write FILE    the bytes, as sent, into FILE
#include <stdio.h>
#include <string.h>

#include "updater/version.h"

// CRC-32 as zlib and Ethernet compute it: reflected polynomial 0xEDB88320,
// initial value and final XOR all ones.
static uint32_t Crc32(const uint8_t* bytes, uint32_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

static int Usage()
{
    fprintf(stderr, "usage: vexilor-image [--size | --crc | --version | --write FILE]\n");
    return 2;
}

static int WriteImage(const char* path)
{
    FILE* out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "vexilor-image: cannot create %s\n", path);
        return 1;
    }
    size_t written = fwrite(application_program, 1, application_program_size, out);
    bool ok = written == application_program_size;
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "vexilor-image: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    uint32_t crc = Crc32(application_program, application_program_size);
    if (argc == 1) {
        printf("size %u\ncrc %08X\nversion %02u.%02u\n", (unsigned)application_program_size,
               (unsigned)crc, (unsigned)FW_MAJOR_VERSION, (unsigned)FW_MINOR_VERSION);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--size") == 0) {
        printf("%u\n", (unsigned)application_program_size);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--crc") == 0) {
        printf("%08X\n", (unsigned)crc);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%02u.%02u\n", (unsigned)FW_MAJOR_VERSION, (unsigned)FW_MINOR_VERSION);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--write") == 0)
        return WriteImage(argv[2]);
    return Usage();
}
