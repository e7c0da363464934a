// The numbered printer functions, byte for byte, with their results, for
// every model.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "modelinfo.h"
#include "modeltest.h"

namespace {

using namespace modeltest;

// Checks, byte for byte, what each model's buildFunctionCommand and buildMarkFeedCommand produce
// for a function number, an argument and an optional auxiliary pointer, together with the return
// value and anything written back through that pointer. check() runs each case table against a
// list of model keys: one table for all twelve models, one for the ten in fourByteModels, and one
// each for the two others, whose status commands differ. Initialisation is tested on its own
// because it writes from the front of the buffer instead of appending, and its resolution bytes
// vary by model.
const std::vector<std::wstring> fourByteModels = {
    L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10",
    L"ZEB-M22", L"ZEB-M23", L"ZEB-M30", L"ZEB-M40", L"ZEB-M50",
};
// Every model key; the two absent from fourByteModels get their own status tables in the D20 and
// D10 tests.
const std::vector<std::wstring> allModels = {
    L"ZEB-C40", L"ZEB-C41", L"ZEB-C30", L"ZEB-M21", L"ZEB-M10", L"ZEB-M22",
    L"ZEB-M23", L"ZEB-M30", L"ZEB-M40", L"ZEB-M50", L"ZOK-D20", L"ZOK-D10",
};

// Chooses the void* handed to the function: Null passes nullptr, Pair a two-int array filled from
// first and second, Out the address of one int the function may fill.
enum class Aux { Null, Pair, Out };

// One table row: the inputs, the expected bytes as hex text, the expected return value and, for
// Aux::Out, the expected written value; fields a row does not use are left 0.
struct FunctionCase {
    int function;
    int argument;
    Aux aux;
    int first, second;  // the pair passed in, for Aux::Pair
    const char* bytes;
    int result;
    int auxOut;  // expected out-value, for Aux::Out
};

// Seed for the Out value, so a row expecting untouched shows the function never wrote through the
// pointer, as with a tally request on models that build none.
const int untouched = -12345;

// Runs every case on every listed model. A key with no model fails the ASSERT, which returns from
// check and skips the rest rather than dereferencing null. Each case gets an empty buffer, so the
// expected hex is the whole output.
void check(const std::vector<std::wstring>& keys, const std::vector<FunctionCase>& cases)
{
    for (const std::wstring& key : keys) {
        ModelInfo* m = model(key);
        ASSERT_NE(nullptr, m) << narrow(key);
        for (const FunctionCase& c : cases) {
            SCOPED_TRACE(testing::Message() << narrow(key) << " function " << c.function
                                            << " argument " << c.argument << " aux " << c.first
                                            << "," << c.second);
            MByteBuffer out;
            int pair[2] = {c.first, c.second};
            int outValue = untouched;
            // pair and outValue are rebuilt for each case on this iteration's stack, so the
            // pointer stays valid through the call and no earlier write carries into the next
            // case.
            void* aux = c.aux == Aux::Pair ? static_cast<void*>(pair)
                        : c.aux == Aux::Out ? static_cast<void*>(&outValue)
                                            : nullptr;
            EXPECT_EQ(c.result, m->buildFunctionCommand(out, c.function, c.argument, aux));
            EXPECT_EQ(hex(c.bytes), bytesOf(out));
            if (c.aux == Aux::Out) {
                EXPECT_EQ(c.auxOut, outValue);
            }
            // For Pair the function may only read the array, so both entries must come back as
            // they went in.
            if (c.aux == Aux::Pair) {
                EXPECT_EQ(c.first, pair[0]);
                EXPECT_EQ(c.second, pair[1]);
            }
        }
    }
}

TEST(FunctionCommands, SharedByEveryModel)
{
    // Worked from the rows: feed dots 24 gives 18 and 256 is held at FF; a drawer pulse of 600 ms
    // on is held at 510 and halved to FF, 100 ms halves to 32, and 1 and 3 ms round down to 00 and
    // 01; drawer 2 gives 01 and drawer 1 gives 00. A cut below 1 percent still returns 1, while
    // FN_STAMP returns 0 for every argument.
    check(allModels, {
        // cut: a percentage below 1 cuts nothing, yet the function exists
        {FN_CUT, 0, Aux::Null, 0, 0, "", 1, 0},
        {FN_CUT, -5, Aux::Null, 0, 0, "", 1, 0},
        {FN_CUT, INT_MIN, Aux::Null, 0, 0, "", 1, 0},
        {FN_CUT, 1, Aux::Null, 0, 0, "1D 56 01", 1, 0},
        {FN_CUT, 99, Aux::Null, 0, 0, "1D 56 01", 1, 0},
        {FN_CUT, 100, Aux::Null, 0, 0, "1D 56 00", 1, 0},
        {FN_CUT, 150, Aux::Null, 0, 0, "1D 56 00", 1, 0},
        {FN_STAMP, 0, Aux::Null, 0, 0, "", 0, 0},
        {FN_STAMP, 100, Aux::Null, 0, 0, "", 0, 0},
        // feed lines and dots: at most 255, and a negative count feeds nothing
        {FN_FEED_LINES, 3, Aux::Null, 0, 0, "1B 64 03", 1, 0},
        {FN_FEED_LINES, 255, Aux::Null, 0, 0, "1B 64 FF", 1, 0},
        {FN_FEED_LINES, 300, Aux::Null, 0, 0, "1B 64 FF", 1, 0},
        {FN_FEED_LINES, 0, Aux::Null, 0, 0, "1B 64 00", 1, 0},
        {FN_FEED_LINES, -1, Aux::Null, 0, 0, "1B 64 00", 1, 0},
        {FN_FEED_LINES, -200, Aux::Null, 0, 0, "1B 64 00", 1, 0},
        {FN_FEED_DOTS, 24, Aux::Null, 0, 0, "1B 4A 18", 1, 0},
        {FN_FEED_DOTS, 256, Aux::Null, 0, 0, "1B 4A FF", 1, 0},
        {FN_FEED_DOTS, -1, Aux::Null, 0, 0, "1B 4A 00", 1, 0},
        {FN_FEED_DOTS, INT_MIN, Aux::Null, 0, 0, "1B 4A 00", 1, 0},
        {FN_CLEAR_BUFFER, 0, Aux::Null, 0, 0, "10 05 02", 1, 0},
        // stored image {number, mode}; a value past one byte would pick
        // another image, so nothing is built
        {FN_STORED_IMAGE, 0, Aux::Pair, 1, 0, "1C 70 01 00", 1, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 2, 3, "1C 70 02 03", 1, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 255, 0, "1C 70 FF 00", 1, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 0, 0, "1C 70 00 00", 1, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 256, 0, "", 0, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 257, 1, "", 0, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, -1, 0, "", 0, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 1, 256, "", 0, 0},
        {FN_STORED_IMAGE, 0, Aux::Pair, 1, -1, "", 0, 0},
        {FN_STORED_IMAGE, 0, Aux::Null, 0, 0, "", 0, 0},
        // mark feed
        {FN_MARK_FEED, 0, Aux::Null, 0, 0, "1B 63 30 99", 1, 0},
        {FN_MARK_FEED, 8, Aux::Null, 0, 0, "1D 0C", 1, 0},
        {FN_MARK_FEED, 1, Aux::Null, 0, 0, "", 0, 0},
        {FN_MARK_FEED, 9, Aux::Null, 0, 0, "", 0, 0},
        {FN_MARK_FEED, -8, Aux::Null, 0, 0, "", 0, 0},
        // drawer pulse {on ms, off ms}, each 0..510 in 2 ms steps
        {FN_DRAWER_PULSE, 2, Aux::Pair, 600, 100, "1B 3D 01 1B 70 01 FF 32", 1, 0},
        {FN_DRAWER_PULSE, 1, Aux::Pair, 200, 200, "1B 3D 01 1B 70 00 64 64", 1, 0},
        {FN_DRAWER_PULSE, 1, Aux::Pair, -5, -5, "1B 3D 01 1B 70 00 00 00", 1, 0},
        {FN_DRAWER_PULSE, 2, Aux::Pair, 510, 511, "1B 3D 01 1B 70 01 FF FF", 1, 0},
        {FN_DRAWER_PULSE, 1, Aux::Pair, 1, 3, "1B 3D 01 1B 70 00 00 01", 1, 0},
        // no such drawer: no pulse for another one
        {FN_DRAWER_PULSE, 0, Aux::Pair, 200, 200, "", 0, 0},
        {FN_DRAWER_PULSE, 3, Aux::Pair, 200, 200, "", 0, 0},
        {FN_DRAWER_PULSE, -1, Aux::Pair, 200, 200, "", 0, 0},
        {FN_DRAWER_PULSE, 257, Aux::Pair, 200, 200, "", 0, 0},
        {FN_DRAWER_PULSE, 1, Aux::Null, 0, 0, "", 0, 0},
        // no command: past the table, and negative numbers read unsigned
        {13, 0, Aux::Null, 0, 0, "", 0, 0},
        {100, 1, Aux::Null, 0, 0, "", 0, 0},
        {-1, 0, Aux::Null, 0, 0, "", 0, 0},
        {-12, 100, Aux::Null, 0, 0, "", 0, 0},
        {INT_MIN, 100, Aux::Null, 0, 0, "", 0, 0},
        {INT_MAX, 100, Aux::Null, 0, 0, "", 0, 0},
    });
}

// Status functions on the ten fourByteModels. With an Out pointer the reply length is written, 1
// for real-time and 4 for automatic status, and 1 is returned; with nullptr the same bytes are
// appended yet 0 is returned. Any nonzero automatic-status argument, even -1, builds the same
// bytes as 1.
TEST(FunctionCommands, FourByteFamilies)
{
    check(fourByteModels, {
        {FN_STATUS_REQUEST, 0, Aux::Null, 0, 0, "1D 72 01", 1, 0},
        {FN_REAL_TIME_STATUS, 0, Aux::Out, 0, 0, "10 04 01", 1, 1},
        // bytes appended, but no reply length to report
        {FN_REAL_TIME_STATUS, 0, Aux::Null, 0, 0, "10 04 01", 0, 0},
        {FN_AUTOMATIC_STATUS, 1, Aux::Out, 0, 0, "1D 61 0F", 1, 4},
        {FN_AUTOMATIC_STATUS, -1, Aux::Out, 0, 0, "1D 61 0F", 1, 4},
        {FN_AUTOMATIC_STATUS, 0, Aux::Out, 0, 0, "1D 61 00", 1, 4},
        {FN_AUTOMATIC_STATUS, 1, Aux::Null, 0, 0, "1D 61 0F", 0, 0},
        {FN_TALLY_REQUEST, 0, Aux::Out, 0, 0, "", 0, untouched},
        {FN_TALLY_REQUEST, 0, Aux::Null, 0, 0, "", 0, 0},
    });
}

// D20 builds one byte sequence for both status request and real-time status, reports 8 for
// automatic status, and builds no tally request, so the out-value keeps its untouched seed.
TEST(FunctionCommands, D20)
{
    check({L"ZOK-D20"}, {
        {FN_STATUS_REQUEST, 0, Aux::Null, 0, 0, "10 04 0C", 1, 0},
        {FN_REAL_TIME_STATUS, 0, Aux::Out, 0, 0, "10 04 0C", 1, 1},
        {FN_REAL_TIME_STATUS, 0, Aux::Null, 0, 0, "10 04 0C", 0, 0},
        {FN_AUTOMATIC_STATUS, 1, Aux::Out, 0, 0, "1D 61 0F", 1, 8},
        {FN_AUTOMATIC_STATUS, 0, Aux::Out, 0, 0, "1D 61 00", 1, 8},
        {FN_AUTOMATIC_STATUS, 0, Aux::Null, 0, 0, "1D 61 00", 0, 0},
        {FN_TALLY_REQUEST, 0, Aux::Out, 0, 0, "", 0, untouched},
    });
}

// D10 matches D20 but builds a tally request: its bytes ignore the argument, its out-value is 400,
// and without a pointer the bytes are still appended while 0 is returned.
TEST(FunctionCommands, D10)
{
    check({L"ZOK-D10"}, {
        {FN_STATUS_REQUEST, 0, Aux::Null, 0, 0, "10 04 0C", 1, 0},
        {FN_REAL_TIME_STATUS, 0, Aux::Out, 0, 0, "10 04 0C", 1, 1},
        {FN_REAL_TIME_STATUS, 0, Aux::Null, 0, 0, "10 04 0C", 0, 0},
        {FN_AUTOMATIC_STATUS, 1, Aux::Out, 0, 0, "1D 61 0F", 1, 8},
        {FN_AUTOMATIC_STATUS, 0, Aux::Null, 0, 0, "1D 61 00", 0, 0},
        {FN_TALLY_REQUEST, 0, Aux::Out, 0, 0, "1D 99 42 45 92 9A 3E FF", 1, 400},
        {FN_TALLY_REQUEST, 5, Aux::Out, 0, 0, "1D 99 42 45 92 9A 3E FF", 1, 400},
        {FN_TALLY_REQUEST, 0, Aux::Null, 0, 0, "1D 99 42 45 92 9A 3E FF", 0, 0},
    });
}

// Every model builds only two sequences here, the same ones FN_MARK_FEED gives for arguments 0 and
// 8, and returns false with nothing appended for any other type.
TEST(FunctionCommands, MarkFeedOfEveryModel)
{
    // The set-up a claim and every initialisation send when the entry wants
    // mark feeding, and MarkFeed's types, of which only the feed to the next
    // form has a command. Appended after what the buffer holds.
    const struct {
        int type;
        const char* bytes;
        bool built;
    } cases[] = {
        {MARK_FEED_INITIALISE, "1B 63 30 99", true},
        {8, "1D 0C", true},
        {1, "", false},
        {2, "", false},
        {4, "", false},
        {9, "", false},
        {-8, "", false},
    };
    for (const std::wstring& key : allModels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << narrow(key) << " type " << c.type);
            MByteBuffer out;
            // One byte is already held, so the expected hex shows the command landed after it
            // rather than over it.
            out.append(static_cast<unsigned char>(0xAA));
            EXPECT_EQ(c.built, model(key)->buildMarkFeedCommand(out, c.type));
            EXPECT_EQ(hex(std::string("AA ") + c.bytes), bytesOf(out));
        }
    }
}

