#pragma once
// The printer and cash drawer objects of one row of a lifetime table, on the table's printer: how
// a row makes them and brings them as far as it needs, what a handler does to them, what still
// works of them afterwards, and how the row lets them go. The run of each table derives from it, so
// that every table sets its objects up, and takes them down, the same way.
#include "lifetime.h"

#include <string>

#include "bitmaptest.h"
#include "tempdir.h"

namespace lifetime {

// ---- what the printer received --------------------------------------------------------------

inline bool hasCommandFrom(const printersim::Printer& printer, size_t from, const char* name) {
  for (const printersim::Command& c : commandsFrom(printer, from))
    if (c.name == name) return true;
  return false;
}

// The names of the commands the printer received from byte offset `from` on: what a failure shows.
inline std::string commandNames(const printersim::Printer& printer, size_t from) {
  std::string names;
  for (const printersim::Command& c : commandsFrom(printer, from)) names += " [" + c.name + "]";
  return names;
}

// The drawer pulse command of the table's model.
inline bool isPulse(const printersim::Command& c) { return c.name.rfind("ESC p ", 0) == 0; }

inline const char* const kClearBufferCommand = "DLE ENQ 02";

// A drawer left enabled sees the drawer shut and pulses it open. The row's event may have left the
// drawer open, and an open drawer gets no pulse: it is shut first.
inline void expectEnabledDrawerOpens(printersim::Printer& printer, AppObject& drawer) {
  printer.setDrawerOpen(false);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return drawer.number(drawertest::kDrawerOpened) == 0; }, 20000))
      << "the drawer left enabled never saw the drawer shut";
  const size_t from = printer.receivedCount();
  EXPECT_EQ(drawer.invoke(L"OpenDrawer"), 0) << "the drawer left enabled opens";
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        for (const printersim::Command& c : commandsFrom(printer, from))
          if (isPulse(c)) return true;
        return false;
      },
      20000))
      << "no drawer pulse reached the printer; it received:" << commandNames(printer, from);
}

// A text of count numbered lines, about 50 bytes each.
inline std::wstring receiptLines(const char* word, int count) {
  std::wstring text;
  wchar_t line[64];
  for (int i = 0; i < count; ++i) {
    swprintf(line, 64, L"%hs line %03d of a long receipt in the table.\n", word, i);
    text += line;
  }
  return text;
}

// ---- the objects of a row -------------------------------------------------------------------

class TableObjects {
 protected:
  // The registry entries are the table's own (by their names), so that rows of two tables in one
  // program never share an entry.
  TableObjects(int address, const wchar_t* ptrName, const wchar_t* cdName)
      : address_(address),
        printer(TablePrinter::get(address).printer),
        ptrEntry(printertest::printerEntry("ZEB-M21", Line::Tcp, address, ptrName)),
        cdEntry(drawertest::drawerEntry(ptrEntry, drawertest::UsesForm::Bare, cdName)) {}
  ~TableObjects() = default;
  TableObjects(const TableObjects&) = delete;
  TableObjects& operator=(const TableObjects&) = delete;

  int address_;

 public:
  printersim::Printer& printer;
  TestRegKey ptrEntry;
  TestRegKey cdEntry;

 protected:
  // The printer as every row finds it, whatever the row before left: it answers every request at
  // once, in good condition, its drawer shut, nothing recorded.
  void resetPrinter() {
    printer.clearReplies();
    printer.setSilent(false);
    printer.setReplyDelay(0);
    printer.setCondition(printersim::Condition{});
    printer.setDrawer(printersim::DrawerSetup{});
    printer.setDrawerOpen(false);
    printer.clearRecording();
  }

  // Made and opened, then claimed and enabled as the row asks. An enable waits for the first
  // status block, so that its events are not taken for the row's: it reports paper and cover to
  // the printer, the drawer to the cash drawer.
  void makePrinterObject(bool claim, bool enable) {
    ASSERT_NO_FATAL_FAILURE(makeObject(printer_, true, ptrEntry, claim, enable));
  }
  void makeDrawerObject(bool claim, bool enable) {
    ASSERT_NO_FATAL_FAILURE(makeObject(drawer_, false, cdEntry, claim, enable));
  }

  // A handler's Close followed by OpenService, ClaimDevice and DeviceEnabled = 1 of the same
  // object: the first that fails answers.
  long reopen(AppObject& x) const {
    long rc = x.close();
    if (rc == 0) rc = x.open(x.isPrinter() ? ptrEntry : cdEntry);
    if (rc == 0) rc = x.claim(5000);
    if (rc == 0) rc = x.enable();
    return rc;
  }

