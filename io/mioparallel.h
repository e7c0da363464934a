// MIOParallel: a printer on a parallel port "\\.\LPTn" (ports 1 to 4).
//
// Every read delivers four bytes, the first four of what the port returned,
// which the device takes as the printer's status block; the port is closed
// and opened again after every read. A failed write closes the port, opens it
// again at once and writes what is still missing; after a second failure the
// port stays closed (state 1) until a later write from a thread other than
// the creator, at least the re-open pause after the close, re-opens it.
//
// A write that the port takes only in part (a printer that stops reading
// makes the write time out with a short count) is a failed write: the repeat
// sends only the bytes not yet written, so nothing is printed twice.
//
// The handle is opened for overlapped I/O. A read waits for the printer (up
// to its 3 s time-out) without the port lock, so writes and the status query
// go on meanwhile; whoever closes the handle first cancels a read still
// waiting on it.
#pragma once

#include <functional>

#include "mioreopening.h"

class MIOParallel : public MIOReopening {
public:
    static constexpr int kMaxPort = 4;
    // Status byte bits of IOCTL_PAR_QUERY_INFORMATION: printer off line and
    // powered off.
    static constexpr unsigned char kStatusOffline = 0x08;
    static constexpr unsigned char kStatusPowerOff = 0x10;

    MIOParallel();
    ~MIOParallel() override;

    void init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace) override;
    int openPort() override;
    int writePort(bool handshake, const MByteBuffer& data, int timeoutMs) override;
    int readPort2(MByteBuffer& out, int maxLen, int timeoutMs) override;
    int readPort(MByteBuffer& out, int timeoutMs) override;
    int closePort() override;

    // The printer's status byte (IOCTL_PAR_QUERY_INFORMATION), asked on the
    // open handle under the port lock. The byte is zeroed first; false (and
    // 0) when the port is not on line or the query fails.
    bool queryStatusByte(unsigned char& byte);

    // On line, asked once a read's close and re-open of the handle is over.
    bool settledOnline();

    HANDLE getHandle() const { return m_handle; }

    // Test-only: answers the status query in place of the port driver (Wine
    // cannot answer it). Called with the port lock held and the open handle;
    // returns whether the query succeeded. An empty function restores the
    // driver.
    typedef std::function<bool(HANDLE handle, unsigned char& byte)> StatusQuery;
    static void setStatusQueryForTest(const StatusQuery& query);

private:
    // Closes the handle (cancelling a read that still waits on it) and sets
    // the close time; the caller sets the state. Port lock held.
    void closeHandle();
    // One write of the bytes on the open handle; false when it failed, with
    // the error. Port lock held.
    bool writeOnce(const unsigned char* bytes, int length, DWORD& written, DWORD& error);
    // Starts a read into the read buffer; false when it could not start.
    // Port lock held.
    bool startRead(DWORD& error);
    // Waits (without the port lock) until the read has ended or a cancel is
    // asked for; pause requests only wake it.
    void waitForRead();

    HANDLE m_handle;
    std::wstring m_path;

    // The read in progress: it belongs to the reader's port thread while
    // readPending is set; a closer that finds it waiting cancels it, collects
    // its end and sets readAborted.
    OVERLAPPED m_readOverlapped;
    unsigned char m_readBuffer[1024];
    bool m_readPending;
    bool m_readAborted;
    mutil::MEvent m_writeEvent;
};
