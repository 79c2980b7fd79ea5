// The firmware update as the interface carries it out: update mode, image
// blocks, the finish, the busy time, the verification, and the version after
// it, for a complete and correct image and for every way an image can fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/crc32.h"
#include "sim/device.h"
#include "tests/sim/wire.h"

using wire::to_hex;

namespace {

// Matches the device's default busy time: the silence test finds the device still busy one
// millisecond short of it and answering once it has fully passed.
constexpr uint32_t kBusyMs = 3000;
// The updater's blocks are JMSG_IMAGE_BLOCK bytes each, and 192768 / 1506 = 128, so every block of
// this image is full, the last one included.
constexpr uint32_t kCarriedImageSize = 192768;   // 1506 blocks
// Only the two data bytes of the version reply, as Host::version returns them; the old version is
// reported until an image has been verified.
const char* const kOldVersionReply = "35 3C";
const char* const kNewVersionReply = "35 3D";

// A linear congruential step yields bytes that are the same on every run, so two runs send the
// same image and its CRC is known beforehand. Bits 16 to 23 of the state are taken because the low
// bits of such a step repeat after short periods.
std::vector<uint8_t> make_image(size_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x12345678;
    for (uint8_t& b : image) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return image;
}

// The host's side of an update, as the updater sends it.
struct Host {
    sim::Device& dev;
    uint32_t now = 0;

