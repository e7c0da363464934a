// Status replies and automatic status blocks into PrinterStatus words.
#include "catalogue.h"
#include "printerstatus.h"

namespace {

bool bit(unsigned char b, int n)
{
    return (b >> n) & 1;
}

// Whether byte i of a block may hold b; false ends the block.
bool fourByteByteFits(int i, unsigned char b, bool paperMatchInByte2)
{
    switch (i) {
    case 0: return (b & 0x92) == 0x10;
    case 1: return (b & 0x90) == 0;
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
    case 3: return (b & 0xFC) == 0xF0;
    case 4: return (b & 0x81) == 0;
    case 5: return (b & 0x17) == 0;
    case 6: return b == 0;
    default: return (b & 0xF4) == 0xF4;
    }
}

int decodeFourByte(const unsigned char* b, bool paperMatchInByte2)
{
    int status = 0;
    if (bit(b[0], 0)) status |= STATUS_ASB_BIT0;
    if (bit(b[0], 2)) status |= STATUS_DRAWER_PIN;
    if (bit(b[0], 3)) status |= STATUS_NOT_READY;
    if (bit(b[0], 5)) status |= STATUS_COVER_OPEN;
    if (bit(b[0], 6)) status |= STATUS_FEED_BUTTON;

    if (bit(b[1], 3)) status |= STATUS_CUTTER_ERROR;
    if (bit(b[1], 5)) status |= STATUS_UNRECOVERABLE_ERROR;
    if (bit(b[1], 6)) status |= STATUS_AUTORECOVER_ERROR;

    if (bit(b[2], 2) || bit(b[2], 3)) status |= STATUS_PAPER_EMPTY;
    if (bit(b[2], 0) || bit(b[2], 1)) status |= STATUS_PAPER_NEAR_END;
    if (paperMatchInByte2 && bit(b[2], 4)) status |= STATUS_PAPER_MATCH;
    return status;
}

int decodeEightByte(const unsigned char* b)
{
    int status = 0;
    if (bit(b[0], 0)) status |= STATUS_PAPER_NEAR_END;
    if (bit(b[0], 1)) status |= STATUS_COVER_OPEN;
    if (bit(b[0], 2)) status |= STATUS_PAPER_EMPTY;
    if (bit(b[0], 4)) status |= STATUS_CUTTER_ERROR;
    if (bit(b[0], 5)) status |= STATUS_PAPER_JAM;
    if (bit(b[0], 7)) status |= STATUS_VOLTAGE_ERROR;

    if (bit(b[1], 1)) status |= STATUS_OFFLINE;
    if (bit(b[1], 2)) status |= STATUS_PRESENTER_JAM;
    if (bit(b[1], 4)) status |= STATUS_AUTO_PAPER_ON;

    if (bit(b[5], 3)) status |= STATUS_PAPER_MATCH;
    return status;
}

} // namespace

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
    if (classifyAsb(block) != 2)
        return 0;
    const unsigned char* b = block.getData();
    const BlockForm form = family().block;
    int decoded = form == BlockForm::EightByte
                      ? decodeEightByte(b)
                      : decodeFourByte(b, form == BlockForm::FourByteM50);
    const int errorBits = 0x1F0 & ~STATUS_ERROR;
    if (decoded & errorBits)
        decoded |= STATUS_ERROR;
    status = decoded;
    return 1;
}
