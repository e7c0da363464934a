// OutputPath: the queue, the output thread, flow control, the status wait, State and the
// Error/RETRY/CLEAR cycle (outputpath.h says who calls what under which lock).
#include "outputpath.h"

#include <utility>

#include "mevents.h"
#include "modelinfo.h"
#include "opos.h"
#include "outputevents.h"

using mutil::MException;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

OutputPath::Intervals g_intervals;

// At most this many bytes between two good status replies.
const int kFlowControlBytes = 3072;
// How often the output thread, waiting for the application or pausing, looks for a stop.
const int kStopLookMs = 50;

MRefPtr<MOposException> failure(int resultCode, const char* text)
{
    return MRefPtr<MOposException>(new MOposException(resultCode, 0, "%s", text));
}

// What a request's error reports: its codes when it is an OPOS failure, 111 otherwise.
void errorCodes(const MException* error, int& resultCode, int& extended)
{
    resultCode = OPOS_E_FAILURE;
    extended = 0;
    if (auto* opos = dynamic_cast<const MOposException*>(error)) {
        resultCode = opos->getResultCode();
        extended = opos->getResultCodeExtended();
    }
}

bool tracing(const mutil::MTrace* trace)
{
    return trace && trace->isLoggable(MTraceLevel::FINE);
}

} // namespace

class OutputPath::Hold {
public:
    explicit Hold(mutil::MMutex& mutex) : m_mutex(mutex), m_held(false) { take(); }
    ~Hold() { give(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void take()
    {
        if (m_held) return;
        if (m_mutex.wait(-1) <= 0)
            throw new MOposException(OPOS_E_FAILURE, "Failed to lock the output queue");
        m_held = true;
    }
    void give()
    {
        if (!m_held) return;
        m_mutex.release();
        m_held = false;
    }

private:
    mutil::MMutex& m_mutex;
    bool m_held;
};

const OutputPath::Intervals& OutputPath::intervals()
{
    return g_intervals;
}

void OutputPath::setIntervalsForTest(const Intervals& intervals)
{
    g_intervals = intervals;
}

OutputPath::OutputPath(OutputStateCheck& check, OutputEventSink& events, RequestWriter& writer,
                       const MRefPtr<mutil::MTrace>& trace, ResultNamer namer)
    : m_check(check), m_events(events), m_writer(writer), m_trace(trace), m_namer(namer),
      m_state(OPOS_S_IDLE), m_idleEventPending(0), m_asyncBlockForOutput(10),
      m_threadWaits(false), m_asyncBlock(10)
{
}

void OutputPath::traceOutcome(const wchar_t* scope, const MOposException* error) const
{
    if (!tracing(trace())) return;
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"-%ls",
                      m_namer(error ? error->getResultCode() : OPOS_SUCCESS,
                              error ? error->getResultCodeExtended() : 0)
                          .c_str());
}

MRefPtr<MDevice> OutputPath::device()
{
    return onOutputThread() ? m_outputDevice : m_check.callerDevice();
}

bool OutputPath::abandoned() const
{
    return onOutputThread() && (m_cleared.load() != 0 || m_thread.stopRequested());
}

// ---- the application's thread -------------------------------------------------------------------

void OutputPath::startThread(const wchar_t* scope, int asyncBlock)
{
    if (m_thread.isRunning() && !m_thread.stopRequested()) return;
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"Starting async printer class...");
    {
        Hold hold(m_lock);
        m_deviceForOutput = m_check.callerDevice();
        m_asyncBlockForOutput = asyncBlock;
    }
    if (!m_thread.start(this, &OutputPath::AsyncPrinter, 0, true))
        throw new MOposException(OPOS_E_FAILURE, "Failed to start the output thread");
}

void OutputPath::enqueue(const MRefPtr<PrintRequest>& request)
{
    Hold hold(m_lock);
    m_queue.push_back(request);
    checkState();
    // A busy thread takes it after the request it writes, without being woken.
    if (m_threadWaits) m_thread.signal();
}

