// A test that talks to vexilor-sim through the serial driver itself: the
// simulator started on a pseudo-terminal linked as COM<port> in a test
// folder's dosdevices, and that port opened at the cable's rate with
// com_open; closed and stopped after the test.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/comdrvr.h"
#include "tests/e2e/sim_process.h"

class SerialSimTest : public ::testing::Test {
protected:
    SerialSimTest(const char* prefix, unsigned port) : dir_(prefix), port_(port) {}

    void start(const std::vector<std::string>& args = {})
    {
        ASSERT_TRUE(dir_.ok()) << dir_.error();
        std::string error;
        sim_.Start(VEXILOR_SIM_PATH, dir_, port_, args, &error);
        ASSERT_FALSE(sim_.pty().empty()) << "vexilor-sim printed no terminal path: " << error;
        setenv("VEXILOR_DOSDEVICES", dir_.dosdevices().c_str(), 1);
        ASSERT_EQ(com_open(&h_, port_, kCableBaud, 8, 1, 0), 0) << "lLastError " << lLastError;
    }
    void TearDown() override
    {
        if (h_ != -1) com_close(&h_);
        sim_.Stop();
    }
    void write(const std::vector<uint8_t>& bytes)
    {
        uint32_t done = 0;
        ASSERT_EQ(com_write(&h_, bytes.data(), (uint32_t)bytes.size(), &done), 0);
    }

    static constexpr uint32_t kCableBaud = 750000;

    e2e::TempFolder dir_;
    e2e::SimProcess sim_;
    int32_t h_ = -1;

private:
    unsigned port_;
};
