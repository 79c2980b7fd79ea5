// vexilor-sim end to end: the built program on a pseudo-terminal, linked as
// comN into a temporary dosdevices folder, and the serial driver opening that
// COM port through the real Linux platform layer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/jmsg.h"
#include "serial/comdrvr.h"

namespace {

constexpr unsigned kPort = 7;
constexpr uint32_t kCableBaud = 750000;
constexpr int kStartWaitMs = 5000;
constexpr int kReplyWaitMs = 2000;
constexpr int kExitWaitMs = 5000;

const std::vector<uint8_t> kVersionRequest = {0x00, 0x00, 0xF2, 0x0D, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kRevisionRequest = {0x00, 0x00, 0xF2, 0x08, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kUpdateMode = {0x00, 0x00, 0xF0, 0x0C, 0x00, 0x00, 0x00, 0x00};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One vexilor-sim process with its own dosdevices folder; killed and its
// folder removed at the end.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& extra_args)
    {
        char tmpl[] = "/tmp/vexilor-sim-e2e-XXXXXX";
        dir_ = mkdtemp(tmpl);
        dos_ = dir_ + "/dosdevices";
        link_ = dos_ + "/com" + std::to_string(kPort);
        std::vector<std::string> args = {VEXILOR_SIM_PATH, "--link", link_, "--report", report_path()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());

        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            int err = open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // The first line on stdout is the terminal's path.
        pollfd pfd = {out[0], POLLIN, 0};
        char c;
        while (poll(&pfd, 1, kStartWaitMs) == 1 && read(out[0], &c, 1) == 1 && c != '\n') pty_ += c;
        close(out[0]);
    }
    ~SimProcess()
    {
        stop();
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir_.c_str());
    }
    // SIGTERM and wait; the exit status, or -1.
    int stop()
    {
        if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
        return wait_exit(kExitWaitMs);
    }
    // Waits for the process to end by itself; the exit status, or -1.
    int wait_exit(int timeout_ms)
    {
        if (pid_ <= 0) return -1;
        auto start = Clock::now();
        while (!exited_ && ms_since(start) < timeout_ms) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            } else {
                usleep(1000);
            }
        }
        return exited_ ? status_ : -1;
    }
    const std::string& pty() const { return pty_; }
    const std::string& dos() const { return dos_; }
    const std::string& link() const { return link_; }
    std::string report_path() const { return dir_ + "/report.txt"; }
    std::string stderr_path() const { return dir_ + "/stderr.txt"; }

private:
    std::string dir_, dos_, link_, pty_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

class SimE2E : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args = {})
    {
        sim_ = std::make_unique<SimProcess>(args);
        ASSERT_FALSE(sim_->pty().empty()) << "vexilor-sim printed no terminal path";
        setenv("VEXILOR_DOSDEVICES", sim_->dos().c_str(), 1);
        ASSERT_EQ(com_open(&h_, kPort, kCableBaud, 8, 1, 0), 0) << "lLastError " << lLastError;
    }
    void TearDown() override
    {
        if (h_ != -1) com_close(&h_);
        sim_.reset();
    }
    void write(const std::vector<uint8_t>& bytes)
    {
        uint32_t done = 0;
        ASSERT_EQ(com_write(&h_, bytes.data(), (uint32_t)bytes.size(), &done), 0);
    }
    // Reads until `count` bytes came or the wait ran out; a failed read ends it.
    std::vector<uint8_t> read(size_t count, int32_t* result = nullptr)
    {
        std::vector<uint8_t> got;
        auto start = Clock::now();
        int32_t r = 0;
        while (got.size() < count && ms_since(start) < kReplyWaitMs) {
            uint8_t buf[256];
            uint32_t n = 0;
            r = com_read(&h_, buf, (uint32_t)std::min(count - got.size(), sizeof buf), &n);
            if (r != 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        if (result != nullptr) *result = r;
        return got;
    }
    // The version reply's data bytes, after checking its header.
    std::vector<uint8_t> ask_version()
    {
        write(kVersionRequest);
        std::vector<uint8_t> reply = read(10);
        if (reply.size() != 10) return {};
        EXPECT_EQ(reply[0], 0x00);
        EXPECT_EQ(reply[1], 0x02) << "size";
        EXPECT_EQ(reply[2], 0xF2);
        EXPECT_EQ(reply[3], 0x0D);
        return {reply[8], reply[9]};
    }

    std::unique_ptr<SimProcess> sim_;
    int32_t h_ = -1;
};

TEST_F(SimE2E, VersionAndRevisionRequestsThroughTheComPort)
{
    start({"--revision", "3"});
    struct stat st;
    ASSERT_EQ(lstat(sim_->link().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 60}));
    write(kRevisionRequest);
    std::vector<uint8_t> rev = read(11);
    ASSERT_EQ(rev.size(), 11u);
    EXPECT_EQ(rev[2], 0xF2);
    EXPECT_EQ(rev[3], 0x08);
    EXPECT_EQ(rev[10], 3);
}

