// The two-sided blocks of the print data (ESC|#E): every form of the fixed list and what it
// stores in the model's two-sided state, the kind of setting each is (which an open transaction
// must carry), the forms that match nothing, how a block is cut into sequences, and that a
// validating parse leaves the state alone.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mdata.h"
#include "model2st.h"
#include "models.h"
#include "parsertest.h"

namespace {

using namespace parsertest;

const int NONE = Model2ST::NONE;

std::string narrowOf(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c == 0) break;
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// Each case works on a model object of its own: the registry's models are shared.
struct TwoSidedPrinter {
    TwoSidedPrinter() { printer.model = &model; }
    Model_M50 model;
    TestPrinter printer{L"ZEB-M50"};
    Model2ST& part() { return model; }

    int parse(int validate, const std::string& data)
    {
        MByteBuffer buffer = bufferOf(data);
        PrintRequest request;
        MData parser(printer);
        return parser.parseData(validate, buffer, request);
    }
};

// ESC|<n>E and the sequences, n counting them all.
std::string block(const std::vector<std::string>& sequences)
{
    std::string all;
    for (const std::string& s : sequences) all += "\x1B[2ST;" + s;
    return esc(std::to_string(all.size()) + "E") + all;
}

// Everything the sequences can change, as one text, to compare states.
std::string snapshot(const Model2ST& p)
{
    std::ostringstream out;
    auto list = [&](const char* name, const int* v, int n) {
        out << name << ":";
        for (int i = 0; i < n; ++i) out << " " << v[i];
        out << "\n";
    };
    out << "mode " << p.mode << " pageEnd " << p.pageEndCommand << " reprint "
        << p.pendingReprintText << " front " << p.pendingFrontText << " back "
        << p.pendingBackText << " lines " << p.linesChanged << " used " << p.storedTextUsed
        << " image " << p.backImageIndex << " group6 " << p.pendingGroup6 << " sides "
        << p.pendingPrintSides << "\n";
    out << "path " << narrowOf(p.backImagePath) << "\n";
    for (size_t i = 0; i < p.storedTexts.size(); ++i)
        if (!p.storedTexts[i].empty()) out << "text " << i << " " << narrowOf(p.storedTexts[i]) << "\n";
    list("requests", p.printTextRequests.data(), static_cast<int>(p.printTextRequests.size()));
    const Model2ST::LineTable& t = p.lineTable;
    list("textPair", t.textPair, 3);
    list("textLine", t.textLine, 2);
    list("attrPair", t.attrPair, 3);
    list("attrLine", t.attrLine, 2);
    list("attributes", t.lineAttributes, 6);
    for (const std::wstring& text : t.lineTexts)
        out << "line " << narrowOf(text) << " (" << text.size() << ")\n";
    list("orientation", p.orientationCodes.data(), static_cast<int>(p.orientationCodes.size()));
    return out.str();
}

enum Kind { PAGE, TEXT, MODE, PLAIN };

struct FormCase {
    const char* name;
    std::string sequence;  // after ESC [ 2 S T ;
    Kind kind;
    std::function<void(Model2ST&)> expected;  // applied to a fresh state: what the form stores
};

std::vector<FormCase> forms()
{
    return {
        {"Mode0", "5;0!v", MODE, [](Model2ST& p) { p.mode = 0; p.pageEndCommand = 1; }},
        {"Mode1", "5;1!v", MODE, [](Model2ST& p) { p.mode = 1; p.pageEndCommand = 0; }},
        {"Mode2", "5;2!v", MODE, [](Model2ST& p) { p.mode = 2; p.pageEndCommand = 1; }},
        {"Mode3", "5;3!v", MODE, [](Model2ST& p) { p.mode = 3; p.pageEndCommand = 0; }},
        {"Group6Off", "6;0!v", TEXT, [](Model2ST& p) { p.pendingGroup6 = 0; }},
        {"Group6On", "6;1!v", TEXT, [](Model2ST& p) { p.pendingGroup6 = 1; }},
        {"BackImageWithoutFile", "3;0!v", PAGE, [](Model2ST& p) { p.backImageIndex = 0; }},
        {"PrintStoredText7", "4;7!v", PLAIN,
         [](Model2ST& p) { p.printTextRequests[7] = 1; p.storedTextUsed = 1; }},
        {"BackImage9", "3;9!v", PAGE, [](Model2ST& p) { p.backImageIndex = 9; }},
        {"PrintStoredText23", "4;23!v", PLAIN,
         [](Model2ST& p) { p.printTextRequests[23] = 1; p.storedTextUsed = 1; }},
        {"PrintStoredText50", "4;50!v", PLAIN,
         [](Model2ST& p) { p.printTextRequests[50] = 1; p.storedTextUsed = 1; }},
        {"BackImage17", "3;17!v", PAGE, [](Model2ST& p) { p.backImageIndex = 17; }},
        {"BackImage25", "3;25!v", PAGE, [](Model2ST& p) { p.backImageIndex = 25; }},
        {"BackNormal", "1;1;0!v", PAGE, [](Model2ST& p) { p.orientationCodes = {2}; }},
        {"BackUpsideDown", "1;1;1!v", PAGE, [](Model2ST& p) { p.orientationCodes = {1}; }},
        {"FrontNormal", "1;2;0!v", PAGE, [](Model2ST& p) { p.orientationCodes = {4}; }},
        {"FrontUpsideDown", "1;2;1!v", PAGE, [](Model2ST& p) { p.orientationCodes = {3}; }},
        {"SidesNormal", "1;3;0!v", PAGE, [](Model2ST& p) { p.pendingPrintSides = 0; }},
        {"SidesSwapped", "1;3;1!v", PAGE, [](Model2ST& p) { p.pendingPrintSides = 1; }},
        {"ReprintOff", "1;4;0!v", PAGE, [](Model2ST& p) { p.pendingReprintText = 0; }},
        {"ReprintOn", "1;4;1!v", PAGE, [](Model2ST& p) { p.pendingReprintText = 1; }},
        {"FrontTextOff", "2;1;0!v", PAGE, [](Model2ST& p) { p.pendingFrontText = 0; }},
        {"FrontTextOn", "2;1;1!v", PAGE, [](Model2ST& p) { p.pendingFrontText = 1; }},
        {"BackTextOff", "2;2;0!v", PAGE, [](Model2ST& p) { p.pendingBackText = 0; }},
        {"BackTextOn", "2;2;1!v", PAGE, [](Model2ST& p) { p.pendingBackText = 1; }},
        {"LineAttributes", "2;3;1;2;4010!v", PAGE,
         [](Model2ST& p) {
             p.lineTable.attrPair[1] = 1;
             p.lineTable.attrLine[1] = 1;
             p.lineTable.lineAttributes[3] = 4010;
             p.linesChanged = 1;
         }},
        {"LineText", "2;4;2;1!vREPRINTED COPY", PAGE,
         [](Model2ST& p) {
             p.lineTable.textPair[2] = 1;
             p.lineTable.textLine[0] = 1;
             p.lineTable.lineTexts[4] = L"REPRINTED COPY";
             p.linesChanged = 1;
         }},
        {"EmptyLineText", "2;4;0;2!v", PAGE,
         [](Model2ST& p) {
             p.lineTable.textPair[0] = 1;
             p.lineTable.textLine[1] = 1;
             p.lineTable.lineTexts[1] = L"";
             p.linesChanged = 1;
         }},
        {"BackImageFile", "3;0!vC:\\images\\back.bin", TEXT,
         [](Model2ST& p) {
             p.backImageIndex = 0;
             p.backImagePath = L"C:\\images\\back.bin";
         }},
        {"BackImageWithText", "3;3!vnot a file name", TEXT,
         [](Model2ST& p) { p.backImageIndex = 3; }},
        {"DefineStoredText5", "4;5!vHello", TEXT,
         [](Model2ST& p) { p.storedTexts[5] = L"Hello"; }},
        // Two digits: the text is stored under its own number.
        {"DefineStoredText37", "4;37!vThirty seven", TEXT,
         [](Model2ST& p) { p.storedTexts[37] = L"Thirty seven"; }},
        {"DefineStoredText50", "4;50!vFifty", TEXT,
         [](Model2ST& p) { p.storedTexts[50] = L"Fifty"; }},
    };
}

TEST(TwoSidedForms, EachFormStoresItsSetting)
{
    for (const FormCase& c : forms()) {
        SCOPED_TRACE(c.name);
        TwoSidedPrinter fresh;
        c.expected(fresh.part());
        const std::string expected = snapshot(fresh.part());

        TwoSidedPrinter t;
        t.printer.transaction = 1;
        EXPECT_EQ(0, t.parse(0, block({c.sequence})));
        EXPECT_EQ(expected, snapshot(t.part()));
    }
}

TEST(TwoSidedForms, SettingsOfThePageAndTextsNeedATransaction)
{
    // The mode form and the stored-text print request may come at any time; the others fail the
    // print call outside a transaction, which stores them all the same.
    for (const FormCase& c : forms()) {
        SCOPED_TRACE(c.name);
        TwoSidedPrinter t;
        const int expected = (c.kind == MODE || c.kind == PLAIN) ? 0 : 106;
        EXPECT_EQ(expected, t.parse(0, block({c.sequence})));
        EXPECT_EQ(expected, t.parse(1, block({c.sequence}))) << "validating";
        TwoSidedPrinter fresh;
        c.expected(fresh.part());
        EXPECT_EQ(snapshot(fresh.part()), snapshot(t.part()));
    }
}

TEST(TwoSidedForms, ValidatingLeavesTheStateAlone)
{
    for (const FormCase& c : forms()) {
        SCOPED_TRACE(c.name);
        TwoSidedPrinter t;
        t.printer.transaction = 1;
        const std::string before = snapshot(t.part());
        EXPECT_EQ(0, t.parse(1, block({c.sequence})));
        EXPECT_EQ(0, t.parse(1, "text\n"));
        EXPECT_EQ(before, snapshot(t.part()));
    }
}

TEST(TwoSidedForms, SequencesThatMatchNoForm)
{
    const std::vector<std::string> wrong = {
        "3;26!v", "4;51!v", "4;0!v", "3;0x!v", "1;1;2!v", "1;5;0!v", "7;0!v", "5;4!v",
        // A form with a text that sorts into the group of its length.
        "4;5!vab", "4;5!va", "5;1!vX",
        // Texts only after the back images 1 to 3.
        "3;4!vlong text", "3;12!vlong text",
        "2;3;3;1;5!v", "2;3;0;3;5!v", "2;3;0;1;123456!v", "2;3;0;1;!v", "2;4;0;1!v\x01",
        "2;4;0;1", "",
    };
    for (const std::string& sequence : wrong) {
        SCOPED_TRACE(sequence);
        TwoSidedPrinter t;
        t.printer.transaction = 1;
        EXPECT_EQ(111, t.parse(1, block({sequence}) + "after"));
        // Printing goes on after the block; the sequence changed nothing.
        EXPECT_EQ(0, t.parse(0, block({sequence}) + "after"));
        TwoSidedPrinter texted;
        texted.part().storedTextUsed = 1;  // the text after the block
        EXPECT_EQ(snapshot(texted.part()), snapshot(t.part()));
    }
}

TEST(TwoSidedForms, TheBlockIsCutAtEachSequenceStart)
{
    // 24 characters: a form of 13 and one of 11.
    const std::string both = "\x1B[2ST;1;1;1!v\x1B[2ST;5;2!v";
    {
        TwoSidedPrinter t;
        t.printer.transaction = 1;
        EXPECT_EQ(0, t.parse(1, esc("24E") + both + "x"));
        EXPECT_EQ(0, t.parse(0, esc("24E") + both + "x"));
        EXPECT_EQ(2, t.part().mode);
        EXPECT_EQ(std::vector<int>({1}), t.part().orientationCodes);
    }
    {
        // One more: the second sequence takes the x and matches nothing; the first was taken.
        TwoSidedPrinter t;
        t.printer.transaction = 1;
        EXPECT_EQ(111, t.parse(1, esc("25E") + both + "x"));
        EXPECT_EQ(0, t.parse(0, esc("25E") + both + "x"));
        EXPECT_EQ(NONE, t.part().mode);
        EXPECT_EQ(std::vector<int>({1}), t.part().orientationCodes);
    }
    {
        // Something before the first start belongs to the first sequence.
        TwoSidedPrinter t;
        t.printer.transaction = 1;
        EXPECT_EQ(111, t.parse(1, esc("12E") + "y\x1B[2ST;5;2!v"));
    }
}

TEST(TwoSidedForms, StoredTextRequestsLastUntilTheNextBlock)
{
    TwoSidedPrinter t;
    ASSERT_EQ(0, t.parse(0, block({"4;7!v", "4;12!v"})));
    EXPECT_EQ(1, t.part().printTextRequests[7]);
    EXPECT_EQ(1, t.part().printTextRequests[12]);
    ASSERT_EQ(0, t.parse(0, "plain\n"));
    EXPECT_EQ(1, t.part().printTextRequests[7]) << "no block: still asked for";
    ASSERT_EQ(0, t.parse(0, block({"5;1!v"})));
    EXPECT_EQ(std::vector<int>(51, NONE), t.part().printTextRequests);
}

TEST(TwoSidedForms, TextMarksTheTransactionForTheKnife)
{
    TwoSidedPrinter t;
    ASSERT_EQ(0, t.parse(1, "a\n"));
    EXPECT_EQ(NONE, t.part().storedTextUsed) << "validating";
    ASSERT_EQ(0, t.parse(0, esc("bC")));
    EXPECT_EQ(NONE, t.part().storedTextUsed) << "no text";
    ASSERT_EQ(0, t.parse(0, "\r"));
    EXPECT_EQ(1, t.part().storedTextUsed);
}

TEST(TwoSidedForms, RecognisedBlocksMarkTheTextTwoSided)
{
    // The attribute settings are inserted where the block changes the attribute word.
    TwoSidedPrinter t;
    t.printer.transaction = 1;
    MByteBuffer data = bufferOf("a" + block({"5;1!v"}) + "b" + block({"9;9!v"}) + "c");
    PrintRequest request;
    MData parser(t.printer);
    ASSERT_EQ(0, parser.parseData(0, data, request));
    const Segments segments = describe(request, printersim::Family::M50);
    ASSERT_EQ(1u, segments.size());
    // The font; a; the attributes of the two-sided word; b; those of the plain word after the
    // block that matched nothing; c.
    std::vector<std::string> shown;
    for (const std::string& name : segments[0])
        if (name.rfind("TEXT ", 0) == 0 || name.rfind("ESC ! ", 0) == 0) shown.push_back(name);
    EXPECT_EQ(std::vector<std::string>(
                  {"ESC ! 00", "TEXT a", "ESC ! 00", "TEXT b", "ESC ! 00", "TEXT c"}),
              shown);
}

} // namespace
