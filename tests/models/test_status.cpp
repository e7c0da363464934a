// Status replies and automatic status blocks. The blocks are built here, by
// an encoder that knows which block bit carries which condition, and must
// decode back to those conditions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "modelinfo.h"
#include "modeltest.h"
#include "printerstatus.h"

namespace {

using namespace modeltest;

// Wraps the bytes for the model methods. The size is narrowed to int for MByteBuffer's
// constructor, which holds for blocks and replies of a few bytes.
MByteBuffer bufferOf(const Bytes& b)
{
    return MByteBuffer(b.data(), static_cast<int>(b.size()));
}

// The first n bytes of b, where n must not exceed b.size(). n = 0 gives an empty vector, which the
// prefix tests use as the shortest unfinished block.
Bytes prefix(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// Where a condition sits in a block: byte, mask.
struct BlockBit {
    // Condition that setting mask must add to the decoded word; 0 in a noise entry, which must add
    // nothing.
    int status;
    // Zero-based index into the block; must be below the size of the layout's empty block, since
    // encode writes there without a check.
    int byte;
    // One or more bits ORed into that byte; a noise entry may cover several at once, as 0xFF or
    // 0x7E do.
    unsigned char mask;
};

// One block format and every model that shares it. Each block test loops over layouts and then
// models, so a key added to models runs through all of them.
struct BlockLayout {
    // Used only in trace and failure messages.
    const char* name;
    std::vector<const wchar_t*> models;
    Bytes empty;                    // a block that reports nothing
    // Order matters: bit i of encode's chosen word selects bits[i], and the combination test
    // builds 2^size blocks. The list must therefore stay well under 32 entries.
    std::vector<BlockBit> bits;     // the conditions it carries
    std::vector<BlockBit> noise;    // bits that may be set and carry nothing
};

// Any of these conditions also brings STATUS_ERROR into the decoded word, and encode applies the
// same rule to its expectation.
const int errorBits = STATUS_CUTTER_ERROR | STATUS_UNRECOVERABLE_ERROR | STATUS_AUTORECOVER_ERROR;

// Two entries may share one condition. Byte 2 reports paper empty on 0x04 or 0x08 and near end on
// 0x01 or 0x02, and either bit alone must decode to that condition. Byte 0 bit 0x10 is absent
// because the empty block already carries it.
const std::vector<BlockBit> fourByteBits = {
    {STATUS_ASB_BIT0, 0, 0x01},
    {STATUS_DRAWER_PIN, 0, 0x04},
    {STATUS_NOT_READY, 0, 0x08},
    {STATUS_COVER_OPEN, 0, 0x20},
    {STATUS_FEED_BUTTON, 0, 0x40},
    {STATUS_CUTTER_ERROR, 1, 0x08},
    {STATUS_UNRECOVERABLE_ERROR, 1, 0x20},
    {STATUS_AUTORECOVER_ERROR, 1, 0x40},
    {STATUS_PAPER_EMPTY, 2, 0x04},
    {STATUS_PAPER_EMPTY, 2, 0x08},
    {STATUS_PAPER_NEAR_END, 2, 0x01},
    {STATUS_PAPER_NEAR_END, 2, 0x02},
};
// Bits of the four-byte format that parseAsb must ignore. Byte 2 bit 0x10 is not among them:
// KnownBlocks shows the plain four-byte models reject a block with it set, and only the M50 layout
// gives it a meaning.
const std::vector<BlockBit> fourByteNoise = {
    {0, 1, 0x01}, {0, 1, 0x02}, {0, 1, 0x04}, {0, 2, 0x20}, {0, 2, 0x40},
    {0, 3, 0x01}, {0, 3, 0x02}, {0, 3, 0x04}, {0, 3, 0x08}, {0, 3, 0x20}, {0, 3, 0x40},
};

// Takes its list by value, so the shared fourByteBits stays as it is. Adding the paper-match bit
// at byte 2 mask 0x10 makes 13 entries, or 8192 combinations.
std::vector<BlockBit> withPaperMatch(std::vector<BlockBit> bits)
{
    bits.push_back({STATUS_PAPER_MATCH, 2, 0x10});
    return bits;
}

// The empty blocks hold the bits each format needs in order to be recognised. These are 0x10 in
// byte 0 of the four-byte block, and 0xF0 in byte 3 with 0xF4 in byte 7 of the eight-byte block.
const std::vector<BlockLayout> layouts = {
    {"four-byte",
     {L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10", L"ZEB-M22", L"ZEB-M23",
      L"ZEB-M30", L"ZEB-M40"},
     {0x10, 0x00, 0x00, 0x00},
     fourByteBits,
     fourByteNoise},
    {"M50", {L"ZEB-M50"}, {0x10, 0x00, 0x00, 0x00}, withPaperMatch(fourByteBits), fourByteNoise},
    {"eight-byte",
     {L"ZOK-D20", L"ZOK-D10"},
     {0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF4},
     {
         {STATUS_PAPER_NEAR_END, 0, 0x01},
         {STATUS_COVER_OPEN, 0, 0x02},
         {STATUS_PAPER_EMPTY, 0, 0x04},
         {STATUS_CUTTER_ERROR, 0, 0x10},
         {STATUS_PAPER_JAM, 0, 0x20},
         {STATUS_VOLTAGE_ERROR, 0, 0x80},
         {STATUS_OFFLINE, 1, 0x02},
         {STATUS_PRESENTER_JAM, 1, 0x04},
         {STATUS_AUTO_PAPER_ON, 1, 0x10},
         {STATUS_PAPER_MATCH, 5, 0x08},
     },
     {
         {0, 0, 0x08}, {0, 1, 0x01}, {0, 1, 0x08}, {0, 1, 0x20}, {0, 1, 0x40},
         {0, 2, 0xFF}, {0, 3, 0x01}, {0, 3, 0x02}, {0, 4, 0x7E}, {0, 5, 0xE0},
         {0, 7, 0x01}, {0, 7, 0x02}, {0, 7, 0x08},
     }},
};

// The block for a choice of bits (bit i of chosen selects layout.bits[i]),
// and the word it must decode to.
Bytes encode(const BlockLayout& layout, unsigned chosen, int& expected)
{
    // Starting from the empty block keeps its fixed bits in every result. With chosen = 0 the
    // function returns that block and expected 0.
    Bytes block = layout.empty;
    expected = 0;
    for (size_t i = 0; i < layout.bits.size(); ++i) {
        // Worked example on the four-byte layout: chosen 0x21 selects bits[0] (byte 0, 0x01) and
        // bits[5] (cutter error, byte 1, 0x08). The block becomes {0x11, 0x08, 0x00, 0x00} and
        // expected becomes STATUS_ASB_BIT0 | STATUS_CUTTER_ERROR | STATUS_ERROR.
        if (chosen & (1u << i)) {
            block[layout.bits[i].byte] |= layout.bits[i].mask;
            expected |= layout.bits[i].status;
        }
    }
    // STATUS_ERROR has no bit of its own. It is derived, so a block carrying any of the three
    // error conditions must decode with it set as well.
    if (expected & errorBits)
        expected |= STATUS_ERROR;
    return block;
}

// Every model of each layout, with one bit set at a time, so a failure names the exact byte and
// mask.
TEST(StatusBlocks, EveryBitAloneDecodesToItsCondition)
{
    for (const BlockLayout& layout : layouts) {
        for (const wchar_t* key : layout.models) {
            for (size_t i = 0; i < layout.bits.size(); ++i) {
                // Prints the first seven characters of the key, which assumes each key has at
                // least seven, as every listed key does.
                SCOPED_TRACE(testing::Message() << layout.name << " " << std::string(key, key + 7)
                                                << " byte " << layout.bits[i].byte << " mask 0x"
                                                << std::hex << int(layout.bits[i].mask));
                int expected = 0;
                const Bytes block = encode(layout, 1u << i, expected);
                int status = 0;
                // As the other tests use them, classifyAsb answers 2 for a complete block, 1 for
                // an unfinished one and 0 for one that cannot be a block. parseAsb answers 1 when
                // it decodes and 0 otherwise.
                EXPECT_EQ(2, model(key)->classifyAsb(bufferOf(block)));
                EXPECT_EQ(1, model(key)->parseAsb(bufferOf(block), status));
                EXPECT_EQ(expected, status);
            }
        }
    }
}

// Only the first model of each layout is checked, because every combination is tried: 4096 blocks
// for four-byte, 8192 for M50 and 1024 for eight-byte.
TEST(StatusBlocks, EveryCombinationDecodesToItsConditions)
{
    for (const BlockLayout& layout : layouts) {
        ModelInfo* m = model(layout.models.front());
        const unsigned combinations = 1u << layout.bits.size();
        for (unsigned chosen = 0; chosen < combinations; ++chosen) {
            int expected = 0;
            const Bytes block = encode(layout, chosen, expected);
            int status = 0;
            // ASSERT stops at the first failing combination instead of reporting thousands.
            ASSERT_EQ(1, m->parseAsb(bufferOf(block), status)) << layout.name << " " << chosen;
            ASSERT_EQ(expected, status) << layout.name << " " << chosen;
        }
    }
}

TEST(StatusBlocks, BitsThatCarryNothingChangeNothing)
{
    for (const BlockLayout& layout : layouts) {
        for (const wchar_t* key : layout.models) {
            int expected = 0;
            // All carried bits set: for 12 bits, (1u << 12) - 1 = 0xFFF. The noise is then ORed on
            // top, and the decoded word must still equal what the carried bits alone give.
            Bytes block = encode(layout, (1u << layout.bits.size()) - 1, expected);
            for (const BlockBit& n : layout.noise)
                block[n.byte] |= n.mask;
            int status = 0;
            EXPECT_EQ(1, model(key)->parseAsb(bufferOf(block), status)) << layout.name;
            EXPECT_EQ(expected, status) << layout.name;
        }
    }
}

TEST(StatusBlocks, KnownBlocks)
{
    // classified and result are the expected answers of classifyAsb and parseAsb. A status of -1
    // is what parseAsb writes when it refuses a block.
    struct Case {
        const wchar_t* key;
        Bytes block;
        int classified;
        int result;
        int status;
    } cases[] = {
        {L"ZEB-C40", {0x10, 0x00, 0x00, 0x00}, 2, 1, 0},
        {L"ZEB-C40", {0x10, 0x00, 0x0C, 0x00}, 2, 1, STATUS_PAPER_EMPTY},
        {L"ZEB-M22", {0x10, 0x20, 0x00, 0x00}, 2, 1, STATUS_UNRECOVERABLE_ERROR | STATUS_ERROR},
        {L"ZEB-M21", {0x30, 0x00, 0x00, 0x00}, 2, 1, STATUS_COVER_OPEN},
        {L"ZEB-C40", {0x10, 0x00, 0x10, 0x00}, 0, 0, -1},
        {L"ZEB-M40", {0x10, 0x00, 0x10, 0x00}, 0, 0, -1},
        {L"ZEB-M50", {0x10, 0x00, 0x10, 0x00}, 2, 1, STATUS_PAPER_MATCH},
        {L"ZOK-D20", {0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF4}, 2, 1, 0},
        {L"ZOK-D10", {0x10, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF4}, 2, 1,
         STATUS_CUTTER_ERROR | STATUS_ERROR},
        {L"ZOK-D10", {0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0xF4}, 0, 0, -1},
        // a four-byte block is no eight-byte block, and the other way round
        {L"ZOK-D20", {0x10, 0x00, 0x00, 0x00}, 0, 0, -1},
        {L"ZOK-D20", {0x00, 0x00, 0x00, 0xF0}, 1, 0, -1},
        {L"ZOK-D20", {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, -1},
        {L"ZEB-C40", {0x00, 0x00, 0x00, 0xF0}, 0, 0, -1},
    };
    // Four bytes that match the start of an eight-byte block classify as 1 (unfinished) but cannot
    // be parsed. A four-byte block or a wrong eight-byte block classifies as 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + 7));
        // The sentinel 12345 proves parseAsb writes status in every case, 0 for an empty block and
        // -1 for a refused one.
        int status = 12345;
        EXPECT_EQ(c.classified, model(c.key)->classifyAsb(bufferOf(c.block)));
        EXPECT_EQ(c.result, model(c.key)->parseAsb(bufferOf(c.block), status));
        EXPECT_EQ(c.status, status);
    }
}

// Bytes that end a block at a position: {position, byte}.
struct BadByte {
    // Zero-based index in the valid block where the byte is replaced.
    int position;
    // The whole byte written there, not a mask added to it.
    unsigned char value;
};

struct ClassifyLayout {
    const char* name;
    std::vector<const wchar_t*> models;
    // A complete block that every model of the layout accepts; each bad entry replaces one of its
    // bytes.
    Bytes valid;
    std::vector<BadByte> bad;
};

const std::vector<ClassifyLayout> classifyLayouts = {
    {"four-byte",
     {L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10", L"ZEB-M22", L"ZEB-M23",
      L"ZEB-M30", L"ZEB-M40"},
     {0x7D, 0x6F, 0x6F, 0x6F},
     {{0, 0x12}, {0, 0x00}, {0, 0x90}, {0, 0x02}, {1, 0x80}, {1, 0x10}, {2, 0x80}, {2, 0x10},
      {3, 0x80}, {3, 0x10}}},
    {"M50",
     {L"ZEB-M50"},
     {0x7D, 0x6F, 0x7F, 0x6F},
     {{0, 0x12}, {0, 0x00}, {0, 0x90}, {1, 0x80}, {1, 0x10}, {2, 0x80}, {2, 0x90}, {3, 0x80},
      {3, 0x10}}},
    {"eight-byte",
     {L"ZOK-D20", L"ZOK-D10"},
     {0xBF, 0x7F, 0xFF, 0xF3, 0x7E, 0xE8, 0x00, 0xFF},
     {{0, 0x40}, {1, 0x80}, {3, 0xF4}, {3, 0x70}, {3, 0xE0}, {3, 0x00}, {4, 0x01}, {4, 0x80},
      {5, 0x01}, {5, 0x02}, {5, 0x04}, {5, 0x10}, {6, 0x01}, {6, 0x80}, {7, 0xF0}, {7, 0x74},
      {7, 0xE4}, {7, 0xD4}, {7, 0x00}}},
};

// Every proper prefix, the empty one included, must classify as unfinished (1), and parseAsb must
// refuse it with status -1.
TEST(ClassifyAsb, EveryPrefixOfABlock)
{
    for (const ClassifyLayout& layout : classifyLayouts) {
        const size_t length = layout.valid.size();
        for (const wchar_t* key : layout.models) {
            ModelInfo* m = model(key);
            SCOPED_TRACE(testing::Message() << layout.name << " " << std::string(key, key + 7));
            for (size_t n = 0; n < length; ++n) {
                EXPECT_EQ(1, m->classifyAsb(bufferOf(prefix(layout.valid, n)))) << n;
                int status = 0;
                EXPECT_EQ(0, m->parseAsb(bufferOf(prefix(layout.valid, n)), status)) << n;
                EXPECT_EQ(-1, status) << n;
            }
            EXPECT_EQ(2, m->classifyAsb(bufferOf(layout.valid)));
            // What follows a complete block is not looked at.
            Bytes longer = layout.valid;
            // Extra bytes after a complete block must change neither its classification nor the
            // decoded word.
            longer.insert(longer.end(), {0xFF, 0x92, 0x00});
            EXPECT_EQ(2, m->classifyAsb(bufferOf(longer)));
            int alone = 0, followed = 0;
            EXPECT_EQ(1, m->parseAsb(bufferOf(layout.valid), alone));
            EXPECT_EQ(1, m->parseAsb(bufferOf(longer), followed));
            EXPECT_EQ(alone, followed);
        }
    }
}

TEST(ClassifyAsb, AByteThatCannotBelongEndsTheBlockWhereItStands)
{
    for (const ClassifyLayout& layout : classifyLayouts) {
        const size_t length = layout.valid.size();
        for (const wchar_t* key : layout.models) {
            ModelInfo* m = model(key);
            for (const BadByte& bad : layout.bad) {
                SCOPED_TRACE(testing::Message() << layout.name << " " << std::string(key, key + 7)
                                                << " position " << bad.position << " byte 0x"
                                                << std::hex << int(bad.value));
                Bytes block = layout.valid;
                block[bad.position] = bad.value;
                // n runs up to the full length, so the complete block with the bad byte is checked
                // too.
                for (size_t n = 0; n <= length; ++n) {
                    // A prefix that ends before the bad byte is still unfinished (1); one that
                    // includes it is invalid (0). For example, a bad byte at position 2 of a
                    // four-byte block gives 1, 1, 1, 0, 0 for n = 0 to 4.
                    const int expected = n <= static_cast<size_t>(bad.position) ? 1 : 0;
                    EXPECT_EQ(expected, m->classifyAsb(bufferOf(prefix(block, n)))) << n;
                }
                int status = 0;
                // Being invalid, the whole block is refused and status is set to -1.
                EXPECT_EQ(0, m->parseAsb(bufferOf(block), status));
                EXPECT_EQ(-1, status);
            }
        }
    }
}

struct ReplyCase {
    Bytes reply;
    int result;
    int status;
};

// Runs every case against every key, with the same sentinel as KnownBlocks, so a case's status of
// -1 or 0 must come from parseStatusReply.
void checkReplies(std::initializer_list<const wchar_t*> keys, const std::vector<ReplyCase>& cases)
{
    for (const wchar_t* key : keys) {
        for (const ReplyCase& c : cases) {
            // An empty reply prints -1 in place of a first byte, so the trace never indexes past
            // its end.
            SCOPED_TRACE(testing::Message() << narrow(key) << " first byte 0x" << std::hex
                                            << (c.reply.empty() ? -1 : int(c.reply[0])));
            int status = 12345;
            EXPECT_EQ(c.result, model(key)->parseStatusReply(bufferOf(c.reply), status));
            EXPECT_EQ(c.status, status);
        }
    }
}

// The accepted first bytes differ from 0x12 only in bits 0x04 (drawer pin), 0x08 (not ready), 0x20
// and 0x40. Changing any other bit, as 0x13, 0x92, 0x10 or 0x02 do, makes the reply unrecognised.
TEST(StatusReply, OneByteFamiliesDecodeDrawerPinAndNotReady)
{
    checkReplies({L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10", L"ZEB-M22",
                  L"ZEB-M23", L"ZEB-M30", L"ZEB-M40", L"ZEB-M50"},
                 {
                     {{0x12}, 1, 0},
                     {{0x16}, 1, STATUS_DRAWER_PIN},
                     {{0x1A}, 1, STATUS_NOT_READY},
                     {{0x1E}, 1, STATUS_DRAWER_PIN | STATUS_NOT_READY},
                     {{0x7E}, 1, STATUS_DRAWER_PIN | STATUS_NOT_READY},  // bits 5 and 6 carry nothing
                     {{0x32}, 1, 0},
                     {{0x12, 0xFF}, 1, 0},  // only the first byte is read
                     {{0x1E, 0x00}, 1, STATUS_DRAWER_PIN | STATUS_NOT_READY},
                     // not a status reply
                     {{}, 0, -1},
                     {{0x13}, 0, -1},
                     {{0x92}, 0, -1},
                     {{0x10}, 0, -1},
                     {{0x02}, 0, -1},
                     {{0x00}, 0, -1},
                     {{0xFF}, 0, -1},
                     {{0x10, 0x00, 0x00, 0x00}, 0, -1},  // an automatic status block
                     {{0x41, 0x12}, 0, -1},
                 });
}

// For these families any non-empty reply answers 1 with status 0, whatever its bytes; only an
// empty reply is refused.
TEST(StatusReply, EightByteFamiliesOnlyLearnThatThePrinterAnswers)
{
    checkReplies({L"ZOK-D20", L"ZOK-D10"},
                 {
                     {{0x12}, 1, 0},
                     {{0x1E}, 1, 0},
                     {{0x00}, 1, 0},
                     {{0xFF, 0xFF}, 1, 0},
                     {{}, 0, -1},
                 });
}

} // namespace
