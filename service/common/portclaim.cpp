#include "portclaim.h"

#include <map>
#include <mutex>

#include "mio.h"
#include "mstring.h"

namespace {

// How often a wait for the claim looks whether it should give up, and whether a holder of this
// process has let go (that holder's release signals nothing this thread could wait on).
const int kClaimSliceMs = 100;

// The holder of each port's claim in this process.
struct Holders {
    std::mutex lock;
    std::map<std::wstring, const PortClaim*> byName;
};

Holders& holders()
{
    static Holders table;
    return table;
}

bool heldByAnother(const std::wstring& name, const PortClaim* self)
{
    Holders& table = holders();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto it = table.byName.find(name);
    return it != table.byName.end() && it->second != self;
}

// Takes the mutex without waiting and without pumping, and gives it back at once: whether
// another thread or process owns it. The calling thread never owns it here (its holders are in
// the table, which the caller asked first).
bool ownedElsewhere(HANDLE mutex)
{
    const DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
        return false;
    }
    return true;
}

} // namespace

const wchar_t kPrinterClaimPrefix[] = L"VELKPravex_PtrClaim_";

std::wstring portClaimName(const wchar_t* prefix, const MIO& port)
{
    std::wstring name;
    mutil::formatW(name, L"%ls%ls#%ls", prefix, port.getIOType().c_str(),
                   port.getIOPort().c_str());
    return name;
}

PortClaim::PortClaim(const std::wstring& name)
    : m_name(name), m_mutex(name.c_str(), mutil::nullDaclMarker()), m_takes(0)
{
}

PortClaim::~PortClaim()
{
    while (m_takes > 0) release();
}

bool PortClaim::adopt()
{
    {
        Holders& table = holders();
        std::lock_guard<std::mutex> hold(table.lock);
        const PortClaim*& holder = table.byName[m_name];
        if (!holder || holder == this) {
            holder = this;
            ++m_takes;
            return true;
        }
    }
    // The mutex came back to this thread only because another object of it holds the claim.
    m_mutex.release();
    return false;
}

bool PortClaim::take(int timeout, const std::function<bool()>& giveUp)
{
    mutil::MTimer timer;
    timer.start();
    for (;;) {
        int slice = kClaimSliceMs;
        if (timeout >= 0 && timer.remaining(timeout) < slice) slice = timer.remaining(timeout);
        if (heldByAnother(m_name, this)) {
            // The mutex would come back at once to a thread that owns it already: wait for the
            // holder of this process to let go.
            if (slice > 0) mutil::pumpingSleep(slice);
        } else {
            const int waited = m_mutex.wait(slice);
            if (waited < 0) return false;
            // The wait pumped: a handler's object may have taken the claim meanwhile.
            if (waited > 0 && adopt()) return true;
        }
        if (giveUp && giveUp()) return false;
        if (timeout >= 0 && timer.remaining(timeout) == 0) return false;
    }
}

void PortClaim::release()
{
    if (m_takes <= 0) return;
    if (--m_takes == 0) {
        // Out of the table before the mutex goes: a claimant of this process that finds the
        // mutex free then finds no holder either.
        Holders& table = holders();
        std::lock_guard<std::mutex> hold(table.lock);
        const auto it = table.byName.find(m_name);
        if (it != table.byName.end() && it->second == this) table.byName.erase(it);
    }
    m_mutex.release();
}

bool PortClaim::isFree()
{
    if (heldByAnother(m_name, this)) return false;
    if (m_takes > 0) return true;
    return !ownedElsewhere(m_mutex.handle());
}

bool PortClaim::isHeld(const std::wstring& name)
{
    {
        Holders& table = holders();
        std::lock_guard<std::mutex> hold(table.lock);
        if (table.byName.count(name) != 0) return true;
    }
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    // No mutex of that name: no object on that port is even open.
    if (!mutex) return false;
    const bool held = ownedElsewhere(mutex);
    CloseHandle(mutex);
    return held;
}
