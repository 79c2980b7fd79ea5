// The debug channel of the system on the real platform layer: a listener on
// port 8609 at the address the host's name resolves to receives one line per
// message. Tests send to loopback addresses only, so the test is skipped
// where the host name resolves elsewhere.
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "platform/win32.h"
#include "tests/posix/support/tcp_listener.h"

namespace {

constexpr int kBusyPortWaitMs = 10000;

// Splits on CR LF; text after the last CR LF is kept as a line of its own, so a cut or
// unterminated message still shows in the count.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        lines.push_back(text.substr(pos, end - pos));
    }
    if (pos < text.size()) lines.push_back(text.substr(pos));   // an unterminated rest
    return lines;
}

TEST(DebugChannel, OneLinePerMessageReachesTheListenerAtTheHostAddress) {
    uint32_t address = 0;
    std::string text;
    if (!posix_test::host_ipv4_address(&address, &text)) {
        GTEST_SKIP() << "the host name has no IPv4 address";
    }
    // Skipped because the listener would be bound at a non-loopback address.
    if (!posix_test::is_loopback(address)) {
        GTEST_SKIP() << "the host name resolves to " << text
                     << ", not a loopback address; these tests send to loopback only";
    }
    posix_test::TcpListener listener;
    ASSERT_TRUE(listener.start(address, DBG_LISTENER_PORT, kBusyPortWaitMs))
        << "cannot listen on " << text << ":" << DBG_LISTENER_PORT;

    DWORD before = GetTickCount();
    DbgChannelSetup();
    ASSERT_TRUE(DbgChannelOpen());
    EXPECT_EQ(wsaStarted, 1u);

    DbgMsg(DBG_CALL, "PassThruConnect(5, 00000000, pChID)");
    // Each line carries the port number current when it is sent: the first 0, the next two 12.
    CommPortNum = 12;
    DbgMsg(DBG_ERROR, "PassThruConnect invalid channel ID");
    std::string long_text(300, 'x');
    // 300 characters are sent; the test expects the line to carry only the first 239.
    DbgMsg(DBG_MESSAGE, long_text.c_str());
    DWORD after = GetTickCount();

    struct Expected {
        char letter;
        unsigned long port;
        std::string text;
    } expected[] = {
        {'A', 0, "PassThruConnect(5, 00000000, pChID)"},
        {'E', 12, "PassThruConnect invalid channel ID"},
        {'M', 12, std::string(239, 'x')},
    };
    size_t total = 0;
    for (const Expected& e : expected) {
        // For the first line: 1 port digit, 35 text characters and 6 give 42; tick digits are not
        // counted here.
        total += std::to_string(e.port).size() + e.text.size() + 6;   // letter, 3 blanks, CR LF, tick
    }
    // The extra 3 bytes are the shortest tick, one digit, on each of the three lines.
    std::string received = listener.received(total + 3, 3000);
    std::vector<std::string> lines = split_lines(received);
    ASSERT_EQ(lines.size(), 3u) << received;
    EXPECT_EQ(received.substr(received.size() - 2), "\r\n");

    const std::regex format("([A-Z]) ([0-9]+) ([0-9]+) (.*)");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format));
        EXPECT_EQ(m[1].str()[0], expected[i].letter);
        EXPECT_EQ(strtoul(m[2].str().c_str(), nullptr, 10), expected[i].port);
        DWORD tick = (DWORD)strtoul(m[3].str().c_str(), nullptr, 10);
        // Unsigned subtraction keeps the tick between before and after even if the count wraps.
        EXPECT_LE(tick - before, after - before);   // within the test, wrap-safe
        EXPECT_EQ(m[4].str(), expected[i].text);
    }
    // LastError keeps the text of the DBG_ERROR message; the DBG_MESSAGE after it does not replace
    // it.
    EXPECT_STREQ(LastError, "PassThruConnect invalid channel ID");
}

}  // namespace
