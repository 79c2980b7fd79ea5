// The Winsock names of the Linux platform layer over BSD sockets, against a
// listener on the loopback address.
#include <signal.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/posix/support/tcp_listener.h"

namespace {

using posix_test::TcpListener;

SOCKADDR_IN loopback(uint16_t port) {
    SOCKADDR_IN addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = posix_test::loopback_address();
    return addr;
}

// WSADATA is filled with 0xA5 beforehand, so a wVersion of 0x0202 afterwards shows that WSAStartup
// wrote it.
TEST(Winsock, StartupAndCleanupSucceedWithoutEffect) {
    WSADATA data;
    memset(&data, 0xA5, sizeof data);
    EXPECT_EQ(WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(WSACleanup(), 0);
    // A null WSADATA pointer must make WSAStartup return nonzero, even after a successful startup
    // and cleanup.
    EXPECT_NE(WSAStartup(0x0202, nullptr), 0);
}

TEST(Winsock, HtonsPutsTheHighByteFirst) {
    // For 0x1F21, htons must yield bytes 0x1F then 0x21 in memory, whatever the host's byte order.
    u_short value = htons(0x1F21);   // 8993
    const unsigned char* bytes = (const unsigned char*)&value;
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x21);
}

TEST(Winsock, ConnectAndSendReachTheListener) {
    TcpListener listener;
    ASSERT_TRUE(listener.start(posix_test::loopback_address(), 0));
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    SOCKADDR_IN addr = loopback(listener.port());
    ASSERT_EQ(connect(s, (const SOCKADDR*)&addr, (int)sizeof addr), 0);
    const char line[] = "A 3 1234 PassThruConnect(5, 00000000, pChID)\r\n";
    const int len = (int)strlen(line);
    EXPECT_EQ(send(s, line, len, 0), len);
    // A zero-length send returns 0 rather than SOCKET_ERROR.
    EXPECT_EQ(send(s, line, 0, 0), 0);
    // received waits up to 2000 ms for len bytes and returns everything gathered, so the equality
    // also shows no extra bytes arrived.
    EXPECT_EQ(listener.received((size_t)len, 2000), line);
    EXPECT_EQ(closesocket(s), 0);
}

TEST(Winsock, RefusedOrMalformedConnectFails) {
    TcpListener gone;
    ASSERT_TRUE(gone.start(posix_test::loopback_address(), 0));
    // The port comes from a listener that is stopped at once, so it has nothing listening and the
    // connect below is refused.
    uint16_t free_port = gone.port();
    gone.stop();

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    SOCKADDR_IN addr = loopback(free_port);
    EXPECT_EQ(connect(s, (const SOCKADDR*)&addr, (int)sizeof addr), SOCKET_ERROR);
    // An address length of 8 is shorter than the address structure and must be rejected.
    EXPECT_EQ(connect(s, (const SOCKADDR*)&addr, 8), SOCKET_ERROR);
    EXPECT_EQ(connect(s, nullptr, (int)sizeof addr), SOCKET_ERROR);
    SOCKADDR_IN wrong_family = addr;
    // Any family other than AF_INET must be rejected.
    wrong_family.sin_family = 10;
    EXPECT_EQ(connect(s, (const SOCKADDR*)&wrong_family, (int)sizeof addr), SOCKET_ERROR);
    EXPECT_EQ(closesocket(s), 0);
    // Closing INVALID_SOCKET fails, as does creating a socket of an unsupported family below.
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
}

TEST(Winsock, SendToAVanishedListenerFailsWithoutSigpipe) {
    // The debug channel keeps sending after its listener went away; that
    // must fail quietly, not end the process with SIGPIPE.
    struct sigaction previous;
    // SIGPIPE is set to its default action so that a send raising it would kill the test; the
    // previous action is restored at the end.
    struct sigaction deflt;
    memset(&deflt, 0, sizeof deflt);
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deflt, &previous);

    TcpListener listener;
    ASSERT_TRUE(listener.start(posix_test::loopback_address(), 0));
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN addr = loopback(listener.port());
    ASSERT_EQ(connect(s, (const SOCKADDR*)&addr, (int)sizeof addr), 0);
    ASSERT_EQ(send(s, "x", 1, 0), 1);
    // Waiting for the byte ensures the connection was accepted before stop closes it from the
    // listener's side.
    listener.received(1, 2000);
    listener.stop();
    int result = 0;
    // The first sends after the peer closed can still succeed into the kernel buffer, so up to 100
    // sends are tried until one returns SOCKET_ERROR.
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) result = send(s, "line\r\n", 6, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    closesocket(s);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Winsock, HostNameResolvesToTheHostAddress) {
    char name[240];
    ASSERT_EQ(gethostname(name, (int)sizeof name), 0);
    EXPECT_GT(strlen(name), 0u);
    char tiny[1];
    EXPECT_EQ(gethostname(tiny, (int)sizeof tiny), SOCKET_ERROR);

    uint32_t expected = 0;
    std::string text;
    ASSERT_TRUE(posix_test::host_ipv4_address(&expected, &text));
    HOSTENT* host = gethostbyname(name);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list, nullptr);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    uint32_t first = 0;
    // memcpy reads the address without assuming h_addr_list[0] is aligned for uint32_t.
    memcpy(&first, host->h_addr_list[0], sizeof first);
    EXPECT_EQ(first, expected) << text;

    // A dotted literal resolves to itself as the only entry, so the list ends with a null at index
    // 1.
    host = gethostbyname("127.0.0.2");
    ASSERT_NE(host, nullptr);
    const unsigned char* bytes = (const unsigned char*)host->h_addr_list[0];
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_EQ(host->h_addr_list[1], nullptr);
    EXPECT_EQ(gethostbyname(nullptr), nullptr);
}

}  // namespace
