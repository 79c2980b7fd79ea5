// The firmware image the updater carries and its version pair. The bytes are
// embedded by the build (a given image file, or a generated stand-in) and
// padded with 0xFF to whole 128-byte blocks, so application_program_size is
// always a multiple of the block and counts every byte that is sent.
#pragma once

#include <stdint.h>

extern const uint8_t application_program[];
extern const uint32_t application_program_size;  // padded size, bytes sent
extern const uint32_t application_image_size;    // size of the image file before padding
extern const uint8_t FW_MAJOR_VERSION;
extern const uint8_t FW_MINOR_VERSION;
