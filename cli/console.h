// The console around a command: Ctrl-C (and, on Linux, SIGTERM) caught so a
// command that runs until it comes can end cleanly, and whether stderr is a
// terminal (for a live status line).
#pragma once

// From now on the first Ctrl-C only sets the flag that Interrupted()
// reads; a second one ends the program the usual way.
void CatchInterrupt();
bool Interrupted();

bool StderrIsTerminal();

void SleepMs(unsigned long ms);
