#pragma once
// What the tests of the printer's and the cash drawer's health dialogs share: the dialogs'
// controls, and CheckHealth level 3 run on the test's thread while a watcher thread works the
// dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "windowwatch.h"

namespace healthtest {

using testsupport::isChecked;
using testsupport::itemText;
using testsupport::press;

// The controls: both dialogs' first, then the drawer's and the printer's own.
enum {
  kExit = IDOK,
  kNameField = 201,
  kServiceField = 202,
  kInterfaceField = 203,
  kApiResult = 204,
  kPowerField = 205,
  kOpenDrawerButton = 206,
  kDrawerField = 207,
  kTestPrint = 208,
  kEmptyBox = 209,
  kNearEndBox = 210,
  kCoverOpenBox = 211,
};

// What the API result shows before the dialog's button was used.
inline const wchar_t* const kNoResult = L"  ---";

// The watcher thread has no apartment to pump: it waits with testsupport::waitUntil.

// checkHealth() (level 3) while script works the dialog of that caption; script ends it. The
// dialog must show. Answers what checkHealth answered.
inline long interactive(const std::wstring& caption, const std::function<long()>& checkHealth,
                        const std::function<void(HWND)>& script) {
  long rc = -1;
  EXPECT_TRUE(testsupport::whileShown(caption, script, [&] { rc = checkHealth(); }))
      << "no dialog \"" << std::string(caption.begin(), caption.end()) << "\"";
  return rc;
}

}  // namespace healthtest
