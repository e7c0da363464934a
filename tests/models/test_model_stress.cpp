// Devices of one model share its object: statistics arriving for several
// devices, print calls changing and sending the two-sided state, and enables
// loading the two-sided set-up, all at once on one model. Nothing may crash,
// every command comes out whole and every tallies file holds one reply.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model2st.h"
#include "modelinfo.h"
#include "modeltest.h"
#include "regkey.h"
#include "talliesfile.h"

namespace {

using namespace modeltest;
using namespace talliestest;

// Rounds per worker thread; the statistics reader runs four times as many, 800.
const int kRounds = 200;

std::string nine(const std::string& paper, const std::string& cuts, const std::string& time,
                 const std::string& temperature)
{
    return "S\r\nM\r\nF\r\nPaper:" + paper + "\r\nH\r\nCuts:" + cuts + "\r\nK\r\nTime:" + time +
           "\r\nTemp:" + temperature + "\r\n";
}

struct Reply {
    std::string text;
    std::vector<std::string> values;
};

// Expected eight values per reply. Paper is scaled by 800000 per km, 800 per m and 8 per mm, so 3m
// gives 2400.00. Cuts take k and m as thousands and millions, so 3m gives 3000000. Time is in
// minutes, so 2d gives 2880.00. Temperature is kept as text, and the four places a reply does not
// set keep the zeros from initStatistics.
const Reply kReplies[] = {
    {nine("1km", "1k", "1h", "41C"), {"800000.00", "1000", "60.00", "0", "0", "0", "0", "41C"}},
    {nine("2mm", "22", "2d", "42C"), {"16.00", "22", "2880.00", "0", "0", "0", "0", "42C"}},
    {nine("3m", "3m", "3min", "43C"), {"2400.00", "3000000", "3.00", "0", "0", "0", "0", "43C"}},
};

// Splits two-sided commands; false (with the reason) when the bytes are not
// a run of whole commands or a stored text is not one writer's text.
bool wholeCommands(const Bytes& b, std::string& why)
{
    // Walks the buffer one command at a time; every command starts with 0x1F and its second byte
    // fixes how long it is.
    size_t i = 0;
    auto textEnd = [&](size_t from) {
        while (from < b.size() && b[from] != 0) ++from;
        return from;
    };
    while (i < b.size()) {
        // Each command needs at least its three leading bytes. A short tail, or a byte other than
        // 0x1F where a command should start, fails the check.
        if (b[i] != 0x1F || i + 2 >= b.size()) {
            why = "no command at " + std::to_string(i);
            return false;
        }
        switch (b[i + 1]) {
        case 0x60: case 0x61: case 0x63: case 0x64: case 0x66: case 0x6A:
            i += 3;
            break;
        case 0x69:
            i += 4;
            break;
        // Line text has two bytes after the command pair, then text up to a zero byte, which must
        // be present.
        case 0x65: {
            const size_t end = textEnd(i + 4);
            if (end >= b.size()) { why = "line text without its end"; return false; }
            i = end + 1;
            break;
        }
        case 0x6B: {
            const size_t end = textEnd(i + 3);
            if (end >= b.size()) { why = "stored text without its end"; return false; }
            // Stored text runs from i+3 to a zero byte. Each print thread writes 40 copies of its
            // own letter, so a length other than 40, or two distinct bytes, means two writers'
            // texts were interleaved.
            const std::set<unsigned char> chars(b.begin() + i + 3, b.begin() + end);
            if (end - (i + 3) != 40 || chars.size() != 1) { why = "torn stored text"; return false; }
            i = end + 1;
            break;
        }
        default:
            why = "unknown command";
            return false;
        }
    }
    return true;
}

TEST(SharedModel, TalliesAndTwoSidedCommandsFromManyThreads)
{
    // d10 and part are the same object seen through two types; the cast fails the test if this
    // model is not a Model2ST.
    ModelInfo* d10 = model(L"ZOK-D10");
    Model2ST* part = dynamic_cast<Model2ST*>(d10);
    ASSERT_NE(nullptr, part);

    d10->initStatistics();  // as the first open does
    // Three tallies files among which the statistics threads rotate the model's file name.
    TalliesFile files[3] = {TalliesFile(L"Stress0"), TalliesFile(L"Stress1"), TalliesFile(L"Stress2")};

    // Registry entry whose values loadSettings turns into the set-up bytes compared below.
    testsupport::TestRegKey entry = testsupport::TestRegKey::device(L"POSPrinter", L"Stress");
    entry.setStrings({{L"TST2SideMode", L"1"}, {L"TSTPrintSides", L"0"}, {L"TST2SidePaperDetect", L"1"},
                      {L"TSTOrientation", L"0"}, {L"TSTPreDefinedTextFront", L"1"},
                      {L"TSTFrontLine1Text", L"F"}, {L"TSTFrontLine1Attributes", L"0"},
                      {L"TSTFrontLine2Attributes", L"0"}, {L"TSTFrontLine2Text", L""},
                      {L"TSTPreDefinedTextBack", L"0"}, {L"TSTBackLine1Attributes", L"0"},
                      {L"TSTBackLine1Text", L""}, {L"TSTBackLine2Attributes", L"0"},
                      {L"TSTBackLine2Text", L""}, {L"TSTReprintOnError", L"0"}, {L"TSTPreDefReprint", L"0"},
                      {L"TSTReprintAttrib1", L"0"}, {L"TSTReprintLine1", L""},
                      {L"TSTReprintAttrib2", L"0"}, {L"TSTReprintLine2", L""},
                      {L"TSTEndTransactionAutoKnife", L"1"}, {L"TSTMinRecLen", L"1"}});
    const Bytes setUp = hex("1F 60 01 1F 63 00 1F 64 00 1F 66 01 1F 69 CB 00 1F 65 00 00 46 00 1F 65 01 00 00");

    std::mutex failuresLock;
    std::vector<std::string> failures;
    // Records at most ten failure messages, under a lock since every worker thread may call it.
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(failuresLock);
        if (failures.size() < 10) failures.push_back(what);
    };

