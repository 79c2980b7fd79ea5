// The setup records of the lines: one CAN_SETUP per CAN bus and one ISO_SETUP
// for the K-line. They are kept on the host in these structs and travel to
// the interface packed byte by byte, multi-byte fields least significant byte
// first, in the record layouts below.
#pragma once

#include <stdint.h>

enum : uint32_t {
    CAN_SETUP_SIZE = 16,
    ISO_SETUP_SIZE = 56,
};

struct CAN_SETUP {
    uint32_t baud_rate;                  // bytes 0-3
    uint8_t bit_sample_point_percent;    // 4
    uint8_t sync_jump_width_percent;     // 5
    uint8_t iso15765_block_size;         // 6: announced in our flow-control frames
    uint8_t iso15765_separation_time;    // 7: announced in our flow-control frames
    uint8_t iso15765_bs_tx_override;     // 8: 0xFF = the receiver's block size
    uint8_t iso15765_stmin_tx_override;  // 9: 0xFF = the receiver's STmin
    uint8_t iso15765_wft_max;            // 10
    uint16_t interframe_delay;           // 12-13 (11 and 14-15 are padding, sent as 0)
};

struct ISO_SETUP {
    uint32_t baud_rate;   // bytes 0-3
    uint8_t init_address; // 4
    uint8_t init_type;    // 5: 0x80 no checksum, 0x40 connect option, 0x20/0x10 init request
    uint16_t p1_min, p1_max, p2_min, p2_max, p3_min, p3_max, p4_min, p4_max;  // 6-21
    uint16_t p5_min, p5_max;                                                  // 22-25
    uint16_t w0_min, w0_max, w1_min, w1_max, w2_min, w2_max;                  // 26-37
    uint16_t w3_min, w3_max, w4_min, w4_max, w5_min, w5_max;                  // 38-49
    uint16_t tini_l;      // 50-51
    uint16_t twup;        // 52-53
    uint8_t parity;       // 54
    uint8_t data_bits;    // 55
};

// The record in its wire form.
void PackCanSetup(const CAN_SETUP* setup, uint8_t out[CAN_SETUP_SIZE]);
void PackIsoSetup(const ISO_SETUP* setup, uint8_t out[ISO_SETUP_SIZE]);
