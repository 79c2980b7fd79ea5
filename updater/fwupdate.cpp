// fwupdate: the firmware updater's main routine. Announces the carried image,
// lets PassThruReadVersion find the interface and update it when its version
// differs, prints the three version texts and waits for a key. Takes no
// arguments. stdout carries exactly the program's four lines; a progress
// display goes to stderr, and only when stderr is a terminal.
// Exit status: 0 when the interface runs the carried version at the end,
// 1 otherwise (no interface, no reply, update not confirmed).
#include <stdio.h>
#include <string.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "include/j2534.h"
#include "platform/win32.h"
#include "updater/read_version.h"
#include "updater/version.h"

enum : uint32_t {
    VERSION_BUFFER_SIZE = 80,
    KEY_POLL_MS = 50,       // between two looks at the keyboard
    EXIT_CURRENT = 0,       // the interface runs the carried version
    EXIT_NOT_CURRENT = 1,
};

static bool progress_line_open = false;

// The console questions differ by platform; this program is the only place
// that asks them, so they stay here rather than in the library's seam.
#if defined(_WIN32)
static bool IsConsole(DWORD std_handle)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(std_handle), &mode) != 0;
}
static bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
// _kbhit reads the console only: without one it reports nothing for ever.
static bool KeyWaitPossible() { return IsConsole(STD_INPUT_HANDLE); }
#else
static bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }
// The platform's _kbhit ends by itself when stdin is not a terminal.
static bool KeyWaitPossible() { return true; }
#endif

static void ShowProgress(uint32_t stage, uint32_t done, uint32_t total)
{
    if (stage == UPDATE_STAGE_BLOCKS) {
        // A line per percent is plenty; a terminal is slower than the port.
        if (done != 1 && done != total && done * 100 / total == (done - 1) * 100 / total)
            return;
        fprintf(stderr, "\rSending firmware: block %u of %u (%u%%)", (unsigned)done,
                (unsigned)total, (unsigned)(done * 100 / total));
    } else if (stage == UPDATE_STAGE_FINISH_WAIT) {
        if (done == 0)
            fprintf(stderr, "\n");
        fprintf(stderr, "\rWaiting for the interface to finish: %u.%u of %u.%u s",
                (unsigned)(done / 1000), (unsigned)(done % 1000 / 100), (unsigned)(total / 1000),
                (unsigned)(total % 1000 / 100));
    }
    progress_line_open = true;
    fflush(stderr);
}

static void WaitForKey()
{
    if (!KeyWaitPossible())
        return;
    while (!_kbhit())
        Sleep(KEY_POLL_MS);
}

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // Empty texts, so a failed version read still prints sensibly.
    char FirmwareVersion[VERSION_BUFFER_SIZE] = "";
    char DllVersion[VERSION_BUFFER_SIZE] = "";
    char ApiVersion[VERSION_BUFFER_SIZE] = "";

    printf("Programming %ld bytes (0x000020000-0x%08X)\n", (long)application_program_size,
           (unsigned)(application_program_size + JMSG_IMAGE_BASE));
    fflush(stdout);

    if (StderrIsTerminal())
        UpdateProgress = ShowProgress;
    long result = PassThruReadVersion(FirmwareVersion, DllVersion, ApiVersion);
    UpdateProgress = nullptr;
    if (progress_line_open) {
        fprintf(stderr, "\n");
        fflush(stderr);
    }

    printf("Firmware: %s  DLL: %s  API: %s\n", FirmwareVersion, DllVersion, ApiVersion);
    printf("\nUpdate complete, press any key to continue...\n");
    fflush(stdout);
    WaitForKey();

    char carried[VERSION_BUFFER_SIZE];
    snprintf(carried, sizeof carried, "%02u.%02u", (unsigned)FW_MAJOR_VERSION,
             (unsigned)FW_MINOR_VERSION);
    bool current = result == STATUS_NOERROR && strcmp(FirmwareVersion, carried) == 0;
    return current ? EXIT_CURRENT : EXIT_NOT_CURRENT;
}
