// Status replies and automatic status blocks into PrinterStatus words.
#include "catalogue.h"
#include "printerstatus.h"

#include <cstddef>

namespace {

bool bit(unsigned char b, int n)
{
    return (b >> n) & 1;
}

// Whether byte i of a block may hold b; false ends the block.
bool fourByteByteFits(int i, unsigned char b, bool paperMatchInByte2)
{
    // Byte 0 must have bit 4 set and bits 1 and 7 clear. Every later byte must have bits 4 and 7
    // clear.
    switch (i) {
    case 0: return (b & 0x92) == 0x10;
    case 1: return (b & 0x90) == 0;
    // On the M50, bit 4 of byte 2 may be set because it carries the paper-match flag that m50Bits
    // reads.
    case 2: return paperMatchInByte2 ? (b & 0x80) == 0 : (b & 0x90) == 0;
    default: return (b & 0x90) == 0;
    }
}

bool eightByteByteFits(int i, unsigned char b)
{
    switch (i) {
    case 0: return !bit(b, 6);
    case 1: return !bit(b, 7);
    case 2: return true;
    // Byte 3 must lie in 0xF0 to 0xF3.
    case 3: return (b & 0xFC) == 0xF0;
    case 4: return (b & 0x81) == 0;
    case 5: return (b & 0x17) == 0;
    case 6: return b == 0;
    default: return (b & 0xF4) == 0xF4;
    }
}

// A block bit that reports a condition: any bit of mask set in byte gives
// status.
struct BlockBit {
    int byte;
    unsigned char mask;
    int status;
};

// A two-bit mask such as 0x0C reports the condition when either of its bits is set.
const BlockBit fourByteBits[] = {
    {0, 0x01, STATUS_ASB_BIT0},
    {0, 0x04, STATUS_DRAWER_PIN},
    {0, 0x08, STATUS_NOT_READY},
    {0, 0x20, STATUS_COVER_OPEN},
    {0, 0x40, STATUS_FEED_BUTTON},
    {1, 0x08, STATUS_CUTTER_ERROR},
    {1, 0x20, STATUS_UNRECOVERABLE_ERROR},
    {1, 0x40, STATUS_AUTORECOVER_ERROR},
    {2, 0x0C, STATUS_PAPER_EMPTY},
    {2, 0x03, STATUS_PAPER_NEAR_END},
};

const BlockBit m50Bits[] = {
    {2, 0x10, STATUS_PAPER_MATCH},
};

const BlockBit eightByteBits[] = {
    {0, 0x01, STATUS_PAPER_NEAR_END},
    {0, 0x02, STATUS_COVER_OPEN},
    {0, 0x04, STATUS_PAPER_EMPTY},
    {0, 0x10, STATUS_CUTTER_ERROR},
    {0, 0x20, STATUS_PAPER_JAM},
    {0, 0x80, STATUS_VOLTAGE_ERROR},
    {1, 0x02, STATUS_OFFLINE},
    {1, 0x04, STATUS_PRESENTER_JAM},
    {1, 0x10, STATUS_AUTO_PAPER_ON},
    {5, 0x08, STATUS_PAPER_MATCH},
};

template <std::size_t N>
int decode(const unsigned char* block, const BlockBit (&bits)[N])
{
    int status = 0;
    // Each matching entry ORs its status in, so several entries may report at once.
    for (const BlockBit& b : bits) {
        if (block[b.byte] & b.mask)
            status |= b.status;
    }
    return status;
}

int decodeBlock(BlockForm form, const unsigned char* b)
{
    switch (form) {
    case BlockForm::FourByte: return decode(b, fourByteBits);
    // The M50 block carries every four-byte bit plus the paper-match bit.
    case BlockForm::FourByteM50: return decode(b, fourByteBits) | decode(b, m50Bits);
    case BlockForm::EightByte: return decode(b, eightByteBits);
    }
    return 0;
}

} // namespace

// On every path that returns 0, status is left at -1, the no-valid-status value; callers should
// read it only after a return of 1.
int CatalogueModel::parseStatusReply(const MByteBuffer& reply, int& status)
{
    status = -1;
    if (reply.isEmpty())
        return 0;
    if (family().statusReply == StatusReplyForm::AnyByte) {
        // These printers report their state only in the automatic blocks.
        status = 0;
        return 1;
    }
    const unsigned char b = reply.get(0);
    // The reply byte must have bits 1 and 4 set and bits 0 and 7 clear. For example, 0x16 passes
    // and reports STATUS_DRAWER_PIN, while 0x13 is rejected.
    if ((b & 0x93) != 0x12)
        return 0;
    status = 0;
    if (bit(b, 2)) status |= STATUS_DRAWER_PIN;
    if (bit(b, 3)) status |= STATUS_NOT_READY;
    return 1;
}

int CatalogueModel::classifyAsb(const MByteBuffer& bytes)
{
    const BlockForm form = family().block;
    const int length = form == BlockForm::EightByte ? 8 : 4;
    // A block shorter than its form is checked only as far as it goes. Three fitting bytes of a
    // four-byte block give 1 (so far valid), a complete fitting block gives 2, and any misfit
    // gives 0.
    const int present = bytes.getLength() < length ? bytes.getLength() : length;
    const unsigned char* b = bytes.getData();

    for (int i = 0; i < present; ++i) {
        const bool fits = form == BlockForm::EightByte
                              ? eightByteByteFits(i, b[i])
                              : fourByteByteFits(i, b[i], form == BlockForm::FourByteM50);
        if (!fits)
            return 0;
    }
    return present == length ? 2 : 1;
}

int CatalogueModel::parseAsb(const MByteBuffer& block, int& status)
{
    status = -1;
    // A partial block (1) is refused like an invalid one.
    if (classifyAsb(block) != 2)
        return 0;
    int decoded = decodeBlock(family().block, block.getData());
    // errorBits is 0x1E0. For example, a cutter error of 0x20 becomes 0x30 once STATUS_ERROR is
    // added.
    const int errorBits = 0x1F0 & ~STATUS_ERROR;
    if (decoded & errorBits)
        decoded |= STATUS_ERROR;
    status = decoded;
    return 1;
}
