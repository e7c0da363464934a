// OposPrinter: the status words that the shared device hands to its printer, the printer's state
// before a write, and its event-log entries.
//
// Words arrive on the port reader's message thread or on a thread that asked the printer for its
// status (the poller, an initialisation, a status wait), always under the device's status lock,
// which the object takes too when it leaves the device: no word reaches an object that is gone,
// and two words are never processed at once, so each change is reported once and events are
// queued in the order of the words. Nothing here waits for the device lock or for input on the
// thread that delivers input: the device hands a re-initialisation from there to its own thread.
#include "oposprinter.h"

#include "eventlog.h"
#include "mdevice.h"
#include "mexception.h"
#include "mio.h"
#include "modelinfo.h"
#include "model2st.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// Function number of the model's mark-feed command.
const int kFunctionMarkFeed = 10;

// The model whose eight-byte blocks also report jams, voltage, presenter and automatic paper.
const wchar_t* const kJamReportingModel = L"ZOK-D10 Printer";

// Extended codes of the two-sided models' extra bits: the first value when the bit is set.
const int kSueJamPaperError = 100024;
const int kSueJamPaperErrorClear = 100034;
const int kSueVoltageInvalid = 100025;
const int kSueVoltageInvalidClear = 100035;
const int kSuePaperStationJam = 100026;
const int kSuePaperStationJamClear = 100036;
const int kSuePRSTJam = 100027;
const int kSuePRSTJamClear = 100037;
const int kSueAutoPaperOn = 100028;
const int kSueAutoPaperOnClear = 100038;
const int kSuePaperMatch = 91;
const int kSuePaperMatchClear = 92;

// Failure codes of 111.
const int kUnrecoverable = 401;
const int kAutoRecover = 402;
const int kCutter = 403;

// Event-log ids.
const int kLogPaperLow = 20001;
const int kLogPaperOut = 20002;
const int kLogPaperOk = 20003;
const int kLogStationJam = 20010;
const int kLogJam = 20012;
const int kLogCutter = 20013;
const int kLogPower = 20014;
const int kLogCoverOpen = 20015;
const int kLogCoverClosed = 20016;
const int kLogNotEmpty = 20017;

const wchar_t* const kScope = L"Printer.processPrintStatus";

// Stores a value that changed, tracing both; true when it changed.
bool takeChange(mutil::MTrace* trace, int& last, int now, const wchar_t* format)
{
    if (now == last) return false;
    mutil::traceIfAny(trace, MTraceLevel::FINER, kScope, format, last, now);
    last = now;
    return true;
}

const wchar_t* sueName(int code)
{
    switch (code) {
    case PTR_SUE_COVER_OPEN: return L"PTR_SUE_COVER_OPEN";
    case PTR_SUE_COVER_OK: return L"PTR_SUE_COVER_OK";
    case PTR_SUE_REC_EMPTY: return L"PTR_SUE_REC_EMPTY";
    case PTR_SUE_REC_NEAREMPTY: return L"PTR_SUE_REC_NEAREMPTY";
    case PTR_SUE_REC_PAPEROK: return L"PTR_SUE_REC_PAPEROK";
    case PTR_SUE_IDLE: return L"PTR_SUE_IDLE";
    }
    return nullptr;  // the power codes have standard names
}

}  // namespace

// ---- the status word ------------------------------------------------------------

int OposPrinter::processPrintStatus(PrinterStatus& status, PrinterStatus&)
{
    // Words count only while the device is enabled or being enabled; the device then keeps its
    // previous last status.
    if (!m_deviceEnabled && !m_enabling) return 0;
    // The device calls while the printer is attached; a handler that runs during a wait of a
    // re-initialisation below may detach it: this reference keeps the device to the end.
    const MRefPtr<MDevice> device = m_device;
    if (!device) return 0;

    int paperSue = 0;
    int coverSue = 0;
    takePaperAndCover(status, paperSue, coverSue);

    if (paperSue != m_lastPaperSue) {
        queueStatusUpdate(paperSue);
        m_lastPaperSue = paperSue;
        if (paperSue == PTR_SUE_REC_EMPTY)
            reportEventLog(kLogPaperOut, L"PAPER_OUT", eventlog::kInformation);
        else if (paperSue == PTR_SUE_REC_NEAREMPTY)
            reportEventLog(kLogPaperLow, L"PAPER_LOW", eventlog::kWarning);
        else
            reportEventLog(kLogPaperOk, L"PAPER_OK", eventlog::kInformation);
    }
    if (coverSue != m_lastCoverSue) {
        queueStatusUpdate(coverSue);
        m_lastCoverSue = coverSue;
        if (coverSue == PTR_SUE_COVER_OK)
            reportEventLog(kLogCoverClosed, L"CLOSED", eventlog::kInformation);
        else
            reportEventLog(kLogCoverOpen, L"OPEN", eventlog::kInformation);
    }

    if (m_model->twoSided) reportTwoSidedBits();

    if (device->getPort()->getIOType() == L"Parallel")
        followParallelPower(*device, paperSue, coverSue);
    else
        followPower(*device, MDevice::isOfflineStatus(status));
    return 1;
}

