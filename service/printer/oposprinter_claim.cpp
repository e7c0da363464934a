// OposPrinter: ClaimDevice, ReleaseDevice, enabling and disabling, and the claim probe.
//
// The claim is a named mutex per port, so two processes (or two entries on one port) never hold
// the printer at once. The port itself is opened and closed through the shared device, which
// counts its users: the claim is one use, enabling one more with the status poller.
#include "oposprinter.h"

#include "mdevice.h"
#include "mexception.h"
#include "mio.h"
#include "model2st.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"
#include "socommon.h"
#include "units.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Function number of the model's mark-feed command.
const int kFunctionMarkFeed = 10;

using socommon::rollBack;

} // namespace

bool OposPrinter::canClaim()
{
    return socommon::claimIsFree(m_claimMutex.get());
}

// ---- ClaimDevice --------------------------------------------------------------

STDMETHODIMP OposPrinter::ClaimDevice(LONG Timeout, LONG* pRC)
{
    return m_frame.run(L"ClaimDevice", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Timeout %d", Timeout);
        MethodFrame::requirePointer(pRC);
        claimDevice(scope, Timeout);
    });
}

void OposPrinter::claimDevice(const wchar_t* scope, LONG timeout)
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
    if (!claim || !socommon::waitForClaim(m_frame, *claim, static_cast<int>(timeout))) {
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
    bool acquired = false;
    mutil::MRefPtr<MDevice> dev;
    try {
        // The first user of the device opens its port and starts the port's readers.
        dev = device();
        dev->acquireDevice(false);
        acquired = true;

        ModelInfo::PrintWidth width = m_model->printWidth();
        m_recLineChars = width.fontAColumns;
        // The whole print width, reported in the MapMode's units like every other length: the
        // widest picture the printer then takes.
        m_lineWidthDots = width.printWidthDots;
        m_recLineWidth = convertLength(width.printWidthDots, m_model->unitTable + 8, m_mapMode);

        m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, false);
        m_claimed = 1;
        forgetReportedStatus();
        setResultCode(OPOS_SUCCESS);
    } catch (...) {
        // Whatever failed, nothing of the claim stays: not the device's use, not the mutex.
        rollBack(m_trace, scope, [&] {
            m_claimed = 0;
            m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, true);
            if (acquired) dev->relinquishDevice(false);
        });
        claim->release();
        throw;
    }
}

void OposPrinter::forgetReportedStatus()
{
    m_lastPaperSue = -1;
    m_lastCoverSue = -1;
    m_lastPowerState = -1;
    m_lastReportedPowerState = -1;
    m_lastOffline = -1;
    m_lastParallelOffline = -1;
    m_lastSUEJamPaperError = -1;
    m_lastSUEVoltageInvalid = -1;
    m_lastSUEPaperStationJam = -1;
    m_lastSUEPRSTJam = -1;
    m_lastSUEAutoPaperOn = -1;
    m_lastSUEPaperMatch = -1;
}

// ---- ReleaseDevice ------------------------------------------------------------

STDMETHODIMP OposPrinter::ReleaseDevice(LONG* pRC)
{
    return m_frame.run(L"ReleaseDevice", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        releaseDevice(scope);
    });
}

