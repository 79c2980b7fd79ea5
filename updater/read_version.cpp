// PassThruReadVersion's work: read the interface's firmware version and, when
// it is not the carried image's, update the interface and read it again.
// Expects nothing but what JmsgCheckConnection sets up; leaves the port open.
// The interface's own answer to the final version read is the only
// confirmation of an update: failures while sending it go unnoticed here.
#include "updater/read_version.h"

#include <stdio.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/channel_status.h"
#include "link/discovery.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "include/j2534.h"
#include "platform/win32.h"
#include "updater/version.h"

UpdateProgressFn UpdateProgress = nullptr;
VersionReadOutcome LastVersionRead = {VERSION_STEP_NONE, false, false, 0, 0};

static void ClearMessage(JMSG_L* msg)
{
    memset(msg, 0, sizeof(*msg));
}

static uint8_t DevOp(uint8_t device, uint8_t operation)
{
    return (uint8_t)(device | operation);
}

uint32_t UpdateBlockCount(uint32_t image_size)
{
    return image_size / JMSG_IMAGE_BLOCK + (image_size % JMSG_IMAGE_BLOCK != 0 ? 1u : 0u);
}

void UpdateBuildBlock(JMSG_L* msg, const uint8_t* image, uint32_t image_size, uint32_t offset)
{
    ClearMessage(msg);
    msg->size = (uint8_t)IMAGE_BLOCK_MSG_SIZE;
    msg->dev_op = DevOp(JMSG_DEVICE_MEM, JMSG_DEV_WRITE);
    msg->flags_type = JMSG_OBJ_DATA;
    jmsg_put_be32(&msg->data[0], JMSG_IMAGE_BASE + offset);
    jmsg_put_be32(&msg->data[4], JMSG_IMAGE_BLOCK);
    uint8_t* payload = &msg->data[MEM_RW_HEAD_SIZE];
    uint32_t have = offset < image_size ? image_size - offset : 0;
    if (have > JMSG_IMAGE_BLOCK)
        have = JMSG_IMAGE_BLOCK;
    memcpy(payload, image + offset, have);
    memset(payload + have, IMAGE_PAD_BYTE, JMSG_IMAGE_BLOCK - have);
}

void UpdateBuildFinish(JMSG_L* msg, uint32_t image_size)
{
    ClearMessage(msg);
    msg->size = (uint8_t)IMAGE_FINISH_MSG_SIZE;
    msg->dev_op = DevOp(JMSG_DEVICE_MEM, JMSG_DEV_START);
    msg->flags_type = JMSG_OBJ_DATA;
    jmsg_put_be32(&msg->data[0], JMSG_IMAGE_BASE);
    // The length covers every block sent, padding included.
    jmsg_put_be32(&msg->data[4], UpdateBlockCount(image_size) * JMSG_IMAGE_BLOCK);
}

// A JMSG_L goes through JmsgSendMsgs as the only message of the batch.
static int32_t SendLong(const JMSG_L* msg)
{
    return JmsgSendMsgs(reinterpret_cast<const JMSG*>(msg), 1, JMSG_SEND_TIMEOUT);
}

// The interface finishes writing its flash while this runs; a progress hook
// sees it in slices, otherwise it is one sleep.
static void FinishWait(uint32_t wait_ms)
{
    if (!UpdateProgress) {
        Sleep(wait_ms);
        return;
    }
    uint32_t waited = 0;
    UpdateProgress(UPDATE_STAGE_FINISH_WAIT, waited, wait_ms);
    while (waited < wait_ms) {
        uint32_t slice = wait_ms - waited < PROGRESS_SLICE_MS ? wait_ms - waited : PROGRESS_SLICE_MS;
        Sleep(slice);
        waited += slice;
        UpdateProgress(UPDATE_STAGE_FINISH_WAIT, waited, wait_ms);
    }
}

void UpdateSendImage(const uint8_t* image, uint32_t image_size)
{
    JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_START, JMSG_OBJ_RESET, 0, nullptr, JMSG_SEND_TIMEOUT);
    Sleep(UPDATE_MODE_WAIT_MS);

    // No answer is awaited between blocks: the port's output flow control is
    // the only pacing.
    JMSG_L block;
    uint32_t blocks = UpdateBlockCount(image_size);
    for (uint32_t n = 0; n < blocks; n++) {
        UpdateBuildBlock(&block, image, image_size, n * JMSG_IMAGE_BLOCK);
        SendLong(&block);
        if (UpdateProgress)
            UpdateProgress(UPDATE_STAGE_BLOCKS, n + 1, blocks);
    }

    UpdateBuildFinish(&block, image_size);
    SendLong(&block);
    FinishWait(blocks * JMSG_IMAGE_BLOCK / UPDATE_FINISH_BYTES_PER_MS);
}

