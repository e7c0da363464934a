// MDevice: the one object through which a printer device name reaches its
// port. The printer service object and the cash drawer service object whose
// "Uses" value names that printer share it.
//
// It owns the port, counts who has the port open, serialises every write and
// write-then-read exchange with its device lock, and is the port reader's
// MIOCallbacks: it strips the printer's automatic status blocks out of the
// input, turns them into status words and the device condition, hands every
// status word to the attached printer and drawer, and assembles the rest of
// the input into replies (a reply is complete after MAX_INMESSAGE_TIME ms
// without input). It also polls the printer (every 5 s while a service object
// has the device enabled), asks the statistics model for its tallies and
// initialises the printer.
//
// Locks, in the order they are taken: the global lock (the device table and
// the service objects' attach and detach), the count lock (use and poller
// counts), the device lock (recursive: one exchange at a time), the status
// lock (the calls of the attached service objects with a status word, and the
// last status), then the port's own locks. The count lock is never taken by
// the poller or the port reader, so stopping them while holding it is safe;
// the device lock is never held while threads are stopped, because the
// threads being stopped take it. The status lock's holder never waits for
// the device lock or for input: a detach waits for a status call in progress,
// and the service object is not called once it is detached.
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
#include <map>
#include <mutex>
#include <string>

#include "devicesinks.h"
#include "mbytebuffer.h"
#include "mconfig.h"
#include "mio.h"
#include "mrefptr.h"
#include "msync.h"
#include "mthread.h"
#include "mtrace.h"
#include "poison.h"
#include "printerstatus.h"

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
    // port. Called with the global lock held once no service object is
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
    int writeJob(const MByteBuffer& data);
    // Drops all input received so far, writes and reads the reply: -2 write
    // (or lock) failed, -1 no reply, else the reply length. Raises 113 as
    // write does.
    int writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                  int maxLen, int readTimeoutMs);
    int writeReadHandshake(const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                           int maxLen, int readTimeoutMs)
    {
        return writeRead(true, data, writeTimeoutMs, out, maxLen, readTimeoutMs);
    }
    // The port's read of the next reply.
    int read(MByteBuffer& out, int maxLen, int timeoutMs);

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
    // The poller thread's body.
    unsigned Poller(unsigned argument);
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

    // MIOCallbacks
    int inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk,
                  int msSinceLastInput) override;
    int getMessageTimeout() override { return MAX_INMESSAGE_TIME; }

    const mutil::MRefPtr<mutil::MTrace>& getTrace() const { return m_trace; }
    ModelInfo* getModel() const { return m_model; }
    MIO* getPort() const { return m_port; }
    const std::wstring& getKey() const { return m_key; }
    // Held by the printer's status wait around its request and reads.
    mutil::MMutex& getDeviceLock() { return m_deviceLock; }
    // Held around every status call of the attached service objects: an object that resets
    // what it follows of the status words from another thread takes it too.
    std::recursive_mutex& getStatusLock() { return m_statusLock; }

    // While one lives, an application's call waits for the device lock to take its output back
    // (ClearOutput, a release): the poller's status request asks no more, so the call does not
    // wait for the tries of a printer that stopped answering.
    class TakeBack {
    public:
        explicit TakeBack(MDevice& device) : m_device(device) { ++m_device.m_takeBacks; }
        ~TakeBack() { --m_device.m_takeBacks; }
        TakeBack(const TakeBack&) = delete;
        TakeBack& operator=(const TakeBack&) = delete;

    private:
        MDevice& m_device;
    };

    DeviceCondition getCondition() const { return m_condition.load(); }
    void setCondition(DeviceCondition condition) { m_condition = condition; }
    PrinterStatus getLastStatus() const { return m_lastStatus.load(); }

    // Milliseconds since a status request last got a valid reply (or since
    // the port was opened): a printer that stopped answering shows here.
    int msSinceValidReply() const { return m_lastValidReply.elapsed(); }
    // False from the status request that cleared the drawer level of the
    // last status because the printer stopped answering, until a status
    // block tells the real level again.
    bool isDrawerLevelReal() const { return m_drawerLevelCleared.load() == 0; }

    // Whether the attached printer object took the status word being handed
    // out (it takes none while it is not enabled). Read by the drawer while
    // the device hands it that word: a printer that is back on line is set
    // up again by the printer object when that one follows the status, else
    // by the drawer.
    bool printerTookStatus() const { return m_printerTookWord; }

    // Set and cleared by the service objects under the global lock. A change
    // waits for a status call in progress; none reaches a sink after it was
    // cleared.
    DevicePrinterSink* getPrinter() const { return m_printer.load(); }
    void setPrinter(DevicePrinterSink* printer);
    DeviceDrawerSink* getDrawer() const { return m_drawer.load(); }
    void setDrawer(DeviceDrawerSink* drawer);

    // Set after a print error: the next write sends the model's clear-buffer
    // command first.
    bool getClearBufferPending() const { return m_clearBufferPending != 0; }
    void setClearBufferPending(bool pending) { m_clearBufferPending = pending ? 1 : 0; }

    int getUseCount();
    int getPollerCount();
    bool isPollerRunning() const { return m_poller.isRunning(); }
    bool isInitWorkerRunning() const { return m_initWorker.isRunning(); }

