// The statistics of the statistics model: its replies read into the eight
// values, and the tallies file written byte for byte under the common
// application-data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelinfo.h"
#include "modeltest.h"
#include "talliesfile.h"

namespace {

using namespace modeltest;
using namespace talliestest;

typedef std::vector<std::pair<std::string, std::string>> Statistics;

// What initStatistics gives the statistics model: eight zero values.
const std::vector<std::string> kZeros(8, "0");

// Nine lines of which 3, 5, 7 and 8 count.
std::string nine(const std::string& paper, const std::string& cuts, const std::string& time,
                 const std::string& temperature)
{
    return "Statistics\r\nModel:ZOK-D10\r\nFirmware:1.00\r\n" + paper + "\r\nHead:OK\r\n" + cuts +
           "\r\nKnife:OK\r\n" + time + "\r\n" + temperature + "\r\n";
}

// Makes count CRLF-ended lines prefix0, prefix1 and so on; sixteen such lines set all eight values
// from the first eight lines.
std::string lines(int count, const std::string& prefix = "v")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + "\r\n";
    return text;
}

MByteBuffer bufferOf(const std::string& text)
{
    return MByteBuffer(text.data(), static_cast<int>(text.size()));
}

struct ReplyCase {
    const char* name;
    std::string reply;
    std::vector<std::string> values;  // empty: the reply changes nothing
};

// Per these cases, a reply counts when it holds nine whole lines or sixteen. The ninth line may be
// followed by text without CRLF, or by a zero byte and anything. Eight or ten lines, nine lines
// missing the last CRLF, a zero byte inside the lines, and an empty reply change nothing.
std::vector<ReplyCase> replies()
{
    std::string zeroInside = nine("Paper:12.5km", "Cuts:3k", "Time:3h", "Temp:57C");
    // Puts a zero byte where the fifth line starts, cutting the reply before nine lines are
    // complete.
    zeroInside[zeroInside.find("Head")] = '\0';
    std::string zeroAfter = nine("Paper:2m", "Cuts:42", "Time:2d", "Temp:1C");
    // A zero byte after nine whole lines: what follows it is ignored and the nine still count.
    zeroAfter += std::string(1, '\0') + "More:1\r\n";
    // Paper 12.5km gives 10000000.00 (12.5 × 800000) and Time 1mon gives 43200.00 minutes, but
    // Time 12 with no unit gives 0.00. Paper with no unit, or a field with no colon, keeps the
    // earlier pN value, and Cuts:none gives 0. The temperature keeps the text after the first
    // colon, so T:a:b gives a:b.
    return {
        {"Kilometres", nine("Paper:12.5km", "Cuts:3k", "Time:3h", "Temp:57C"),
         {"10000000.00", "3000", "180.00", "p3", "p4", "p5", "p6", "57C"}},
        {"Millimetres", nine("Paper:300mm", "Cuts:42", "Time:2d", "Temp: 60 C"),
         {"2400.00", "42", "2880.00", "p3", "p4", "p5", "p6", " 60 C"}},
        {"Metres", nine("Paper:2m", "Cuts:2m", "Time:5min", "Temp:57C"),
         {"1600.00", "2000000", "5.00", "p3", "p4", "p5", "p6", "57C"}},
        {"Months", nine("Paper:7", "Cuts:none", "Time:1mon", "T:a:b"),
         {"p0", "0", "43200.00", "p3", "p4", "p5", "p6", "a:b"}},
        {"Seconds", nine("Paper:0.5km", "Cuts:1.5k", "Time:30s", "Temp:"),
         {"400000.00", "1500", "1.00", "p3", "p4", "p5", "p6", ""}},
        {"NoUnitTime", nine("Paper:1mm", "Cuts:7", "Time:12", "Temp:57C"),
         {"8.00", "7", "0.00", "p3", "p4", "p5", "p6", "57C"}},
        {"NoColons", nine("Paper 12km", "Cuts 3", "Time 3h", "Temp 57C"),
         {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}},
        {"EmptyLines", "\r\n\r\n\r\nPaper:1km\r\n\r\nCuts:1\r\n\r\nTime:1h\r\nT:x\r\n",
         {"800000.00", "1", "60.00", "p3", "p4", "p5", "p6", "x"}},
        {"TailWithoutCrLf", nine("Paper:1m", "Cuts:1", "Time:1h", "Temp:2C") + "Rest",
         {"800.00", "1", "60.00", "p3", "p4", "p5", "p6", "2C"}},
        {"ZeroAfterNineLines", zeroAfter, {"1600.00", "42", "2880.00", "p3", "p4", "p5", "p6", "1C"}},
        {"SixteenLines", lines(16), {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"}},
        {"EightLines", lines(8), {}},
        {"TenLines", lines(10), {}},
        {"NoFinalCrLf", nine("Paper:1m", "Cuts:1", "Time:1h", "Temp:2C").substr(
                            0, nine("Paper:1m", "Cuts:1", "Time:1h", "Temp:2C").size() - 2),
         {}},
        {"ZeroInside", zeroInside, {}},
        {"Empty", "", {}},
    };
}

// Each test works on the shared statistics model with its file name pointed at this fixture's
// file; TearDown clears the name so other tests write nothing.
class Statistics_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        d10 = model(L"ZOK-D10");
        ASSERT_NE(nullptr, d10);
        d10->setTalliesName(file.name());
    }
    void TearDown() override { d10->setTalliesName(L""); }

    ModelInfo* d10 = nullptr;
    TalliesFile file{L"ReceiptPrinter"};
};

