/*
 * Reads and writes the device entries of one OPOS class key in the registry. The class key's
 * subkeys are devices, its values are alternate names that point at devices, and a device key's
 * default value holds the program id that marks it as this program's own. A DeviceStore needs
 * openClassKey to succeed before its other members can work. load copies a device key into a
 * settings map only after every value is checked to fit, and records the values that are not
 * strings so that save can leave them alone. The class-key lookups here start from machineRoot,
 * which setRegistryRoots can redirect.
 */
#include "devicestore.h"

#include <vector>

#include "mstring.h"

namespace tillset {

namespace {

// These start as the real roots. setRegistryRoots replaces them, and a null argument there puts
// the real root back.
HKEY g_machineRoot = HKEY_LOCAL_MACHINE;
HKEY g_classesRoot = HKEY_CLASSES_ROOT;

// Names of the values of a key whose type is not REG_SZ (they load as empty texts).
void collectNotStrings(HKEY key, std::set<std::wstring, mutil::MStringLess>& names)
{
    for (DWORD index = 0;; ++index) {
        // A fresh 16384-character buffer is made each round. RegEnumValueW returns the name's
        // length in chars, without the terminator.
        std::vector<wchar_t> name(16384);
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, nullptr,
                                      nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return;
        // A value that fails to enumerate is skipped, and the walk goes on to the next index. Only
        // ERROR_NO_MORE_ITEMS ends the loop.
        if (rc != ERROR_SUCCESS) continue;
        if (type != REG_SZ) names.insert(std::wstring(name.data(), chars));
    }
}

// The first value that a settings map cannot hold whole (a name of more than 255 characters,
// data of more than 1000 bytes): what it is, or empty when every value fits.
std::wstring unreadableValue(HKEY key)
{
    const unsigned kNameChars = 255;
    const unsigned kDataBytes = 1000;
    for (DWORD index = 0;; ++index) {
        std::vector<wchar_t> name(16384);
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD bytes = 0;
        // The data pointer is null, so only the data size comes back in bytes.
        const LONG rc = RegEnumValueW(key, index, name.data(), &chars, nullptr, nullptr, nullptr,
                                      &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) return L"";
        // Unlike collectNotStrings, any enumeration error ends the check with a reason, so load
        // refuses the entry instead of loading part of it.
        if (rc != ERROR_SUCCESS) return L"A value cannot be read";
        std::wstring text;
        // Only the first 40 characters are shown, which always exist because the name is longer
        // than 255. A 300-character name gives its first 40 characters followed by "...".
        if (chars > kNameChars)
            return mutil::formatW(text, L"The name of value <%ls...> is longer than %u characters",
                                  std::wstring(name.data(), 40).c_str(), kNameChars);
        // The limit is inclusive: data of exactly 1000 bytes passes and 1001 bytes fails.
        if (bytes > kDataBytes)
            return mutil::formatW(text, L"Value <%ls> is longer than %u bytes",
                                  std::wstring(name.data(), chars).c_str(), kDataBytes);
    }
}

} // namespace

const wchar_t* const kPrinterProgId = L"VELK.OPOS.Printer";
const wchar_t* const kDrawerProgId = L"VELK.OPOS.Drawer";
const wchar_t* const kPrinterClassKey = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";
const wchar_t* const kDrawerClassKey = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer";

HKEY machineRoot()
{
    return g_machineRoot;
}

HKEY classesRoot()
{
    return g_classesRoot;
}

void setRegistryRoots(HKEY machine, HKEY classes)
{
    // A null handle restores the real root.
    g_machineRoot = machine ? machine : HKEY_LOCAL_MACHINE;
    g_classesRoot = classes ? classes : HKEY_CLASSES_ROOT;
}

bool usesNamesPrinter(const std::wstring& uses, const std::wstring& printer)
{
    // An empty printer name never matches, not even an empty Uses value.
    if (printer.empty()) return false;
    const std::wstring prefix = L"POSPrinter\\";
    std::wstring named = uses;
    // The prefix is stripped only when something follows it. For example, uses "posprinter\Main"
    // becomes "Main" and matches printer "MAIN". A Uses value of exactly "POSPrinter\" stays
    // whole.
    if (named.size() > prefix.size() && mutil::equalsNoCase(named.substr(0, prefix.size()), prefix))
        named.erase(0, prefix.size());
    return mutil::equalsNoCase(named, printer);
}

std::vector<std::wstring> drawersUsingPrinter(const std::wstring& printer)
{
    std::vector<std::wstring> drawers;
    mutil::MRegKey classKey;
    NameSet names;
    // If the drawer class key cannot be opened or listed, the result is an empty list.
    if (!classKey.open(machineRoot(), kDrawerClassKey, mutil::REGKEY_READ) ||
        !classKey.listSubkeys(names))
        return drawers;
    for (const std::wstring& name : names) {
        mutil::MRegKey key;
        std::wstring progId;
        std::wstring uses;
        // A drawer counts only when its default value is the drawer program id and it has a Uses
        // string, so entries of other programs are ignored.
        if (key.open(classKey.handle(), name, mutil::REGKEY_READ) && key.getString(L"", progId) &&
            mutil::equalsNoCase(progId, kDrawerProgId) && key.getString(L"Uses", uses) &&
            usesNamesPrinter(uses, printer))
            drawers.push_back(name);
    }
    return drawers;
}

DeviceStore::DeviceStore(const wchar_t* classKeyPath, const wchar_t* progId)
    : m_classKeyPath(classKeyPath), m_progId(progId)
{
}

bool DeviceStore::openClassKey()
{
    // create rather than open, so a missing class key is made here.
    return m_classKey.create(machineRoot(), m_classKeyPath, mutil::REGKEY_READ_WRITE);
}

int DeviceStore::readClassKey()
{
    int result = 0;
    // The names are cleared first, so a failed listing leaves the set empty instead of stale.
    m_names.clear();
    if (!m_classKey.listSubkeys(m_names)) result |= 1;
    if (!m_classKey.readValues(m_classValues)) result |= 2;
    // Both bits can be set together: 3 means neither the names nor the values were read.
    return result;
}

bool DeviceStore::readDefault(const std::wstring& device, std::wstring& out) const
{
    out.clear();
    // An empty device name reads the default value of the class key itself.
    if (device.empty()) return m_classKey.getString(L"", out);
    mutil::MRegKey key;
    return m_classKey.isOpen() && key.open(m_classKey.handle(), device, mutil::REGKEY_READ) &&
           key.getString(L"", out);
}

bool DeviceStore::isOwnDevice(const std::wstring& device) const
{
    std::wstring progId;
    // The comparison ignores case. A device whose default value cannot be read is not counted as
    // this program's own.
    return readDefault(device, progId) && mutil::equalsNoCase(progId, m_progId);
}

bool DeviceStore::readValue(const std::wstring& device, const std::wstring& name,
                            std::wstring& out) const
{
    out.clear();
    mutil::MRegKey key;
    return m_classKey.isOpen() && key.open(m_classKey.handle(), device, mutil::REGKEY_READ) &&
           key.getString(name, out);
}

bool DeviceStore::load(const std::wstring& device, DeviceSettings& settings,
                       std::wstring* why) const
{
    // The settings are cleared up front, so every failure below returns an empty map.
    settings.clear();
    std::wstring reason;
    mutil::MRegKey key;
    if (!m_classKey.isOpen() || !key.open(m_classKey.handle(), device, mutil::REGKEY_READ))
        reason = L"The entry cannot be opened";
    else if ((reason = unreadableValue(key.handle())).empty() && !settings.values.loadFromKey(&key))
        reason = L"The entry cannot be read";
    if (!reason.empty()) {
        // Cleared again so that anything loadFromKey loaded before it failed is dropped.
        settings.clear();
        if (why) *why = reason;
        return false;
    }
    // The non-string names are gathered only after a successful load, from the same open key.
    collectNotStrings(key.handle(), settings.notStrings);
    return true;
}

bool DeviceStore::save(const std::wstring& device, const DeviceSettings& settings) const
{
    // An empty name would open the class key itself and write the device's values there.
    mutil::MRegKey key;
    if (device.empty() || !m_classKey.isOpen() ||
        !key.create(m_classKey.handle(), device, mutil::REGKEY_READ_WRITE_ONLY))
        return false;
    mutil::MConfigMap written;
    for (const auto& entry : settings.values) {
        // A number or binary value of another program loaded as an empty text; writing that
        // text back would destroy it.
        if (entry.second.empty() && settings.notStrings.count(entry.first)) continue;
        written.insert(entry);
    }
    // Values that are absent from settings are left as they are in the key. Only the filtered copy
    // is written.
    return written.saveToKey(&key);
}

DeviceStore::CreateResult DeviceStore::createDevice(const std::wstring& device) const
{
    mutil::MRegKey key;
    // KeyFailed covers an empty name, an unopened class key or a failed create.
    if (device.empty() || !m_classKey.isOpen() ||
        !key.create(m_classKey.handle(), device, mutil::REGKEY_READ_WRITE_ONLY))
        return KeyFailed;
    // DefaultFailed means the key was created but its program id was not written. The key stays,
    // and isOwnDevice will not count it.
    return key.setString(L"", m_progId) ? Created : DefaultFailed;
}

bool DeviceStore::deleteDevice(const std::wstring& device) const
{
    // An empty name is refused, as in save, so the call always names a device subkey of the class
    // key.
    return !device.empty() && m_classKey.deleteTree(device);
}

bool DeviceStore::alternateTarget(const std::wstring& alternate, std::wstring& device) const
{
    // An alternate is a value of the class key itself, named by the alternate and holding the
    // device name.
    return m_classKey.getString(alternate, device);
}

bool DeviceStore::setAlternate(const std::wstring& alternate, const std::wstring& device) const
{
    return m_classKey.setString(alternate, device);
}

bool DeviceStore::deleteAlternate(const std::wstring& alternate) const
{
    return m_classKey.deleteValue(alternate);
}

} // namespace tillset
