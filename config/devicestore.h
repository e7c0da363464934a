// The device entries of one OPOS class key, without windows: the device and alternate names,
// loading a device into a settings map and writing it back, creating and deleting devices.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "mconfig.h"

namespace tillset {

// The registry roots the program works under: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT unless
// a test maps them onto scratch keys of its own.
HKEY machineRoot();
HKEY classesRoot();
void setRegistryRoots(HKEY machine, HKEY classes);

extern const wchar_t* const kPrinterProgId;  // "VELK.OPOS.Printer"
extern const wchar_t* const kDrawerProgId;   // "VELK.OPOS.Drawer"
extern const wchar_t* const kPrinterClassKey;
extern const wchar_t* const kDrawerClassKey;

typedef std::set<std::wstring, mutil::MStringLess> NameSet;

// The settings of one loaded device, and the names of the values that were not loaded as
// strings: those are written back only when the page gave them a text.
struct DeviceSettings {
    mutil::MConfigMap values;
    std::set<std::wstring, mutil::MStringLess> notStrings;

    void clear()
    {
        values.clear();
        notStrings.clear();
    }
};

// Whether a cash drawer's "Uses" value names the printer: the printer's device name, bare or
// after "POSPrinter\", in any case.
bool usesNamesPrinter(const std::wstring& uses, const std::wstring& printer);

// The cash drawer entries of this program (under the machine root) whose "Uses" names the
// printer, in the order of their names.
std::vector<std::wstring> drawersUsingPrinter(const std::wstring& printer);

class DeviceStore {
public:
    DeviceStore(const wchar_t* classKeyPath, const wchar_t* progId);

    // Creates or opens the class key, reading and writing or else reading only.
    bool openClassKey();
    const mutil::MRegKey& classKey() const { return m_classKey; }
    const wchar_t* progId() const { return m_progId; }
    const std::wstring& classKeyPath() const { return m_classKeyPath; }

    // Re-reads the device names (bit 0 on failure) and the alternate names (bit 1).
    int readClassKey();
    const NameSet& names() const { return m_names; }
    // Alternate name -> device name.
    const mutil::MConfigMap& classValues() const { return m_classValues; }

    // The default value of a device key (empty name: the class key's own); false when it
    // cannot be read.
    bool readDefault(const std::wstring& device, std::wstring& out) const;
    bool isOwnDevice(const std::wstring& device) const;
    // One string value of a device key.
    bool readValue(const std::wstring& device, const std::wstring& name, std::wstring& out) const;

    // Every value of the device key; false (and nothing loaded) when the key does not open or
    // cannot be read whole. why then says what stands in the way, such as "Value <Notes> is
    // longer than 1000 bytes".
    bool load(const std::wstring& device, DeviceSettings& settings,
              std::wstring* why = nullptr) const;
    // Creates or opens the device key for writing and writes the settings as string values:
    // every value loaded as a string or given a text since. Deletes nothing.
    bool save(const std::wstring& device, const DeviceSettings& settings) const;

    enum CreateResult { Created, KeyFailed, DefaultFailed };
    CreateResult createDevice(const std::wstring& device) const;
    bool deleteDevice(const std::wstring& device) const;

    // The alternate name's device when it is a string value of the class key.
    bool alternateTarget(const std::wstring& alternate, std::wstring& device) const;
    bool setAlternate(const std::wstring& alternate, const std::wstring& device) const;
    bool deleteAlternate(const std::wstring& alternate) const;

private:
    std::wstring m_classKeyPath;
    const wchar_t* m_progId;
    mutil::MRegKey m_classKey;
    NameSet m_names;
    mutil::MConfigMap m_classValues;
};

} // namespace tillset
