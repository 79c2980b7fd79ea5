// Tick count, sleep, message box and key test of the Linux platform layer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Puts `fd` in place of one of the standard descriptors for the lifetime of
// the object.
class Redirect {
public:
    // dup keeps a copy of the original descriptor, dup2 puts `fd` in its place, and the destructor
    // puts the copy back; `fd` itself is left for the caller to close.
    Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
    ~Redirect() {
        dup2(saved_, target_);
        close(saved_);
    }

private:
    int target_;
    int saved_;
};

TEST(Clock, TickCountAdvancesWithSleep) {
    DWORD before = GetTickCount();
    auto start = Clock::now();
    Sleep(50);
    // Unsigned subtraction stays correct if the tick count wraps during the sleep.
    DWORD ticks = GetTickCount() - before;
    long real = elapsed_ms(start);
    EXPECT_GE(real, 50);
    EXPECT_GE(ticks, 49u);
    // The tick count may not run ahead of the steady clock by more than 2 ms.
    EXPECT_LE(ticks, (DWORD)real + 2);
}

// A handler that does nothing replaces the default action of SIGALRM, which would end the process.
void ignore_signal(int) {}

TEST(Clock, SleepResumesAfterASignal) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = ignore_signal;   // no SA_RESTART: nanosleep returns EINTR
    struct sigaction previous;
    sigaction(SIGALRM, &action, &previous);
    // One 20 ms shot with no interval, arriving in the middle of the 100 ms Sleep.
    struct itimerval timer = {{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    auto start = Clock::now();
    Sleep(100);
    long ms = elapsed_ms(start);
    sigaction(SIGALRM, &previous, nullptr);
    // At least 99 ms shows Sleep went on after the interruption instead of returning at 20 ms.
    EXPECT_GE(ms, 99);
    EXPECT_LT(ms, 2000);
}

TEST(Console, MessageBoxIsOneLineOnStderr) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int result;
    {
        // The inner scope restores stderr before reading, so once fds[1] is closed no write end of
        // the pipe remains.
        Redirect to_pipe(STDERR_FILENO, fds[1]);
        result = MessageBoxA(GetFocus(), "Vexilor not detected", "ERROR", MB_OK | MB_ICONERROR);
    }
    close(fds[1]);
    char buf[128] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(result, IDOK);
    // GetFocus returns no window.
    EXPECT_EQ(GetFocus(), nullptr);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf, "ERROR: Vexilor not detected\n");
}

TEST(Console, KbhitOnAPipeSeesAByteOrTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Redirect stdin_pipe(STDIN_FILENO, fds[0]);
    // An empty pipe whose writer is still open reports no key.
    EXPECT_EQ(_kbhit(), 0);
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    EXPECT_EQ(_kbhit(), 1);
    EXPECT_EQ(_kbhit(), 1);   // the byte stays unread
    char c;
    ASSERT_EQ(read(STDIN_FILENO, &c, 1), 1);
    EXPECT_EQ(_kbhit(), 0);
    close(fds[1]);   // end of input: a waiting program must end
    // End of input counts as a hit.
    EXPECT_EQ(_kbhit(), 1);
    close(fds[0]);
}

TEST(Console, KbhitOnDevNullReportsAtOnce) {
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    Redirect stdin_null(STDIN_FILENO, null_fd);
    // /dev/null is at end of input at once, so it reports a hit.
    EXPECT_EQ(_kbhit(), 1);
    close(null_fd);
}

TEST(Console, KbhitOnATerminalSeesAKeyWithoutEnterAndRestoresTheTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Redirect stdin_tty(STDIN_FILENO, slave);
    struct termios before;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
    // The pseudo-terminal starts in canonical mode, where a key without Enter cannot be read;
    // _kbhit must change the mode and, as checked below, restore it.
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    EXPECT_EQ(_kbhit(), 0);
    ASSERT_EQ(write(master, "k", 1), 1);   // a key, no Enter
    int hit = 0;
    auto start = Clock::now();
    // The byte may take a moment to cross the pseudo-terminal, so _kbhit is polled every 5 ms for
    // up to one second.
    while (hit == 0 && elapsed_ms(start) < 1000) {
        hit = _kbhit();
        if (hit == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(hit, 1);

    struct termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    close(slave);
    close(master);
}

}  // namespace
