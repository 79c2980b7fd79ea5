// Wire form of the setup records.
#include "passthru/setup.h"

namespace {

// Stores v least significant byte first and returns the position just past it, so 0x1234 becomes
// 34 12.
uint8_t* put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

// Writes the low half, then the high half, so 0x12345678 becomes 78 56 34 12.
uint8_t* put32(uint8_t* p, uint32_t v)
{
    p = put16(p, (uint16_t)v);
    return put16(p, (uint16_t)(v >> 16));
}

}  // namespace

void PackCanSetup(const CAN_SETUP* s, uint8_t out[CAN_SETUP_SIZE])
{
    uint8_t* p = put32(out, s->baud_rate);
    *p++ = s->bit_sample_point_percent;
    *p++ = s->sync_jump_width_percent;
    *p++ = s->iso15765_block_size;
    *p++ = s->iso15765_separation_time;
    *p++ = s->iso15765_bs_tx_override;
    *p++ = s->iso15765_stmin_tx_override;
    *p++ = s->iso15765_wft_max;
    *p++ = 0;
    // The interframe delay lands at bytes 12-13, after the zero padding byte 11, and bytes 14-15
    // are written as zero.
    p = put16(p, s->interframe_delay);
    put16(p, 0);
}

void PackIsoSetup(const ISO_SETUP* s, uint8_t out[ISO_SETUP_SIZE])
{
    uint8_t* p = put32(out, s->baud_rate);
    *p++ = s->init_address;
    *p++ = s->init_type;
    // The order of this list is the wire order: 24 values of two bytes each fill bytes 6 through
    // 53.
    const uint16_t fields[] = {
        s->p1_min, s->p1_max, s->p2_min, s->p2_max, s->p3_min, s->p3_max, s->p4_min, s->p4_max,
        s->p5_min, s->p5_max, s->w0_min, s->w0_max, s->w1_min, s->w1_max, s->w2_min, s->w2_max,
        s->w3_min, s->w3_max, s->w4_min, s->w4_max, s->w5_min, s->w5_max, s->tini_l, s->twup,
    };
    // After the loop p stands at byte 54, so parity and data bits end the record at 56 bytes.
    for (uint16_t v : fields)
        p = put16(p, v);
    *p++ = s->parity;
    *p = s->data_bits;
}