void OposPrinter::takePaperAndCover(PrinterStatus status, int& paperSue, int& coverSue)
{
    if (status & STATUS_PAPER_EMPTY) {
        m_recEmpty = 1;
        m_recNearEnd = 0;
        paperSue = PTR_SUE_REC_EMPTY;
    } else {
        m_recEmpty = 0;
        if (status & STATUS_PAPER_NEAR_END) {
            m_recNearEnd = 1;
            paperSue = PTR_SUE_REC_NEAREMPTY;
        } else {
            m_recNearEnd = 0;
            paperSue = PTR_SUE_REC_PAPEROK;
        }
    }

    if (status & STATUS_COVER_OPEN) {
        m_coverOpen = 1;
        coverSue = PTR_SUE_COVER_OPEN;
    } else {
        m_coverOpen = 0;
        coverSue = PTR_SUE_COVER_OK;
    }

    m_sueJamPaperError = (status & STATUS_PAPER_JAM) ? kSueJamPaperError : kSueJamPaperErrorClear;
    m_sueVoltageInvalid =
        (status & STATUS_VOLTAGE_ERROR) ? kSueVoltageInvalid : kSueVoltageInvalidClear;
    m_suePaperStationJam =
        (status & STATUS_OFFLINE) ? kSuePaperStationJam : kSuePaperStationJamClear;
    m_suePRSTJam = (status & STATUS_PRESENTER_JAM) ? kSuePRSTJam : kSuePRSTJamClear;
    m_sueAutoPaperOn = (status & STATUS_AUTO_PAPER_ON) ? kSueAutoPaperOn : kSueAutoPaperOnClear;
    m_suePaperMatch = (status & STATUS_PAPER_MATCH) ? kSuePaperMatch : kSuePaperMatchClear;

    if (status & STATUS_UNRECOVERABLE_ERROR) {
        m_statusFailureCode = kUnrecoverable;
    } else if (status & STATUS_AUTORECOVER_ERROR) {
        m_statusFailureCode = kAutoRecover;
    } else if (status & STATUS_CUTTER_ERROR) {
        m_statusFailureCode = kCutter;
        // On every word that shows it, not only on a change.
        reportEventLog(kLogCutter, L"HW_ERR", eventlog::kError);
    } else {
        m_statusFailureCode = 0;
    }
}

void OposPrinter::reportTwoSidedBits()
{
    if (m_model->deviceName == kJamReportingModel) {
        const bool jammed = m_sueJamPaperError == kSueJamPaperError;
        if (takeChange(m_trace, m_lastSUEJamPaperError, m_sueJamPaperError,
                       L"lastSUEJamPaperError is %d,and sueJamPaperError is %d") &&
            jammed)
            reportFault(kLogJam, L"JAM");
        takeChange(m_trace, m_lastSUEVoltageInvalid, m_sueVoltageInvalid,
                   L"lastSUEVoltageInvalid is %d,and sueVoltageInvalid is %d");
        if (takeChange(m_trace, m_lastSUEPaperStationJam, m_suePaperStationJam,
                       L"lastSUEPaperStationJam is %d,and suePaperStationJam is %d") &&
            jammed)
            reportFault(kLogStationJam, L"JAM");
        if (takeChange(m_trace, m_lastSUEPRSTJam, m_suePRSTJam,
                       L"lastSUEPRSTJam is %d,and suePRSTJam is %d") &&
            jammed && m_notEmptyOption == L"true")
            reportFault(kLogNotEmpty, L"NOT_EMPTY", eventlog::kInformation);
        if (takeChange(m_trace, m_lastSUEAutoPaperOn, m_sueAutoPaperOn,
                       L"lastSUEAutoPaperOn is %d,and sueAutoPaperOn is %d") &&
            m_sueAutoPaperOn == kSueAutoPaperOn)
            reportFault(kLogStationJam, L"::JAM When AutoPaperOn");
    }

    // Paper-match tracking of the two-sided modes.
    if (Model2ST* twoSided = dynamic_cast<Model2ST*>(m_model)) {
        bool tracking;
        {
            std::lock_guard<std::recursive_mutex> hold(twoSided->stateLock());
            tracking = twoSided->paperDetect == L'1' && twoSided->mode >= 1 && twoSided->mode <= 3;
        }
        if (tracking)
            takeChange(m_trace, m_lastSUEPaperMatch, m_suePaperMatch,
                       L"lastSUEPaperMatch is %d,and suePaperMatch is %d");
    }
}

void OposPrinter::reportFault(int eventId, const wchar_t* text, int eventType)
{
    reportEventLog(eventId, text, eventType);
    // The next print that ends well reports the printer healthy again.
    m_healthyPending = 1;
}

