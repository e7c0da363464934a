/*
 * Drives a serial port "\\.\COMn". init checks the configuration and derives the time one
 * character takes on the line. openPort opens the port for overlapped I/O and sets up the line and
 * its flow control. writePort sends data in pieces through writePortEx, with an optional DSR
 * handshake and a time-out. readPort gathers a reply byte by byte until the line pauses, and
 * readPort2 does a single timed block read. A negative read time-out sets the cancel flag and
 * m_cancelEvent, which is also the event of every read's OVERLAPPED; the port lock guards the
 * handle.
 */
#include "miors232.h"

#include <climits>
#include <string>

#include "mexception.h"
#include "mstring.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Valid COM port numbers are 1 to 40.
const int kMaxPort = 40;
// Gap after which a reply that trickles in counts as finished.
const int kByteGapMs = 20;

std::string narrow(const std::wstring& text)
{
    if (text.empty()) return std::string();
    // Room for two bytes per wide character plus one; a non-positive count from wideToMb gives an
    // empty string.
    std::string out(text.size() * 2 + 1, '\0');
    int n = mutil::wideToMb(&out[0], text.c_str(), static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace

MIORS232::MIORS232()
    : m_portOpen(0), m_baudRate(9600), m_dataBits(8), m_parity(NOPARITY), m_stopBits(ONESTOPBIT),
      m_characterTime(0), m_handle(INVALID_HANDLE_VALUE)
{
}

MIORS232::~MIORS232()
{
    closeForDestruction();
}

void MIORS232::init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace)
{
    const wchar_t* scope = L"MIORS232.init";
    m_trace = trace;
    try {
        // Checked before any line setting is read; a bad number ends init with OPOS_E_NOSERVICE,
        // like every check below.
        if (m_portNumber < 1 || m_portNumber > kMaxPort)
            throw new MOposException(OPOS_E_NOSERVICE, "Invalid ioPort <%hs>: Must be between 1 and %d",
                                     narrow(m_ioPort).c_str(), kMaxPort);

        m_baudRate = config.getInt(L"BaudRate", 9600);
        // Only a lower bound is checked; any rate from 9600 upward is accepted.
        if (m_baudRate < 9600)
            throw new MOposException(OPOS_E_NOSERVICE, "Invalid baudRate %d: Must be at least 9600",
                                     m_baudRate);

        m_dataBits = config.getInt(L"DataBits", 8);
        if (m_dataBits != 7 && m_dataBits != 8)
            throw new MOposException(OPOS_E_NOSERVICE, "Invalid dataBits %d: Must be 7 or 8",
                                     m_dataBits);

        std::wstring parity;
        config.getString(parity, L"Parity", L"None");
        // Only the first letter counts, in any case, so "even", "E" and "Odd" all pass; an empty
        // value becomes L'\0' and fails.
        wchar_t first = parity.empty() ? L'\0' : static_cast<wchar_t>(towupper(parity[0]));
        if (first == L'N')
            m_parity = NOPARITY;
        else if (first == L'O')
            m_parity = ODDPARITY;
        else if (first == L'E')
            m_parity = EVENPARITY;
        else
            throw new MOposException(OPOS_E_NOSERVICE,
                                     "Invalid parity <%hs>: Must begin with N, E, or O",
                                     narrow(parity).c_str());

        int stopBits = config.getInt(L"StopBits", 1);
        if (stopBits != 1 && stopBits != 2)
            throw new MOposException(OPOS_E_NOSERVICE, "Invalid stopBits %d: Must be 1 or 2",
                                     stopBits);
        m_stopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;

        int bits = 1 + m_dataBits + (m_parity != NOPARITY ? 1 : 0) + stopBits;
        // Character time in microseconds: a start bit, the data bits, an optional parity bit and
        // the stop bits. Example: 9600 baud, 8N1 is 10 bits, and 10*1000000/9600 = 1041.
        m_characterTime = bits * 1000000 / m_baudRate;

        mutil::traceFine(m_trace, scope,
                         L" Initializing IO port: Port %d, BaudRate %d, DataBits %d, Parity %ls, "
                         L"StopBits %d",
                         m_portNumber, m_baudRate, m_dataBits, parity.c_str(), stopBits);
        mutil::formatW(m_displayName, L"RS232(%d)", m_portNumber);
    } catch (MOposException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Configuration error");
        // Rethrows the same pointer after tracing it; the caller owns it.
        throw;
    }
}

int MIORS232::defaultWriteTimeout(int length) const
{
    // Five times the line time of the bytes in ms, plus 2000; long long keeps length times
    // character time from overflowing int. Example: 100 bytes at 1041 gives 520 + 2000 = 2520 ms.
    return static_cast<int>(static_cast<long long>(length) * m_characterTime * 5 / 1000) + 2000;
}

bool MIORS232::setTimeouts(int t)
{
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = kByteGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    // A one-byte read ends when its byte arrives or after t ms with count 0. Write time-outs are
    // zero, so a write is bounded only by writePortEx's own wait.
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(t);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(m_handle, &timeouts)) {
        mutil::traceFine(m_trace, L"MIORS232.setTimeouts", L"*Failed - GetLastError=%d",
                         static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

int MIORS232::openPort()
{
    const wchar_t* scope = L"MIORS232.openPort";
    std::wstring path;
    mutil::formatW(path, L"\\\\.\\COM%d", m_portNumber);
    mutil::traceFine(m_trace, scope, L"+Opening <%ls>", path.c_str());
    // Closes any earlier handle first, so opening twice does not keep the old handle open.
    closePort();

    // Share mode 0 opens the port exclusively; a port held elsewhere fails with another error and
    // maps to OPEN_BUSY.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        mutil::traceFine(m_trace, scope, L"-Failed CreateFile - GetLastError=%d",
                         static_cast<int>(error));
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? OPEN_NO_PORT
                                                                                : OPEN_BUSY;
    }

    MLock lock(m_portLock, -1);
    m_handle = handle;
    // The cancel flag is cleared so a cancel left from the old handle cannot end the first read on
    // this one.
    InterlockedExchange(&m_cancelFlag, 0);

    // Reads GetLastError before tracing can change it, closes the handle and answers
    // OPEN_SETUP_FAILED; m_portOpen stays 0.
    auto fail = [&](const wchar_t* message, bool withError) {
        DWORD error = GetLastError();
        if (withError)
            mutil::traceFine(m_trace, scope, message, static_cast<int>(error));
        else
            mutil::traceFine(m_trace, scope, message);
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return static_cast<int>(OPEN_SETUP_FAILED);
    };

    if (!SetCommMask(m_handle, EV_RXCHAR | EV_TXEMPTY | EV_DSR | EV_ERR))
        return fail(L"-Failed SetCommMask - GetLastError=%d", true);
    if (!SetupComm(m_handle, 100, 4000)) return fail(L"-Failed SetupComm - GetLastError=%d", true);
    // Drops anything left in the driver's queues from before the open.
    if (!PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return fail(L"-Failed PurgeComm - GetLastError=%d", true);
    // Reads have no overall time limit until readPort2 or readPort changes it.
    if (!setTimeouts(INT_MAX)) return fail(L"-Failed setTimeouts", false);

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current DCB, so fields not set here keep their values.
    if (!GetCommState(m_handle, &dcb)) return fail(L"-Failed GetCommState - GetLastError=%d", true);
    dcb.BaudRate = static_cast<DWORD>(m_baudRate);
    dcb.ByteSize = static_cast<BYTE>(m_dataBits);
    dcb.Parity = static_cast<BYTE>(m_parity);
    dcb.StopBits = static_cast<BYTE>(m_stopBits);
    dcb.fParity = m_parity != NOPARITY;
    // The driver sends only while DSR is high. DTR is raised, RTS is held low, and CTS and
    // XON/XOFF play no part.
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // A line error does not stop later reads and writes.
    dcb.fAbortOnError = FALSE;
    // fBinary, fTXContinueOnXoff and fErrorChar stay as the driver has them.
    if (!SetCommState(m_handle, &dcb)) return fail(L"-Failed SetCommState - GetLastError=%d", true);

    // The port counts as open only after every setup step succeeded.
    m_portOpen = 1;
    mutil::traceFine(m_trace, scope, L"-Succeeded");
    return OPEN_OK;
}

int MIORS232::closePort()
{
    const wchar_t* scope = L"MIORS232.closePort";
    MLock lock(m_portLock, -1);
    // Either sign of an open port is enough; both are cleared, and the answer is always 0.
    if (m_portOpen || m_handle != INVALID_HANDLE_VALUE) {
        mutil::traceFine(m_trace, scope, L"*Port closed");
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        m_portOpen = 0;
    } else {
        mutil::traceFine(m_trace, scope, L"*Port not open");
    }
    return 0;
}

int MIORS232::writePort(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MIORS232.writePort";
    mutil::traceFine(m_trace, scope, L"+Handshake %ls, Timeout %d; ",
                     handshake ? L"True" : L"False", timeoutMs);
    int length = data.getLength();
    // An empty write fails with -1.
    if (length == 0) {
        mutil::traceFine(m_trace, scope, L"+looptimes %d, bStatus end %d", 0, -1);
        return -1;
    }
    // Rounds up: a length of 2*kPieceSize+1 gives 3 pieces, the last of one byte.
    int loops = (length + kPieceSize - 1) / kPieceSize;
    for (int i = 0; i < loops; ++i) {
        int offset = i * kPieceSize;
        int count = length - offset < kPieceSize ? length - offset : kPieceSize;
        MByteBuffer piece(data.getData() + offset, count);
        mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &piece,
                          piece.dumpLength(m_trace, MTraceLevel::FINEST, 32),
                          L"+looptimes %d, i %d; outDataEx data ", loops, i);
        // Each piece gets the full time-out on its own. The first failing piece ends the write,
        // and pieces already sent stay sent.
        if (writePortEx(handshake, piece, timeoutMs) == -1) {
            mutil::traceFine(m_trace, scope, L"+looptimes %d, i %d; bStatus %d", loops, i, -1);
            return -1;
        }
    }
    mutil::traceFine(m_trace, scope, L"+looptimes %d, bStatus end %d", loops, 0);
    return 0;
}

DWORD MIORS232::collectCancelled(OVERLAPPED* overlapped, bool* completed)
{
    return collectOverlapped(m_handle, overlapped, completed);
}

int MIORS232::writePortEx(bool handshake, const MByteBuffer& piece, int timeoutMs)
{
    const wchar_t* scope = L"MIORS232.writePortEx";
    // Checked without the lock to skip the handshake on a closed port; it is checked again under
    // the lock, since a close may come during the handshake.
    if (!m_portOpen) {
        mutil::traceFine(m_trace, scope, L"*Not open");
        return -1;
    }
    int length = piece.getLength();
    int t = timeoutMs == -1 ? defaultWriteTimeout(length) : timeoutMs;
    mutil::traceFine(m_trace, scope, L"+Handshake %ls, Timeout %d(%d); ",
                     handshake ? L"True" : L"False", t, timeoutMs);
    mutil::MTimer timer;
    timer.start();

    if (handshake) {
        // Polls DSR every 250 ms with pumping sleeps. Time spent here counts against t, so the
        // write waits only for the remainder.
        for (;;) {
            DWORD status = 0;
            // A status that cannot be read (a pty, for one) is not "DSR low".
            if (!GetCommModemStatus(m_handle, &status) || (status & MS_DSR_ON)) break;
            if (timer.elapsed() >= t) {
                mutil::traceFine(m_trace, scope,
                                 L"-%ls - Timed out with DSR low:ElapsedTime= %d >= outTimeout = %d",
                                 L"Failed", timer.elapsed(), t);
                return -1;
            }
            mutil::pumpingSleep(250);
        }
    }

    MLock lock(m_portLock, -1);
    if (!m_portOpen) {
        mutil::traceFine(m_trace, scope, L"*Not open");
        return -1;
    }
    bool ok = false;
    DWORD written = 0;
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof overlapped);
    overlapped.hEvent = m_writeEvent.handle();
    // The event is reset before WriteFile, so an earlier set cannot end this wait early.
    m_writeEvent.reset();

    if (WriteFile(m_handle, piece.getData(), static_cast<DWORD>(length), nullptr, &overlapped)) {
        ok = GetOverlappedResult(m_handle, &overlapped, &written, FALSE) != FALSE;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        int rest = timer.remaining(t);
        // Success needs both the event and a completed operation; any other outcome takes the
        // cancel path.
        if (m_writeEvent.wait(rest) > 0 && HasOverlappedIoCompleted(&overlapped)) {
            ok = GetOverlappedResult(m_handle, &overlapped, &written, FALSE) != FALSE;
        } else {
            mutil::traceFine(m_trace, scope, L" Timeout; purging/cancelling");
            // Discards the rest of the transmit queue and cancels the write; collecting its end
            // keeps the stack OVERLAPPED and the piece alive until the driver is done.
            PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
            BOOL cancelled = CancelIo(m_handle);
            DWORD error = GetLastError();
            bool completed = false;
            // The piece and the OVERLAPPED must outlive the operation.
            written = collectCancelled(&overlapped, &completed);
            mutil::traceFine(m_trace, scope, L" CancelIo %ls; GLE %u",
                             cancelled ? L"True" : L"False", static_cast<unsigned>(error));
            ok = false;
        }
    }

    if (ok && handshake) {
        DWORD status = 0;
        // DSR low right after the write fails the piece, even though its bytes went out.
        if (GetCommModemStatus(m_handle, &status) && !(status & MS_DSR_ON)) {
            mutil::traceFine(m_trace, scope, L" DSR low detected after write");
            ok = false;
        }
    }
    // A short write fails: 3 of 5 bytes gives -1.
    if (ok && static_cast<int>(written) < length) ok = false;

    mutil::traceFine(m_trace, scope, L"-%ls - Wrote %d", ok ? L"Success" : L"Failed",
                     static_cast<int>(written));
    return ok ? 0 : -1;
}

