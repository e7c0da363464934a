/*
 * Writes and removes the server's registry keys from one table of rows and registers the type
 * library. eachRow walks the module rows once, then the class rows once per entry of
 * kPravexClasses. For each class a Replacer fills the row's placeholders, and writeRow or
 * removeRow does the step. RegistrationRoot chooses the classes key: the machine's, or the current
 * user's mapped over HKEY_CLASSES_ROOT for the life of the root object. The type library is
 * handled after the rows, with the same scope.
 */
#include "registration.h"

#include <shlwapi.h>

#include <string>

#include "module.h"
#include "objectmap.h"
#include "pravex.h"

// In the import library of oleaut32, but not declared by the headers at hand.
WINOLEAUTAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* fullPath, OLECHAR* helpDir);
WINOLEAUTAPI UnRegisterTypeLibForUser(REFGUID libId, WORD major, WORD minor, LCID lcid,
                                      SYSKIND syskind);

namespace {

// Rows with no flags are neither removed nor rewritten on their own. They go away with an ancestor
// that has REMOVE or REWRITE.
enum RowFlags {
    // Shared with other servers: created when missing, never removed.
    KEEP = 1,
    // Removed with everything below it when the server is unregistered.
    REMOVE = 2,
    // Removed with everything below it before it is written anew.
    REWRITE = 4,
};

enum RowScope { MODULE_ROW, CLASS_ROW };

// value null: the key alone. Texts may hold %APPID%, %MODULE%, %LIBID% and, in class rows,
// %CLSID%, %PROGID% and %DESCRIPTION%.
struct KeyRow {
    RowScope scope;
    const wchar_t* key;
    const wchar_t* valueName;  // L"" is the key's default value
    const wchar_t* value;
    int flags;
};

// Order matters. The REWRITE row "CLSID\%CLSID%" must come before its subkeys, because the delete
// would otherwise wipe subkeys already written. Removal uses the same order, and deleting
// "%PROGID%.1" also takes its "CLSID" subkey.
const KeyRow kKeyRows[] = {
    {MODULE_ROW, L"AppID", nullptr, nullptr, KEEP},
    {MODULE_ROW, L"AppID\\%APPID%", L"", L"Pravex", REMOVE},
    {MODULE_ROW, L"AppID\\Pravex.DLL", L"AppID", L"%APPID%", REMOVE},

    {CLASS_ROW, L"%PROGID%.1", L"", L"%DESCRIPTION%", REMOVE},
    {CLASS_ROW, L"%PROGID%.1\\CLSID", L"", L"%CLSID%", 0},
    {CLASS_ROW, L"%PROGID%", L"", L"%DESCRIPTION%", REMOVE},
    {CLASS_ROW, L"%PROGID%\\CLSID", L"", L"%CLSID%", 0},
    {CLASS_ROW, L"%PROGID%\\CurVer", L"", L"%PROGID%.1", 0},
    {CLASS_ROW, L"CLSID", nullptr, nullptr, KEEP},
    {CLASS_ROW, L"CLSID\\%CLSID%", L"", L"%DESCRIPTION%", REMOVE | REWRITE},
    {CLASS_ROW, L"CLSID\\%CLSID%\\ProgID", L"", L"%PROGID%.1", 0},
    {CLASS_ROW, L"CLSID\\%CLSID%\\VersionIndependentProgID", L"", L"%PROGID%", 0},
    {CLASS_ROW, L"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, REWRITE},
    {CLASS_ROW, L"CLSID\\%CLSID%\\InprocServer32", L"", L"%MODULE%", 0},
    {CLASS_ROW, L"CLSID\\%CLSID%\\InprocServer32", L"ThreadingModel", L"Apartment", 0},
    {CLASS_ROW, L"CLSID\\%CLSID%\\TypeLib", L"", L"%LIBID%", 0},
};

const wchar_t* const kAppId = L"{9D4C2790-3B6E-4A91-8C2D-5E07F19A62B4}";

std::wstring guidText(const GUID& guid)
{
    // A braced GUID is 38 characters plus the terminator, which fits in 40.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

class Replacer {
public:
    Replacer(const std::wstring& module, const PravexClass* cls)
        : m_module(module), m_class(cls), m_libId(guidText(LIBID_PravexLib)),
          m_clsid(cls ? guidText(*cls->clsid) : std::wstring())
    {
    }

    // A placeholder runs from one '%' to the next. A lone '%' with no partner is copied as it is,
    // and a null text gives an empty string. Example: "CLSID\%CLSID%\ProgID" becomes
    // "CLSID\{…}\ProgID" with the class's GUID text.
    std::wstring operator()(const wchar_t* text) const
    {
        std::wstring out;
        if (!text) return out;
        for (const wchar_t* p = text; *p;) {
            if (*p == L'%') {
                const wchar_t* end = wcschr(p + 1, L'%');
                if (end) {
                    std::wstring name(p + 1, end);
                    out += valueOf(name);
                    p = end + 1;
                    continue;
                }
            }
            out += *p++;
        }
        return out;
    }

private:
    std::wstring valueOf(const std::wstring& name) const
    {
        if (name == L"APPID") return kAppId;
        if (name == L"MODULE") return m_module;
        if (name == L"LIBID") return m_libId;
        if (m_class) {
            if (name == L"CLSID") return m_clsid;
            if (name == L"PROGID") return m_class->progId;
            if (name == L"DESCRIPTION") return m_class->description;
        }
        // An unknown name, or a class placeholder in a module row, stays as the literal text
        // "%NAME%".
        return L"%" + name + L"%";
    }

    std::wstring m_module;
    const PravexClass* m_class;
    std::wstring m_libId;
    std::wstring m_clsid;
};

HRESULT writeRow(HKEY root, const KeyRow& row, const Replacer& replace)
{
    std::wstring key = replace(row.key);
    // REWRITE deletes the key with its whole subtree first, so no subkey outside the table
    // survives. A missing key is the normal case on a first registration.
    if (row.flags & REWRITE) {
        LONG rc = SHDeleteKeyW(root, key.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
    }
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &handle, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    if (row.value) {
        std::wstring value = replace(row.value);
        // An empty value name writes the key's default value. The size counts the terminator:
        // "Apartment" (9 characters) gives 20 bytes.
        rc = RegSetValueExW(handle, *row.valueName ? row.valueName : nullptr, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(handle);
    // For a key without a value, rc still holds the success of RegCreateKeyExW, so the row answers
    // S_OK.
    return HRESULT_FROM_WIN32(rc);
}

HRESULT removeRow(HKEY root, const KeyRow& row, const Replacer& replace)
{
    if (!(row.flags & REMOVE)) return S_OK;
    LONG rc = SHDeleteKeyW(root, replace(row.key).c_str());
    // A key that is already gone counts as removed, so unregistering twice succeeds.
    if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(rc);
}

// Runs step over every row, module rows once and class rows per class; stops at the first
// failure unless keepGoing, and answers the first failure.
template <class Step>
HRESULT eachRow(const std::wstring& module, bool keepGoing, Step step)
{
    HRESULT first = S_OK;
    // Records the first failure. Its return value tells the loops whether to go on: always when
    // keepGoing is true, otherwise only after a success.
    auto run = [&](const KeyRow& row, const Replacer& replace) {
        HRESULT hr = step(row, replace);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        return SUCCEEDED(hr) || keepGoing;
    };
    Replacer moduleReplace(module, nullptr);
    for (const KeyRow& row : kKeyRows)
        if (row.scope == MODULE_ROW && !run(row, moduleReplace)) return first;
    for (size_t i = 0; i < kPravexClassCount; ++i) {
        Replacer classReplace(module, &kPravexClasses[i]);
        for (const KeyRow& row : kKeyRows)
            if (row.scope == CLASS_ROW && !run(row, classReplace)) return first;
    }
    return first;
}

} // namespace

RegistrationRoot::RegistrationRoot(RegistrationScope scope)
    : m_scope(scope), m_userClasses(nullptr), m_status(S_OK)
{
    // Only the User scope maps HKEY_CLASSES_ROOT. With Machine, m_userClasses stays null and
    // classesRoot() answers HKEY_CLASSES_ROOT.
    if (scope != RegistrationScope::User) return;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &m_userClasses, nullptr);
    if (rc == ERROR_SUCCESS) rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_userClasses);
    // On any failure the handle is closed and nulled and the error is kept in m_status. This keeps
    // the destructor from undoing a mapping that was never made.
    if (rc != ERROR_SUCCESS) {
        if (m_userClasses) RegCloseKey(m_userClasses);
        m_userClasses = nullptr;
        m_status = HRESULT_FROM_WIN32(rc);
    }
}

RegistrationRoot::~RegistrationRoot()
{
    if (!m_userClasses) return;
    // Passing a null key restores the default mapping of HKEY_CLASSES_ROOT for this process.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(m_userClasses);
}

HRESULT registerModule(const RegistrationRoot& root)
{
    try {
        if (FAILED(root.status())) return root.status();
        std::wstring module = g_pravexModule.path();
        // The path fills %MODULE% in InprocServer32 and is the type library's registered path, so
        // an empty one stops registration before anything is written.
        if (module.empty()) return E_FAIL;
        HKEY classesRoot = root.classesRoot();
        HRESULT hr = eachRow(module, false, [classesRoot](const KeyRow& row, const Replacer& r) {
            return writeRow(classesRoot, row, r);
        });
        if (FAILED(hr)) return hr;

        ITypeLib* lib = nullptr;
        hr = g_pravexModule.loadTypeLib(&lib);
        if (FAILED(hr)) return hr;
        LPOLESTR path = const_cast<LPOLESTR>(module.c_str());
        // The User scope registers the library for the current user only.
        hr = root.scope() == RegistrationScope::User ? RegisterTypeLibForUser(lib, path, nullptr)
                                                     : RegisterTypeLib(lib, path, nullptr);
        lib->Release();
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT unregisterModule(const RegistrationRoot& root)
{
    try {
        if (FAILED(root.status())) return root.status();
        // No empty-path check here: no key name uses %MODULE%, so removal works without the path.
        std::wstring module = g_pravexModule.path();
        HKEY classesRoot = root.classesRoot();
        // keepGoing is true, so every row is tried even after a failure.
        HRESULT first = eachRow(module, true, [classesRoot](const KeyRow& row, const Replacer& r) {
            return removeRow(classesRoot, row, r);
        });

        ITypeLib* lib = nullptr;
        HRESULT hr = g_pravexModule.loadTypeLib(&lib);
        if (SUCCEEDED(hr)) {
            TLIBATTR* attr = nullptr;
            hr = lib->GetLibAttr(&attr);
            if (SUCCEEDED(hr)) {
                // A type library that is not registered is what unregistering is for.
                BSTR registered = nullptr;
                if (SUCCEEDED(QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum,
                                                    attr->wMinorVerNum, attr->lcid, &registered))) {
                    SysFreeString(registered);
                    hr = root.scope() == RegistrationScope::User
                             ? UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum,
                                                        attr->wMinorVerNum, attr->lcid,
                                                        attr->syskind)
                             : UnRegisterTypeLib(attr->guid, attr->wMajorVerNum,
                                                 attr->wMinorVerNum, attr->lcid, attr->syskind);
                }
                lib->ReleaseTLibAttr(attr);
            }
            lib->Release();
        }
        // The type library's outcome counts only when the rows all succeeded. Either way, the
        // first failure is the answer.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        return first;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
