/*
 * Drives a parallel printer port opened as \\.\LPTn with overlapped I/O, doing all handle work
 * under m_portLock. writePort sends through writeOnce, which bounds a write by the port's time-out
 * plus kWriteHungMs; a failed or short write closes and re-opens the handle and sends the untaken
 * rest once more. readPort starts an overlapped read and waits for it with the lock released,
 * closes and re-opens the handle after every read, and appends four bytes; while m_pauseCount is
 * above zero it reads again every kPausedPollMs. closeHandle ends a pending read and sets
 * m_readAborted so the waiting reader learns of it. queryStatusByte asks the driver for a status
 * byte unless a test hook replaces that call.
 */
#include "mioparallel.h"

#include <mutex>
#include <string>

#include "mexception.h"
#include "mstring.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Size of the read buffer and of each ReadFile request.
const int kChunk = 1024;
// Read period while paused, measured from the start of each read.
const int kPausedPollMs = 50;
// Total read time-out set on the port, and also the wait for a status query before it is
// cancelled.
const DWORD kReadTimeoutMs = 3000;
// Total write time-out set on the port.
const DWORD kWriteTimeoutMs = 2000;
// Beyond the port's own write time-out a write is given up as hung.
const int kWriteHungMs = 5000;
// Control code that queryStatusByte passes to DeviceIoControl to get the status byte.
const DWORD kIoctlParQueryInformation = 0x160004;

// Guards g_statusQuery, which setStatusQueryForTest may change while another thread queries.
std::mutex g_queryMutex;
// Empty by default, in which case queryStatusByte calls DeviceIoControl.
MIOParallel::StatusQuery g_statusQuery;

} // namespace

void MIOParallel::setStatusQueryForTest(const StatusQuery& query)
{
    std::lock_guard<std::mutex> lock(g_queryMutex);
    g_statusQuery = query;
}

MIOParallel::MIOParallel()
    : MIOReopening(L"MIOParallel"), m_handle(INVALID_HANDLE_VALUE), m_readPending(false),
      m_readAborted(false)
{
    // startRead fills m_readOverlapped before each read; until then it stays zero.
    ZeroMemory(&m_readOverlapped, sizeof m_readOverlapped);
}

MIOParallel::~MIOParallel()
{
    closeForDestruction();
}

void MIOParallel::init(const mutil::MConfigMap&, const mutil::MRefPtr<mutil::MTrace>& trace)
{
    const wchar_t* scope = L"MIOParallel.init";
    m_trace = trace;
    try {
        // The port number must lie in 1..kMaxPort; a value outside throws OPOS_E_NOSERVICE, which
        // is traced and rethrown.
        if (m_portNumber < 1 || m_portNumber > kMaxPort)
            throw new MOposException(OPOS_E_NOSERVICE,
                                     "Invalid configData: ioPort <%hs>; must be between 1 and %d",
                                     mutil::toAnsi(m_ioPort).c_str(), kMaxPort);
    } catch (MOposException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Configuration error");
        throw;
    }
    // Example: port 2 gives the device path \\.\LPT2 and the display name Parallel(2).
    mutil::formatW(m_path, L"\\\\.\\LPT%d", m_portNumber);
    mutil::traceFine(m_trace, scope, L" Initializing IO port: Port %d", m_portNumber);
    mutil::formatW(m_displayName, L"Parallel(%d)", m_portNumber);
}

int MIOParallel::openPort()
{
    const wchar_t* scope = L"MIOParallel.openPort";
    mutil::traceFine(m_trace, scope, L"+Opening port %d", m_portNumber);
    mutil::traceFine(m_trace, scope, L"+Opening <%ls>", m_path.c_str());
    MLock lock(m_portLock, -1);

    // Share mode 0 opens the port exclusively; FILE_FLAG_OVERLAPPED is what lets writes, reads and
    // status queries wait with limits and be cancelled.
    HANDLE handle = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        mutil::traceFine(m_trace, scope, L"once portHandle == INVALID_HANDLE_VALUE lastError=%d",
                         static_cast<int>(GetLastError()));
        // A plain sleep: the port lock is held, nothing may re-enter here.
        Sleep(100);
        // One retry after 100 ms; if it fails too, OPEN_SETUP_FAILED is returned and m_handle is
        // left as it was.
        handle = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            mutil::traceFine(m_trace, scope,
                             L"twice portHandle == INVALID_HANDLE_VALUE lastError=%d",
                             static_cast<int>(GetLastError()));
            return OPEN_SETUP_FAILED;
        }
    }
    mutil::traceFine(m_trace, scope, L"portHandle 0x%X", static_cast<unsigned>(
                                                             reinterpret_cast<UINT_PTR>(handle)));

    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) {
        mutil::traceFine(m_trace, scope, L"!GetCommTimeouts");
        CloseHandle(handle);
        return OPEN_SETUP_FAILED;
    }
    // A read ends after kReadTimeoutMs in total and a write after kWriteTimeoutMs, with no part
    // that grows with the length.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!SetCommTimeouts(handle, &timeouts)) {
        mutil::traceFine(m_trace, scope, L"!SetCommTimeouts");
        CloseHandle(handle);
        return OPEN_SETUP_FAILED;
    }

    // m_handle and the online state change only after every step succeeded; an earlier failure
    // closes the local handle instead.
    m_handle = handle;
    InterlockedExchange(&m_state, STATE_ONLINE);
    InterlockedExchange(&m_cancelFlag, 0);
    mutil::traceFine(m_trace, scope, L"-Succeeded");
    return OPEN_OK;
}

