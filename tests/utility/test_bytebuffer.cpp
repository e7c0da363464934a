// MByteBuffer and the reference-counted handles that carry it between threads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mbytebuffer.h"
#include "mexception.h"
#include "mrefptr.h"

using mutil::MArgumentException;
using mutil::MRefPtr;

namespace {

// Copies exactly getLength bytes into the string, so zero bytes inside the data are kept; the
// zero-gap and dump checks below depend on that.
std::string bytesOf(const MByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), b.getLength());
}

MByteBuffer bufferOf(const std::string& s)
{
    // Length is passed as int, the size type the buffer's constructor takes.
    return MByteBuffer(s.data(), static_cast<int>(s.size()));
}

// Runs f, expects an MArgumentException thrown by pointer, returns its full text.
std::string argumentErrorOf(const std::function<void()>& f)
{
    // Errors are thrown as heap pointers, so each catch must delete what it caught. A wrong type
    // or no throw records a failure and returns an empty string, which never matches errorText, so
    // the caller's comparison fails as well.
    try {
        f();
    } catch (MArgumentException* e) {
        std::string text = e->what();
        EXPECT_EQ(66, e->getCode());
        delete e;
        return text;
    } catch (mutil::MException* e) {
        ADD_FAILURE() << "wrong exception type: " << e->what();
        delete e;
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

std::string errorText(const char* scope)
{
    // Builds the expected what() text. For example, scope "MByteBuffer.get" gives
    // "[MByteBuffer.get(66)] Argument Error: Exception".
    return std::string("[") + scope + "(66)] Argument Error: Exception";
}

} // namespace

// ---- growth and length ------------------------------------------------------

TEST(ByteBufferGrowth, CapacityFollowsTheEndOfTheWrite)
{
    // Each row traces the growth rule. {100, 126, 157}: appending 100 bytes to an empty buffer
    // gives capacity 100 + 100/4 = 125. End 126 no longer fits, so capacity becomes 126 + 126/4 =
    // 157. {1, 11, 11}: after 1 byte the capacity is 11, so end 11 fits.
    struct Case {
        int initial;  // bytes appended first (from empty)
        int end;      // end of the second write
        int capacity;
    } cases[] = {
        {0, 1, 11},     // small: end + 10
        {0, 99, 109},
        {0, 100, 125},  // from 100 on: end + end / 4
        {0, 1000, 1250},
        {1, 11, 11},    // fits: no growth
        {1, 12, 22},
        {100, 126, 157},
    };
    for (const Case& c : cases) {
        MByteBuffer b;
        if (c.initial) b.append('a', c.initial);
        // Writes a single byte at end - 1, so this write ends exactly at end.
        b.set(c.end - 1, 'z');
        EXPECT_EQ(c.capacity, b.getCapacity()) << "initial " << c.initial << " end " << c.end;
        EXPECT_EQ(c.end, b.getLength());
    }
}

TEST(ByteBufferGrowth, GrowingKeepsTheBytesAlreadyWritten)
{
    MByteBuffer b;
    std::string expected;
    // A thousand one-byte appends cross many reallocations, for example 11 to 22 at the twelfth
    // byte. Each one must carry over the bytes already written.
    for (int i = 0; i < 1000; ++i) {
        b.append(static_cast<unsigned char>(i));
        expected += static_cast<char>(i);
    }
    EXPECT_EQ(expected, bytesOf(b));
}

TEST(ByteBufferLength, WriteAtStartCutsWhenShrinkingIsAllowed)
{
    MByteBuffer b = bufferOf("0123456789");
    // With shrinking allowed, a write from the start cuts the length to the end of the write: 10
    // bytes become 3.
    b.set("abc", 3);
    EXPECT_EQ("abc", bytesOf(b));

    MByteBuffer inside = bufferOf("0123456789");
    // The indexed form cuts in the same way: the length becomes index + count = 5.
    inside.set(2, "xyz", 0, 3);
    EXPECT_EQ("01xyz", bytesOf(inside));
}

TEST(ByteBufferLength, WriteOverwritesInPlaceWithoutShrinking)
{
    MByteBuffer b = bufferOf("0123456789");
    // With shrinking off, the length stays at the larger of the old length and the write's end.
    b.setShrinkAllowed(false);
    b.set("abc", 3);
    EXPECT_EQ("abc3456789", bytesOf(b));
    b.set(8, "XYZ", 0, 3);  // beyond the end it still grows
    EXPECT_EQ("abc34567XYZ", bytesOf(b));
}

TEST(ByteBufferLength, GapBeforeAWriteBeyondTheLengthIsZeroed)
{
    // Bytes that once held data and were cut off must not come back.
    MByteBuffer b = bufferOf("SECRETDATA");
    // After the length drops to 0, writing at 6 must zero indexes 0 to 5 instead of exposing the
    // old bytes still held in the storage.
    b.setLen(0);
    b.set(6, 'X');
    EXPECT_EQ(std::string("\0\0\0\0\0\0X", 7), bytesOf(b));

    MByteBuffer grown;
    // From empty, the write ends at 203. All 200 bytes before it read as zero.
    grown.set(200, "END", 0, 3);
    EXPECT_EQ(std::string(200, '\0') + "END", bytesOf(grown));

    // Nor through a length raised again within the capacity.
    MByteBuffer raised = bufferOf("SECRETDATA");
    // Shrinking to 2 and raising to 8 stays within capacity 10, so no reallocation happens.
    // Indexes 2 to 7 must still be zeroed.
    raised.setLen(2);
    raised.setLen(8);
    EXPECT_EQ(std::string("SE\0\0\0\0\0\0", 8), bytesOf(raised));
    EXPECT_EQ(10, raised.getCapacity());

    MByteBuffer filled = bufferOf("abcdef");
    filled.setLen(2);
    // Fills count 2 from index 4. The gap at indexes 2 and 3, cut off by setLen, comes back as
    // zeros.
    filled.set(4, 'Q', 2);
    EXPECT_EQ(std::string("ab\0\0QQ", 6), bytesOf(filled));
}

TEST(ByteBufferLength, SetLenIgnoresShrinkFlagAndGrowsCapacityExactly)
{
    MByteBuffer b = bufferOf("0123456789");
    b.setShrinkAllowed(false);
    // setLen cuts even though shrinking is off. Growing through it sets the capacity to exactly
    // 40, with no added headroom.
    b.setLen(5);
    EXPECT_EQ("01234", bytesOf(b));
    b.setLen(40);
    EXPECT_EQ(40, b.getLength());
    EXPECT_EQ(40, b.getCapacity());
    EXPECT_EQ("01234", bytesOf(b).substr(0, 5));

    // A size constructor gives that many zero bytes with an exact capacity.
    MByteBuffer sized(8);
    EXPECT_EQ(std::string(8, '\0'), bytesOf(sized));
    EXPECT_EQ(8, sized.getCapacity());
}

TEST(ByteBufferLength, ClearFreesTheStorage)
{
    MByteBuffer b = bufferOf("abc");
    // clear releases the storage, so getData is null and the capacity is 0. Buffers built with no
    // argument or with size 0 hold no storage either.
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_FALSE(b.hasData());
    EXPECT_EQ(nullptr, b.getData());
    EXPECT_EQ(0, b.getCapacity());
    MByteBuffer none;
    EXPECT_EQ(nullptr, none.getData());
    MByteBuffer zero(0);
    EXPECT_EQ(nullptr, zero.getData());
}

// ---- writing variants -------------------------------------------------------

TEST(ByteBufferWrite, SourcesAndTheirLimits)
{
    MByteBuffer b;
    // A null source writes nothing despite count 5. Count 0 below also writes nothing.
    b.set(nullptr, 5);  // null source: nothing at all
    b.append("xyz", 0, 0);
    EXPECT_TRUE(b.isEmpty());

    b.append("hello world", 6, 5);
    EXPECT_EQ("world", bytesOf(b));

    MByteBuffer source = bufferOf("ABCDEF");
    // Offset 4 in a 6-byte source leaves 2 bytes, so "EF" is written at index 1. The write then
    // cuts the length to 3.
    b.set(1, source, 4, 100);  // limited to the 2 bytes left in the source
    EXPECT_EQ("wEF", bytesOf(b));
    b.append(source);
    EXPECT_EQ("wEFABCDEF", bytesOf(b));
    // Writes the source's first 2 bytes from the start, which cuts the length to 2.
    b.set(source, 2);
    EXPECT_EQ("AB", bytesOf(b));
    // A single-byte set from the start replaces the whole content.
    b.set(static_cast<unsigned char>('Z'));
    EXPECT_EQ("Z", bytesOf(b));
    b.append('-', 3);
    EXPECT_EQ("Z---", bytesOf(b));
}

TEST(ByteBufferWrite, AppendingItselfSurvivesTheReallocation)
{
    // The buffer is full at 10 bytes, so appending itself grows it to end 20. The copy must still
    // read correctly while the storage is replaced.
    MByteBuffer b = bufferOf("0123456789");  // capacity 10: the append must grow
    b.append(b);
    EXPECT_EQ("01234567890123456789", bytesOf(b));
    // Offset 5, count 3 of the buffer's own 20 bytes adds "567".
    b.append(b, 5, 3);
    EXPECT_EQ("01234567890123456789567", bytesOf(b));
}

TEST(ByteBufferWrite, WideTextKeepsTheLowByteOfEachCharacter)
{
    // Each wide character keeps only its low byte: 0x00E9 becomes 0xE9 and 0x1234 becomes 0x34.
    MByteBuffer b(std::wstring(L"A\x00E9\x1234z"));
    EXPECT_EQ("A\xE9\x34z", bytesOf(b));

    b.append(std::wstring());  // empty text changes nothing
    EXPECT_EQ("A\xE9\x34z", bytesOf(b));
    // Offset 5 is past the 2-character text, so the range is empty. Unlike a real write from index
    // 0, it does not cut the length.
    b.set(0, std::wstring(L"xy"), 5, 3);  // empty range: nothing, no cut either
    EXPECT_EQ("A\xE9\x34z", bytesOf(b));
    // The count of 10 is limited to the 2 characters left from offset 2. "23" is written at index
    // 1, then the length is cut to 3.
    b.set(1, std::wstring(L"0123"), 2, 10);
    EXPECT_EQ("A23", bytesOf(b));
}

TEST(ByteBufferWrite, IntsAreLittleEndian)
{
    MByteBuffer b;
    // -2 is 0xFFFFFFFE, stored low byte first as FE FF FF FF. getInt(1) reads bytes 56 34 12 FE,
    // which gives 0xFE123456.
    b.appendInt(0x12345678);
    b.appendInt(-2);
    EXPECT_EQ(std::string("\x78\x56\x34\x12\xFE\xFF\xFF\xFF", 8), bytesOf(b));
    EXPECT_EQ(0x12345678, b.getInt(0));
    EXPECT_EQ(-2, b.getInt(4));
    EXPECT_EQ(static_cast<int>(0xFE123456), b.getInt(1));
}

// ---- reading ----------------------------------------------------------------

TEST(ByteBufferRead, ReadsNeverReachPastTheLength)
{
    MByteBuffer b = bufferOf("abcde\xF0");
    EXPECT_EQ('b', b.get(1));
    char c = 0;
    EXPECT_EQ(1, b.get(4, &c));
    EXPECT_EQ('e', c);
    // Byte 0xF0 comes back as 240 rather than a negative char value.
    EXPECT_EQ(L'\x00F0', b.getChar(5));  // 0..255, never sign-extended

    char out[200];
    std::memset(out, '#', sizeof out);
    // Copies min(100, 6 - 1) = 5 bytes into out + 2 and returns that count. The bytes of out
    // around them stay '#'.
    EXPECT_EQ(5, b.get(1, out, 2, 100));  // only 5 bytes left
    EXPECT_EQ(std::string("##bcde\xF0#"), std::string(out, 8));
    // The range copy returns 0 at or past the end. The single-byte get, by contrast, throws at
    // index 3 in the cases below.
    EXPECT_EQ(0, b.get(6, out, 0, 10));  // at the end
    EXPECT_EQ(0, b.get(50, out, 0, 10));  // beyond the end

    std::wstring text;
    // The wide-text read uses the same limit as the byte copy. Without a count it reads to the
    // end. Past the end it returns 0 and leaves the text empty.
    EXPECT_EQ(3, b.get(2, text, 3));
    EXPECT_EQ(L"cde", text);
    EXPECT_EQ(4, b.get(2, text));
    EXPECT_EQ(std::wstring(L"cde\x00F0"), text);
    EXPECT_EQ(0, b.get(9, text, 3));
    EXPECT_EQ(L"", text);
}

// ---- argument errors ------------------------------------------------------------

TEST(ByteBufferArguments, EveryBadArgumentRaisesCode66WithItsScope)
{
    char out[16];
    std::wstring text;
    MByteBuffer source = bufferOf("xyz");
    // Each bad call gets a fresh "abc" buffer. It must throw code 66 under the named scope.
    struct Case {
        const char* what;
        const char* scope;
        std::function<void(MByteBuffer&)> call;
    } cases[] = {
        {"get at length", "MByteBuffer.get", [](MByteBuffer& b) { b.get(3); }},
        {"get negative", "MByteBuffer.get", [](MByteBuffer& b) { b.get(-1); }},
        {"get into char", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(3, out); }},
        {"get into no char", "MByteBuffer.get",
         [](MByteBuffer& b) { b.get(0, static_cast<char*>(nullptr)); }},
        {"copy into nothing", "MByteBuffer.get", [](MByteBuffer& b) { b.get(0, nullptr, 0, 1); }},
        {"copy negative index", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(-1, out, 0, 1); }},
        {"copy negative count", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(0, out, 0, -1); }},
        {"copy negative offset", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(0, out, -1, 1); }},
        {"text negative", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(-1, text, 1); }},
        {"text negative count", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(0, text, -1); }},
        {"text to end negative", "MByteBuffer.get", [&](MByteBuffer& b) { b.get(-1, text); }},
        {"getChar at length", "MByteBuffer.getChar", [](MByteBuffer& b) { b.getChar(3); }},
        {"getChar negative", "MByteBuffer.getChar", [](MByteBuffer& b) { b.getChar(-1); }},
        {"getInt on 3 bytes", "MByteBuffer.getInt", [](MByteBuffer& b) { b.getInt(0); }},
        {"getInt negative", "MByteBuffer.getInt", [](MByteBuffer& b) { b.getInt(-1); }},
        {"setLen negative", "MByteBuffer.setLen", [](MByteBuffer& b) { b.setLen(-1); }},
        {"fill negative index", "MByteBuffer.set", [](MByteBuffer& b) { b.set(-1, 'a'); }},
        {"fill negative count", "MByteBuffer.set", [](MByteBuffer& b) { b.set(0, 'a', -1); }},
        {"append negative count", "MByteBuffer.set", [](MByteBuffer& b) { b.append('a', -2); }},
        {"copy in negative index", "MByteBuffer.set", [](MByteBuffer& b) { b.set(-1, "ab", 0, 2); }},
        {"copy in negative offset", "MByteBuffer.set", [](MByteBuffer& b) { b.set(0, "ab", -1, 2); }},
        {"buffer negative offset", "MByteBuffer.set", [&](MByteBuffer& b) { b.set(0, source, -1, 1); }},
        {"buffer offset past end", "MByteBuffer.set", [&](MByteBuffer& b) { b.set(0, source, 4, 1); }},
        {"buffer negative count", "MByteBuffer.set", [&](MByteBuffer& b) { b.set(0, source, 0, -1); }},
        {"buffer negative index", "MByteBuffer.set", [&](MByteBuffer& b) { b.set(-1, source, 0, 1); }},
        {"text negative offset", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(0, std::wstring(L"ab"), -1, 1); }},
        {"text negative index", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(-1, std::wstring(L"ab"), 0, 1); }},
        {"text negative count", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(0, std::wstring(L"ab"), 0, -1); }},
        // index + count beyond int: refused before any arithmetic wraps.
        {"fill end overflows", "MByteBuffer.set", [](MByteBuffer& b) { b.set(INT_MAX, 'a', 1); }},
        {"copy end overflows", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(INT_MAX - 1, "ab", 0, 2); }},
        {"append count overflows", "MByteBuffer.set", [](MByteBuffer& b) { b.append('a', INT_MAX); }},
        {"text end overflows", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(INT_MAX, std::wstring(L"ab"), 0, 2); }},
        // the end fits, the grown capacity (end + end / 4) does not.
        {"growth overflows", "MByteBuffer.set",
         [](MByteBuffer& b) { b.set(INT_MAX - 10, 'a', 1); }},
        {"growth overflows appending", "MByteBuffer.set",
         [](MByteBuffer& b) { b.append('a', 1800000000); }},
    };
    // A refused call must leave the buffer unchanged. For the growth case, append('a', 1800000000)
    // on 3 bytes ends at 1800000003, which fits in an int, but adding a quarter (450000000) passes
    // INT_MAX.
    for (auto& c : cases) {
        MByteBuffer b = bufferOf("abc");
        EXPECT_EQ(errorText(c.scope), argumentErrorOf([&] { c.call(b); })) << c.what;
        EXPECT_EQ("abc", bytesOf(b)) << c.what << ": a refused call changed the buffer";
    }
}

