/*
 * Connects a TCP print socket to port kPrinterPort of the configured IPv4 address, opens a bound
 * UDP socket beside it, and moves bytes through the print socket under m_portLock. init starts
 * Windows Sockets and parses the address, then openPort creates both sockets, connects with a
 * time-out and ties FD_READ and FD_CLOSE to m_dataEvent. writePort sends and readPort polls; a
 * failure in either closes both sockets into STATE_FAILED. A later write from a thread other than
 * the creator re-opens them once intervals().ethernetReopenPause has passed. readPort, pauseReader
 * and devCondChange steer the reader through m_cancelEvent, m_cancelFlag and m_pauseCount.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "mioethernet.h"

#include <cwchar>
#include <string>

#include "mexception.h"
#include "mstring.h"
#include "opos.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

using mutil::MLock;
using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Largest number of bytes one recv takes; readPort appends at most this much per call.
const int kChunk = 1024;
// Poll period readPort uses while m_pauseCount is above zero, in place of
// intervals().ethernetIdlePoll.
const int kPausedPollMs = 50;

// Renders a Windows error code as text for the %hs fields of trace lines.
std::string errorText(int code)
{
    std::string text;
    mutil::win32ErrorText(text, static_cast<unsigned long>(code));
    return text;
}

// An internal failure of the socket set-up; openPort turns it into 2.
mutil::MException* socketError(const char* message)
{
    // Allocated on the heap and thrown as a pointer; the catch in openPort deletes it.
    return new mutil::MException(nullptr, message, 33);
}

} // namespace

MIOEthernet::MIOEthernet()
    : m_socketsStarted(0), m_printSocket(INVALID_SOCKET), m_restartSocket(INVALID_SOCKET),
      m_state(STATE_CLOSED), m_pauseCount(0)
{
    // m_address stays zero until init parses the configured address.
    for (unsigned char& b : m_address) b = 0;
}

MIOEthernet::~MIOEthernet()
{
    closeForDestruction();
    // Windows Sockets stays started for the life of the process.
}

void MIOEthernet::init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace)
{
    const wchar_t* scope = L"MIOEthernet.init";
    m_trace = trace;
    try {
        WSADATA data;
        // Asks for Windows Sockets 2.0; WSAStartup returns its error code directly, so that code
        // is what gets reported.
        int error = WSAStartup(MAKEWORD(2, 0), &data);
        if (error != 0)
            throw new MOposException(OPOS_E_FAILURE, "Failed WinSock startup - %u (%hs)",
                                     static_cast<unsigned>(error), errorText(error).c_str());
        m_socketsStarted = 1;

        config.getString(m_addressText, L"EthIPAddr", mutil::kRequiredString);
        unsigned parts[4] = {0, 0, 0, 0};
        // ASCII copy of the text for the error message's %hs field; each character above 127
        // becomes '?'.
        std::string text(m_addressText.size(), '\0');
        for (size_t i = 0; i < m_addressText.size(); ++i)
            text[i] = m_addressText[i] < 128 ? static_cast<char>(m_addressText[i]) : '?';
        // Exactly four unsigned parts are needed and each must fit in a byte; fewer parts, or a
        // part of 256, throws OPOS_E_NOSERVICE.
        if (std::swscanf(m_addressText.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2],
                         &parts[3]) != 4 ||
            parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
            throw new MOposException(OPOS_E_NOSERVICE, "Invalid ethIpAddr <%hs>", text.c_str());
        for (int i = 0; i < 4; ++i) m_address[i] = static_cast<unsigned char>(parts[i]);
        // The display name is built from the parsed numbers, so spaces or leading zeros in the
        // configured text do not show in it.
        mutil::formatW(m_displayName, L"Ethernet(%u.%u.%u.%u)", parts[0], parts[1], parts[2],
                       parts[3]);
    } catch (MOposException* e) {
        // Only MOposException is caught here; it is traced as SEVERE and rethrown unchanged, so
        // the caller owns the pointer.
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Configuration error");
        throw;
    }
}

void MIOEthernet::connectWithTimeout(SOCKET socket, const sockaddr_in& address, int timeoutMs)
{
    // Non-blocking mode makes connect return WSAEWOULDBLOCK at once, so the wait below can bound
    // it; nothing sets the socket back, so later recv calls in readPort return at once instead of
    // blocking.
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        throw socketError("Connect: Failed to set non-blocking");
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) throw socketError("Connect: Failed to create event");
    // Only FD_CONNECT is selected on this event; openPort later selects FD_READ and FD_CLOSE on
    // m_dataEvent in its place.
    if (WSAEventSelect(socket, event, FD_CONNECT) != 0) {
        WSACloseEvent(event);
        throw socketError("Connect: Failed to select event");
    }
    // A connect that succeeds at once skips the wait and goes straight to the clean-up at the end.
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            WSACloseEvent(event);
            // The error is set again after WSACloseEvent so that openPort's WSAGetLastError still
            // reports the connect failure.
            WSASetLastError(error);
            throw socketError("Connect: Failed connect call");
        }
        // A plain wait: nothing may re-enter the port while it connects.
        if (WaitForSingleObject(event, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
            // The selection is cleared before the event closes, so the socket is left with no link
            // to a closed event handle.
            WSAEventSelect(socket, event, 0);
            WSACloseEvent(event);
            // A time-out has no socket error of its own, so WSAETIMEDOUT is set for the caller's
            // trace.
            WSASetLastError(WSAETIMEDOUT);
            throw socketError("Failed connect to print socket");
        }
        // The event only says that the connect ended; a refused or unreachable
        // printer must not count as open.
        WSANETWORKEVENTS events;
        ZeroMemory(&events, sizeof events);
        int error2 = 0;
        // If the enumeration fails, its error counts as the connect failure; if FD_CONNECT is not
        // in the set, error2 stays 0 and the connect counts as done.
        if (WSAEnumNetworkEvents(socket, event, &events) != 0)
            error2 = WSAGetLastError();
        else if (events.lNetworkEvents & FD_CONNECT)
            error2 = events.iErrorCode[FD_CONNECT_BIT];
        if (error2 != 0) {
            WSAEventSelect(socket, event, 0);
            WSACloseEvent(event);
            WSASetLastError(error2);
            throw socketError("Failed connect to print socket");
        }
    }
    WSAEventSelect(socket, event, 0);
    WSACloseEvent(event);
}

int MIOEthernet::openPort()
{
    const wchar_t* scope = L"MIOEthernet.openPort";
    mutil::traceFine(m_trace, scope, L"+Opening ports on %ls", m_addressText.c_str());
    // The lock is held through the whole set-up, so no read or write sees half-made sockets.
    MLock lock(m_portLock, -1);
    try {
        m_printSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        m_restartSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (m_printSocket == INVALID_SOCKET || m_restartSocket == INVALID_SOCKET)
            throw socketError("Failed creation of a socket");

        sockaddr_in local;
        ZeroMemory(&local, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = 0;
        if (bind(m_restartSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw socketError("Failed bind to restart socket");
        // With SIO_UDP_CONNRESET off, an ICMP port-unreachable reply does not make later receives
        // on the UDP socket fail with WSAECONNRESET; a failure of this call is ignored.
        BOOL reportReset = FALSE;
        DWORD returned = 0;
        WSAIoctl(m_restartSocket, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0,
                 &returned, nullptr, nullptr);

        sockaddr_in printer;
        ZeroMemory(&printer, sizeof printer);
        printer.sin_family = AF_INET;
        // m_address already holds the parts in network order, most significant first, so it is
        // copied as is; only the port needs htons.
        printer.sin_port = htons(kPrinterPort);
        memcpy(&printer.sin_addr, m_address, 4);
        // intervals().ethernetConnectTimeout bounds the connect; its exception lands in the catch
        // below.
        connectWithTimeout(m_printSocket, printer, intervals().ethernetConnectTimeout);
        // Without the notification the reader still finds the bytes at its
        // next poll, only later.
        m_dataEvent.reset();
        if (WSAEventSelect(m_printSocket, m_dataEvent.handle(), FD_READ | FD_CLOSE) != 0)
            mutil::traceFine(m_trace, scope, L" No read notification (%d)", WSAGetLastError());
    } catch (mutil::MException* e) {
        // Read first, before the trace calls, so the value is the one the failing step left.
        int error = WSAGetLastError();
        mutil::traceFine(m_trace, scope, L" %hs - %d (%hs)", e->what(), error,
                         errorText(error).c_str());
        delete e;
        // closePort closes whichever of the two sockets was created and leaves STATE_CLOSED.
        closePort();
        mutil::traceFine(m_trace, scope, L"-Failed");
        return OPEN_BUSY;
    }
    // The state goes online and the cancel flag is cleared only after full success, so a cancel
    // left from before does not stop the first read.
    InterlockedExchange(&m_state, STATE_ONLINE);
    InterlockedExchange(&m_cancelFlag, 0);
    mutil::traceFine(m_trace, scope, L"-Succeeded");
    return OPEN_OK;
}

int MIOEthernet::closePort()
{
    const wchar_t* scope = L"MIOEthernet.closePort";
    MLock lock(m_portLock, -1);
    // With both sockets invalid there is nothing to close; the state and the close time are left
    // unchanged.
    if (m_printSocket == INVALID_SOCKET && m_restartSocket == INVALID_SOCKET) {
        mutil::traceFine(m_trace, scope, L"*Sockets already closed");
        return 0;
    }
    mutil::traceFine(m_trace, scope, L"+Closing sockets");
    if (m_printSocket != INVALID_SOCKET) {
        mutil::traceFine(m_trace, scope, L" Print socket");
        // Half-closing the send side and draining lets the printer see the end of the data; the
        // loop stops at the printer's close or at any error, such as WSAEWOULDBLOCK on the
        // non-blocking socket.
        shutdown(m_printSocket, SD_SEND);
        char byte;
        while (recv(m_printSocket, &byte, 1, 0) > 0) {
        }
        closesocket(m_printSocket);
        m_printSocket = INVALID_SOCKET;
    }
    if (m_restartSocket != INVALID_SOCKET) {
        mutil::traceFine(m_trace, scope, L" Restart socket");
        closesocket(m_restartSocket);
        m_restartSocket = INVALID_SOCKET;
    }
    InterlockedExchange(&m_state, STATE_CLOSED);
    // writePort measures the re-open pause from this point.
    m_closeTime.start();
    return 0;
}

void MIOEthernet::closeAfterFailure()
{
    closePort();
    // Set after closePort, which leaves STATE_CLOSED; writePort re-opens only from STATE_FAILED.
    InterlockedExchange(&m_state, STATE_FAILED);
}

int MIOEthernet::writePort(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MIOEthernet.writePort";
    MLock lock(m_portLock, -1);

    // Re-opens only when the sockets failed, the caller is not the creator thread, and the re-open
    // pause has passed since the close.
    if (m_state == STATE_FAILED && GetCurrentThreadId() != getCreatorThread() &&
        m_closeTime.elapsed() >= intervals().ethernetReopenPause) {
        if (openPort() != OPEN_OK) {
            mutil::traceFine(m_trace, scope, L"*Auto reopen failed");
            // A failed openPort went through closePort and left STATE_CLOSED; putting back
            // STATE_FAILED and restarting the clock keeps later writes trying after another pause.
            InterlockedExchange(&m_state, STATE_FAILED);
            m_closeTime.start();
            return -1;
        }
        mutil::traceFine(m_trace, scope, L"+Auto reopen: Trying write");
        // The nested call sees STATE_REOPENING, which passes the check below, so it sends once; if
        // that send fails, the sockets are already closed in STATE_FAILED.
        InterlockedExchange(&m_state, STATE_REOPENING);
        if (writePort(handshake, data, timeoutMs) >= 0) {
            InterlockedExchange(&m_state, STATE_ONLINE);
            mutil::traceFine(m_trace, scope, L"-Auto reopen: Success");
            return 0;
        }
        mutil::traceFine(m_trace, scope, L"-Auto reopen: Failed write; so autoclosed");
        return -1;
    }
    // Closed, or failed within the pause, or called on the creator thread: nothing is sent.
    if (m_state == STATE_CLOSED || m_state == STATE_FAILED) return -1;

    const char* bytes = reinterpret_cast<const char*>(data.getData());
    int length = data.getLength();
    int sent = 0;
    int error = 0;
    mutil::MTimer timer;
    timer.start();
    // Example: for 3000 bytes where the first send takes 1024, a partial write is traced and the
    // next send starts at offset 1024 with 1976 bytes.
    while (sent < length) {
        int n = send(m_printSocket, bytes + sent, length - sent, 0);
        if (n > 0) {
            if (n < length - sent) mutil::traceFine(m_trace, scope, L"  Partial write - %d", n);
            sent += n;
            continue;
        }
        error = WSAGetLastError();
        // A full send buffer is retried every 20 ms, pumping messages, until
        // intervals().ethernetSendBlocked has passed since the start; any other error, or a zero
        // return, ends the loop.
        if (n == SOCKET_ERROR && error == WSAEWOULDBLOCK &&
            timer.elapsed() < intervals().ethernetSendBlocked) {
            mutil::pumpingSleep(20);
            continue;
        }
        break;
    }
    if (sent < length) {
        mutil::traceFine(m_trace, scope, L"*Failed write (%d - %hs), so autoclosing sockets", error,
                         errorText(error).c_str());
        // The port lock is already held here, as closeAfterFailure needs; readPort with -1 only
        // posts a cancel, which wakes the reader so it stops polling the closed socket.
        closeAfterFailure();
        MByteBuffer scratch;
        readPort(scratch, -1);
        mutil::traceFine(m_trace, scope, L"-%ls", L"Failed");
        return -1;
    }
    mutil::traceFine(m_trace, scope, L"-%ls", L"Success");
    return 0;
}

int MIOEthernet::readPort2(MByteBuffer&, int, int)
{
    return 0;
}

int MIOEthernet::readPort(MByteBuffer& out, int timeoutMs)
{
    const wchar_t* scope = L"MIOEthernet.readPort";
    // A negative time-out only posts a cancel, through the flag and the event, so a reader in
    // another thread leaves its loop; returns 0 at once.
    if (timeoutMs < 0) {
        mutil::traceFine(m_trace, scope, L"*Cancelling read");
        InterlockedExchange(&m_cancelFlag, 1);
        m_cancelEvent.set();
        return 0;
    }
    if (m_state != STATE_ONLINE) {
        mutil::traceFine(m_trace, scope, L"*Not online");
        // The one-second sleep stops a caller that loops on -1 from spinning while the port is
        // down.
        mutil::pumpingSleep(1000);
        return -1;
    }
    mutil::traceFine(m_trace, scope, L"+Timeout %d", timeoutMs);
    mutil::MTimer pollTime;
    pollTime.start();
    bool failed = false;

    bool dataSignalled = false;
    for (;;) {
        // Recomputed on every pass, so a pauseReader call made during a wait changes the period
        // from the next pass on.
        int period = m_pauseCount > 0 ? kPausedPollMs : intervals().ethernetIdlePoll;
        bool received = false;
        // A receive happens when m_dataEvent woke the loop or when the poll period has run out;
        // otherwise the loop only waits.
        if (dataSignalled || pollTime.elapsed() >= period) {
            dataSignalled = false;
            // The lock is taken for each receive, not for the whole call, so writes can go on
            // while the reader waits.
            MLock lock(m_portLock, -1);
            if (m_state != STATE_ONLINE) {
                mutil::traceFine(m_trace, scope, L"*Read cancelled because not online");
                break;
            }
            pollTime.start();
            char buffer[kChunk];
            // On the non-blocking socket an empty receive buffer gives WSAEWOULDBLOCK, which
            // counts as zero bytes.
            int n = recv(m_printSocket, buffer, kChunk, 0);
            if (n == SOCKET_ERROR) {
                int error = WSAGetLastError();
                if (error != WSAEWOULDBLOCK) {
                    mutil::traceFine(m_trace, scope, L"*Failed print socket read (%d - %hs)", error,
                                     errorText(error).c_str());
                    closeAfterFailure();
                    failed = true;
                    break;
                }
                n = 0;
            } else if (n == 0) {
                // The printer closed the connection (under Wine a reset reads
                // the same). A send would still go into the half-closed socket
                // and the printer would drop the bytes.
                mutil::traceFine(m_trace, scope, L"*Print socket closed by the printer");
                closeAfterFailure();
                failed = true;
                break;
            }
            if (n > kChunk) {
                mutil::traceFine(m_trace, scope,
                                 L"*recv returned too big a number (%d) - Winsock bug!", n);
                n = kChunk;
            }
            if (n > 0) {
                // The loop ends at the first bytes received; m_portReads counts each piece for
                // readsForInputAtPort.
                out.append(buffer, 0, n);
                ++m_portReads;
                received = true;
                break;
            }
        }
        // If nothing new came but out already held bytes on entry, the call returns them at once
        // instead of waiting.
        if (!received && out.hasData()) break;

        // Starting over resets the event, so the flags tell of a cancel that
        // came before; look at them before every wait.
        if (isCancelRequested()) {
            mutil::traceFine(m_trace, scope, L"*Read cancelled by request");
            break;
        }
        // Bytes are taken as they come, also while a caller waits for a reply:
        // each piece keeps the time it arrived, so the silence that ends a
        // reply is measured from the printer's last byte, and a status block
        // that comes in it reaches the device before the reply is handed out.
        // The reader puts the pieces of one reply together again.
        HANDLE wakers[2] = {m_cancelEvent.handle(), m_dataEvent.handle()};
        int woken = -1;
        // Waits at most until the next poll is due; woken is 0 for m_cancelEvent and 1 for
        // m_dataEvent.
        int waited = mutil::MSynch::waitAny(wakers, 2, pollTime.remaining(period), &woken);
        if (isCancelRequested()) {
            mutil::traceFine(m_trace, scope, L"*Read cancelled by request");
            break;
        }
        // A wake with no cancel flag set is a pause request from pauseReader; the event is cleared
        // so the next wait blocks again, now with the new period.
        m_cancelEvent.reset();
        if (waited == mutil::WAIT_RESULT_SIGNALLED && woken == 1) {
            // Reset before the receive: bytes that come after it signal again.
            m_dataEvent.reset();
            dataSignalled = true;
        }
    }

    // The flag and the event are cleared on every exit, so an old cancel does not end the next
    // read.
    InterlockedExchange(&m_cancelFlag, 0);
    m_cancelEvent.reset();
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out,
                      out.dumpLength(m_trace, MTraceLevel::FINEST, 32), L"-Returning ");
    // After a failure, bytes already in out are still handed out; only an empty out gives -1.
    if (failed && out.isEmpty()) return -1;
    return out.getLength();
}

void MIOEthernet::devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition)
{
    // Acts only on a change into Offline while online; repeated Offline reports and any other
    // change do nothing.
    if (m_state != STATE_ONLINE || newCondition != DeviceCondition::Offline ||
        oldCondition == DeviceCondition::Offline)
        return;
    mutil::traceFine(m_trace, L"MIOEthernet.devCondChange", L"*Transitioning to offline. Close port.");
    {
        MLock lock(m_portLock, -1);
        // The lock's scope ends before readPort(-1), which only posts a cancel and takes no lock.
        closeAfterFailure();
    }
    MByteBuffer scratch;
    readPort(scratch, -1);
}

bool MIOEthernet::readsForInputAtPort(unsigned& reads, int timeoutMs)
{
    // Under the port lock no receive is half done: the reads counted have taken their bytes,
    // and what the socket holds waits for the next.
    MLock lock(m_portLock, timeoutMs);
    // Returns false when the lock is not taken within timeoutMs or the port is not online; reads
    // is then left unchanged.
    if (!lock.isLocked() || m_state != STATE_ONLINE) return false;
    u_long waiting = 0;
    if (ioctlsocket(m_printSocket, FIONREAD, &waiting) != 0) return false;
    // Example: 7 pieces read and 3 bytes waiting in the socket give 8, so a caller comparing this
    // with an earlier count sees input that is waiting as well as input already taken.
    reads = m_portReads.load() + (waiting > 0 ? 1u : 0u);
    return true;
}

void MIOEthernet::pauseReader(bool on)
{
    if (on) {
        // Only the first pause wakes the reader, which switches to the short poll; a release only
        // decrements, and the reader returns to the longer period on its next pass.
        if (InterlockedIncrement(&m_pauseCount) == 1) m_cancelEvent.set();
    } else {
        InterlockedDecrement(&m_pauseCount);
    }
}
