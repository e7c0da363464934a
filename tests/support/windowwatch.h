#pragma once
// Watching and driving the windows a program shows, from another thread of the test: the
// program's call that shows a modal window blocks its own thread, so a watcher thread finds the
// window by its caption, reads its controls and presses its buttons.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// A window's text (marshalled for windows of other threads and processes too).
std::wstring textOf(HWND window);
// The text of a dialog's control.
std::wstring itemText(HWND dialog, int id);
// A visible top-level window of the process with exactly that caption, or null.
HWND findTopWindow(DWORD processId, const std::wstring& caption);
// Waits (up to timeoutMs) until such a window shows.
HWND waitForTopWindow(DWORD processId, const std::wstring& caption, DWORD timeoutMs = 60000);
// Waits until condition holds; false on time-out. Polls: for threads that own no windows.
bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 60000);
// A click on a dialog's button, posted so that the caller never waits for the dialog.
void press(HWND dialog, int id);
bool isChecked(HWND dialog, int id);
// Presses Escape on every visible dialog of the process: what a watcher does when the window it
// waited for did not come, so that the call showing some other dialog still returns.
void cancelDialogs(DWORD processId);

// Runs a script against windows that a blocking call on this thread will show: the script
// runs on its own thread, which the destructor (or finish) joins.
class Watcher {
 public:
  explicit Watcher(std::function<void()> script);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  void finish();

 private:
  std::thread thread_;
};

// Runs call on this thread, which is to show a modal window of that caption, while a watcher
// thread waits for the window and runs script on it; script ends the window. When the window
// does not show before call returns (or within timeoutMs), or script leaves it open, the
// process's dialogs are cancelled so that call returns. Answers whether the window showed.
bool whileShown(const std::wstring& caption, const std::function<void(HWND)>& script,
                const std::function<void()>& call, DWORD timeoutMs = 60000);

}  // namespace testsupport
