// The lines to the host: a TCP server on the loopback, and a serial port made of a pty that
// ptyrelay.py (a Linux program) links into the Wine prefix and relays to us over the loopback.
#include "printersim.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#ifndef PRINTERSIM_SOURCE_DIR
#define PRINTERSIM_SOURCE_DIR ""
#endif

namespace printersim {

namespace {

void ensureWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw std::runtime_error("WSAStartup failed");
}

std::string socketError(const std::string& what) {
    return what + " failed, error " + std::to_string(WSAGetLastError());
}

void setNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

sockaddr_in loopback(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::invalid_argument("not a loopback address: " + address);
    return a;
}

SOCKET openListener(const std::string& address, int port, int receiveBuffer) {
    sockaddr_in a = loopback(address, port);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error(socketError("socket"));
    // A dropped connection leaves the port in TIME_WAIT; listening again must still work.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    // Wine keeps an address taken for a moment after the sockets on it closed (the last test's
    // server on the same address, say) and answers WSAEACCES or WSAEADDRINUSE meanwhile.
    int bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    for (int waited = 0; bound != 0 && port != 0 && waited < 15000; waited += 100) {
        int err = WSAGetLastError();
        if (err != WSAEACCES && err != WSAEADDRINUSE) break;
        Sleep(100);
        bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (bound != 0 || listen(s, 4) != 0) {
        std::string err = socketError("bind/listen on " + address + ":" + std::to_string(port));
        closesocket(s);
        throw std::runtime_error(err);
    }
    return s;
}

}  // namespace

// Serves one connection at a time on its own thread; in TCP mode it also owns the listening
// socket. Every socket is touched only by that thread; the public calls post requests and wait
// until the thread carried them out.
class SocketServer {
public:
    SocketServer(Printer& printer, std::string address, int port, int receiveBuffer)
        : printer_(printer), address_(std::move(address)), port_(port), receiveBuffer_(receiveBuffer) {}

    ~SocketServer() {
        stop();
        closeConnection(false);
    }

    void startListening() {
        listener_ = openListener(address_, port_, receiveBuffer_);
        listening_ = true;
        start();
    }

    void startServing(SOCKET connection) {
        listening_ = false;
        adopt(connection);
        start();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        if (thread_.joinable()) thread_.join();
        if (listener_ != INVALID_SOCKET) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
        }
    }

    // Ends the line so that the peer sees the end of the stream, waits for the peer to close
    // its side (up to timeoutMs), then closes. For the serial relay: it removes the link first.
    void closeAndWaitForPeer(int timeoutMs) {
        stop();
        if (conn_ == INVALID_SOCKET) return;
        shutdown(conn_, SD_SEND);
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        while (Clock::now() < end) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(conn_, &r);
            timeval tv{0, 50000};
            if (select(0, &r, nullptr, nullptr, &tv) > 0) {
                int n = recv(conn_, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) break;
            }
        }
        closeConnection(false);
    }

    // Every piece the printer sends goes out padded with zero bytes to a multiple of this.
    void setPadding(int bytes) { pad_ = bytes; }
    // Goes out before the printer's next piece, unpadded.
    void sendRaw(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(m_);
        raw_.push_back(bytes);
    }

    void refuse(bool on) { request([&] { refuseRequest_ = on ? 1 : 0; }, [&] { return refuseRequest_ < 0; }); }
    void drop(bool reset) { request([&] { dropRequest_ = reset ? 1 : 0; }, [&] { return dropRequest_ < 0; }); }

    const std::string& address() const { return address_; }
    int port() const { return port_; }

