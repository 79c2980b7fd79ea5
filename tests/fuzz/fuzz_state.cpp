// Reset and invariants of the system's state for the fuzz targets. The list
// of globals here is the list the link, the filter table, the channel mask and
// the diagnostics declare in their headers; a unit that adds state of its own
// adds it here when a fuzz target reaches it.
#include "tests/fuzz/fuzz_state.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/receive.h"
#include "link/channel_status.h"
#include "link/filter_table.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/iso15765.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"
#include "tests/support/system_reset.h"

namespace fuzz {

const uint32_t kChannels[8] = {CHANNEL_ISO9141,  CHANNEL_ISO14230,   CHANNEL_CAN,
                               CHANNEL_ISO15765, CHANNEL_MSCAN,      CHANNEL_MSISO15765,
                               CHANNEL_SWCAN,    CHANNEL_SWISO15765};

const uint8_t kChannelDevices[7] = {JMSG_DEVICE_CAN,        JMSG_DEVICE_ISO15765,
                                    JMSG_DEVICE_MSCAN,      JMSG_DEVICE_MSISO15765,
                                    JMSG_DEVICE_SWCAN,      JMSG_DEVICE_SWISO15765,
                                    JMSG_DEVICE_ISO9141};

namespace {

// The longest text an application's buffer holds: J2534 gives 80 characters
// with the terminator.
constexpr size_t kApplicationTextSize = 80;

struct QueueView {
    const char* name;
    uint32_t* count;
    uint32_t* head;
    uint32_t* tail;
    uint32_t* overflow;
    uint32_t* flags;
    uint32_t capacity;
};

#define QUEUE_VIEW(P, N) \
    {#P, &P##BufferCount, &P##HeadIndex, &P##TailIndex, &P##Overflow, &P##Flags, N}
const QueueView kQueues[] = {
    QUEUE_VIEW(ISO15765, RX_QUEUE_SIZE),   QUEUE_VIEW(CAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(MSISO15765, RX_QUEUE_SIZE), QUEUE_VIEW(MSCAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(SWISO15765, RX_QUEUE_SIZE), QUEUE_VIEW(SWCAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(ISO9141, ISO9141_QUEUE_SIZE),
};
#undef QUEUE_VIEW

// The arena of the guarded blocks: poisoned but for the blocks in use. A block
// starts on a 16-byte boundary (as the heap's do) behind a gap of poisoned
// bytes, and its end is exact to the byte.
constexpr size_t kArenaSize = 4u << 20;
constexpr size_t kGap = 64;
constexpr size_t kBlockAlign = 16;
constexpr uint8_t kFreshByte = 0xBE;
constexpr size_t kFreshFill = 4096;   // the sanitizer's heap fills no more either
alignas(kBlockAlign) uint8_t arena[kArenaSize];
size_t arena_next = kArenaSize;   // past the end: the arena is poisoned at first use

bool Terminated(const char* text, size_t size)
{
    return memchr(text, '\0', size) != nullptr;
}

}  // namespace

void* GuardedBlock(size_t size)
{
    FUZZ_CHECK(size <= kArenaSize - 2 * kGap, "a guarded block fits the arena");
    size_t start = (arena_next + kGap + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    if (start + size + kGap > kArenaSize) {
        if (arena_next == kArenaSize)
            ASAN_POISON_MEMORY_REGION(arena, sizeof arena);
        start = kGap;
    }
    arena_next = start + size;
    uint8_t* block = arena + start;
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    memset(block, kFreshByte, size < kFreshFill ? size : kFreshFill);
    return block;
}

void GuardedRelease::operator()(void* block) const
{
    ASAN_POISON_MEMORY_REGION(block, size);
}

void Fail(const char* file, int line, const char* condition, const char* detail)
{
    fprintf(stderr, "\n%s:%d: invariant broken: %s (%s)\n", file, line, condition,
            detail ? detail : "");
    fflush(stderr);
    abort();
}

bool Tracing()
{
    static const bool on = getenv("FUZZ_TRACE") != nullptr;
    return on;
}

void Trace(const char* format, ...)
{
    if (!Tracing())
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

void ResetSystem()
{
    // The fake platform forgets its ports and handles; the handle variable
    // is the system's and goes back by hand.
    fake::reset();
    // Nothing here reads the platform's logs but the traces.
    fake::keep_history(Tracing());
    ResetLinkState();
}

void ResetLinkState() { support::ResetSystemGlobals(); }

void OpenDebugChannel()
{
    fake::debug_listen(true);
    DbgChannelSetup();
}

// The detail of a report is formatted only when a condition fails: these
// checks run after every call, and formatting them each time was most of a
// short input's cost.
void CheckInvariants(const char* where)
{
    char detail[160];
    for (const QueueView& q : kQueues) {
        bool ok = *q.count <= q.capacity && *q.head < q.capacity && *q.tail < q.capacity &&
                  *q.overflow <= 1;
        if (ok)
            continue;
        snprintf(detail, sizeof detail, "%s after %s: count %u head %u tail %u overflow %u",
                 q.name, where, *q.count, *q.head, *q.tail, *q.overflow);
        FUZZ_CHECK(*q.count <= q.capacity, detail);
        FUZZ_CHECK(*q.head < q.capacity, detail);
        FUZZ_CHECK(*q.tail < q.capacity, detail);
        FUZZ_CHECK(*q.overflow <= 1, detail);
    }

    // Between calls the buffer holds nothing but the start of one message.
    // Only channels of the channel table are ever connected.
    uint32_t known = 0;
    for (uint32_t c : kChannels)
        known |= 1u << c;
    if ((ChannelStatus & ~known) != 0) {
        snprintf(detail, sizeof detail, "after %s: ChannelStatus 0x%08X", where, ChannelStatus);
        FUZZ_CHECK((ChannelStatus & ~known) == 0, detail);
    }

    bool buffer_ok = com_buf_len < COM_BUF_SIZE &&
                     (com_buf_len < JMSG_HEADER_SIZE || com_buf_len < JMSG_HEADER_SIZE + com_buf[1]);
    if (!buffer_ok) {
        snprintf(detail, sizeof detail, "after %s: com_buf_len %u", where, com_buf_len);
        FUZZ_CHECK(com_buf_len < COM_BUF_SIZE, detail);
        FUZZ_CHECK(com_buf_len < JMSG_HEADER_SIZE + com_buf[1], detail);
    }

    bool texts_ok = Terminated(LastError, sizeof LastError) && Terminated(DbgBuffer, sizeof DbgBuffer) &&
                    strlen(LastError) < kApplicationTextSize;
    if (!texts_ok) {
        snprintf(detail, sizeof detail, "after %s", where);
        FUZZ_CHECK(Terminated(LastError, sizeof LastError), detail);
        FUZZ_CHECK(Terminated(DbgBuffer, sizeof DbgBuffer), detail);
        snprintf(detail, sizeof detail, "after %s: last error \"%.100s\"", where, LastError);
        FUZZ_CHECK(strlen(LastError) < kApplicationTextSize, detail);
    }
}

void SetFilter(uint8_t slot, uint8_t device, uint32_t type, bool ext29, const uint8_t* mask,
               const uint8_t* pattern, uint32_t length, const uint8_t* flow, uint32_t flow_length)
{
    if (slot >= FILTER_SLOTS || length > JMSG_DATA_SIZE || flow_length > JMSG_DATA_SIZE)
        return;
    JMSG* entries[3] = {&jmsg_filter_mask_msg[slot], &jmsg_filter_pattern_msg[slot],
                        &jmsg_filter_flow_msg[slot]};
    const uint8_t objects[3] = {JMSG_OBJ_MASK, JMSG_OBJ_PATTERN, JMSG_OBJ_FLOW_CONTROL};
    const uint8_t* bytes[3] = {mask, pattern, flow};
    const uint32_t lengths[3] = {length, length, flow_length};
    for (int i = 0; i < 3; ++i) {
        JMSG& e = *entries[i];
        memset(&e, 0, sizeof e);
        e.id = slot;
        e.size = (uint8_t)lengths[i];
        e.dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
        e.flags_type = (uint8_t)(objects[i] | (ext29 ? JMSG_FLAG_29BIT : 0));
        if (lengths[i] != 0)
            memcpy(e.data, bytes[i], lengths[i]);
    }
    jmsg_filter_type[slot] = type;
}

}  // namespace fuzz
