// OutputPath: the printer's output path, the whole asynchronous cycle in one place.
//
// A print request that is not written at once on the caller's thread waits here, in the output
// queue, for the output thread (AsyncPrinter). The thread writes it through the printer's
// RequestWriter, and once AsyncBlock requests are printed, or the queue has run empty, asks the
// printer for its status: a good reply confirms every request printed since the last one, each
// with its OutputComplete event. A failure raises an Error event and waits for the application's
// answer: RETRY queues the printed requests again at the front, CLEAR lets the printer clear
// everything it holds for output (ClearOutput). State follows the queue, and the idle StatusUpdate
// that FlagWhenIdle asks for comes when it runs empty.
//
// Every write of print data, on any thread, passes the flow control here: at most 3072 bytes go
// out between two good status replies (writeWithFlowControl, bufferedStatus).
//
// The output path reaches the printer through three narrow interfaces only: the state check
// before each write (OutputStateCheck), the sink of its events and of State (OutputEventSink) and
// the writer of one request (RequestWriter).
//
// Threads. The application's thread (the control object's apartment) queues requests, clears and
// stops; the output thread writes queued requests and runs the Error cycle; both write print data
// through the flow control.
//
// Locks. The output path's lock guards only its own data: the queue, the printed list, State,
// the error properties, the idle StatusUpdate due and what the next thread starts with. It is
// never held while the printer is written or waited for, nor taken while the device lock is held.
// The event sink's queueEvent and outputState run under it: they take the event manager's lock,
// nothing of the printer's. The printer may hold its own lock of held-back output (its transaction
// and rotation) when it takes this one, never the other way round. The device lock is held by
// every writer of print data from the state check to the write, and by the status wait across
// its request and reads.
//
// Lifetime. The output thread starts on the device of the call that queued the first request and
// keeps its own reference to it to its end (threadDevice), whatever happens to the printer object
// meanwhile. A clear (ClearOutput, a release, a close) sets the cleared flag under the lock first,
// then writes the printer's clear-buffer command under the device lock; the thread looks at the
// flag under the device lock right before each piece it writes and in every wait, so no byte of a
// cleared request follows the clear command and no wait holds the clear up. A stop is requested
// before anyone waits for the device lock; ReleaseDevice and Close wait for the thread's end
// (stop). While it runs, the thread holds a lock on the module (mthread.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <string>

#include "mdevice.h"
#include "mexception.h"
#include "mrefptr.h"
#include "msync.h"
#include "mthread.h"
#include "mtrace.h"
#include "printrequest.h"

namespace mutil {
class MOposEvent;
}

// What the output path asks of the printer before each write.
class OutputStateCheck {
public:
    // Why the printer cannot print now (a new exception with the result to report), or null when
    // it can. Only reads; called with the device lock held, on the thread that writes.
    virtual mutil::MRefPtr<mutil::MOposException> printStateException() = 0;
    // The device for a write of the calling thread (never the output thread), with a reference
    // of its own. A call that an event handler overtook stops here; raises 101 once closed.
    virtual mutil::MRefPtr<MDevice> callerDevice() = 0;
    // After a wait that pumped: raises the code of the state found now when an event handler
    // overtook the running call meanwhile.
    virtual void checkpoint() = 0;
    // Whether that happened, without raising (false outside the printer's calls).
    virtual bool overtaken() const = 0;

protected:
    ~OutputStateCheck() = default;
};

// Where the output path's events and State go.
class OutputEventSink {
public:
    // Queues an event for the application: OutputComplete, the output Error, the idle
    // StatusUpdate.
    virtual void queueEvent(mutil::MOposEvent* event) = 0;
    // Drops the output Error events still queued.
    virtual void clearOutputEvents() = 0;
    // The State property after a change of the queue; called with the output path's lock held.
    virtual void outputState(int state) = 0;
    // An Error event's CLEAR that no application gave (the event went as the events stopped),
    // on the output thread: everything the printer holds for output goes, as ClearOutput does
    // it. An application's CLEAR is carried out as the application gives it, on its own thread
    // (the service object's outputErrorCleared).
    virtual void clearAnswered(const wchar_t* scope) = 0;

protected:
    ~OutputEventSink() = default;
};

// The printer's part of writing: one whole request.
class RequestWriter {
public:
    // Writes one request on the output thread, through the output path's writes; what stopped
    // it is left in request.error.
    virtual void writeRequest(PrintRequest& request) = 0;

protected:
    ~RequestWriter() = default;
};

