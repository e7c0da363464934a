// ServiceObjectBase: ClaimDevice, ReleaseDevice, the enabled state and the status words.
//
// The claim is a named mutex per port, so two processes (or two entries on one port) never hold
// the device at once. The port itself is opened and closed through the shared device, which counts
// its users: the derived object takes and gives back its uses.
#include "serviceobject.h"

#include <mutex>

#include "opos.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// How often a claim wait without an end looks whether its call was overtaken.
const int kClaimSliceMs = 100;

// Gives the device's use back and the claim with it, whatever that raises: a claim kept after a
// failed close would lock every other application out of the device.
template <class Relinquish>
void releaseClaim(int& claimed, mutil::MMutex& claim, Relinquish relinquish)
{
    struct GiveBack {
        int& claimed;
        mutil::MMutex& claim;
        ~GiveBack()
        {
            claimed = 0;
            claim.release();
        }
    } giveBack{claimed, claim};
    relinquish();
}

} // namespace

bool ServiceObjectBase::canClaim()
{
    // The mutex exists and can be taken within 0 ms; it is given back at once.
    if (!m_claimMutex) return false;
    if (m_claimMutex->wait(0) <= 0) return false;
    m_claimMutex->release();
    return true;
}

// ---- ClaimDevice --------------------------------------------------------------

HRESULT ServiceObjectBase::claimDevice(LONG timeout, LONG* pRC)
{
    return m_frame.run(L"ClaimDevice", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Timeout %d", timeout);
        MethodFrame::requirePointer(pRC);
        claim(scope, timeout);
    });
}

void ServiceObjectBase::claim(const wchar_t* scope, LONG timeout)
{
    verifyState(mutil::VERIFY_OPEN);
    if (timeout < -1) throw new MOposException(OPOS_E_ILLEGAL, "Illegal timeout");
    m_claimTimedOut = 0;
    if (m_claimed) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Already claimed");
        return;
    }
    // -1 waits without limit; the wait pumps messages, and ends once a handler closed the object.
    // A handler that opens the object again meanwhile makes a claim of its own: this call waits
    // for, and gives back, the one it began with.
    const std::shared_ptr<mutil::MMutex> claim = m_claimMutex;
    if (!claim || !waitForClaim(*claim, static_cast<int>(timeout))) {
        m_frame.checkpoint();
        m_claimTimedOut = 1;
        throw new MOposException(OPOS_E_TIMEOUT, "Failed with timeout");
    }
    // The wait pumped: a handler may have closed the object meanwhile, or claimed it itself.
    if (m_frame.overtaken() || m_claimed) {
        claim->release();
        m_frame.checkpoint();
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Already claimed");
        return;
    }

    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Newly claimed");
    try {
        takeClaim(scope, static_cast<int>(timeout));
    } catch (...) {
        // Whatever failed, the claim goes back with it.
        claim->release();
        throw;
    }
    m_claimed = 1;
    ++m_claimNumber;
    setResultCode(OPOS_SUCCESS);
}

bool ServiceObjectBase::waitForClaim(mutil::MMutex& claim, int timeout)
{
    mutil::MTimer timer;
    timer.start();
    for (;;) {
        int slice = kClaimSliceMs;
        if (timeout >= 0 && timer.remaining(timeout) < slice) slice = timer.remaining(timeout);
        const int waited = claim.wait(slice);
        if (waited > 0) return true;
        if (waited < 0 || m_frame.overtaken()) return false;
        if (timeout >= 0 && timer.remaining(timeout) == 0) return false;
    }
}

// ---- ReleaseDevice ------------------------------------------------------------

HRESULT ServiceObjectBase::releaseDevice(LONG* pRC)
{
    return m_frame.run(m_kind.releaseMethod, pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        release(scope);
    });
}

void ServiceObjectBase::release(const wchar_t* scope)
{
    if (m_claimTimedOut && !m_kind.releaseAfterTimedOutClaim)
        throw new MOposException(OPOS_E_ILLEGAL, "claim by other app");
    verifyState(mutil::VERIFY_CLAIMED);
    // A call that this one interrupted never goes on with the claim.
    m_frame.lost(MethodFrame::LOST_CLAIM | (m_kind.releaseDisables ? MethodFrame::LOST_ENABLED : 0));
    // Held to the end: the device is given back below, whatever a handler does meanwhile.
    const mutil::MRefPtr<MDevice> dev = m_device;
    const unsigned claimNumber = m_claimNumber;
    releasing(scope);
    // The waits of releasing pump: an event handler may have released the claim meanwhile, or
    // closed the object and opened and claimed it again. That handler gave back this call's
    // claim; what the object holds now is another's, and this call gives back nothing.
    if (!m_claimed || m_claimNumber != claimNumber) {
        m_frame.checkpoint();
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Released during the call");
        throw new MOposException(OPOS_E_NOTCLAIMED, "Released during the call");
    }
    releaseClaim(m_claimed, *m_claimMutex, [&] { giveClaimBack(scope, *dev); });
    setResultCode(OPOS_SUCCESS);
}

// ---- the enabled state ------------------------------------------------------------

void ServiceObjectBase::setEnabledState(bool enabled)
{
    const mutil::MRefPtr<MDevice> device = m_device;
    std::unique_lock<std::recursive_mutex> hold;
    if (device) hold = std::unique_lock<std::recursive_mutex>(device->getStatusLock());
    m_deviceEnabled = enabled ? 1 : 0;
    if (!enabled) m_powerState = OPOS_PS_UNKNOWN;
}

void ServiceObjectBase::leaveEnabled()
{
    m_frame.lost(MethodFrame::LOST_ENABLED);
    setEnabledState(false);
}

// ---- status words -------------------------------------------------------------------

void ServiceObjectBase::forgetReportedStatus()
{
    const mutil::MRefPtr<MDevice> device = m_device;
    std::unique_lock<std::recursive_mutex> hold;
    if (device) hold = std::unique_lock<std::recursive_mutex>(device->getStatusLock());
    m_power.followed = -1;
    m_power.lastOffline = -1;
    m_power.lastPowerState = -1;
    m_power.lastReported = -1;
    forgetOwnStatus();
}

int ServiceObjectBase::statusWord(PrinterStatus& status)
{
    // Words count only while the object is enabled or being enabled; the device then keeps its
    // previous last status.
    if (!m_deviceEnabled && !m_enabling) return 0;
    // The device calls while the object is attached; a handler that runs during a wait of a
    // re-initialisation may detach it: this reference keeps the device to the end.
    const mutil::MRefPtr<MDevice> device = m_device;
    if (!device) return 0;
    followStatus(*device, status);
    return 1;
}

void ServiceObjectBase::reportPower(int power)
{
    if (power != m_power.lastPowerState && m_powerNotify == OPOS_PN_ENABLED) {
        m_powerState = power;
        if (power != m_power.lastReported) {
            m_power.lastReported = power;
            powerReported(power);
            queueStatus(power, nullptr);
        }
    }
    m_power.lastPowerState = power;
}

void ServiceObjectBase::queueStatus(int code, const wchar_t* name)
{
    std::wstring text;
    mutil::traceIfAny(m_trace, MTraceLevel::FINER, scopeOf(L"processPrintStatus").c_str(), L"*%ls",
                      mutil::oposSueText(text, name, code).c_str());
    m_events.AddEvent(new mutil::MOposStatusEvent(code));
}
