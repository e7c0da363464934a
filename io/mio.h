// MIO: the printer port. One object per device in use, made by MIO::createIO
// from the device entry and owned by the device object, its only caller.
//
// Input flows in a circle: the reader threads (MIOReader) call the concrete
// port's readPort and hand every chunk to the owner through
// MIOCallbacks::inputData; the owner strips the printer's automatic status
// blocks out and gives each complete message back with queueInput; read (and
// so writeRead) takes complete messages off that queue.
//
// Locks, in the order they are taken: the owner's device lock, then the port
// lock (held by the concrete port around its handle) or the input lock
// (guards the queue of complete messages). Every wait pumps messages, except
// the serial port's direct read, the Ethernet connect and the parallel port's
// second open attempt.
#pragma once

#include <windows.h>

#include <atomic>
#include <list>
#include <string>

#include "mbytebuffer.h"
#include "mconfig.h"
#include "mrefptr.h"
#include "msync.h"
#include "mtrace.h"
#include "poison.h"

class ModelInfo;
class MIO;
class MIOReader;

// What the device object makes of the printer's status; the ports react to a
// change into Offline (the ones that can re-open close themselves).
enum class DeviceCondition { OK, ErrorOffline, Busy, Offline };

// How a port's reader hands its input to the port's owner.
class MIOCallbacks {
public:
    // A new chunk of raw input (or none: the message time-out passed without
    // input) together with the message being assembled, which belongs to the
    // reader. msSinceLastInput counts from the arrival of the previous chunk.
    // 1 keeps the message in progress, 2 makes the reader discard it.
    virtual int inputData(MIO* port, MByteBuffer* inProgress, MByteBuffer* chunk,
                          int msSinceLastInput) = 0;
    // Milliseconds without input after which a message is complete.
    virtual int getMessageTimeout() = 0;

protected:
    ~MIOCallbacks() = default;
};

// Intervals of the port layer. The product always runs with these defaults;
// only tests shorten them (MIO::setIntervalsForTest), so that none of them
// waits for seconds.
struct MIOIntervals {
    int readerStopWait = 5000;          // each reader thread, at stop
    int ethernetReopenPause = 5000;     // from a close to an automatic re-open
    int ethernetConnectTimeout = 3000;  // connect of the print socket
    int ethernetSendBlocked = 10000;    // a send that keeps answering "would block"
    int ethernetIdlePoll = 1000;        // between two receives while nobody waits for a reply
    int parallelReopenPause = 10000;    // from a failed parallel write to a re-open
    int usbReopenPause = 5000;          // from a failed USB write to a re-open
};

class MIO {
public:
    // Port types as written in "IOType" (compared exactly, case included).
    enum PortType { TYPE_RS232 = 0, TYPE_PARALLEL = 1, TYPE_USB = 2, TYPE_ETHERNET = 3 };

    // Results of openPort.
    enum OpenResult { OPEN_OK = 0, OPEN_NO_PORT = 1, OPEN_BUSY = 2, OPEN_SETUP_FAILED = 3 };

    // Makes the port named by "IOType" and "IOPort" of the device entry and
    // initialises it from the same map. The caller owns the result. Raises
    // MOposException 104 for a missing or unknown type, a type the model does
    // not support, a type whose port this build cannot make, and bad settings.
    static MIO* createIO(const mutil::MConfigMap& config, ModelInfo* model,
                         const mutil::MRefPtr<mutil::MTrace>& trace);

