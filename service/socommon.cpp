/*
 * Sets up what each service object needs when it is made and provides small helpers used when it
 * opens. prepareServiceObject builds the model registry and the device statics, formats the
 * version text and creates the trace logger. readYesNo, writeServiceValues and sameText read a
 * device entry's flags, write the open's values and compare texts.
 */
#include "socommon.h"

#include <cwctype>

#include "modelinfo.h"
#include "mdevice.h"
#include "module.h"
#include "mstring.h"

namespace socommon {

const wchar_t* const kServiceOposRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS";

namespace {

// "Service" is written back only when the server's path is at most this long.
const size_t kMaxServicePath = 200;

} // namespace

HRESULT prepareServiceObject(const wchar_t* logFolder, const wchar_t* filePrefix,
                             std::wstring& version, mutil::MRefPtr<mutil::MTrace>& trace) noexcept
{
    try {
        buildModelRegistry();
        MDevice::initStatics();
        // %03u pads the last part to three digits, giving "1.13.001".
        mutil::formatW(version, L"%u.%u.%03u", 1u, 13u, 1u);

        // The folder may be stored without its terminator or its closing separator.
        std::wstring folder;
        if (!mutil::readInstallFolder(folder)) return E_FAIL;
        folder += logFolder;
        // The result is not checked, so a folder that already exists is not a failure.
        CreateDirectoryW(folder.c_str(), nullptr);
        trace = new mutil::MTrace(folder + filePrefix);
        return S_OK;
    } catch (mutil::MException* e) {
        delete e;
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

bool readYesNo(const mutil::MConfigMap& config, mutil::MTrace* trace, const wchar_t* scope,
               const wchar_t* name, bool def)
{
    std::wstring text;
    // A missing value reads as the default's own text, so it never produces the trace line.
    config.getString(text, name, def ? L"True" : L"False");
    // An empty text becomes ' ', which is neither 'T' nor 'F' and so takes the default. Example:
    // "yes" gives 'Y', which also takes the default.
    wchar_t first = text.empty() ? L' ' : static_cast<wchar_t>(towupper(text[0]));
    if (first == L'T') return true;
    if (first == L'F') return false;
    mutil::traceIfAny(trace, mutil::MTraceLevel::API, scope,
                      def ? L" Invalid '%ls' value %lc; set default of True"
                          : L" Invalid '%ls' value %lc; set default of False",
                      name, first);
    return def;
}

void writeServiceValues(const mutil::MRegKey& key, const std::wstring& description,
                        const std::wstring& version)
{
    std::wstring server = g_pravexModule.path();
    // "Service" is skipped when the path is empty or longer than 200 characters. "Description" and
    // "Version" are written in either case.
    if (!server.empty() && server.size() <= kMaxServicePath) key.setString(L"Service", server);
    key.setString(L"Description", description);
    key.setString(L"Version", version);
}

bool sameText(BSTR text, const wchar_t* expected)
{
    size_t length = wcslen(expected);
    // A null BSTR never matches. Lengths are compared first, so "Printer" does not match
    // "PrinterX".
    return text && SysStringLen(text) == length && wmemcmp(text, expected, length) == 0;
}

} // namespace socommon
