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
#include "modelinfo.h"
#include "model2st.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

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

void OposPrinter::followStatus(MDevice& device, PrinterStatus& status)
{
    int paperSue = 0;
    int coverSue = 0;
    takePaperAndCover(status, paperSue, coverSue);

    StatusValues::Reported& reported = m_status.reported;
    if (paperSue != reported.paper) {
        queueStatus(paperSue, sueName(paperSue));
        reported.paper = paperSue;
        if (paperSue == PTR_SUE_REC_EMPTY)
            reportEventLog(kLogPaperOut, L"PAPER_OUT", eventlog::kInformation);
        else if (paperSue == PTR_SUE_REC_NEAREMPTY)
            reportEventLog(kLogPaperLow, L"PAPER_LOW", eventlog::kWarning);
        else
            reportEventLog(kLogPaperOk, L"PAPER_OK", eventlog::kInformation);
    }
    if (coverSue != reported.cover) {
        queueStatus(coverSue, sueName(coverSue));
        reported.cover = coverSue;
        if (coverSue == PTR_SUE_COVER_OK)
            reportEventLog(kLogCoverClosed, L"CLOSED", eventlog::kInformation);
        else
            reportEventLog(kLogCoverOpen, L"OPEN", eventlog::kInformation);
    }

    if (m_model->twoSided) reportTwoSidedBits();

    if (device.getPort()->getIOType() == L"Parallel")
        followParallelPower(device, paperSue, coverSue);
    else
        followSerialPower(device, MDevice::isOfflineStatus(status));
}

void OposPrinter::forgetOwnStatus()
{
    m_status.reported = StatusValues::Reported();
}

void OposPrinter::StatusValues::showNothing()
{
    failureCode = 0;
    recEmpty = 0;
    recNearEnd = 0;
    coverOpen = 0;
    sueJamPaperError = kSueJamPaperErrorClear;
    sueVoltageInvalid = kSueVoltageInvalidClear;
    suePaperStationJam = kSuePaperStationJamClear;
    suePRSTJam = kSuePRSTJamClear;
    sueAutoPaperOn = kSueAutoPaperOnClear;
    suePaperMatch = kSuePaperMatchClear;
}

void OposPrinter::takePaperAndCover(PrinterStatus status, int& paperSue, int& coverSue)
{
    if (status & STATUS_PAPER_EMPTY) {
        m_status.recEmpty = 1;
        m_status.recNearEnd = 0;
        paperSue = PTR_SUE_REC_EMPTY;
    } else {
        m_status.recEmpty = 0;
        if (status & STATUS_PAPER_NEAR_END) {
            m_status.recNearEnd = 1;
            paperSue = PTR_SUE_REC_NEAREMPTY;
        } else {
            m_status.recNearEnd = 0;
            paperSue = PTR_SUE_REC_PAPEROK;
        }
    }

    if (status & STATUS_COVER_OPEN) {
        m_status.coverOpen = 1;
        coverSue = PTR_SUE_COVER_OPEN;
    } else {
        m_status.coverOpen = 0;
        coverSue = PTR_SUE_COVER_OK;
    }

    m_status.sueJamPaperError =
        (status & STATUS_PAPER_JAM) ? kSueJamPaperError : kSueJamPaperErrorClear;
    m_status.sueVoltageInvalid =
        (status & STATUS_VOLTAGE_ERROR) ? kSueVoltageInvalid : kSueVoltageInvalidClear;
    m_status.suePaperStationJam =
        (status & STATUS_OFFLINE) ? kSuePaperStationJam : kSuePaperStationJamClear;
    m_status.suePRSTJam = (status & STATUS_PRESENTER_JAM) ? kSuePRSTJam : kSuePRSTJamClear;
    m_status.sueAutoPaperOn =
        (status & STATUS_AUTO_PAPER_ON) ? kSueAutoPaperOn : kSueAutoPaperOnClear;
    m_status.suePaperMatch =
        (status & STATUS_PAPER_MATCH) ? kSuePaperMatch : kSuePaperMatchClear;

    if (status & STATUS_UNRECOVERABLE_ERROR) {
        m_status.failureCode = kUnrecoverable;
    } else if (status & STATUS_AUTORECOVER_ERROR) {
        m_status.failureCode = kAutoRecover;
    } else if (status & STATUS_CUTTER_ERROR) {
        m_status.failureCode = kCutter;
        // On every word that shows it, not only on a change.
        reportEventLog(kLogCutter, L"HW_ERR", eventlog::kError);
    } else {
        m_status.failureCode = 0;
    }
}

