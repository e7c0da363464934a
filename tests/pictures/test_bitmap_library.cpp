// Bitmap printing with Dithra.dll loaded from the service module's own folder: copies of
// Pravex.dll in folders of their own, beside no Dithra.dll, one without the export, the real one
// or a stand-in that converts nothing. Only the calls that convert a file depend on the library;
// it is released after every conversion.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "bitmaptest.h"
#include "regkey.h"

using namespace printertest;
using namespace bitmaptest;

namespace {

// Loopback addresses 127.0.0.56 to 127.0.0.59.
const int kNoLibraryAddress = 56;
const int kNoExportAddress = 57;
const int kRealLibraryAddress = 58;
const int kStandInAddress = 59;

// A file beside this program.
std::wstring programFile(const std::wstring& name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L'\\') + 1) + name;
}

// Pravex.dll copied into a folder of its own with the files given (copied under new names),
// loaded from there; its printer objects are made by its own class factory.
class ServerCopy {
 public:
  explicit ServerCopy(const std::vector<std::pair<std::wstring, std::wstring>>& files) {
    EXPECT_TRUE(CopyFileW(programFile(L"Pravex.dll").c_str(), dir.file(L"Pravex.dll").c_str(),
                          FALSE));
    for (const auto& f : files)
      EXPECT_TRUE(CopyFileW(f.first.c_str(), dir.file(f.second).c_str(), FALSE))
          << narrow(f.first);
    module_ = LoadLibraryW(dir.file(L"Pravex.dll").c_str());
    EXPECT_NE(module_, nullptr);
  }
  ~ServerCopy() {
    if (module_) FreeLibrary(module_);
    for (const wchar_t* name : {L"Pravex.dll", L"Dithra.dll", L"tempbinary.bmp"})
      DeleteFileW(dir.file(name).c_str());
  }
  ServerCopy(const ServerCopy&) = delete;
  ServerCopy& operator=(const ServerCopy&) = delete;

  bool create(PrinterObject& p) {
    if (!module_) return false;
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    CLSID clsid;
    if (!getClassObject || FAILED(CLSIDFromProgID(kProgId, &clsid))) return false;
    p.so = testsupport::LateBound::create(clsid, getClassObject);
    return p.so.get() != nullptr;
  }
  // Whether the folder's Dithra.dll is loaded now.
  bool libraryLoaded() { return GetModuleHandleW(dir.file(L"Dithra.dll").c_str()) != nullptr; }

  testsupport::TempDir dir;

 private:
  HMODULE module_ = nullptr;
};

using BitmapPrinter = WithBitmapCalls<PrinterObject>;

// One printer on TCP served by a copy of the server.
class Library : public ::testing::Test {
 protected:
  // Copies the server with the files given, then opens, claims and enables a printer object of
  // the copy; once the printer's first status arrived a print goes through.
  void ready(const std::vector<std::pair<std::wstring, std::wstring>>& files, int address) {
    server.reset(new ServerCopy(files));
    printer.reset(new printersim::Printer("ZEB-M21"));
    tcp.reset(new printersim::TcpServer(*printer, address));
    entry.reset(new TestRegKey(printerEntry("ZEB-M21", Line::Tcp, address, L"PtrBitmapLib")));
    traceFile = testsupport::uniqueName(L"bitmaplib");
    entry->setString(L"TraceFile", traceFile);
    ASSERT_TRUE(server->create(p));
    ASSERT_EQ(p.open(*entry), 0);
    ASSERT_EQ(p.claim(), 0);
    ASSERT_EQ(p.enable(), 0);
    ASSERT_TRUE(waitUntil([&] { return p.so.call(L"PrintNormal", {2L, L"ready\n"}).asLong() == 0; },
                          10000));
    // The printer may not have read all that was written yet: cleared once the line printed last
    // has arrived, or the initialisation's and that line's settings would pass for the settings
    // that follow a picture.
    ASSERT_TRUE(printer->waitForCommand("TEXT ready", 10000)) << "the line printed when ready";
    printer->clearRecording();
  }
  void TearDown() override {
    if (p.so) {
      EXPECT_EQ(p.close(), 0);
    }
    p.so.reset();
  }
  // The printer's trace so far.
  std::string trace() const {
    const std::wstring folder = testsupport::installLocation() + L"Printerlog\\";
    std::string all;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"*" + traceFile + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return all;
    do {
      all += testsupport::readFile(folder + found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return all;
  }

  // Declared before the printer object: the object goes before its module.
  std::unique_ptr<ServerCopy> server;
  testsupport::TempDir pictures;
  std::wstring picture = writeFile(pictures, L"frame.bmp", bmpOf(framedArt(20, 30), 24));
  std::unique_ptr<printersim::Printer> printer;
  std::unique_ptr<printersim::TcpServer> tcp;
  std::unique_ptr<TestRegKey> entry;
  std::wstring traceFile;
  BitmapPrinter p;
};

// Without the library, or without its export, only the calls that convert a file fail.
void onlyConversionsFail(BitmapPrinter& p, printersim::Printer& printer,
                         const std::wstring& picture) {
  EXPECT_EQ(p.printBitmap(picture, kAsIs, kLeft), 106);
  EXPECT_EQ(p.extended(), 0);
  EXPECT_EQ(p.setBitmap(1, picture, kAsIs, kLeft), 106);
  const Art art = framedArt(20, 30);
  EXPECT_EQ(p.printMemoryBitmap(memoryText(bmpOf(art, 24)), 1, kAsIs, kLeft), 0);
  EXPECT_EQ(p.printBitmap(L"flash3", kAsIs, kLeft), 0);
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"text\n"}).asLong(), 0);
  EXPECT_EQ(p.printBitmap(picture, kAsIs, kLeft), 106);
  ASSERT_TRUE(printer.waitForCommand("TEXT text", 10000));
  Received r = received(printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], art);
  EXPECT_THAT(printer.commandNames(), ::testing::Contains("FS p 03 00"));
}