void OposPrinter::releaseDevice(const wchar_t* scope)
{
    if (m_claimTimedOut) throw new MOposException(OPOS_E_ILLEGAL, "claim by other app");
    verifyState(mutil::VERIFY_CLAIMED);
    // A call that this one interrupted never goes on with the claim.
    m_frame.lost(MethodFrame::LOST_CLAIM | MethodFrame::LOST_ENABLED);
    // Held to the end: the device is given back below, whatever a handler does meanwhile.
    mutil::MRefPtr<MDevice> dev = m_device;

    // Queued events stay queued and wait for the next claim.
    m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, true);

    // Nothing queued is printed for the next holder, and an output thread that waits for the
    // application's answer to an Error event, or for the printer, lets go at once.
    abandonOutput(scope);
    m_output.requestStop();
    try {
        m_output.clearPrinter(scope);
    } catch (mutil::MException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*ClearOutput: %hs", e->what());
        delete e;
    }

    try {
        setDeviceEnabled(false);
    } catch (mutil::MException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Disable: %hs", e->what());
        delete e;
    }

    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Stopping async printer class...");
    if (!m_output.stop(printIntervals().threadStopWait))
        mutil::traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Output thread still running");

    socommon::releaseClaim(m_claimed, *m_claimMutex, [&] {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Relinquishing device");
        dev->relinquishDevice(false);
    });
    setResultCode(OPOS_SUCCESS);
}

// ---- DeviceEnabled --------------------------------------------------------------

void OposPrinter::setDeviceEnabled(bool enable)
{
    const wchar_t* scope = L"Printer.setDeviceEnabled";
    m_frame.entry(scope, L"+Value %ls (was %ls)", enable ? L"True" : L"False",
                  m_deviceEnabled ? L"True" : L"False");
    try {
        verifyState(mutil::VERIFY_CLAIMED);
        if (!enable && m_enabling) {
            // A handler disables while the enable waits: the enable gives up and rolls back.
            m_frame.lost(MethodFrame::LOST_ENABLED);
        } else if (enable != (m_deviceEnabled != 0)) {
            if (enable)
                enableDevice(scope);
            else
                disableDevice();
        }
    } catch (mutil::MException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"-%hs", e->what());
        throw;
    }
    m_frame.entry(scope, L"-%ls", m_frame.resultName().c_str());
}

void OposPrinter::enableDevice(const wchar_t* scope)
{
    // A disable from a handler while this waits ends it.
    m_frame.depend(MethodFrame::LOST_ENABLED);
    // The first poller user starts the device's status poller. The use is given back on every
    // failure, whatever a handler did meanwhile.
    mutil::MRefPtr<MDevice> dev = device();
    dev->acquireDevice(true);
    m_enabling = 1;
    try {
        // Status words are processed from now on: the initialisation's own confirmation too.
        const bool parallel = dev->getPort()->getIOType() == L"Parallel";
        dev->initializePrinter(parallel ? 0 : 1);
        m_frame.checkpoint();
        // The page commands of two-sided printing collect here until a transaction ends.
        if (m_model->twoSided) m_twoSidedPage = new MByteBuffer();
        m_enabling = 0;
        if (m_markFeed) initializeMarkFeed(L"*Failed to initialize mark feed");
        m_frame.checkpoint();
    } catch (...) {
        m_enabling = 0;
        if (m_model->twoSided) m_twoSidedPage = nullptr;
        rollBack(m_trace, scope, [&] { dev->relinquishDevice(true); });
        throw;
    }
    m_deviceEnabled = 1;
    m_healthyPending = 3;
}

void OposPrinter::disableDevice()
{
    m_frame.lost(MethodFrame::LOST_ENABLED);
    m_deviceEnabled = 0;
    m_powerState = OPOS_PS_UNKNOWN;
    // The next enabling sends the two-sided set-up again, read afresh from the entry.
    if (Model2ST* part = twoSidedPart()) {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        part->settingsSent = -1;
    }
    // The last poller user stops the poller. A disable always completes: no state check here.
    if (mutil::MRefPtr<MDevice> dev = m_device) dev->relinquishDevice(true);
    if (m_model->twoSided) m_twoSidedPage = nullptr;
}

void OposPrinter::initializeMarkFeed(const wchar_t* failureTrace)
{
    MByteBuffer command;
    m_model->buildFunctionCommand(command, kFunctionMarkFeed, 0, nullptr);
    if (device()->writeHandshake(command) != 0)
        mutil::traceIfAny(m_trace, MTraceLevel::API, L"Printer.setDeviceEnabled", failureTrace);
}