void OutputPath::abandon(const wchar_t* scope)
{
    Hold hold(m_lock);
    m_cleared = 1;
    // Nothing is left that an output error stopped: the error is over with it, and new output
    // is busy, not in error.
    m_error = ErrorProperties();
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L" AsyncQ: Clearing %d requests",
                      static_cast<int>(m_queue.size()));
    m_queue.clear();
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L" AsyncQInProg: Clearing %d requests",
                      static_cast<int>(m_printed.size()));
    m_printed.clear();
    checkState();
}

void OutputPath::clearPrinter(const wchar_t* scope)
{
    // Set under the device lock, so that the output thread, which looks at the cleared flag
    // under it, either wrote before the command or writes nothing more of what was cleared.
    MRefPtr<MDevice> dev = device();
    const MDevice::TakeBack takeBack(*dev);
    mutil::MLock lock(dev->getDeviceLock(), -1);
    dev->setClearBufferPending(true);
    bool refused = false;
    try {
        dev->writeHandshake(MByteBuffer());
    } catch (MOposException* e) {
        refused = e->getResultCode() == OPOS_E_BUSY;
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L" %hs", e->what());
        delete e;
    } catch (MException* e) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L" %hs", e->what());
        delete e;
    }
    if (refused && mutil::nestedCall()) {
        mutil::owe([dev] {
            mutil::MLock later(dev->getDeviceLock(), -1);
            if (!later.isLocked() || !dev->getClearBufferPending()) return;
            dev->writeHandshake(MByteBuffer());
        });
    }
    m_events.clearOutputEvents();
}

void OutputPath::requestStop()
{
    m_thread.requestStop();
    m_thread.signal();
}

bool OutputPath::stop(int timeout)
{
    return m_thread.stop(timeout);
}

bool OutputPath::idle() const
{
    Hold hold(m_lock);
    return m_state == OPOS_S_IDLE;
}

// ---- properties ---------------------------------------------------------------------------------

int OutputPath::errorLevel() const
{
    Hold hold(m_lock);
    return m_error.level;
}

int OutputPath::errorStation() const
{
    Hold hold(m_lock);
    return m_error.station;
}

std::wstring OutputPath::errorString() const
{
    Hold hold(m_lock);
    return m_error.text;
}

int OutputPath::flagWhenIdle() const
{
    return m_flagWhenIdle;
}

void OutputPath::setFlagWhenIdle(int value)
{
    Hold hold(m_lock);
    m_flagWhenIdle = value != 0 ? 1 : 0;
    m_idleEventPending = m_flagWhenIdle;
    checkState();
}

void OutputPath::idleEventDelivered()
{
    m_flagWhenIdle = 0;
}

void OutputPath::resetProperties()
{
    Hold hold(m_lock);
    m_error = ErrorProperties();
    m_flagWhenIdle = 0;
}

void OutputPath::resetWrittenCount()
{
    m_writtenCount = 0;
}

// ---- State --------------------------------------------------------------------------------------

void OutputPath::checkState()
{
    const wchar_t* scope = L"Printer.checkState";
    if (m_queue.empty() && m_printed.empty()) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Idle");
        m_state = OPOS_S_IDLE;
        if (m_idleEventPending) {
            mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*SUE: Idle");
            m_idleEventPending = 0;
            m_events.queueEvent(new OposPrinterStatusEvent_Idle(*this));
            m_flagWhenIdle = 0;
        }
    } else if (m_error.level == 1) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Busy");
        m_state = OPOS_S_BUSY;
    } else {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Error");
        m_state = OPOS_S_ERROR;
    }
    m_events.outputState(m_state);
}

// ---- writing ------------------------------------------------------------------------------------

MRefPtr<MOposException> OutputPath::checkBeforeWrite()
{
    // What the printer sent before this moment decides: a status block still on its way from
    // the port to the status is applied first.
    device()->settleInput();
    // The waits for the device lock and for the input pump: a call that a handler overtook
    // meanwhile writes nothing more.
    m_check.checkpoint();
    if (abandoned()) return failure(OPOS_E_FAILURE, "Output cleared");
    return m_check.printStateException();
}