// ---- dumps ------------------------------------------------------------------

TEST(ByteBufferDump, GoldenLayouts)
{
    std::string twenty, forty;
    // '0' through 'C', so the second dump row starts at '@' (0x40).
    for (int i = 0; i < 20; ++i) twenty += static_cast<char>(0x30 + i);
    for (int i = 0; i < 40; ++i) forty += static_cast<char>(i < 32 ? 0x41 + i : 0x7D + i - 32);
    // The layout is a "<n> bytes" header, then rows of up to 16 hex bytes with an offset. Bytes
    // outside 0x20..0x7E show as '.' in the text column. A short row is padded with 3 spaces per
    // missing byte (12 × 3 for the 20-byte case). A limit of zero or less, or a cut, adds "...".
    struct Case {
        std::string bytes;
        int maxBytes;
        std::string dump;
    } cases[] = {
        {"AB\n", 32, "3 bytes\r\n  000: 41 42 0A  |AB.|"},
        {"", 32, "0 bytes"},
        {"abc", 0, "3 bytes..."},
        {"abc", -5, "3 bytes..."},
        {std::string("\x00\x1F\x20\x7E\x7F\xFF", 6), 16,
         "6 bytes\r\n  000: 00 1F 20 7E 7F FF  |.. ~..|"},
        {twenty, 32,
         "20 bytes\r\n  000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  |0123456789:;<=>?|"
         "\r\n  010: 40 41 42 43" + std::string(12 * 3, ' ') + "  |@ABC|"},
        {twenty, 4, "20 bytes\r\n  000: 30 31 32 33  |0123|..."},
        {forty, 32,
         "40 bytes\r\n  000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|"
         "\r\n  010: 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60  |QRSTUVWXYZ[\\]^_`|..."},
    };
    for (const Case& c : cases) {
        MByteBuffer b = bufferOf(c.bytes);
        std::string out = "prefix:";
        // The two-argument form appends to what out already holds.
        b.hexDump(out, c.maxBytes);
        EXPECT_EQ("prefix:" + c.dump, out);  // appends
    }

    MByteBuffer b = bufferOf(twenty);
    std::string whole = "replaced";
    // The one-argument form replaces the string's content instead of appending, and shows all 20
    // bytes.
    b.hexDump(whole);
    EXPECT_EQ(0u, whole.find("20 bytes\r\n  000: "));
    EXPECT_NE(std::string::npos, whole.find("\r\n  010: 40 41 42 43"));
}

