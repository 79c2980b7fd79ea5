// The diagnostics routine and its state: DbgMsg sends each text as one line
// to the debug listener while the debug connection is open and keeps every
// 'E' text as the last error. Every text is cut at 239 characters, in
// DbgBuffer, in LastError and on the line. The debug connection is tried once
// per process (DbgChannelSetup) and, once made, never closed.
#include "diag/dbgmsg.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "diag/connection.h"
#include "diag/decimal.h"
#include "include/j2534.h"

char LastError[DBG_TEXT_SIZE] = "No Error";
char DbgBuffer[DBG_TEXT_SIZE] = "";
SOCKET debug_socket = INVALID_SOCKET;
uint32_t wsaStarted = 0;
uint16_t port = DBG_LISTENER_PORT;
int socket_type = SOCK_STREAM;
SOCKADDR_IN addr_server = {};
WSADATA wsaData = {};

namespace {

constexpr int kTextMax = DBG_TEXT_SIZE - 1;
constexpr size_t kIpv4AddressSize = 4;
constexpr char kNullParameter[] = "PassThruGetLastError null parameter";

static_assert(sizeof(SOCKADDR_IN) == 16, "the listener's address is 16 bytes long");

// Copies a text into a DBG_TEXT_SIZE buffer, cut at 239 characters. The
// source may be the destination itself.
void copy_text(char* dst, const char* src)
{
    if (dst == src)
        return;
    // Every error passes here, many per received stream: one bounded scan.
    const void* end = memchr(src, '\0', (size_t)kTextMax);
    size_t n = end ? (size_t)((const char*)end - src) : (size_t)kTextMax;
    memmove(dst, src, n);
    dst[n] = '\0';
}

// Ends an attempt that made no connection: the socket layer is let go and
// the channel stays closed.
void give_up_channel()
{
    if (debug_socket != INVALID_SOCKET)
        closesocket(debug_socket);
    WSACleanup();
    debug_socket = INVALID_SOCKET;
}

}  // namespace

void DbgMsg(char DbgMsgType, const char* pDbgMsg)
{
    if (pDbgMsg == nullptr)
        pDbgMsg = "";
    if (debug_socket != INVALID_SOCKET) {
        // "T port tick text\r\n". The line's numbers are signed 32-bit ones, as
        // on the listener's side: a port number of 0xFFFFFFFF reads -1. Put
        // together by hand: every traced message on the line passes here.
        static_assert(1 + 2 * (1 + DECIMAL_MAX_CHARS) + 1 + kTextMax + 2 <= DBG_LINE_SIZE,
                      "the longest line fits");
        char MsgBuf[DBG_LINE_SIZE];
        char* p = MsgBuf;
        *p++ = DbgMsgType;
        *p++ = ' ';
        p = PutDecimal(p, (int32_t)CommPortNum);
        *p++ = ' ';
        p = PutDecimal(p, (int32_t)GetTickCount());
        *p++ = ' ';
        const void* end = memchr(pDbgMsg, '\0', (size_t)kTextMax);
        size_t n = end ? (size_t)((const char*)end - pDbgMsg) : (size_t)kTextMax;
        memcpy(p, pDbgMsg, n);
        p += n;
        *p++ = '\r';
        *p++ = '\n';
        send(debug_socket, MsgBuf, (int)(p - MsgBuf), 0);
    }
    if (DbgMsgType == DBG_ERROR)
        copy_text(LastError, pDbgMsg);
}

void DbgPrintf(char DbgMsgType, const char* format, ...)
{
    // Formatted apart first, so DbgBuffer itself may be an argument.
    char text[DBG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    memcpy(DbgBuffer, text, sizeof DbgBuffer);
    DbgMsg(DbgMsgType, DbgBuffer);
}

bool DbgChannelOpen() { return debug_socket != INVALID_SOCKET; }

void DbgChannelSetup()
{
    if (wsaStarted != 0)
        return;
    // A socket layer that does not start leaves the set-up for the next discovery.
    if (WSAStartup(DBG_WINSOCK_VERSION, &wsaData) != 0)
        return;

    char host_name[DBG_HOST_NAME_SIZE];
    HOSTENT* host = nullptr;
    if (gethostname(host_name, (int)sizeof host_name) == 0) {
        host_name[sizeof host_name - 1] = '\0';
        host = gethostbyname(host_name);
    }
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr ||
        host->h_length < (short)kIpv4AddressSize) {
        give_up_channel();
    } else {
        memset(&addr_server, 0, sizeof addr_server);
        addr_server.sin_family = AF_INET;
        addr_server.sin_port = htons(port);
        memcpy(&addr_server.sin_addr, host->h_addr_list[0], kIpv4AddressSize);
        debug_socket = socket(AF_INET, socket_type, 0);
        if (debug_socket == INVALID_SOCKET ||
            connect(debug_socket, (const SOCKADDR*)&addr_server, (int)sizeof addr_server) ==
                SOCKET_ERROR)
            give_up_channel();
    }
    wsaStarted = 1;
}

int32_t ZorbGetLastError(char* pErrorDescription)
{
    if (pErrorDescription == nullptr) {
        DbgMsg(DBG_ERROR, kNullParameter);
        return ERR_NULL_PARAMETER;
    }
    memcpy(pErrorDescription, LastError, strlen(LastError) + 1);
    return STATUS_NOERROR;
}