MRefPtr<MOposException> OutputPath::lockedWrite(MDevice& dev, const MByteBuffer& buffer)
{
    // A write that the device refuses by raising (a write re-entered on its own thread is busy)
    // reports what it raised.
    MRefPtr<MOposException> raised;
    int result = -2;
    auto givenUp = [this] { return abandoned() || m_check.overtaken(); };
    for (int round = 0; round < 2; ++round) {
        try {
            result = dev.writeJob(buffer, intervals().statusWait, givenUp);
        } catch (MOposException* e) {
            raised = e;
        } catch (MException* e) {
            delete e;
        }
        if (raised || result != MDevice::JOB_HELD) break;
        // The printer is back after silence and has told its state (or nobody waits any
        // more): that state decides whether the job goes, as it did before the first try.
        if (MRefPtr<MOposException> refused = checkBeforeWrite()) return refused;
    }
    if (result == 0) return MRefPtr<MOposException>();
    if (result == MDevice::JOB_NO_FRESH_STATUS && !raised)
        return failure(OPOS_E_FAILURE, "No status response (unknown cause)");
    return raised ? raised : failure(OPOS_E_FAILURE, "Failed write to device");
}

MRefPtr<MOposException> OutputPath::writeWithFlowControl(const MByteBuffer& buffer)
{
    const wchar_t* scope = L"Printer.writeWithFlowControl";
    // The output thread and PrintImmediate write side by side: one of them at a time goes from
    // the checks to the write, and the printer's state is the one right before the write.
    MRefPtr<MDevice> dev = device();
    mutil::MLock lock(dev->getDeviceLock(), -1);
    if (!lock.isLocked()) return failure(OPOS_E_FAILURE, "Failed write to device");
    if (MRefPtr<MOposException> refused = checkBeforeWrite()) return refused;

    const int length = buffer.getLength();
    if (m_writtenCount + length > kFlowControlBytes) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope,
                          L"  Getting buffered status: Count %d; sending %d more",
                          m_writtenCount.load(), length);
        if (MRefPtr<MOposException> status = bufferedStatus(intervals().statusWait))
            return status;
        // The wait pumped and the printer spoke meanwhile: what it says now decides the write.
        if (MRefPtr<MOposException> refused = checkBeforeWrite()) return refused;
    }
    if (MRefPtr<MOposException> refused = lockedWrite(*dev, buffer)) return refused;
    m_writtenCount += length;
    return MRefPtr<MOposException>();
}

MRefPtr<MOposException> OutputPath::writeAfterStateCheck(const MByteBuffer& buffer)
{
    const wchar_t* scope = L"Printer.writeAfterStateCheck";
    if (tracing(trace()))
        trace()->writeBytes(scope, MTraceLevel::FINE, &buffer,
                            buffer.dumpLength(trace(), MTraceLevel::FINEST, 32), nullptr, L"+");
    MRefPtr<MDevice> dev = device();
    mutil::MLock lock(dev->getDeviceLock(), -1);
    if (!lock.isLocked()) return failure(OPOS_E_FAILURE, "Failed write to device");
    if (MRefPtr<MOposException> refused = checkBeforeWrite()) return refused;
    if (MRefPtr<MOposException> refused = lockedWrite(*dev, buffer)) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope,
                          L"oe is NULL and failed write to device");
        return refused;
    }
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"Normal Return");
    return MRefPtr<MOposException>();
}

// ---- the status wait ----------------------------------------------------------------------------