class OutputPath {
public:
    // The intervals of the output path. The product always runs with these defaults; only tests
    // shorten them (setIntervalsForTest), in the module whose objects they drive.
    struct Intervals {
        int statusWait = 30000;          // for the reply to a status request between writes
        int statusReadTimeout = 333;     // one read of that reply
        int statusWriteTimeout = 10000;  // the status request's write
        int retryPause = 1000;           // from an output error to printing its requests again
        int threadStopWait = 5000;       // for the output thread to end at a release
    };
    static const Intervals& intervals();
    static void setIntervalsForTest(const Intervals& intervals);

    // The result's text for ErrorString and the traces.
    typedef std::wstring (*ResultNamer)(int resultCode, int resultCodeExtended);

    // trace: the printer's logger, which changes as the printer opens and closes; read on every
    // trace line.
    OutputPath(OutputStateCheck& check, OutputEventSink& events, RequestWriter& writer,
               const mutil::MRefPtr<mutil::MTrace>& trace, ResultNamer namer);
    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;

    // ---- the application's thread ----
    // Makes sure an output thread runs for the next queued request: one is started when none
    // runs, or when the one running was told to stop (at a release) and is on its way out. It
    // works on the calling thread's device and confirms its requests after every asyncBlock of
    // them. Raises 111 when no thread can be started.
    void startThread(const wchar_t* scope, int asyncBlock);
    // Queues a request (its OutputID set) for the output thread.
    void enqueue(const mutil::MRefPtr<PrintRequest>& request);
    // Drops the queued and the printed requests without their events, and has the output thread
    // drop the one it is writing (the cleared flag); an output error ends with them (ErrorLevel
    // none, State idle). The caller may hold its own lock of held-back output.
    void abandon(const wchar_t* scope);
    // Writes the printer's clear-buffer command under the device lock (should the write fail,
    // the command stays due for the next one), then drops the output Error events that the
    // output thread queued meanwhile. In a call nested in an exchange of this very thread (an
    // event handler inside a status wait) the device refuses the write: the outermost call
    // writes the command on its way out.
    void clearPrinter(const wchar_t* scope);
    // Tells the output thread to end after the piece it writes now, and wakes it.
    void requestStop();
    // Stops the output thread and waits up to timeout ms (negative: without limit) for its end;
    // false when it still runs. In a call nested in another (mutil::nestedCall) it only asks:
    // the thread may be waiting for the device lock that the call further up holds.
    bool stop(int timeout);
    // The number of the output thread's run now, and the stop of that run alone: the wait that
    // a nested stop owes, which leaves a thread started again meanwhile running.
    unsigned threadRun() const { return m_thread.run(); }
    bool stopRun(unsigned run, int timeout) { return m_thread.stopRun(run, timeout); }
    // Whether nothing is queued or awaiting its OutputComplete (State idle).
    bool idle() const;

    // The properties that the Error cycle and the queue keep: ErrorLevel (1 none, 2 from an
    // output error until a request prints well after RETRY, or until the output is cleared: a
    // CLEAR answer or ClearOutput), ErrorStation, ErrorString, FlagWhenIdle.
    int errorLevel() const;
    int errorStation() const;
    std::wstring errorString() const;
    int flagWhenIdle() const;
    // Sets FlagWhenIdle; set, it raises the idle StatusUpdate once the printer is idle (at once
    // when it is now).
    void setFlagWhenIdle(int value);
    // The idle StatusUpdate was raised or dropped.
    void idleEventDelivered();
    // The values of an open: no error, FlagWhenIdle false.
    void resetProperties();
    // At an open: nothing written since a status reply.
    void resetWrittenCount();

    // ---- every thread that writes print data ----
    // Writes through the flow control: the state check, a status request first when the bytes
    // since the last good reply would pass 3072 with these (and the state check again after
    // it), then the device's job write. What stopped the write, or null.
    mutil::MRefPtr<mutil::MOposException> writeWithFlowControl(const MByteBuffer& buffer);
    // The same without the flow control (the settings command and short trailers).
    mutil::MRefPtr<mutil::MOposException> writeAfterStateCheck(const MByteBuffer& buffer);
    // Asks for the printer's status and waits up to timeout ms for the reply, which is only
    // what has the form of the model's answer to it. A reply is good when the printer can
    // print once it came (a status that came with it or meanwhile decides): it resets the
    // written count. What stopped it (the printer's error when it cannot print), or null.
    mutil::MRefPtr<mutil::MOposException> bufferedStatus(int timeout);
    // The exit trace of a write step: its result's text. Nothing is formatted with the trace
    // off.
    void traceOutcome(const wchar_t* scope, const mutil::MOposException* error) const;