protected:
    // Starts the poller thread; false when it cannot start.
    virtual bool startPoller();
    // A chunk of the statistics reply: the model takes it into its
    // statistics and tallies file.
    virtual void takeTallyChunk(const MByteBuffer& chunk);

private:
    struct Statics;
    static Statics* statics();
    class ExchangeGuard;

    bool isParallel() const;
    // A parallel port that is open and on line; there no status request is
    // made, so this is what a status request answers.
    bool parallelOnline() const;
    bool keepsTallies();
    bool onDeliveringThread() const;
    void stopPoller(int timeoutMs);
    // Closes (errors ignored) and frees the port.
    void freePort();
    // Appends the two-sided set-up of a two-sided model when it is due for the
    // attached printer; true when it is (it counts as sent once command was
    // written: markTwoSidedSetupSent). Device lock held.
    bool appendTwoSidedSetup(MByteBuffer& command);
    void markTwoSidedSetupSent();
    // Writes the follow-up command that is due, if any (device lock held).
    void writeFollowUp();
    void forgetFollowUp();

    // The initialisation handed over by status processing.
    void keepInitialisationDue(int which);
    // Runs it; on failure it stays due. False when it failed.
    bool runDueInitialisation(int which);
    void startInitWorker();
    void stopInitWorker(int timeoutMs);
    unsigned InitWorker(unsigned argument);

    // Each running device thread holds a reference; it drops it as it ends.
    bool startHolding(mutil::MThread<MDevice>& thread, mutil::MThread<MDevice>::Body body);
    static void threadEnded(void* device);
    void processInputByte(unsigned char byte, MByteBuffer* inProgress);
    // Where a status word comes from: given as it is, decoded from a status
    // block, or the last status re-applied after a status request that was
    // answered or not (silent: long without an answer, the drawer bit goes).
    enum class StatusSource { Word, Block, Answered, Unanswered };
    // processPrintStatus, the word taken or made under the status lock.
    // Answered after Unanswered keeps only the drawer level of the last word.
    int applyStatus(PrinterStatus& status, StatusSource source, bool silent);

    ModelInfo* m_model;
    std::wstring m_key;
    MIO* m_port;
    std::atomic<int> m_clearBufferPending;
    int m_useCount;
    int m_pollerCount;
    mutil::MMutex m_countLock;
    mutil::MMutex m_deviceLock;
    mutil::MRefPtr<mutil::MTrace> m_trace;
    std::atomic<int> m_fullInitFlag;
    std::atomic<int> m_initFlag;
    int m_asbInProgress;
    MByteBuffer m_asb;
    // Recursive: a status call may ask the printer for its status again on the
    // same thread (an initialisation on the poller).
    std::recursive_mutex m_statusLock;
    std::atomic<PrinterStatus> m_lastStatus;
    std::atomic<DevicePrinterSink*> m_printer;
    std::atomic<DeviceDrawerSink*> m_drawer;
    std::atomic<DeviceCondition> m_condition;
    // Its start is one aligned word, written whole: readers on other threads
    // see either the old or the new time.
    mutil::MTimer m_lastValidReply;
    std::atomic<int> m_drawerLevelCleared;

    // The off-line bit of the last status block (eight-byte blocks carry
    // one); forgotten when the printer stops answering. Under the status lock.
    bool m_blockOffline = false;
    // A status request went unanswered and no word came since. Under the
    // status lock.
    bool m_unanswered = false;
    // The printer object took the word being handed out. Under the status
    // lock.
    bool m_printerTookWord = false;
    // The thread inside inputData, 0 when none.
    std::atomic<DWORD> m_deliveringThread;
    // An initialisation handed to the poller: -1 none, else its argument.
    std::atomic<int> m_deferredInit;
    // The command to write after the next initialisation that succeeds.
    std::mutex m_followUpLock;
    mutil::MRefPtr<MByteBuffer> m_followUp;  // null when none is due
    std::wstring m_followUpFailure;
    // A statistics request waits for its reply.
    std::atomic<int> m_tallyReplyDue;
    // Calls waiting to take their output back (TakeBack).
    std::atomic<int> m_takeBacks{0};
    // 1 when the model answers the statistics request, 0 when not, -1 not asked yet.
    std::atomic<int> m_keepsTallies;
    // A write or exchange is in progress (guarded by the device lock).
    bool m_exchangeInProgress;

    // Controls the worker: started by the delivering thread, stopped by the
    // last relinquish and by dispose. Never held while waiting for a thread.
    mutil::MMutex m_workerLock;
    bool m_workerAllowed;  // under m_workerLock: while the port is open
    std::atomic<bool> m_workerBusy;
    // Set by dispose: the port is not opened again.
    std::atomic<bool> m_disposed;

    // Declared last: destroyed (and so stopped) before what they use.
    mutil::MThread<MDevice> m_initWorker;
    mutil::MThread<MDevice> m_poller;
    // Every entry checks it in test builds (poison.h).
    poison::Life m_life;
};
