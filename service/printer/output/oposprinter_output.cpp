// OposPrinter: the output path.
//
// A print call ends in printOrEnqueue: its request joins an open transaction, is written at once
// on the calling thread, or waits in the output queue for the output thread (AsyncPrinter). Every
// write of print data passes the flow control: at most 3072 bytes go out between two good status
// replies. The output thread confirms its requests with a status request after every AsyncBlock
// of them, or when the queue runs empty, and only then raises their OutputComplete events; a
// failure raises an Error event and waits for the application's answer (retry or clear).
//
// Locks: the queue mutex guards the queues, the cleared flag, State and the transaction; the
// device lock is held by every writer of print data from the flow-control check to the write, and
// by the status wait across its request and reads. The queue mutex is never held while the
// printer is written or waited for, nor taken while the device lock is held.
//
// A clear (ClearOutput, a release, a close) sets the cleared flag under the queue mutex first,
// then writes the printer's clear-buffer command under the device lock. The output thread looks
// at the flag under the device lock right before each piece it writes, and in every wait: so no
// byte of a cleared request follows the clear command, and no wait holds the clear up.
#include "oposprinter.h"

#include "eventlog.h"
#include "mdevice.h"
#include "mexception.h"
#include "mio.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"
#include "printerevents.h"

using mutil::MException;
using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

OposPrinter::PrintIntervals g_printIntervals;

// At most this many bytes between two good status replies.
const int kFlowControlBytes = 3072;
// Event-log entry of a printer that prints again after a fault.
const int kLogHealthy = 20020;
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

// Takes the output queue's mutex for a scope, and lets it go and takes it again within it.
class QueueHold {
public:
    explicit QueueHold(mutil::MMutex& mutex) : m_mutex(mutex), m_held(false) { take(); }
    ~QueueHold() { give(); }
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;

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

} // namespace

const OposPrinter::PrintIntervals& OposPrinter::printIntervals()
{
    return g_printIntervals;
}

void OposPrinter::setPrintIntervalsForTest(const PrintIntervals& intervals)
{
    g_printIntervals = intervals;
}

void OposPrinter::traceOutcome(const wchar_t* scope, const MOposException* error)
{
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"-%ls",
                      resultCodeExtendedName(error ? error->getResultCode() : OPOS_SUCCESS,
                                             error ? error->getResultCodeExtended() : 0)
                          .c_str());
}

// ---- printing at once or queued ------------------------------------------------

void OposPrinter::printOrEnqueue(int mode, const MRefPtr<PrintRequest>& request)
{
    const wchar_t* scope = L"Printer.printOrEnqueue";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Async %ls, Data Count %d",
                      mode ? L"True" : L"False", static_cast<int>(request->segments.size()));

    if (mode != PRINT_IMMEDIATE) {
        // The output thread may drop the transaction (a CLEAR answer) while this adds to it.
        QueueHold queue(m_queueMutex);
        if (m_transactionOpen && m_transactionRequest) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Adding to transaction");
            PrintRequest& transaction = *m_transactionRequest;
            if (request->settingsCommand) transaction.segments.push_back(request->settingsCommand);
            if (buildSettingsCommand()) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Updating settings");
                transaction.segments.push_back(m_settingsCommand);
            }
            transaction.segments.insert(transaction.segments.end(), request->segments.begin(),
                                        request->segments.end());
            transaction.bitmaps.insert(transaction.bitmaps.end(), request->bitmaps.begin(),
                                       request->bitmaps.end());
            return;
        }
    }

    if (!request->settingsCommand) {
        request->settingsPending = buildSettingsCommand();
        request->settingsCommand = m_settingsCommand;
    }

    if (mode != PRINT_ASYNC) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Printing synchronously");
        doPrintData(mode, *request);
        MRefPtr<MException> error = request->error;
        request->clearOutput();
        if (error) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"Here Report Exception");
            int resultCode, extended;
            errorCodes(error, resultCode, extended);
            throw new MOposException(resultCode, extended, "%s", error->getMessage().c_str());
        }
        return;
    }

    // A thread told to stop at a release may still be on its way out: a new one takes over.
    if (!m_outputThread.isRunning() || m_outputThread.stopRequested()) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"Starting async printer class...");
        {
            QueueHold queue(m_queueMutex);
            m_deviceForOutput = device();
        }
        if (!m_outputThread.start(this, &OposPrinter::AsyncPrinter, 0, true))
            throw new MOposException(OPOS_E_FAILURE, "Failed to start the output thread");
    }
    m_outputID = m_outputID + 1;
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                      L" Enqueuing for asynchronous printing; OutputID %d", m_outputID);
    request->outputId = m_outputID;
    QueueHold queue(m_queueMutex);
    m_outputQueue.push_back(request);
    checkState();
}

