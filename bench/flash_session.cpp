// The flash download session (flash_session.h).
#include "bench/flash_session.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "link/jmsg.h"

namespace flash {

namespace {

constexpr unsigned long kTxFlags = ISO15765_FRAME_PAD;
// A fixed seed makes the image, and so its CRC, the same on every run.
constexpr uint32_t kImageSeed = 0x2545F491;   // the image's pseudo-random bytes
constexpr uint32_t kBitsPerByte = 8;
constexpr unsigned long kWriteTimeoutMs = 2000;
// ReadAnswer checks its deadline only between reads, so a wait can run up to this long past it.
constexpr unsigned long kReadTimeoutMs = 100;   // one read of the session's own
constexpr int kAnswerWaitMs = 1000;    // P2 (50 ms) with room for the host's pace
constexpr int kPendingWaitMs = 5000;   // P2* of the 50 answer
constexpr size_t kErrorTextSize = 80;  // PassThruGetLastError's buffer

// UDS.
enum : uint8_t {
    SID_SESSION = 0x10,
    SID_RESET = 0x11,
    SID_SECURITY = 0x27,
    SID_ROUTINE = 0x31,
    SID_DOWNLOAD = 0x34,
    SID_TRANSFER = 0x36,
    SID_EXIT = 0x37,
    SID_NEGATIVE = 0x7F,
    POSITIVE = 0x40,
    NRC_RESPONSE_PENDING = 0x78,
    SESSION_PROGRAMMING = 0x02,
    RESET_HARD = 0x01,
    SECURITY_SEED = 0x01,
    SECURITY_KEY = 0x02,
    ROUTINE_START = 0x01,
    ROUTINE_DONE = 0x00,
    DATA_FORMAT_PLAIN = 0x00,
    ADDRESS_AND_LENGTH_4_4 = 0x44,
    LENGTH_FORMAT_2 = 0x20,
};
constexpr uint8_t kEraseRoutine[2] = {0xFF, 0x00};
constexpr uint8_t kCheckRoutine[2] = {0x02, 0x02};
constexpr uint32_t kTransferHead = 2;    // 36 NN
constexpr size_t kSeedAnswerBytes = 6;   // 67 01 and the seed
constexpr size_t kSeedAt = 2;
constexpr size_t kCheckAnswerBytes = 8;  // 71 01 02 02 and the CRC
constexpr size_t kCrcAt = 4;
// The download answer is 74 20 followed by the block length in two bytes, at offsets 2 and 3.
constexpr size_t kBlockLengthAt = 2;     // 74 20 and two bytes
constexpr size_t kNegativeAnswerBytes = 3;   // 7F SID NRC
constexpr size_t kShownBytes = 8;        // of a request or answer in a message

// The identifier is the first four data bytes, big-endian: 00 00 07 E8 gives 0x000007E8.
unsigned long MessageId(const PASSTHRU_MSG& msg)
{
    return (unsigned long)msg.Data[0] << 24 | (unsigned long)msg.Data[1] << 16 |
           (unsigned long)msg.Data[2] << 8 | msg.Data[3];
}

// Reads one message at a time and drops anything IsAnswer rejects. The read's status is ignored;
// only count and the message are checked. It gives false once the deadline has passed.
bool ReadAnswer(Client& c, Clock::time_point deadline, std::vector<uint8_t>* answer)
{
    while (Clock::now() < deadline) {
        unsigned long count = 1;
        c.api->ReadMsgs(c.channel, c.in.get(), &count, kReadTimeoutMs);
        if (count == 1 && IsAnswer(*c.in)) {
            answer->assign(c.in->Data + kIdField, c.in->Data + c.in->DataSize);
            return true;
        }
    }
    return false;
}

// Shows at most `most` bytes, space-separated, and appends " ..." when some were left out: {0x10,
// 0x02} with most 8 gives "10 02".
std::string Hex(const std::vector<uint8_t>& bytes, size_t most)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += b;
    }
    return bytes.size() > most ? s + " ..." : s;
}

// Writes the request and waits for its final answer, through any "response
// pending"; true when the answer begins with `expected`.
bool Exchange(Client& c, const std::vector<uint8_t>& request, const std::vector<uint8_t>& expected,
              std::vector<uint8_t>* answer)
{
    // The same c.out message is reused for every request.
    SetMessage(c.out.get(), kRequestId, request.data(), request.size());
    unsigned long count = 1;
    long status = c.api->WriteMsgs(c.channel, c.out.get(), &count, kWriteTimeoutMs);
    if (status != STATUS_NOERROR || count != 1) {
        c.error = "PassThruWriteMsgs(" + Hex(request, kShownBytes) + "): " +
                  std::to_string(status) + ", " + LastError(*c.api);
        return false;
    }
    // A client's next_answer, such as the reader thread's mailbox, replaces polling the channel
    // here.
    auto next = c.next_answer != nullptr ? c.next_answer : ReadAnswer;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        if (!next(c, deadline, answer)) {
            c.error = "no answer to " + Hex(request, kShownBytes);
            return false;
        }
        const std::vector<uint8_t>& a = *answer;
        // Only exactly 7F, the request's own SID and 78 counts as pending. For example, 7F 31 78
        // after a 31 request restarts the wait with a fresh 5000 ms deadline, as often as such
        // answers keep coming.
        const bool pending = a.size() == kNegativeAnswerBytes && a[0] == SID_NEGATIVE &&
                             a[1] == request[0] && a[2] == NRC_RESPONSE_PENDING;
        if (!pending)
            break;
        deadline = Clock::now() + std::chrono::milliseconds(kPendingWaitMs);
    }
    // A prefix match, so longer answers, such as the seed answer, pass.
    if (answer->size() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), answer->begin())) {
        c.error = Hex(request, kShownBytes) + " answered " + Hex(*answer, kShownBytes);
        return false;
    }
    return true;
}

