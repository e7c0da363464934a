// The tests' stand-in of the USB printer library: the library's entry points
// over simulated printers, and the control entry points of kestriosim.h.
//
// uWrite feeds the printer's engine, uRead returns what the engine has
// queued for the host at once (nothing when nothing is due), GetSpecStatus
// the printer's current status block. The engine's automatic status blocks
// do not travel in the read data: on USB the status comes through
// GetSpecStatus only.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrio.h"
#include "kestriosim.h"
#include "printersim.h"

using printersim::Bytes;
using printersim::Printer;

// The signatures come from the shared headers; a definition that differs
// does not compile.
extern "C" {
KestrioOpenDevice OpenDevice;
KestrioOpenDeviceByName OpenDeviceByName;
KestrioOpenDeviceByInternalID OpenDeviceByInternalID;
KestrioCloseDevice CloseDevice;
KestrioUWrite uWrite;
KestrioURead uRead;
KestrioGetSpecStatus GetSpecStatus;
KestrioSendSpecCommand SendSpecCommand;
KestrioAbortPipes AbortPipes;
KestrioGetDllVersion GetDllVersion;
KestrioSetUSBTimeouts SetUSBTimeouts;
KestrioGetDriverVersion GetDriverVersion;
KestrioSimResetFn KestrioSimReset;
KestrioSimPlugFn KestrioSimPlug;
KestrioSimSetConditionFn KestrioSimSetCondition;
KestrioSimSetPoweredFn KestrioSimSetPowered;
KestrioSimSetReplyFn KestrioSimSetReply;
KestrioSimSendFn KestrioSimSend;
KestrioSimReceivedFn KestrioSimReceived;
KestrioSimWaitReceivedFn KestrioSimWaitReceived;
KestrioSimClearRecordingFn KestrioSimClearRecording;
KestrioSimShortWriteFn KestrioSimShortWrite;
KestrioSimSpecStatusCountFn KestrioSimSpecStatusCount;
KestrioSimRefuseOpensFn KestrioSimRefuseOpens;
KestrioSimOpenHandlesFn KestrioSimOpenHandles;
KestrioSimCallCountFn KestrioSimCallCount;
KestrioSimLastArgsFn KestrioSimLastArgs;
}

namespace {

const int kDllVersion = 0x0102;

// One simulated printer per device id, with at most one open handle and the faults a test has set
// on it. It is made on first use of its id or by KestrioSimPlug.
struct Device {
    std::unique_ptr<Printer> printer;
    int handle = -1;       // the open handle, -1 when closed
    int shortWrite = -1;   // the next uWrite takes at most this many bytes; -1: all
    int statusCount = 0;   // count GetSpecStatus reports; 0: the true one
};

// One open handle: the line that attaches it to the printer, plus read data taken from the engine
// that did not fit the caller's buffer.
struct Handle {
    int deviceId;
    printersim::Line line;
    Bytes pending;  // taken from the engine, not yet read
};

// All simulator state sits behind one mutex. Each entry point holds mu for all its work, except
// the wait in KestrioSimWaitReceived.
struct State {
    std::mutex mu;
    std::map<int, Device> devices;
    std::map<int, std::unique_ptr<Handle>> handles;
    // Handle numbers only grow, and KestrioSimReset does not rewind them, so a handle from before
    // a reset never matches a new one.
    int nextHandle = 1;
    bool refuseOpens = false;
    // Call counts and the last integer arguments, per entry point name, are read back by
    // KestrioSimCallCount and KestrioSimLastArgs. The control entry points record nothing here.
    std::map<std::string, int> calls;
    std::map<std::string, std::vector<int>> lastArgs;

    // The destructor detaches every line, so no printer is left pointing at a freed Handle.
    ~State() { closeAll(); }