TEST(ByteBufferDump, OffsetsWidenPastThreeDigits)
{
    // 0x10010 = 65552 zero bytes. Offsets use at least 3 hex digits and are right-aligned in a
    // 5-character field. The last row starts at 0x10000 and covers 16 bytes.
    MByteBuffer b(0x10010);
    std::string out;
    b.hexDump(out);
    EXPECT_EQ(0u, out.find("65552 bytes\r\n  000: "));
    EXPECT_NE(std::string::npos, out.find("\r\n  FF0: "));
    EXPECT_NE(std::string::npos, out.find("\r\n 1000: "));
    EXPECT_NE(std::string::npos, out.find("\r\n FFF0: "));
    EXPECT_NE(std::string::npos, out.find("\r\n10000: "));
    EXPECT_EQ(std::string::npos, out.find("\r\n10010: "));  // 65552 bytes end in row 10000
}

TEST(ByteBufferDump, ToStringShowsAtMost32Bytes)
{
    MByteBuffer b = bufferOf("AB\n");
    // toString gives the same layout as wide text, limited to 32 bytes, so a 40-byte buffer ends
    // in "..." with no row 020.
    EXPECT_EQ(L"3 bytes\r\n  000: 41 42 0A  |AB.|", b.toString());
    MByteBuffer longer(std::wstring(40, L'x'));
    std::wstring text = longer.toString();
    EXPECT_EQ(0u, text.find(L"40 bytes\r\n"));
    EXPECT_EQ(L"...", text.substr(text.size() - 3));
    EXPECT_EQ(std::wstring::npos, text.find(L"\r\n  020: "));
}

