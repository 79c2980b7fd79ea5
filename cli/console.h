// The console around a command: Ctrl-C (and, on Linux, SIGTERM) caught so a
// command that runs until it comes can end cleanly, and whether stderr is a
// terminal (for a live status line).
#pragma once

// From now on the first Ctrl-C only sets the flag that Interrupted()
// reads; a second one ends the program the usual way.
void CatchInterrupt();
bool Interrupted();

// The longest a command waits in one library call between two looks at
// Interrupted(): a wait of `left_ms` is taken in slices of at most this, so
// Ctrl-C ends the command (channel disconnected, device closed) at once.
constexpr unsigned long kInterruptSliceMs = 40;
unsigned long InterruptSlice(unsigned long left_ms);

bool StderrIsTerminal();

void SleepMs(unsigned long ms);