    // ---- the output thread ----
    // Whether the output thread is to give up the request it writes (a clear or a stop); false
    // on every other thread.
    bool abandoned() const;
    bool onOutputThread() const { return GetCurrentThreadId() == m_thread.threadId(); }
    // The device the output thread works on (that thread alone touches it).
    const mutil::MRefPtr<MDevice>& threadDevice() const { return m_outputDevice; }
    // Whether the output thread runs (it starts with the first queued request and ends with
    // the claim).
    bool threadRunning() const { return m_thread.isRunning(); }

private:
    // Takes the lock for a scope, and lets it go and takes it again within it.
    class Hold;

    // The output thread's body.
    unsigned AsyncPrinter(unsigned argument);
    // The next request for the output thread, waiting while there is none; null once it is to
    // stop.
    mutil::MRefPtr<PrintRequest> nextRequest(Hold& hold);
    // After a request was written: the status check that confirms the printed list, with its
    // OutputComplete events. False when the request was cleared meanwhile.
    bool confirmPrinted(Hold& hold, const mutil::MRefPtr<PrintRequest>& request);
    // What the output thread does after an output error (Error event, the application's answer).
    void handleOutputError(PrintRequest& request);
    // State after a change of the queue; the lock is held.
    void checkState();
    // The device of the calling thread: the output thread's own, or the caller's.
    mutil::MRefPtr<MDevice> device();
    mutil::MTrace* trace() const { return m_trace.get(); }
    // Right before a write, with the device lock held: what stops it (an overtaken call raises),
    // or null.
    mutil::MRefPtr<mutil::MOposException> checkBeforeWrite();
    // The device's write of one job, under the device lock; what refused it, or null. A printer
    // back after silence is written only once its fresh status passed the state check.
    mutil::MRefPtr<mutil::MOposException> lockedWrite(MDevice& device, const MByteBuffer& buffer);

    OutputStateCheck& m_check;
    OutputEventSink& m_events;
    RequestWriter& m_writer;
    const mutil::MRefPtr<mutil::MTrace>& m_trace;
    ResultNamer m_namer;

    // Guards what follows, up to the blank line.
    mutable mutil::MMutex m_lock;
    // Requests waiting for the output thread, oldest first.
    std::deque<mutil::MRefPtr<PrintRequest>> m_queue;
    // Requests the output thread wrote since its last good status reply, oldest first.
    std::deque<mutil::MRefPtr<PrintRequest>> m_printed;
    // State as last reported to the sink.
    int m_state;
    // ErrorLevel, ErrorStation and ErrorString: written by the output thread, read by the
    // application's.
    struct ErrorProperties {
        int level = 1;
        int station = 0;
        std::wstring text;
    } m_error;
    // Whether the idle StatusUpdate is still due.
    int m_idleEventPending;
    // What the next output thread starts with: it takes them as it starts.
    mutil::MRefPtr<MDevice> m_deviceForOutput;
    int m_asyncBlockForOutput;
    // The output thread waits for the wake event: a queued request wakes it only then. Busy,
    // it takes the next request without a wait.
    bool m_threadWaits;

    // FlagWhenIdle: set under the lock, but also cleared as its StatusUpdate is delivered or
    // dropped, from under the event manager's lock, which must not wait for the lock here.
    std::atomic<int> m_flagWhenIdle{0};
    // Set by a clear (under the lock): the output thread drops the request it is writing and
    // writes no more of it, and a status wait of its ends. Read by the output thread also under
    // the device lock, right before each write.
    std::atomic<int> m_cleared{0};
    // Bytes written since the last good status reply. Changed only under the device lock, which
    // every writer of print data holds from the check to the write.
    std::atomic<int> m_writtenCount{0};
    // The output thread's own, kept from its start to its end: its device and how many printed
    // requests it confirms at once.
    mutil::MRefPtr<MDevice> m_outputDevice;
    int m_asyncBlock;

    // The output thread; declared last, so it ends before what it uses goes.
    mutil::MThread<OutputPath> m_thread{1};
};