private:
    template <class Set, class Done>
    void request(Set set, Done done) {
        std::unique_lock<std::mutex> lock(m_);
        set();
        cv_.wait_for(lock, std::chrono::seconds(10), done);
    }

    void start() {
        thread_ = std::thread([this] {
            try {
                run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "printersim: line thread stopped: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "printersim: line thread stopped\n");
            }
        });
    }

    void adopt(SOCKET s) {
        setNonBlocking(s);
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        conn_ = s;
        printer_.attach(&line_);
    }

    void closeConnection(bool reset) {
        if (conn_ == INVALID_SOCKET) return;
        if (reset) {
            linger l{1, 0};
            setsockopt(conn_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        closesocket(conn_);
        conn_ = INVALID_SOCKET;
        out_.clear();
        outPos_ = 0;
        outSerial_ = 0;
        printer_.detach(&line_);
    }

    // False when the connection failed.
    bool flush(int& waitMs) {
        for (;;) {
            if (outPos_ == out_.size()) {
                out_.clear();
                outPos_ = 0;
                if (!takeRaw(out_)) {
                    if (!printer_.takeDue(&line_, out_, waitMs, &outSerial_)) return true;
                    if (pad_ > 0 && out_.size() % pad_ != 0)
                        out_.resize((out_.size() / pad_ + 1) * pad_, 0);
                }
            }
            int chunk = static_cast<int>(std::min<std::size_t>(out_.size() - outPos_, 65536));
            int n = send(conn_, reinterpret_cast<const char*>(out_.data() + outPos_), chunk, 0);
            if (n > 0) {
                outPos_ += static_cast<std::size_t>(n);
                // A reply's silence and a block's gap are timed as the host could see them: from
                // when the bytes reached its side, not from when they were taken to be sent.
                if (outPos_ == out_.size() && outSerial_ != 0) {
                    printer_.sendDone(outSerial_);
                    outSerial_ = 0;
                }
            } else {
                return WSAGetLastError() == WSAEWOULDBLOCK;
            }
        }
    }

    bool takeRaw(Bytes& out) {
        std::lock_guard<std::mutex> lock(m_);
        if (raw_.empty()) return false;
        out = std::move(raw_.front());
        raw_.pop_front();
        return true;
    }

    // Carries out the requests of the public calls; false when asked to stop.
    bool handleRequests() {
        std::lock_guard<std::mutex> lock(m_);
        if (stop_) return false;
        if (refuseRequest_ >= 0) {
            refusing_ = refuseRequest_ == 1;
            if (refusing_ && listener_ != INVALID_SOCKET) {
                closesocket(listener_);
                listener_ = INVALID_SOCKET;
            }
            if (!refusing_ && listening_ && listener_ == INVALID_SOCKET) {
                try {
                    listener_ = openListener(address_, port_, receiveBuffer_);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "printersim: %s\n", e.what());
                }
            }
            refuseRequest_ = -1;
            cv_.notify_all();
        }
        if (dropRequest_ >= 0) {
            closeConnection(dropRequest_ == 1);
            dropRequest_ = -1;
            cv_.notify_all();
        }
        return true;
    }

    void run() {
        std::vector<char> buf(65536);
        while (handleRequests()) {
            int waitMs = 10;
            if (conn_ != INVALID_SOCKET && !flush(waitMs)) closeConnection(false);

            fd_set r, w;
            FD_ZERO(&r);
            FD_ZERO(&w);
            bool any = false;
            if (conn_ == INVALID_SOCKET && listener_ != INVALID_SOCKET) {
                FD_SET(listener_, &r);
                any = true;
            }
            if (conn_ != INVALID_SOCKET) {
                if (printer_.reading()) {
                    FD_SET(conn_, &r);
                    any = true;
                }
                if (outPos_ < out_.size()) {
                    FD_SET(conn_, &w);
                    any = true;
                }
            }
            if (!any) {
                Sleep(static_cast<DWORD>(waitMs));
                continue;
            }
            timeval tv{0, waitMs * 1000};
            if (select(0, &r, &w, nullptr, &tv) <= 0) continue;

            if (listener_ != INVALID_SOCKET && FD_ISSET(listener_, &r)) {
                SOCKET s = accept(listener_, nullptr, nullptr);
                if (s != INVALID_SOCKET) adopt(s);
            }
            if (conn_ != INVALID_SOCKET && FD_ISSET(conn_, &r)) {
                int n = recv(conn_, buf.data(), static_cast<int>(buf.size()), 0);
                if (n > 0) {
                    printer_.receive(&line_, reinterpret_cast<const std::uint8_t*>(buf.data()),
                                     static_cast<std::size_t>(n));
                } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                    closeConnection(false);
                }
            }
        }
    }

    Printer& printer_;
    Line line_;
    const std::string address_;
    const int port_;
    const int receiveBuffer_;
    bool listening_ = false;  // TCP mode: may listen again after refusing
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET conn_ = INVALID_SOCKET;
    Bytes out_;
    unsigned long long outSerial_ = 0;
    std::size_t outPos_ = 0;
    std::size_t pad_ = 0;
    std::deque<Bytes> raw_;  // guarded by m_
    std::thread thread_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool refusing_ = false;
    int refuseRequest_ = -1;
    int dropRequest_ = -1;
};

// ---------------------------------------------------------------------------------------------

TcpServer::TcpServer(Printer& printer, int n, int port, int receiveBufferBytes)
    : TcpServer(printer, "127.0.0." + std::to_string(n), port, receiveBufferBytes) {}

TcpServer::TcpServer(Printer& printer, const std::string& address, int port, int receiveBufferBytes) {
    ensureWinsock();
    server_ = std::make_unique<SocketServer>(printer, address, port, receiveBufferBytes);
    server_->startListening();
}

TcpServer::~TcpServer() { server_->stop(); }

std::string TcpServer::address() const { return server_->address(); }
int TcpServer::port() const { return server_->port(); }
void TcpServer::refuse(bool on) { server_->refuse(on); }
void TcpServer::drop(bool reset) { server_->drop(reset); }