TEST(ByteBufferHelpers, HexDigitAndRawCopy)
{
    EXPECT_EQ('0', mutil::hexDigit(0));
    EXPECT_EQ('9', mutil::hexDigit(9));
    EXPECT_EQ('A', mutil::hexDigit(10));
    // Only the low 4 bits count: 0x5F gives F and -2 gives E.
    EXPECT_EQ('F', mutil::hexDigit(0x5F));  // low 4 bits only
    EXPECT_EQ('E', mutil::hexDigit(-2));

    const char source[] = "0123456789";
    char destination[12] = "abcdefghijk";
    // Copies 3 bytes from source offset 2 into destination offset 4. The terminator and the other
    // bytes stay in place.
    MByteBuffer::copyBytes(source, 2, destination, 4, 3);
    EXPECT_STREQ("abcd234hijk", destination);
}

// ---- handles ------------------------------------------------------------------

namespace {

// A buffer that reports its destruction.
struct ProbeBuffer : MByteBuffer {
    // Counts its destructions through the caller's integer, so each test sees exactly when the
    // last handle frees it.
    explicit ProbeBuffer(int* destroyed) : MByteBuffer("probe", 5), destroyed(destroyed) {}
    ~ProbeBuffer() { ++*destroyed; }
    int* destroyed;
};

} // namespace

