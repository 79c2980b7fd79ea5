// The version operation and the firmware update: the bytes of the image
// blocks and the finish message, the update against a simulated interface on
// a fake COM port (virtual clock), the failure results and texts, and the two
// small exported helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/channel_status.h"
#include "link/jmsg.h"
#include "link/receive.h"
#include "include/j2534.h"
#include "sim/crc32.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "updater/read_version.h"
#include "updater/version.h"

namespace {

// --- Block builder -----------------------------------------------------------

TEST(UpdateBlocks, CarriedImageIsWholeBlocksOfTheAnnouncedSize)
{
    EXPECT_EQ(application_program_size, 192768u);
    EXPECT_EQ(application_program_size % JMSG_IMAGE_BLOCK, 0u);
    EXPECT_EQ(UpdateBlockCount(application_program_size), 1506u);
    EXPECT_EQ(FW_MAJOR_VERSION, 53);
    EXPECT_EQ(FW_MINOR_VERSION, 61);
}

TEST(UpdateBlocks, FirstBlockOfTheCarriedImage)
{
    JMSG_L msg;
    memset(&msg, 0xAA, sizeof msg);
    UpdateBuildBlock(&msg, application_program, application_program_size, 0);
    EXPECT_EQ(msg.id, 0);
    EXPECT_EQ(msg.size, 136);
    EXPECT_EQ(msg.dev_op, 0xE3);
    EXPECT_EQ(msg.flags_type, 0);
    EXPECT_EQ(std::vector<uint8_t>(msg.timestamp, msg.timestamp + 4), std::vector<uint8_t>(4, 0));
    const uint8_t head[8] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(msg.data, msg.data + 8), std::vector<uint8_t>(head, head + 8));
    EXPECT_EQ(0, memcmp(msg.data + 8, application_program, 128));
}

TEST(UpdateBlocks, LastBlockOfTheCarriedImageIsAt0x31080)
{
    JMSG_L msg;
    UpdateBuildBlock(&msg, application_program, application_program_size,
                     application_program_size - JMSG_IMAGE_BLOCK);
    EXPECT_EQ(jmsg_get_be32(msg.data), 0x31080u);
    EXPECT_EQ(jmsg_get_be32(msg.data + 4), 128u);
    EXPECT_EQ(0, memcmp(msg.data + 8, application_program + application_program_size - 128, 128));
}

TEST(UpdateBlocks, FinishCarriesBaseAndLength)
{
    JMSG_L msg;
    memset(&msg, 0xAA, sizeof msg);
    UpdateBuildFinish(&msg, application_program_size);
    EXPECT_EQ(msg.id, 0);
    EXPECT_EQ(msg.size, 8);
    EXPECT_EQ(msg.dev_op, 0xE0);
    EXPECT_EQ(msg.flags_type, 0);
    const uint8_t data[8] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x02, 0xF1, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(msg.data, msg.data + 8), std::vector<uint8_t>(data, data + 8));
}