void MIOParallel::closeHandle()
{
    if (m_handle != INVALID_HANDLE_VALUE) {
        // m_readPending is true only between startRead and the reader's collect of the result.
        if (m_readPending) {
            // The reader waits on this handle without the lock: its read is
            // ended here, and the reader learns that it was.
            CancelIoEx(m_handle, &m_readOverlapped);
            bool completed = false;
            // Waits for the cancelled read to end, so the OVERLAPPED and m_readBuffer are no
            // longer in use when the handle closes.
            collectOverlapped(m_handle, &m_readOverlapped, &completed);
            m_readPending = false;
            m_readAborted = true;
        }
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    // Restarted even when no handle was open, so the re-open pause always counts from the latest
    // close.
    m_closeTime.start();
}

int MIOParallel::closePort()
{
    const wchar_t* scope = L"MIOParallel.closePort";
    MLock lock(m_portLock, -1);
    // States above STATE_FAILED, reopening or online, hold an open handle; in every case the state
    // ends as STATE_CLOSED.
    if (m_state > STATE_FAILED) {
        closeHandle();
        mutil::traceFine(m_trace, scope, L"*Port closed");
    } else {
        mutil::traceFine(m_trace, scope, L"*Port not open");
        m_closeTime.start();
    }
    InterlockedExchange(&m_state, STATE_CLOSED);
    return 0;
}

bool MIOParallel::writeOnce(const unsigned char* bytes, int length, DWORD& written, DWORD& error)
{
    written = 0;
    error = 0;
    // Fails with ERROR_INVALID_HANDLE when an earlier failed re-open left no handle.
    if (m_handle == INVALID_HANDLE_VALUE) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof overlapped);
    overlapped.hEvent = m_writeEvent.handle();
    // Reset before WriteFile so an old signal cannot end the wait early.
    m_writeEvent.reset();
    bool ok;
    if (WriteFile(m_handle, bytes, static_cast<DWORD>(length), nullptr, &overlapped)) {
        // A write that completes at once still takes its byte count from GetOverlappedResult,
        // without waiting.
        ok = GetOverlappedResult(m_handle, &overlapped, &written, FALSE) != FALSE;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        // The port's write time-out ends the write; a driver that does not
        // keep to it is cut off a little later.
        if (m_writeEvent.wait(static_cast<int>(kWriteTimeoutMs) + kWriteHungMs) <= 0)
            CancelIoEx(m_handle, &overlapped);
        // After 2000 + 5000 = 7000 ms with no completion the write is cancelled;
        // collectOverlapped's return is taken as the bytes written, and completed tells whether
        // the write succeeded.
        bool completed = false;
        written = collectOverlapped(m_handle, &overlapped, &completed);
        ok = completed;
    } else {
        ok = false;
    }
    // error stays 0 on success.
    if (!ok) error = GetLastError();
    return ok;
}

