// A device's configuration: every value of its registry key, by name.
//
// MRegKey opens the key; MConfigMap loads it into a map that matches names
// ignoring case, answers typed reads with the rules on required values and
// defaults, merges a second key under the first and (in the configuration
// program) writes the edited map back.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "mstring.h"

namespace mutil {

class MRegKey;

// The default that makes a string value required.
extern const wchar_t* const kRequiredString;  // L"~"
// The default that makes an integer value required.
const int kRequiredInt = -999999999;

class MConfigMap : public std::map<std::wstring, std::wstring, MStringLess> {
public:
    MConfigMap() : std::map<std::wstring, std::wstring, MStringLess>(MStringLess(true)) {}

    // out := the value of name; a missing or empty value yields def, except
    // that def "~" makes it required: then MOposException(104,
    // "Missing OPOS configuration entry: <name>") is thrown.
    std::wstring& getString(std::wstring& out, const std::wstring& name,
                            const std::wstring& def) const;
    // The value read as an integer with parseInt flags (2: decimal, or
    // hexadecimal behind "x"/"0x"). Missing or empty: def, unless def is
    // kRequiredInt (then the message above). Text that does not parse:
    // MOposException(104, "Missing or invalid OPOS configuration entry: <name>").
    int getInt(const std::wstring& name, int def, int flags = PARSE_HEX_PREFIX) const;

    // Clears the map and reads every value of the key. True when it then
    // holds at least one value; a failed read leaves it empty.
    bool loadFromKey(const MRegKey* key);
    // Adds the values of a second key, replacing values already present only
    // when overwrite is set. Only into a map that holds values; true when the
    // key was read and had values.
    bool mergeFromKey(const MRegKey* key, bool overwrite);

    // Found flag; out is empty when missing.
    bool get(const std::wstring& name, std::wstring& out) const;
    // Inserts a missing name; replaces a present one only when overwrite is set.
    void set(const std::wstring& name, const std::wstring& value, bool overwrite);
    // Sets (with overwrite) every entry of other that is missing here or,
    // when compareValues is set, whose value differs ignoring case. True when
    // any was set.
    bool merge(const MConfigMap& other, bool compareValues);
    // Writes every entry as a string value; deletes nothing. False when the
    // key is not open or any write failed (all are tried).
    bool saveToKey(const MRegKey* key) const;
};

// Open modes.
enum RegKeyMode {
    REGKEY_READ = 0,              // 0 to 2: read only
    REGKEY_READ_WRITE = 3,        // read and write, else read only
    REGKEY_READ_WRITE_ONLY = 4,   // read and write, no fallback
};

class MRegKey {
public:
    MRegKey() : m_key(nullptr) {}
    ~MRegKey() { close(); }
    MRegKey(const MRegKey&) = delete;
    MRegKey& operator=(const MRegKey&) = delete;

    // Opens root\subkey with the access of the mode. Whatever was open before
    // is closed first, so a failed open leaves the holder closed.
    bool open(HKEY root, const std::wstring& subkey, int mode);
    // Creates (or opens) root\subkey with the shared null-DACL attributes;
    // reading and writing modes ask for full access.
    bool create(HKEY root, const std::wstring& subkey, int mode);
    void close();
    bool isOpen() const { return m_key != nullptr; }
    HKEY handle() const { return m_key; }

    // Clears the map and reads every value into it: REG_SZ values as their
    // text, values of any other type as an empty text. Names of up to 255
    // characters and data of up to 1000 bytes; the first value that cannot be
    // read ends the enumeration with false (what was read stays).
    bool readValues(MConfigMap& map) const;
    bool setString(const std::wstring& name, const std::wstring& value) const;
    // The value formatted with formatW (such as "%d" or "%02X"), as a string.
    bool setFormatted(const std::wstring& name, int value, const wchar_t* format) const;

    // One REG_SZ value of up to 1000 bytes; false for other types.
    bool getString(const std::wstring& name, std::wstring& out) const;
    bool listSubkeys(std::set<std::wstring, MStringLess>& names) const;
    // Removes the subkey with everything below it.
    bool deleteTree(const std::wstring& subkey) const;
    bool deleteValue(const std::wstring& name) const;

private:
    bool openWith(HKEY root, const std::wstring& subkey, int mode, bool create);

    HKEY m_key;
};

// The uninstall key (under HKLM) whose "InstallLocation" names the folder the
// product was installed into; the service objects and the configuration
// program put their log folders there.
extern const wchar_t* const kUninstallKey;

// A folder as read from the registry, made safe to append a file or folder
// name to: cut at the first NUL (a value stored without its terminator or
// with garbage behind it), and ending in exactly one backslash unless empty.
std::wstring completeFolder(const std::wstring& raw);

// "InstallLocation" of root\subkey (REG_SZ or REG_EXPAND_SZ, taken as text),
// completed as above. False when the key does not open; out is then empty.
// A missing or unreadable value leaves out empty but answers true: the caller
// decides whether an empty folder is acceptable.
bool readInstallFolder(std::wstring& out, HKEY root = HKEY_LOCAL_MACHINE,
                       const wchar_t* subkey = kUninstallKey);

} // namespace mutil