    // Must equal the number of threads started below (4 + 2 + 1 + 1). Each thread waits in
    // together until all have arrived, so their loops overlap; a wrong count would hang or start
    // them early.
    std::atomic<int> waiting{8};
    auto together = [&] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
    };
    std::vector<std::thread> threads;

    // Devices opening and receiving statistics.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            together();
            for (int r = 0; r < kRounds; ++r) {
                // File name and reply share the index (t + r) % 3, but another thread may rename
                // the file before this thread writes. Any file may therefore end with any reply,
                // and the final check accepts any whole one.
                d10->setTalliesName(files[(t + r) % 3].name());
                const std::string& text = kReplies[(t + r) % 3].text;
                const MByteBuffer reply(text.data(), static_cast<int>(text.size()));
                // Every fifth round resets the statistics while other threads read and write them.
                if (r % 5 == 0) d10->initStatistics();
                // Odd rounds create and even rounds update, so both paths race.
                if (r % 2) d10->createTallies(reply);
                else d10->updateTallies(reply);
            }
        });
    }
    // Print calls: the parser's changes under the model's lock, then the commands.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            together();
            MByteBuffer page;
            for (int r = 0; r < kRounds; ++r) {
                {
                    // Every field write of a round happens under the model's recursive lock, so
                    // the round's changes are made together.
                    std::lock_guard<std::recursive_mutex> hold(part->stateLock());
                    part->mode = 1 + r % 3;
                    // Slot (r + t) % 60 gets 40 copies of 'a' or 'b' depending on the thread, the
                    // shape wholeCommands checks for.
                    part->storedTexts[(r + t) % 60] = std::wstring(40, static_cast<wchar_t>(L'a' + t));
                    part->pendingFrontText = r % 2;
                    part->pendingGroup6 = t;
                    part->printTextRequests[1 + r % 50] = 1;
                    part->lineTable.textPair[0] = part->lineTable.attrPair[0] = 1;
                    part->lineTable.textLine[0] = part->lineTable.attrLine[0] = 1;
                    // Line text length varies from 10 to 29, so the line command's size changes
                    // from round to round.
                    part->lineTable.lineTexts[0] = std::wstring(10 + r % 20, L'L');
                    part->linesChanged = 1;
                }
                page.clear();
                // Builds commands into a returned buffer and into page; both must parse as whole
                // commands.
                mutil::MRefPtr<MByteBuffer> now = part->buildCommands(1, &page);
                std::string why;
                if (!wholeCommands(bytesOf(now), why)) fail("print data: " + why);
                if (!wholeCommands(bytesOf(page), why)) fail("page: " + why);
            }
        });
    }
    // An enable loading the set-up.
    threads.emplace_back([&] {
        together();
        for (int r = 0; r < kRounds; ++r) {
            MByteBuffer out;
            // Each enable must return 1 and give exactly setUp, whatever the print threads have
            // put into the shared state meanwhile.
            if (part->loadSettings(nullptr, out, 1, entry.name()) != 1 || bytesOf(out) != setUp)
                fail("set-up block differs");
        }
    });
    // Status processing and a service reading the statistics.
    threads.emplace_back([&] {
        together();
        for (int r = 0; r < kRounds * 4; ++r) {
            // A snapshot must hold the eight named values, ending with the temperature, even while
            // initStatistics and the tallies calls run.
            std::vector<std::pair<std::string, std::string>> seen = d10->statisticsSnapshot();
            if (seen.size() != 8 || seen[7].first != "Max Temp Reached") fail("statistics torn");
            // d10 and part are one object, so this is the lock the print threads write mode under.
            std::lock_guard<std::recursive_mutex> hold(d10->stateLock());
            if (part->mode < Model2ST::NONE || part->mode > 3) fail("mode torn");
        }
    });
    for (std::thread& t : threads) t.join();

    // gtest evaluates the streamed message only when the check fails, so front() is read only on a
    // non-empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::set<std::string> whole;
    // The file contents a single reply would give; a file matching none of them was torn or mixed.
    for (const Reply& r : kReplies) whole.insert(talliesContent(statisticsOf(r.values)));
    for (const TalliesFile& f : files) {
        SCOPED_TRACE(narrow(f.name()));
        ASSERT_TRUE(f.exists());
        EXPECT_EQ(1u, whole.count(f.content())) << f.content();
    }
    // Clears the shared model's file name so later uses of the model write nothing into these
    // files.
    d10->setTalliesName(L"");
}

} // namespace