// True, with *result set, when no read may start. A closed port answers -1, even to a cancel; a
// negative time-out requests a cancel and answers 0.
bool MIORS232::endsBeforeRead(const wchar_t* scope, int timeoutMs, int* result)
{
    if (!m_portOpen) {
        mutil::traceFine(m_trace, scope, L"*Not open");
        *result = -1;
        return true;
    }
    if (timeoutMs < 0) {
        mutil::traceFine(m_trace, scope, L"*Cancelling read");
        InterlockedExchange(&m_cancelFlag, 1);
        m_cancelEvent.set();
        *result = 0;
        return true;
    }
    return false;
}

int MIORS232::readPort(MByteBuffer& out, int timeoutMs)
{
    const wchar_t* scope = L"MIORS232.readPort";
    int early = 0;
    if (endsBeforeRead(scope, timeoutMs, &early)) return early;
    mutil::traceFine(m_trace, scope, L"+Timeout %d", timeoutMs);
    out.clear();

    // Example: time-out 100 gives a 20 ms gap; time-out 5 gives 5.
    int gap = timeoutMs < kByteGapMs ? timeoutMs : kByteGapMs;
    // The first byte is waited for without a time limit until it comes or a cancel arrives;
    // timeoutMs bounds only the gaps after it.
    setTimeouts(INT_MAX);
    for (;;) {
        unsigned char byte = 0;
        DWORD count = 0;
        OVERLAPPED overlapped;
        ZeroMemory(&overlapped, sizeof overlapped);
        // One event serves both the completion and a cancel request.
        overlapped.hEvent = m_cancelEvent.handle();

        // Reads one byte per ReadFile, so each gap can be timed.
        if (!ReadFile(m_handle, &byte, 1, nullptr, &overlapped)) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                mutil::traceFine(m_trace, scope, L"*Read start failed - GetLastError=%d",
                                 static_cast<int>(error));
                // After a start failure, the 250 ms pause keeps a calling loop from spinning; the
                // bytes gathered so far are returned.
                mutil::pumpingSleep(250);
                InterlockedExchange(&m_cancelFlag, 0);
                break;
            }
            // Starting the read reset the event: a cancel asked for before that
            // shows only in the flags, so look at them before waiting.
            int waited = isCancelRequested() ? 0 : m_cancelEvent.wait(-1);
            // Ends the read on a cancel, on a failed wait, or on an event set while the read has
            // not completed.
            if (isCancelRequested() || waited <= 0 || !HasOverlappedIoCompleted(&overlapped)) {
                {
                    // CancelIo runs under the port lock; its end is collected outside it.
                    MLock lock(m_portLock, -1);
                    mutil::traceFine(m_trace, scope, L"*Read cancelled %ls",
                                     isCancelRequested()
                                         ? L"by reqeust"
                                         : L"unexpectedly -- input event set but input not complete");
                    CancelIo(m_handle);
                }
                bool completed = false;
                count = collectCancelled(&overlapped, &completed);
                // A byte that arrived as the read was cancelled is kept.
                if (completed && count == 1) out.append(byte);
                // The flag is cleared, so one cancel ends only one read.
                InterlockedExchange(&m_cancelFlag, 0);
                break;
            }
        }
        if (!GetOverlappedResult(m_handle, &overlapped, &count, FALSE)) break;  // 1460: no byte
        // A read that ran out its gap time with no byte ends the reply.
        if (count == 0) break;
        out.append(byte);
        // After the first byte the time-outs switch to the gap.
        if (out.getLength() == 1) setTimeouts(gap);
    }
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out,
                      out.dumpLength(m_trace, MTraceLevel::FINEST, 32), L"-Returning ");
    // 0 when the read was cancelled before any byte came.
    return out.getLength();
}

