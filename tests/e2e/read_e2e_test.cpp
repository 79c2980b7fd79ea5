// Reading ISO 15765 answers end to end: a J2534 client (read_client) loads the
// built libzorb32.so, opens vexilor-sim on a pseudo-terminal paced at the
// cable's 750000 bit/s, connects ISO 15765, sets the flow-control filter of
// one of the simulated vehicle's UDS ECUs, writes a request and reads until
// the answer is whole: first the first-frame indication, then the message.
// The 11-bit engine, the 29-bit gateway and the body ECU on extended
// addressing each answer the VIN (20 bytes) and a 4000-byte identifier.
#include <gtest/gtest.h>

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_session.h"

namespace {

constexpr int kRunLimitMs = 60000;
constexpr unsigned kPort = 9;
const char* const kVin = "VXLSIM00000000001";   // the simulated vehicle's VIN

std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

struct Message {
    unsigned long rx = 0, size = 0, extra = 0;
    std::string data;
};

// The "msg" lines of the client's output, in order.
std::vector<Message> Messages(const std::string& out)
{
    std::vector<Message> msgs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Message m;
        char data[9000] = "";
        if (sscanf(line.c_str(), "msg rx=%lx size=%lu extra=%lu data=%8999s", &m.rx, &m.size, &m.extra,
                   data) >= 3) {
            m.data = data;
            msgs.push_back(m);
        }
    }
    return msgs;
}

struct Case {
    const char* ecu;
    std::vector<unsigned char> id;   // identifier field as read (and address byte)
    unsigned long rx;                // RxStatus of the answer
};

const Case kCases[] = {
    {"engine", {0x00, 0x00, 0x07, 0xE8}, 0},
    {"gateway", {0x18, 0xDA, 0xF1, 0x10}, 0x100},
    {"body", {0x00, 0x00, 0x06, 0x40, 0xF1}, 0},
};

class ReadE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_TRUE(e2e::WriteRegistration(dir, ZORB32_PATH, {"\"SuppressPopups\": 1", "\"ISO15765\": true"}));
        std::vector<std::string> args = {"--baud", "750000"};
        args.insert(args.end(), extra_sim_args.begin(), extra_sim_args.end());
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, args, &error)) << error;
    }

    e2e::RunResult RunClient(const Case& c, const std::string& request)
    {
        return e2e::Run({READ_CLIENT_PATH, "COM" + std::to_string(kPort), c.ecu, request}, dir.env(),
                        dir.file(std::string("client-") + c.ecu), kRunLimitMs);
    }

    // Runs the exchange and checks what the application read.
    void Exchange(const Case& c, const std::string& request, const std::vector<unsigned char>& answer)
    {
        SCOPED_TRACE(std::string(c.ecu) + " " + request);
        e2e::RunResult r = RunClient(c, request);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("open=0\nconnect=0 channel=6\nfilter=0\nwrite=0 count=1\n"), std::string::npos)
            << r.out;
        std::vector<Message> msgs = Messages(r.out);
        ASSERT_EQ(msgs.size(), 2u) << r.out;
        // The first-frame indication: the identifier alone.
        EXPECT_EQ(msgs[0].rx, c.rx | 0x02);
        EXPECT_EQ(msgs[0].size, c.id.size());
        EXPECT_EQ(msgs[0].extra, 0u);
        EXPECT_EQ(msgs[0].data, Hex(c.id));
        // The whole answer.
        EXPECT_EQ(msgs[1].rx, c.rx);
        EXPECT_EQ(msgs[1].size, c.id.size() + answer.size());
        EXPECT_EQ(msgs[1].extra, msgs[1].size);
        EXPECT_EQ(msgs[1].data, Hex(c.id) + Hex(answer));
    }

    std::vector<std::string> extra_sim_args;
    e2e::TempFolder dir{"vexilor-read-e2e"};
    e2e::SimProcess sim;
};

// The engine sends the first consecutive frame of its first segmented
// answer twice, as a double reception on the bus shows it.
class ReadE2ERepeatedFrame : public ReadE2E {
protected:
    void SetUp() override
    {
        extra_sim_args = {"--fault", "repeat-cf=1"};
        ReadE2E::SetUp();
    }
};

TEST_F(ReadE2E, VinAnswerOfTwentyBytesOnEachAddressing)
{
    std::vector<unsigned char> answer = {0x62, 0xF1, 0x90};
    answer.insert(answer.end(), kVin, kVin + 17);
    ASSERT_EQ(answer.size(), 20u);
    for (const Case& c : kCases)
        Exchange(c, "22F190", answer);
}

// Identifier D000 + n answers n bytes 00 01 02 ...; n = 3997 makes the
// answer 4000 bytes with its three leading bytes.
TEST_F(ReadE2E, AnswerOfFourThousandBytesOnEachAddressing)
{
    const unsigned n = 3997;
    const unsigned did = 0xD000 + n;
    std::vector<unsigned char> answer = {0x62, (unsigned char)(did >> 8), (unsigned char)did};
    for (unsigned i = 0; i < n; ++i)
        answer.push_back((unsigned char)i);
    ASSERT_EQ(answer.size(), 4000u);
    char request[8];
    snprintf(request, sizeof request, "22%04X", did);
    for (const Case& c : kCases)
        Exchange(c, request, answer);
}

// The repeated frame would shift the bytes behind it into a message
// complete one frame early, its tail never read: the answer is abandoned
// instead (the application sees its first-frame indication and no message),
// and the next answer arrives whole.
TEST_F(ReadE2ERepeatedFrame, AnswerWithARepeatedFrameIsAbandonedAndTheNextOneArrives)
{
    std::vector<unsigned char> answer = {0x62, 0xF1, 0x90};
    answer.insert(answer.end(), kVin, kVin + 17);
    e2e::RunResult r = RunClient(kCases[0], "22F190");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<Message> msgs = Messages(r.out);
    ASSERT_EQ(msgs.size(), 1u) << r.out;
    EXPECT_EQ(msgs[0].rx, 0x02u);
    Exchange(kCases[0], "22F190", answer);
}

}  // namespace
