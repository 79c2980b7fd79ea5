// A test that drives the built libzorb32.so in its own process against
// vexilor-sim on COM7: the folder registered (popups suppressed) and its
// environment exported before each test; the simulator and the library
// loaded by the test, stopped and unloaded after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/library_session.h"

class LibraryTest : public ::testing::Test, protected e2e::LibrarySession {
protected:
    explicit LibraryTest(const char* prefix) : LibrarySession(prefix, VEXILOR_LIBRARY_PATH) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Prepare({"\"SuppressPopups\": 1"}, &error)) << error;
    }

    void StartSim(const std::vector<std::string>& extra)
    {
        std::string error;
        ASSERT_TRUE(LibrarySession::StartSim(VEXILOR_SIM_PATH, kPort, extra, &error)) << error;
    }

    void LoadLibrary()
    {
        std::string error;
        ASSERT_TRUE(LibrarySession::LoadLibrary(&error)) << error;
    }

    static constexpr unsigned kPort = 7;
};
