// The output path's own events.
//
// OposPrinterStatusEvent_Idle: the StatusUpdate PTR_SUE_IDLE (1001) that FlagWhenIdle asks for.
// It tells its output path once it was raised (or dropped) and deletes itself.
//
// OposPrinterErrorEvent: the Error event of a failed asynchronous print. The output thread waits
// for the application's ErrorResponse on the event's own signal, which delivered() sets. Both the
// output thread and the event manager hold it (a count of two at creation), and the last of them
// deletes it: the thread may leave its wait (the output stops at a release) while the event is
// still queued or being raised, and nothing then points to what has gone.
#pragma once

#include <atomic>

#include "mevents.h"
#include "msync.h"

class OutputPath;

class OposPrinterStatusEvent_Idle : public mutil::MOposStatusEvent {
public:
    explicit OposPrinterStatusEvent_Idle(OutputPath& output);

    void delivered() override;

private:
    OutputPath& m_output;
};

class OposPrinterErrorEvent : public mutil::MOposErrorEvent {
public:
    // ErrorLocus and ErrorResponse as given; the event manager presets an output error's
    // ErrorResponse to RETRY as it queues it.
    OposPrinterErrorEvent(int resultCode, int resultCodeExtended, int errorLocus,
                          int errorResponse);

    // Signals the waiting thread and drops the event manager's hold.
    void delivered() override;
    // Drops the output thread's hold.
    void release();

    // Waits (pumping) up to timeout ms for delivered(); true once it came.
    bool waitDelivered(int timeout) { return m_delivered.wait(timeout) > 0; }

private:
    ~OposPrinterErrorEvent() override = default;

    mutil::MEvent m_delivered;
    std::atomic<int> m_holds;
};
