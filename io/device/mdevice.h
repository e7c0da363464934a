// MDevice: the one object through which a printer device name reaches its
// port. The printer service object and the cash drawer service object whose
// "Uses" value names that printer share it; this class is their face to it.
// Behind the face, one part per concern:
//
//   DeviceTable           the devices by name and the global lock
//   DevicePort            the port, and every write and exchange, one at a
//                         time under the device lock
//   StatusBlockAssembler  the port reader's input sorted into status blocks,
//                         statistics and replies
//   DeviceStatus          status words turned into the device condition and
//                         handed to the printer and drawer sinks (status lock)
//   DevicePoller          the poller thread
//   PrinterInitialiser    initialisation, with TwoSidedSetup and InitWorker
//
// MDevice itself keeps the rules of its life and of who uses the port
// (mdevice_lifetime.cpp) and asks the printer for its status and statistics
// (mdevice_requests.cpp); mdevice.cpp hands the rest to the parts.
//
// Threads: the application's (every call of a service object), the printer's
// output thread (writes, and the status wait that holds the device lock), the
// port reader's message thread (inputData: status blocks and what the sinks
// do with them), the poller and the initialisation worker. The port reader's
// other thread only reads the port and never comes here.
//
// Locks, in the order they are taken: the global lock (the device table and
// the service objects' attach and detach), the count lock (use and poller
// counts), the device lock (recursive: one exchange at a time), the status
// lock (the sinks' calls with a status word, and the last status), the
// model's state lock (the two-sided set-up), then the port's own locks. The
// count lock is never taken by the poller, the worker or the port reader, so
// stopping them while holding it is safe; the device lock is never held while
// threads are stopped, because the threads being stopped take it. The status
// lock's holder never waits for the device lock or for input. Two more are
// leaves, held over nothing else: the worker lock (whether an initialisation
// worker may start) and the follow-up lock (the command after the next
// initialisation).
//
// Lifetime: a device is reference counted (mutil::MRefPtr). The device table
// holds one reference, each service object attached to it one, every call of
// a service object that uses it one for as long as it runs (its waits pump:
// an application's event handler may close the object meanwhile), and each of
// its own threads one while it runs (the poller, the initialisation worker;
// the port's readers end before the port goes). dispose() only detaches: it
// leaves the table, stops the threads and closes the port, so that whatever
// still runs on it fails cleanly; the memory, the port's included, goes with
// the last reference.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "devicepoller.h"
#include "deviceport.h"
#include "devicesinks.h"
#include "devicestatus.h"
#include "mbytebuffer.h"
#include "mconfig.h"
#include "mio.h"
#include "mrefptr.h"
#include "msync.h"
#include "mthread.h"
#include "mtrace.h"
#include "poison.h"
#include "printerinit.h"
#include "printerstatus.h"
#include "statusassembly.h"

class ModelInfo;

// The intervals of the device. The product always runs with these defaults;
// only tests shorten them (MDevice::setIntervalsForTest).
struct MDeviceIntervals {
    int pollInterval = 5000;          // between two status polls
    int pollerStopWait = 5000;        // for the poller to end
    int statusReadTimeout = 500;      // reply to one status request
    int statusRetryPause = 200;       // between the tries of one status request
    int initStatusPause = 250;        // between the status requests of a full initialisation
    int tallyReadTimeout = 3000;      // reply to the statistics request
    int silenceBeforeOffline = 10000; // without a valid reply, the drawer bit is cleared too
    int tallyHour = 3600000;          // one hour of "OptionRateOfTally"
};

class MDevice : public mutil::MClassBase, public MIOCallbacks {
public:
    // Input that pauses longer than this ends a reply and drops a status
    // block in progress.
    static const int MAX_INMESSAGE_TIME = 100;

    // Chunks of at least this many bytes that arrive while a statistics reply
    // is due are the statistics.
    static const int TALLY_CHUNK_MIN = 49;

    // The device table and the global lock; called by the construction of
    // every service object. Later calls do nothing.
    static void initStatics();

