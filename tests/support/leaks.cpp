#include "leaks.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace testsupport {

unsigned long handleCeiling(const ResourceSnapshot& before, int passes, int lazyHandles) {
  int allowed = lazyHandles < passes - 1 ? lazyHandles : passes - 1;
  if (allowed < 0) allowed = 0;
  return before.freshHandle + 4ul * static_cast<unsigned long>(allowed);
}

int threadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  DWORD pid = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  if (Thread32First(snap, &te)) {
    do {
      if (te.th32OwnerProcessID == pid) ++count;
      te.dwSize = sizeof te;
    } while (Thread32Next(snap, &te));
  }
  CloseHandle(snap);
  return count;
}

int waitForThreadCount(int expected, unsigned ms) {
  DWORD start = GetTickCount();
  int n = threadCount();
  while (n > expected && GetTickCount() - start < ms) {
    Sleep(10);
    n = threadCount();
  }
  return n;
}

ResourceSnapshot ResourceSnapshot::take() {
  ResourceSnapshot s;
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.freshHandle = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(e));
  CloseHandle(e);
  s.threads = threadCount();
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                           sizeof pmc)) {
    s.privateBytes = pmc.PrivateUsage;
  }
  return s;
}

}  // namespace testsupport
