// What the shared device (MDevice) hands to the service objects that use it,
// and what it expects of them, kept apart from the service objects so that
// the device layer does not depend on them.
#pragma once

#include "mbytebuffer.h"
#include "mio.h"  // DeviceCondition
#include "printerstatus.h"

// Result of a status or statistics request.
enum RtsResult {
    RTS_OK = 0,
    RTS_WRITE_ERROR = 1,
    RTS_NO_DATA_ERROR = 2,
    RTS_BAD_DATA_ERROR = 3,
};

// "OK", "Write Error", "No Data Error", "Bad Data Error"; "Unknown" otherwise.
const wchar_t* rtsResultName(RtsResult result);

// A service object attached to a device. The device calls it with every
// status word, on the thread that produced the word: the port reader's
// message thread (without the device lock) or a thread that asked the printer
// for its status (with the device lock held). status may be changed in place;
// lastStatus is the word the device handed out before. Non-zero means the
// word was taken (a service object that is not enabled answers 0).
class DeviceStatusSink {
public:
    virtual int processPrintStatus(PrinterStatus& status, PrinterStatus& lastStatus) = 0;

protected:
    ~DeviceStatusSink() = default;
};

// The printer service object of a device. Its answer is the device's
// answer to the word.
class DevicePrinterSink : public DeviceStatusSink {
public:
    // The two-sided set-up of print mode 3 (a static image on the back): the
    // printer's stored back images, appended to the initialisation. Called
    // with the device lock held, on whichever thread initialises the
    // printer; may raise what reading an image file raises.
    virtual void appendStoredBackImages(MByteBuffer&) {}

protected:
    ~DevicePrinterSink() = default;
};

// The cash drawer service object whose "Uses" value names the device. Its
// answer counts only while no printer is attached.
class DeviceDrawerSink : public DeviceStatusSink {
protected:
    ~DeviceDrawerSink() = default;
};
