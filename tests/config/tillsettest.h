#pragma once
// What the Tillset tests share: registry roots of the test's own (so the pages see only the
// test's devices), typed registry reads, and the helpers that find the program's windows and
// message boxes and press their buttons from another thread or process.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "tempdir.h"
#include "windowwatch.h"

namespace tillsettest {

// A scratch key standing for HKEY_LOCAL_MACHINE and one for HKEY_CLASSES_ROOT, made the
// program's roots for the life of the object. The machine root holds the class keys and the
// uninstall key naming an installation folder of the test's own.
class ScratchRoots {
 public:
  ScratchRoots();
  ~ScratchRoots();
  ScratchRoots(const ScratchRoots&) = delete;
  ScratchRoots& operator=(const ScratchRoots&) = delete;

  HKEY machine() const { return machine_; }
  HKEY classes() const { return classes_; }
  const std::wstring& installFolder() const { return install_.path(); }

  // A device key under the class key ("POSPrinter" or "CashDrawer") with its default value and
  // string values.
  void putDevice(const std::wstring& deviceClass, const std::wstring& name,
                 const std::wstring& progId,
                 const std::vector<std::pair<std::wstring, std::wstring>>& values = {}) const;
  static std::wstring classPath(const std::wstring& deviceClass);

 private:
  std::wstring path_;
  HKEY machine_ = nullptr;
  HKEY classes_ = nullptr;
  testsupport::TempDir install_;
};

// The fifteen option values of a printer entry, valid for every model.
std::vector<std::pair<std::wstring, std::wstring>> optionValues();

// One registry value as stored.
struct RegValue {
  bool exists = false;
  DWORD type = 0;
  std::wstring text;  // REG_SZ and REG_EXPAND_SZ
  DWORD number = 0;   // REG_DWORD
};
RegValue readValue(HKEY root, const std::wstring& path, const std::wstring& name);
// Every value of a key and of the keys below it, as name, type and bytes: two equal snapshots
// mean the entry is byte for byte the same. "<no key>" when the key does not open.
std::string keySnapshot(HKEY root, const std::wstring& path);
bool keyExists(HKEY root, const std::wstring& path);
void setValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
              const void* data, DWORD bytes);

// ---- windows -------------------------------------------------------------------------------

using testsupport::findTopWindow;
using testsupport::isChecked;
using testsupport::press;
using testsupport::textOf;
using testsupport::waitForTopWindow;
using testsupport::waitUntil;
using testsupport::Watcher;
// The text of a message box (its longest static text).
std::wstring messageText(HWND box);
// Selects an item of a combo box and tells its parent, as a user's choice does.
void choose(HWND dialog, int comboId, int index);
int findItem(HWND combo, const std::wstring& text);
// Replaces an edit's text by typing it, character by character, as the keyboard does.
void typeText(HWND edit, const std::wstring& text);
std::vector<std::wstring> items(HWND combo);

// The message box (or dialog) with this caption: waits for it, records its text and presses id.
struct Answer {
  std::wstring caption;
  int button;
};
// Answers the boxes in order; the texts seen, one per box ("<none>" when a box never came).
std::vector<std::wstring> answerInOrder(DWORD processId, const std::vector<Answer>& answers);

// Goes along with whatever the program shows while it runs, as a user who agrees to everything
// would: each dialog and message box of the process is answered (Yes or OK on questions; a
// value and OK in the port, trace and name dialogs; Next to the end of the wizards). The
// captions answered are kept, in order.
class GoAlong {
 public:
  explicit GoAlong(DWORD processId);
  ~GoAlong();
  GoAlong(const GoAlong&) = delete;
  GoAlong& operator=(const GoAlong&) = delete;
  // Stops answering; what was answered.
  std::vector<std::wstring> finish();

 private:
  void run();
  void answer(HWND window, const std::wstring& caption);

  DWORD processId_;
  std::atomic<bool> stop_{false};
  std::vector<std::wstring> seen_;
  std::unique_ptr<Watcher> watcher_;
};

// The program's main window in this process, on whatever registry roots are set: the frame, its
// view and the printer page, destroyed again (with what it left queued) when the object goes.
class MainWindow {
 public:
  MainWindow() = default;
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes and shows the frame; false when it or the printer page is missing.
  bool start();
  // A click on a page's button, handled before this returns.
  void click(HWND page, int id);
  // Selects the device of that name in the page's device list; false when it is not listed.
  bool selectDevice(HWND page, const std::wstring& name);
  // Shows the sheet's page of that index and answers its window.
  HWND showPage(int index);

  tillset::CMainFrame frame;
  tillset::CTillsetView* view = nullptr;
  HWND printer = nullptr;
};

// A visible child dialog of a modal dialog that holds the control, or null.
HWND visiblePageWith(HWND dialog, int controlId);
// Waits until such a page shows.
HWND waitForPageWith(HWND dialog, int controlId);
// A click on a button as the mouse gives it: a disabled button ignores it. Sent, so the
// handler has run when this returns; post it (postClick) when the handler shows a modal box.
void clickButton(HWND dialog, int id);
void postClick(HWND dialog, int id);

}  // namespace tillsettest