int MIOParallel::writePort(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MIOParallel.writePort";
    mutil::traceFine(m_trace, scope, L"*writePort");

    // A closed port is refused before waiting for the lock; STATE_FAILED is only judged under the
    // lock.
    if (m_state == STATE_CLOSED) {
        mutil::traceFine(m_trace, scope, L"*Not open");
        return -1;
    }

    // Every read closes and re-opens the handle under the port lock: the state is read only
    // once that is over, so a write that meets a read's re-open does not fail as "not open".
    mutil::traceFine(m_trace, scope, L"write before locker");
    MLock lock(m_portLock, -1);
    mutil::traceFine(m_trace, scope, L"write after locker");
    if (m_state == STATE_FAILED) {
        // A failed port is re-opened only once mayReopen allows it under parallelReopenPause;
        // reopenAndWrite then re-opens and writes.
        if (!mayReopen(intervals().parallelReopenPause)) {
            mutil::traceFine(m_trace, scope, L"*Not open");
            return -1;
        }
        mutil::traceFine(m_trace, scope,
                         L"*WaitTimeUntil GetCurrentThreadId WaitTimeUntil GetCurrentThreadId");
        return reopenAndWrite(handshake, data, timeoutMs);
    }
    if (m_state != STATE_ONLINE && m_state != STATE_REOPENING) {
        // Closed by someone else while this write waited for the lock.
        mutil::traceFine(m_trace, scope, L"*Not open");
        return -1;
    }

    const unsigned char* bytes = data.getData();
    const int length = data.getLength();
    DWORD written = 0;
    DWORD error = 0;
    bool ok = writeOnce(bytes, length, written, error);
    mutil::traceFine(m_trace, scope, L"after WriteFile portHandle 0x%x",
                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_handle)));
    // Example: 100 bytes with 60 written counts as a failure, with ERROR_WRITE_FAULT.
    if (ok && static_cast<int>(written) < length) {
        // Success with fewer bytes: the printer stopped taking them. The rest
        // is not printed, so the write has failed.
        ok = false;
        error = ERROR_WRITE_FAULT;
    }

    if (!ok) {
        // A failed write re-opens at once, without the re-open pause; openPort sets STATE_ONLINE
        // itself when it succeeds.
        closeHandle();
        InterlockedExchange(&m_state, STATE_FAILED);
        if (openPort() != OPEN_OK) {
            mutil::traceFine(m_trace, scope, L"*Auto reopen failed");
            InterlockedExchange(&m_state, STATE_FAILED);
            m_closeTime.start();
            mutil::traceFine(m_trace, scope, L"-%d - Error Code ", 0);
            return -1;
        }
        InterlockedExchange(&m_state, STATE_ONLINE);
        mutil::traceFine(m_trace, scope, L"-Auto reopen: Success");
        // Only what the printer has not taken yet goes again.
        DWORD already = written < static_cast<DWORD>(length) ? written : 0;
        DWORD more = 0;
        ok = writeOnce(bytes + already, length - static_cast<int>(already), more, error);
        written = already + more;
        // A short second write fails too.
        if (ok && static_cast<int>(written) < length) {
            ok = false;
            error = ERROR_WRITE_FAULT;
        }
        if (!ok) {
            mutil::traceFine(m_trace, scope,
                             L"*Failed write twice,so autoclosing port:portHandle 0x%x,require "
                             L"length:%d,wrote length:%d,error:%d",
                             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_handle)), length,
                             static_cast<int>(written), static_cast<int>(error));
            // After a second failure the port stays failed, and readPort with -1 asks the reader
            // to stop.
            closeHandle();
            InterlockedExchange(&m_state, STATE_FAILED);
            MByteBuffer scratch;
            readPort(scratch, -1);
        }
    }
    if (ok)
        mutil::traceFine(m_trace, scope,
                         L"*Success write,portHandle 0x%x,require length:%d,wrote length:%d",
                         static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_handle)), length,
                         static_cast<int>(written));
    mutil::traceFine(m_trace, scope, L"-%d - Error Code ", ok ? 1 : 0);
    return ok ? 0 : -1;
}

int MIOParallel::readPort2(MByteBuffer&, int, int)
{
    return 0;
}

bool MIOParallel::startRead(DWORD& error)
{
    error = 0;
    // Zeroed so that bytes past a short read are zeros when readPort appends four.
    ZeroMemory(m_readBuffer, sizeof m_readBuffer);
    ZeroMemory(&m_readOverlapped, sizeof m_readOverlapped);
    // One event serves both the completion and a cancel or pause request.
    m_readOverlapped.hEvent = m_cancelEvent.handle();
    m_readAborted = false;
    // A read that completes at once is still marked pending, so readPort collects it the same way
    // as a pending one.
    if (ReadFile(m_handle, m_readBuffer, kChunk, nullptr, &m_readOverlapped)) {
        m_readPending = true;
        return true;
    }
    error = GetLastError();
    // Any other error means no read was started; m_readPending stays false and readPort treats the
    // read as failed.
    if (error != ERROR_IO_PENDING) return false;
    error = 0;
    m_readPending = true;
    return true;
}

