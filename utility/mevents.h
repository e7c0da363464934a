// OPOS events and the event manager of a service object.
//
// Producers on any thread (port readers, the status poller, the printer's
// output thread) queue events with EventManager::AddEvent. The manager's
// delivery thread decides when the head of the queue may go and asks the
// thread that opened the service, through a hidden message-only window, to
// raise it at the control object (MOposBaseSO::baseDeliverEvent). It waits
// for each delivery, so events are raised one at a time and in queue order.
//
// An event is raised only while the device is claimed, FreezeEvents is off
// and the control object has not frozen events; while data events are
// disabled, a data event or an input error event at the head waits.
//
// Every event gets exactly one call of delivered(): after it was raised, or
// when it is cleared or discarded. Whatever the producer does with the object
// (delete it, wait for it) hangs on that call.
#pragma once

#include <windows.h>

#include <atomic>
#include <list>
#include <string>

#include "mmsgwindow.h"
#include "mrefptr.h"
#include "msync.h"
#include "mthread.h"
#include "mtrace.h"

namespace mutil {

class MOposBaseSO;

// A line through trace when there is one: a manager has no logger before its
// first Start, a service object none before it is given one.
void traceIfAny(MTrace* trace, int level, const wchar_t* scope, const wchar_t* format, ...);

class MOposEvent {
public:
    enum Type {
        TYPE_DATA = 1,
        TYPE_ERROR = 2,
        TYPE_OUTPUT_COMPLETE = 4,
        TYPE_STATUS_UPDATE = 8,
    };

    explicit MOposEvent(int value) : m_value(value) {}
    MOposEvent(const MOposEvent&) = delete;
    MOposEvent& operator=(const MOposEvent&) = delete;

    virtual int eventType() const = 0;
    virtual void describe(std::wstring& out) const = 0;
    // Once the event was raised, cleared or discarded. The manager does not
    // touch the object afterwards.
    virtual void delivered() = 0;

    // The status (data), ResultCode (error), OutputID (output complete) or
    // status code (status update).
    int getValue() const { return m_value; }

protected:
    virtual ~MOposEvent() {}

    int m_value;
};

// A StatusUpdate event; deletes itself once delivered.
class MOposStatusEvent : public MOposEvent {
public:
    explicit MOposStatusEvent(int data) : MOposEvent(data) {}

    int getData() const { return m_value; }

    int eventType() const override { return TYPE_STATUS_UPDATE; }
    void describe(std::wstring& out) const override;
    void delivered() override { delete this; }
};

// An OutputComplete event; deletes itself once delivered.
class MOposOutputCompleteEvent : public MOposEvent {
public:
    explicit MOposOutputCompleteEvent(int outputId) : MOposEvent(outputId) {}

    int getOutputID() const { return m_value; }

    int eventType() const override { return TYPE_OUTPUT_COMPLETE; }
    void describe(std::wstring& out) const override;
    void delivered() override { delete this; }
};

// An Error event. Its producer owns it and waits for delivered(), which a
// concrete kind turns into a signal; the ErrorResponse then holds what the
// application answered.
class MOposErrorEvent : public MOposEvent {
public:
    MOposErrorEvent(int resultCode, int resultCodeExtended, int errorLocus, int errorResponse)
        : MOposEvent(resultCode), m_resultCodeExtended(resultCodeExtended),
          m_errorLocus(errorLocus), m_errorResponse(errorResponse)
    {
    }

    int getResultCode() const { return m_value; }
    int getResultCodeExtended() const { return m_resultCodeExtended; }
    int getErrorLocus() const { return m_errorLocus; }
    int getErrorResponse() const { return m_errorResponse; }
    void setErrorResponse(int response) { m_errorResponse = response; }

    int eventType() const override { return TYPE_ERROR; }
    void describe(std::wstring& out) const override;

protected:
    int m_resultCodeExtended;
    int m_errorLocus;
    int m_errorResponse;
};

class EventManager {
public:
    // State bits.
    enum {
        STATE_NOT_CLAIMED = 1,
        STATE_DATA_DISABLED = 2,
        STATE_FROZEN = 4,
        // Not a bit: every control-object freeze adds 0x10000 to the state.
        STATE_CO_FROZEN = 16,
        STATE_STOPPING = 32,
    };
    static const int CO_FREEZE_UNIT = 0x10000;
    // The message through which the delivery thread asks for a delivery.
    static const UINT WM_DELIVER_EVENT = WM_USER + 1000;

    EventManager();
    // Stops the delivery thread, removes the window and hands every event
    // still queued its delivered() call.
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Starts delivering for the service object: state 3 (not claimed, data
    // events disabled, not frozen, no control-object freeze), the window on
    // the calling thread, a new delivery thread. A run started before is
    // stopped first. Throws MCriticalException when the window or the thread
    // cannot be made.
    void Start(MOposBaseSO* serviceObject);
    // Stops the delivery thread, removes the window and clears the queue;
    // nothing queued is raised. Events queued afterwards are discarded
    // until the next Start.
    void Stop();

    // Queues an event (the only way producers do).
    void AddEvent(MOposEvent* event);
    // Removes the data events and the input error events.
    void ClearInputEvents();
    // Removes the output error events; OutputComplete events stay.
    void ClearOutputEvents();
    // Removes every event.
    void ClearEvents();

    // Sets or clears a state bit; STATE_CO_FROZEN adds or removes one
    // control-object freeze (never below none).
    void UpdateEventState(int bit, bool set);
    // Whether the head may be delivered now; wakes the delivery thread when
    // it may.
    bool CheckEventState();
    // Unlocked read; STATE_CO_FROZEN answers whether any freeze holds.
    bool isStateSet(int bit) const;

    int getState() const { return m_state; }
    int getDataCount() const { return m_dataCount; }
    // Events waiting in the queue.
    int getQueueLength();
    HWND getWindow() const { return m_window.handle(); }

private:
    unsigned EventThread(unsigned argument);
    LRESULT deliverEvent(UINT msg, WPARAM wp, LPARAM lp);
    // Both with the lock held.
    bool checkLocked();
    void clearLocked();
    // Ends the delivery thread and the window, clears the queue.
    void shutdown();
    // Removes (and releases) every queued event that matches; answers how
    // many. With the lock held.
    template <class Pred>
    int removeLocked(Pred matches);

    MOposBaseSO* m_owner;
    MRefPtr<MTrace> m_trace;
    std::atomic<int> m_state;
    std::atomic<int> m_dataCount;
    std::atomic<int> m_success;
    std::atomic<int> m_delivering;
    MEvent m_deliveryFinished;
    MMutex m_lock;
    std::list<MOposEvent*> m_queue;
    MThread<EventManager> m_thread;
    MMsgWindow m_window;
    // Counts Start: shutdown learns from it that a handler inside its wait started delivery
    // again. Atomic: a stop may come from another thread than the one that starts.
    std::atomic<unsigned> m_starts{0};
};

} // namespace mutil
