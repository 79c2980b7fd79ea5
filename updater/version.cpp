// Definitions of the carried image. firmware_image.inc is written by
// updater/firmware/embed_image.cmake at build time; see there for the stand-in
// and the padding.
#include "updater/version.h"

#include "link/jmsg.h"

#include "firmware_image.inc"

const uint8_t application_program[] = {
#define FIRMWARE_IMAGE_WANT_BYTES
#include "firmware_image.inc"
#undef FIRMWARE_IMAGE_WANT_BYTES
};

const uint32_t application_program_size = sizeof(application_program);
const uint32_t application_image_size = FIRMWARE_IMAGE_SOURCE_SIZE;
const uint8_t FW_MAJOR_VERSION = FIRMWARE_IMAGE_MAJOR;
const uint8_t FW_MINOR_VERSION = FIRMWARE_IMAGE_MINOR;

static_assert(sizeof(application_program) == FIRMWARE_IMAGE_PADDED_SIZE, "image embedded whole");
static_assert(FIRMWARE_IMAGE_PADDED_SIZE % JMSG_IMAGE_BLOCK == 0, "image padded to whole blocks");