int OposPrinter::buildSettingsCommand()
{
    // Taken before the build: a change meanwhile (the output thread clears on a CLEAR answer)
    // leaves the flag set for the next request.
    const int rebuilt = m_settingsDirty.exchange(0);
    if (!rebuilt) return 0;
    m_settingsCommand = m_model->buildSetupCommand(m_characterSet, m_internationalCharSet,
                                                   m_fontColumns, m_lineSpacingDots, m_turned,
                                                   m_sideways, m_fontFlags);
    return rebuilt;
}

// ---- writing one request ---------------------------------------------------------

void OposPrinter::doPrintData(int mode, PrintRequest& request)
{
    const wchar_t* scope = L"Printer.doPrintData";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+Async %ls, Data Count %d",
                      mode == PRINT_ASYNC ? L"True" : L"False",
                      static_cast<int>(request.segments.size()));
    request.error = nullptr;
    int pending = request.settingsPending;
    size_t nextBitmap = 0;
    MRefPtr<MOposException> error;

    for (const PrintSegment& segment : request.segments) {
        if (outputAbandoned()) {
            error = failure(OPOS_E_FAILURE, "Output cleared");
            break;
        }
        if (segment.isBitmap()) {
            if (nextBitmap >= request.bitmaps.size()) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                                  L" Writing bitmap - bug: None in PrintData");
                continue;
            }
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing bitmap %d",
                              segment->get(4));
            // A picture stored in the printer is printed by its number; the printer's settings
            // follow every picture again.
            const Bitmap& bitmap = *request.bitmaps[nextBitmap++];
            error = bitmap.storedNumber() >= 0 ? doPrintFlashBitmap(bitmap) : doPrintBitmap(bitmap);
            pending = 1;
            if (error) break;
            continue;
        }
        if (pending && request.settingsCommand) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing printer settings one");
            error = writeAfterStateCheck(*request.settingsCommand);
            if (error) break;
        }
        pending = 0;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing print data (%d bytes)",
                          segment->getLength());
        error = writeWithFlowControl(*segment);
        if (error) break;
    }

    // The request ended with a bitmap: the printer's settings follow it.
    if (!error && pending && request.settingsCommand) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L" Writing printer settings two");
        error = writeAfterStateCheck(*request.settingsCommand);
    }

    if (!error && mode != PRINT_ASYNC) {
        const int healthy = getHealthyPending();
        if (healthy == 1 || healthy == 3) {
            reportEventLog(kLogHealthy, L"HEALTHY", eventlog::kInformation);
            setHealthyPending(0);
        }
        if (!m_fastSynch || mode == PRINT_IMMEDIATE) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                              L" Getting buffered status - end of sync print");
            error = bufferedStatus(printIntervals().statusWait);
        }
    }

    request.error = error;
    traceOutcome(scope, error);
}

namespace {

// The device's handshake write. A write that the device refuses by raising (a write re-entered on
// its own thread is busy) reports what it raised.
int writeToDevice(MDevice& device, const MByteBuffer& buffer, MRefPtr<MOposException>& raised)
{
    try {
        return device.writeJob(buffer);
    } catch (MOposException* e) {
        raised = e;
    } catch (MException* e) {
        delete e;
    }
    return -2;
}

} // namespace

MRefPtr<MOposException> OposPrinter::writeWithFlowControl(const MByteBuffer& buffer)
{
    const wchar_t* scope = L"Printer.writeWithFlowControl";
    // The output thread and PrintImmediate write side by side: one of them at a time goes from
    // the checks to the write, and the printer's state is the one right before the write.
    MRefPtr<MDevice> dev = device();
    mutil::MLock lock(dev->getDeviceLock(), -1);
    if (!lock.isLocked()) return failure(OPOS_E_FAILURE, "Failed write to device");
    // The wait for the lock pumps: a call that a handler overtook meanwhile writes nothing more.
    m_frame.checkpoint();
    if (outputAbandoned()) return failure(OPOS_E_FAILURE, "Output cleared");
    if (MRefPtr<MOposException> state = printStateException()) return state;

    const int length = buffer.getLength();
    if (m_writtenCount + length > kFlowControlBytes) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                          L"  Getting buffered status: Count %d; sending %d more",
                          m_writtenCount.load(), length);
        if (MRefPtr<MOposException> status = bufferedStatus(printIntervals().statusWait))
            return status;
    }
    MRefPtr<MOposException> raised;
    if (writeToDevice(*dev, buffer, raised) != 0)
        return raised ? raised : failure(OPOS_E_FAILURE, "Failed write to device");
    m_writtenCount += length;
    return MRefPtr<MOposException>();
}

