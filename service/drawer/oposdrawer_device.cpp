// OposDrawer: what the drawer does with the shared device. The claim and the enable are separate
// uses of the device, the drawer pulse goes out through it, and its status words tell whether the
// drawer is open.
//
// The status words arrive on the port reader's message thread or on a thread that asked the
// printer for its status (the poller, an initialisation, CheckHealth), under the device's status
// lock, which the object takes too when it leaves the device: no word reaches an object that is
// gone. They only set fields and events and queue status events.
#include "oposdrawer.h"

#include "drawerhealth.h"
#include "modelinfo.h"
#include "opos.h"
#include "portclaim.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

int clamp(LONG value, int low, int high)
{
    return value < low ? low : value > high ? high : static_cast<int>(value);
}

// How long OpenDrawer waits for the status that shows the drawer open.
const int kOpenedWait = 200;
// The longest single wait of WaitForDrawerClose before it looks at the printer again.
const int kCloseWaitSlice = 500;

} // namespace

// ---- the device's uses ------------------------------------------------------------

void OposDrawer::acquireDevice(int timeout, bool withPoller)
{
    const wchar_t* scope = L"Drawer.acquireDevice";
    m_frame.entry(scope, L"+Timeout %d", timeout);
    try {
        // Counted once the device took the use: a failed acquire leaves the count as it was.
        if (m_acquireCount > 0) {
            device()->acquireDevice(withPoller);
            ++m_acquireCount;
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                              L" Already acquired; count now %d", m_acquireCount);
        } else {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Try to acquire the device");
            device()->acquireDevice(withPoller);
            m_acquireCount = 1;
            m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, false);
            forgetReportedStatus();
        }
    } catch (mutil::MException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"-%hs", e->what());
        throw;
    }
}

void OposDrawer::relinquishDevice(bool withPoller, MDevice* taken)
{
    const wchar_t* scope = L"Drawer.relinquishDevice";
    m_frame.entry(scope, L"+Acquire count was %d", m_acquireCount);
    // A use the drawer does not hold is not given back: it would be the printer's. No state
    // check: a use is always given back.
    if (m_acquireCount > 0) {
        if (--m_acquireCount == 0) {
            mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"Relinquishing device");
            m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, true);
        }
        if (mutil::MRefPtr<MDevice> dev = taken ? mutil::MRefPtr<MDevice>(taken) : m_device)
            dev->relinquishDevice(withPoller);
    }
    m_frame.entry(scope, L"-");
}

// ---- the claim's use -----------------------------------------------------------------

void OposDrawer::takeClaim(const wchar_t*, int timeout)
{
    acquireDevice(timeout, false);
}

void OposDrawer::giveClaimBack(const wchar_t*, MDevice& device)
{
    // An enabled drawer stays enabled. The use goes back to the device it was taken from, even
    // when a handler closed the object (and opened it again) since.
    relinquishDevice(false, &device);
}

// ---- DeviceEnabled ----------------------------------------------------------------------

void OposDrawer::setDeviceEnabled(bool enable)
{
    const wchar_t* scope = L"Drawer.setDeviceEnabled";
    m_frame.entry(scope, L"+Value %ls (was %ls)", enable ? L"True" : L"False",
                  m_deviceEnabled ? L"True" : L"False");
    if (!enable && m_enabling) {
        // A handler disables while the enable waits: the enable gives up and rolls back.
        verifyState(mutil::VERIFY_OPEN);
        m_frame.lost(MethodFrame::LOST_ENABLED);
        return;
    }
    if (enable == (m_deviceEnabled != 0)) return;
    if (enable) {
        // Only an open device: the drawer may be enabled without a claim.
        verifyState(mutil::VERIFY_OPEN);
        enableDevice();
    } else {
        verifyState(mutil::VERIFY_ENABLED);
        disableDevice();
    }
}

void OposDrawer::enableDevice()
{
    // Status words count from the initialisation on: its own confirmation too.
    enableWith(
        L"Drawer.setDeviceEnabled", [&] { acquireDevice(2000, true); },
        [&] {
            setUpPrinter(*device(), 1);
            m_frame.checkpoint();
        },
        [&] { relinquishDevice(true); });
}