    // The device for key (ignoring case), made with a port from config when
    // there is none yet. model: the printer's model (for a drawer, the model
    // of the printer entry it uses). Called with the global lock held. The
    // table keeps its reference until dispose(); a caller that keeps the
    // device takes one of its own. Exceptions of the port factory pass on;
    // nothing is entered then.
    static MDevice* createInstance(ModelInfo* model, const std::wstring& key,
                                   const mutil::MConfigMap& config,
                                   const mutil::MRefPtr<mutil::MTrace>& trace);
    static mutil::MMutex* getGlobalLock();
    static bool isOfflineStatus(const PrinterStatus& status);

    static const MDeviceIntervals& intervals();
    // Test-only: shortens the intervals above. Never called by the product.
    static void setIntervalsForTest(const MDeviceIntervals& intervals);

    // Takes ownership of port.
    MDevice(ModelInfo* model, const std::wstring& key, MIO* port,
            const mutil::MRefPtr<mutil::MTrace>& trace);
    virtual ~MDevice();
    MDevice(const MDevice&) = delete;
    MDevice& operator=(const MDevice&) = delete;
    PRAVEX_POISONED_ALLOCATION

    // Leaves the table, stops the device's threads (waiting a bounded time;
    // one that still runs keeps the device until it ends) and closes the
    // port. In a call nested in another (mutil::nestedCall) it only asks the
    // threads to end: the outermost call waits for them and closes the port
    // on its way out (mutil::owe). Called with the global lock held once no service object is
    // attached. The table's reference goes: the device is freed now unless
    // somebody still holds one.
    void dispose();
    bool isDisposed() const { return m_disposed.load(); }

    // The first user opens the port (its exceptions pass on, nothing is
    // counted); withPoller: the first poller user starts the poller
    // (MCriticalException 73 when it cannot start, after the port that this
    // call opened is closed again). A disposed device opens nothing again:
    // MOposException 101.
    void acquireDevice(bool withPoller);
    // The last poller user stops the poller, the last user closes the port.
    // Nested in another call, both are owed to the outermost call (the
    // poller is only asked to end now); a use taken before that call pays
    // finds the port still open and keeps it.
    void relinquishDevice(bool withPoller);

