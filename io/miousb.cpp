/*
 * Drives a USB printer through a library loaded at open time from the directory of the module
 * holding this code. init chooses between opening by type name plus type character and opening by
 * internal id. openPort loads the library, binds its entry points and opens the device; closePort
 * undoes this. Writes are one uWrite call, and a short write closes the port and marks it failed.
 * readPort polls uRead and the status bytes under m_portLock, waits on the cancel event between
 * polls, and shares m_state, m_statusTime and m_lastStatus with the other methods.
 */
#include "miousb.h"

#include <cstring>
#include <string>

#include "mexception.h"
#include "modelinfo.h"
#include "mstring.h"
#include "opos.h"

using mutil::MLock;
using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

const int kPollMs = 1000;
// Poll period used while m_pauseCount is above zero, so a paused read collects more input quickly.
const int kPausedPollMs = 50;
const char kLibraryName[] = "Kestrio.dll";
// Pipes and time-out kinds of the library calls.
const int kWritePipe = 0;
const int kReadPipe = 1;
// Passed to setUSBTimeouts as the kind argument; kTwoSidedTimeout is used for two-sided models and
// kTimeout for all others.
const int kTimeoutKind = 1;
const int kTwoSidedTimeout = 80;
const int kTimeout = 20;

} // namespace

// m_device -1 means no device is open, which closePort and readPort2 test for. m_lastCondition
// starts as Offline, so readPort does not shorten its waits for status requests until a condition
// change reports OK.
MIOUsb::MIOUsb()
    : MIOReopening(L"MIOUsb"), m_library(nullptr), m_device(-1), m_typeCharacter(0),
      m_deviceId(0), m_entry(), m_lastCondition(static_cast<LONG>(DeviceCondition::Offline))
{
}

MIOUsb::~MIOUsb()
{
    closeForDestruction();
}

void MIOUsb::init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace)
{
    const wchar_t* scope = L"MIOUsb.init";
    m_trace = trace;
    try {
        std::wstring name, number;
        config.getString(name, L"UsbDevTypeName", L"");
        config.getString(number, L"UsbDevTypeNumber", L"");
        // Both values must be set, or the device is opened by UsbDevID instead. Only the low byte
        // of the number's first character is kept: a number of L"42" gives the type character '4'.
        if (!name.empty() && !number.empty()) {
            m_typeName = mutil::toAnsi(name);
            m_typeCharacter = static_cast<char>(number[0] & 0xFF);
            m_deviceId = 0;
            mutil::formatW(m_displayName, L"USB(%hs-%hc)", m_typeName.c_str(), m_typeCharacter);
        } else {
            m_typeName.clear();
            m_typeCharacter = 0;
            m_deviceId = config.getInt(L"UsbDevID", 0);
            mutil::formatW(m_displayName, L"USB(%d)", m_deviceId);
        }
    } catch (MOposException* e) {
        mutil::traceError(m_trace, MTraceLevel::SEVERE, scope, e, L"*Configuration error");
        // The exception is traced and then rethrown unchanged.
        throw;
    }
}

bool MIOUsb::bindEntryPoints(std::string& missing)
{
    missing.clear();
    // Binding continues after a miss, so every missing name is listed, each with a leading space,
    // for example " uRead GetSpecStatus".
    auto bind = [&](const char* name) -> void* {
        void* address = reinterpret_cast<void*>(GetProcAddress(m_library, name));
        if (!address) {
            missing += ' ';
            missing += name;
        }
        return address;
    };
    // In the order of the library's table.
    m_entry.openDevice = reinterpret_cast<KestrioOpenDevice*>(bind("OpenDevice"));
    m_entry.openDeviceByName = reinterpret_cast<KestrioOpenDeviceByName*>(bind("OpenDeviceByName"));
    m_entry.openDeviceByInternalID =
        reinterpret_cast<KestrioOpenDeviceByInternalID*>(bind("OpenDeviceByInternalID"));
    m_entry.closeDevice = reinterpret_cast<KestrioCloseDevice*>(bind("CloseDevice"));
    m_entry.uWrite = reinterpret_cast<KestrioUWrite*>(bind("uWrite"));
    m_entry.uRead = reinterpret_cast<KestrioURead*>(bind("uRead"));
    m_entry.getSpecStatus = reinterpret_cast<KestrioGetSpecStatus*>(bind("GetSpecStatus"));
    m_entry.sendSpecCommand = reinterpret_cast<KestrioSendSpecCommand*>(bind("SendSpecCommand"));
    m_entry.abortPipes = reinterpret_cast<KestrioAbortPipes*>(bind("AbortPipes"));
    m_entry.getDllVersion = reinterpret_cast<KestrioGetDllVersion*>(bind("GetDllVersion"));
    m_entry.setUSBTimeouts = reinterpret_cast<KestrioSetUSBTimeouts*>(bind("SetUSBTimeouts"));
    m_entry.getDriverVersion = reinterpret_cast<KestrioGetDriverVersion*>(bind("GetDriverVersion"));
    return missing.empty();
}

