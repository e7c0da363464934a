/*
 * Keeps the process-wide map from device name to shared device, where devices are looked up,
 * entered and removed while the global lock is held.
 */
#include "devicetable.h"

#include "mdevice.h"

DeviceTable& DeviceTable::instance()
{
    static DeviceTable* table = new DeviceTable;
    return *table;
}

DeviceTable::DeviceTable() : m_devices(mutil::MStringLess(true)) {}

MDevice* DeviceTable::find(const std::wstring& key) const
{
    auto found = m_devices.find(key);
    return found == m_devices.end() ? nullptr : found->second.get();
}

void DeviceTable::enter(const std::wstring& key, MDevice* device)
{
    m_devices[key] = device;
}

void DeviceTable::leave(const std::wstring& key, const MDevice* device)
{
    auto found = m_devices.find(key);
    // Comparing the stored pointer keeps an older device's leave from removing a newer device
    // entered under the same key.
    if (found != m_devices.end() && found->second.get() == device) m_devices.erase(found);
}