    void closeAll()
    {
        for (auto& h : handles) {
            auto d = devices.find(h.second->deviceId);
            if (d != devices.end()) {
                // Detaching before handles.clear frees the Handle keeps the printer from holding a
                // line that no longer exists.
                d->second.printer->detach(&h.second->line);
                d->second.handle = -1;
            }
        }
        handles.clear();
    }
};

State& state()
{
    // A function-local static, built on the first call, so it exists whenever an entry point runs.
    static State s;
    return s;
}

void record(State& s, const char* entryPoint, std::vector<int> args)
{
    ++s.calls[entryPoint];
    // Only the latest call's arguments are kept; each call replaces them.
    s.lastArgs[entryPoint] = std::move(args);
}

// The device behind an id, made with the model of the id's range when there
// is none yet; null for an id of no model. Lock held.
Device* deviceAt(State& s, int id, const printersim::Model* model = nullptr)
{
    auto found = s.devices.find(id);
    if (found != s.devices.end()) {
        // An existing device of another model is no match, so OpenDeviceByName fails rather than
        // open the wrong model.
        if (model && found->second.printer->model().key != model->key) return nullptr;
        return &found->second;
    }
    // An id not seen before gets a printer of the model whose USB id range holds it; an id in no
    // range gets none and answers null.
    if (!model) model = printersim::findUsbModel(id);
    if (!model) return nullptr;
    Device& d = s.devices[id];
    d.printer.reset(new Printer(model->key));
    return &d;
}

// Opens a handle on the device; -1 when it is open already. Lock held.
int openHandle(State& s, int id, Device* device)
{
    // A device takes one handle at a time. A second open, or any open while refuseOpens is set,
    // answers -1.
    if (!device || s.refuseOpens || device->handle != -1) return -1;
    std::unique_ptr<Handle> h(new Handle);
    h->deviceId = id;
    h->line.statusBlocks = false;
    device->printer->attach(&h->line);
    // A number is taken only when the open succeeds, so failed opens use none.
    int handle = s.nextHandle++;
    device->handle = handle;
    s.handles[handle] = std::move(h);
    return handle;
}

Handle* handleOf(State& s, int handle)
{
    auto found = s.handles.find(handle);
    return found == s.handles.end() ? nullptr : found->second.get();
}

Device* deviceOf(State& s, Handle* h)
{
    auto found = s.devices.find(h->deviceId);
    return found == s.devices.end() ? nullptr : &found->second;
}

// Turns any exception from the simulator into the entry point's failure value, so none leaves
// through the C interface.
template <class F>
int guarded(F&& f, int failure)
{
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

} // namespace

// ---- the library -----------------------------------------------------------

int KESTRIO_CALL OpenDevice(int index)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    record(s, "OpenDevice", {index});
    // Opening by index always fails with -1; the call is only recorded.
    return -1;
}

int KESTRIO_CALL OpenDeviceByName(const char* typeName, int typeCharacter)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            record(s, "OpenDeviceByName", {typeCharacter});
            // A null name is recorded, with its type character, before the call fails.
            if (!typeName) return -1;
            const printersim::Model* model = nullptr;
            try {
                model = &printersim::findModel(typeName);
            } catch (const std::invalid_argument&) {
                return -1;
            }
            // Only the low byte counts: '1' gives instance 0 and '8' gives instance 7, so each
            // model has eight ids from its usbIdBase. For example, '3' opens usbIdBase + 2.
            int instance = (typeCharacter & 0xFF) - '1';
            if (instance < 0 || instance > 7) return -1;
            int id = model->usbIdBase + instance;
            // Passing the model makes the open fail when the id already holds a printer of another
            // model.
            return openHandle(s, id, deviceAt(s, id, model));
        },
        -1);
}

int KESTRIO_CALL OpenDeviceByInternalID(int deviceId)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            record(s, "OpenDeviceByInternalID", {deviceId});
            return openHandle(s, deviceId, deviceAt(s, deviceId));
        },
        -1);
}

int KESTRIO_CALL CloseDevice(int device)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    record(s, "CloseDevice", {device});
    Handle* h = handleOf(s, device);
    // Unknown or already closed handles answer 0; only a handle that was open answers 1.
    if (!h) return 0;
    // Resetting handle to -1 lets the device be opened again.
    if (Device* d = deviceOf(s, h)) {
        d->printer->detach(&h->line);
        d->handle = -1;
    }
    s.handles.erase(device);
    return 1;
}

int KESTRIO_CALL uWrite(int device, int pipe, const void* data, int length)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            record(s, "uWrite", {device, pipe, length});
            Handle* h = handleOf(s, device);
            Device* d = h ? deviceOf(s, h) : nullptr;
            // A negative length fails; a length of 0 succeeds with 0 and feeds nothing.
            if (!d || !data || length < 0) return -1;
            int take = length;
            // A limit set by KestrioSimShortWrite applies to one write only. For example, with
            // shortWrite 3 and length 10 this write takes and returns 3, and the next write takes
            // everything.
            if (d->shortWrite >= 0) {
                take = std::min(length, d->shortWrite);
                d->shortWrite = -1;
            }
            if (take > 0)
                d->printer->receive(&h->line, static_cast<const std::uint8_t*>(data),
                                    static_cast<std::size_t>(take));
            return take;
        },
        -1);
}