// Returns count copies of "00 " with a trailing space, so the next hex text can be joined straight
// on; zeros(250) is the lead-in every initialisation begins with.
std::string zeros(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "00 ";
    return s;
}

// Initialisation on every model: 250 zero bytes, a fixed run, a reset only when the argument is
// exactly 1, and a resolution command per model, always returning 1 with a null pointer.
TEST(FunctionCommands, InitialisationSequence)
{
    struct Case {
        const wchar_t* key;
        const char* resolution;
    } cases[] = {
        {L"ZEB-C40", "1D 50 CB B4"},  // 180 dpi down, 203 across
        {L"ZEB-C41", "1D 50 CB B4"},
        {L"ZEB-C30", "1D 50 CB B4"},
        {L"ZEB-M30", "1D 50 CB B4"},
        {L"ZEB-M21", "1D 50 CB CB"},
        {L"ZEB-M22", "1D 50 CB CB"},
        {L"ZEB-M23", "1D 50 CB CB"},
        {L"ZEB-M40", "1D 50 CB CB"},
        {L"ZEB-M50", "1D 50 CB CB"},
        {L"ZEB-M10", "1D 50 B4 B4"},
        {L"ZOK-D20", "1D 50 CB 00 CB 00"},
        {L"ZOK-D10", "1D 50 CB 00 CB 00"},
    };
    for (const Case& c : cases) {
        // Arguments 0, 2 and -1 sit beside 1 to show that only 1 adds the reset, not any nonzero
        // value.
        for (int argument : {0, 1, 2, -1}) {
            SCOPED_TRACE(testing::Message() << narrow(c.key) << " argument " << argument);
            const std::string reset = argument == 1 ? "1B 40 " : "";
            const std::string expected = zeros(250) + "1B 4A 00 " + reset +
                                         "10 05 02 1B 3D 01 1B 63 33 0F 1B 63 34 00 " +
                                         c.resolution + " 1D 61 0F";
            MByteBuffer out;
            EXPECT_EQ(1, model(c.key)->buildFunctionCommand(out, FN_INITIALISE, argument, nullptr));
            EXPECT_EQ(hex(expected), bytesOf(out));
        }
    }
}

