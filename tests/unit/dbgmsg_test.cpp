// DbgMsg, the last error, the shared text buffer and the debug channel set-up
// against the fake platform's socket layer and its listener.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "include/j2534.h"
#include "tests/support/fake_platform.h"

namespace {

// Reads the last error through ZorbGetLastError into a buffer larger than any text and prefilled
// with 'x', so the returned string is exactly what the call wrote up to its terminator and no
// stale zero byte can pass for one.
std::string last_error()
{
    char text[DBG_TEXT_SIZE + 16];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(ZorbGetLastError(text), STATUS_NOERROR);
    return text;
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        // The process's initial state, also when the cases share a process.
        strcpy(LastError, "No Error");
        DbgBuffer[0] = '\0';
        // A closed channel and an unstarted socket layer, so each case's DbgChannelSetup begins
        // from nothing; CommPortNum 0 is the port field of every line unless a case sets it.
        debug_socket = INVALID_SOCKET;
        wsaStarted = 0;
        CommPortNum = 0;
    }
    // The listener has to be up before DbgChannelSetup, because a first setup that finds none
    // keeps the channel closed for the rest of the process. The ASSERT ends only this helper, not
    // the calling case.
    void open_channel()
    {
        fake::debug_listen(true);
        DbgChannelSetup();
        ASSERT_TRUE(DbgChannelOpen());
    }
};

TEST_F(Diagnostics, LastErrorStartsAsNoErrorAndReadingDoesNotClearIt)
{
    EXPECT_EQ(last_error(), "No Error");
    DbgMsg(DBG_ERROR, "PassThruConnect invalid ProtocolID");
    // Reading twice gives the same text: ZorbGetLastError copies LastError and leaves it in place.
    EXPECT_EQ(last_error(), "PassThruConnect invalid ProtocolID");
    EXPECT_EQ(last_error(), "PassThruConnect invalid ProtocolID");
}

TEST_F(Diagnostics, NullParameterBecomesTheLastError)
{
    // A null output is refused, and the refusal's own text replaces the previous last error.
    EXPECT_EQ(ZorbGetLastError(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "PassThruGetLastError null parameter");
}

TEST_F(Diagnostics, ExportedOperationWorksBeforeAnyDevice)
{
    char text[80];   // the size J2534 prescribes
    EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
    EXPECT_STREQ(text, "No Error");
    EXPECT_EQ(PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
    EXPECT_STREQ(text, "PassThruGetLastError null parameter");
    // Neither the read nor the null refusal needs a device: no platform call is made at all.
    EXPECT_EQ(fake::platform_calls(), 0u);
}

TEST_F(Diagnostics, OnlyErrorTextsChangeTheLastErrorAndNothingTouchesSocketsWhileClosed)
{
    DbgMsg(DBG_ERROR, "first");
    // Every letter other than DBG_ERROR leaves LastError alone.
    for (char letter : {DBG_CALL, DBG_COMMAND, DBG_DISCOVERY, DBG_MESSAGE, DBG_READ})
        DbgMsg(letter, "not an error");
    DbgPrintf(DBG_CALL, "PassThruConnect(%ld, %08X, pChID)", 6L, 0u);
    EXPECT_EQ(last_error(), "first");
    // DbgPrintf formats into the shared DbgBuffer: 6L prints as 6 and 0u under %08X as 00000000.
    EXPECT_STREQ(DbgBuffer, "PassThruConnect(6, 00000000, pChID)");
    // The channel was never set up, so no message reaches the socket layer.
    EXPECT_EQ(fake::socket_calls(), 0u);
    EXPECT_TRUE(fake::debug_lines().empty());
}

TEST_F(Diagnostics, TextsAreCutAt239Characters)
{
    struct Case {
        size_t length;
        size_t kept;
    };
    // Texts of up to 239 characters are kept whole; 240 and 1500 both keep their first 239; the
    // empty text stays empty.
    for (Case c : {Case{0, 0}, Case{238, 238}, Case{239, 239}, Case{240, 239}, Case{1500, 239}}) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'a');
        for (size_t i = 0; i < c.length; ++i)
            text[i] = (char)('a' + i % 26);
        DbgMsg(DBG_ERROR, text.c_str());
        EXPECT_EQ(last_error(), text.substr(0, c.kept));
        DbgPrintf(DBG_CALL, "%s", text.c_str());
        EXPECT_EQ(std::string(DbgBuffer), text.substr(0, c.kept));
        // With DBG_ERROR the formatted text also becomes the last error, cut at the same length.
        DbgPrintf(DBG_ERROR, "%s", text.c_str());
        EXPECT_EQ(last_error(), text.substr(0, c.kept));
    }
}

TEST_F(Diagnostics, PrintfMayTakeDbgBufferAsAnArgument)
{
    DbgPrintf(DBG_CALL, "%s", "JmsgSendCmd");
    // DbgBuffer is both the argument and the destination; the expected text requires that
    // formatting not overwrite the buffer before %s has read it.
    DbgPrintf(DBG_ERROR, "%s failed", DbgBuffer);
    EXPECT_STREQ(DbgBuffer, "JmsgSendCmd failed");
    EXPECT_EQ(last_error(), "JmsgSendCmd failed");
}

