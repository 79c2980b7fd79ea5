#include "cli/console.h"

#include <signal.h>
#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t g_interrupted = 0;

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) return FALSE;   // the second one: the default, which ends the program
    g_interrupted = 1;
    return TRUE;
}
#else
void OnSignal(int) { g_interrupted = 1; }
#endif

}  // namespace

void CatchInterrupt()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;   // no SA_RESTART: a waiting call comes back early
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() { return g_interrupted != 0; }

unsigned long InterruptSlice(unsigned long left_ms) { return left_ms < kInterruptSliceMs ? left_ms : kInterruptSliceMs; }

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void SleepMs(unsigned long ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);   // an interrupt ends it early, which is what the callers want
#endif
}