    // 0, or -2 when the device lock or the port write failed; the result of a
    // failed clear-buffer command instead of writing the data. Raises 113
    // (busy), writing nothing, when called from inside a write or exchange in
    // progress on the same thread (the lock is recursive and its waits pump).
    int write(bool handshake, const MByteBuffer& data, int timeoutMs);
    int writeHandshake(const MByteBuffer& data) { return write(true, data, -1); }
    // An application's job: an initialisation that is due (the printer came back from an error
    // and the poller has not sent it yet) goes first, under the same hold of the device lock.
    // Sent after the job, its buffer clear would wipe the job from the printer. Raises what the
    // initialisation raises; the job is then not written.
    // A printer that answered again after silence has told nothing of its state yet: print
    // data waits (pumping, with the device lock held) up to freshStatusWaitMs for its first
    // fresh status block, and is then not written but JOB_HELD answered, so that the caller
    // looks at the printer's state and writes again; also when givenUp says nobody waits any
    // more. JOB_NO_FRESH_STATUS when the block did not come; the next job does not wait for
    // it again. An empty job (the clear-buffer command alone) never waits.
    static const int JOB_HELD = 1;
    static const int JOB_NO_FRESH_STATUS = -3;
    int writeJob(const MByteBuffer& data, int freshStatusWaitMs,
                 const std::function<bool()>& givenUp);
    // Drops all input received so far, writes and reads the reply: -2 write
    // (or lock) failed, -1 no reply, else the reply length. Raises 113 as
    // write does.
    // A reply answers its own request (DevicePort): replies still owed to earlier requests are
    // taken out first. replyLength: the bytes of one reply. The request stays owed until its
    // reply comes, also when this call gave up waiting, until forgetOwedReplies.
    int writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                  int maxLen, int readTimeoutMs, int replyLength = 1);
    // Whoever found the printer silent (its wait ran out, not cut short) takes it not to answer
    // what is owed: a reply that still comes answers nothing asked before.
    void forgetOwedReplies() { m_port.forgetOwedReplies(); }
    int writeReadHandshake(const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                           int maxLen, int readTimeoutMs)
    {
        return writeRead(true, data, writeTimeoutMs, out, maxLen, readTimeoutMs);
    }
    // The next reply: to the last request while it is owed, after the replies owed before it.
    int read(MByteBuffer& out, int maxLen, int timeoutMs);
    // What reached the port before a decision is applied before it: waits (pumping, bounded by
    // INPUT_SETTLE_TIME) until the port reader has handed over every piece of input it had
    // read when this was called, and what had reached the port unread (where the port can tell
    // it), so that a status block among them has changed the state the
    // caller reads next. At once on the delivering thread, which applies input itself. Never
    // called with the status lock held: the delivering thread needs it.
    static const int INPUT_SETTLE_TIME = 2000;
    void settleInput();

    // Turns a status word into the device condition and hands it to the
    // attached service objects; status is changed in place (an error sets
    // the off-line bit). It becomes the last status whether or not a service
    // object takes it. The answer of the service object that decides, or 1.
    int processPrintStatus(PrinterStatus& status);

    // Asks the printer whether it answers (up to 3 tries). status receives the
    // last status block's word, with the off-line bit cleared when a valid
    // reply came and set when none did, and goes through processPrintStatus.
    // The first valid reply after an unanswered request keeps only the
    // drawer level of that word: the printer may have been off meanwhile.
    RtsResult doRTS(bool handshake, PrinterStatus& status);
    RtsResult pollStatus();
    void queryStatus(PrinterStatus& status);
    // Asks the statistics model for its tallies.
    RtsResult doTally();
    // Parallel ports only: whether the printer reports itself off line or
    // powered off in the port's status byte. Asked 100 ms after the call
    // and, when it says so, once more: true only when both answers say so. A
    // query that fails (the port is not on line, or the driver cannot answer)
    // counts as "not off line", so paper and cover still decide. False on
    // other ports. Off line sets the initialisation flag, as an off-line
    // status word does.
    bool queryParallelOffline();
    // 1: full initialisation (printer reset) confirmed by a status reply;
    // 0: initialisation without confirmation. Raises 113 when the device
    // lock cannot be taken, 111 "Failed I/O write." and 111 "Failed status
    // get.". Called while input is being delivered (from status processing),
    // it is handed to the poller instead, because the exchange would wait for
    // input that this very thread delivers, or to a worker thread when no
    // poller runs; it stays due until one of them succeeds.
    // followUp: a command of the service object (the printer's mark feed) to
    // write right after this initialisation; it goes wherever the
    // initialisation goes, and stays due with it until one succeeds. Its
    // failure is only traced, with followUpFailure.
    void initializePrinter(int which, const MByteBuffer* followUp = nullptr,
                           const wchar_t* followUpFailure = nullptr);
    // What a status follower needs while another holds the printer (a drawer beside a printer
    // that another process may be printing on): the automatic status turned on (unless this
    // device has set the printer up since its port opened or the printer last went off line);
    // nothing that resets the printer or clears its buffer, and whatever initialisation is due
    // stays due. which as for initializePrinter: 1 confirmed by a status reply (raises as the
    // full initialisation does), 0 without. On the thread that delivers the input it is handed
    // on, as the initialisation is.
    void initializeStatus(int which);

    // MIOCallbacks
    int inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk,
                  int msSinceLastInput) override;
    int getMessageTimeout() override { return MAX_INMESSAGE_TIME; }

    const mutil::MRefPtr<mutil::MTrace>& getTrace() const { return m_trace; }
    ModelInfo* getModel() const { return m_model; }
    MIO* getPort() const { return m_port.get(); }
    const std::wstring& getKey() const { return m_key; }
    // Held by the printer's status wait around its request and reads.
    mutil::MMutex& getDeviceLock() { return m_port.lock(); }
    // Held around every status call of the attached service objects: an object that resets
    // what it follows of the status words from another thread takes it too.
    std::recursive_mutex& getStatusLock() { return m_status.lock(); }

    // While one lives, an application's call waits for the device lock to take its output back
    // (ClearOutput, a release): the poller's status request asks no more, so the call does not
    // wait for the tries of a printer that stopped answering.
    class TakeBack {
    public:
        explicit TakeBack(MDevice& device) : m_poller(device.m_poller) { m_poller.beginTakeBack(); }
        ~TakeBack() { m_poller.endTakeBack(); }
        TakeBack(const TakeBack&) = delete;
        TakeBack& operator=(const TakeBack&) = delete;

    private:
        DevicePoller& m_poller;
    };

    DeviceCondition getCondition() const { return m_status.condition(); }
    void setCondition(DeviceCondition condition) { m_status.setCondition(condition); }
    PrinterStatus getLastStatus() const { return m_status.lastStatus(); }

    // Milliseconds since a status request last got a valid reply (or since
    // the port was opened): a printer that stopped answering shows here.
    int msSinceValidReply() const { return m_status.msSinceValidReply(); }
    // False from the status request that cleared the drawer level of the
    // last status because the printer stopped answering, until a status
    // block tells the real level again.
    bool isDrawerLevelReal() const { return m_status.isDrawerLevelReal(); }

    // Whether the attached printer object took the status word being handed
    // out (it takes none while it is not enabled). Read by the drawer while
    // the device hands it that word: a printer that is back on line is set
    // up again by the printer object when that one follows the status, else
    // by the drawer.
    bool printerTookStatus() const { return m_status.printerTookWord(); }

    // Set and cleared by the service objects under the global lock. A change
    // waits for a status call in progress; none reaches a sink after it was
    // cleared.
    DevicePrinterSink* getPrinter() const { return m_status.printer(); }
    void setPrinter(DevicePrinterSink* printer) { m_status.setPrinter(printer); }
    DeviceDrawerSink* getDrawer() const { return m_status.drawer(); }
    void setDrawer(DeviceDrawerSink* drawer) { m_status.setDrawer(drawer); }

    // Set after a print error: the next write sends the model's clear-buffer
    // command first.
    bool getClearBufferPending() const { return m_port.clearBufferPending(); }
    void setClearBufferPending(bool pending) { m_port.setClearBufferPending(pending); }

    int getUseCount();
    int getPollerCount();
    bool isPollerRunning() const { return m_poller.isRunning(); }
    bool isInitWorkerRunning() const { return m_init.worker().isRunning(); }

