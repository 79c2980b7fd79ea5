// The controls of PassThruIoctl other than the configuration parameters and
// the buffer clearing: analogue and digital lines, the K-line
// initialisations, clearing periodic messages and filters, the time-stamp
// controls and the CAN flow-control setup.
#pragma once

#include <stdint.h>

enum : int32_t { IOCTL_NOT_HANDLED = -1 };

// Waits and sizes of the controls.
enum : uint32_t {
    ADC_READ_LIMIT_MS = 499,        // the analogue answer is awaited while no more has passed
    DIO_READ_LIMIT_MS = 99,         // the digital answer likewise
    ADC_NO_READING = 0xFFFF,        // AdcReadings entry awaiting an answer
    DIO_NO_READING = 0xFF,          // DioReadings entry awaiting an answer
    ADC_MV_PER_STEP = 10,           // an analogue reading counts in 10 mV steps
    DIO_WRITE_SIZE = 2,             // line, value
    LINK_RETRY_PAUSE_MS = 10,       // after a failed read of the link, so a dead port is not spun on
    FIVE_BAUD_INIT_LIMIT_MS = 4999, // key bytes are awaited while no more has passed
    FAST_INIT_LIMIT_MS = 999,       // the answer to the fast initialisation's message likewise
    INIT_READ_TIMEOUT_MS = 100,     // one read of the channel while an initialisation waits
    FAST_INIT_WRITE_TIMEOUT_MS = 500,
};

// init_type of the K-line setup record: bit 7 (no checksum) is kept, bits 0-6
// carry an initialisation request only while it is being sent.
enum : uint8_t {
    ISO_INIT_NO_CHECKSUM = 0x80,
    ISO_INIT_FIVE_BAUD = 0x20,
    ISO_INIT_FAST = 0x10,
};

// Analogue input numbers of the interface.
enum : uint8_t {
    ADC_INPUT_PROG_VOLTAGE = 0,
    ADC_INPUT_VBATT = 1,
    ADC_INPUT_CH1 = 2,
    ADC_INPUT_CH2 = 3,
};

// Runs the control after the common entry of PassThruIoctl has passed it;
// IOCTL_NOT_HANDLED when IoctlID is not one of these controls. A control that
// reads pOutput or pInput refuses a null one with ERR_NULL_PARAMETER before
// anything is sent. Values passed through pOutput and pInput are the J2534
// `unsigned long` of the public header.
int32_t IoctlControl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
