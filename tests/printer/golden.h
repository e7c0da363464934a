#pragma once
// What the tests of barcodes, rotation and two-sided printing share: a printer object made ready
// on a simulated printer, the commands it received since the last look (status traffic left out,
// the data of a barcode shown with its command), and a settled state: the printer has answered a
// status request, so everything written before it has arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printpath.h"

namespace printertest {

// Property indexes of the rotation.
const long kMapMode = 8013;
const long kRotateSpecial = 8036;

const std::wstring ESC = L"\x1B";

// The command names, with the data of a barcode (GS k) and of a stored text or message line
// (US k, US e) in brackets.
inline std::vector<std::string> goldenNames(const std::vector<printersim::Command>& commands) {
  std::vector<std::string> out;
  for (const printersim::Command& c : commands) {
    if (isStatusTraffic(c.name)) continue;
    std::string name = c.name;
    if (name.rfind("GS k ", 0) == 0 || name.rfind("US k ", 0) == 0 ||
        name.rfind("US e ", 0) == 0) {
      std::string data;
      for (unsigned char b : c.data()) {
        if (b >= 0x20 && b < 0x7F) {
          data += static_cast<char>(b);
        } else {
          char hex[8];
          snprintf(hex, sizeof hex, "\\x%02X", b);
          data += hex;
        }
      }
      name += " [" + data + "]";
    }
    out.push_back(name);
  }
  return out;
}

// A printer object of this program on a simulated printer, ready to print, with the settings
// already sent by a first print, so that a test sees only what its own calls send.
class GoldenPrinter : public PrintingPrinter {
 public:
  // The simulated printer whose commands taken() reads.
  void watch(printersim::Printer& sim) { printer_ = &sim; }

  void readyAndWarm(const TestRegKey& entry, printersim::Printer& sim) {
    watch(sim);
    ASSERT_NO_FATAL_FAILURE(ready(entry, sim));
    // In a transaction, which two-sided printing may need.
    ASSERT_EQ(transaction(11), 0);
    ASSERT_EQ(printNormal(L"warm\n"), 0);
    ASSERT_EQ(transaction(12), 0);
    settle();
    sim.clearRecording();
  }

  // Waits until the printer has taken everything written so far: it answered a status request
  // asked for after it.
  void settle() {
    ASSERT_TRUE(object->printStateException() == nullptr);
    mutil::MRefPtr<mutil::MOposException> failure = object->output().bufferedStatus(10000);
    ASSERT_TRUE(failure == nullptr) << failure->what();
  }

  // What the printer received since the last look, settled; the recording starts anew.
  std::vector<std::string> taken() {
    EXPECT_TRUE(printer_ != nullptr) << "watch() the printer first";
    if (!printer_) return {};
    settle();
    std::vector<std::string> names = goldenNames(printer_->commands());
    printer_->clearRecording();
    return names;
  }

  long rotatePrint(long rotation, long station = kReceipt) {
    return so.call(L"RotatePrint", {station, rotation}).asLong();
  }
  long printBarCode(const std::wstring& data, long symbology, long height, long width,
                    long alignment, long textPosition, long station = kReceipt) {
    return so.call(L"PrintBarCode",
                   {station, data, symbology, height, width, alignment, textPosition})
        .asLong();
  }
  long markFeed(long type) { return so.call(L"MarkFeed", {type}).asLong(); }
  long resultCodeExtended() { return so.getNumber(kResultCodeExtended); }

 private:
  printersim::Printer* printer_ = nullptr;
};

// The printer settings command of a ZEB-M21 after opening (code page 437, font A, line spacing
// 28 dots), upright or upside down.
inline std::vector<std::string> settingsM21(bool upsideDown) {
  return {"ESC = 01", "ESC J 00", "ESC a 00", "ESC t 00", "ESC ! 00", "GS B 00",
          upsideDown ? "ESC { 01" : "ESC { 00", "ESC 3 1C"};
}

// Joins lists of names.
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace printertest