    // 0
    virtual void init(const mutil::MConfigMap& config,
                      const mutil::MRefPtr<mutil::MTrace>& trace) = 0;
    // 1: opens the port and starts the reader; 110, 109, 107 or 111 on failure.
    virtual void open(MIOCallbacks* callbacks);
    // 2: 0, or -2 when the port is closed or the write failed.
    virtual int write(bool handshake, const MByteBuffer& data, int timeoutMs);
    // 3
    virtual int writeHandshake(const MByteBuffer& data, int timeoutMs);
    // 4: the next complete message (at most maxLen bytes of it) or -1.
    virtual int read(MByteBuffer& out, int maxLen, int timeoutMs);
    // 5
    virtual int writeRead(bool handshake, const MByteBuffer& data, int writeTimeoutMs,
                          MByteBuffer& out, int maxLen, int readTimeoutMs);
    // 6
    virtual int writeReadHandshake(const MByteBuffer& data, int writeTimeoutMs, MByteBuffer& out,
                                   int maxLen, int readTimeoutMs);
    // 7
    virtual void devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition);
    // 8
    virtual void soundBeep(int frequency, int duration);
    // 9: from its first step on the port counts as closed, so an exchange of
    // a thread that still holds or waits for the owner's lock fails cleanly
    // instead of reaching the reader that goes here.
    virtual void close();
    // 10: drops every queued message and the message being assembled; false
    // when it could not (the input lock was not taken).
    virtual bool resetInput();
    // 11
    virtual void queueInput(const MByteBuffer& message);
    // 12
    virtual void startIOReader();
    // 13
    virtual void stopIOReader();
    // 14
    virtual void pauseReader(bool on);
    // How many reads of the reader (counted as MIOReader counts them) it
    // takes to have read everything that has reached the port by now: the
    // reads done so far, and one more when input waits at the port unread.
    // False when the port cannot tell (the reader's own count then stands
    // for it). Bounded by timeoutMs.
    virtual bool readsForInputAtPort(unsigned& reads, int timeoutMs);
    // 15: an OpenResult.
    virtual int openPort() = 0;
    // 16: 0 or -1.
    virtual int writePort(bool handshake, const MByteBuffer& data, int timeoutMs) = 0;
    // 17: one direct read, for the open-time query only; bytes appended or -1.
    virtual int readPort2(MByteBuffer& out, int maxLen, int timeoutMs) = 0;
    // 18: the reader's read: bytes appended, or -1 when the port is not on
    // line or the read failed. A negative timeout cancels a waiting read.
    virtual int readPort(MByteBuffer& out, int timeoutMs) = 0;
    // 19
    virtual int closePort() = 0;
    // 20
    virtual bool beep(int frequency, int duration);

    // The base cannot close the port: closing calls the concrete port, which
    // is gone by then. Every concrete destructor closes.
    virtual ~MIO();

    MIO(const MIO&) = delete;
    MIO& operator=(const MIO&) = delete;
    PRAVEX_POISONED_ALLOCATION

    const std::wstring& getIOType() const { return m_ioType; }
    const std::wstring& getIOPort() const { return m_ioPort; }
    const std::wstring& getDisplayName() const { return m_displayName; }
    MIOCallbacks* getCallbacks() const { return m_callbacks; }
    int getSupportFlags() const { return m_supportFlags; }
    const mutil::MRefPtr<mutil::MTrace>& getTrace() const { return m_trace; }
    // True when a message waits, and when that cannot be told (the input
    // lock was not taken): callers take queued input for a failed exchange.
    bool hasQueuedInput();
    // Waits, pumping and up to timeoutMs, until every chunk the reader had
    // read from the port when this was called, and the input that had reached
    // the port unread by then (where the port can tell), has been handed to the owner
    // (a status block in it applied), so that a decision taken next reads
    // the printer's state as it reached the port. At once on the reader's
    // own thread, and when no reader runs or the port closes meanwhile.
    // False when the bound ran out.
    bool settleInput(int timeoutMs);
    // The reader's message thread: it has handed the owner this many chunks
    // since the reader started.
    void inputHandedOver(unsigned count);
    bool isOpen() const { return m_open != 0; }
    int getPortNumber() const { return m_portNumber; }
    ModelInfo* getModel() const { return m_model; }

    // True while a cancel of the reader's read is pending or the reader is
    // being stopped. The stop stays requested until the reader starts again,
    // so a read that starts after the stop was asked for still sees it.
    bool isCancelRequested() const { return m_cancelFlag != 0 || m_readerStopping != 0; }

    static const MIOIntervals& intervals();
    // Test-only: shortens the intervals above. Never called by the product.
    static void setIntervalsForTest(const MIOIntervals& intervals);

protected:
    MIO();

    // Runs the model's statistics query when the model keeps statistics.
    void queryDeviceAtOpen();
    // For the concrete destructors: closes the port (stopping the reader,
    // which still calls the concrete read) and swallows what that raises.
    void closeForDestruction() noexcept;
    // Thread that made the object: the ports that re-open never do it there.
    DWORD getCreatorThread() const { return m_creatorThread; }
    // Waits for an overlapped operation on handle that was cancelled or timed
    // out to end (the system writes into its buffer until then) and collects
    // its byte count; *completed tells whether it ended successfully. The
    // operation's event may be set by others meanwhile, so the operation
    // itself is watched.
    static DWORD collectOverlapped(HANDLE handle, OVERLAPPED* overlapped, bool* completed);

    int m_supportFlags;
    std::wstring m_ioType;
    std::wstring m_ioPort;
    MIOReader* m_reader;
    MIOCallbacks* m_callbacks;
    std::list<mutil::MRefPtr<MByteBuffer>> m_inputQueue;
    mutil::MEvent m_inputAvailable;
    mutil::MMutex m_inputLock;
    std::atomic<int> m_open;
    std::wstring m_displayName;
    int m_portNumber;
    ModelInfo* m_model;
    mutil::MRefPtr<mutil::MTrace> m_trace;
    DWORD m_creatorThread;
    volatile LONG m_cancelFlag;
    mutil::MEvent m_cancelEvent;
    mutil::MMutex m_portLock;
    volatile LONG m_readerStopping;
    // Reads of the concrete port that took input, since the reader started
    // (readsForInputAtPort); written by the reader's port thread alone, under
    // the concrete port's own lock.
    std::atomic<unsigned> m_portReads;
    // What settleInput waits for: the chunks the running reader handed over
    // (written by its message thread alone, reset as a reader starts; a count
    // read and written whole: atomic), and the event it sets after each.
    std::atomic<unsigned> m_inputHandedOver;
    mutil::MEvent m_inputHandedOverEvent;

    // Every entry from the owner checks it in test builds (poison.h).
    poison::Life m_life;

private:
    void raiseOpenFailure(int result);
};