TEST(RefPtr, SharingAndRelease)
{
    int destroyed = 0;
    MRefPtr<ProbeBuffer> first(new ProbeBuffer(&destroyed));
    EXPECT_EQ(1, first->refCount());
    {
        MRefPtr<ProbeBuffer> second(first);
        EXPECT_EQ(2, first->refCount());
        EXPECT_EQ(first.get(), second.get());
    }
    EXPECT_EQ(0, destroyed);  // one handle left
    EXPECT_EQ(1, first->refCount());

    // Copying the object duplicates the bytes into new storage. The copy is held by no handle, so
    // its count is 0.
    MByteBuffer copy(*first);  // an own copy of the bytes, not counted by any handle
    EXPECT_EQ(0, copy.refCount());
    EXPECT_NE(first->getData(), copy.getData());
    EXPECT_EQ("probe", bytesOf(copy));

    MRefPtr<ProbeBuffer> third;
    third = first;
    // release clears this handle and drops the count. The object survives while third still holds
    // it.
    first.release();
    EXPECT_EQ(nullptr, first.get());
    EXPECT_EQ(0, destroyed);
    third.release();
    EXPECT_EQ(1, destroyed);
    third.release();  // releasing a null handle does nothing
    EXPECT_EQ(1, destroyed);
}