int KESTRIO_CALL uRead(int device, int pipe, void* buffer, int size)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            record(s, "uRead", {device, pipe, size});
            Handle* h = handleOf(s, device);
            Device* d = h ? deviceOf(s, h) : nullptr;
            if (!d || !buffer || size < 0) return -1;
            int wait = 0;
            Bytes piece;
            // Pulls due pieces until pending holds size bytes or nothing more is due. A piece may
            // overshoot, and the rest stays in pending for the next read.
            while (static_cast<int>(h->pending.size()) < size &&
                   d->printer->takeDue(&h->line, piece, wait))
                h->pending.insert(h->pending.end(), piece.begin(), piece.end());
            // 0 means nothing was due and is no error. For example, size 4 with 10 bytes pending
            // copies 4 and leaves 6.
            int n = std::min(size, static_cast<int>(h->pending.size()));
            if (n > 0) {
                std::memcpy(buffer, h->pending.data(), static_cast<std::size_t>(n));
                h->pending.erase(h->pending.begin(), h->pending.begin() + n);
            }
            return n;
        },
        -1);
}

int KESTRIO_CALL GetSpecStatus(int device, void* buffer, int size, int* count)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            record(s, "GetSpecStatus", {device, size});
            Handle* h = handleOf(s, device);
            Device* d = h ? deviceOf(s, h) : nullptr;
            // Failures answer 0 here rather than -1; 1 means a block was copied.
            if (!d || !buffer || !count) return 0;
            Bytes status = printersim::currentStatusBlock(*d->printer);
            // An empty status block also answers 0, leaving count untouched.
            if (status.empty()) return 0;
            // The block is cut to the caller's size, and count reports the bytes copied unless a
            // test set statusCount. For example, a 6-byte block into size 4 copies 4 and reports
            // 4.
            int n = std::min(size, static_cast<int>(status.size()));
            if (n > 0) std::memcpy(buffer, status.data(), static_cast<std::size_t>(n));
            *count = d->statusCount != 0 ? d->statusCount : n;
            return 1;
        },
        0);
}

// Only records the call; the data is never read, and the answer is always 0.
int KESTRIO_CALL SendSpecCommand(int device, int command, const void*, int length)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    record(s, "SendSpecCommand", {device, command, length});
    return 0;
}

int KESTRIO_CALL AbortPipes(int device)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    record(s, "AbortPipes", {device});
    // 1 for an open handle and 0 otherwise; nothing else happens.
    return handleOf(s, device) ? 1 : 0;
}

int KESTRIO_CALL GetDllVersion()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    record(s, "GetDllVersion", {});
    return kDllVersion;
}

int KESTRIO_CALL SetUSBTimeouts(int device, int which, int milliseconds)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The timeout is only recorded; the answer only says whether the handle is open.
    record(s, "SetUSBTimeouts", {device, which, milliseconds});
    return handleOf(s, device) ? 1 : 0;
}

int KESTRIO_CALL GetDriverVersion(int device, void* buffer)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Records whether the caller's buffer came filled with 0xEE.
    const unsigned char* b = static_cast<const unsigned char*>(buffer);
    // A null buffer is recorded as -1, apart from 0 and 1, and the check runs before the buffer is
    // overwritten.
    int filled = 1;
    for (int i = 0; b && i < KESTRIO_DRIVER_VERSION_SIZE; ++i)
        if (b[i] != 0xEE) filled = 0;
    record(s, "GetDriverVersion", {device, b ? filled : -1});
    if (!buffer || !handleOf(s, device)) return 0;
    static const char version[] = "KS 1.2";
    // Copies the text with its terminating null, 7 bytes, so the caller's buffer must hold at
    // least that many.
    std::memcpy(buffer, version, sizeof version);
    return 1;
}

// ---- control ---------------------------------------------------------------

int KESTRIO_CALL KestrioSimReset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Closes every handle before the devices are dropped, so no printer is freed with a line still
    // attached; nextHandle keeps counting.
    s.closeAll();
    s.devices.clear();
    s.refuseOpens = false;
    s.calls.clear();
    s.lastArgs.clear();
    return 1;
}

int KESTRIO_CALL KestrioSimPlug(int deviceId, const char* modelKey)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            // A null key is looked up as an empty name; when findModel throws, guarded answers 0.
            const printersim::Model& model = printersim::findModel(modelKey ? modelKey : "");
            auto found = s.devices.find(deviceId);
            // A device with an open handle cannot be replaced. Otherwise a printer of any model
            // replaces the old one, and the device's shortWrite and statusCount stay as they were.
            if (found != s.devices.end() && found->second.handle != -1) return 0;
            s.devices[deviceId].printer.reset(new Printer(model.key));
            return 1;
        },
        0);
}

namespace {

// Runs f on the printer behind the id (made when missing); 0 for no printer.
template <class F>
int onPrinter(int deviceId, F&& f)
{
    return guarded(
        [&] {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            // Without a model, deviceAt only makes a printer for ids inside some USB model's
            // range; other ids answer 0.
            Device* d = deviceAt(s, deviceId);
            if (!d) return 0;
            return f(*d);
        },
        0);
}

} // namespace

int KESTRIO_CALL KestrioSimSetCondition(int deviceId, unsigned flags)
{
    return onPrinter(deviceId, [&](Device& d) {
        d.printer->setCondition(kestriosim::conditionOf(flags));
        return 1;
    });
}

