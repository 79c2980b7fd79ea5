// fwupdate: the firmware updater's main routine. Announces the carried image,
// lets PassThruReadVersion find the interface and update it when its version
// differs, prints the three version texts and waits for a key. Takes no
// arguments. stdout carries exactly the program's four lines; a progress
// display goes to stderr, and only when stderr is a terminal.
// Exit status: 0 when the interface runs the carried version at the end,
// 1 otherwise (no interface, no reply, update not confirmed), decided from the
// version numbers the interface reported (the texts are cut to 5 characters).
// A failure never reads as success: the last line then says the update
// failed, and stderr says what failed and what to do.
#include <stdio.h>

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

static const char kCompleteLine[] = "\nUpdate complete, press any key to continue...\n";
static const char kFailedLine[] = "\nUpdate failed, press any key to continue...\n";
static const char kRunAgain[] =
    "Check the cable or Bluetooth link and the interface's power, then run fwupdate again:\n"
    "it reads the version and repeats the update while it is still needed.\n";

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

static bool RunsCarriedVersion(const VersionReadOutcome& outcome)
{
    return outcome.version_known && outcome.major == FW_MAJOR_VERSION &&
           outcome.minor == FW_MINOR_VERSION;
}

// What failed, on stderr, for a run whose last line says the update failed.
static void ExplainFailure(long result, const VersionReadOutcome& outcome)
{
    unsigned carried_major = FW_MAJOR_VERSION, carried_minor = FW_MINOR_VERSION;
    switch (outcome.failed_step) {
    case VERSION_STEP_CONNECT:
        fprintf(stderr, "fwupdate: no interface found: no COM port answered the version request.\n");
        break;
    case VERSION_STEP_REQUEST:
        fprintf(stderr, "fwupdate: the version request could not be sent to the interface.\n");
        break;
    case VERSION_STEP_REPLY:
        fprintf(stderr, "fwupdate: the interface did not answer the version request; "
                        "nothing was sent to it.\n");
        break;
    case VERSION_STEP_REQUEST_AFTER_UPDATE:
    case VERSION_STEP_REPLY_AFTER_UPDATE:
        fprintf(stderr, "fwupdate: firmware %02u.%02u was sent, but the version request after the "
                        "update %s.\n",
                carried_major, carried_minor,
                outcome.failed_step == VERSION_STEP_REPLY_AFTER_UPDATE ? "was not answered"
                                                                       : "could not be sent");
        fprintf(stderr, "fwupdate: the firmware version shown is the one read before the update; "
                        "whether the interface now runs %02u.%02u is not known.\n",
                carried_major, carried_minor);
        break;
    default:
        if (result == STATUS_NOERROR && outcome.version_known)
            fprintf(stderr, "fwupdate: the interface reports firmware %02u.%02u after the update, "
                            "not %02u.%02u: the update did not take.\n",
                    (unsigned)outcome.major, (unsigned)outcome.minor, carried_major, carried_minor);
        else
            fprintf(stderr, "fwupdate: the version read failed (status %ld).\n", result);
        break;
    }
    fputs(kRunAgain, stderr);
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

    bool current = result == STATUS_NOERROR && RunsCarriedVersion(LastVersionRead);
    printf("Firmware: %s  DLL: %s  API: %s\n", FirmwareVersion, DllVersion, ApiVersion);
    fflush(stdout);
    if (!current)
        ExplainFailure(result, LastVersionRead);
    fputs(current ? kCompleteLine : kFailedLine, stdout);
    fflush(stdout);
    WaitForKey();
    return current ? EXIT_CURRENT : EXIT_NOT_CURRENT;
}
