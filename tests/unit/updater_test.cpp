// The version operation and the firmware update: the bytes of the image
// blocks and the finish message, the update against a simulated interface on
// a fake COM port (virtual clock), the failure results and texts, and the two
// small exported helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "link/connection.h"
#include "link/jmsg.h"
#include "passthru/j2534.h"
#include "tests/support/fake_platform.h"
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

}  // namespace