TEST_F(Statistics_, RepliesGiveTheValuesAndTheExactFile)
{
    const std::vector<std::string> earlier = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    // Create and update must read every reply the same way.
    for (bool update : {false, true}) {
        for (const ReplyCase& c : replies()) {
            SCOPED_TRACE(std::string(c.name) + (update ? " update" : " create"));
            // Earlier values, which a reply replaces in part or not at all.
            d10->initStatistics();
            // Sixteen lines, p0 to p7 then v0 to v7: the first eight become the earlier values.
            d10->updateTallies(bufferOf(lines(8, "p") + lines(8)));
            ASSERT_EQ(statisticsOf(earlier), d10->statisticsSnapshot());
            // Removed so that exists afterwards shows whether this reply wrote the file.
            file.remove();

            const MByteBuffer reply = bufferOf(c.reply);
            if (update)
                d10->updateTallies(reply);
            else
                d10->createTallies(reply);
            // A reply that does not count keeps every earlier value and writes no file.
            if (c.values.empty()) {
                EXPECT_EQ(statisticsOf(earlier), d10->statisticsSnapshot());
                EXPECT_FALSE(file.exists());
            } else {
                EXPECT_EQ(statisticsOf(c.values), d10->statisticsSnapshot());
                EXPECT_EQ(talliesContent(statisticsOf(c.values)), file.content());
                // talliesPath records the full path of the file last written.
                EXPECT_EQ(file.path(), d10->talliesPath);
            }
        }
    }
}

// A nine-line answer without values, right after the open's set-up.
TEST_F(Statistics_, NineLinesWithoutValuesWriteTheZeros)
{
    d10->initStatistics();
    // Nine lines whose value lines hold no colon leave the eight zeros, and the file is still
    // written.
    d10->createTallies(bufferOf(nine("Paper", "Cuts", "Time", "Temp")));
    std::string expected;
    // File format: one name=value line per statistic in this order, then an empty line.
    for (const char* name : {"Receipt Lines Front", "Receipt Lines Back", "Knife Cuts", "Hours On",
                             "Flash Cycles", "Knife Jams", "Cover Openings", "Max Temp Reached"})
        expected += std::string(name) + "=0\r\n";
    expected += "\r\n";
    EXPECT_EQ(expected, file.content());
}

TEST_F(Statistics_, AReplyThatDoesNotCountKeepsEarlierValues)
{
    d10->initStatistics();
    // Sixteen lines make the file; it is then removed, so any later write would show.
    d10->createTallies(bufferOf(lines(16)));
    ASSERT_TRUE(file.exists());
    file.remove();
    // Two whole lines, and one line without CRLF, each sent through both create and update.
    for (const char* text : {"a\r\nb\r\n", "x"}) {
        d10->createTallies(bufferOf(text));
        d10->updateTallies(bufferOf(text));
    }
    EXPECT_EQ(statisticsOf({"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"}), d10->statisticsSnapshot());
    EXPECT_FALSE(file.exists());
}

// The open may get no answer (a network port reads none then): the later
// statistics still find their file.
TEST_F(Statistics_, UpdateBuildsThePathWithoutAnEarlierCreate)
{
    d10->initStatistics();
    // An empty reply writes nothing, yet the later update must still work out the path from the
    // name.
    d10->createTallies(MByteBuffer());
    EXPECT_FALSE(file.exists());
    d10->updateTallies(bufferOf(nine("Paper:1km", "Cuts:1k", "Time:1h", "Temp:3C")));
    EXPECT_EQ(talliesContent(statisticsOf({"800000.00", "1000", "60.00", "0", "0", "0", "0", "3C"})),
              file.content());
    EXPECT_EQ(file.path(), d10->talliesPath);
}