void MIOParallel::waitForRead()
{
    for (;;) {
        // Returns on completion or on a cancel; a pause request also signals the event but does
        // not end the wait.
        if (HasOverlappedIoCompleted(&m_readOverlapped) || isCancelRequested()) return;
        // No limit is needed here: the port's total read time-out ends the read, and that signals
        // the event.
        m_cancelEvent.wait(-1);
        if (HasOverlappedIoCompleted(&m_readOverlapped) || isCancelRequested()) return;
        // A pause request: the read goes on. A completion that came as the
        // event was reset shows in the check above on the next pass.
        m_cancelEvent.reset();
    }
}

int MIOParallel::readPort(MByteBuffer& out, int timeoutMs)
{
    const wchar_t* scope = L"MIOParallel.readPort";
    // cancelRequest decides from timeoutMs whether this call only posts a cancel; if so it returns
    // 0 before taking any lock.
    if (cancelRequest(timeoutMs)) return 0;
    if (m_state != STATE_ONLINE) {
        mutil::traceFine(m_trace, scope, L"*Not online");
        // The one-second sleep stops a caller that loops on -1 from spinning.
        mutil::pumpingSleep(1000);
        return -1;
    }
    mutil::traceFine(m_trace, scope, L"+Timeout %d", timeoutMs);
    mutil::traceFine(m_trace, scope, L"read before locker");
    // The lock is taken and released by hand, not through MLock, because it is given up around
    // each wait; every way out of the loop holds it again for the release at the end.
    m_portLock.wait(-1);
    mutil::traceFine(m_trace, scope, L"read after locker");

    bool failed = false;
    if (m_state != STATE_ONLINE) {
        mutil::traceFine(m_trace, scope, L"*Read cancelled because not online");
    } else {
        for (;;) {
            mutil::traceFine(m_trace, scope, L"*timer Start");
            mutil::MTimer pollTime;
            pollTime.start();

            DWORD error = 0;
            DWORD count = 0;
            bool readOk = startRead(error);
            bool cancelled = false;
            if (readOk) {
                // Released during the wait so writes, closes and status queries can run while the
                // read is pending.
                m_portLock.release();
                waitForRead();
                m_portLock.wait(-1);
                if (m_readAborted) {
                    // The port was closed under the read; whoever closed it set
                    // the state.
                    m_readAborted = false;
                    mutil::traceFine(m_trace, scope, L"*Read cancelled because not online");
                    break;
                }
                // Not done after the wait means a cancel, so the read is cancelled and its result
                // collected below.
                if (!HasOverlappedIoCompleted(&m_readOverlapped)) {
                    cancelled = true;
                    CancelIoEx(m_handle, &m_readOverlapped);
                }
                bool completed = false;
                // collectOverlapped's return is the byte count; completed false means the read
                // failed.
                count = collectOverlapped(m_handle, &m_readOverlapped, &completed);
                m_readPending = false;
                if (!completed) {
                    error = GetLastError();
                    // A read that times out without a byte fails under Wine
                    // with ERROR_TIMEOUT; it only means "nothing came".
                    readOk = error == ERROR_TIMEOUT && count == 0;
                    // Aborted by this call's own cancel, so it is not an error.
                    if (error == ERROR_OPERATION_ABORTED && cancelled) readOk = true;
                }
            }
            if (readOk)
                mutil::traceFine(m_trace, scope, L"*ReadFile TRUE portHandle 0x%x",
                                 static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_handle)));
            else
                mutil::traceFine(m_trace, scope, L"*ReadFile FALSE:0x%x portHandle 0x%x",
                                 static_cast<unsigned>(error),
                                 static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_handle)));

            // A cancel with no bytes ends without re-opening; a read that completed with bytes
            // just as the cancel came still goes on below.
            if (cancelled && count == 0) {
                // Stopped by request: the handle stays as it is.
                mutil::traceFine(m_trace, scope, L"*Read cancelled by request");
                break;
            }

            // Whatever the read gave, the port is opened anew for the next one.
            closeHandle();
            InterlockedExchange(&m_state, STATE_FAILED);
            // A failed re-open leaves STATE_FAILED and returns -1; the bytes just read are not
            // appended.
            if (openPort() != OPEN_OK) {
                mutil::traceFine(m_trace, scope, L"*Auto reopen failed");
                m_portLock.release();
                return -1;
            }
            InterlockedExchange(&m_state, STATE_ONLINE);
            mutil::traceFine(m_trace, scope, L"*After SetCommTimeouts");

            // A read error returns -1, even when out already holds bytes.
            if (!readOk) {
                mutil::traceFine(m_trace, scope, L"*Error - 0x%X (%d chars)",
                                 static_cast<unsigned>(error), static_cast<int>(count));
                failed = true;
                break;
            }
            // Nothing came within the read time-out, so the call returns what out holds.
            if (count == 0) {
                mutil::traceFine(m_trace, scope, L"*less equal zero Added %d chars %x,%x,%x,%x", 0,
                                 m_readBuffer[0], m_readBuffer[1], m_readBuffer[2],
                                 m_readBuffer[3]);
                break;
            }
            if (count > static_cast<DWORD>(kChunk)) {
                mutil::traceFine(m_trace, scope,
                                 L"*ReadStatus returned too big a number (%d) - DLL bug!",
                                 static_cast<int>(count));
                count = kChunk;
            }
            // Four bytes whatever came: the rest of the zeroed buffer fills a
            // short read.
            out.append(m_readBuffer, 0, 4);
            mutil::traceFine(m_trace, scope, L"####%d", static_cast<int>(m_pauseCount));
            // Example: a one-byte read appends that byte and three zeros. When not paused, one
            // read ends the call; when paused, the loop reads again.
            if (m_pauseCount <= 0) break;

            mutil::traceFine(m_trace, scope, L"*not equal zero Added %d chars %x,%x,%x,%x",
                             static_cast<int>(count), m_readBuffer[0], m_readBuffer[1],
                             m_readBuffer[2], m_readBuffer[3]);
            m_portLock.release();
            // Waits out the rest of the kPausedPollMs period counted from the start of this read,
            // waking early on a cancel; a read that took 20 ms leaves 30 ms.
            if (!isCancelRequested()) m_cancelEvent.wait(pollTime.remaining(kPausedPollMs));
            if (isCancelRequested()) {
                mutil::traceFine(m_trace, scope, L"*Read cancelled by request");
                // The lock is taken again so the release after the loop stays matched.
                m_portLock.wait(-1);
                break;
            }
            // Clears a signal from a pause change before the next read uses the event for its
            // completion.
            m_cancelEvent.reset();
            mutil::traceFine(m_trace, scope, L"read before locker");
            m_portLock.wait(-1);
            mutil::traceFine(m_trace, scope, L"read after locker");
            // A close or failure during the wait stops the loop.
            if (m_state != STATE_ONLINE) {
                mutil::traceFine(m_trace, scope, L"*Read cancelled because not online");
                break;
            }
        }
    }

    m_portLock.release();
    // Cleared so an old cancel does not end the next read.
    InterlockedExchange(&m_cancelFlag, 0);
    m_cancelEvent.reset();
    mutil::traceFine(m_trace, scope, L"*After ResetEvent");
    if (failed) {
        mutil::traceFine(m_trace, scope, L"-Returning -1");
        return -1;
    }
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out,
                      out.dumpLength(m_trace, MTraceLevel::FINEST, 32), L"-Returning ");
    return out.getLength();
}