  // 400 x 80 dots: more than 3072 bytes, so the picture waits for the printer's status.
  void makePicture() {
    pictures_.reset(new testsupport::TempDir());
    picture_ = pictures_->file(L"picture.bmp");
    const dtest::Bytes bmp = bitmaptest::bmpOf(bitmaptest::framedArt(400, 80), 1);
    testsupport::writeFile(picture_, std::string(bmp.begin(), bmp.end()));
  }
  long printPicture() const {
    return printer_->invoke(L"PrintBitmap", {2, picture_, bitmaptest::kAsIs, bitmaptest::kLeft});
  }

  long directIO990() const {
    long data = 0;
    BSTR text = SysAllocString(L"DIRECTIO990\n");
    const long rc = printer_->invoke(L"DirectIO", {990, Arg::ref(&data), Arg::ref(&text)});
    SysFreeString(text);
    return rc;
  }

  // What is still open works as its state says: an enabled printer is claimed and prints, a
  // printer that reads Claimed holds the claim, an enabled drawer pulses; with drawerClaim, a
  // drawer that reads Claimed holds its claim as well.
  void expectOpenObjectsWork(bool drawerClaim) {
    if (printer_ && printer_->held()) expectHeldPrinterWorks();
    if (drawer_ && drawer_->held()) {
      if (drawerClaim && drawer_->number(kClaimed) == 1) {
        EXPECT_FALSE(printertest::claimIsFree(drawertest::drawerClaimName(Line::Tcp, address_)))
            << "the drawer reads Claimed, the claim is free";
      }
      if (drawer_->number(kDeviceEnabled) == 1) {
        expectEnabledDrawerOpens(printer, *drawer_);
      }
    }
  }

  // Whatever a row left open is closed (by the handler already, or open still: either way Close
  // leaves it closed), in the order given.
  void closeObjects(bool drawerFirst) {
    AppObject* const order[] = {drawerFirst ? drawer_.get() : printer_.get(),
                                drawerFirst ? printer_.get() : drawer_.get()};
    for (AppObject* o : order) {
      if (o && o->held()) {
        const long rc = o->close();
        EXPECT_TRUE(rc == 0 || rc == 101) << rc;
        o->so.reset();
      }
    }
  }

  // The control objects are let go with the objects.
  void letGoObjects() {
    for (AppObject* o : {printer_.get(), drawer_.get()}) {
      if (o) {
        EXPECT_EQ(o->co->refCount(), 1u) << "the control object is let go";
      }
    }
    printer_.reset();
    drawer_.reset();
  }

  // The drawer first: it may be the object a handler closed and opened again.
  void closeAndLetGo() {
    closeObjects(true);
    letGoObjects();
  }

  std::unique_ptr<AppObject> printer_;
  std::unique_ptr<AppObject> drawer_;
  std::unique_ptr<testsupport::TempDir> pictures_;
  std::wstring picture_;

 private:
  static void makeObject(std::unique_ptr<AppObject>& x, bool isPrinter, const TestRegKey& entry,
                         bool claim, bool enable) {
    x.reset(new AppObject(isPrinter));
    ASSERT_TRUE(x->create()) << std::hex << x->so.lastHr();
    ASSERT_EQ(x->open(entry), 0);
    if (claim) {
      ASSERT_EQ(x->claim(5000), 0);
    }
    if (enable) {
      ASSERT_EQ(x->enable(), 0);
      ASSERT_TRUE(x->waitForStatusUpdates(isPrinter ? 2 : 1));
    }
  }

  void expectHeldPrinterWorks() {
    const long claimed = printer_->number(kClaimed);
    const long enabled = printer_->number(kDeviceEnabled);
    if (enabled == 1) {
      EXPECT_EQ(claimed, 1) << "an enabled printer is claimed";
    }
    if (claimed == 1) {
      EXPECT_FALSE(printertest::claimIsFree(printertest::claimName(Line::Tcp, address_)))
          << "the printer reads Claimed, the claim is free";
    }
    if (enabled == 1) {
      ASSERT_EQ(printer_->setNumber(kAsyncMode, 0), 0);
      EXPECT_EQ(printer_->invoke(L"PrintNormal", {2, L"AFTERWARDS\n"}), 0)
          << "the printer left enabled prints";
    }
  }
};

}  // namespace lifetime