TEST_F(Statistics_, TheDeviceOpenedLastNamesTheFile)
{
    TalliesFile second(L"SecondPrinter");
    d10->initStatistics();
    d10->createTallies(bufferOf(lines(16)));
    // The new name applies to the next write; the earlier file keeps the values it had.
    d10->setTalliesName(second.name());
    d10->updateTallies(bufferOf(nine("Paper:1m", "Cuts:1", "Time:1h", "Temp:2C")));
    // v3 to v6 remain from the sixteen-line reply, since a nine-line reply sets only the first
    // three values and the last.
    const std::string expected =
        talliesContent(statisticsOf({"800.00", "1", "60.00", "v3", "v4", "v5", "v6", "2C"}));
    EXPECT_EQ(expected, second.content());
    EXPECT_EQ(talliesContent(statisticsOf({"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"})),
              file.content());
}

// The statistics are filled even when nobody set them up first.
TEST_F(Statistics_, ARecordWithoutStatisticsGetsTheEight)
{
    {
        std::lock_guard<std::recursive_mutex> hold(d10->stateLock());
        // Cleared under the model's lock, leaving no statistics at all.
        d10->statistics.clear();
    }
    d10->updateTallies(bufferOf(lines(16)));
    EXPECT_EQ(statisticsOf({"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"}), d10->statisticsSnapshot());
}

TEST_F(Statistics_, NamesThatMakeNoFileWriteNothing)
{
    const std::wstring folder = talliesFolder();
    // A path longer than MAX_PATH allows, and names that would leave the folder.
    const std::wstring tooLong(MAX_PATH - folder.size() - 4, L'n');
    const std::wstring longest(MAX_PATH - folder.size() - 5, L'n');
    // Each name must leave talliesPath empty and create no file. The names are too long, empty,
    // climbing out of the folder with either slash, holding a colon, or the parent folder itself.
    for (const std::wstring& name :
         {tooLong, std::wstring(L""), std::wstring(L"..\\escaped"), std::wstring(L"../escaped"),
          std::wstring(L"a:b"), std::wstring(L"..")}) {
        SCOPED_TRACE(narrow(name));
        d10->setTalliesName(name);
        d10->initStatistics();
        d10->createTallies(bufferOf(lines(16)));
        EXPECT_TRUE(d10->talliesPath.empty());
        EXPECT_FALSE(testsupport::fileExists(folder + name + L".tal"));
    }
    EXPECT_FALSE(testsupport::fileExists(folder + L"..\\escaped.tal"));
    // On NTFS a name with a colon can create a file named a with a stream b, so no file a may
    // exist either.
    EXPECT_FALSE(testsupport::fileExists(folder + L"a"));

    // One character less fits.
    d10->setTalliesName(longest);
    d10->createTallies(bufferOf(lines(16)));
    // One character shorter gives a path of MAX_PATH - 1 characters, which is accepted and
    // written.
    EXPECT_EQ(folder + longest + L".tal", d10->talliesPath);
    EXPECT_EQ(MAX_PATH - 1, static_cast<int>(d10->talliesPath.size()));
    EXPECT_TRUE(testsupport::fileExists(d10->talliesPath));
    // This name is not the fixture's own file name, so the test deletes the file itself.
    DeleteFileW(d10->talliesPath.c_str());
}

TEST(StatisticsOfOtherModels, InitAppendsAndNothingIsWritten)
{
    ModelInfo* d10 = model(L"ZOK-D10");
    d10->initStatistics();
    // The statistics model resets on each init: two calls still leave just eight zeros.
    d10->initStatistics();
    EXPECT_EQ(statisticsOf(kZeros), d10->statisticsSnapshot());

    // These models start with no statistics and append eight more zeros on each init. They ignore
    // replies: the values stay as they are and no path or file is made.
    for (const wchar_t* key : {L"ZEB-M21", L"ZOK-D20", L"ZEB-M50"}) {
        SCOPED_TRACE(narrow(key));
        ModelInfo* m = model(key);
        TalliesFile file(L"OtherModel");
        m->setTalliesName(file.name());
        EXPECT_TRUE(m->statisticsSnapshot().empty());
        m->initStatistics();
        EXPECT_EQ(statisticsOf(kZeros), m->statisticsSnapshot());
        m->initStatistics();
        Statistics twice = statisticsOf(kZeros);
        const Statistics once = twice;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(twice, m->statisticsSnapshot());

        m->createTallies(bufferOf(lines(16)));
        m->updateTallies(bufferOf(nine("Paper:1m", "Cuts:1", "Time:1h", "Temp:2C")));
        EXPECT_EQ(twice, m->statisticsSnapshot());
        EXPECT_TRUE(m->talliesPath.empty());
        EXPECT_FALSE(file.exists());
    }
}

} // namespace
