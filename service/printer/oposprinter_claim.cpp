// OposPrinter: what the claim and the enable take of the shared device, and what a release
// gives back. The device counts its users: the claim is one use, enabling one more with the
// status poller.
#include "oposprinter.h"

#include "model2st.h"
#include "modelinfo.h"
#include "opos.h"
#include "socommon.h"
#include "units.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

using socommon::rollBack;

} // namespace

// ---- the claim's use ------------------------------------------------------------

void OposPrinter::takeClaim(const wchar_t* scope, int)
{
    bool acquired = false;
    mutil::MRefPtr<MDevice> dev;
    try {
        // The first user of the device opens its port and starts the port's readers.
        dev = device();
        dev->acquireDevice(false);
        acquired = true;
        m_claimUse = 1;

        ModelInfo::PrintWidth width = m_model->printWidth();
        m_props.recLineChars = width.fontAColumns;
        // The whole print width, reported in the MapMode's units like every other length: the
        // widest picture the printer then takes.
        m_dots.lineWidthDots = width.printWidthDots;
        m_props.recLineWidth = convertLength(
            width.printWidthDots, m_model->unitPart(ACROSS_DOTS_TO_UNITS), m_props.mapMode);

        m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, false);
        forgetReportedStatus();
    } catch (...) {
        // Whatever failed, nothing of the claim stays: not the device's use, not the mutex.
        rollBack(m_trace, scope, [&] {
            m_claimed = 0;
            m_events.UpdateEventState(mutil::EventManager::STATE_NOT_CLAIMED, true);
            if (acquired) dev->relinquishDevice(false);
            m_claimUse = 0;
        });
        throw;
    }
}

// ---- ReleaseDevice ------------------------------------------------------------

void OposPrinter::releasing(const wchar_t* scope)
{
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
    // The clear's wait for the device lock pumps: a handler that released or closed the printer
    // meanwhile has put it down already, and one that enabled it again holds an enable of its
    // own, which this call must not undo.
    if (m_frame.overtaken()) return;

    try {
        setDeviceEnabled(false);
    } catch (mutil::MException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Disable: %hs", e->what());
        delete e;
    }

    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Stopping async printer class...");
    if (!stopOutput(printIntervals().threadStopWait))
        mutil::traceIfAny(m_trace, MTraceLevel::WARNING, scope, L"*Output thread still running");
}

bool OposPrinter::stopOutput(int timeout)
{
    if (m_output.stop(timeout)) return true;
    if (mutil::nestedCall()) {
        // The thread may be waiting for the device lock that the call further up holds: the
        // outermost call waits for it on its way out, holding the object the thread uses.
        const unsigned run = m_output.threadRun();
        AddRef();
        mutil::owe([this, run] {
            struct Let {
                OposPrinter* printer;
                ~Let() { printer->Release(); }
            } let{this};
            m_output.stopRun(run, -1);
        });
    }
    return false;
}

void OposPrinter::giveClaimBack(const wchar_t* scope, MDevice& device)
{
    // A use the printer does not hold is not given back: it would be the drawer's.
    if (!m_claimUse) return;
    m_claimUse = 0;
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Relinquishing device");
    device.relinquishDevice(false);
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
    // The first poller user starts the device's status poller. The use is given back on every
    // failure, whatever a handler did meanwhile.
    mutil::MRefPtr<MDevice> dev;
    enableWith(
        scope,
        [&] {
            dev = device();
            dev->acquireDevice(true);
        },
        [&] {
            // Status words are processed from now on: the initialisation's own confirmation too.
            const bool parallel = dev->getPort()->getIOType() == L"Parallel";
            dev->initializePrinter(parallel ? 0 : 1);
            m_frame.checkpoint();
            // The page commands of two-sided printing collect here until a transaction ends.
            if (m_model->twoSided) m_twoSidedPage = new MByteBuffer();
            m_enabling = 0;
            if (m_options.markFeed) initializeMarkFeed(L"*Failed to initialize mark feed");
            m_frame.checkpoint();
        },
        [&] {
            if (m_model->twoSided) m_twoSidedPage = nullptr;
            dev->relinquishDevice(true);
        });
    m_healthyPending = 3;
}

void OposPrinter::disableDevice()
{
    leaveEnabled();
    // The next enabling sends the two-sided set-up again, read afresh from the entry.
    if (Model2ST* part = twoSidedPart()) {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        part->settingsSent = -1;
    }
    if (m_model->twoSided) m_twoSidedPage = nullptr;
    // The last poller user stops the poller. A disable always completes: no state check here.
    // Last: the stop's wait may run a handler that enables the printer again.
    if (mutil::MRefPtr<MDevice> dev = m_device) dev->relinquishDevice(true);
}

void OposPrinter::initializeMarkFeed(const wchar_t* failureTrace)
{
    MByteBuffer command;
    m_model->buildMarkFeedCommand(command, MARK_FEED_INITIALISE);
    if (device()->writeHandshake(command) != 0)
        mutil::traceIfAny(m_trace, MTraceLevel::API, L"Printer.setDeviceEnabled", failureTrace);
}
