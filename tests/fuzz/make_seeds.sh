#!/bin/sh
# Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.
# Each seed is given in hexadecimal with its layout spelt out; the layouts
# are described at the top of receive_fuzz.cpp and api_fuzz.cpp. The files
# are committed; run this again after changing a seed here.
set -e
cd "$(dirname "$0")"

# seed FILE HEX...: the bytes, spaces ignored.
seed() {
    file=$1
    shift
    mkdir -p "$(dirname "$file")"
    hex=$(echo "$*" | tr -d ' ')
    : >"$file"
    while [ -n "$hex" ]; do
        rest=${hex#??}
        pair=${hex%"$rest"}
        hex=$rest
        # shellcheck disable=SC2059
        printf "\\$(printf '%03o' "0x$pair")" >>"$file"
    done
}

R=corpus/fuzz_receive
# A version reply (53.61) arriving in one read.
seed $R/version_reply \
    00 00 \
    09  00 02 F2 0D 00 00 00 00 35 3D
# CAN and ISO 15765 connected; a pass filter for 0x7E8 on CAN (slot 0) and a
# flow-control filter 0x7E8/0x7E0 on ISO 15765 (slot 1); a frame from 0x7E8,
# an ISO 15765 echo, a frame the filters do not take, a medium-speed frame.
seed $R/bus_frames \
    0C 04 \
    10 20  FF FF  07 E8 \
    B1 21  FF FF  07 E8  07 E0 \
    11  00 0A 12 00 00 01 02 03  07 E8 02 01 00 00 00 00 00 00 \
    11  00 0A 22 05 00 01 02 04  07 E0 30 00 00 00 00 00 00 00 \
    0B  00 04 12 00 00 01 02 05  07 DF 01 3E \
    0B  00 04 32 00 00 01 02 06  07 E8 01 3E
# Messages split across reads: three header bytes left at the port, then five
# more and a read, then the rest; a K-line piece of 12 bytes cut after its
# header; a 200-byte memory reply arriving in three 64-byte steps and the rest.
seed $R/split_messages \
    08 00 \
    82  00 0C 92 \
    04  00 00 00 00 05 \
    0B  01 02 03 04 05 06 07 08 09 0A 0B 0C \
    07  00 C8 E2 00 00 00 00 00 \
    40  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \
        10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \
        20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F \
        30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F \
    40  40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F \
        50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F \
        60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F \
        70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F \
    40  80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F \
        90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F \
        A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \
        B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF \
    07  C0 C1 C2 C3 C4 C5 C6 C7 \
    C0
# Reports and replies with the debug channel open: a K-line stop report, an
# overflow report for the medium-speed bus, an analogue and a digital reply,
# a reply for an input that does not exist, a write from the interface.
seed $R/reports_traced \
    FF 01 \
    07  00 00 91 00 00 00 00 00 \
    08  00 01 F2 40 00 00 00 00 35 \
    0A  00 03 B2 00 00 00 00 00 02 34 12 \
    09  00 02 D2 00 00 00 00 00 01 01 \
    0A  00 03 B2 00 00 00 00 00 20 00 00 \
    07  00 00 13 07 00 00 00 00
# A read that fails and a read with no port while a message waits half-way.
seed $R/failing_reads \
    00 00 \
    83  00 02 F2 0D \
    C1 \
    C2 \
    05  00 00 00 00 35 3D \
    C0
# A full queue: ISO 9141 connected, the K-line queue preloaded with 256 - 4
# records and its next record at index 256 - 8; six K-line messages (the last
# five by the repeat step), so the ring wraps and the queue overflows once.
seed $R/queue_full \
    01 10 \
    40 24 \
    07  00 00 92 00 00 00 00 00 \
    FF 04 \
    C0
# Every bus queue preloaded with 3 free records, head at the ring's end; CAN
# and ISO 15765 echoes on each bus, repeated past the free records.
seed $R/bus_queues_full \
    FF 10 \
    3F 03 \
    07  00 00 22 05 00 00 00 00 \
    07  00 00 42 05 00 00 00 00 \
    07  00 00 82 05 00 00 00 00 \
    FF 05 \
    C0

# Reading as the stream arrives: ISO 15765 connected with a flow-control
# filter for 0x7E8; a first frame of 20 bytes, a read of the indication, the
# consecutive frames, a read of the whole message, a read on every channel.
seed $R/reads_interleaved \
    08 02 \
    B1 21  FF FF  07 E8  07 E0 \
    11  00 0A 22 00 00 01 02 03  07 E8 10 14 01 02 03 04 05 06 \
    C3 03 02 \
    11  00 0A 22 00 00 01 02 04  07 E8 21 07 08 09 0A 0B 0C 0D \
    11  00 0A 22 00 00 01 02 05  07 E8 22 0E 0F 10 11 12 13 14 \
    C3 03 04 \
    C3 02 08 \
    C3 00 08

A=corpus/fuzz_api
# Ops: 00 open, 01 close, 02 read version, 03 last error, 04 bus frame,
# 05 K-line, 06 report, 07 raw message, 08 model fault, 09 silence/clear,
# 0A port fault, 0B advance, 0C unplug/replug, 0D small calls, 0E connect,
# 0F disconnect, 10 write, 11 periodic, 12 ioctl, 13 filter, 14 read,
# 15 programming voltage and memory.
# Registry key, interface on COM7: open by name, read the version, the last
# error, close.
seed $A/open_version_close \
    01 02 02 00 \
    00 02 \
    02 00 \
    03 00 \
    01 00 00 00 07
# Older firmware on COM1000: the version read updates it; a second read with a
# null pointer.
seed $A/update \
    10 09 02 00 \
    02 00 \
    02 01 \
    03 00
# Bluetooth port COM16 with Debug and SuppressPopups, channels CAN and
# ISO 15765 set: open, traffic from the buses and the K-line, reports, the
# version, close.
seed $A/bluetooth_traffic \
    0F 04 03 0C \
    00 00 \
    04 00 00 00 00 07 E8 08 02 01 00 00 00 00 00 00 \
    05 00 05 01 02 03 04 05 \
    06 01 \
    06 00 35 \
    02 00 \
    01 00 00 00 10
# Faults: a corrupt size byte, a failing write, a raw version reply of three
# bytes, an unplugged interface, an open of COM0x0A beside a silent port.
seed $A/faults \
    21 03 02 00 \
    08 02 00 05 \
    02 00 \
    0A 01 00 \
    07 00 F2 0D 03 35 3D 00 \
    02 00 \
    0C 01 \
    00 04 04 30 78 30 41 \
    03 00 \
    0C 00 \
    00 02 \
    0D 00 00 00 2A
# No interface answers: a name that is not a COM port, a silent port, the
# not-detected box once, the last error.
seed $A/not_detected \
    21 00 00 00 \
    0C 01 \
    00 06 04 55 53 42 31 \
    00 00 \
    03 00 \
    03 01 \
    01 00 00 00 00
# Port names: a number beyond 32 bits, a negative one, "COM" alone (the whole
# scan), a close, a lower-case name (scan as before), the last error.
seed $A/port_names \
    05 02 02 00 \
    00 04 0B 39 39 39 39 39 39 39 39 39 39 39 \
    00 04 02 2D 31 \
    00 04 00 \
    01 00 00 00 07 \
    00 06 04 63 6F 6D 37 \
    03 00
# Channels: connect CAN and ISO 15765, write a CAN frame (4 ID bytes) and an
# ISO 15765 message of 12 bytes, start a periodic CAN frame, suspend, resume,
# stop it, disconnect both, write on the disconnected channel.
seed $A/channels_write_periodic \
    01 09 02 00 \
    00 02 \
    0E 0A 00 00 00 00 \
    0E 0C 00 00 00 00 \
    10 02 01 14  05 00 00 00 00 02 06  00 00 07 DF 02 01 \
    10 03 01 28  06 00 00 00 40 05 0C  00 00 07 E0 01 02 03 04 05 06 07 08 \
    11 00 02 14 00  05 00 00 00 00 02 06  00 00 07 DF 02 01 \
    11 12 02 00 00 \
    11 13 02 00 00 \
    11 11 02 00 00 \
    0F 02 \
    0F 03 \
    10 02 01 00  05 00 00 00 00 02 04  00 00 07 DF
# Channel operations on foreign channel IDs, null pointers and data sizes
# beyond the record, with the interface going silent between calls.
seed $A/channels_abuse \
    01 09 02 00 \
    0E 01 00 00 00 00 \
    0E 8A FF FF FF FF 00 00 00 00 \
    0E 0A 00 00 01 00 \
    10 8E FF FF FF FF 01 00  05 00 00 00 00 0B 00 \
    10 02 41 00 \
    10 02 81 00  05 00 00 00 00 0A 00 \
    09 01 \
    10 02 01 02  05 00 00 00 00 02 04  00 00 07 DF \
    11 10 02 00 00 \
    11 21 02 01 FF FF FF FF \
    0F 8E 00 00 00 20
# Configuration and filters on a connected ISO 15765 channel: SET_CONFIG of
# ISO15765_BS and STMIN and an unknown parameter, GET_CONFIG of DATA_RATE, a
# flow-control filter, READ_VBATT, CLEAR_RX_BUFFER, CLEAR_MSG_FILTERS, a
# raw control ID, the filter stopped twice.
seed $A/config_filters \
    01 09 02 00 \
    0E 0C 00 00 00 00 \
    12 03 01 03  1C 00 00 00 08  1D 00 00 00 14  AB 00 00 00 99 00 00 00 01 \
    12 03 00 01  00 00 00 00 00 \
    13 03 0C  06 00 00 00 00 02 04 FF FF FF FF  06 00 00 00 00 02 04 00 00 07 E8  06 00 00 00 00 02 04 00 00 07 E0 \
    12 00 02 \
    12 03 06 \
    13 03 01 00 \
    12 03 08 \
    12 03 80 00 01 05 00 \
    13 03 01 00
# Reading: connect CAN with a pass filter for everything, frames from the
# bus, reads of 0, 1 and 4 messages, a read with a null count, a read on a
# foreign channel.
seed $A/reads \
    01 09 02 00 \
    0E 0A 00 00 00 00 \
    13 02 44  05 00 00 00 00 02 04 00 00 00 00  05 00 00 00 00 02 04 00 00 00 00 \
    04 00 00 00 00 07 E8 08 02 01 00 00 00 00 00 00 \
    04 00 00 00 00 07 E9 03 01 02 03 \
    14 02 00 00 \
    14 02 01 02 \
    14 02 04 00 \
    14 02 81 00 \
    14 8E FF FF FF FF 02 00
# Programming voltage on pin 13 (12.5 V) and on pin 0, memory read at 0x2000,
# a write of four bytes at 0x10000 and the read back, a read of any length
# into a null buffer, a write of 600 bytes.
seed $A/memory \
    01 09 02 00 \
    15 00 0D 00 00 30 D4 \
    15 00 00 00 00 30 D4 \
    15 01 00 00 20 00 00 10 00 00 00 00 \
    15 02 00 01 00 00 00 04 00 00 00 00 DE AD BE EF \
    15 01 00 01 00 00 00 04 00 00 00 00 \
    15 82 00 00 00 00 FF FF FF FF 00 00 00 00 \
    15 02 00 00 30 00 02 58 00 00 00 00

# fuzz_slcan: lines as a client sends them (the layout is the text itself).
S=corpus/fuzz_slcan
mkdir -p $S
printf 'S6\rO\rt7E080210010000000000\rC\r' >$S/open_send_close
printf 'Z1\rX1\rT18DA10F180322F190AAAAAAAA\rr1234\rR123456788\r' >$S/extended_remote
printf 'M00000000\rmFFFFFFFF\rV\rN\rF\rL\rS9\r\n\r' >$S/settings

# fuzz_candump_log: log files as candump -L and python-can write them (the
# layout is the text itself): a diagnostic session with a segmented answer,
# its flow control and background; 29-bit and extended addressing; a
# response-pending answer; an error frame and a refused line.
S=corpus/fuzz_candump_log
mkdir -p $S
printf '%s\n' '(1765790000.001270) hs 0C9#800BB80000000001' '(1765790000.050270) hs 7E0#0322F190AAAAAAAA' \
    '(1765790000.052540) hs 7E8#101462F190565845' '(1765790000.052810) hs 7E0#3000000000000000' \
    '(1765790000.053080) hs 7E8#214C53494D303030' '(1765790000.053350) hs 7E8#223030303030303030' \
    '(1765790000.053620) hs 7E8#2330303031AAAAAA' '(1765790000.060000) ms 2F1#0010000001' >$S/session
printf '%s\n' '(0.100000) hs 18DA10F1#0322F190AAAAAAAA R' '(0.102000) hs 18DAF110#037F2231AAAAAAAA R' \
    '(0.200000) hs 6F1#400322F190AAAAAA T' '(0.202000) hs 640#F1037F2231AAAAAA R' \
    '(0.300000) hs 7E0#043101FF00AAAAAA' '(0.302000) hs 7E8#037F3178AAAAAAAA' \
    '(0.502000) hs 7E8#057101FF0000AAAA' '(0.600000) can0 20000080#0000000000000000' >$S/addressing
printf '(0.1) hs 7E0#R\n' >$S/remote
printf '(0.1) hs 7E0##10011\n' >$S/fd

# fuzz_asc_log: ASC files: python-can's writer's output, and the decimal
# dialect with statistics, chip states and a CAN FD error frame.
S=corpus/fuzz_asc_log
mkdir -p $S
printf '%s\n' 'date Mon Dec 14 06:12:01.123 pm 2026' 'base hex  timestamps absolute' 'internal events logged' \
    'Begin Triggerblock Mon Dec 14 06:12:01.123 pm 2026' ' 0.000000 Start of measurement' \
    ' 0.001270 1  0C9             Rx   d 8 80 0B B8 00 00 00 00 01' \
    ' 0.050270 1  7E0             Rx   d 8 03 22 F1 90 AA AA AA AA' \
    ' 0.052540 1  7E8             Rx   d 8 03 62 F1 90 AA AA AA AA' \
    ' 0.100000 2  18DAF110x       Tx   d 3 01 02 03' ' 0.200000 1  ErrorFrame' 'End TriggerBlock' >$S/python_can
printf '%s\n' '// a comment' 'no internal events logged' 'base dec timestamps relative' \
    '   1.500000 1  2016  Rx   d 2 255 16  Length = 228000 BitCount = 118 ID = 2016' \
    '   1.600000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%' '   1.700000 CAN 1 Status:chip status error active' \
    '   1.800000 CANFD 1 Rx ErrorFrame' '   1.900000 3  271321104x  Tx   d 1 7' '   2.000000 1  2024  Rx   r' >$S/dialects
# A channel of many digits, longer than any fixed line of the writer.
printf '%s\n' 'base hex  timestamps absolute' \
    " 0.001270 1$(printf '8%.0s' $(seq 1 128))  7E8             Rx   d 4 03 62 F1 90" >$S/long_channel

# fuzz_debug_line: the first byte is the size of the pieces the stream
# arrives in, less one (0x40: 65 bytes); the rest a session's debug lines.
D=corpus/fuzz_debug_line
mkdir -p $D
printf '\100A 7 123 PassThruConnect(6, 00000000, pChID)\r\nD 7 100 Looking for Vexilor on COM7 port\r\nM 7 101 (00000A00) 00 02 F2 0D 35 3D\r\nC 7 120 (64000000) 00 0A 23 05 07 E0 03 22 F1 90 00 00 00 00\r\nM 7 121 (00000F00) 00 0A 22 00 07 E8 10 14 62 F1 90 56 49 4E\r\n' >$D/session
printf '\007C 7 1 (00000000) 00 00 F3 20\r\nC 7 2 (00000000) 00 00 F3 40\r\nM 7 3 (00000280) 00 04 32 05 07 DF 01 00\r\nM -1 -2147483648 (00001000) 00 0C 72 10 18 DA F1 10 03 62 F1 90 AA AA AA AA\r\nA 99999999999999999999 1 x\r\n' >$D/loopback_numbers