// CRC-32 of IEEE 802.3, bit by bit: written here rather than taken from the
// simulator, so the check does not lean on the code it checks.
uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
    // Reflected form, starting from all ones and inverted at the end. The expression 0u - (crc &
    // 1) is either all ones or zero, so the polynomial is XORed in only when the low bit was set.
    constexpr uint32_t kPolynomial = 0xEDB88320;   // reflected
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (uint32_t bit = 0; bit < kBitsPerByte; ++bit)
            crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::vector<uint8_t>* v, uint32_t x)
{
    uint8_t b[4];
    jmsg_put_be32(b, x);
    v->insert(v->end(), b, b + 4);
}

}  // namespace

// Zeroing the whole message clears RxStatus and every other field. The identifier fills the first
// kIdField bytes big-endian. With size 0, data may be null because the copy is skipped.
void SetMessage(PASSTHRU_MSG* msg, unsigned long id, const uint8_t* data, size_t size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = ISO15765;
    msg->TxFlags = kTxFlags;
    msg->Data[0] = (uint8_t)(id >> 24);
    msg->Data[1] = (uint8_t)(id >> 16);
    msg->Data[2] = (uint8_t)(id >> 8);
    msg->Data[3] = (uint8_t)id;
    if (size > 0)
        memcpy(&msg->Data[kIdField], data, size);
    msg->DataSize = kIdField + (unsigned long)size;
}

bool IsAnswer(const PASSTHRU_MSG& msg)
{
    // Rejects transmit echoes and start-of-message indications, needs at least the identifier
    // bytes, and accepts only kResponseId.
    return (msg.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0 && msg.DataSize >= kIdField &&
           MessageId(msg) == kResponseId;
}

std::vector<uint8_t> MakeImage(uint32_t bytes)
{
    // xorshift32 with shifts 13, 17 and 5, keeping the top byte of each state. The same seed
    // always gives the same image.
    std::vector<uint8_t> image(bytes);
    uint32_t x = kImageSeed;
    for (uint8_t& b : image) {
        // xorshift32: no runs of erased bytes for a failed write to hide in.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)(x >> 24);
    }
    return image;
}

std::string LastError(const Api0404& api)
{
    // Starts empty, so the result is "" if GetLastError writes nothing.
    char text[kErrorTextSize] = "";
    api.GetLastError(text);
    return text;
}

bool OpenChannel(const Api0404& api, const char* port, unsigned long rate, unsigned long* device,
                 unsigned long* channel, std::string* error)
{
    // A failed open or connect zeroes the id it failed to get, so Rig's destructor skips closing
    // it. A failed filter leaves both ids set, so the destructor still disconnects and closes.
    if (api.Open((void*)port, device) != STATUS_NOERROR) {
        *device = 0;
        *error = "PassThruOpen: " + LastError(api);
        return false;
    }
    if (api.Connect(*device, ISO15765, 0, rate, channel) != STATUS_NOERROR) {
        *channel = 0;
        *error = "PassThruConnect: " + LastError(api);
        return false;
    }
    auto mask = std::make_unique<PASSTHRU_MSG>();
    auto pattern = std::make_unique<PASSTHRU_MSG>();
    auto flow = std::make_unique<PASSTHRU_MSG>();
    SetMessage(mask.get(), 0xFFFFFFFF, nullptr, 0);
    SetMessage(pattern.get(), kResponseId, nullptr, 0);
    SetMessage(flow.get(), kRequestId, nullptr, 0);
    unsigned long filter = 0;
    // The all-ones mask over the identifier bytes matches only kResponseId, and kRequestId is the
    // identifier our flow control is sent on. The filter id is dropped, so the filter lasts as
    // long as the channel.
    if (api.StartMsgFilter(*channel, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), flow.get(),
                           &filter) != STATUS_NOERROR) {
        *error = "PassThruStartMsgFilter: " + LastError(api);
        return false;
    }
    return true;
}