int KESTRIO_CALL KestrioSimSetPowered(int deviceId, int on)
{
    return onPrinter(deviceId, [&](Device& d) {
        d.printer->setPowered(on != 0);
        return 1;
    });
}

int KESTRIO_CALL KestrioSimSetReply(int deviceId, const void* command, int commandLength,
                                    const void* reply, int replyLength)
{
    // Checked before the lock: a command must have bytes, while an empty reply may come with a
    // null pointer.
    if (!command || commandLength <= 0 || replyLength < 0 || (replyLength > 0 && !reply)) return 0;
    const std::uint8_t* c = static_cast<const std::uint8_t*>(command);
    const std::uint8_t* r = static_cast<const std::uint8_t*>(reply);
    return onPrinter(deviceId, [&](Device& d) {
        d.printer->setReply(Bytes(c, c + commandLength), Bytes(r, r + replyLength));
        return 1;
    });
}

int KESTRIO_CALL KestrioSimSend(int deviceId, const void* bytes, int length)
{
    if (!bytes || length <= 0) return 0;
    const std::uint8_t* b = static_cast<const std::uint8_t*>(bytes);
    return onPrinter(deviceId, [&](Device& d) {
        d.printer->send(Bytes(b, b + length));
        return 1;
    });
}

int KESTRIO_CALL KestrioSimReceived(int deviceId, void* buffer, int size)
{
    return onPrinter(deviceId, [&](Device& d) {
        Bytes got = d.printer->received();
        // Copies at most size bytes but answers the full count, so a null buffer or size 0 just
        // asks for the length. For example, 10 bytes received into size 4 copies 4 and answers 10.
        int n = std::min(size, static_cast<int>(got.size()));
        if (buffer && n > 0) std::memcpy(buffer, got.data(), static_cast<std::size_t>(n));
        return static_cast<int>(got.size());
    });
}

int KESTRIO_CALL KestrioSimWaitReceived(int deviceId, int count, int timeoutMs)
{
    Printer* printer = nullptr;
    // The lock is held only while the printer is found or made; the pointer is used after it is
    // released.
    onPrinter(deviceId, [&](Device& d) {
        printer = d.printer.get();
        return 1;
    });
    // Waits outside the library's lock, so the port goes on writing. The
    // printer stays until a reset, which a test does not run meanwhile.
    if (!printer || count < 0) return 0;
    // An exception from the wait answers 0, the same as a time-out.
    return guarded([&] { return printer->waitForReceived(static_cast<std::size_t>(count), timeoutMs) ? 1 : 0; },
                   0);
}

int KESTRIO_CALL KestrioSimClearRecording(int deviceId)
{
    return onPrinter(deviceId, [&](Device& d) {
        d.printer->clearRecording();
        return 1;
    });
}

int KESTRIO_CALL KestrioSimShortWrite(int deviceId, int take)
{
    return onPrinter(deviceId, [&](Device& d) {
        // Any value is stored: a negative one means no limit, and uWrite sets it back to -1 after
        // one use.
        d.shortWrite = take;
        return 1;
    });
}

int KESTRIO_CALL KestrioSimSpecStatusCount(int deviceId, int count)
{
    return onPrinter(deviceId, [&](Device& d) {
        // 0 returns GetSpecStatus to reporting the bytes it copied.
        d.statusCount = count;
        return 1;
    });
}

int KESTRIO_CALL KestrioSimRefuseOpens(int on)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Holds for every device until it is switched off or KestrioSimReset runs.
    s.refuseOpens = on != 0;
    return 1;
}

int KESTRIO_CALL KestrioSimOpenHandles()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Counts the handles still open across all devices, so a test can check that the code under
    // test closed them.
    return static_cast<int>(s.handles.size());
}

int KESTRIO_CALL KestrioSimCallCount(const char* entryPoint)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // A null name is looked up as an empty one; a name never called answers 0.
    auto found = s.calls.find(entryPoint ? entryPoint : "");
    return found == s.calls.end() ? 0 : found->second;
}

int KESTRIO_CALL KestrioSimLastArgs(const char* entryPoint, int* args, int max)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto found = s.lastArgs.find(entryPoint ? entryPoint : "");
    // -1 tells a name never recorded apart from one recorded with no arguments, such as
    // GetDllVersion, which answers 0.
    if (found == s.lastArgs.end()) return -1;
    int n = std::min(max, static_cast<int>(found->second.size()));
    // Copies at most max arguments but answers how many were recorded.
    for (int i = 0; args && i < n; ++i) args[i] = found->second[static_cast<std::size_t>(i)];
    return static_cast<int>(found->second.size());
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // DllMain does nothing per thread, so thread attach and detach notifications are turned off.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