void OposDrawer::setUpPrinter(MDevice& device, int which)
{
    // Another's printer may be printing: a reset or a buffer clear would cut its output short.
    // While anyone holds the printer, the drawer sets up only what its status needs.
    const MIO* port = device.getPort();
    if (!port || PortClaim::isHeld(portClaimName(kPrinterClaimPrefix, *port)))
        device.initializeStatus(which);
    else
        device.initializePrinter(which);
}

void OposDrawer::disableDevice()
{
    // No status word counts once the poller use goes.
    leaveEnabled();
    relinquishDevice(true);
}

// ---- OpenDrawer -------------------------------------------------------------------------

bool OposDrawer::statusCarriesDrawerPin() const
{
    // Asks the model's own decoder: a status reply with the connector level high.
    MByteBuffer reply;
    reply.append(static_cast<unsigned char>(0x12 | 0x04));
    int status = -1;
    return m_model->parseStatusReply(reply, status) && status != -1 &&
           (status & STATUS_DRAWER_PIN) != 0;
}

STDMETHODIMP OposDrawer::OpenDrawer(LONG* pRC)
{
    return m_frame.run(L"OpenDrawer", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        openDrawer(scope);
    });
}

void OposDrawer::openDrawer(const wchar_t* scope)
{
    verifyState(mutil::VERIFY_ENABLED);
    if (lastOffline() == 1) throw new MOposException(OPOS_E_NOHARDWARE, "Printer is offline");
    if (device()->getCondition() == DeviceCondition::Busy)
        throw new MOposException(OPOS_E_OFFLINE, "Printer in busy condition");

    // A status without the connector level always reads the same: the drawer could never be
    // opened if that reading were believed.
    if (m_drawerOpened && statusCarriesDrawerPin()) {
        setResultCode(OPOS_SUCCESS);
        return;
    }
    MByteBuffer command;
    int times[2] = {m_settings.pulseOnTime, m_settings.pulseOffTime};
    m_model->buildFunctionCommand(command, FN_DRAWER_PULSE, m_settings.drawer, times);
    {
        // The printer may be busy with an exchange of another thread, and the wait for it pumps:
        // a drawer that a handler closed or disabled meanwhile must not open.
        const mutil::MRefPtr<MDevice> dev = device();
        mutil::MLock lock(dev->getDeviceLock(), -1);
        m_frame.checkpoint();
        if (!lock.isLocked() || dev->writeHandshake(command) != 0)
            throw new MOposException(OPOS_E_FAILURE, "Failed write to device");
    }
    if (m_openedEvent.wait(kOpenedWait) != 0)
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"Drawer is open");
    m_frame.checkpoint();
    setResultCode(OPOS_SUCCESS);
}

// ---- WaitForDrawerClose -------------------------------------------------------------------

STDMETHODIMP OposDrawer::WaitForDrawerClose(LONG BeepTimeout, LONG BeepFrequency,
                                            LONG BeepDuration, LONG BeepDelay, LONG* pRC)
{
    return m_frame.run(L"waitForDrawerClose", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Timeout %d, Frequency %d, Duration %d, Delay %d",
                      static_cast<int>(BeepTimeout), static_cast<int>(BeepFrequency),
                      static_cast<int>(BeepDuration), static_cast<int>(BeepDelay));
        MethodFrame::requirePointer(pRC);
        waitForDrawerClose(scope, BeepTimeout, BeepFrequency, BeepDuration, BeepDelay);
    });
}

void OposDrawer::waitForDrawerClose(const wchar_t* scope, LONG beepTimeout, LONG beepFrequency,
                                    LONG beepDuration, LONG beepDelay)
{
    const int timeout = clamp(beepTimeout, 0, 60000);
    const int frequency = clamp(beepFrequency, 50, 20000);
    const int duration = clamp(beepDuration, 0, 5000);
    const int delay = clamp(beepDelay, 0, 30000);
    verifyState(mutil::VERIFY_ENABLED);

    mutil::MTimer timer;
    timer.start();
    // Quiet: the drawer has BeepTimeout ms to close before the speaker sounds.
    while (m_drawerOpened && timer.elapsed() < timeout) {
        int slice = timer.remaining(timeout);
        if (slice > kCloseWaitSlice) slice = kCloseWaitSlice;
        if (m_closedEvent.wait(slice) != 0) break;
        checkStillWaiting();
    }
    if (m_drawerOpened) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Timed out waiting for drawer close; begin beeping");
        for (;;) {
            Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(duration));
            if (m_closedEvent.wait(delay) != 0) break;
            checkStillWaiting();
        }
    }
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"Drawer is closed");
    setResultCode(OPOS_SUCCESS);
}

