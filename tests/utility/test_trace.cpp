// The trace logger writing through the real Trelwick.dll into real files.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mbytebuffer.h"
#include "mexception.h"
#include "mrefptr.h"
#include "mstring.h"
#include "mtrace.h"
#include "tempdir.h"
#include "trelwick.h"

using namespace mutil;
using testsupport::TempDir;

namespace {

// One parsed record: the 23-character stamp, the number after "thread:", and everything after the
// blank that ends that number.
struct Line {
    std::string stamp;
    unsigned thread;
    std::string text;
};

// Today's date as the writer puts it in front of file names.
std::wstring today()
{
    // Local time, so the prefix matches the date the writer uses for its file names.
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[16];
    // Eight digits and the NUL fit easily in the 16 characters, e.g. a day in March gives
    // "YYYY03DD".
    swprintf(date, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    return date;
}

// The files the configuration program would delete for this name.
std::vector<std::wstring> logFiles(const TempDir& dir, const std::wstring& name)
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW fd;
    // "20*" stands for any date, so files of other days match too; an empty name matches every
    // dated ".log" file in the folder.
    HANDLE h = FindFirstFileW((dir.path() + L"20*" + name + L".log").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do found.push_back(fd.cFileName);
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // Bare file names, not paths; empty when nothing matched.
    return found;
}

// Every record of the log: "<date> <time>\tthread:<n> <text>\t\r\n".
std::vector<Line> readLog(const TempDir& dir, const std::wstring& name)
{
    std::vector<Line> lines;
    // Only today's file is read; a missing file yields no lines, which the tests take as "nothing
    // written".
    std::wstring path = dir.path() + today() + name + L".log";
    if (!testsupport::fileExists(path)) return lines;
    std::string data = testsupport::readFile(path);
    size_t at = 0;
    // A record ends only at "\t\r\n", so the "\r\n" inside a dump stays in its record.
    while (at < data.size()) {
        size_t end = data.find("\t\r\n", at);
        // A tail without the terminator is reported once, and parsing stops there.
        if (end == std::string::npos) {
            ADD_FAILURE() << "incomplete record at the end: " << data.substr(at);
            break;
        }
        std::string record = data.substr(at, end - at);
        // Skips the three terminator characters.
        at = end + 3;
        // "YYYY-MM-DD HH:MM:SS.mmm" then "\tthread:"
        static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
        const std::string head = "\tthread:";
        // The stamp is exactly 23 characters, and "\tthread:" must follow it, so a record needs at
        // least 31 characters before the number.
        if (record.size() < 23 + head.size() ||
            !std::regex_match(record.substr(0, 23), stamp) ||
            record.compare(23, head.size(), head) != 0) {
            ADD_FAILURE() << "malformed record: " << record;
            continue;
        }
        // The thread number starts at offset 31.
        size_t digits = 23 + head.size();
        size_t blank = record.find(' ', digits);
        // No blank, or a blank right at the start, means an empty number, which stoul would reject
        // by throwing.
        if (blank == std::string::npos || blank == digits) {
            ADD_FAILURE() << "malformed thread field: " << record;
            continue;
        }
        // The text keeps its own blanks: only the first blank after the number is a separator.
        lines.push_back({record.substr(0, 23),
                         static_cast<unsigned>(std::stoul(record.substr(digits, blank - digits))),
                         record.substr(blank + 1)});
    }
    return lines;
}

unsigned thisThread()
{
    // Only the low 16 bits are compared with the log's thread field, e.g. id 0x12345 gives 0x2345.
    return GetCurrentThreadId() & 0xFFFF;
}

// A file that nobody else holds open can be opened without sharing.
bool openedByNobody(const std::wstring& path)
{
    // Share mode 0 fails while any other handle is open; it also fails for a missing file, so
    // callers use it only on files that exist.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Each test gets a fresh folder and logger. `dir` is declared first, so it is built before the
// constructor of `trace` reads its path, and it is destroyed only after the logger.
class TraceFile : public ::testing::Test {
protected:
    TraceFile() : trace(new MTrace(dir.path())) {}

    // The writer puts the date in front and ".log" after the given name, so this reads
    // "<date>test.log.log".
    std::vector<Line> lines() { return readLog(dir, L"test.log"); }

    TempDir dir;
    MRefPtr<MTrace> trace;
};

} // namespace

TEST(TraceLevels, TableAndNames)
{
    const std::vector<MTraceLevel>& levels = traceLevels();
    // Twelve levels, ordered from OFF down to ALL.
    ASSERT_EQ(12u, levels.size());
    const struct {
        int value;
        const wchar_t* name;
    } expected[] = {
        {2000, L"OFF (2000)"},  {1000, L"SEVERE (1000)"}, {900, L"WARNING (900)"},
        {800, L"INFO (800)"},   {700, L"CONFIG (700)"},   {600, L"API (600)"},
        {500, L"NORMAL (500)"}, {400, L"FINE (400)"},     {300, L"FINER (300)"},
        {200, L"FINEST (200)"}, {100, L"DEBUGGING (100)"}, {0, L"ALL (0)"},
    };
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(expected[i].value, levels[i].value);
        EXPECT_EQ(expected[i].name, levels[i].name);
        EXPECT_EQ(expected[i].name, traceLevelOf(expected[i].value).name);
    }
    // A value with no entry is named "Level <n>".
    EXPECT_EQ(L"Level 42", traceLevelOf(42).name);
    EXPECT_EQ(L"Level 5", MTraceLevel(5).name);

    // Never opened, so no file is ever written under this path.
    MTrace trace(L"C:\\");
    // An unconfigured logger reports 9999.
    EXPECT_EQ(9999, trace.getLevel().value);
    EXPECT_EQ(L"Level 9999", trace.getLevel().name);
    // setLevel hands back the level it replaces.
    MTraceLevel previous = trace.setLevel(900);
    EXPECT_EQ(9999, previous.value);
    EXPECT_EQ(L"WARNING (900)", trace.getLevel().name);
    EXPECT_EQ(900, trace.setLevel(1234).value);
    EXPECT_EQ(L"Level 1234", trace.getLevel().name);
    // The first calls hand back 20480000 and 0.
    EXPECT_EQ(20480000, trace.setMaxFileSize(1000));
    EXPECT_EQ(0, trace.setMaxDays(3));
}

TEST(TraceLevels, OnlyOffFilters)
{
    struct Case {
        int level;  // 9999: never configured
        bool writes;
    } cases[] = {{9999, true}, {2000, false}, {900, true}, {1000, true}, {0, true}, {-1, true}};
    // Only OFF (2000) suppresses lines; every other value, even -1 or none at all, writes at every
    // line level, OFF included.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        TempDir dir;
        MTrace trace(dir.path());
        // 9999 marks the case where setLevel is never called.
        if (c.level != 9999) trace.setLevel(c.level);
        trace.open(L"lv.log");
        for (int lineLevel : {MTraceLevel::SEVERE, MTraceLevel::WARNING, MTraceLevel::FINEST,
                              MTraceLevel::ALL, MTraceLevel::OFF}) {
            EXPECT_EQ(c.writes, trace.isLoggable(lineLevel));
            traceAt(&trace, lineLevel, L"T.at", L"%d", lineLevel);
        }
        traceApi(&trace, L"T.api", L"a");
        traceNormal(&trace, L"T.normal", L"n");
        traceFine(&trace, L"T.fine", L"f");
        traceFiner(&trace, L"T.finer", L"r");
        std::vector<Line> lines = readLog(dir, L"lv.log");
        if (c.writes) {
            // Nine lines: five from traceAt and four from the helpers. The scope runs straight
            // into the message, with no separator.
            ASSERT_EQ(9u, lines.size());
            EXPECT_EQ("T.at1000", lines[0].text);
            EXPECT_EQ("T.at0", lines[3].text);
            EXPECT_EQ("T.finerr", lines[8].text);
        } else {
            EXPECT_TRUE(lines.empty());
            // Nothing written, nothing created.
            EXPECT_TRUE(logFiles(dir, L"lv.log").empty());
        }
    }
}