    void enter_update_mode() { dev.host_write(wire::UPDATE_MODE, now); }
    void blocks(const std::vector<uint8_t>& image, size_t skip_block = SIZE_MAX)
    {
        // `off` steps through the image one block at a time and `n` counts the blocks. The default
        // skip_block of SIZE_MAX is never reached by `n`, so every block is sent. The last block
        // is cut short: for 1000 bytes it starts at off 896 with len min(128, 104) = 104.
        for (uint32_t off = 0, n = 0; off < image.size(); off += JMSG_IMAGE_BLOCK, ++n) {
            uint32_t len = std::min<uint32_t>(JMSG_IMAGE_BLOCK, (uint32_t)image.size() - off);
            if (n != skip_block) dev.host_write(wire::image_block(off, &image[off], len), now);
        }
    }
    void finish(uint32_t length, uint32_t address = JMSG_IMAGE_BASE)
    {
        dev.host_write(wire::finish(length, address), now);
    }
    // data bytes of the version reply, or "" when none came
    std::string version()
    {
        // Drains whatever output is pending, so the output read after the request holds only the
        // answer to this request.
        dev.take_output(now);
        dev.host_write(wire::VERSION_REQUEST, now);
        std::vector<uint8_t> out = dev.take_output(now);
        // A full reply is an 8-byte header plus two data bytes, for example "00 02 F2 0D 00 00 00
        // 00 35 3D", and only "35 3D" is kept. Output of any other size is returned whole, so no
        // answer at all (while the device is busy) comes back as "".
        return out.size() == 10 ? to_hex(std::vector<uint8_t>(out.begin() + 8, out.end())) : to_hex(out);
    }
};

// Makes the device check the finished image against this image's CRC-32 and size. Fault cases
// override image_size afterwards to provoke a size mismatch.
sim::Options expecting(const std::vector<uint8_t>& image)
{
    sim::Options o;
    o.check_image_crc = true;
    o.image_crc = sim::crc32_ieee(image.data(), image.size());
    o.image_size = (uint32_t)image.size();
    return o;
}

TEST(Update, CompleteCorrectImageBringsTheNewVersion)
{
    const std::vector<uint8_t> image = make_image(kCarriedImageSize);
    sim::Device dev(expecting(image));
    Host host{dev};
    EXPECT_EQ(host.version(), kOldVersionReply);
    host.enter_update_mode();
    EXPECT_TRUE(dev.update_mode());
    host.blocks(image);
    host.finish((uint32_t)image.size());
    EXPECT_EQ(dev.output_pending(), 0u) << "no block and no finish is answered";

    // `st` is a reference, so the checks after the later version request see the outcome, CRC and
    // update count as they are then.
    const sim::ImageStatus& st = dev.image();
    EXPECT_EQ(st.blocks, 1506u);
    EXPECT_EQ(st.bytes, kCarriedImageSize);
    EXPECT_EQ(st.covered, kCarriedImageSize);
    EXPECT_EQ(st.bad_blocks, 0u);
    EXPECT_EQ(dev.received_image(), image) << "every image byte arrived in its place";

    // Only after the busy time has passed does a version request get an answer; the answer already
    // shows the verified image.
    host.now += kBusyMs;
    EXPECT_EQ(host.version(), kNewVersionReply);
    EXPECT_EQ(st.outcome, sim::UpdateOutcome::verified);
    EXPECT_EQ(st.crc, sim::crc32_ieee(image.data(), image.size()));
    EXPECT_EQ(st.updates, 1u);
    EXPECT_FALSE(dev.update_mode());
    // The image lands at 0x2000, the JMSG_IMAGE_BASE address that image_block adds to each offset.
    // Its first and last bytes are checked there.
    EXPECT_EQ(dev.memory_read(0x2000), image[0]);
    EXPECT_EQ(dev.memory_read(0x2000 + kCarriedImageSize - 1), image.back());
}

// Busy for the configured time after the finish, answering nothing, and
// done well within the host's wait of 6425 ms.
TEST(Update, InterfaceIsSilentWhileBusyAndAnswersAfterwards)
{
    const std::vector<uint8_t> image = make_image(1024);
    sim::Device dev(expecting(image));
    // The host clock starts at 100, so the reply's zero time stamp shows that the device's clock
    // restarted rather than continuing from the host's 3100.
    Host host{dev, 100};
    host.enter_update_mode();
    host.blocks(image);
    host.finish(1024);
    host.now += kBusyMs - 1;
    EXPECT_EQ(host.version(), "");
    EXPECT_EQ(dev.image().state, sim::UpdateState::busy);
    // The version request sent during the busy time is counted as ignored, and it is not answered
    // later either.
    EXPECT_EQ(dev.counters().ignored_busy, 1u);
    host.now += 1;
    std::vector<uint8_t> out;
    dev.host_write(wire::VERSION_REQUEST, host.now);
    out = dev.take_output(host.now);
    EXPECT_EQ(to_hex(out), "00 02 F2 0D 00 00 00 00 35 3D") << "time stamps restart with the firmware";
    // Whatever the default busy time is, it must stay below the host's 6425 ms wait, or the host
    // would give up first.
    EXPECT_LT(sim::DEFAULT_UPDATE_BUSY_MS, 6425u);
}

TEST(Update, BusyTimeIsAnOption)
{
    const std::vector<uint8_t> image = make_image(256);
    sim::Options o = expecting(image);
    // With a busy time of 0, the version request sent right after the finish already gets the new
    // version, without moving the clock.
    o.update_busy_ms = 0;
    sim::Device dev(o);
    Host host{dev};
    host.enter_update_mode();
    host.blocks(image);
    host.finish(256);
    EXPECT_EQ(host.version(), kNewVersionReply);
}

// Every way the image can fail keeps the old version.
TEST(Update, FaultyImagesKeepTheOldVersion)
{
    const std::vector<uint8_t> image = make_image(1024);
    std::vector<uint8_t> altered = image;
    // Flips one bit of byte 700, which lies in block 5 (700 / 128). All blocks still arrive and
    // the size still matches, so only the CRC can catch the change.
    altered[700] ^= 0x01;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* sent;
        size_t skip_block;
        uint32_t finish_length;
        uint32_t finish_address;
        uint32_t expected_size;
        sim::UpdateOutcome outcome;
    };
    // The 1024-byte image is 8 blocks, so skip 3 leaves a gap in the middle and skip 7 drops the
    // last block. The 896 case sends all 8 blocks but finishes after 7 blocks' worth of bytes.
    const Case cases[] = {
        {"one block missing", &image, 3, 1024, JMSG_IMAGE_BASE, 1024, sim::UpdateOutcome::incomplete},
        {"last block missing", &image, 7, 1024, JMSG_IMAGE_BASE, 1024, sim::UpdateOutcome::incomplete},
        {"one bit wrong", &altered, SIZE_MAX, 1024, JMSG_IMAGE_BASE, 1024, sim::UpdateOutcome::wrong_crc},
        {"finish length other than expected", &image, SIZE_MAX, 1024, JMSG_IMAGE_BASE, 2048,
         sim::UpdateOutcome::wrong_size},
        {"blocks beyond the finish length", &image, SIZE_MAX, 896, JMSG_IMAGE_BASE, 0,
         sim::UpdateOutcome::wrong_size},
        {"finish of length 0", &image, SIZE_MAX, 0, JMSG_IMAGE_BASE, 0, sim::UpdateOutcome::wrong_size},
        {"finish at another address", &image, SIZE_MAX, 1024, 0x4000, 1024,
         sim::UpdateOutcome::bad_address},
    };
    for (const Case& c : cases) {
        sim::Options o = expecting(image);
        // The expected size is set per case, so a finish length of 1024 can meet an expectation of
        // 2048 or of 0.
        o.image_size = c.expected_size;
        sim::Device dev(o);
        Host host{dev};
        host.enter_update_mode();
        host.blocks(*c.sent, c.skip_block);
        host.finish(c.finish_length, c.finish_address);
        host.now += kBusyMs;
        EXPECT_EQ(host.version(), kOldVersionReply) << c.what;
        EXPECT_EQ(dev.image().outcome, c.outcome) << c.what;
        EXPECT_FALSE(dev.update_mode()) << c.what;
        // The ERASED_BYTE still at 0x2000 shows that none of the refused image was written to
        // memory.
        EXPECT_EQ(dev.memory_read(0x2000), sim::ERASED_BYTE) << c.what << ": old firmware kept";
    }
}