TEST(RefPtr, AssigningTheHeldObjectKeepsItAlive)
{
    int destroyed = 0;
    MRefPtr<ProbeBuffer> handle(new ProbeBuffer(&destroyed));
    ProbeBuffer* raw = handle;
    // Reassigning the pointer the handle already holds must not drop the count to zero first. The
    // same holds for self-assignment through an alias below.
    handle = raw;
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(1, handle->refCount());
    MRefPtr<ProbeBuffer>& alias = handle;
    handle = alias;
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ("probe", bytesOf(*handle));

    // Replacing the only handle's object destroys the old object.
    handle = new ProbeBuffer(&destroyed);  // replacing drops the old one
    EXPECT_EQ(1, destroyed);
    handle = nullptr;
    EXPECT_EQ(2, destroyed);
}

TEST(RefPtr, HandlesLiveInContainersAndMoveWithoutCounting)
{
    int destroyed = 0;
    {
        std::vector<MRefPtr<ProbeBuffer>> list;
        MRefPtr<ProbeBuffer> one(new ProbeBuffer(&destroyed));
        // 50 copies plus the original make 51. Vector reallocations must keep that count exact.
        for (int i = 0; i < 50; ++i) list.push_back(one);  // reallocations copy or move
        EXPECT_EQ(51, one->refCount());
        // A move transfers ownership without counting and leaves the source null.
        MRefPtr<ProbeBuffer> moved(std::move(one));
        EXPECT_EQ(nullptr, one.get());
        EXPECT_EQ(51, moved->refCount());
        list.clear();
        EXPECT_EQ(1, moved->refCount());
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
}

TEST(RefPtr, CountChangesFromManyThreadsAreAtomic)
{
    int destroyed = 0;
    MRefPtr<ProbeBuffer> shared(new ProbeBuffer(&destroyed));
    std::vector<std::thread> threads;
    // 8 threads each copy and assign 20000 times. Any lost update would change the final count of
    // 1 or destroy the object early.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                MRefPtr<ProbeBuffer> copy(shared);
                MRefPtr<ProbeBuffer> other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(1, shared->refCount());
    shared.release();
    EXPECT_EQ(1, destroyed);
}

TEST(RefPtr, BufferHandedToAnotherThreadIsFreedThere)
{
    int destroyed = 0;
    MRefPtr<ProbeBuffer> handle(new ProbeBuffer(&destroyed));
    // Moving the handle into the capture leaves the consumer thread as the only owner, so its
    // release destroys the buffer there.
    std::thread consumer([moved = std::move(handle)]() mutable {
        moved->append('!');
        moved.release();
    });
    consumer.join();
    EXPECT_EQ(1, destroyed);
}