MRefPtr<MOposException> OutputPath::bufferedStatus(int timeout)
{
    const wchar_t* scope = L"Printer.bufferedStatus";
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"+Timeout %d", timeout);
    const Intervals& times = intervals();
    MRefPtr<MDevice> dev = device();
    // Nothing else goes to the printer between the request and its reply.
    mutil::MLock lock(dev->getDeviceLock(), -1);
    MRefPtr<MOposException> result;
    // Every read pumps: the output thread leaves the wait once its request was cleared or it was
    // stopped, a call once an event handler overtook it.
    auto givenUp = [&] { return abandoned() || m_check.overtaken(); };
    int got = -2;

    if (!lock.isLocked()) {
        result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
    } else if (!(result = m_check.printStateException())) {
        MByteBuffer request;
        dev->getModel()->buildFunctionCommand(request, FN_STATUS_REQUEST, 0, nullptr);
        mutil::MTimer timer;
        timer.start();
        MByteBuffer reply;
        // Each message whole: a reply is only what has the form of the answer to this request.
        // Stray bytes on the line (noise, a printer's boot chatter) are no answer, and a
        // printer that never read the request would be confirmed by them.
        auto dropIfNoReply = [&] {
            if (got < 0 || dev->getModel()->isStatusRequestReply(reply)) return;
            if (tracing(trace()))
                trace()->writeBytes(scope, MTraceLevel::FINE, &reply,
                                    reply.dumpLength(trace(), MTraceLevel::FINEST, 32), nullptr,
                                    L"*Not the status reply; still waiting. ");
            got = -1;
        };
        try {
            got = dev->writeReadHandshake(request, times.statusWriteTimeout, reply, -1,
                                          times.statusReadTimeout);
        } catch (MOposException* e) {
            result = e;
        } catch (MException* e) {
            delete e;
        }
        if (!result && got != -2) {
            dropIfNoReply();
            while (got < 0 && timer.elapsed() < timeout) {
                if (givenUp()) break;
                if ((result = m_check.printStateException())) break;
                mutil::MTimer read;
                read.start();
                got = dev->read(reply, -1, times.statusReadTimeout);
                dropIfNoReply();
                // A port that is gone answers at once: wait out the read all the same.
                if (got < 0 && !givenUp()) {
                    const int rest = read.remaining(times.statusReadTimeout);
                    if (rest > 0) mutil::pumpingSleep(rest);
                }
            }
        }
        if (!result && got >= 0) {
            // A reply confirms only what a printer able to print has received: what came with
            // it, or while it was awaited (the cover opened, the paper ran out, the printer
            // went off line), decides, once all of it is applied.
            dev->settleInput();
            result = m_check.printStateException();
            if (!result) m_writtenCount = 0;
        } else if (!result && givenUp()) {
            // Cleared, released or closed meanwhile: nobody waits for the answer any more.
            m_check.checkpoint();
            result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
        } else if (!result) {
            // The printer left the request unanswered for the whole wait: what it may still
            // send answers nothing asked. Whether it answers at all: a silent one is off line
            // from now on.
            dev->forgetOwedReplies();
            PrinterStatus status = 0;
            dev->queryStatus(status);
            result = m_check.printStateException();
            if (!result) result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
        }
    }

    traceOutcome(scope, result);
    return result;
}

// ---- the output thread --------------------------------------------------------------------------

unsigned OutputPath::AsyncPrinter(unsigned)
{
    const wchar_t* scope = L"Printer.AsyncPrinter";
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Thread starting");
    {
        // Kept to the end of the thread, whatever the application does with the printer
        // meanwhile; the path keeps no other reference to it.
        Hold hold(m_lock);
        m_outputDevice = std::move(m_deviceForOutput);
        m_asyncBlock = m_asyncBlockForOutput;
    }
    struct LetGo {
        MRefPtr<MDevice>& device;
        ~LetGo() { device = nullptr; }
    } letGo{m_outputDevice};

    for (;;) {
        Hold hold(m_lock);
        MRefPtr<PrintRequest> request = nextRequest(hold);
        if (!request) break;
        hold.give();

        m_writer.writeRequest(*request);

        hold.take();
        if (m_cleared || !confirmPrinted(hold, request)) {
            checkState();
            continue;
        }
        if (request->error) {
            hold.give();
            handleOutputError(*request);
            continue;
        }
        m_error = ErrorProperties();
        checkState();
    }
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Thread stopping");
    return 0;
}

MRefPtr<PrintRequest> OutputPath::nextRequest(Hold& hold)
{
    // A queue with work goes on at once; only an empty one waits to be woken (by the next
    // request or a stop).
    while (m_queue.empty() && !m_thread.stopRequested()) {
        m_threadWaits = true;
        hold.give();
        m_thread.waitSignal(-1);
        // Reset before the queue is looked at: a request queued from here on wakes it again.
        m_thread.wakeEvent().reset();
        hold.take();
        m_threadWaits = false;
    }
    if (m_thread.stopRequested()) return MRefPtr<PrintRequest>();
    MRefPtr<PrintRequest> request = m_queue.front();
    m_queue.pop_front();
    m_cleared = 0;
    return request;
}

