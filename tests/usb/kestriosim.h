// The tests' stand-in of the USB printer library "Kestrio.dll": besides the
// library's twelve entry points (io/kestrio.h) it exports the control entry
// points declared here, with which a test plugs simulated printers in,
// scripts them and reads what they received.
//
// Every device id of a model's range (printersim::Model::usbIdBase to base +
// 7) has a simulated printer of that model behind it, made when it is first
// opened or scripted; KestrioSimPlug puts another model behind an id. A device
// opened by name ("ZEB-M21" and type character '1' to '8') is the one at the
// model's base id plus the type character's instance - 1. One handle per
// device at a time.
//
// A test loads the same file as the port (KestrioControl, below) and so
// shares its state; its reference keeps the printers alive while the port
// unloads the library.
#pragma once

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrio.h"
#include "printersim.h"

extern "C" {

// Forgets every printer, script, handle and record.
typedef int KESTRIO_CALL KestrioSimResetFn();
// Puts a printer of the model (its key) behind the id; 0 for an unknown model.
typedef int KESTRIO_CALL KestrioSimPlugFn(int deviceId, const char* modelKey);
// The printer's condition as printersim::Condition flags (kestriosim::flagsOf).
typedef int KESTRIO_CALL KestrioSimSetConditionFn(int deviceId, unsigned flags);
typedef int KESTRIO_CALL KestrioSimSetPoweredFn(int deviceId, int on);
// Answers command with reply (an empty reply: no answer).
typedef int KESTRIO_CALL KestrioSimSetReplyFn(int deviceId, const void* command, int commandLength,
                                              const void* reply, int replyLength);
// Queues bytes for uRead.
typedef int KESTRIO_CALL KestrioSimSendFn(int deviceId, const void* bytes, int length);
// All bytes received so far: their count, with the first size of them copied.
typedef int KESTRIO_CALL KestrioSimReceivedFn(int deviceId, void* buffer, int size);
typedef int KESTRIO_CALL KestrioSimWaitReceivedFn(int deviceId, int count, int timeoutMs);
typedef int KESTRIO_CALL KestrioSimClearRecordingFn(int deviceId);
// The next uWrite to the device takes at most this many bytes.
typedef int KESTRIO_CALL KestrioSimShortWriteFn(int deviceId, int take);
// GetSpecStatus reports this count instead of the true one (0: the true one).
typedef int KESTRIO_CALL KestrioSimSpecStatusCountFn(int deviceId, int count);
// Every open fails while on.
typedef int KESTRIO_CALL KestrioSimRefuseOpensFn(int on);
// Device handles open now.
typedef int KESTRIO_CALL KestrioSimOpenHandlesFn();
// Calls of a library entry point so far, and the arguments of its last call.
typedef int KESTRIO_CALL KestrioSimCallCountFn(const char* entryPoint);
typedef int KESTRIO_CALL KestrioSimLastArgsFn(const char* entryPoint, int* args, int max);

} // extern "C"