TEST_F(Diagnostics, SetupConnectsToTheListenerAtTheHostsAddress)
{
    fake::debug_listen(true);
    DbgChannelSetup();
    EXPECT_TRUE(DbgChannelOpen());
    EXPECT_EQ(wsaStarted, 1u);
    EXPECT_EQ(addr_server.sin_family, AF_INET);
    const uint8_t* p = (const uint8_t*)&addr_server.sin_port;
    // 8609 is 0x21A1 (0x21 * 256 + 0xA1 = 8448 + 161), so the high byte 0x21 comes first.
    EXPECT_EQ(p[0], 0x21);   // 8609, network byte order
    EXPECT_EQ(p[1], 0xA1);
    const uint8_t* a = (const uint8_t*)&addr_server.sin_addr;
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>({127, 0, 1, 1}));
    // 0x0202 is socket layer version 2.2, as WSAStartup reports it in wVersion.
    EXPECT_EQ(wsaData.wVersion, 0x0202);
}

TEST_F(Diagnostics, LinesCarryLetterPortTickAndText)
{
    open_channel();
    // Each line is the letter, CommPortNum, the tick count after fake::advance and the text, ended
    // by CR LF; both lines share tick 4321.
    CommPortNum = 12;
    fake::advance(4321);
    DbgMsg(DBG_DISCOVERY, "Looking for Vexilor on COM12 port");
    DbgMsg(DBG_ERROR, "PassThruReadMsgs device not connected");
    EXPECT_EQ(fake::debug_lines(),
              std::vector<std::string>({"D 12 4321 Looking for Vexilor on COM12 port\r\n",
                                        "E 12 4321 PassThruReadMsgs device not connected\r\n"}));
    EXPECT_EQ(last_error(), "PassThruReadMsgs device not connected");
}

// The line's port and tick are signed 32-bit numbers: a port of 0xFFFFFFFF
// is -1 there (it printed as 4294967295), a tick past 2^31 is negative.
TEST_F(Diagnostics, DebugLinePrintsPortAndTickAsSignedNumbers)
{
    open_channel();
    CommPortNum = 0xFFFFFFFFu;
    // 0x80000005 is 2^31 + 5, which read as signed is -2147483648 + 5 = -2147483643.
    fake::advance(0x80000005u);
    DbgMsg(DBG_DISCOVERY, "x");
    EXPECT_EQ(fake::debug_lines(), std::vector<std::string>({"D -1 -2147483643 x\r\n"}));
    CommPortNum = 0;
}

TEST_F(Diagnostics, LineOfALongTextCarriesItsFirst239Characters)
{
    open_channel();
    std::string text(300, 'z');
    DbgMsg(DBG_COMMAND, text.c_str());
    ASSERT_EQ(fake::debug_lines().size(), 1u);
    // Port and tick are both 0, from SetUp and the unadvanced clock; the 300 characters are cut to
    // 239 as in LastError.
    EXPECT_EQ(fake::debug_lines()[0], "C 0 0 " + std::string(239, 'z') + "\r\n");
}

TEST_F(Diagnostics, NoListenerAtTheFirstSetupMeansNoLinesForTheRestOfTheProcess)
{
    DbgChannelSetup();
    EXPECT_FALSE(DbgChannelOpen());
    EXPECT_EQ(wsaStarted, 1u);
    // Socket calls made by the failed setup; the second setup and the DbgMsg must add none.
    unsigned calls = fake::socket_calls();
    fake::debug_listen(true);
    DbgChannelSetup();
    DbgMsg(DBG_ERROR, "late error");
    EXPECT_FALSE(DbgChannelOpen());
    EXPECT_EQ(fake::socket_calls(), calls);
    EXPECT_TRUE(fake::debug_lines().empty());
    // The last error is kept even though no line goes out.
    EXPECT_EQ(last_error(), "late error");
}

TEST_F(Diagnostics, FailedStartOfTheSocketLayerIsTriedAgainNextTime)
{
    fake::fail_wsastartup(true);
    fake::debug_listen(true);
    DbgChannelSetup();
    EXPECT_FALSE(DbgChannelOpen());
    // wsaStarted stays 0 when WSAStartup fails, which is what lets the next DbgChannelSetup try it
    // again.
    EXPECT_EQ(wsaStarted, 0u);
    EXPECT_EQ(fake::socket_calls(), 1u);   // WSAStartup only
    fake::fail_wsastartup(false);
    DbgChannelSetup();
    EXPECT_TRUE(DbgChannelOpen());
    EXPECT_EQ(wsaStarted, 1u);
}

TEST_F(Diagnostics, MissingHostAddressOrSocketLeavesTheChannelClosedForGood)
{
    fake::debug_listen(true);
    fake::fail_host_lookup(true);
    DbgChannelSetup();
    EXPECT_FALSE(DbgChannelOpen());
    // The socket layer was started even though the lookup failed, so wsaStarted is 1.
    EXPECT_EQ(wsaStarted, 1u);

    fake::reset();
    // wsaStarted is zeroed by hand beside fake::reset, as in SetUp, so the second setup starts the
    // socket layer again.
    wsaStarted = 0;
    fake::debug_listen(true);
    fake::fail_socket(true);
    DbgChannelSetup();
    EXPECT_FALSE(DbgChannelOpen());
    // When socket() fails, the handle stays INVALID_SOCKET.
    EXPECT_EQ(debug_socket, INVALID_SOCKET);
    EXPECT_EQ(wsaStarted, 1u);
}

TEST_F(Diagnostics, FailedSendsAreIgnoredAndTheLastErrorStillKept)
{
    open_channel();
    fake::debug_listen(false);   // the listener went away
    DbgMsg(DBG_ERROR, "lost line");
    // A failed send leaves the channel open and is not reported; only LastError records the error.
    EXPECT_TRUE(DbgChannelOpen());
    EXPECT_TRUE(fake::debug_lines().empty());
    EXPECT_EQ(last_error(), "lost line");
}

}  // namespace