TEST_F(TraceFile, LineLayoutWithDump)
{
    // Opening alone creates nothing; the file appears with the first line written.
    ASSERT_TRUE(trace->open(L"test.log"));
    std::vector<std::wstring> files = logFiles(dir, L"test.log");
    EXPECT_TRUE(files.empty());  // created by the first line

    MByteBuffer data;
    const unsigned char bytes[] = {0x41, 0x42, 0x0A};
    data.set(bytes, 3);
    // The count 32 is above the three bytes, so the whole buffer is dumped; the byte 0x0A appears
    // as '.' in the text column.
    traceBytes(trace, MTraceLevel::FINEST, L"MIO.read", &data, 32, L"-Success; ");

    files = logFiles(dir, L"test.log");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(today() + L"test.log.log", files[0]);

    std::vector<Line> lines = this->lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(thisThread(), lines[0].thread);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char date[16];
    snprintf(date, sizeof date, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    // Only the date part of the stamp is compared with the local date.
    EXPECT_EQ(date, lines[0].stamp.substr(0, 10));
    EXPECT_EQ("MIO.read-Success; 3 bytes\r\n  000: 41 42 0A  |AB.|", lines[0].text);
    // Tracing a buffer leaves its length unchanged.
    EXPECT_EQ(3, data.getLength());  // the buffer is left as it was
}

TEST_F(TraceFile, DumpRules)
{
    trace->open(L"test.log");
    MByteBuffer empty;
    MByteBuffer forty;
    // Forty bytes: 'a' to 'z', then 'a' to 'n'.
    for (int i = 0; i < 40; ++i) forty.append(static_cast<unsigned char>('a' + i % 26));

    // writeBytes asks for a dump only when the buffer holds data.
    trace->writeBytes(L"A.empty", MTraceLevel::FINE, &empty, 5, nullptr, nullptr);
    trace->writeBytes(L"B.empty", MTraceLevel::FINE, &empty, 5, nullptr, L"msg");
    // write dumps any given buffer when the count is at least 1 ...
    trace->write(L"C.empty", MTraceLevel::FINE, &empty, 1, nullptr, nullptr);
    trace->write(L"D.count0", MTraceLevel::FINE, &forty, 0, nullptr, L"m");
    // ... and then the whole buffer, whatever the count.
    trace->write(L"E.whole", MTraceLevel::FINE, &forty, 5, nullptr, nullptr);
    // Nothing at all to write.
    trace->write(L"F.nothing", MTraceLevel::FINE, nullptr, 7, nullptr, nullptr);
    trace->write(nullptr, MTraceLevel::FINE, nullptr, 0, nullptr, L"no scope");

    std::vector<Line> lines = this->lines();
    // Seven calls give five lines: an empty buffer with no message, or no buffer and no message,
    // writes nothing.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("B.emptymsg", lines[0].text);
    // An empty buffer dumped with a count of 1 still writes "0 bytes".
    EXPECT_EQ("C.empty0 bytes", lines[1].text);
    EXPECT_EQ("D.count0m", lines[2].text);
    std::string dump;
    forty.hexDump(dump);
    // The full 40 bytes, identical to hexDump's output, even though the count was 5.
    EXPECT_EQ("E.whole" + dump, lines[3].text);
    EXPECT_EQ(std::string::npos, lines[3].text.find("..."));
    // A row at offset 020 shows that the dump went past its first row.
    EXPECT_NE(std::string::npos, lines[3].text.find("\r\n  020: "));
    // A null scope leaves just the message.
    EXPECT_EQ("no scope", lines[4].text);
}

TEST_F(TraceFile, ExceptionsAndMessages)
{
    trace->open(L"test.log");
    MOposException failure(111);
    traceError(trace, MTraceLevel::SEVERE, L"Printer.PrintNormal", &failure, L"-%hs %d", "rc", 111);
    trace->write(L"Printer.PrintNormal", MTraceLevel::SEVERE, nullptr, 0, &failure, nullptr);

    MByteBuffer one(std::wstring(L"Z"));
    trace->write(L"Both.", MTraceLevel::SEVERE, &one, 1, &failure, L"%ls", L"wide");

    // A message that does not fit in 2001 characters.
    std::wstring huge(2100, L'x');
    traceNormal(trace, L"Big.", L"%ls", huge.c_str());
    // A message that fits exactly.
    std::wstring fits(2001 - 4, L'y');
    traceNormal(trace, L"Fit.", L"%ls", fits.c_str());

    // A wide argument of a plain "%s" comes out whole, not cut at its first byte.
    traceApi(trace, L"Wide.", L"%s|%hs|%ls", L"whole text", "narrow", L"wide");

    std::vector<Line> lines = this->lines();
    ASSERT_EQ(6u, lines.size());
    // The formatted message comes first, then "  |Exception| ", then the exception's description.
    EXPECT_EQ("Printer.PrintNormal-rc 111  |Exception| [OPOS_E_FAILURE (111/0)] MOposException",
              lines[0].text);
    // With no message, the description follows the scope directly.
    EXPECT_EQ("Printer.PrintNormal[OPOS_E_FAILURE (111/0)] MOposException", lines[1].text);
    // Message, exception, then the dump, in that order within one record.
    EXPECT_EQ("Both.wide  |Exception| [OPOS_E_FAILURE (111/0)] MOposException1 bytes\r\n"
              "  000: 5A  |Z|",
              lines[2].text);
    // A message that overflows is replaced by "<Error>" rather than cut short.
    EXPECT_EQ("Big.<Error>", lines[3].text);
    // 1997 characters come back unchanged.
    EXPECT_EQ("Fit." + std::string(2001 - 4, 'y'), lines[4].text);
    EXPECT_EQ("Wide.whole text|narrow|wide", lines[5].text);
}

TEST(TraceOpen, FileNameWithPercentSigns)
{
    TempDir dir;
    MTrace trace(dir.path());
    const wchar_t* name = L"odd%s%n%d.log";
    // The percent signs stay in the file name exactly as given.
    ASSERT_TRUE(trace.open(name));
    // A name from the registry is traced as data, never as the format.
    traceApi(&trace, L"BaseCO.ReadTraceConfig", L"%ls", name);
    std::vector<std::wstring> files = logFiles(dir, name);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(today() + name + L".log", files[0]);
    std::vector<Line> lines = readLog(dir, name);
    ASSERT_EQ(1u, lines.size());
    // Passed as a "%ls" argument, the name is never read as a format, so "%s%n%d" come out
    // literally.
    EXPECT_EQ("BaseCO.ReadTraceConfigodd%s%n%d.log", lines[0].text);
}

TEST(TraceOpen, DefaultNameAndNoSeparatorAdded)
{
    TempDir dir;
    // A path ending in a file name: the default name is appended to it as it stands.
    MTrace trace(dir.path() + L"CashDraw.log");
    ASSERT_TRUE(trace.open(nullptr));
    traceApi(&trace, L"S.", L"x");
    // open(nullptr) uses "trace.log", so the file is "<date>CashDraw.logtrace.log.log".
    EXPECT_EQ(1u, readLog(dir, L"CashDraw.logtrace.log").size());
}

TEST(TraceOpen, PathThatDoesNotFitIsRefused)
{
    TempDir dir;
    // Path field: 259 bytes and the NUL.
    const std::wstring folder = L"C:\\";
    MTrace fits(folder);
    // With the three-character folder, 256 is the longest name accepted; 257 or more is refused.
    EXPECT_TRUE(fits.open(std::wstring(256, L'f').c_str()));
    MTrace tooLong(folder);
    EXPECT_FALSE(tooLong.open(std::wstring(257, L'f').c_str()));
    EXPECT_FALSE(tooLong.open(std::wstring(5000, L'f').c_str()));
    // A logger that never opened drops the line.
    traceApi(&tooLong, L"S.", L"dropped");  // no log: nothing happens

    // A refused reopen leaves no log behind either.
    MTrace trace(dir.path());
    ASSERT_TRUE(trace.open(L"first.log"));
    traceApi(&trace, L"S.", L"one");
    // The refused open also closes the log that was open, so "two" is lost.
    EXPECT_FALSE(trace.open(std::wstring(300, L'g').c_str()));
    traceApi(&trace, L"S.", L"two");
    std::vector<Line> lines = readLog(dir, L"first.log");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("S.one", lines[0].text);
}

TEST(TraceOpen, ANameThatIsNoPlainFileNameIsRefused)
{
    TempDir dir;
    CreateDirectoryW((dir.path() + L"logs").c_str(), nullptr);
    const std::wstring folder = dir.path() + L"logs\\";
    const wchar_t* const names[] = {L"..\\up.log", L"..\\..\\up.log", L"sub\\in.log",
                                    L"sub/in.log", L"C:drive.log", L"C:\\root.log",
                                    L"..dots.log", L"", L"\\lead.log"};
    for (const wchar_t* name : names) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        EXPECT_FALSE(mutil::isPlainFileName(name));
        MTrace trace(folder);
        EXPECT_FALSE(trace.open(name));
        traceApi(&trace, L"S.", L"dropped");
    }
    // Nothing was written, neither in the folder nor above it.
    EXPECT_TRUE(logFiles(dir, L"").empty());
    WIN32_FIND_DATAW found;
    EXPECT_EQ(FindFirstFileW((folder + L"*.log").c_str(), &found), INVALID_HANDLE_VALUE)
        << "the folder holds " << std::string(found.cFileName, found.cFileName + wcslen(found.cFileName));

    // Percent signs, blanks and inner dots are allowed.
    for (const wchar_t* name : {L"plain.log", L"odd%s name", L"a.b.log"})
        EXPECT_TRUE(mutil::isPlainFileName(name)) << std::string(name, name + wcslen(name));
}