namespace kestriosim {

// printersim::Condition as the flags of KestrioSimSetCondition, one bit per
// field in declaration order.
inline unsigned flagsOf(const printersim::Condition& c)
{
    const bool bits[] = {c.coverOpen,   c.paperNearEnd, c.paperEmpty,   c.cutterError,
                         c.unrecoverableError, c.autoRecoverableError, c.paperJam,
                         c.drawerPin,   c.offLine,      c.feedButton,   c.voltageError,
                         c.presenterJam, c.autoPaperOn, c.paperMatch};
    unsigned flags = 0;
    for (unsigned i = 0; i < sizeof bits / sizeof bits[0]; ++i)
        if (bits[i]) flags |= 1u << i;
    return flags;
}

inline printersim::Condition conditionOf(unsigned flags)
{
    printersim::Condition c;
    bool* fields[] = {&c.coverOpen,   &c.paperNearEnd, &c.paperEmpty,   &c.cutterError,
                      &c.unrecoverableError, &c.autoRecoverableError, &c.paperJam,
                      &c.drawerPin,   &c.offLine,      &c.feedButton,   &c.voltageError,
                      &c.presenterJam, &c.autoPaperOn, &c.paperMatch};
    for (unsigned i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = (flags >> i) & 1;
    return c;
}

// The stand-in beside the test program, loaded by the test: the very file
// the USB port loads, so the test drives the printers the port talks to.
class KestrioControl {
public:
    KestrioControl()
    {
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path, n);
        file = file.substr(0, file.find_last_of(L'\\') + 1) + L"Kestrio.dll";
        m_module = LoadLibraryW(file.c_str());
        if (!m_module) throw std::runtime_error("Kestrio.dll not found beside the test");
        bind(reset, "KestrioSimReset");
        bind(plug, "KestrioSimPlug");
        bind(setConditionFlags, "KestrioSimSetCondition");
        bind(setPowered, "KestrioSimSetPowered");
        bind(setReplyBytes, "KestrioSimSetReply");
        bind(sendBytes, "KestrioSimSend");
        bind(receivedBytes, "KestrioSimReceived");
        bind(waitReceived, "KestrioSimWaitReceived");
        bind(clearRecording, "KestrioSimClearRecording");
        bind(shortWrite, "KestrioSimShortWrite");
        bind(specStatusCount, "KestrioSimSpecStatusCount");
        bind(refuseOpens, "KestrioSimRefuseOpens");
        bind(openHandles, "KestrioSimOpenHandles");
        bind(callCount, "KestrioSimCallCount");
        bind(lastArgsOf, "KestrioSimLastArgs");
        reset();
    }
    ~KestrioControl()
    {
        reset();
        FreeLibrary(m_module);
    }
    KestrioControl(const KestrioControl&) = delete;
    KestrioControl& operator=(const KestrioControl&) = delete;

    HMODULE module() const { return m_module; }

    void setCondition(int id, const printersim::Condition& c) { setConditionFlags(id, flagsOf(c)); }
    void setReply(int id, const printersim::Bytes& command, const printersim::Bytes& reply)
    {
        setReplyBytes(id, command.data(), static_cast<int>(command.size()), reply.data(),
                      static_cast<int>(reply.size()));
    }
    void send(int id, const printersim::Bytes& bytes)
    {
        sendBytes(id, bytes.data(), static_cast<int>(bytes.size()));
    }
    printersim::Bytes received(int id)
    {
        int n = receivedBytes(id, nullptr, 0);
        printersim::Bytes out(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) receivedBytes(id, out.data(), n);
        return out;
    }
    std::vector<int> lastArgs(const char* entryPoint)
    {
        int args[8] = {0};
        int n = lastArgsOf(entryPoint, args, 8);
        return std::vector<int>(args, args + (n > 0 ? n : 0));
    }
    // Waits (pumping nothing) until the count of open handles is n.
    bool waitForOpenHandles(int n, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (openHandles() != n) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    KestrioSimResetFn* reset = nullptr;
    KestrioSimPlugFn* plug = nullptr;
    KestrioSimSetConditionFn* setConditionFlags = nullptr;
    KestrioSimSetPoweredFn* setPowered = nullptr;
    KestrioSimSetReplyFn* setReplyBytes = nullptr;
    KestrioSimSendFn* sendBytes = nullptr;
    KestrioSimReceivedFn* receivedBytes = nullptr;
    KestrioSimWaitReceivedFn* waitReceived = nullptr;
    KestrioSimClearRecordingFn* clearRecording = nullptr;
    KestrioSimShortWriteFn* shortWrite = nullptr;
    KestrioSimSpecStatusCountFn* specStatusCount = nullptr;
    KestrioSimRefuseOpensFn* refuseOpens = nullptr;
    KestrioSimOpenHandlesFn* openHandles = nullptr;
    KestrioSimCallCountFn* callCount = nullptr;
    KestrioSimLastArgsFn* lastArgsOf = nullptr;

private:
    template <class Fn>
    void bind(Fn*& fn, const char* name)
    {
        fn = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        if (!fn) throw std::runtime_error(std::string("Kestrio.dll lacks ") + name);
    }

    HMODULE m_module;
};

} // namespace kestriosim