MRefPtr<MOposException> OposPrinter::writeAfterStateCheck(const MByteBuffer& buffer)
{
    const wchar_t* scope = L"Printer.writeAfterStateCheck";
    if (m_trace)
        m_trace->writeBytes(scope, MTraceLevel::FINE, &buffer,
                            buffer.dumpLength(m_trace, MTraceLevel::FINEST, 32), nullptr, L"+");
    MRefPtr<MDevice> dev = device();
    mutil::MLock lock(dev->getDeviceLock(), -1);
    if (!lock.isLocked()) return failure(OPOS_E_FAILURE, "Failed write to device");
    m_frame.checkpoint();
    if (outputAbandoned()) return failure(OPOS_E_FAILURE, "Output cleared");
    if (MRefPtr<MOposException> state = printStateException()) return state;
    MRefPtr<MOposException> raised;
    if (writeToDevice(*dev, buffer, raised) != 0) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                          L"oe is NULL and failed write to device");
        return raised ? raised : failure(OPOS_E_FAILURE, "Failed write to device");
    }
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"Normal Return");
    return MRefPtr<MOposException>();
}

// ---- the status wait -----------------------------------------------------------------

MRefPtr<MOposException> OposPrinter::bufferedStatus(int timeout)
{
    const wchar_t* scope = L"Printer.bufferedStatus";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+Timeout %d", timeout);
    const PrintIntervals& intervals = printIntervals();
    MRefPtr<MDevice> dev = device();
    // Nothing else goes to the printer between the request and its reply.
    mutil::MLock lock(dev->getDeviceLock(), -1);
    MRefPtr<MOposException> result;
    // Every read pumps: the output thread leaves the wait once its request was cleared or it was
    // stopped, a call once an event handler overtook it.
    auto abandoned = [&] { return outputAbandoned() || m_frame.overtaken(); };
    int got = -2;

    if (!lock.isLocked()) {
        result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
    } else if (!(result = printStateException())) {
        MByteBuffer request;
        m_model->buildFunctionCommand(request, FN_STATUS_REQUEST, 0, nullptr);
        mutil::MTimer timer;
        timer.start();
        MByteBuffer reply;
        try {
            got = dev->writeReadHandshake(request, intervals.statusWriteTimeout, reply, 1,
                                          intervals.statusReadTimeout);
        } catch (MOposException* e) {
            result = e;
        } catch (MException* e) {
            delete e;
        }
        if (!result && got != -2) {
            while (got < 0 && timer.elapsed() < timeout) {
                if (abandoned()) break;
                if ((result = printStateException())) break;
                mutil::MTimer read;
                read.start();
                got = dev->read(reply, 1, intervals.statusReadTimeout);
                // A port that is gone answers at once: wait out the read all the same.
                if (got < 0 && !abandoned()) {
                    const int rest = read.remaining(intervals.statusReadTimeout);
                    if (rest > 0) mutil::pumpingSleep(rest);
                }
            }
        }
        if (!result && got >= 0) {
            m_writtenCount = 0;
        } else if (!result && abandoned()) {
            // Cleared, released or closed meanwhile: nobody waits for the answer any more.
            m_frame.checkpoint();
            result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
        } else if (!result) {
            // Whether the printer answers at all: a silent one is off line from now on.
            PrinterStatus status = 0;
            dev->queryStatus(status);
            result = printStateException();
            if (!result) result = failure(OPOS_E_FAILURE, "No status response (unknown cause)");
        }
    }

    traceOutcome(scope, result);
    return result;
}

bool OposPrinter::outputAbandoned() const
{
    return GetCurrentThreadId() == m_outputThread.threadId() &&
           (m_cleared.load() != 0 || m_outputThread.stopRequested());
}

// ---- State --------------------------------------------------------------------------------

void OposPrinter::checkState()
{
    const wchar_t* scope = L"Printer.checkState";
    if (m_outputQueue.empty() && m_printedList.empty()) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Idle");
        m_state = OPOS_S_IDLE;
        if (m_idleEventPending) {
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*SUE: Idle");
            m_idleEventPending = 0;
            m_events.AddEvent(new OposPrinterStatusEvent_Idle(*this));
            m_flagWhenIdle = 0;
        }
    } else if (m_errorLevel == 1) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Busy");
        m_state = OPOS_S_BUSY;
        m_outputThread.signal();
    } else {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Error");
        m_state = OPOS_S_ERROR;
        m_outputThread.signal();
    }
}

void OposPrinter::setFlagWhenIdle(int value)
{
    QueueHold queue(m_queueMutex);
    m_flagWhenIdle = value != 0 ? 1 : 0;
    m_idleEventPending = m_flagWhenIdle;
    checkState();
}

void OposPrinter::idleEventDelivered()
{
    m_flagWhenIdle = 0;
}

std::wstring OposPrinter::errorString() const
{
    QueueHold queue(m_queueMutex);
    return m_errorString;
}