bool OutputPath::confirmPrinted(Hold& hold, const MRefPtr<PrintRequest>& request)
{
    const wchar_t* scope = L"Printer.AsyncPrinter";
    m_printed.push_back(request);
    if (request->error ||
        (!m_queue.empty() && static_cast<int>(m_printed.size()) < m_asyncBlock))
        return true;

    // A request counts as printed once the printer answered a status request after it.
    hold.give();
    MRefPtr<MOposException> status = bufferedStatus(intervals().statusWait);
    hold.take();
    if (m_cleared) return false;
    if (status) {
        request->error = status;
        return true;
    }
    if (m_queue.empty()) {
        // The last request is confirmed: State is idle before its OutputComplete can be raised,
        // so an application that reads State in its handler finds the output done.
        m_state = OPOS_S_IDLE;
        m_events.outputState(m_state);
    }
    for (const MRefPtr<PrintRequest>& printed : m_printed) {
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*OutputComplete %d",
                          printed->outputId);
        m_events.queueEvent(new mutil::MOposOutputCompleteEvent(printed->outputId));
        printed->clearOutput();
    }
    m_printed.clear();
    return true;
}

void OutputPath::handleOutputError(PrintRequest& request)
{
    const wchar_t* scope = L"Printer.AsyncPrinter";
    int resultCode, extended;
    errorCodes(request.error, resultCode, extended);

    // Whatever the printer still holds of the request goes: the device sends the model's
    // clear-buffer command first.
    {
        mutil::MLock lock(m_outputDevice->getDeviceLock(), -1);
        m_outputDevice->setClearBufferPending(true);
        lockedWrite(*m_outputDevice, MByteBuffer());
    }

    Hold hold(m_lock);
    m_error.level = 2;
    m_error.station = 2;
    m_error.text = m_namer(resultCode, extended);
    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Error %ls", m_error.text.c_str());
    checkState();
    hold.give();
    mutil::MTimer sinceError;
    sinceError.start();

    // The event manager presets an output error's answer to RETRY; the application may change it
    // as the event is raised. A stop (a release) does not wait for the answer.
    OposPrinterErrorEvent* event =
        new OposPrinterErrorEvent(resultCode, extended, OPOS_EL_OUTPUT, OPOS_ER_CLEAR);
    m_events.queueEvent(event);
    bool answered = false;
    while (!(answered = event->waitDelivered(kStopLookMs)) && !m_thread.stopRequested()) {
    }
    const int response = event->getErrorResponse();
    event->release();
    if (!answered) {
        // Stopped before the answer came: the event must not reach the next holder.
        m_events.clearOutputEvents();
        return;
    }

    hold.take();
    if (response == OPOS_ER_CLEAR)
        mutil::traceIfAny(trace(), MTraceLevel::FINE, scope, L"*Error response = CLEAR");
    if (m_cleared) {
        // Cleared meanwhile: by a ClearOutput, or by the CLEAR answer itself, which the printer
        // carries out as it is given (outputErrorCleared), before the application goes on. The
        // error ended with the output it stopped.
        m_error = ErrorProperties();
        checkState();
        return;
    }
    if (response == OPOS_ER_CLEAR) {
        // An answer that no application gave (the event went as the events stopped): the
        // output goes here, as ClearOutput does it, and the error with it.
        hold.give();
        m_events.clearAnswered(scope);
        return;
    }

    mutil::traceIfAny(trace(), MTraceLevel::FINE, scope,
                      L"*Error response = RETRY - Restarting %d requests",
                      static_cast<int>(m_printed.size()));
    hold.give();
    for (int rest; (rest = sinceError.remaining(intervals().retryPause)) > 0 &&
                   !m_thread.stopRequested();)
        mutil::pumpingSleep(rest < kStopLookMs ? rest : kStopLookMs);
    hold.take();
    // The retried requests keep their OutputIDs; the printer's settings go out again first.
    if (!m_printed.empty()) m_printed.front()->settingsPending = 1;
    m_queue.insert(m_queue.begin(), m_printed.begin(), m_printed.end());
    m_printed.clear();
    checkState();
}