TEST(TraceOpen, LinesBeforeOpeningAndAfterReleaseAreDropped)
{
    TempDir dir;
    {
        // Released without ever being opened.
        MRefPtr<MTrace> never(new MTrace(dir.path()));
        traceApi(never, L"S.", L"before open");
        // Released without ever being opened.
    }
    // These calls return 0 for a null handle and for a null pointer to one.
    EXPECT_EQ(0, LOG_DEBUG(nullptr, "%s", "x"));
    TRELWICK_HANDLE none = nullptr;
    EXPECT_EQ(0, LOG_MODULE_DESTORY(&none));
    EXPECT_EQ(0, LOG_MODULE_DESTORY(nullptr));

    WIN32_FIND_DATAW fd;
    // No ".log" file of any name was created in the folder.
    HANDLE h = FindFirstFileW((dir.path() + L"*.log").c_str(), &fd);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST(TraceOpen, ReleaseAndReopenCloseTheLog)
{
    TempDir dir;
    MRefPtr<MTrace> trace(new MTrace(dir.path()));
    trace->open(L"a.log");
    traceApi(trace, L"S.", L"a");
    const std::wstring a = dir.path() + today() + L"a.log.log";
    // Writing a line keeps the file open with no sharing allowed.
    EXPECT_FALSE(openedByNobody(a));

    // Reopening closes the first file.
    trace->open(L"b.log");
    traceApi(trace, L"S.", L"b");
    const std::wstring b = dir.path() + today() + L"b.log.log";
    EXPECT_TRUE(openedByNobody(a));
    EXPECT_FALSE(openedByNobody(b));

    // A copy holds its own reference, so the log stays open until both references are released.
    MRefPtr<MTrace> second = trace;
    trace.release();
    EXPECT_FALSE(openedByNobody(b));  // still held
    second.release();                 // the last handle: the log is closed
    EXPECT_TRUE(openedByNobody(b));

    ASSERT_EQ(1u, readLog(dir, L"a.log").size());
    ASSERT_EQ(1u, readLog(dir, L"b.log").size());
}

TEST(TraceWriters, LinesOfManyThreadsStayWhole)
{
    TempDir dir;
    MRefPtr<MTrace> first(new MTrace(dir.path()));
    // Two loggers on one file, each used by four of the eight threads.
    MRefPtr<MTrace> second(new MTrace(dir.path()));  // a second logger on the same file
    first->open(L"shared.log");
    second->open(L"shared.log");
    MByteBuffer payload;
    for (int i = 0; i < 50; ++i) payload.append(static_cast<unsigned char>(i));

    const int kThreads = 8, kLines = 150;
    std::vector<std::thread> threads;
    std::vector<unsigned> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = GetCurrentThreadId() & 0xFFFF;
            MTrace* trace = (t % 2) ? second.get() : first.get();
            for (int i = 0; i < kLines; ++i)
                traceBytes(trace, MTraceLevel::FINE, L"W.", &payload, 50, L"%d:%d ", t, i);
        });
    }
    for (auto& th : threads) th.join();
    // Both are released so the file is closed before it is read.
    first.release();
    second.release();

    std::vector<Line> lines = readLog(dir, L"shared.log");
    // 8 × 150 = 1200 records, each ending in its own terminator; readLog reports any record broken
    // by another thread's write.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    std::string dump;
    payload.hexDump(dump);
    std::vector<int> next(kThreads, 0);
    for (const Line& line : lines) {
        int t = -1, i = -1;
        // The message ends in a blank, so everything after the first blank is the dump.
        ASSERT_EQ(2, sscanf(line.text.c_str(), "W.%d:%d ", &t, &i)) << line.text;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(ids[t], line.thread);
        // Each thread's lines appear in the order that thread wrote them.
        EXPECT_EQ(next[t]++, i);  // each thread's lines in order
        EXPECT_EQ(dump, line.text.substr(line.text.find(' ') + 1));
    }
}

TEST(TraceDump, DumpLength)
{
    MByteBuffer forty(40);
    MByteBuffer ten(10);
    MTrace on(L"C:\\");
    MTrace off(L"C:\\");
    off.setLevel(MTraceLevel::OFF);
    struct Case {
        const MByteBuffer* buffer;
        MTrace* trace;
        int expected;
    } cases[] = {
        {&forty, nullptr, 32}, {&forty, &on, 40}, {&forty, &off, 32},
        {&ten, nullptr, 10},   {&ten, &on, 10},   {&ten, &off, 10},
    };
    // A 40-byte buffer is cut to 32 unless the trace logs FINEST; a null or OFF trace gets 32,
    // while the 10-byte buffer always gives 10.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.buffer->dumpLength(c.trace, MTraceLevel::FINEST, 32));
}
