// DeviceTable: the shared devices by printer device name (case ignored), and
// the global lock, which guards the table together with the service objects'
// attach to and detach from a device. It is the first lock of the device
// layer: whoever holds it may take the others, none of their holders takes it.
#pragma once

#include <map>
#include <string>

#include "mrefptr.h"
#include "mstring.h"
#include "msync.h"

class MDevice;

class DeviceTable {
public:
    // Made once, by whichever thread comes first; never freed, since devices
    // may still be in use while the process ends.
    static DeviceTable& instance();

    mutil::MMutex& globalLock() { return m_globalLock; }

    // The three below with the global lock held.
    MDevice* find(const std::wstring& key) const;
    // The table keeps a reference to device until it leaves.
    void enter(const std::wstring& key, MDevice* device);
    // Only when key still names this very device.
    void leave(const std::wstring& key, const MDevice* device);

    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

private:
    DeviceTable();

    mutil::MMutex m_globalLock;
    // Under the global lock.
    std::map<std::wstring, mutil::MRefPtr<MDevice>, mutil::MStringLess> m_devices;
};