void OposPrinter::followPower(MDevice& device, bool offline)
{
    int flag = offline ? 1 : 0;
    if (flag == m_lastOffline) return;
    if (!offline && !m_enabling && !reinitialise(device, L"*Failed to initialize mark feed")) {
        // Still off line as far as this object knows: the next word tries again.
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, kScope,
                          L"otherport catch Exception offline %d lastOffline %d", flag,
                          m_lastOffline.load());
        flag = m_lastOffline;
    }
    // The state a print checks comes first: an application may print as soon as the event
    // reaches it.
    m_lastOffline = flag;
    const int power = flag != 0 ? OPOS_PS_OFF_OFFLINE : OPOS_PS_ONLINE;
    reportPower(power);
    m_lastPowerState = power;
}

void OposPrinter::followParallelPower(MDevice& device, int paperSue, int coverSue)
{
    // The port's status byte tells off line and power off; paper out and an open cover stop the
    // printer all the same.
    int flag = device.queryParallelOffline() || paperSue == PTR_SUE_REC_EMPTY ||
                       coverSue == PTR_SUE_COVER_OPEN
                   ? 1
                   : 0;
    m_parallelOffline = flag;
    if (flag == m_lastParallelOffline) return;
    if (!flag && !m_enabling &&
        !reinitialise(device, L"*Parallel Failed to initialize mark feed")) {
        mutil::traceIfAny(
            m_trace, MTraceLevel::FINE, kScope,
            L"Parallel before catch Exception offline %d lastOffline %d iParaOffline %d iLastParaOffline %d",
            flag, m_lastOffline.load(), m_parallelOffline, m_lastParallelOffline);
        flag = m_lastParallelOffline;
        m_parallelOffline = flag;
    }
    const int power = flag != 0 ? OPOS_PS_OFF_OFFLINE : OPOS_PS_ONLINE;
    m_lastParallelOffline = flag;
    m_lastOffline = power == OPOS_PS_OFF_OFFLINE ? 1 : 0;
    reportPower(power);
    m_lastPowerState = power;
}

bool OposPrinter::reinitialise(MDevice& device, const wchar_t* markFeedFailure)
{
    MByteBuffer markFeed;
    if (m_markFeed) m_model->buildFunctionCommand(markFeed, kFunctionMarkFeed, 0, nullptr);
    try {
        // On the thread that delivers input the device hands both to its own thread.
        device.initializePrinter(0, m_markFeed ? &markFeed : nullptr, markFeedFailure);
        return true;
    } catch (MOposException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, kScope, L"*%hs", e->what());
        delete e;
    }
    return false;
}

void OposPrinter::reportPower(int power)
{
    if (power == m_lastPowerState || m_powerNotify != OPOS_PN_ENABLED) return;
    m_powerState = power;
    if (power == m_lastReportedPowerState) return;
    m_lastReportedPowerState = power;
    if (power != OPOS_PS_ONLINE) reportFault(kLogPower, L"HW_ERR");
    queueStatusUpdate(power);
}

void OposPrinter::queueStatusUpdate(int code)
{
    std::wstring text;
    mutil::traceIfAny(m_trace, MTraceLevel::FINER, kScope, L"*%ls",
                      mutil::oposSueText(text, sueName(code), code).c_str());
    m_events.AddEvent(new mutil::MOposStatusEvent(code));
}

// ---- before a write ----------------------------------------------------------------

DeviceCondition OposPrinter::deviceCondition() const
{
    // Read only: the output thread's device, else the object's while it is open.
    const MRefPtr<MDevice> device = m_output.onOutputThread() ? m_output.threadDevice() : m_device;
    return device ? device->getCondition() : DeviceCondition::OK;
}

MRefPtr<MOposException> OposPrinter::printStateException()
{
    const wchar_t* scope = L"Printer.printStateException";
    int resultCode;
    int extended = 0;
    if (int failure = m_statusFailureCode.load()) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"FAILURE");
        resultCode = OPOS_E_FAILURE;
        extended = failure;
    } else if (m_coverOpen) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"COVER_OPEN");
        resultCode = OPOS_E_EXTENDED;
        extended = OPOS_EPTR_COVER_OPEN;
    } else if (m_recEmpty) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"REC_EMPTY");
        resultCode = OPOS_E_EXTENDED;
        extended = OPOS_EPTR_REC_EMPTY;
    } else if (int lastOffline = m_lastOffline) {
        // Also before the first word after a claim (-1).
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"NOHARDWARE lastOffline %d",
                          lastOffline);
        resultCode = OPOS_E_NOHARDWARE;
    } else if (deviceCondition() == DeviceCondition::Busy) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"OFFLINE");
        resultCode = OPOS_E_OFFLINE;
    } else if (m_sueJamPaperError == kSueJamPaperError) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"EPTR_JAM_PAPER_ERROR");
        resultCode = OPOS_E_EXTENDED;
        extended = kSueJamPaperError;
    } else {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"SUCCESS");
        return MRefPtr<MOposException>();
    }
    mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"Exception");
    return MRefPtr<MOposException>(new MOposException(resultCode, extended));
}

// ---- the event log ------------------------------------------------------------------

bool OposPrinter::reportEventLog(int eventId, const wchar_t* text, int eventType)
{
    return eventlog::report(eventlog::kPrinterSource, static_cast<WORD>(eventType),
                            static_cast<DWORD>(eventId), text);
}
