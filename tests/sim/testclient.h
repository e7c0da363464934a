// The host side of the simulator's own tests: plain Winsock and plain serial handles, nothing
// of the product.
#pragma once

#include "status.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <string>

namespace simtest {

using printersim::Bytes;

// Function-local statics make WSAStartup run only on the first call in the process. Its result is
// not checked.
inline void startWinsock() {
    static WSADATA data;
    static int r = WSAStartup(MAKEWORD(2, 2), &data);
    (void)r;
}

class TcpClient {
public:
    // Connects to address:9100; error() tells why it failed.
    explicit TcpClient(const std::string& address, int port = 9100) {
        // On a failed connect the Winsock error is kept and the socket closed, so connected()
        // reports false.
        startWinsock();
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error_ = WSAGetLastError();
            closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return s_ != INVALID_SOCKET; }
    int error() const { return error_; }
    SOCKET socket_() const { return s_; }

    void close() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }

    bool send(const Bytes& b) {
        // ::send may accept fewer bytes than offered, so the loop repeats with the rest. The first
        // failure returns false after whatever part was already sent.
        std::size_t done = 0;
        while (done < b.size()) {
            int n = ::send(s_, reinterpret_cast<const char*>(b.data() + done),
                           static_cast<int>(b.size() - done), 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until n bytes came, the peer closed, an error or timeoutMs passed.
    Bytes receive(std::size_t n, int timeoutMs) {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[65536];
        while (out.size() < n) {
            // Each round waits only for the time left, so the whole call stays within timeoutMs. A
            // select timeout or error ends the loop with the bytes received so far.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            fd_set r;
            FD_ZERO(&r);
            FD_SET(s_, &r);
            // For example, 2500 ms left gives 2 s and 500000 µs.
            timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
            if (select(0, &r, nullptr, nullptr, &tv) <= 0) break;
            // Never asks for more than is still wanted, nor more than the 64 KiB buffer. Bytes
            // beyond n stay in the socket for the next receive, which keeps block boundaries
            // between calls.
            int want = static_cast<int>(std::min<std::size_t>(n - out.size(), sizeof buf));
            int got = recv(s_, buf, want, 0);
            if (got <= 0) {
                lastRecv_ = got;
                error_ = got < 0 ? WSAGetLastError() : 0;
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // Result of the last recv that ended a receive(): 0 end of stream, -1 error (see error()).
    int lastRecv() const { return lastRecv_; }

private:
    SOCKET s_ = INVALID_SOCKET;
    int error_ = 0;
    // Starts at 1, a value that neither end of stream (0) nor an error (-1) takes.
    int lastRecv_ = 1;
};

// \\.\COMn opened as a program would, with read time-outs so that a test never hangs.
class SerialClient {
public:
    explicit SerialClient(int com) {
        std::wstring path = L"\\\\.\\COM" + std::to_wstring(com);
        // Share mode 0 opens the port exclusively. The error is recorded only on failure, and read
        // time-outs are set only on a valid handle.
        h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        error_ = h_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h_ != INVALID_HANDLE_VALUE) setReadTimeout(2000);
    }
    ~SerialClient() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;

    bool open() const { return h_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }

    void setReadTimeout(DWORD ms) {
        COMMTIMEOUTS t{};
        // With no interval time-out and no per-byte multiplier, a ReadFile waits up to ms in total
        // and may then return fewer bytes, or none.
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutConstant = ms;
        SetCommTimeouts(h_, &t);
    }

    bool send(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            DWORD n = 0;
            // WriteFile can report fewer bytes written than offered, so the loop writes the
            // remainder.
            if (!WriteFile(h_, b.data() + done, static_cast<DWORD>(b.size() - done), &n, nullptr))
                return false;
            done += n;
        }
        return true;
    }

    // Reads until n bytes came or a read brought nothing within the read time-out.
    Bytes receive(std::size_t n) {
        // Sized to n up front and cut back to the bytes actually read, so a time-out yields a
        // shorter result instead of zero-filled bytes.
        Bytes out(n);
        std::size_t got = 0;
        while (got < n) {
            DWORD k = 0;
            if (!ReadFile(h_, out.data() + got, static_cast<DWORD>(n - got), &k, nullptr) || k == 0)
                break;
            got += k;
        }
        out.resize(got);
        return out;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

}  // namespace simtest