void MIOUsb::unloadLibrary()
{
    if (m_library) FreeLibrary(m_library);
    m_library = nullptr;
    // Resets every entry point to null; readPort2 checks uRead for null before calling it.
    m_entry = EntryPoints();
}

int MIOUsb::openPort()
{
    const wchar_t* scope = L"MIOUsb.openPort";
    mutil::traceFine(m_trace, scope, L"+Opening port");
    MLock lock(m_portLock, -1);

    // The library lies beside the module that holds the port code (the COM server), not beside
    // the program that loaded it.
    std::wstring path;
    unsigned long error = 0;
    if (!mutil::codeModuleFileName(path, kModulePathMax, error)) {
        mutil::traceFine(m_trace, scope, L"-Failed to get module file name - GetLastError=%d",
                         static_cast<int>(error));
        return OPEN_SETUP_FAILED;
    }

    mutil::MPath modulePath(path);
    std::string library = mutil::toAnsi(modulePath.directory()) + kLibraryName;
    mutil::traceFine(m_trace, scope, L"  Loading DLL <%hs>", library.c_str());
    m_library = LoadLibraryA(library.c_str());
    if (!m_library) {
        mutil::traceFine(m_trace, scope, L"-Failed load - GetLastError=%d",
                         static_cast<int>(GetLastError()));
        return OPEN_SETUP_FAILED;
    }

    std::string missing;
    if (!bindEntryPoints(missing)) {
        mutil::traceFine(m_trace, scope, L"-Failed to get DLL functions:%hs", missing.c_str());
        unloadLibrary();
        return OPEN_SETUP_FAILED;
    }

    // An empty m_typeName means init chose the id mode.
    m_device = m_typeName.empty()
                   ? m_entry.openDeviceByInternalID(m_deviceId)
                   : m_entry.openDeviceByName(m_typeName.c_str(),
                                              static_cast<unsigned char>(m_typeCharacter));
    if (m_device == -1) {
        mutil::traceFine(m_trace, scope, L"-Failed to open device %ls",
                         m_displayName.c_str());
        unloadLibrary();
        // A device that will not open is reported as busy, not as a setup failure, and the library
        // is unloaded again.
        return OPEN_BUSY;
    }

    InterlockedExchange(&m_state, STATE_ONLINE);
    // Clears any cancel left over from an earlier session so the first read is not ended by it.
    InterlockedExchange(&m_cancelFlag, 0);
    // The version results are not used.
    m_entry.getDllVersion();
    unsigned char version[KESTRIO_DRIVER_VERSION_SIZE];
    std::memset(version, 0xEE, sizeof version);
    m_entry.getDriverVersion(m_device, version);
    m_entry.setUSBTimeouts(m_device, kTimeoutKind,
                           m_model && m_model->twoSided ? kTwoSidedTimeout : kTimeout);

    // The first read asks for the status at once.
    m_statusTime.set(GetTickCount() - kStatusPeriodMs);
    // With no last status kept, the first status after an open is always reported, even if it
    // equals the one seen before the close.
    m_lastStatus.clear();
    mutil::traceFine(m_trace, scope, L"-Succeeded");
    return OPEN_OK;
}

int MIOUsb::closePort()
{
    MLock lock(m_portLock, -1);
    // The device is closed and the library unloaded only from a state above STATE_FAILED. From
    // closed or failed, only the status and state are reset.
    if (m_state > STATE_FAILED) {
        mutil::traceFine(m_trace, L"MIOUsb.closePort", L"*Port closed");
        if (m_entry.closeDevice && m_device != -1) m_entry.closeDevice(m_device);
        unloadLibrary();
        m_device = -1;
    }
    m_lastStatus.clear();
    InterlockedExchange(&m_state, STATE_CLOSED);
    // The close time is what mayReopen measures the reopen pause against.
    m_closeTime.start();
    return 0;
}

int MIOUsb::writePort(bool handshake, const MByteBuffer& data, int timeoutMs)
{
    const wchar_t* scope = L"MIOUsb.writePort";
    MLock lock(m_portLock, -1);

    // A port that closed itself is reopened here once the USB reopen pause has passed, and the
    // write goes through reopenAndWrite.
    if (mayReopen(intervals().usbReopenPause)) return reopenAndWrite(handshake, data, timeoutMs);
    if (m_state == STATE_CLOSED || m_state == STATE_FAILED) return -1;

    int length = data.getLength();
    int written = m_entry.uWrite(m_device, kWritePipe, data.getData(), length);
    // Only a full count is success; a negative or partial count closes the port.
    if (written >= 0 && written == length) {
        mutil::traceFine(m_trace, scope, L"-%ls", L"Success");
        return 0;
    }
    mutil::traceFine(m_trace, scope, L" Wrote %d of %d", written, length);
    closePort();
    // Overrides the STATE_CLOSED that closePort just set.
    InterlockedExchange(&m_state, STATE_FAILED);
    MByteBuffer scratch;
    readPort(scratch, -1);
    mutil::traceFine(m_trace, scope, L"-%ls", L"Failed");
    return -1;
}

