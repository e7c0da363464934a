/*
 * Finds and drives a process's top-level windows from a thread other than the one that shows them.
 * findTopWindow walks the top-level windows with EnumWindows and a Search context, and waitUntil
 * polls a condition every 20 ms. whileShown ties these together: a Watcher thread waits for the
 * caption, runs the script, and cancels dialogs when the window never comes or stays open.
 * Meanwhile the calling thread runs the blocking call and then sets returned. Messages go through
 * SendMessageTimeoutW or PostMessageW, so a window that does not answer holds the caller for 30 s
 * at most.
 */
#include "windowwatch.h"

#include <atomic>
#include <utility>

namespace testsupport {

std::wstring textOf(HWND window) {
  wchar_t text[4096] = {};
  // If the send times out, the zero-filled buffer makes the result an empty string.
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 30000,
                      nullptr);
  return text;
}

std::wstring itemText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

namespace {

struct Search {
  DWORD processId;
  const std::wstring* caption;
  HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM context) {
  Search* s = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Returning TRUE moves on to the next window; FALSE stops EnumWindows at the first match.
  if (owner != s->processId || !IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  // The caption must match in full; text beyond 511 characters is cut off by GetWindowTextW, so
  // longer captions never match.
  if (*s->caption != text) return TRUE;
  s->found = window;
  return FALSE;
}

}  // namespace

HWND findTopWindow(DWORD processId, const std::wstring& caption) {
  Search search = {processId, &caption, nullptr};
  EnumWindows(&matchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    // The unsigned subtraction stays right when the tick count wraps. A timeout of 0 still checks
    // the condition once.
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
}

HWND waitForTopWindow(DWORD processId, const std::wstring& caption, DWORD timeoutMs) {
  HWND found = nullptr;
  waitUntil([&] { return (found = findTopWindow(processId, caption)) != nullptr; }, timeoutMs);
  return found;
}

void press(HWND dialog, int id) {
  // Returns at once; lParam carries the button's handle, as a real click would.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool isChecked(HWND dialog, int id) {
  DWORD_PTR state = 0;
  // When the send times out, state stays 0 and the button reads as unchecked.
  SendMessageTimeoutW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_NORMAL, 30000, &state);
  return state == BST_CHECKED;
}

namespace {

BOOL CALLBACK cancelDialog(HWND window, LPARAM processId) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // Only visible windows of class #32770 that belong to the given process get the cancel, and
  // EnumWindows goes on through every window.
  if (owner == static_cast<DWORD>(processId) && IsWindowVisible(window) &&
      wcscmp(className, L"#32770") == 0)
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return TRUE;
}

}  // namespace

void cancelDialogs(DWORD processId) {
  EnumWindows(&cancelDialog, static_cast<LPARAM>(processId));
}

bool whileShown(const std::wstring& caption, const std::function<void(HWND)>& script,
                const std::function<void()>& call, DWORD timeoutMs) {
  const DWORD self = GetCurrentProcessId();
  std::atomic<bool> returned(false);
  bool shown = false;
  Watcher watcher([&] {
    HWND window = nullptr;
    // Stops waiting as soon as call has returned, so a window that never shows costs no more than
    // the call itself.
    waitUntil([&] { return (window = findTopWindow(self, caption)) != nullptr || returned; },
              timeoutMs);
    if (window) {
      shown = true;
      script(window);
    }
    // With no window the timeout is 0: if call has already returned the check passes at once, and
    // otherwise the dialogs are cancelled so that it can return.
    if (!waitUntil([&] { return returned.load(); }, window ? 30000 : 0)) {
      cancelDialogs(self);
      // After cancelling, call gets up to 30 s more before the watcher thread ends.
      waitUntil([&] { return returned.load(); }, 30000);
    }
  });
  call();
  // Set only after call returns; the watcher reads it from its own thread, hence the atomic.
  returned = true;
  // Joined before the locals that the lambda captures by reference go out of scope.
  watcher.finish();
  return shown;
}

Watcher::Watcher(std::function<void()> script) : thread_(std::move(script)) {}

Watcher::~Watcher() { finish(); }

void Watcher::finish() {
  // The joinable check lets finish and the destructor both run without a second join.
  if (thread_.joinable()) thread_.join();
}

}  // namespace testsupport
