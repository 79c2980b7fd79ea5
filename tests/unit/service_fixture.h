// A simulated interface on COM7, found by PassThruOpen before the operation
// under test, with the debug channel open: what a test sees is the
// operation's own traffic (each host message with its virtual arrival time)
// and its own debug texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/connection.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"

namespace service {

constexpr unsigned kPort = 7;
constexpr const char* kDeviceKey = "Vexilor0";

struct Sent {
    sim::Message msg;
    uint32_t at_ms;
};

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::reg_add_subkey(kDeviceKey);
        fake::reg_set_string(kDeviceKey, "Name", "Vexilor");
        fake::reg_set_dword(kDeviceKey, "Debug", 1);
        fake::debug_listen(true);
        dev = &fake::attach_interface(kPort, Options());
        hCommPort = -1;   // no port left open by an earlier test in this process
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &id), STATUS_NOERROR);
        dev->set_trace([this](sim::TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                              const std::string&) {
            if (kind != sim::TraceKind::host)
                return;
            Sent s;
            ASSERT_TRUE(sim::decode(bytes.data(), bytes.size(), &s.msg));
            s.at_ms = now_ms;
            sent.push_back(s);
        });
        lines_before = fake::debug_lines().size();
        last_error_before = LastError;
        start_ms = fake::now();
    }

    virtual sim::Options Options() { return sim::Options(); }

    // The texts of one letter passed since SetUp, without the line's letter,
    // port, tick count and line end.
    std::vector<std::string> Texts(char letter) const
    {
        std::vector<std::string> out;
        std::vector<std::string> lines = fake::debug_lines();
        for (size_t i = lines_before; i < lines.size(); i++) {
            const std::string& l = lines[i];
            if (l.empty() || l[0] != letter)
                continue;
            size_t a = l.find(' ', l.find(' ', 2) + 1);   // after letter, port and tick count
            std::string text = a == std::string::npos ? "" : l.substr(a + 1);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            out.push_back(text);
        }
        return out;
    }

    uint32_t Elapsed() const { return fake::now() - start_ms; }
    // Makes every later write to the port fail (the reopen succeeds).
    void FailWrites() { fake::fail_write(kPort, fake::Fault{1, true}); }

    static bool Is(const Sent& s, uint8_t dev_op, uint8_t flags_type, const std::vector<uint8_t>& data)
    {
        return s.msg.dev_op == dev_op && s.msg.flags_type == flags_type && s.msg.data == data &&
               s.msg.id == 0 && s.msg.timestamp[0] == 0 && s.msg.timestamp[1] == 0 &&
               s.msg.timestamp[2] == 0 && s.msg.timestamp[3] == 0;
    }

    sim::Device* dev = nullptr;
    std::vector<Sent> sent;
    size_t lines_before = 0;
    std::string last_error_before;
    uint32_t start_ms = 0;
};

}  // namespace service