bool MIOParallel::settledOnline()
{
    // Taking the lock waits for any close and re-open that a read or write is doing, so the brief
    // STATE_FAILED between the two is not seen.
    MLock lock(m_portLock, -1);
    return m_state == STATE_ONLINE;
}

bool MIOParallel::queryStatusByte(unsigned char& byte)
{
    byte = 0;
    MLock lock(m_portLock, -1);
    if (m_state != STATE_ONLINE || m_handle == INVALID_HANDLE_VALUE) return false;
    // Copied under g_queryMutex so the query itself runs without holding it.
    StatusQuery query;
    {
        std::lock_guard<std::mutex> seam(g_queryMutex);
        query = g_statusQuery;
    }
    bool ok;
    if (query) {
        ok = query(m_handle, byte);
    } else {
        OVERLAPPED overlapped;
        ZeroMemory(&overlapped, sizeof overlapped);
        mutil::MEvent done;
        overlapped.hEvent = done.handle();
        DWORD returned = 0;
        if (DeviceIoControl(m_handle, kIoctlParQueryInformation, nullptr, 0, &byte, 1, &returned,
                            &overlapped)) {
            // Success needs exactly one byte returned.
            ok = GetOverlappedResult(m_handle, &overlapped, &returned, FALSE) && returned == 1;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            // Waits kReadTimeoutMs, then cancels; collectOverlapped waits for the request to end.
            if (done.wait(static_cast<int>(kReadTimeoutMs)) <= 0) CancelIoEx(m_handle, &overlapped);
            bool completed = false;
            returned = collectOverlapped(m_handle, &overlapped, &completed);
            ok = completed && returned == 1;
        } else {
            ok = false;
        }
    }
    // On every failure the caller gets byte 0.
    if (!ok) byte = 0;
    return ok;
}