static int32_t RequestVersion()
{
    ZorbResponse.dev_op = 0;
    return JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr,
                       JMSG_SEND_TIMEOUT);
}

static bool AwaitVersionReply()
{
    DWORD start = GetTickCount();
    for (;;) {
        if (JmsgReceiveWithin(JmsgWaitLeft(start, VERSION_REPLY_LIMIT_MS)) != STATUS_NOERROR)
            Sleep(RECEIVE_RETRY_PAUSE_MS);
        if (JmsgSysReplyIn(JMSG_OBJ_VERSION))
            return true;
        if ((uint32_t)(GetTickCount() - start) > VERSION_REPLY_LIMIT_MS)
            return false;
    }
}

// "%02d.%02d", cut to the least buffer the caller promises (two-digit parts
// always fit).
static void WriteVersionText(char* text, uint32_t major, uint32_t minor)
{
    char full[VERSION_FULL_SIZE];
    snprintf(full, sizeof full, "%02u.%02u", (unsigned)major, (unsigned)minor);
    snprintf(text, VERSION_TEXT_SIZE, "%.*s", (int)(VERSION_TEXT_SIZE - 1), full);
}

static int32_t Failed(uint32_t step, int32_t result)
{
    LastVersionRead.failed_step = step;
    return result;
}

static void KeepVersion()
{
    LastVersionRead.version_known = true;
    LastVersionRead.major = ZorbResponse.data[0];
    LastVersionRead.minor = ZorbResponse.data[1];
}

// The revision reply is taken only when it is one: after a silent interface
// the slot still holds the version reply, whose data[2] means nothing.
int32_t ZorbReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)
{
    LastVersionRead = {VERSION_STEP_NONE, false, false, 0, 0};
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion device not connected");
        return Failed(VERSION_STEP_CONNECT, ERR_DEVICE_NOT_CONNECTED);
    }
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion null parameter");
        return Failed(VERSION_STEP_POINTERS, ERR_NULL_PARAMETER);
    }
    DbgPrintf(DBG_CALL, "PassThruReadVersion(pFW, pDLL, pAPI)");

    int32_t result = RequestVersion();
    if (result != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion: JmsgSendCmd returned %ld", (long)result);
        return Failed(VERSION_STEP_REQUEST, ERR_FAILED);
    }
    if (!AwaitVersionReply()) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion: No response");
        return Failed(VERSION_STEP_REPLY, ERR_FAILED);
    }
    KeepVersion();

    WriteVersionText(pFirmwareVersion, ZorbResponse.data[0], ZorbResponse.data[1]);
    WriteVersionText(pDllVersion, DLL_MAJOR_VERSION, DLL_MINOR_VERSION);
    snprintf(pApiVersion, VERSION_TEXT_SIZE, "%s", API_VERSION_TEXT);

    // Any other pair, older or newer, is replaced by the carried image.
    if (ZorbResponse.data[0] == FW_MAJOR_VERSION && ZorbResponse.data[1] == FW_MINOR_VERSION)
        return STATUS_NOERROR;

    UpdateSendImage(application_program, application_program_size);
    LastVersionRead.image_sent = true;
    // The interface restarts on its new firmware without the channels of
    // the session.
    ChannelsLoseAll();

    result = RequestVersion();
    if (result != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion: JmsgSendCmd returned %ld", (long)result);
        return Failed(VERSION_STEP_REQUEST_AFTER_UPDATE, ERR_FAILED);
    }
    // Silence after the update leaves the texts as read before it.
    if (!AwaitVersionReply())
        return Failed(VERSION_STEP_REPLY_AFTER_UPDATE, ERR_FAILED);
    KeepVersion();

    WriteVersionText(pFirmwareVersion, ZorbResponse.data[0], ZorbResponse.data[1]);
    JmsgReadRevision();
    return STATUS_NOERROR;
}

int32_t ZorbReadVersionOnly(char* pFirmwareVersion, char* pDllVersion)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!pFirmwareVersion || !pDllVersion) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion null parameter");
        return ERR_NULL_PARAMETER;
    }
    DbgPrintf(DBG_CALL, "PassThruReadVersion(pFW, pDLL, pAPI)");

    int32_t result = RequestVersion();
    if (result != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion: JmsgSendCmd returned %ld", (long)result);
        return ERR_FAILED;
    }
    if (!AwaitVersionReply()) {
        DbgPrintf(DBG_ERROR, "PassThruReadVersion: No response");
        return ERR_FAILED;
    }
    WriteVersionText(pFirmwareVersion, ZorbResponse.data[0], ZorbResponse.data[1]);
    WriteVersionText(pDllVersion, DLL_MAJOR_VERSION, DLL_MINOR_VERSION);
    return STATUS_NOERROR;
}

int32_t ZorbVerifyBuild()
{
    return 0;
}

int32_t ZorbGetPointer(int32_t vb_pointer)
{
    return vb_pointer;
}