protected:
    // Starts the poller thread; false when it cannot start.
    virtual bool startPoller();
    // A chunk of the statistics reply: the model takes it into its
    // statistics and tallies file.
    virtual void takeTallyChunk(const MByteBuffer& chunk);

private:
    friend class DevicePoller;
    friend class InitWorker;

    // Starts a thread of the device's own, which holds a reference to the
    // device while it runs and drops it as its last step: that may free the
    // device. False when it cannot start.
    template <class Part>
    bool startHolding(mutil::MThread<Part>& thread, Part* part,
                      typename mutil::MThread<Part>::Body body)
    {
        addRef();
        if (thread.start(part, body, 0, true, &MDevice::threadEnded, this)) return true;
        // Not started: the caller's own reference still holds the device.
        releaseRef();
        return false;
    }
    static void threadEnded(void* device);
    // The port's close at the last use, under the count lock.
    void closePort();
    // What dispose waits for: the threads' end and the port's close.
    void finishDispose();

    ModelInfo* const m_model;
    const std::wstring m_key;
    const mutil::MRefPtr<mutil::MTrace> m_trace;

    // Taken before the device lock by acquire, relinquish and dispose, and
    // never by the poller, the worker or the port reader.
    mutil::MMutex m_countLock;
    int m_useCount;     // under the count lock
    int m_pollerCount;  // under the count lock
    // The last use went in a call nested in another: the outermost call
    // closes the port on its way out, unless a new use came first. Under the
    // count lock.
    bool m_closeOwed;
    // The port's close is under way further up a stack that holds the count lock: its
    // reader's stop pumps, and a handler it dispatches must not open the port again
    // underneath it. Under the count lock.
    bool m_portClosing;
    // Set by dispose under the count lock: the port is not opened again.
    // Atomic for the readers without it.
    std::atomic<bool> m_disposed;

    DevicePort m_port;
    DeviceStatus m_status;
    StatusBlockAssembler m_input;
    // It and the poller run threads; declared after what those use, so they
    // are destroyed (and stopped) first.
    PrinterInitialiser m_init;
    DevicePoller m_poller;
    // Every entry checks it in test builds (poison.h).
    poison::Life m_life;
};
