// MIOEthernet: a network printer on TCP port 9100 of an IPv4 address, with a
// bound UDP socket beside the print socket that only lives as long as it.
//
// The print socket is polled (every 1000 ms, every 50 ms while a caller waits
// for a reply); bytes that arrive in between wake the reader at once, so a
// status block reaches the device without waiting for the next poll. A failed send or receive, or the printer closing the
// connection, closes both sockets (state 1); a later write from a thread
// other than the creator re-opens them, but not before the re-open pause has
// passed since the close. MIO::close leaves state 0, from which nothing
// re-opens.
#pragma once

#include <winsock2.h>

#include "mio.h"

class MIOEthernet : public MIO {
public:
    // State of the sockets below MIO's open flag.
    enum State { STATE_CLOSED = 0, STATE_FAILED = 1, STATE_REOPENING = 2, STATE_ONLINE = 3 };

    static const unsigned short kPrinterPort = 9100;

    MIOEthernet();
    ~MIOEthernet() override;

    void init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace) override;
    void devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition) override;
    void pauseReader(bool on) override;
    int openPort() override;
    int writePort(bool handshake, const MByteBuffer& data, int timeoutMs) override;
    int readPort2(MByteBuffer& out, int maxLen, int timeoutMs) override;
    int readPort(MByteBuffer& out, int timeoutMs) override;
    int closePort() override;
    bool readsForInputAtPort(unsigned& reads, int timeoutMs) override;

    // Connects a socket, giving up after timeoutMs. Raises an MException
    // (code 33) on failure, with the Windows Sockets error left as last error.
    void connectWithTimeout(SOCKET socket, const sockaddr_in& address, int timeoutMs);

    int getState() const { return m_state; }
    const unsigned char* getAddress() const { return m_address; }

private:
    // A send or receive failed, the printer closed the connection or went
    // off line: both sockets close, and a later write may re-open them
    // (state 1). Called with the port lock held.
    void closeAfterFailure();

    int m_socketsStarted;
    std::wstring m_addressText;
    unsigned char m_address[4];
    SOCKET m_printSocket;
    SOCKET m_restartSocket;
    volatile LONG m_state;
    mutil::MTimer m_closeTime;
    volatile LONG m_pauseCount;
    // Signalled by Windows Sockets when the print socket has bytes to read or
    // was closed by the printer.
    mutil::MEvent m_dataEvent;
};
