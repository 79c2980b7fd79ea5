// The diagnostics routine DbgMsg, the shared text buffer DbgBuffer, the last
// error text and the debug channel (one TCP connection to a local listener).
#pragma once

#include <stdint.h>

#include "platform/win32.h"

enum : uint32_t {
    DBG_TEXT_SIZE = 240,       // DbgBuffer and LastError: 239 characters and a terminator
    DBG_LINE_SIZE = 1024,      // one line on the debug channel
    DBG_HOST_NAME_SIZE = 240,
    DBG_LISTENER_PORT = 8609,
    DBG_WINSOCK_VERSION = 0x0202,
};

// Type letters of DbgMsg.
enum : char {
    DBG_CALL = 'A',        // call trace of an exported operation
    DBG_COMMAND = 'C',     // device message sent
    DBG_DISCOVERY = 'D',
    DBG_ERROR = 'E',       // also becomes LastError
    DBG_MESSAGE = 'M',     // device message received
    DBG_READ = 'R',        // entry of PassThruReadMsgs
};

extern char LastError[DBG_TEXT_SIZE];
extern char DbgBuffer[DBG_TEXT_SIZE];
extern SOCKET debug_socket;
extern uint32_t wsaStarted;
extern uint16_t port;
extern int socket_type;
extern SOCKADDR_IN addr_server;
extern WSADATA wsaData;

// Sends the text as one line to the debug channel when it is open; an 'E'
// text also becomes LastError (cut at 239 characters).
void DbgMsg(char DbgMsgType, const char* pDbgMsg);

// Formats into DbgBuffer, cut at 239 characters, and passes it to DbgMsg.
void DbgPrintf(char DbgMsgType, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// True while the debug connection is open.
bool DbgChannelOpen();

// The debug-channel set-up step of discovery: runs only while it has not run
// to its end before (wsaStarted 0); the caller checks AllowDebug().
void DbgChannelSetup();

// Internal form of PassThruGetLastError.
int32_t ZorbGetLastError(char* pErrorDescription);
