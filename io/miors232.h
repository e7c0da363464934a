// MIORS232: a printer on a serial port "\\.\COMn", opened for overlapped I/O,
// with DSR output handshake, writes in pieces of 4096 bytes and reads that
// return bytes as they trickle in. It never closes or re-opens itself after a
// failure: a failed write only answers -1.
#pragma once

#include "mio.h"

class MIORS232 : public MIO {
public:
    MIORS232();
    ~MIORS232() override;

    void init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace) override;
    int openPort() override;
    int writePort(bool handshake, const MByteBuffer& data, int timeoutMs) override;
    int readPort2(MByteBuffer& out, int maxLen, int timeoutMs) override;
    int readPort(MByteBuffer& out, int timeoutMs) override;
    int closePort() override;

    // One piece of a write: 0 or -1.
    int writePortEx(bool handshake, const MByteBuffer& piece, int timeoutMs);
    // Read interval 20 ms, read total constant t, no write time-outs.
    bool setTimeouts(int t);

    // Microseconds one character takes on the line with the settings read.
    int getCharacterTime() const { return m_characterTime; }
    // The time-out a write of length bytes gets when the caller gives -1.
    int defaultWriteTimeout(int length) const;

    // Largest piece of one write.
    static const int kPieceSize = 4096;

private:
    // Collects the result of an overlapped operation that was cancelled or
    // timed out: the system writes into its buffer until it completes.
    DWORD collectCancelled(OVERLAPPED* overlapped, bool* completed);
    // What both reads do before reading: a closed port answers -1, a
    // negative time-out is a cancel request and answers 0. True when the
    // read ends there, with *result its answer.
    bool endsBeforeRead(const wchar_t* scope, int timeoutMs, int* result);

    int m_portOpen;
    int m_baudRate;
    int m_dataBits;
    int m_parity;
    int m_stopBits;
    int m_characterTime;
    HANDLE m_handle;
    mutil::MEvent m_writeEvent;
};