// The updater runs discovery twice in a demo: a client that closes the port
// and opens it again must find the interface as before.
TEST_F(SimE2E, ClientCanCloseAndReopenThePort)
{
    start({"--version", "54.02"});
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{54, 2}));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(com_close(&h_), 0);
        ASSERT_EQ(com_open(&h_, kPort, kCableBaud, 8, 1, 0), 0) << "round " << round;
        EXPECT_EQ(ask_version(), (std::vector<uint8_t>{54, 2})) << "round " << round;
    }
}

// With --baud the line takes its time: one image block (144 bytes) and the
// version request and reply behind it. Printed, not judged: real time.
TEST_F(SimE2E, LineTimeOfAnImageBlockAtTheCableRate)
{
    start({"--baud", "750000"});
    ASSERT_EQ(ask_version().size(), 2u);
    std::vector<uint8_t> block = {0x00, 136, 0xE3, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80};
    block.resize(JMSG_HEADER_SIZE + 136, 0x5A);   // outside update mode: taken in, ignored
    const double line_ms = (block.size() + kVersionRequest.size() + 10) * 10.0 * 1000.0 / 750000.0;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        write(block);
        write(kVersionRequest);
        std::vector<uint8_t> reply = read(10);
        double ms = ms_since(t0);
        ASSERT_EQ(reply.size(), 10u);
        best = std::min(best, ms);
    }
    printf("144-byte block + version request + reply at 750000 bit/s: %.2f ms measured, %.2f ms on the line\n",
           best, line_ms);
}

// A small update through the terminal; SIGTERM then ends the program cleanly:
// the link is gone and the report tells what arrived.
TEST_F(SimE2E, UpdateIsReportedAndSigtermRemovesTheLink)
{
    start({"--update-ms", "200", "--image-size", "256"});
    write(kUpdateMode);
    for (uint32_t off = 0; off < 256; off += 128) {
        std::vector<uint8_t> block = {0x00, 136, 0xE3, 0x00, 0, 0, 0, 0};
        uint8_t head[8];
        jmsg_put_be32(head, 0x2000 + off);
        jmsg_put_be32(head + 4, 128);
        block.insert(block.end(), head, head + 8);
        for (uint32_t i = 0; i < 128; ++i) block.push_back((uint8_t)(off + i));
        write(block);
    }
    std::vector<uint8_t> finish = {0x00, 0x08, 0xE0, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00};
    write(finish);
    usleep(400 * 1000);
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 61}));

    com_close(&h_);
    EXPECT_EQ(sim_->stop(), 0);
    struct stat st;
    EXPECT_NE(lstat(sim_->link().c_str(), &st), 0) << "link removed at exit";
    std::string report = read_file(sim_->report_path());
    EXPECT_NE(report.find("version=53.61\n"), std::string::npos) << report;
    EXPECT_NE(report.find("outcome=verified\n"), std::string::npos) << report;
    EXPECT_NE(report.find("image_bytes=256\n"), std::string::npos) << report;
    EXPECT_NE(report.find("image_blocks=2\n"), std::string::npos) << report;
    EXPECT_NE(read_file(sim_->stderr_path()).find("image 256 bytes in 2 blocks, verified"), std::string::npos);
}

// The vanish fault closes the terminal: the host's port fails, the program
// ends by itself and takes its link away.
TEST_F(SimE2E, VanishingInterfaceClosesTheTerminal)
{
    start({"--fault", "vanish@2"});
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 60}));
    write(kVersionRequest);
    EXPECT_EQ(sim_->wait_exit(kExitWaitMs), 0);
    int32_t result = 0;
    std::vector<uint8_t> rest = read(10, &result);
    EXPECT_TRUE(rest.empty());
    EXPECT_NE(result, 0) << "reading a vanished port fails";
    struct stat st;
    EXPECT_NE(lstat(sim_->link().c_str(), &st), 0);
    EXPECT_NE(read_file(sim_->report_path()).find("vanished=yes"), std::string::npos);
}

}  // namespace