// ---- the output thread --------------------------------------------------------------------

unsigned OposPrinter::AsyncPrinter(unsigned)
{
    const wchar_t* scope = L"Printer.AsyncPrinter";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Thread starting");
    {
        // Kept to the end of the thread, whatever the application does with the object meanwhile.
        QueueHold queue(m_queueMutex);
        m_outputDevice = m_deviceForOutput;
    }
    struct LetGo {
        MRefPtr<MDevice>& device;
        ~LetGo() { device = nullptr; }
    } letGo{m_outputDevice};
    for (;;) {
        m_outputThread.waitSignal(-1);
        if (m_outputThread.stopRequested()) break;
        m_outputThread.wakeEvent().reset();

        QueueHold queue(m_queueMutex);
        if (m_outputQueue.empty()) {
            checkState();
            continue;
        }
        MRefPtr<PrintRequest> request = m_outputQueue.front();
        m_outputQueue.pop_front();
        m_cleared = 0;
        queue.give();

        doPrintData(PRINT_ASYNC, *request);

        queue.take();
        if (m_cleared) {
            checkState();
            continue;
        }
        m_printedList.push_back(request);

        if (!request->error && (m_outputQueue.empty() ||
                                static_cast<int>(m_printedList.size()) >= m_asyncBlock)) {
            // A request counts as printed once the printer answered a status request after it.
            queue.give();
            MRefPtr<MOposException> status = bufferedStatus(printIntervals().statusWait);
            queue.take();
            if (m_cleared) {
                checkState();
                continue;
            }
            if (status) {
                request->error = status;
            } else {
                for (const MRefPtr<PrintRequest>& printed : m_printedList) {
                    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*OutputComplete %d",
                                      printed->outputId);
                    m_events.AddEvent(new mutil::MOposOutputCompleteEvent(printed->outputId));
                    printed->clearOutput();
                }
                m_printedList.clear();
            }
        }

        if (request->error) {
            queue.give();
            handleOutputError(*request);
            continue;
        }
        m_errorLevel = 1;
        m_errorStation = 0;
        m_errorString.clear();
        checkState();
    }
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Thread stopping");
    return 0;
}

void OposPrinter::handleOutputError(PrintRequest& request)
{
    const wchar_t* scope = L"Printer.AsyncPrinter";
    int resultCode, extended;
    errorCodes(request.error, resultCode, extended);

    // Whatever the printer still holds of the request goes: the device sends the model's
    // clear-buffer command first.
    {
        MRefPtr<MDevice> dev = device();
        mutil::MLock lock(dev->getDeviceLock(), -1);
        dev->setClearBufferPending(true);
        MRefPtr<MOposException> raised;
        writeToDevice(*dev, MByteBuffer(), raised);
    }

    QueueHold queue(m_queueMutex);
    m_errorLevel = 2;
    m_errorStation = 2;
    m_errorString = resultCodeExtendedName(resultCode, extended);
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Error %ls", m_errorString.c_str());
    checkState();
    queue.give();
    mutil::MTimer sinceError;
    sinceError.start();

    // The event manager presets an output error's answer to RETRY; the application may change it
    // as the event is raised. A stop (a release) does not wait for the answer.
    OposPrinterErrorEvent* event =
        new OposPrinterErrorEvent(resultCode, extended, OPOS_EL_OUTPUT, OPOS_ER_CLEAR);
    m_events.AddEvent(event);
    bool answered = false;
    while (!(answered = event->waitDelivered(kStopLookMs)) && !m_outputThread.stopRequested()) {
    }
    const int response = event->getErrorResponse();
    event->release();
    if (!answered) {
        // Stopped before the answer came: the event must not reach the next holder.
        m_events.ClearOutputEvents();
        return;
    }

    queue.take();
    if (m_cleared) {
        checkState();
        return;
    }
    if (response == OPOS_ER_CLEAR) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"*Error response = CLEAR");
        queue.give();
        // ErrorLevel stays as it is until a later request prints well.
        clearOutput(scope);
        return;
    }

    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                      L"*Error response = RETRY - Restarting %d requests",
                      static_cast<int>(m_printedList.size()));
    queue.give();
    for (int rest; (rest = sinceError.remaining(printIntervals().retryPause)) > 0 &&
                   !m_outputThread.stopRequested();)
        mutil::pumpingSleep(rest < kStopLookMs ? rest : kStopLookMs);
    queue.take();
    // The retried requests keep their OutputIDs; the printer's settings go out again first.
    if (!m_printedList.empty()) m_printedList.front()->settingsPending = 1;
    m_outputQueue.insert(m_outputQueue.begin(), m_printedList.begin(), m_printedList.end());
    m_printedList.clear();
    checkState();
}
