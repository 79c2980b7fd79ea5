// The version operation, which in this system also brings the interface's
// firmware up to the carried image: version read, update mode, the image in
// 128-byte blocks, the finish message, the wait, the version read again.
// Also the two small exported helpers VerifyZorbBuild and PassThruGetPointer.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t {
    VERSION_TEXT_SIZE = 6,           // "NN.NN" and a terminator: the least a caller's buffer holds
    VERSION_FULL_SIZE = 24,          // any pair of 32-bit parts, before the cut
    VERSION_REPLY_LIMIT_MS = 4999,   // a version wait ends once more than this has passed,
                                     // which makes a 5000 ms window
    UPDATE_MODE_WAIT_MS = 500,       // after the update-mode command
    UPDATE_FINISH_BYTES_PER_MS = 30, // after the finish message: image size / 30 ms
    RECEIVE_RETRY_PAUSE_MS = 10,     // after a failed read, so a dead port is not spun on
    PROGRESS_SLICE_MS = 250,         // the finish wait is reported in slices this long
    DLL_MAJOR_VERSION = 2,
    DLL_MINOR_VERSION = 49,
    IMAGE_BLOCK_MSG_SIZE = (uint32_t)MEM_RW_HEAD_SIZE + (uint32_t)JMSG_IMAGE_BLOCK,  // 136 data bytes
    IMAGE_FINISH_MSG_SIZE = MEM_RW_HEAD_SIZE,                    // address and length
    IMAGE_PAD_BYTE = 0xFF,           // fills a last block beyond the end of an image
};

#define API_VERSION_TEXT "02.02"

// Progress of an update, for a program that wants to show it. Null by default;
// the library itself prints nothing.
enum : uint32_t {
    UPDATE_STAGE_BLOCKS = 1,        // done = blocks sent, total = blocks of the image
    UPDATE_STAGE_FINISH_WAIT = 2,   // done = milliseconds waited, total = the whole wait
};
typedef void (*UpdateProgressFn)(uint32_t stage, uint32_t done, uint32_t total);
extern UpdateProgressFn UpdateProgress;

// What the last ZorbReadVersion did, for a program that explains a failure:
// the step that failed (VERSION_STEP_NONE when none did), whether the image
// went out, and the version numbers of the last version reply (the texts
// are cut to five characters, the numbers are whole).
enum : uint32_t {
    VERSION_STEP_NONE = 0,
    VERSION_STEP_CONNECT,                // no interface found
    VERSION_STEP_POINTERS,               // a null text pointer
    VERSION_STEP_REQUEST,                // the version request could not be sent
    VERSION_STEP_REPLY,                  // no version reply within the window
    VERSION_STEP_REQUEST_AFTER_UPDATE,   // the same after the image was sent
    VERSION_STEP_REPLY_AFTER_UPDATE,
};
struct VersionReadOutcome {
    uint32_t failed_step;
    bool image_sent;
    bool version_known;    // a version reply arrived; its numbers follow
    uint8_t major;
    uint8_t minor;
};
extern VersionReadOutcome LastVersionRead;

// Internal form of PassThruReadVersion: texts into buffers of at least
// VERSION_TEXT_SIZE characters. Returns 0, 4, 7 or 8.
int32_t ZorbReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);

// The versions alone, for a front end whose applications ask for them in
// the middle of a session: the firmware version the interface reports and
// this library's version, as ZorbReadVersion writes them, but never an
// update. The caller writes its own API version. Returns 0, 4, 7 or 8.
int32_t ZorbReadVersionOnly(char* pFirmwareVersion, char* pDllVersion);

// Internal forms of VerifyZorbBuild (0) and PassThruGetPointer (its argument).
int32_t ZorbVerifyBuild();
int32_t ZorbGetPointer(int32_t vb_pointer);

// Number of 128-byte blocks that carry an image of `image_size` bytes.
uint32_t UpdateBlockCount(uint32_t image_size);

// The image block at `offset`: address 0x2000 + offset and length 128, both
// most significant byte first, then 128 image bytes. Bytes past `image_size`
// are IMAGE_PAD_BYTE, so a short last block never reads beyond the image.
void UpdateBuildBlock(JMSG_L* msg, const uint8_t* image, uint32_t image_size, uint32_t offset);

// The finish message: address 0x2000 and the length of all blocks sent.
void UpdateBuildFinish(JMSG_L* msg, uint32_t image_size);

// Steps of the update after the version read: update mode, every block, the
// finish message and the wait. Send results are not checked (the interface's
// answer to the version read that follows is the only confirmation).
void UpdateSendImage(const uint8_t* image, uint32_t image_size);