int MIORS232::readPort2(MByteBuffer& out, int maxLen, int timeoutMs)
{
    const wchar_t* scope = L"MIORS232.readPort2";
    int early = 0;
    if (endsBeforeRead(scope, timeoutMs, &early)) return early;
    mutil::traceFine(m_trace, scope, L"+Timeout %d", timeoutMs);
    out.clear();
    // One block read, bounded in total by timeoutMs.
    setTimeouts(timeoutMs);
    // maxLen below 9 reads only 2 bytes: maxLen 4 gives 2, maxLen 20 gives 20.
    int length = maxLen < 9 ? 2 : maxLen;
    MByteBuffer buffer(length);
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof overlapped);
    overlapped.hEvent = m_cancelEvent.handle();
    DWORD count = 0;
    bool completed = false;

    if (ReadFile(m_handle, buffer.getData(), static_cast<DWORD>(length), nullptr, &overlapped)) {
        completed = GetOverlappedResult(m_handle, &overlapped, &count, FALSE) != FALSE;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        // The one wait of the port layer that does not pump: the reader threads
        // are not running yet and nothing else may enter here.
        DWORD waited = WaitForSingleObject(m_cancelEvent.handle(), static_cast<DWORD>(timeoutMs));
        if (waited == WAIT_OBJECT_0 && HasOverlappedIoCompleted(&overlapped)) {
            completed = GetOverlappedResult(m_handle, &overlapped, &count, FALSE) != FALSE;
        } else {
            // Not done in time: the read is cancelled and its end collected
            // before its buffer goes.
            CancelIo(m_handle);
            count = collectCancelled(&overlapped, &completed);
            // Bytes that a cancelled read still got are dropped here, unlike in readPort.
            completed = false;
        }
    } else {
        mutil::traceFine(m_trace, scope, L"*Read start failed - GetLastError=%d",
                         static_cast<int>(GetLastError()));
        return 0;
    }
    // 0 on a time-out, on a failure or when no byte came.
    if (!completed || count == 0) return 0;
    out.append(buffer, 0, static_cast<int>(count));
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out,
                      out.dumpLength(m_trace, MTraceLevel::FINEST, 32), L"-Returning ");
    return out.getLength();
}
