// The demo's sample POS program (possample.exe, beside this program) run as scripts/demo runs it,
// but in the test run's prefix, against a simulated printer of this test's own, with device
// entries of its own: what reached the printer, the events the program received, the drawer and
// the exit status. So the demo cannot silently rot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "drawertest.h"
#include "paperview.h"
#include "printersim.h"
#include "printertest.h"
#include "regkey.h"
#include "tempdir.h"

namespace {

using printersim::Command;
using printertest::Line;
using testing::ElementsAreArray;
using testsupport::TestRegKey;

// 127.0.0.250 and 127.0.0.251: the demo test's own printers.
const int kSampleAddress = 250;
const int kFailingAddress = 251;

struct SampleRun {
  bool finished = false;
  DWORD exitCode = 0;
  std::string output;
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

std::wstring besideThisProgram(const std::wstring& file) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

// Runs the sample to its end (killing it after `timeoutMs`) with its output in a file.
SampleRun runSample(const std::wstring& printerName, const std::wstring& drawerName,
                    const std::wstring& address, DWORD timeoutMs = 60000) {
  SampleRun run;
  testsupport::TempDir folder;
  const std::wstring outputFile = folder.file(L"possample.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return run;
  std::wstring command = L"\"" + besideThisProgram(L"possample.exe") + L"\" --printer " + printerName +
                         L" --drawer " + drawerName + L" --address " + address;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // Only the output file goes to the sample: a process it leads Wine to start (a console host)
  // would otherwise inherit this program's own output pipe and keep the test runner waiting for
  // its end. Detached, the sample has no console to host.
  for (DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE, STD_INPUT_HANDLE}) {
    HANDLE own = GetStdHandle(standard);
    if (own && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  }
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) return run;
  DWORD index = 0;
  run.finished = CoWaitForMultipleHandles(0, timeoutMs, 1, &process.hProcess, &index) == S_OK;
  if (!run.finished) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.output = testsupport::readFile(outputFile);
  return run;
}

// The entries as scripts/demo writes them, on a printer of this test.
struct DemoEntries {
  explicit DemoEntries(int address)
      : printer(printertest::printerEntry("ZEB-M21", Line::Tcp, address, L"DemoPtr")),
        drawer(drawertest::drawerEntry(printer, drawertest::UsesForm::Bare, L"DemoCd")) {
    printer.setStrings({{L"FastSynch", L"False"}, {L"EscChar", L"00"}, {L"AsyncBlock", L"10"},
                        {L"MarkFeed", L"False"}});
    drawer.setStrings({{L"Drawer", L"1"}, {L"OpenIfPinHigh", L"False"}});
  }
  TestRegKey printer;
  TestRegKey drawer;
};

// The sample on the entries, told that the simulated printer is at 127.0.0.<address>.
SampleRun runSample(const DemoEntries& entries, int address) {
  return runSample(entries.printer.name(), entries.drawer.name(), L"127.0.0." + std::to_wstring(address));
}

// The simulated printer of scripts/demo: its drawer on connector 1, closed (the level high, since
// an open drawer reads as a clear bit) and closing by itself a moment after each pulse.
struct DemoPrinter {
  explicit DemoPrinter(int address) : printer("ZEB-M21"), tcp(printer, address) {
    printersim::DrawerSetup drawer;
    drawer.connector = 0;
    drawer.openPinHigh = false;
    drawer.autoCloseMs = 1000;
    printer.setDrawer(drawer);
    printer.setDrawerOpen(false);
  }
  printersim::Printer printer;
  printersim::TcpServer tcp;
};

std::vector<std::string> withoutStatusRequests(const std::vector<Command>& commands) {
  std::vector<std::string> names;
  for (const Command& c : commands)
    if (!paperview::isStatusRequest(c)) names.push_back(c.name);
  return names;
}

std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The numbers at the end of the output lines that hold `marker`, in order.
std::vector<long> numbersAfter(const std::vector<std::string>& lines, const std::string& marker) {
  std::vector<long> numbers;
  for (const std::string& line : lines) {
    const size_t at = line.find(marker);
    if (at != std::string::npos) numbers.push_back(std::atol(line.c_str() + at + marker.size()));
  }
  return numbers;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(DemoSample, PrintsTheReceiptOpensTheDrawerAndEndsWell) {
  DemoPrinter sim(kSampleAddress);
  DemoEntries entries(kSampleAddress);

  const SampleRun run = runSample(entries, kSampleAddress);
  SCOPED_TRACE(run.output);
  ASSERT_TRUE(run.finished) << "the sample did not end";
  EXPECT_EQ(run.exitCode, 0u);

  // What the printer received: the initialisation at enabling; the logo, halftoned and scaled to
  // 288 x 144 dots, centred on the 504 dots of the line, in six bands of 24-dot columns; the
  // settings; the receipt's lines; the receipt number as a barcode; the feed and the cut, the
  // drawer's pulse, and the clearing of the buffer at the release.
  const std::string rule(42, '-');
  std::vector<std::string> expected = {
      "NUL x250", "ESC J 00", "ESC @", "DLE ENQ 02", "ESC = 01", "ESC c 3 0F", "ESC c 4 00",
      "GS P CB CB", "GS a 0F"};
  for (int band = 0; band < 6; ++band) expected.insert(expected.end(), {"ESC { 00", "ESC * 21 8C 01", "ESC J 18"});
  expected.insert(expected.end(), {
      "ESC J 04", "ESC = 01", "ESC J 00", "ESC a 00", "ESC t 00", "ESC ! 00", "GS B 00", "ESC { 00", "ESC 3 1C",
      "ESC ! 00", "GS B 00", "TEXT " + spaces(12), "ESC ! 38", "GS B 00", "TEXT DEMO CAFE", "LF",
      "ESC ! 00", "GS B 00", "TEXT " + spaces(9) + "12 Harbour Road, Lowtown", "LF",
      "TEXT " + spaces(13) + "Tel 0123 456 789", "LF", "LF",
      "ESC ! 00", "GS B 00", "TEXT Receipt 0042" + spaces(14) + "2024-05-17 12:30", "LF",
      "TEXT " + rule, "LF",
      "ESC ! 00", "GS B 00", "TEXT 2 x Flat white" + spaces(24) + "7.00", "LF",
      "ESC ! 00", "GS B 00", "TEXT 1 x Croissant" + spaces(25) + "2.80", "LF",
      "ESC ! 00", "GS B 00", "TEXT 1 x Orange juice" + spaces(22) + "3.50", "LF",
      "ESC ! 00", "GS B 00", "TEXT " + rule, "LF",
      "ESC ! 08", "GS B 00", "TEXT TOTAL", "ESC ! 00", "GS B 00", "TEXT " + spaces(19),
      "ESC ! 08", "GS B 00", "ESC ! 28", "GS B 00", "TEXT EUR 13.30", "LF",
      "ESC ! 00", "GS B 00", "TEXT Paid by card" + spaces(25) + "13.30", "LF", "LF",
      "TEXT " + spaces(8), "ESC ! 80", "ESC - 02", "GS B 00", "TEXT Thank you for your visit!", "LF",
      "ESC ! 00", "GS B 00",
      "ESC a 01", "GS H 02", "GS f 01", "GS h 3C", "GS w 06", "GS k 49 06", "ESC a 00", "ESC J 04",
      "ESC ! 00", "GS B 00", "ESC d 02", "ESC d 04", "GS V 00",
      "ESC = 01", "ESC p 00 64 64",
      "DLE ENQ 02",
  });
  // The sample has closed both objects, so the port is closed and everything has arrived.
  ASSERT_TRUE(printertest::waitUntil([&] { return sim.printer.openLines() == 0; }, 10000));
  const std::vector<Command> commands = sim.printer.commands();
  EXPECT_THAT(withoutStatusRequests(commands), ElementsAreArray(expected));

  // The barcode carries the receipt number in code set A. The logo's dots: the halftone of a
  // light disc with a dark cup, some black in every band, more in the middle ones, nowhere all.
  int black = 0, dots = 0;
  std::vector<int> bandBlack;
  for (const Command& c : commands) {
    if (c.name == "GS k 49 06") {
      EXPECT_EQ(c.text(), "{A0042");
    }
    printersim::BitImage band;
    if (!printersim::bitImage(c, band)) continue;
    bandBlack.push_back(0);
    for (std::uint8_t d : band.dots) bandBlack.back() += d;
    black += bandBlack.back();
    dots += static_cast<int>(band.dots.size());
  }
  ASSERT_EQ(bandBlack.size(), 6u);
  for (int b : bandBlack) EXPECT_GT(b, 0);
  EXPECT_GT(bandBlack[3], bandBlack[0]);
  EXPECT_GT(black * 20, dots) << black << " of " << dots;  // over 5 %
  EXPECT_LT(black * 2, dots) << black << " of " << dots;   // under 50 %

  // The paper those commands make: the logo as six rows of blocks (its dots are the halftone's
  // business), then the text, the bars and the number below them.
  std::vector<paperview::Row> rows = paperview::rows(commands, 42);
  ASSERT_GT(rows.size(), 6u);
  EXPECT_THAT(rows[0].styles, ElementsAreArray({"picture 288 x 144 dots, centred"}));
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(rows[i].text.find_first_not_of(' '), std::string::npos) << i;
    for (size_t at = 0; at < rows[i].text.size();) {
      const std::string c = rows[i].text.substr(at, rows[i].text[at] == ' ' ? 1 : 3);
      EXPECT_TRUE(c == " " || c == "\xE2\x96\x80" || c == "\xE2\x96\x84" || c == "\xE2\x96\x88") << i;
      at += c.size();
    }
  }
  EXPECT_NE(rows[3].text.find("\xE2\x96\x88"), std::string::npos);  // the cup, full blocks
  rows.erase(rows.begin(), rows.begin() + 6);
  // The bars: 79 modules of Code 128 "{A0042", centred, one module a half column (40 columns).
  const auto barRow = std::find_if(rows.begin(), rows.end(),
                                   [](const paperview::Row& r) { return r.text.rfind(" \xE2\x96", 0) == 0; });
  ASSERT_NE(barRow, rows.end());
  const std::string bars = barRow->text.substr(1);
  size_t columns = 0;
  for (char c : bars) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(columns, 40u);
  std::vector<std::string> paper;
  for (const paperview::Row& row : rows) {
    std::string styles;
    for (const std::string& s : row.styles) styles += (styles.empty() ? " <" : ", ") + s;
    paper.push_back(row.cut ? "[" + row.text + "]" : row.text + styles + (styles.empty() ? "" : ">"));
  }
  EXPECT_THAT(paper, ElementsAreArray(std::vector<std::string>{
                         spaces(12) + "D E M O   C A F E  <bold, double width, double height>",
                         spaces(9) + "12 Harbour Road, Lowtown",
                         spaces(13) + "Tel 0123 456 789",
                         "",
                         "Receipt 0042" + spaces(14) + "2024-05-17 12:30",
                         rule,
                         "2 x Flat white" + spaces(24) + "7.00",
                         "1 x Croissant" + spaces(25) + "2.80",
                         "1 x Orange juice" + spaces(22) + "3.50",
                         rule,
                         "TOTAL" + spaces(19) + "E U R   1 3 . 3 0  <bold, double width>",
                         "Paid by card" + spaces(25) + "13.30",
                         "",
                         spaces(8) + "Thank you for your visit! <underline>",
                         " " + bars + " <barcode Code 128, 60 dots high, module 6>",
                         " " + bars,
                         " " + bars,
                         spaces(19) + "0042",
                         "", "", "", "", "", "",
                         "[full cut]",
                     }));

  // One OutputComplete per asynchronous request, each for its own OutputID.
  const std::vector<std::string> lines = run.lines();
  std::vector<long> queued = numbersAfter(lines, "-> 0, OutputID ");
  std::vector<long> completed = numbersAfter(lines, "printer  event OutputComplete ");
  EXPECT_EQ(queued.size(), 3u);
  std::sort(queued.begin(), queued.end());
  std::sort(completed.begin(), completed.end());
  EXPECT_EQ(completed, queued);

  // The drawer: reported closed at enabling, then open after the pulse, then closed again.
  const std::vector<long> drawer = numbersAfter(lines, "drawer   event StatusUpdate ");
  std::vector<long> drawerStates;
  for (long code : drawer)
    if (code == 0 || code == 1) drawerStates.push_back(code);
  EXPECT_THAT(drawerStates, ElementsAreArray({0L, 1L, 0L}));
  EXPECT_EQ(sim.printer.drawerPulses(), 1);
  EXPECT_FALSE(sim.printer.drawerOpen());
  EXPECT_TRUE(contains(lines, "possample: exit status 0"));
}

TEST(DemoSample, AFailedCallEndsWithAFailureAfterClosingWhatItOpened) {
  DemoPrinter sim(kFailingAddress);
  sim.printer.change([](printersim::Condition& c) { c.coverOpen = true; });
  DemoEntries entries(kFailingAddress);

  const SampleRun run = runSample(entries, kFailingAddress);
  SCOPED_TRACE(run.output);
  ASSERT_TRUE(run.finished) << "the sample did not end";
  EXPECT_EQ(run.exitCode, 1u);
  const std::vector<std::string> lines = run.lines();
  // The first print fails with the cover's codes: 114, extended 201.
  EXPECT_TRUE(contains(lines, "-> 114 (extended 201): FAILED"));
  EXPECT_TRUE(contains(lines, "drawer   Close() -> 0"));
  EXPECT_TRUE(contains(lines, "printer  Close() -> 0"));
  ASSERT_TRUE(printertest::waitUntil([&] { return sim.printer.openLines() == 0; }, 10000));
  for (const Command& c : sim.printer.commands()) EXPECT_NE(c.name.rfind("TEXT ", 0), 0u) << c.name;
  EXPECT_EQ(sim.printer.drawerPulses(), 0);
}

TEST(DemoSample, RefusesEntriesThatDoNotLeadToTheSimulatedPrinter) {
  DemoEntries entries(kFailingAddress);
  // Nothing listens there: the sample must not even try.
  const SampleRun run = runSample(entries, 1);
  SCOPED_TRACE(run.output);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_FALSE(contains(run.lines(), "OpenService"));
}

}  // namespace