TEST(Update, WithoutAnExpectationAnyCompleteImageIsAccepted)
{
    const std::vector<uint8_t> image = make_image(1000);   // a shorter last block
    // Default options, so no CRC or size is expected. 1000 bytes make 7 full blocks plus one of
    // 104 bytes, 8 blocks in all.
    sim::Device dev;
    Host host{dev};
    host.enter_update_mode();
    host.blocks(image);
    host.finish(1000);
    host.now += kBusyMs;
    EXPECT_EQ(host.version(), kNewVersionReply);
    EXPECT_EQ(dev.image().blocks, 8u);
    EXPECT_EQ(dev.image().crc, sim::crc32_ieee(image.data(), image.size()));
}

TEST(Update, BlocksOutsideTheImageAreRefused)
{
    sim::Device dev;
    Host host{dev};
    host.enter_update_mode();
    const std::vector<uint8_t> bytes(JMSG_IMAGE_BLOCK, 0xAB);
    // A base of 0x1F80 with offset 0 puts the block's start below the image.
    dev.host_write(wire::image_block(0, bytes.data(), 128, 0x1F80), 0);              // below the image
    // The block starts 64 bytes before the end of the capacity and carries 128 bytes, so it runs
    // 64 bytes past the end.
    dev.host_write(wire::image_block(sim::IMAGE_CAPACITY - 64, bytes.data(), 128), 0);  // past its end
    dev.host_write(wire::image_block(0, bytes.data(), 0), 0);                          // length 0
    std::vector<uint8_t> long_block = wire::image_block(0, bytes.data(), 128);
    // Byte 15 is the low byte of the big-endian length, which sits after the 8-byte header and the
    // 4-byte address. Setting it to 0x81 claims 129 bytes while only 128 follow.
    long_block[15] = 0x81;                                                              // length 129
    dev.host_write(long_block, 0);
    // All four blocks are counted as bad. None adds coverage, and none is answered.
    EXPECT_EQ(dev.image().bad_blocks, 4u);
    EXPECT_EQ(dev.image().covered, 0u);
    EXPECT_EQ(dev.output_pending(), 0u);
}

TEST(Update, UpdateModeAgainStartsTheTransferAfresh)
{
    const std::vector<uint8_t> image = make_image(512);
    sim::Device dev(expecting(image));
    Host host{dev};
    host.enter_update_mode();
    // Leaving out block 2 makes the first attempt incomplete, so the old version stays.
    host.blocks(image, 2);
    host.finish(512);
    host.now += kBusyMs;
    ASSERT_EQ(host.version(), kOldVersionReply);
    // Entering update mode again clears the coverage of the failed attempt. Without that, the gap
    // could not be told apart from blocks sent earlier.
    host.enter_update_mode();
    EXPECT_EQ(dev.image().covered, 0u);
    host.blocks(image);
    host.finish(512);
    host.now += kBusyMs;
    EXPECT_EQ(host.version(), kNewVersionReply);
    // Both finished attempts are counted, the failed one included.
    EXPECT_EQ(dev.image().updates, 2u);
}

TEST(Update, UpdateModeStopsTheChannelsAndMemoryWritesStillWork)
{
    sim::Device dev;
    // Starts channel 0x10, so the next step can show that update mode stops it.
    dev.host_write(wire::msg(0x10, 0x00), 0);
    dev.host_write(wire::UPDATE_MODE, 0);
    EXPECT_FALSE(dev.channel_started(0x10));
    // Same op byte E3 as an image block, but with flags 0x10 and 17 data bytes: address 0x10,
    // length 1, the byte 0x77, then eight zero bytes. The device answers it with an E2 message
    // carrying 0x77.
    dev.host_write(wire::hex("00 11 E3 10 00000000 00 00 00 10 00 00 00 01 77 00 00 00 00 00 00 00 00"), 0);
    EXPECT_EQ(to_hex(dev.take_output(0)), "00 01 E2 00 00 00 00 00 77");
    EXPECT_EQ(dev.image().covered, 0u) << "a memory write is no image block";
}

}  // namespace