void OposDrawer::checkStillWaiting()
{
    m_frame.checkpoint();
    verifyState(mutil::VERIFY_ENABLED);
    // The device's condition never becomes Offline, and a printer that stopped answering would
    // keep the caller waiting for ever: the status requests that get no valid reply end the wait
    // as well. A cover open or a paper end also shows as off line, but there the printer still
    // answers, and the drawer waits for the error to clear.
    const mutil::MRefPtr<MDevice> dev = device();
    const bool silent =
        lastOffline() == 1 &&
        dev->msSinceValidReply() > MDevice::intervals().silenceBeforeOffline;
    if (dev->getCondition() == DeviceCondition::Offline || silent)
        throw new MOposException(OPOS_E_NOHARDWARE, "Breaking out due to printer offline");
}

// ---- CheckHealth --------------------------------------------------------------------------

STDMETHODIMP OposDrawer::CheckHealth(LONG Level, LONG* pRC)
{
    return m_frame.run(L"CheckHealth", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Level %d", static_cast<int>(Level));
        MethodFrame::requirePointer(pRC);
        socommon::runHealthCheck(m_frame, *this, m_checkHealthText, scope, [&] {
            verifyState(mutil::VERIFY_ENABLED);
            if (Level < 1 || Level > 3)
                throw new MOposException(OPOS_E_ILLEGAL, "Level %d not supported",
                                         static_cast<int>(Level));
            if (Level == 3) {
                // The operator's last Open Drawer, if any, decides the outcome: its result
                // becomes this call's own.
                OposDrawerHealth dialog;
                if (dialog.DoModal(GetActiveWindow(), reinterpret_cast<LPARAM>(this)) == -1)
                    throw new MOposException(OPOS_E_FAILURE,
                                             "The health dialog could not be shown");
                if (dialog.opened())
                    setResultCode(dialog.lastResult(), dialog.lastResultExtended());
                return;
            }
            // Levels 1 (internal) and 2 (external) ask the printer whether it answers.
            if (device()->pollStatus() != RTS_OK)
                throw new MOposException(OPOS_E_NOHARDWARE, "No status response");
        });
    });
}

// ---- status -------------------------------------------------------------------------------

void OposDrawer::followStatus(MDevice& device, PrinterStatus& status)
{
    try {
        const int offline = MDevice::isOfflineStatus(status) ? 1 : 0;
        // Back on line: a printer that was off (or silent) lost its settings. The printer
        // service object sees to that itself when it follows the status (it is enabled).
        followPower(offline, false, [&] {
            if (device.printerTookStatus()) return true;
            try {
                setUpPrinter(device, 0);
            } catch (mutil::MException* e) {
                mutil::traceIfAny(m_trace, MTraceLevel::WARNING, L"Drawer.processPrintStatus",
                                  L"*Initialisation failed: %hs", e->what());
                delete e;
            }
            return true;
        });
        if (!offline) reportDrawerState(device, status);
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
}

void OposDrawer::forgetOwnStatus()
{
    m_lastReportedDrawer = -1;
}

void OposDrawer::reportDrawerState(const MDevice& device, const PrinterStatus& status)
{
    // A drawer level that the device cleared because the printer stopped answering is no
    // reading of the drawer: the state stays until the printer tells the real level.
    if (!device.isDrawerLevelReal()) return;
    int opened = (status & STATUS_DRAWER_PIN) ? 0 : 1;
    if (m_settings.openIfPinHigh) opened = !opened;
    m_drawerOpened = opened;
    if (opened) {
        m_closedEvent.reset();
        m_openedEvent.set();
    } else {
        m_openedEvent.reset();
        m_closedEvent.set();
    }
    if (opened != m_lastReportedDrawer) {
        m_lastReportedDrawer = opened;
        queueStatus(opened, opened ? L"CASH_SUE_DRAWEROPEN" : L"CASH_SUE_DRAWERCLOSED");
    }
}
