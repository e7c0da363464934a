// MIOReopening: what the ports that close themselves after a failure share
// (parallel and USB): the state below MIO's open flag, the close time, the
// pause count of a caller waiting for a reply, the close when the device
// goes off line, the cancel of a waiting read and the re-open by a later
// write.
//
// State 0: closed by MIO::close (nothing re-opens); 1: closed after a failure
// or an off-line change; 2: re-opened by a write that is being repeated; 3: on
// line. A write in state 1 re-opens the port only from a thread other than the
// creator and once the port's re-open pause has passed since the close.
#pragma once

#include <string>

#include "mio.h"

class MIOReopening : public MIO {
public:
    enum State { STATE_CLOSED = 0, STATE_FAILED = 1, STATE_REOPENING = 2, STATE_ONLINE = 3 };

    int getState() const { return m_state; }
    bool isOnline() const { return m_state == STATE_ONLINE; }

    // Off line: closes the port (state 1) and cancels a waiting read.
    void devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition) override;
    // The first pause wakes a waiting read, which then polls quickly.
    void pauseReader(bool on) override;

protected:
    // className: the scope name of the port's traces ("MIOParallel").
    explicit MIOReopening(const wchar_t* className);

    // The start of readPort: a negative time-out asks a waiting read to
    // stop. True when it did (readPort then answers 0).
    bool cancelRequest(int timeoutMs);
    // A write in state 1 may re-open the port now.
    bool mayReopen(int reopenPauseMs) const;
    // Re-opens the port and repeats the write in state 2; with the port lock
    // held. 0 on line again, -1 (state 1, a new close time) otherwise.
    int reopenAndWrite(bool handshake, const MByteBuffer& data, int timeoutMs);
    std::wstring scope(const wchar_t* operation) const;

    volatile LONG m_state;
    mutil::MTimer m_closeTime;
    volatile LONG m_pauseCount;

private:
    const wchar_t* m_className;
};