TEST(FunctionCommands, InitialisationStartsAtTheFrontOfTheBuffer)
{
    // Other functions append; the initialisation overwrites what the buffer
    // held, whether shorter or longer than its zeros.
    const std::string expected = zeros(250) +
                                 "1B 4A 00 10 05 02 1B 3D 01 1B 63 33 0F 1B 63 34 00 1D 50 CB CB 1D 61 0F";
    // Held lengths below, at and above the 250 zeros all give identical output, so held bytes past
    // the initialisation's end are dropped, not kept.
    for (int held : {1, 10, 249, 250, 300}) {
        SCOPED_TRACE(held);
        MByteBuffer out;
        out.append(static_cast<unsigned char>(0xAA), held);
        EXPECT_EQ(1, model(L"ZEB-M21")->buildFunctionCommand(out, FN_INITIALISE, 0, nullptr));
        EXPECT_EQ(hex(expected), bytesOf(out));
    }

    // Control in the same test: FN_CUT on a buffer holding one byte appends after it.
    MByteBuffer appended;
    appended.append(static_cast<unsigned char>(0xAA));
    EXPECT_EQ(1, model(L"ZEB-M21")->buildFunctionCommand(appended, FN_CUT, 100, nullptr));
    EXPECT_EQ(hex("AA 1D 56 00"), bytesOf(appended));
}

} // namespace
