/*
 * Starts the test program a second time and keeps it in step with the test through two named
 * manual-reset events whose names go on its command line. The parent creates both events. start
 * launches the child and waits for either ready or the child's end. In the child, run opens the
 * events by name, lets body set ready, and then blocks on release. The destructor releases the
 * child, waits for it, and kills it as a last resort.
 */
#include "secondprocess.h"

#include <objbase.h>

#include <string>

#include "regkey.h"

namespace testsupport {

namespace {

const char* const kSwitch = "--second";

std::wstring wide(const char* s) {
  // Widens byte by byte, which suits the ASCII switch and the generated event names.
  std::string n(s);
  return std::wstring(n.begin(), n.end());
}

}  // namespace

SecondProcess::SecondProcess() {
  const std::wstring stem = uniqueName(L"PravexSecondProcess");
  readyName_ = stem + L"_ready";
  releaseName_ = stem + L"_release";
  // Manual-reset and initially unset: once set, an event stays set for every later wait.
  ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName_.c_str());
  release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName_.c_str());
}

SecondProcess::~SecondProcess() {
  if (child_.hProcess) {
    release();
    if (WaitForSingleObject(child_.hProcess, 30000) != WAIT_OBJECT_0)
      TerminateProcess(child_.hProcess, 1);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
  }
  if (ready_) CloseHandle(ready_);
  if (release_) CloseHandle(release_);
}

bool SecondProcess::start(const std::wstring& argument) {
  // Refuses a second start on the same object, and any start when an event could not be created.
  if (!ready_ || !release_ || child_.hProcess) return false;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The command has five words: program, switch, argument, ready name and release name. isSecond
  // checks for exactly that with argc 5, so the argument must be a single word.
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + wide(kSwitch) + L" " + argument +
                         L" " + readyName_ + L" " + releaseName_;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &child_))
    return false;
  // Waiting on the process handle as well makes start return as soon as the child ends without
  // getting ready; index 0 means ready was signalled first.
  HANDLE waitFor[2] = {ready_, child_.hProcess};
  DWORD index = 0;
  return CoWaitForMultipleHandles(0, 30000, 2, waitFor, &index) == S_OK && index == 0;
}

void SecondProcess::release() {
  if (release_) SetEvent(release_);
}

void SecondProcess::kill(DWORD exitCode) {
  if (child_.hProcess) TerminateProcess(child_.hProcess, exitCode);
}

DWORD SecondProcess::exitCode() {
  if (!child_.hProcess) return static_cast<DWORD>(-1);
  WaitForSingleObject(child_.hProcess, 30000);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(child_.hProcess, &code);
  return code;
}

bool SecondProcess::isSecond(int argc, char** argv) {
  return argc == 5 && std::string(argv[1]) == kSwitch;
}

int SecondProcess::run(
    int argc, char** argv,
    const std::function<int(const std::wstring&, const std::function<void()>&)>& body) {
  if (!isSecond(argc, argv)) return 2;
  // The child only sets ready and waits on release, so each event is opened with just that right.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(argv[3]).c_str());
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, wide(argv[4]).c_str());
  int result = 2;
  if (ready && release) {
    result = body(wide(argv[2]), [&] {
      SetEvent(ready);
      DWORD index = 0;
      // The wait pumps here too. Its result is not checked, so after 60 s the body goes on as if
      // released.
      CoWaitForMultipleHandles(0, 60000, 1, &release, &index);
    });
  }
  if (ready) CloseHandle(ready);
  if (release) CloseHandle(release);
  return result;
}

}  // namespace testsupport
