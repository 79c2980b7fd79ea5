// The stdcall contract of every exported operation, as a 32-bit caller sees
// it: each operation is called with the arguments its declared prototype
// takes, once with valid and once with invalid ones, and the stack pointer
// after the call must be the one before the arguments were pushed. A callee
// that pops the wrong number of bytes corrupts its caller's frame silently;
// here it shows as the difference.
//
//   stack_check <dll> <port name>    an interface answers on the port
//
// Built for i686 twice from this file: against j2534.h for zorb32.dll, and
// with STACK_CHECK_0404 against j2534_0404.h for vexilor0404.dll. Every
// operation of the export list must have been called; each one is resolved by
// its decorated name (PassThruOpen@8), whose byte count must be the
// prototype's. One line per call ("ok ..." or "FAIL ..."), then a summary;
// exit status 0 only when every check held, 2 when the library cannot be
// loaded.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include <windows.h>

#ifdef STACK_CHECK_0404
#include "include/j2534_0404.h"
#else
#include "include/j2534.h"
#endif

#if !defined(__i386__)
#error "the stack check is a 32-bit caller: build it for i686 only"
#endif

// Calls `fn` with `count` 32-bit words pushed right to left, as a stdcall
// caller does, stores its result and returns the stack pointer after the
// call minus the one before the pushes: 0 when the callee popped exactly its
// arguments. The stack pointer is put back either way, so a fault is counted,
// not propagated.
extern "C" int32_t stack_probe_call(const void* fn, const uint32_t* words, uint32_t count,
                                    uint32_t* result);