// An image that is not whole blocks: the last block is filled with 0xFF and
// nothing beyond the image is read (the array is exactly the image; ASan
// would catch a read past it).
TEST(UpdateBlocks, ShortLastBlockIsPaddedWith0xFF)
{
    struct Case {
        uint32_t size;
        uint32_t blocks;
    };
    const Case cases[] = {{1, 1}, {127, 1}, {128, 1}, {129, 2}, {300, 3}, {384, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> image(c.size);
        for (uint32_t i = 0; i < c.size; i++)
            image[i] = (uint8_t)(i * 7 + 1);
        ASSERT_EQ(UpdateBlockCount(c.size), c.blocks);
        for (uint32_t b = 0; b < c.blocks; b++) {
            uint32_t offset = b * JMSG_IMAGE_BLOCK;
            JMSG_L msg;
            UpdateBuildBlock(&msg, image.data(), c.size, offset);
            EXPECT_EQ(msg.size, 136);
            EXPECT_EQ(jmsg_get_be32(msg.data), 0x2000u + offset);
            EXPECT_EQ(jmsg_get_be32(msg.data + 4), 128u);
            for (uint32_t i = 0; i < JMSG_IMAGE_BLOCK; i++) {
                uint8_t want = offset + i < c.size ? image[offset + i] : 0xFF;
                ASSERT_EQ(msg.data[8 + i], want) << "byte " << i << " of block " << b;
            }
        }
        JMSG_L finish;
        UpdateBuildFinish(&finish, c.size);
        EXPECT_EQ(jmsg_get_be32(finish.data + 4), c.blocks * 128u);
    }
}

// --- Small exported helpers ----------------------------------------------------

TEST(ExportedHelpers, GetPointerReturnsItsArgumentAndVerifyBuildZero)
{
    fake::reset();
    EXPECT_EQ(PassThruGetPointer(1234), 1234);
    EXPECT_EQ(PassThruGetPointer(-5), -5);
    EXPECT_EQ(PassThruGetPointer(0), 0);
    EXPECT_EQ(VerifyZorbBuild(), 0);
    // Neither looks for the interface.
    EXPECT_TRUE(fake::message_boxes().empty());
}

// --- No interface ----------------------------------------------------------------

TEST(ReadVersion, NoInterfaceGivesDeviceNotConnected)
{
    fake::reset();
    char fw[80] = "", dll[80] = "", api[80] = "";
    EXPECT_EQ(PassThruReadVersion(fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruReadVersion device not connected");
    EXPECT_STREQ(fw, "");
    EXPECT_STREQ(dll, "");
    EXPECT_STREQ(api, "");
    EXPECT_EQ(fake::message_boxes(), std::vector<std::string>{"ERROR: Vexilor not detected"});
    EXPECT_EQ(hCommPort, -1);
}

// --- Against a simulated interface ---------------------------------------------

constexpr unsigned kPort = 7;
constexpr uint32_t kBlocks = 1506;
constexpr uint32_t kFinishWaitMs = 6425;

// A message the host sent, with the virtual time at which it arrived.
struct Sent {
    sim::Message msg;
    uint32_t at_ms;
};

// An interface on COM7, found by PassThruOpen before the call under test, so
// that what the test sees is only the version operation's own traffic.
class ReadVersionTest : public ::testing::Test {
protected:
    // `new_minor`: the minor version a verified image brings, when not the carried one.
    void Connect(uint8_t major, uint8_t minor, uint8_t revision = 2, int new_minor = -1)
    {
        fake::reset();
        sim::Options o;
        o.major = major;
        o.minor = minor;
        o.revision = revision;
        o.new_major = FW_MAJOR_VERSION;
        o.new_minor = new_minor < 0 ? FW_MINOR_VERSION : (uint8_t)new_minor;
        o.check_image_crc = true;
        o.image_crc = sim::crc32_ieee(application_program, application_program_size);
        o.image_size = application_program_size;
        dev = &fake::attach_interface(kPort, o);
        hCommPort = -1;   // no port left open by an earlier test in this process
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &id), STATUS_NOERROR);
        ASSERT_EQ(id, kPort);
        dev->set_trace([this](sim::TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                              const std::string&) {
            if (kind != sim::TraceKind::host)
                return;
            Sent s;
            ASSERT_TRUE(sim::decode(bytes.data(), bytes.size(), &s.msg));
            s.at_ms = now_ms;
            sent.push_back(s);
        });
        last_error_before = LastError;
    }

    long Read() { return PassThruReadVersion(fw, dll, api); }

    static bool Is(const Sent& s, uint8_t dev_op, uint8_t flags_type, size_t size)
    {
        return s.msg.dev_op == dev_op && s.msg.flags_type == flags_type && s.msg.data.size() == size;
    }
    static bool IsVersionRequest(const Sent& s) { return Is(s, 0xF2, 0x0D, 0); }

    sim::Device* dev = nullptr;
    std::vector<Sent> sent;
    std::string last_error_before;
    char fw[80] = "";
    char dll[80] = "";
    char api[80] = "";
};

TEST_F(ReadVersionTest, InterfaceAtTheCarriedVersionGetsNoUpdate)
{
    Connect(53, 61);
    EXPECT_EQ(Read(), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.61");
    EXPECT_STREQ(dll, "02.49");
    EXPECT_STREQ(api, "02.02");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(IsVersionRequest(sent[0]));
    EXPECT_FALSE(dev->update_mode());
    EXPECT_EQ(dev->image().updates, 0u);
}

// Older and newer versions alike are replaced by the carried image.
class OutdatedInterface : public ReadVersionTest,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(OutdatedInterface, IsUpdatedBlockByBlockAndReadAgain)
{
    Connect((uint8_t)GetParam().first, (uint8_t)GetParam().second, 5);
    PcbRevision = 0;
    EXPECT_EQ(Read(), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.61");
    EXPECT_STREQ(dll, "02.49");
    EXPECT_STREQ(api, "02.02");

    // version, update mode, 1506 blocks, finish, version, revision
    ASSERT_EQ(sent.size(), 1u + 1u + kBlocks + 1u + 1u + 1u);
    EXPECT_TRUE(IsVersionRequest(sent[0]));
    const Sent& mode = sent[1];
    EXPECT_TRUE(Is(mode, 0xF0, 0x0C, 0));
    for (uint32_t n = 0; n < kBlocks; n++) {
        const Sent& b = sent[2 + n];
        ASSERT_TRUE(Is(b, 0xE3, 0x00, 136)) << "block " << n;
        ASSERT_EQ(b.msg.id, 0);
        ASSERT_EQ(jmsg_get_be32(b.msg.timestamp), 0u);
        ASSERT_EQ(jmsg_get_be32(&b.msg.data[0]), 0x2000u + n * 128) << "block " << n;
        ASSERT_EQ(jmsg_get_be32(&b.msg.data[4]), 128u) << "block " << n;
        ASSERT_EQ(0, memcmp(&b.msg.data[8], application_program + n * 128, 128)) << "block " << n;
    }
    EXPECT_GE(sent[2].at_ms - mode.at_ms, 500u);
    EXPECT_EQ(jmsg_get_be32(&sent[2 + kBlocks - 1].msg.data[0]), 0x31080u);
    const uint8_t first[8] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(sent[2].msg.data.begin(), sent[2].msg.data.begin() + 8),
              std::vector<uint8_t>(first, first + 8));

    const Sent& finish = sent[2 + kBlocks];
    ASSERT_TRUE(Is(finish, 0xE0, 0x00, 8));
    const uint8_t finish_data[8] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x02, 0xF1, 0x00};
    EXPECT_EQ(finish.msg.data, std::vector<uint8_t>(finish_data, finish_data + 8));

    const Sent& again = sent[3 + kBlocks];
    EXPECT_TRUE(IsVersionRequest(again));
    EXPECT_EQ(again.at_ms - finish.at_ms, kFinishWaitMs);
    EXPECT_TRUE(Is(sent[4 + kBlocks], 0xF2, 0x08, 0));
    EXPECT_EQ(PcbRevision, 5);

    // The interface saw every byte and verified the image.
    EXPECT_EQ(dev->image().outcome, sim::UpdateOutcome::verified);
    EXPECT_EQ(dev->image().covered, application_program_size);
    EXPECT_EQ(dev->image().bad_blocks, 0u);
    EXPECT_EQ(dev->major(), 53);
    EXPECT_EQ(dev->minor(), 61);
}

// The interface restarted on its new firmware without the session's
// channels: a channel connected before the update is lost, not connected.
TEST_F(ReadVersionTest, UpdateMidSessionLosesTheChannelsOfBefore)
{
    Connect(53, 60);
    ChannelStatus = 1u << CHANNEL_ISO15765;
    EXPECT_EQ(Read(), STATUS_NOERROR);
    EXPECT_EQ(ChannelStatus, 0u);
    EXPECT_TRUE(ChannelLost(CHANNEL_ISO15765));
}

INSTANTIATE_TEST_SUITE_P(Versions, OutdatedInterface,
                         ::testing::Values(std::make_pair(53, 60), std::make_pair(54, 0)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return "v" + std::to_string(info.param.first) + "_" +
                                    std::to_string(info.param.second);
                         });

TEST_F(ReadVersionTest, NoReplyBeforeTheUpdateGives7AndNoUpdate)
{
    Connect(53, 60);
    dev->silence();
    uint32_t start = fake::now();
    EXPECT_EQ(Read(), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruReadVersion: No response");
    uint32_t waited = fake::now() - start;
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 5100u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(IsVersionRequest(sent[0]));
    EXPECT_STREQ(fw, "");
    EXPECT_FALSE(dev->update_mode());
}

TEST_F(ReadVersionTest, NoReplyAfterTheUpdateGives7WithoutTextAndKeepsOldVersion)
{
    Connect(53, 60);
    dev->inject(sim::drop_reply(2, true));   // the first version reply goes, nothing after
    EXPECT_EQ(Read(), ERR_FAILED);
    EXPECT_EQ(LastError, last_error_before);
    EXPECT_STREQ(fw, "53.60");
    EXPECT_STREQ(dll, "02.49");
    EXPECT_STREQ(api, "02.02");
    // The update went out, and the last version request waited its whole window.
    ASSERT_EQ(sent.size(), 1u + 1u + kBlocks + 1u + 1u);
    EXPECT_TRUE(IsVersionRequest(sent.back()));
    EXPECT_GE(fake::now() - sent.back().at_ms, 5000u);
}

TEST_F(ReadVersionTest, NullPointerGives4WithoutTraffic)
{
    Connect(53, 60);
    char a[80], b[80], c[80];
    struct Case {
        char* fw;
        char* dll;
        char* api;
    };
    const Case cases[] = {{nullptr, b, c}, {a, nullptr, c}, {a, b, nullptr}, {nullptr, nullptr, nullptr}};
    for (const Case& k : cases) {
        EXPECT_EQ(PassThruReadVersion(k.fw, k.dll, k.api), ERR_NULL_PARAMETER);
        EXPECT_STREQ(LastError, "PassThruReadVersion null parameter");
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dev->image().updates, 0u);
}

TEST_F(ReadVersionTest, FailedVersionRequestGives7WithTheSendResult)
{
    Connect(53, 60);
    fake::fail_write(kPort, fake::Fault{1, true});
    EXPECT_EQ(Read(), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruReadVersion: JmsgSendCmd returned 7");
    EXPECT_STREQ(fw, "");
    EXPECT_TRUE(sent.empty());
}

// When the revision reply does not come, the response slot still holds the
// version reply, whose data[2] is no board revision: it must not be taken.
TEST_F(ReadVersionTest, SilentRevisionReplyDoesNotOverwritePcbRevision)
{
    Connect(53, 60, 5);
    dev->inject(sim::drop_reply(3));   // version, version after the update, revision
    PcbRevision = 9;
    EXPECT_EQ(Read(), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.61");
    EXPECT_TRUE(Is(sent.back(), 0xF2, 0x08, 0));
    EXPECT_EQ(PcbRevision, 9);
}

// The hook sees every block in order, then the finish wait in slices that add
// up to the whole wait; the wait takes no longer for being reported.
TEST_F(ReadVersionTest, ProgressHookSeesBlocksAndTheFinishWait)
{
    Connect(53, 60);
    struct Step {
        uint32_t stage, done, total;
    };
    static std::vector<Step> steps;
    steps.clear();
    UpdateProgress = [](uint32_t stage, uint32_t done, uint32_t total) {
        steps.push_back({stage, done, total});
    };
    EXPECT_EQ(Read(), STATUS_NOERROR);
    UpdateProgress = nullptr;

    ASSERT_GE(steps.size(), kBlocks + 2);
    for (uint32_t n = 0; n < kBlocks; n++) {
        ASSERT_EQ(steps[n].stage, UPDATE_STAGE_BLOCKS);
        ASSERT_EQ(steps[n].done, n + 1);
        ASSERT_EQ(steps[n].total, kBlocks);
    }
    uint32_t previous = 0;
    EXPECT_EQ(steps[kBlocks].done, 0u);
    for (size_t i = kBlocks; i < steps.size(); i++) {
        ASSERT_EQ(steps[i].stage, UPDATE_STAGE_FINISH_WAIT);
        ASSERT_EQ(steps[i].total, kFinishWaitMs);
        ASSERT_LE(steps[i].done - previous, (uint32_t)PROGRESS_SLICE_MS);
        previous = steps[i].done;
    }
    EXPECT_EQ(steps.back().done, kFinishWaitMs);
    const Sent& finish = sent[2 + kBlocks];
    EXPECT_EQ(sent[3 + kBlocks].at_ms - finish.at_ms, kFinishWaitMs);
}

// --- What the version read must say about a failure ---------------------------

// The version request after the update cannot be written (nor rewritten after
// the reopen): the read fails with the send's text, keeps the version read
// before, and records which step failed. It must never report success.
TEST_F(ReadVersionTest, FailedVersionRequestAfterTheUpdateIsNoSuccess)
{
    Connect(53, 60);
    static bool armed;
    armed = false;
    UpdateProgress = [](uint32_t stage, uint32_t done, uint32_t total) {
        if (stage == UPDATE_STAGE_FINISH_WAIT && done == total && !armed) {
            fake::fail_write(kPort, fake::Fault{1, true});
            armed = true;
        }
    };
    long result = Read();
    UpdateProgress = nullptr;
    ASSERT_TRUE(armed);
    EXPECT_EQ(result, ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruReadVersion: JmsgSendCmd returned 7");
    EXPECT_STREQ(fw, "53.60");
    EXPECT_EQ(LastVersionRead.failed_step, (uint32_t)VERSION_STEP_REQUEST_AFTER_UPDATE);
    EXPECT_TRUE(LastVersionRead.image_sent);
    EXPECT_TRUE(LastVersionRead.version_known);
    EXPECT_EQ(LastVersionRead.minor, 60);
    // The interface did take the image.
    EXPECT_EQ(dev->image().outcome, sim::UpdateOutcome::verified);
}

TEST_F(ReadVersionTest, UnansweredVersionReadAfterTheUpdateIsRecordedAsSuch)
{
    Connect(53, 60);
    dev->inject(sim::drop_reply(2, true));
    EXPECT_EQ(Read(), ERR_FAILED);
    EXPECT_EQ(LastVersionRead.failed_step, (uint32_t)VERSION_STEP_REPLY_AFTER_UPDATE);
    EXPECT_TRUE(LastVersionRead.image_sent);
    EXPECT_EQ(LastVersionRead.minor, 60);   // the numbers of the reply before the update
}

// A three-digit minor version shows cut to five characters; the numbers the
// read keeps are whole, so a program decides from them, not from the text.
TEST_F(ReadVersionTest, VersionNumbersStayWholeWhereTheTextIsCut)
{
    Connect(53, 60, 2, 100);
    EXPECT_EQ(Read(), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.10");
    EXPECT_EQ(LastVersionRead.failed_step, (uint32_t)VERSION_STEP_NONE);
    EXPECT_TRUE(LastVersionRead.version_known);
    EXPECT_EQ(LastVersionRead.major, 53);
    EXPECT_EQ(LastVersionRead.minor, 100);
}

// The call trace of the operation, once its pointers are known good.
TEST_F(ReadVersionTest, ReadVersionTracesItsCallWithA)
{
    Connect(53, 61);
    fake::debug_listen(true);
    DbgChannelSetup();
    ASSERT_TRUE(DbgChannelOpen());
    EXPECT_EQ(PassThruReadVersion(nullptr, dll, api), ERR_NULL_PARAMETER);
    EXPECT_EQ(Read(), STATUS_NOERROR);
    std::vector<std::string> calls;
    for (const std::string& line : fake::debug_lines())
        if (line.rfind("A ", 0) == 0)
            calls.push_back(line);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("A 7 ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find(" PassThruReadVersion(pFW, pDLL, pAPI)\r\n"), std::string::npos) << calls[0];
}

// The versions alone: an outdated interface is reported as it is and left
// alone, whatever version it runs.
TEST_F(ReadVersionTest, ReadVersionOnlyReportsAnOutdatedInterfaceWithoutUpdating)
{
    Connect(53, 60);
    EXPECT_EQ(ZorbReadVersionOnly(fw, dll), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.60");
    EXPECT_STREQ(dll, "02.49");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(IsVersionRequest(sent[0]));
    EXPECT_FALSE(dev->update_mode());
    EXPECT_EQ(dev->image().updates, 0u);
    EXPECT_EQ(dev->minor(), 60);
}

TEST_F(ReadVersionTest, ReadVersionOnlyFailures)
{
    Connect(53, 60);
    char other[80] = "";
    EXPECT_EQ(ZorbReadVersionOnly(nullptr, dll), ERR_NULL_PARAMETER);
    EXPECT_EQ(ZorbReadVersionOnly(fw, nullptr), ERR_NULL_PARAMETER);
    EXPECT_STREQ(LastError, "PassThruReadVersion null parameter");
    EXPECT_TRUE(sent.empty());

    dev->silence();
    EXPECT_EQ(ZorbReadVersionOnly(fw, other), ERR_FAILED);
    EXPECT_STREQ(LastError, "PassThruReadVersion: No response");
    EXPECT_STREQ(fw, "");
    EXPECT_EQ(dev->image().updates, 0u);
}

TEST(ReadVersionOnly, NoInterfaceGivesDeviceNotConnected)
{
    fake::reset();
    hCommPort = -1;
    char fw[80] = "", dll[80] = "";
    EXPECT_EQ(ZorbReadVersionOnly(fw, dll), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruReadVersion device not connected");
}

}  // namespace