TEST_F(Library, WithoutTheLibraryOnlyConversionsFail) {
  ASSERT_NO_FATAL_FAILURE(ready({}, kNoLibraryAddress));
  onlyConversionsFail(p, *printer, picture);
  EXPECT_NE(trace().find("Failed to load Dithra.dll"), std::string::npos);
}

TEST_F(Library, WithoutTheExportOnlyConversionsFailAndTheLibraryIsReleased) {
  // Some other library under the name.
  ASSERT_NO_FATAL_FAILURE(ready({{programFile(L"Trelwick.dll"), L"Dithra.dll"}}, kNoExportAddress));
  onlyConversionsFail(p, *printer, picture);
  EXPECT_FALSE(server->libraryLoaded());
  EXPECT_NE(trace().find("Failed to load fun"), std::string::npos);
}

TEST_F(Library, TheLibraryOfTheModulesFolderConvertsIntoThatFolder) {
  ASSERT_NO_FATAL_FAILURE(ready({{programFile(L"Dithra.dll"), L"Dithra.dll"}}, kRealLibraryAddress));
  ASSERT_EQ(p.printBitmap(picture, kAsIs, kLeft), 0) << p.extended();
  EXPECT_FALSE(server->libraryLoaded());
  // The result file is the halftone picture: 1 bit per pixel, the source's size.
  const std::string result = testsupport::readFile(server->dir.file(L"tempbinary.bmp"));
  ASSERT_GE(result.size(), 62u);
  EXPECT_EQ(result.substr(0, 2), "BM");
  EXPECT_EQ(dtest::le32(dtest::Bytes(result.begin(), result.end()), 18), 20u);
  EXPECT_EQ(dtest::le32(dtest::Bytes(result.begin(), result.end()), 22), 30u);
  EXPECT_EQ(result[28], 1);
  ASSERT_TRUE(printer->waitForCommand("ESC 3 1C", 10000));
  Received r = received(*printer);
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0], framedArt(20, 30));
  // A picture that is not there: not found, and the library is released.
  EXPECT_EQ(p.printBitmap(pictures.file(L"missing.bmp"), kAsIs, kLeft), 109);
  EXPECT_EQ(p.extended(), 0);
  EXPECT_FALSE(server->libraryLoaded());
  EXPECT_NE(trace().find("Bitmap not found"), std::string::npos);
  // A failed conversion (a source that is no picture) releases it too.
  EXPECT_EQ(p.printBitmap(writeFile(pictures, L"text.bmp", {'n', 'o'}), kAsIs, kLeft), 106);
  EXPECT_FALSE(server->libraryLoaded());
  EXPECT_NE(trace().find("Failed to use fun"), std::string::npos);
}

TEST_F(Library, AResultFileLeftByAnEarlierConversionIsNeverPrinted) {
  // The stand-in reports success and writes nothing; the folder holds an earlier result.
  ASSERT_NO_FATAL_FAILURE(
      ready({{programFile(L"dithra-standin\\Dithra.dll"), L"Dithra.dll"}}, kStandInAddress));
  const dtest::Bytes earlier = bmpOf(framedArt(8, 8), 1);
  testsupport::writeFile(server->dir.file(L"tempbinary.bmp"),
                         std::string(earlier.begin(), earlier.end()));
  EXPECT_EQ(p.printBitmap(picture, kAsIs, kLeft), 109);
  EXPECT_EQ(p.setBitmap(1, picture, kAsIs, kLeft), 109);
  EXPECT_FALSE(server->libraryLoaded());
  EXPECT_EQ(p.so.call(L"PrintNormal", {2L, L"text\n"}).asLong(), 0);
  ASSERT_TRUE(printer->waitForCommand("TEXT text", 10000));
  EXPECT_TRUE(received(*printer).pictures.empty());
}

}  // namespace
