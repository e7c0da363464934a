#pragma once
// What the lifetime programs on the port layer that poisons freed devices share: what they can
// count of their own service objects (the module's locks, the uses of freed devices, ports and
// readers, waits for a thread's end under the device lock), and a device lock held by another
// thread. Included by one file of each such program.
#include "lifetime.h"

#include "mdevice.h"
#include "module.h"
#include "msync.h"
#include "poison.h"

namespace lifetime {

ProgramState programState() {
  ProgramState state;
  state.moduleLocks = g_pravexModule.lockCount();
  state.freedUses = poison::usesAfterFree();
  state.waitsUnderDeviceLock = mutil::threadWaitsUnderWatchedLock();
  return state;
}

// Another thread's exchange, as far as the device lock goes: it takes the lock on a thread of its
// own and keeps it until let go, or for keepMs at most, so that a forgotten one cannot hang a run.
class ExchangeElsewhere {
 public:
  ExchangeElsewhere(mutil::MMutex& deviceLock, DWORD keepMs)
      : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        letGo_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, &deviceLock, keepMs] {
      mutil::MLock lock(deviceLock, -1);
      SetEvent(held_);
      WaitForSingleObject(letGo_, keepMs);
    });
  }
  ~ExchangeElsewhere() {
    end();
    CloseHandle(held_);
    CloseHandle(letGo_);
  }
  ExchangeElsewhere(const ExchangeElsewhere&) = delete;
  ExchangeElsewhere& operator=(const ExchangeElsewhere&) = delete;

  // Waits (bounded) until the thread holds the lock.
  bool holds() const { return WaitForSingleObject(held_, 10000) == WAIT_OBJECT_0; }
  // The lock goes at once; the thread ends by itself (a handler may let go without waiting).
  void letGo() { SetEvent(letGo_); }
  // The lock is gone and so is the thread.
  void end() {
    letGo();
    if (thread_.joinable()) thread_.join();
  }

 private:
  HANDLE held_;
  HANDLE letGo_;
  std::thread thread_;
};

}  // namespace lifetime