void OposPrinter::reportTwoSidedBits()
{
    if (m_model->deviceName == kJamReportingModel) {
        const bool jammed = m_status.sueJamPaperError == kSueJamPaperError;
        if (takeChange(m_trace, m_status.reported.jamPaperError, m_status.sueJamPaperError,
                       L"lastSUEJamPaperError is %d,and sueJamPaperError is %d") &&
            jammed)
            reportFault(kLogJam, L"JAM");
        takeChange(m_trace, m_status.reported.voltageInvalid, m_status.sueVoltageInvalid,
                   L"lastSUEVoltageInvalid is %d,and sueVoltageInvalid is %d");
        if (takeChange(m_trace, m_status.reported.paperStationJam, m_status.suePaperStationJam,
                       L"lastSUEPaperStationJam is %d,and suePaperStationJam is %d") &&
            jammed)
            reportFault(kLogStationJam, L"JAM");
        if (takeChange(m_trace, m_status.reported.prstJam, m_status.suePRSTJam,
                       L"lastSUEPRSTJam is %d,and suePRSTJam is %d") &&
            jammed && m_options.notEmpty == L"true")
            reportFault(kLogNotEmpty, L"NOT_EMPTY", eventlog::kInformation);
        if (takeChange(m_trace, m_status.reported.autoPaperOn, m_status.sueAutoPaperOn,
                       L"lastSUEAutoPaperOn is %d,and sueAutoPaperOn is %d") &&
            m_status.sueAutoPaperOn == kSueAutoPaperOn)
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
            takeChange(m_trace, m_status.reported.paperMatch, m_status.suePaperMatch,
                       L"lastSUEPaperMatch is %d,and suePaperMatch is %d");
    }
}

void OposPrinter::reportFault(int eventId, const wchar_t* text, int eventType)
{
    reportEventLog(eventId, text, eventType);
    // The next print that ends well reports the printer healthy again.
    m_healthyPending = 1;
}

void OposPrinter::followSerialPower(MDevice& device, bool offline)
{
    const int flag = offline ? 1 : 0;
    followPower(flag, false, [&] {
        if (reinitialise(device, L"*Failed to initialize mark feed")) return true;
        // Still off line as far as this object knows: the next word tries again.
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, kScope,
                          L"otherport catch Exception offline %d lastOffline %d", flag,
                          lastOffline());
        return false;
    });
}

void OposPrinter::followParallelPower(MDevice& device, int paperSue, int coverSue)
{
    // The port's status byte tells off line and power off; paper out and an open cover stop the
    // printer all the same. What is unknown after a claim counts as off line for printing.
    const int flag = device.queryParallelOffline() || paperSue == PTR_SUE_REC_EMPTY ||
                             coverSue == PTR_SUE_COVER_OPEN
                         ? 1
                         : 0;
    followPower(flag, true, [&] {
        if (reinitialise(device, L"*Parallel Failed to initialize mark feed")) return true;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, kScope,
                          L"Parallel before catch Exception offline %d lastOffline %d iParaOffline "
                          L"%d iLastParaOffline %d",
                          flag, lastOffline(), flag, followedOffline());
        return false;
    });
}

bool OposPrinter::reinitialise(MDevice& device, const wchar_t* markFeedFailure)
{
    MByteBuffer markFeed;
    if (m_options.markFeed) m_model->buildMarkFeedCommand(markFeed, MARK_FEED_INITIALISE);
    try {
        // On the thread that delivers input the device hands both to its own thread.
        device.initializePrinter(0, m_options.markFeed ? &markFeed : nullptr, markFeedFailure);
        return true;
    } catch (MOposException* e) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, kScope, L"*%hs", e->what());
        delete e;
    }
    return false;
}

void OposPrinter::powerReported(int power)
{
    if (power != OPOS_PS_ONLINE) reportFault(kLogPower, L"HW_ERR");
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
    if (int failure = m_status.failureCode.load()) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"FAILURE");
        resultCode = OPOS_E_FAILURE;
        extended = failure;
    } else if (m_status.coverOpen) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"COVER_OPEN");
        resultCode = OPOS_E_EXTENDED;
        extended = OPOS_EPTR_COVER_OPEN;
    } else if (m_status.recEmpty) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"REC_EMPTY");
        resultCode = OPOS_E_EXTENDED;
        extended = OPOS_EPTR_REC_EMPTY;
    } else if (int offline = lastOffline()) {
        // Also before the first word after a claim (-1).
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"NOHARDWARE lastOffline %d",
                          offline);
        resultCode = OPOS_E_NOHARDWARE;
    } else if (deviceCondition() == DeviceCondition::Busy) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINER, scope, L"OFFLINE");
        resultCode = OPOS_E_OFFLINE;
    } else if (m_status.sueJamPaperError == kSueJamPaperError) {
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
