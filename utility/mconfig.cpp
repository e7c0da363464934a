/*
 * Keeps OPOS configuration as a name-to-text map, MConfigMap, and moves it to and from the
 * registry through MRegKey, a wrapper around one open HKEY. loadFromKey and mergeFromKey call
 * readValues on an open key to fill a map, and saveToKey writes each entry back with setString.
 * getString and getInt read typed entries, raising MOposException 104 when a required entry is
 * missing. completeFolder and readInstallFolder read an InstallLocation value and normalise it to
 * end in one backslash.
 */
#include "mconfig.h"

#include <shlwapi.h>

#include <vector>

#include "mexception.h"
#include "msync.h"

namespace mutil {

// Passed as a default, this marks an entry as required: getString throws instead of returning it.
const wchar_t* const kRequiredString = L"~";
const wchar_t* const kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TESSEL_is1";

namespace {

const REGSAM kReadWrite = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
const DWORD kNameChars = 256;
// A name or value longer than these buffers makes RegEnumValueW fail, so readValues gives up on
// the whole key.
const DWORD kDataBytes = 1000;

// REG_SZ data as text: size / 2 characters without trailing NULs.
std::wstring textOf(const BYTE* data, DWORD bytes)
{
    // An odd byte count drops its last byte; e.g. 10 bytes holding "abcd" and a NUL give "abcd".
    std::wstring text(reinterpret_cast<const wchar_t*>(data), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

} // namespace

std::wstring& MConfigMap::getString(std::wstring& out, const std::wstring& name,
                                    const std::wstring& def) const
{
    const_iterator it = find(name);
    // A stored empty value counts as missing, so the default applies to it as well.
    if (it != end() && !it->second.empty()) {
        out = it->second;
        return out;
    }
    if (def == kRequiredString)
        throw new MOposException(104, "Missing OPOS configuration entry: %s",
                                 toAnsi(name).c_str());
    out = def;
    return out;
}

int MConfigMap::getInt(const std::wstring& name, int def, int flags) const
{
    std::wstring text;
    // Passing kRequiredInt as def turns into the required marker, so a missing entry throws rather
    // than returning def.
    getString(text, name, def == kRequiredInt ? kRequiredString : L"");
    if (text.empty()) return def;
    int value = 0;
    if (!parseInt(text, &value, flags))
        throw new MOposException(104, "Missing or invalid OPOS configuration entry: %hs",
                                 toAnsi(name).c_str());
    return value;
}

bool MConfigMap::loadFromKey(const MRegKey* key)
{
    clear();
    if (!key) return false;
    // A partial read is discarded, so the map holds either the key's full set of values or
    // nothing.
    if (!key->readValues(*this)) clear();
    return !empty();
}

bool MConfigMap::mergeFromKey(const MRegKey* key, bool overwrite)
{
    // Merges only into a map that already holds entries; an empty map is left for loadFromKey.
    if (empty() || !key) return false;
    MConfigMap other;
    if (!key->readValues(other) || other.empty()) return false;
    for (const auto& entry : other) set(entry.first, entry.second, overwrite);
    return true;
}

bool MConfigMap::get(const std::wstring& name, std::wstring& out) const
{
    const_iterator it = find(name);
    if (it == end()) {
        out.clear();
        return false;
    }
    out = it->second;
    return true;
}

void MConfigMap::set(const std::wstring& name, const std::wstring& value, bool overwrite)
{
    auto result = insert(value_type(name, value));
    // insert keeps the existing value for a known name, so it is replaced only when overwrite is
    // set.
    if (!result.second && overwrite) result.first->second = value;
}

bool MConfigMap::merge(const MConfigMap& other, bool compareValues)
{
    bool changed = false;
    for (const auto& entry : other) {
        const_iterator it = find(entry.first);
        // Without compareValues only new names are added; with it, names whose values differ
        // according to equals are replaced too.
        if (it == end() || (compareValues && !equals(it->second, entry.second, true))) {
            set(entry.first, entry.second, true);
            changed = true;
        }
    }
    return changed;
}

bool MConfigMap::saveToKey(const MRegKey* key) const
{
    if (!key || !key->isOpen()) return false;
    bool all = true;
    for (const auto& entry : *this) {
        // Keeps writing after a failure, so one bad value does not stop the rest; the result is
        // false if any write failed.
        if (!key->setString(entry.first, entry.second)) all = false;
    }
    return all;
}

bool MRegKey::openWith(HKEY root, const std::wstring& subkey, int mode, bool create)
{
    close();
    // Read-write modes ask for write rights, full rights when creating; REGKEY_READ_WRITE alone
    // falls back to read-only access when those are denied.
    const REGSAM writeAccess = create ? KEY_ALL_ACCESS : kReadWrite;
    const bool writes = mode == REGKEY_READ_WRITE || mode == REGKEY_READ_WRITE_ONLY;
    auto attempt = [&](REGSAM access) {
        HKEY key = nullptr;
        LONG rc = create ? RegCreateKeyExW(root, subkey.c_str(), 0, const_cast<wchar_t*>(L""), 0,
                                           access, nullDaclAttributes(), &key, nullptr)
                         : RegOpenKeyExW(root, subkey.c_str(), 0, access, &key);
        if (rc == ERROR_SUCCESS) m_key = key;
        return rc == ERROR_SUCCESS;
    };
    if (attempt(writes ? writeAccess : KEY_READ)) return true;
    return mode == REGKEY_READ_WRITE && attempt(KEY_READ);
}

bool MRegKey::open(HKEY root, const std::wstring& subkey, int mode)
{
    return openWith(root, subkey, mode, false);
}

bool MRegKey::create(HKEY root, const std::wstring& subkey, int mode)
{
    return openWith(root, subkey, mode, true);
}

void MRegKey::close()
{
    if (m_key) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

bool MRegKey::readValues(MConfigMap& map) const
{
    map.clear();
    if (!m_key) return false;
    DWORD count = 0;
    if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[kNameChars];
        BYTE data[kDataBytes];
        DWORD nameChars = kNameChars;
        DWORD dataBytes = kDataBytes;
        DWORD type = 0;
        if (RegEnumValueW(m_key, index, name, &nameChars, nullptr, &type, data, &dataBytes) !=
            ERROR_SUCCESS)
            return false;
        // Non-string values enter the map with empty text, which getString then treats as missing.
        map.insert(MConfigMap::value_type(std::wstring(name, nameChars),
                                          type == REG_SZ ? textOf(data, dataBytes) : L""));
    }
    return true;
}

bool MRegKey::setString(const std::wstring& name, const std::wstring& value) const
{
    if (!m_key) return false;
    return RegSetValueExW(m_key, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

bool MRegKey::setFormatted(const std::wstring& name, int value, const wchar_t* format) const
{
    std::wstring text;
    return setString(name, formatW(text, format, value));
}

bool MRegKey::getString(const std::wstring& name, std::wstring& out) const
{
    if (!m_key) return false;
    BYTE data[kDataBytes];
    DWORD bytes = kDataBytes;
    DWORD type = 0;
    // Only REG_SZ is accepted here; REG_EXPAND_SZ values read as missing.
    if (RegQueryValueExW(m_key, name.c_str(), nullptr, &type, data, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    out = textOf(data, bytes);
    return true;
}

bool MRegKey::listSubkeys(std::set<std::wstring, MStringLess>& names) const
{
    if (!m_key) return false;
    // Names are added to whatever the set already holds; on an enumeration error the names found
    // so far stay in it.
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameChars + 1];
        DWORD chars = kNameChars + 1;
        LONG rc = RegEnumKeyExW(m_key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return true;
        if (rc != ERROR_SUCCESS) return false;
        names.insert(std::wstring(name, chars));
    }
}

bool MRegKey::deleteTree(const std::wstring& subkey) const
{
    // SHDeleteKeyW removes subkey together with all its subkeys and values.
    return m_key && SHDeleteKeyW(m_key, subkey.c_str()) == ERROR_SUCCESS;
}

bool MRegKey::deleteValue(const std::wstring& name) const
{
    return m_key && RegDeleteValueW(m_key, name.c_str()) == ERROR_SUCCESS;
}

std::wstring completeFolder(const std::wstring& raw)
{
    std::wstring folder = raw.substr(0, raw.find(L'\0'));
    // Collapses a run of trailing separators to one: C:\App// becomes C:\App/, then the slash
    // turns into a backslash, giving C:\App\.
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
           (folder[folder.size() - 2] == L'\\' || folder[folder.size() - 2] == L'/'))
        folder.pop_back();
    if (!folder.empty() && folder.back() == L'/') folder.back() = L'\\';
    // An empty input stays empty rather than becoming a lone backslash.
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

bool readInstallFolder(std::wstring& out, HKEY root, const wchar_t* subkey)
{
    out.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE data[kDataBytes];
    DWORD bytes = kDataBytes;
    DWORD type = 0;
    // REG_EXPAND_SZ is accepted, but its variables are not expanded.
    if (RegQueryValueExW(key, L"InstallLocation", nullptr, &type, data, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
        out = completeFolder(textOf(data, bytes));
    RegCloseKey(key);
    // True whenever the key opens, even if InstallLocation is absent or not text; out is then
    // empty.
    return true;
}

} // namespace mutil
