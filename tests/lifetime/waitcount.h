#pragma once
// Counts the pumping waits of one call on the application's thread and runs an event handler's
// work at the N-th of them, inside that wait, with the call's frames on the stack: as a message
// sent to the thread and dispatched by that wait would.
//
// Nothing in the product is changed for it: the program replaces, in the import table of the
// module that holds the service objects (the registered server once loaded, or the program itself
// when it links them), the two functions every pumping wait of the product goes through: the
// apartment's wait for handles, and the modal loop of a dialog. The replacements count a wait only
// on the armed thread, and only while that thread is in none of the counted waits already: the
// waits of the handler's own calls, or of whatever a wait dispatched, are not the outer call's.
//
// At a dialog the work runs inside the dialog's own loop once it shows: a message posted to the
// dialog brings it there.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace waitcount {

using WaitFunction = HRESULT(WINAPI*)(DWORD, DWORD, ULONG, LPHANDLE, LPDWORD);
using DialogFunction = INT_PTR(WINAPI*)(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM);

// The kinds of wait counted.
const char kHandles = 'w';
const char kDialog = 'd';

struct State {
  WaitFunction realWait = nullptr;
  DialogFunction realDialog = nullptr;
  // The armed thread; 0 while nothing is counted.
  std::atomic<DWORD> thread{0};
  // The wait at which the work runs (1 the first); 0 counts only.
  int target = 0;
  int count = 0;
  // How many counted waits the thread is inside now.
  int depth = 0;
  std::atomic<bool> fired{false};
  // The kind of each wait counted, in order.
  std::string kinds;
  std::function<void()> work;
  // Called at each counted wait with its number, before the work: what a row scripts there.
  std::function<void(int)> onWait;
  // The dialog whose loop is to run the work, and the dialog procedure of the product.
  DLGPROC productDialogProc = nullptr;
  bool workInDialog = false;
};

inline State& state() {
  static State s;
  return s;
}

// The message posted to the dialog that runs the work in its loop.
const UINT kRunWork = WM_APP + 0x3A7;

inline void runWork() {
  State& s = state();
  ++s.depth;
  if (s.work) s.work();
  --s.depth;
}

// A counted wait begins: counts it, and says whether the work runs at it.
inline bool reach(char kind) {
  State& s = state();
  ++s.count;
  s.kinds += kind;
  if (s.onWait) s.onWait(s.count);
  if (s.target == 0 || s.count != s.target || s.fired.load()) return false;
  s.fired = true;
  return true;
}

inline bool counts() {
  const State& s = state();
  return s.thread.load() == GetCurrentThreadId() && s.depth == 0;
}

inline HRESULT WINAPI countedWait(DWORD flags, DWORD timeout, ULONG count, LPHANDLE handles,
                                  LPDWORD index) {
  State& s = state();
  if (!counts()) return s.realWait(flags, timeout, count, handles, index);
  if (reach(kHandles)) runWork();
  ++s.depth;
  const HRESULT hr = s.realWait(flags, timeout, count, handles, index);
  --s.depth;
  return hr;
}

inline INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  State& s = state();
  if (message == kRunWork && s.workInDialog) {
    s.workInDialog = false;
    runWork();
    return TRUE;
  }
  const INT_PTR result = s.productDialogProc ? s.productDialogProc(dialog, message, wp, lp) : FALSE;
  if (message == WM_INITDIALOG && s.workInDialog) PostMessageW(dialog, kRunWork, 0, 0);
  return result;
}

inline INT_PTR WINAPI countedDialog(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc,
                                    LPARAM param) {
  State& s = state();
  if (!counts()) return s.realDialog(instance, name, parent, proc, param);
  const bool work = reach(kDialog);
  ++s.depth;
  s.productDialogProc = proc;
  s.workInDialog = work;
  const INT_PTR result = s.realDialog(instance, name, parent, &dialogProc, param);
  s.workInDialog = false;
  s.productDialogProc = nullptr;
  --s.depth;
  return result;
}

// Replaces every import of `function` from `dll` in the module's import table; the address it
// replaced goes to *original. The number of entries replaced.
inline int patchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                       void** original) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return 0;
  int patched = 0;
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name; ++desc) {
    if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    if (!desc->OriginalFirstThunk) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD was = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was))
        continue;
      if (reinterpret_cast<void*>(slots->u1.Function) != replacement) {
        *original = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      }
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
      ++patched;
    }
  }
  return patched;
}

// Puts the counting waits into the module; true when both were found there.
inline bool install(HMODULE module) {
  State& s = state();
  void* wait = nullptr;
  void* dialog = nullptr;
  const bool waits = patchImport(module, "ole32.dll", "CoWaitForMultipleHandles",
                                 reinterpret_cast<void*>(&countedWait), &wait) > 0;
  const bool dialogs = patchImport(module, "user32.dll", "DialogBoxParamW",
                                   reinterpret_cast<void*>(&countedDialog), &dialog) > 0;
  if (wait) s.realWait = reinterpret_cast<WaitFunction>(wait);
  if (dialog) s.realDialog = reinterpret_cast<DialogFunction>(dialog);
  return waits && dialogs && s.realWait && s.realDialog;
}

// Counts the waits of what runs on this thread until disarmed; the work runs at wait `target`
// (0: never).
inline void arm(int target, std::function<void()> work, std::function<void(int)> onWait = {}) {
  State& s = state();
  s.target = target;
  s.count = 0;
  s.depth = 0;
  s.fired = false;
  s.kinds.clear();
  s.work = std::move(work);
  s.onWait = std::move(onWait);
  s.thread = GetCurrentThreadId();
}

inline void disarm() {
  State& s = state();
  s.thread = 0;
  s.work = nullptr;
  s.onWait = nullptr;
}

inline int reached() { return state().count; }
inline bool fired() { return state().fired.load(); }
inline std::string kinds() { return state().kinds; }

}  // namespace waitcount
