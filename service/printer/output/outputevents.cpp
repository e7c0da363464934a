/*
 * Implements the output path's two events: the idle status event reports its delivery to its path
 * and frees itself, while the error event frees itself once both of its holds are dropped.
 */
#include "outputevents.h"

#include "opos.h"
#include "outputpath.h"

OposPrinterStatusEvent_Idle::OposPrinterStatusEvent_Idle(OutputPath& output)
    : mutil::MOposStatusEvent(PTR_SUE_IDLE), m_output(output)
{
}

void OposPrinterStatusEvent_Idle::delivered()
{
    m_output.idleEventDelivered();
    delete this;
}

OposPrinterErrorEvent::OposPrinterErrorEvent(int resultCode, int resultCodeExtended,
                                             int errorLocus, int errorResponse)
    : mutil::MOposErrorEvent(resultCode, resultCodeExtended, errorLocus, errorResponse),
      m_delivered(), m_holds(2)
{
}

void OposPrinterErrorEvent::delivered()
{
    // Set before the hold is dropped, because the release could delete the event first.
    m_delivered.set();
    release();
}

void OposPrinterErrorEvent::release()
{
    // The decrement is atomic, so only the second caller sees zero and deletes the event.
    if (--m_holds == 0) delete this;
}
