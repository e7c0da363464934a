// MIOUsb: a USB printer driven through the USB printer library
// "Kestrio.dll", which lies beside the module that holds this code and is
// loaded exactly while the port is on line (states 2 and 3).
//
// The printer is opened by device type name and type character or by its
// internal device id. Writes and reads go through the library; every 500 ms
// the port asks the library for the printer's status bytes and feeds them
// into the input whenever they change, where the device takes them for a
// status block. Like the Ethernet port it closes itself (and unloads the
// library) when a write fails or the device goes off line, and a later write
// from a thread other than the creator re-opens it, not before the re-open
// pause has passed since the close.
#pragma once

#include <string>

#include "kestrio.h"
#include "mioreopening.h"

class MIOUsb : public MIOReopening {
public:
    // Characters of the module path read; a longer path fails the open.
    static const int kModulePathMax = 200;
    // Interval of the status requests.
    static const int kStatusPeriodMs = 500;
    // Size of the read and status buffers.
    static const int kBufferSize = 1024;

    MIOUsb();
    ~MIOUsb() override;

    void init(const mutil::MConfigMap& config, const mutil::MRefPtr<mutil::MTrace>& trace) override;
    // Also keeps the new condition: while it is OK a waiting read wakes for
    // every status request.
    void devCondChange(DeviceCondition oldCondition, DeviceCondition newCondition) override;
    int openPort() override;
    int writePort(bool handshake, const MByteBuffer& data, int timeoutMs) override;
    int readPort2(MByteBuffer& out, int maxLen, int timeoutMs) override;
    int readPort(MByteBuffer& out, int timeoutMs) override;
    int closePort() override;

    bool isLibraryLoaded() const { return m_library != nullptr; }
    int getDeviceHandle() const { return m_device; }
    // Empty when the device is opened by id.
    const std::string& getTypeName() const { return m_typeName; }
    int getDeviceId() const { return m_deviceId; }

private:
    struct EntryPoints {
        KestrioOpenDevice* openDevice;
        KestrioOpenDeviceByName* openDeviceByName;
        KestrioOpenDeviceByInternalID* openDeviceByInternalID;
        KestrioCloseDevice* closeDevice;
        KestrioUWrite* uWrite;
        KestrioURead* uRead;
        KestrioGetSpecStatus* getSpecStatus;
        KestrioSendSpecCommand* sendSpecCommand;
        KestrioAbortPipes* abortPipes;
        KestrioGetDllVersion* getDllVersion;
        KestrioSetUSBTimeouts* setUSBTimeouts;
        KestrioGetDriverVersion* getDriverVersion;
    };

    // Binds the twelve entry points; false with the missing names listed.
    bool bindEntryPoints(std::string& missing);
    // Unloads the library and forgets its entry points.
    void unloadLibrary();
    // Asks for the status bytes; appends them to out when they differ from
    // the last ones. Port lock held.
    void requestStatus(MByteBuffer& out);

    HMODULE m_library;
    int m_device;
    std::string m_typeName;
    char m_typeCharacter;
    int m_deviceId;
    EntryPoints m_entry;
    volatile LONG m_lastCondition;
    mutil::MTimer m_statusTime;
    MByteBuffer m_lastStatus;
};