asm(R"(
    .text
    .globl _stack_probe_call
_stack_probe_call:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  8(%ebp), %ebx
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    movl  %esp, %edi
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  call  *%ebx
    movl  20(%ebp), %ecx
    movl  %eax, (%ecx)
    movl  %esp, %eax
    subl  %edi, %eax
    movl  %edi, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace {

const char* const kDecoratedNames[] = {
#ifdef STACK_CHECK_0404
#include "vexilor0404_decorated.inc"
#else
#include "zorb32_decorated.inc"
#endif
};
const unsigned kOperations = sizeof kDecoratedNames / sizeof kDecoratedNames[0];

// The argument words a prototype takes: each argument rounded up to 4 bytes.
template <typename F>
struct Words;
template <typename R, typename... A>
struct Words<R WINAPI(A...)> {
    static constexpr uint32_t value = (0u + ... + ((sizeof(A) + 3) / 4));
};

template <typename T>
uint32_t word(T v) {
    if constexpr (std::is_pointer_v<T>) {
        return (uint32_t)(uintptr_t)v;
    } else {
        return (uint32_t)v;
    }
}

// What a call must return: a status, or one of these.
const long kAnyError = -1;     // any failure
const long kReadStatus = -2;   // a read's success: messages, or none queued

HMODULE g_dll;
int g_checks = 0;
int g_failures = 0;
bool g_called[kOperations];

void check(bool ok, const char* what) {
    ++g_checks;
    if (!ok) ++g_failures;
    printf("%s %s\n", ok ? "ok" : "FAIL", what);
}

// The export list's entry of an operation, or -1.
int operation_index(const char* name) {
    const size_t n = strlen(name);
    for (unsigned i = 0; i < kOperations; ++i) {
        if (strncmp(kDecoratedNames[i], name, n) == 0 && kDecoratedNames[i][n] == '@') return (int)i;
    }
    return -1;
}

// Calls the operation `name`, of prototype F, through the probe; checks the
// stack, the byte count of its decorated name and the status.
template <typename F, typename... Args>
long call(const char* name, const char* what, long expected, Args... args) {
    static_assert(sizeof...(Args) == Words<F>::value, "one word per argument of the prototype");
    const uint32_t words[sizeof...(Args) + 1] = {word(args)..., 0};
    char line[256];
    const int index = operation_index(name);
    if (index < 0) {
        snprintf(line, sizeof line, "%s: not in the export list", name);
        check(false, line);
        return kAnyError;
    }
    g_called[index] = true;
    const char* decorated = kDecoratedNames[index];
    const unsigned long bytes = strtoul(strchr(decorated, '@') + 1, nullptr, 10);
    if (bytes != 4 * Words<F>::value) {
        snprintf(line, sizeof line, "%s: the prototype takes %u bytes", decorated,
                 (unsigned)(4 * Words<F>::value));
        check(false, line);
        return kAnyError;
    }
    const void* fn = reinterpret_cast<const void*>(GetProcAddress(g_dll, decorated));
    if (fn == nullptr) {
        snprintf(line, sizeof line, "GetProcAddress(%s)", decorated);
        check(false, line);
        return kAnyError;
    }
    uint32_t result = 0;
    const int32_t moved = stack_probe_call(fn, words, sizeof...(Args), &result);
    const long status = (long)(int32_t)result;
    bool status_ok = status == expected;
    if (expected == kAnyError) status_ok = status != STATUS_NOERROR;
    if (expected == kReadStatus) status_ok = status == STATUS_NOERROR || status == ERR_BUFFER_EMPTY;
    snprintf(line, sizeof line, "%s %s: status 0x%lX, stack pointer moved by %ld bytes", decorated,
             what, (unsigned long)status, (long)moved);
    check(moved == 0 && status_ok, line);
    return status;
}

#define CALL(op, what, expected, ...) \
    call<decltype(op)>(#op, what, expected __VA_OPT__(, ) __VA_ARGS__)

PASSTHRU_MSG g_msgs[4];

void can_frame(PASSTHRU_MSG* m, unsigned long protocol, uint32_t id) {
    memset(m, 0, sizeof *m);
    m->ProtocolID = protocol;
    m->DataSize = 12;
    m->Data[0] = (unsigned char)(id >> 24);
    m->Data[1] = (unsigned char)(id >> 16);
    m->Data[2] = (unsigned char)(id >> 8);
    m->Data[3] = (unsigned char)id;
    m->Data[4] = 0x02;
    m->Data[5] = 0x3E;
}

// A CAN channel's operations, valid and invalid, on channel `ch`.
void channel_calls(unsigned long ch) {
    const unsigned long bad_channel = 999;
    unsigned long n = 1;
    unsigned long id = 0;
    PASSTHRU_MSG* mask = &g_msgs[0];
    PASSTHRU_MSG* pattern = &g_msgs[1];
    PASSTHRU_MSG* frame = &g_msgs[2];
    can_frame(mask, CAN, 0xFFFFFFFF);
    mask->DataSize = 4;
    can_frame(pattern, CAN, 0x7E8);
    pattern->DataSize = 4;
    if (CALL(PassThruStartMsgFilter, "(pass filter)", STATUS_NOERROR, ch, (unsigned long)PASS_FILTER,
             mask, pattern, (PASSTHRU_MSG*)nullptr, &id) == STATUS_NOERROR) {
        CALL(PassThruStopMsgFilter, "(the filter)", STATUS_NOERROR, ch, id);
    }
    CALL(PassThruStartMsgFilter, "(null mask)", kAnyError, ch, (unsigned long)PASS_FILTER,
         (PASSTHRU_MSG*)nullptr, pattern, (PASSTHRU_MSG*)nullptr, &id);
    CALL(PassThruStopMsgFilter, "(no such filter)", kAnyError, ch, 77ul);

    can_frame(frame, CAN, 0x7DF);
    CALL(PassThruWriteMsgs, "(one frame)", STATUS_NOERROR, ch, frame, &n, 100ul);
    n = 1;
    CALL(PassThruWriteMsgs, "(null message)", kAnyError, ch, (PASSTHRU_MSG*)nullptr, &n, 0ul);
    n = 4;
    CALL(PassThruReadMsgs, "(up to 4, no wait)", kReadStatus, ch, g_msgs, &n, 0ul);
    n = 4;
    CALL(PassThruReadMsgs, "(no such channel)", kAnyError, bad_channel, g_msgs, &n, 0ul);

    unsigned long msg_id = 0;
    can_frame(frame, CAN, 0x7DF);
    if (CALL(PassThruStartPeriodicMsg, "(every 100 ms)", STATUS_NOERROR, ch, frame, &msg_id,
             100ul) == STATUS_NOERROR) {
#ifndef STACK_CHECK_0404
        CALL(PassThruUpdatePeriodicMsg, "(every 200 ms)", STATUS_NOERROR, ch, frame, msg_id, 200ul);
        CALL(PassThruUpdatePeriodicMsg, "(interval 1 ms)", kAnyError, ch, frame, msg_id, 1ul);
        CALL(PassThruSuspendPeriodic, "(the channel)", STATUS_NOERROR, ch);
        CALL(PassThruResumePeriodic, "(the channel)", STATUS_NOERROR, ch);
        CALL(PassThruSuspendPeriodic, "(no such channel)", kAnyError, bad_channel);
        CALL(PassThruResumePeriodic, "(no such channel)", kAnyError, bad_channel);
#endif
        CALL(PassThruStopPeriodicMsg, "(the message)", STATUS_NOERROR, ch, msg_id);
    }
    CALL(PassThruStartPeriodicMsg, "(interval 1 ms)", kAnyError, ch, frame, &msg_id, 1ul);
    CALL(PassThruStopPeriodicMsg, "(no such message)", kAnyError, ch, 31ul);

    unsigned long vbatt = 0;
    CALL(PassThruIoctl, "(CLEAR_TX_BUFFER)", STATUS_NOERROR, ch, (unsigned long)CLEAR_TX_BUFFER,
         (void*)nullptr, (void*)nullptr);
    CALL(PassThruIoctl, "(no such control)", kAnyError, ch, 0xFFFFul, (void*)nullptr, (void*)&vbatt);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stack_check <dll> <port name>\n");
        return 2;
    }
    g_dll = LoadLibraryA(argv[1]);
    if (g_dll == nullptr) {
        printf("FAIL LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
        return 2;
    }
    char port[32];
    snprintf(port, sizeof port, "%s", argv[2]);
    char text[80];
    char firmware[80];
    char dll_version[80];
    char api_version[80];
    unsigned long device = 0;
    unsigned long ch = 0;
    unsigned long vbatt = 0;
    const unsigned long bad = 999;

    CALL(PassThruGetLastError, "(buffer)", STATUS_NOERROR, text);
    CALL(PassThruGetLastError, "(null)", kAnyError, (char*)nullptr);
    CALL(PassThruOpen, "(null device ID)", kAnyError, (void*)port, (unsigned long*)nullptr);
    CALL(PassThruOpen, "(the port)", STATUS_NOERROR, (void*)port, &device);
#ifdef STACK_CHECK_0404
    CALL(PassThruReadVersion, "(the device)", STATUS_NOERROR, device, firmware, dll_version,
         api_version);
    CALL(PassThruReadVersion, "(null texts)", kAnyError, device, (char*)nullptr, (char*)nullptr,
         (char*)nullptr);
    CALL(PassThruIoctl, "(READ_VBATT)", STATUS_NOERROR, device, (unsigned long)READ_VBATT,
         (void*)nullptr, (void*)&vbatt);
    CALL(PassThruIoctl, "(READ_VBATT, no device)", kAnyError, bad, (unsigned long)READ_VBATT,
         (void*)nullptr, (void*)&vbatt);
    CALL(PassThruSetProgrammingVoltage, "(pin 13 off)", STATUS_NOERROR, device, 13ul,
         (unsigned long)VOLTAGE_OFF);
    CALL(PassThruSetProgrammingVoltage, "(pin 17)", kAnyError, device, 17ul, 12000ul);
    CALL(PassThruConnect, "(no such rate)", kAnyError, device, (unsigned long)CAN, 0ul, 12345ul, &ch);
    const long connected =
        CALL(PassThruConnect, "(CAN 500000)", STATUS_NOERROR, device, (unsigned long)CAN, 0ul,
             500000ul, &ch);
#else
    unsigned char memory[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CALL(VerifyZorbBuild, "()", STATUS_NOERROR);
    CALL(PassThruGetPointer, "(1234)", 1234, 1234l);
    CALL(PassThruReadVersion, "(texts)", STATUS_NOERROR, firmware, dll_version, api_version);
    CALL(PassThruReadVersion, "(null texts)", kAnyError, (char*)nullptr, (char*)nullptr,
         (char*)nullptr);
    CALL(PassThruIoctl, "(READ_VBATT)", STATUS_NOERROR, 0ul, (unsigned long)READ_VBATT,
         (void*)nullptr, (void*)&vbatt);
    CALL(PassThruSetProgrammingVoltage, "(pin 13 off)", STATUS_NOERROR, 13ul,
         (unsigned long)VOLTAGE_OFF);
    CALL(PassThruSetProgrammingVoltage, "(pin 17)", kAnyError, 17ul, 12000ul);
    CALL(PassThruWriteMem, "(16 bytes)", STATUS_NOERROR, 0x1000ul, 16ul, memory, 0ul);
    CALL(PassThruReadMem, "(16 bytes)", STATUS_NOERROR, 0x1000ul, 16ul, memory, 0ul);
    CALL(PassThruReadMem, "(null buffer)", kAnyError, 0x1000ul, 16ul, (unsigned char*)nullptr, 0ul);
    CALL(PassThruWriteMem, "(null buffer)", kAnyError, 0x1000ul, 16ul, (unsigned char*)nullptr, 0ul);
    CALL(PassThruConnect, "(no such protocol)", kAnyError, 0x77ul, 0ul, &ch);
    const long connected = CALL(PassThruConnect, "(CAN)", STATUS_NOERROR, (unsigned long)CAN, 0ul, &ch);
#endif
    if (connected == STATUS_NOERROR) {
        channel_calls(ch);
        CALL(PassThruDisconnect, "(the channel)", STATUS_NOERROR, ch);
    }
    CALL(PassThruDisconnect, "(no such channel)", kAnyError, bad);
#ifdef STACK_CHECK_0404
    // (zorb32 closes its one device whatever the ID.)
    CALL(PassThruClose, "(no such device)", kAnyError, bad);
#endif
    CALL(PassThruClose, "(the device)", STATUS_NOERROR, device);

    for (unsigned i = 0; i < kOperations; ++i) {
        if (!g_called[i]) {
            char line[128];
            snprintf(line, sizeof line, "%s was not called", kDecoratedNames[i]);
            check(false, line);
        }
    }
    FreeLibrary(g_dll);
    printf("stack check: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
