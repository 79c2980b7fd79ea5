// The 04.04 front end's lock: calls of several threads run one at a time, and
// a call waiting on the link hands the lock to a waiting thread at each wait
// point. Real threads against the fake platform's critical sections; the
// threads never touch the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/wait_point.h"
#include "passthru0404/api_lock.h"
#include "tests/support/fake_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(5);

class ApiLockTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { EXPECT_EQ(fake::critical_section_misuses(), 0u); }
};

TEST_F(ApiLockTest, LoadingTheFrontEndInstallsTheWaitPointHook)
{
    EXPECT_EQ(WaitPointHook, &ApiLockWaitPoint);
}

// Without the hand-over the writer would run only after the reader's whole
// wait: the reader would see no write while it waits, and give up.
TEST_F(ApiLockTest, WriteRunsDuringAReadersWait)
{
    std::atomic<bool> reader_inside{false};
    std::atomic<bool> reader_left{false};
    std::atomic<bool> written{false};
    std::atomic<bool> written_while_reader_inside{false};
    bool reader_saw_write = false;

    std::thread reader([&] {
        ApiLockEnter(true);
        reader_inside = true;
        Clock::time_point give_up = Clock::now() + kPatience;
        while (!written && Clock::now() < give_up)
            WaitPoint();   // one pass of the read's wait
        reader_saw_write = written;
        reader_left = true;
        ApiLockLeave();
    });
    while (!reader_inside)
        std::this_thread::yield();
    std::thread writer([&] {
        ApiLockEnter();
        written_while_reader_inside = !reader_left;
        written = true;
        ApiLockLeave();
    });
    reader.join();
    writer.join();
    EXPECT_TRUE(reader_saw_write);
    EXPECT_TRUE(written_while_reader_inside);
}

// Two readers waiting at once take turns and neither stalls the other.
TEST_F(ApiLockTest, TwoWaitingCallsTakeTurns)
{
    std::atomic<int> turns[2] = {0, 0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<bool> gave_up{false};
    auto call = [&](int me) {
        ApiLockEnter(true);
        Clock::time_point give_up = Clock::now() + kPatience;
        while ((turns[0] < 3 || turns[1] < 3) && Clock::now() < give_up) {
            if (++inside != 1)
                overlap = true;
            ++turns[me];
            --inside;
            WaitPoint();
        }
        if (turns[0] < 3 || turns[1] < 3)
            gave_up = true;
        ApiLockLeave();
    };
    std::thread a(call, 0);
    std::thread b(call, 1);
    a.join();
    b.join();
    EXPECT_GE(turns[0].load(), 3);
    EXPECT_GE(turns[1].load(), 3);
    EXPECT_FALSE(gave_up);   // each call needs the other's turns to end
    EXPECT_FALSE(overlap);
}

// A call that waits for a reply in a process-wide slot (the interface's
// response, an analogue reading) keeps the lock at its wait points: another
// call in between would clear or take that reply.
TEST_F(ApiLockTest, ReplyWaitHandedTheLockToACallThatTookItsReply)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> other_ran{false};
    std::atomic<bool> other_ran_inside{false};
    std::thread waiter([&] {
        ApiLockEnter();
        inside = true;
        Clock::time_point until = Clock::now() + std::chrono::milliseconds(200);
        while (Clock::now() < until) {
            WaitPoint();
            if (other_ran)
                other_ran_inside = true;
        }
        ApiLockLeave();
    });
    while (!inside)
        std::this_thread::yield();
    std::thread other([&] {
        ApiLockEnter();
        other_ran = true;
        ApiLockLeave();
    });
    waiter.join();
    other.join();
    EXPECT_TRUE(other_ran);
    EXPECT_FALSE(other_ran_inside);
}

TEST_F(ApiLockTest, CallsOfTwoThreadsNeverOverlap)
{
    constexpr int kCalls = 20000;
    long counter = 0;   // plain, as the system's state is
    auto calls = [&] {
        for (int i = 0; i < kCalls; i++) {
            ApiLockEnter();
            long seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
            ApiLockLeave();
        }
    };
    std::thread a(calls);
    std::thread b(calls);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2L * kCalls);
}

// With no one waiting, a wait point costs no lock traffic; outside a call of
// the front end it leaves the lock alone (no leave by a thread that does not
// hold it, which the fake platform counts as a misuse).
TEST_F(ApiLockTest, WaitPointWithoutWaiterOrOutsideACallDoesNothing)
{
    ApiLockEnter();
    unsigned enters = fake::critical_section_enters();
    unsigned leaves = fake::critical_section_leaves();
    WaitPoint();
    EXPECT_EQ(fake::critical_section_enters(), enters);
    EXPECT_EQ(fake::critical_section_leaves(), leaves);
    ApiLockLeave();

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ApiLockEnter();
        held = true;
        while (!release)
            std::this_thread::yield();
        ApiLockLeave();
    });
    while (!held)
        std::this_thread::yield();
    enters = fake::critical_section_enters();
    leaves = fake::critical_section_leaves();
    WaitPoint();   // this thread holds nothing
    EXPECT_EQ(fake::critical_section_enters(), enters);
    EXPECT_EQ(fake::critical_section_leaves(), leaves);
    release = true;
    holder.join();
}

}  // namespace
