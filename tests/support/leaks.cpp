/*
 * Measures what the process holds so that leak tests can compare two moments.
 * ResourceSnapshot::take records three things: the value a fresh event handle gets, the thread
 * count from a toolhelp snapshot, and the committed private memory from a walk of the address
 * space. handleCeiling turns a snapshot and a pass count into the highest handle value that still
 * passes. waitForThreadCount polls threadCount so that ending threads can leave before counts are
 * compared.
 */
#include "leaks.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>

namespace testsupport {

unsigned long handleCeiling(const ResourceSnapshot& before, int passes, int lazyHandles) {
  // The allowance is capped at passes - 1 handles. For example, passes 3 with lazyHandles 5 allows
  // 2, giving a ceiling of before + 8; one handle left open in each of the three passes reaches
  // before + 12 and fails.
  int allowed = lazyHandles < passes - 1 ? lazyHandles : passes - 1;
  // A pass count of 0 or less, or a negative allowance, would give a negative count, so it is
  // clamped to 0 before the unsigned cast.
  if (allowed < 0) allowed = 0;
  return before.freshHandle + 4ul * static_cast<unsigned long>(allowed);
}

std::vector<unsigned long> threadIds() {
  std::vector<unsigned long> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  DWORD pid = GetCurrentProcessId();
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  if (Thread32First(snap, &te)) {
    do {
      if (te.th32OwnerProcessID == pid) ids.push_back(te.th32ThreadID);
      // The size is set again before each Thread32Next, as the entry must carry it on every call.
      te.dwSize = sizeof te;
    } while (Thread32Next(snap, &te));
  }
  CloseHandle(snap);
  return ids;
}

int threadCount() { return static_cast<int>(threadIds().size()); }

bool hasThreadBesides(const std::vector<unsigned long>& ids) {
  for (unsigned long id : threadIds())
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return true;
  return false;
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

std::size_t committedPrivateBytes() {
  // Wine 8 answers 0 for PrivateUsage (GetProcessMemoryInfo): the regions are counted instead.
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  const char* at = nullptr;
  while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // Ends the walk when a region's end wraps past the top of the address space, so the loop
    // cannot start over at address 0.
    if (next <= at) break;
    at = next;
  }
  return total;
}

ResourceSnapshot ResourceSnapshot::take() {
  ResourceSnapshot s;
  // The event is closed right away, so taking a snapshot leaves no handle of its own open; only
  // the value it was given is kept.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.freshHandle = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(e));
  CloseHandle(e);
  s.threads = threadCount();
  s.privateBytes = committedPrivateBytes();
  return s;
}

}  // namespace testsupport