bool FlashSession(Client& c, const Target& target, const std::vector<uint8_t>& image,
                  SessionTimes* times)
{
    std::vector<uint8_t> a;
    const Clock::time_point session_start = Clock::now();
    if (!Exchange(c, {SID_SESSION, SESSION_PROGRAMMING},
                  {SID_SESSION + POSITIVE, SESSION_PROGRAMMING}, &a))
        return false;

    if (!Exchange(c, {SID_SECURITY, SECURITY_SEED}, {SID_SECURITY + POSITIVE, SECURITY_SEED}, &a))
        return false;
    if (a.size() != kSeedAnswerBytes) {
        c.error = "seed answer " + Hex(a, kShownBytes);
        return false;
    }
    const uint32_t seed = jmsg_get_be32(&a[kSeedAt]);
    // The key is seed XOR key_mask, big-endian: seed 0x12345678 with mask 0x0000FFFF gives
    // 0x1234A987.
    if (seed != 0) {   // 0: unlocked already
        std::vector<uint8_t> key = {SID_SECURITY, SECURITY_KEY};
        PutBe32(&key, seed ^ target.key_mask);
        if (!Exchange(c, key, {SID_SECURITY + POSITIVE, SECURITY_KEY}, &a))
            return false;
    }

    if (!Exchange(c, {SID_ROUTINE, ROUTINE_START, kEraseRoutine[0], kEraseRoutine[1]},
                  {SID_ROUTINE + POSITIVE, ROUTINE_START, kEraseRoutine[0], kEraseRoutine[1],
                   ROUTINE_DONE},
                  &a))
        return false;

    // 34 00 44, then the 4-byte address and the 4-byte size. For 256 KB the size bytes are 00 04
    // 00 00.
    std::vector<uint8_t> download = {SID_DOWNLOAD, DATA_FORMAT_PLAIN, ADDRESS_AND_LENGTH_4_4};
    PutBe32(&download, target.memory_address);
    PutBe32(&download, (uint32_t)image.size());
    if (!Exchange(c, download, {SID_DOWNLOAD + POSITIVE, LENGTH_FORMAT_2}, &a))
        return false;
    // An answer too short for the length gives 0 and is rejected. The length must cover each
    // 1026-byte request: 2 head bytes plus 1024 of data.
    const uint32_t max_block = a.size() >= kBlockLengthAt + 2
                                   ? (uint32_t)(a[kBlockLengthAt] << 8 | a[kBlockLengthAt + 1])
                                   : 0;
    if (max_block < kBlockData + kTransferHead) {
        c.error = "the ECU takes blocks of " + std::to_string(max_block) + " bytes";
        return false;
    }

    std::vector<uint8_t> block(kTransferHead + kBlockData);
    block[0] = SID_TRANSFER;
    const uint32_t blocks = (uint32_t)(image.size() / kBlockData);
    // Timed from before the first 36 request to after the last 76 answer.
    const Clock::time_point transfer_start = Clock::now();
    for (uint32_t n = 0; n < blocks; ++n) {
        // For block n = 255, counter = 256 truncates to 0x00.
        const uint8_t counter = (uint8_t)(n + 1);   // from 01, wrapping to 00
        block[1] = counter;
        std::copy(image.begin() + (ptrdiff_t)(n * kBlockData),
                  image.begin() + (ptrdiff_t)((n + 1) * kBlockData), block.begin() + kTransferHead);
        if (!Exchange(c, block, {SID_TRANSFER + POSITIVE, counter}, &a)) {
            c.error = "block " + std::to_string(n + 1) + ": " + c.error;
            return false;
        }
    }
    times->transfer_s = std::chrono::duration<double>(Clock::now() - transfer_start).count();

    if (!Exchange(c, {SID_EXIT}, {SID_EXIT + POSITIVE}, &a))
        return false;
    if (!Exchange(c, {SID_ROUTINE, ROUTINE_START, kCheckRoutine[0], kCheckRoutine[1]},
                  {SID_ROUTINE + POSITIVE, ROUTINE_START, kCheckRoutine[0], kCheckRoutine[1]}, &a))
        return false;
    const uint32_t sent = Crc32(image);
    // An answer that is not exactly 8 bytes takes the inverse of the image's CRC, which forces the
    // mismatch path.
    const uint32_t taken = a.size() == kCheckAnswerBytes ? jmsg_get_be32(&a[kCrcAt]) : ~sent;
    if (taken != sent) {
        char text[96];
        snprintf(text, sizeof text, "the ECU's CRC-32 is %08X, the image's %08X (%s)",
                 (unsigned)taken, (unsigned)sent, Hex(a, kShownBytes).c_str());
        c.error = text;
        return false;
    }
    if (!Exchange(c, {SID_RESET, RESET_HARD}, {SID_RESET + POSITIVE, RESET_HARD}, &a))
        return false;
    // session_s is written only on full success, and includes the reset's answer. transfer_s has
    // already been written above even if a later step failed.
    times->session_s = std::chrono::duration<double>(Clock::now() - session_start).count();
    return true;
}

}  // namespace flash
