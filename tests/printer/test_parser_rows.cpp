// The parser's rows (tests/parser/parserrows.h) through a real printer: each row's data goes to
// PrintNormal (or ValidateData) of the registered server's printer object on the simulated
// printer, for every font of every model geometry of the registry (fonts A and B of each
// distinct column count and line gap). What the printer receives must be what the parser gives
// through its seam for that model, font and line spacing: the seam's rows are checked against
// their own expectations by the parser tests, so here the printer's side of the seam (line
// metrics, fonts, attribute words, cut format, the conversion of the text, the way the segments
// are written) is checked for each geometry. Rows that need a printer set-up of their own (logos,
// stored bitmaps, rotation, MapMode, cut format) stay with the parser tests.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parserrows.h"
#include "printertest.h"

using namespace printertest;

namespace {

// Loopback addresses of this program: 127.0.0.90 on, one per model.
const int kFirstAddress = 90;

const long kMapMode = 8013;
const long kRecLineChars = 8016;
const long kRecLineSpacing = 8018;
const long kRecLinesToPaperCut = 8019;
const long kMapModeDots = 1;
const long kReceipt = 2;

// The models whose font geometry no model before them has: fonts A and B and the line gap.
std::vector<std::wstring> geometryModels() {
  parsertest::registryModel(L"ZEB-M21");  // builds the registry
  std::vector<std::wstring> keys;
  std::set<std::tuple<int, int, int>> seen;
  for (const auto& entry : modelRegistry) {
    const ModelInfo& m = *entry.second;
    if (seen.insert(std::make_tuple(m.fontAColumns, m.fontBColumns, m.extraLineSpacing)).second)
      keys.push_back(entry.first);
  }
  return keys;
}

// The names of print bytes: a text run that the device's status traffic split is one again.
std::vector<std::string> printedNames(const printersim::Bytes& bytes, printersim::Family family) {
  return printersim::names(printersim::tokenize(family, bytes));
}

// What the parser gives through its seam for the row on that model, font and spacing: the
// result, and the commands of its segments one after the other.
struct SeamParse {
  int result;
  std::vector<std::string> commands;
};

SeamParse parseThroughSeam(const parsertest::Row& row, const std::wstring& model, int lineChars,
                           int spacing, int linesToCut, printersim::Family family) {
  parsertest::TestPrinter host(model);
  host.setLineChars(lineChars);
  host.spacing = spacing;
  host.linesToCut = linesToCut;
  MByteBuffer data = parsertest::bufferOf(row.data);
  PrintRequest request;
  MData parser(host);
  SeamParse out;
  out.result = parser.parseData(row.mode == parsertest::VALIDATE, data, request);
  printersim::Bytes bytes;
  for (const auto& segment : request.segments) {
    if (isBitmapPlaceholder(segment)) continue;
    bytes.insert(bytes.end(), segment->getData(), segment->getData() + segment->getLength());
  }
  out.commands = printedNames(bytes, family);
  return out;
}

// Whether the row is for any model (its data written for the first one) or for this one, and
// needs no set-up of the printer.
bool runsOn(const parsertest::Row& row, const std::wstring& model) {
  if (row.setup) return false;
  return CompareStringOrdinal(row.model, -1, L"ZEB-M21", -1, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(row.model, -1, model.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class ParserRowsOnAPrinter : public ::testing::TestWithParam<std::wstring> {};

// The registry's model set up as the entry sets up the printer's: the paper width and margins
// of the one model that offers them.
ModelInfo& modelAsTheEntrySetsItUp(const std::wstring& key) {
  ModelInfo& model = parsertest::registryModel(key);
  auto option = [](const wchar_t* name) {
    for (const auto& value : optionValues())
      if (value.first == name) return std::stoi(value.second);
    return 0;
  };
  model.setPrintWidth(option(L"OptionLineWidth"), option(L"OptionLeftMargin"),
                      option(L"OptionRightMargin"));
  return model;
}

TEST_P(ParserRowsOnAPrinter, EveryFontPrintsWhatTheParserGives) {
  const std::wstring model = GetParam();
  const ModelInfo& info = modelAsTheEntrySetsItUp(model);
  const std::vector<std::wstring> all = geometryModels();
  const int address =
      kFirstAddress + static_cast<int>(std::find(all.begin(), all.end(), model) - all.begin());
  ASSERT_LT(address, kFirstAddress + 10);

  printersim::Printer printer(narrow(model));
  printersim::TcpServer tcp(printer, address);
  TestRegKey entry = printerEntry(narrow(model), Line::Tcp, address, L"PtrRows");
  PrinterObject p;
  ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr();
  ASSERT_EQ(p.open(entry), 0);
  ASSERT_EQ(p.claim(), 0);
  ASSERT_EQ(p.enable(), 0);
  ASSERT_EQ(p.so.setNumber(kMapMode, kMapModeDots), 0);

  for (int columns : {info.fontAColumns, info.fontBColumns}) {
    SCOPED_TRACE(narrow(model) + ", " + std::to_string(columns) + " columns");
    ASSERT_EQ(p.so.setNumber(kRecLineChars, columns), 0);
    ASSERT_EQ(p.so.getNumber(kRecLineChars), columns);
    const int spacing = p.so.getNumber(kRecLineSpacing);
    const int linesToCut = p.so.getNumber(kRecLinesToPaperCut);

    // The new font's settings go out before the next print's text: let a line carry them.
    ASSERT_EQ(p.so.call(L"PrintNormal", {kReceipt, std::wstring(L"-\n")}).asLong(), 0);
    ASSERT_TRUE(printer.waitForCommand("TEXT -", 10000))
        << ::testing::PrintToString(printer.commandNames());

    int ran = 0;
    for (const parsertest::RowTable& table : parsertest::rowTables()) {
      for (const parsertest::Row& row : table.rows) {
        if (!runsOn(row, model)) continue;
        SCOPED_TRACE(std::string(table.name) + ": " + row.name);
        ++ran;
        const SeamParse expected =
            parseThroughSeam(row, model, columns, spacing, linesToCut, printer.family());
        const std::wstring data = parsertest::wide(row.data);
        if (row.mode == parsertest::VALIDATE) {
          EXPECT_EQ(p.so.call(L"ValidateData", {kReceipt, data}).asLong(), expected.result);
          continue;
        }
        printer.clearRecording();
        EXPECT_EQ(p.so.call(L"PrintNormal", {kReceipt, data}).asLong(), expected.result);
        std::vector<std::string> got;
        waitUntil(
            [&] {
              got = printedNames(printBytes(printer), printer.family());
              return got.size() >= expected.commands.size();
            },
            10000);
        EXPECT_EQ(got, expected.commands);
      }
    }
    EXPECT_GT(ran, 0);
  }
  EXPECT_EQ(p.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, ParserRowsOnAPrinter, ::testing::ValuesIn(geometryModels()),
                         [](const ::testing::TestParamInfo<std::wstring>& info) {
                           return testName(narrow(info.param));
                         });

}  // namespace
