// The printer status word: what the model's decoders make of a status reply or
// an automatic status block, kept by the shared device and read by the
// printer and drawer services. A set bit means the condition holds; -1 (all
// bits) means there is no valid status.
#pragma once

typedef int PrinterStatus;

enum : PrinterStatus {
    STATUS_COVER_OPEN = 0x1,
    STATUS_PAPER_EMPTY = 0x2,
    STATUS_PAPER_NEAR_END = 0x4,
    STATUS_DRAWER_PIN = 0x8,  // level of the drawer kick-out connector
    STATUS_ERROR = 0x10,      // set whenever any other bit of 0x1F0 is
    STATUS_CUTTER_ERROR = 0x20,
    STATUS_UNRECOVERABLE_ERROR = 0x40,
    STATUS_AUTORECOVER_ERROR = 0x80,
    STATUS_NOT_READY = 0x400,
    STATUS_FEED_BUTTON = 0x800,
    STATUS_ASB_BIT0 = 0x1000,  // bit 0 of the first byte of a four-byte block
    STATUS_PAPER_JAM = 0x2000,
    STATUS_VOLTAGE_ERROR = 0x4000,
    STATUS_OFFLINE = 0x8000,
    STATUS_PRESENTER_JAM = 0x10000,
    STATUS_AUTO_PAPER_ON = 0x20000,
    STATUS_PAPER_MATCH = 0x40000,
};