void MIOUsb::requestStatus(MByteBuffer& out)
{
    unsigned char status[kBufferSize];
    int count = 0;
    int ok = m_entry.getSpecStatus(m_device, status, kBufferSize, &count);
    // Restarted even when the request fails, so the next try waits another full period.
    m_statusTime.start();
    // The library reports its own count: one that does not fit the buffer
    // (or is no count at all) is not read.
    if (!ok) return;
    if (count < 1 || count > kBufferSize) {
        mutil::traceFine(m_trace, L"MIOUsb.readPort", L"*Status count %d ignored", count);
        return;
    }
    // An unchanged status is not reported again: two requests returning the same 3 bytes append
    // them only once.
    if (count == m_lastStatus.getLength() &&
        std::memcmp(status, m_lastStatus.getData(), static_cast<size_t>(count)) == 0)
        return;
    out.append(status, 0, count);
    m_lastStatus.clear();
    m_lastStatus.append(status, 0, count);
}

int MIOUsb::readPort(MByteBuffer& out, int timeoutMs)
{
    const wchar_t* scope = L"MIOUsb.readPort";
    if (cancelRequest(timeoutMs)) return 0;
    // Sleeping before the -1 keeps a caller that reads in a loop from spinning while the port is
    // off line.
    if (m_state != STATE_ONLINE) {
        mutil::pumpingSleep(1000);
        return -1;
    }
    mutil::MTimer pollTime;
    pollTime.start();

    for (;;) {
        // Recomputed on each pass because m_pauseCount can change during the read.
        int period = m_pauseCount > 0 ? kPausedPollMs : kPollMs;
        if (m_statusTime.elapsed() >= kStatusPeriodMs) {
            MLock lock(m_portLock, -1);
            if (m_state != STATE_ONLINE) break;
            requestStatus(out);
            // A changed status ends the read at once.
            if (out.hasData()) break;
        }
        if (pollTime.elapsed() >= period) {
            bool received = false;
            {
                MLock lock(m_portLock, -1);
                if (m_state != STATE_ONLINE) break;
                pollTime.start();
                unsigned char buffer[kBufferSize];
                int n = m_entry.uRead(m_device, kReadPipe, buffer, kBufferSize);
                // Clamps a count larger than the buffer to kBufferSize.
                if (n > kBufferSize) n = kBufferSize;
                if (n > 0) {
                    out.append(buffer, 0, n);
                    received = true;
                }
            }
            // When not paused, any received bytes end the read. When paused, polling continues
            // every 50 ms until a poll brings nothing and out holds data.
            if (received && m_pauseCount <= 0) break;
            if (!received && out.hasData()) break;
        } else if (out.hasData()) {
            break;
        }

        // Starting over resets the event, so the flags tell of a cancel that
        // came before; look at them before every wait.
        if (isCancelRequested()) break;
        // Example: with a period of 1000 ms and the last poll 300 ms ago, wait is 700 ms; if a
        // status request is due in 200 ms and the condition is OK, wait becomes 200 ms.
        int wait = pollTime.remaining(period);
        if (static_cast<DeviceCondition>(m_lastCondition) == DeviceCondition::OK) {
            int untilStatus = m_statusTime.remaining(kStatusPeriodMs);
            if (untilStatus < wait) wait = untilStatus;
        }
        m_cancelEvent.wait(wait);
        if (isCancelRequested()) break;
        m_cancelEvent.reset();
    }

    // Every exit clears the cancel flag and event, so a cancel affects only one read.
    InterlockedExchange(&m_cancelFlag, 0);
    m_cancelEvent.reset();
    mutil::traceBytes(m_trace, MTraceLevel::FINE, scope, &out,
                      out.dumpLength(m_trace, MTraceLevel::FINEST, 32), L"-Returning ");
    // Counts all of out, including any bytes it held on entry.
    return out.getLength();
}

// Ignores the length and time-out arguments and skips the state and cancel handling: it makes one
// uRead call and returns the library's count as it is, zero or negative included.
int MIOUsb::readPort2(MByteBuffer& out, int, int)
{
    MLock lock(m_portLock, -1);
    if (m_device == -1 || !m_entry.uRead) return -1;
    unsigned char buffer[kBufferSize];
    int n = m_entry.uRead(m_device, kReadPipe, buffer, kBufferSize);
    if (n > kBufferSize) n = kBufferSize;
    if (n > 0) out.append(buffer, 0, n);
    return n;
}

void MIOUsb::devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition)
{
    MIOReopening::devCondChange(oldCondition, newCondition);
    // Stored for readPort, which shortens its waits to the next status request only while the
    // condition is OK.
    InterlockedExchange(&m_lastCondition, static_cast<LONG>(newCondition));
}