// ---------------------------------------------------------------------------------------------

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// Wine's own conversion when there is one (it knows the prefix's drive mappings); else the
// default Z: drive, which maps the Unix root.
std::wstring dosPath(const std::string& unixPath) {
    using Fn = WCHAR*(CDECL*)(LPCSTR);
    if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")))) {
        if (WCHAR* p = fn(unixPath.c_str())) {
            std::wstring w(p);
            HeapFree(GetProcessHeap(), 0, p);
            return w;
        }
    }
    std::wstring w = L"Z:" + widen(unixPath);
    for (auto& ch : w)
        if (ch == L'/') ch = L'\\';
    return w;
}

bool fileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring relayPath(const std::string& given) {
    if (!given.empty()) return given[0] == '/' ? dosPath(given) : widen(given);
    wchar_t module[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring beside(module, n);
    beside = beside.substr(0, beside.find_last_of(L"\\/") + 1) + L"ptyrelay.py";
    if (fileExists(beside)) return beside;
    return dosPath(std::string(PRINTERSIM_SOURCE_DIR) + "/ptyrelay.py");
}

std::wstring environment(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// Zeroes the stack below the caller, where the next call's locals go.
__attribute__((noinline)) void scrubStack() {
    volatile unsigned char area[64 * 1024];
    for (unsigned char volatile& b : area) b = 0;
}

// Starts ptyrelay.py linking a pty as dosdevices/<device><number> and answers the connection the
// relay made to us, ready to be served.
SOCKET startRelay(const char* device, int number, const std::string& relayScript) {
    ensureWinsock();
    const std::wstring prefix = environment(L"WINEPREFIX");
    if (prefix.empty()) throw std::runtime_error("pty relay: WINEPREFIX is not set");
    const std::wstring script = relayPath(relayScript);
    if (!fileExists(script)) throw std::runtime_error("pty relay: ptyrelay.py not found");

    // Small buffers on the relay's connection: a printer that stops reading backs the line up.
    SOCKET listener = openListener("127.0.0.1", 0, 4096);
    sockaddr_in a{};
    int len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    // Wine runs a non-Windows file as a Unix program; there is no process handle, so the relay
    // lives exactly as long as its connection to us.
    std::wstring cmd = L"\"" + script + L"\" --" + widen(device) + L" " + std::to_wstring(number) +
                       L" --host 127.0.0.1 --port " + std::to_wstring(port) + L" --prefix \"" +
                       prefix + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Wine 8 starts a Unix program, then resumes and closes a thread handle it never set: what
    // its stack held there. That was once this very listener (the handle of an earlier call at
    // that depth), which then vanished before the relay could connect. Zeroed first, the stack
    // gives it no handle to close.
    scrubStack();
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        DWORD err = GetLastError();
        closesocket(listener);
        throw std::runtime_error("pty relay: cannot start ptyrelay.py, error " + std::to_string(err));
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);

    fd_set r;
    FD_ZERO(&r);
    FD_SET(listener, &r);
    // A Unix program started on a machine that is busy: give it time to start.
    timeval tv{30, 0};
    SOCKET conn = INVALID_SOCKET;
    const int ready = select(0, &r, nullptr, nullptr, &tv);
    const int selectError = ready < 0 ? WSAGetLastError() : 0;
    if (ready > 0) conn = accept(listener, nullptr, nullptr);
    const int acceptError = ready > 0 && conn == INVALID_SOCKET ? WSAGetLastError() : 0;
    closesocket(listener);
    if (conn == INVALID_SOCKET)
        throw std::runtime_error("pty relay: ptyrelay.py did not connect (select " +
                                 std::to_string(ready) + ", error " + std::to_string(selectError) +
                                 ", accept error " + std::to_string(acceptError) +
                                 "; see its messages on stderr)");
    int small = 4096;
    setsockopt(conn, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    return conn;
}

}  // namespace

SerialPty::SerialPty(Printer& printer, int comPort, const std::string& relayScript) : com_(comPort) {
    SOCKET conn = startRelay("com", comPort, relayScript);
    server_ = std::make_unique<SocketServer>(printer, "127.0.0.1", 0, 0);
    server_->startServing(conn);
}

SerialPty::~SerialPty() { server_->closeAndWaitForPeer(3000); }

// ---------------------------------------------------------------------------------------------

ParallelPty::ParallelPty(Printer& printer, int lptPort, const std::string& relayScript) : lpt_(lptPort) {
    SOCKET conn = startRelay("lpt", lptPort, relayScript);
    server_ = std::make_unique<SocketServer>(printer, "127.0.0.1", 0, 0);
    server_->setPadding(kPad);
    server_->startServing(conn);
}

ParallelPty::~ParallelPty() { server_->closeAndWaitForPeer(3000); }

void ParallelPty::sendUnpadded(const Bytes& bytes) { server_->sendRaw(bytes); }

}  // namespace printersim
