// What the fuzz targets share: putting the system's process-wide state back
// to its initial values between inputs (a fuzzer runs every input in one
// process), the invariants every call must leave intact, a reader that takes
// an input apart byte by byte, and the check that stops the run with a report.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "link/jmsg.h"

namespace fuzz {

// Reports the broken condition and aborts, so the fuzzer saves the input.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const char* detail);

#define FUZZ_CHECK(cond, detail)                                     \
    do {                                                             \
        if (!(cond))                                                 \
            ::fuzz::Fail(__FILE__, __LINE__, #cond, (detail));       \
    } while (0)

// The fake platform reset, every port closed, and every global of the link,
// the filter table, the channel mask and the diagnostics at its initial value.
void ResetSystem();
// The same for the system's globals only: the fake platform keeps its ports,
// handles and sockets (cheaper than ResetSystem when a port stays in use).
void ResetLinkState();

// Opens the debug channel against the fake listener, so every message is also
// traced ('C' and 'M' lines).
void OpenDebugChannel();

// The receive queues, the receive buffer and the texts as every call must
// leave them: count <= capacity, head and tail inside the ring, Overflow 0 or
// 1, only an incomplete message's bytes kept in com_buf, LastError and
// DbgBuffer terminated, every error text shorter than the 80 characters an
// application's buffer holds. `where` names the call for the report.
void CheckInvariants(const char* where);

// The channels whose bits an input may set in ChannelStatus, and the channel
// device codes in the order inputs name them.
extern const uint32_t kChannels[8];
extern const uint8_t kChannelDevices[7];

// Fills filter slot `slot` as the filter operations leave it: mask, pattern
// and flow-control message of `device`, the filter type, the 29-bit flag.
void SetFilter(uint8_t slot, uint8_t device, uint32_t type, bool ext29, const uint8_t* mask,
               const uint8_t* pattern, uint32_t length, const uint8_t* flow, uint32_t flow_length);

// Buffers handed to the system under test. Each is a block of exactly the size
// asked for, with poisoned memory right before and after it, as a heap block
// has, so a read or write beyond it is caught; released, it is poisoned again,
// and later blocks take the memory after it until the arena wraps, so a
// pointer kept past its call is caught as well. It comes from a static arena
// rather than the heap: under the sanitizer an allocation of a few records
// cost more than the call it was made for. The first 4096 bytes start as
// 0xBE, as the sanitizer's heap fills them.
struct GuardedRelease {
    size_t size = 0;
    void operator()(void* block) const;
};
template <class T>
using Guarded = std::unique_ptr<T, GuardedRelease>;

void* GuardedBlock(size_t size);

template <class T>
Guarded<T[]> GuardedArray(size_t count)
{
    return Guarded<T[]>(count ? static_cast<T*>(GuardedBlock(count * sizeof(T))) : nullptr,
                        GuardedRelease{count * sizeof(T)});
}

template <class T>
Guarded<T> GuardedValue(const T& value)
{
    T* block = static_cast<T*>(GuardedBlock(sizeof(T)));
    *block = value;
    return Guarded<T>(block, GuardedRelease{sizeof(T)});
}

// True with FUZZ_TRACE set: a step whose trace costs work to build asks first.
bool Tracing();

// With FUZZ_TRACE set in the environment, one line per step on stderr, so a
// saved input can be read as the exchange it makes: FUZZ_TRACE=1 ./fuzz_api FILE
void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Takes an input apart; past its end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t be32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // At most `max` bytes, fewer when the input ends.
    std::vector<uint8_t> bytes(size_t max)
    {
        size_t n = max < left() ? max : left();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

    // At most `count` bytes into `out`; fewer when the input ends.
    void copy(uint8_t* out, size_t count)
    {
        size_t n = count < left() ? count : left();
        memcpy(out, data_ + pos_, n);
        pos_ += n;
    }

    // The same bytes in place: *at points into the input, the count is returned.
    size_t span(size_t max, const uint8_t** at)
    {
        size_t n = max < left() ? max : left();
        *at = data_ + (pos_ < size_ ? pos_ : size_);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
