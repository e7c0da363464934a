/*
 * Defines the registry root under which device entries are found, and the yes/no setting reader
 * that the printer's and the drawer's settings code share.
 */
#include "socommon.h"

#include <cwctype>

#include "mstring.h"

namespace socommon {

const wchar_t* const kServiceOposRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS";

bool readYesNo(const mutil::MConfigMap& config, mutil::MTrace* trace, const wchar_t* scope,
               const wchar_t* name, bool def)
{
    std::wstring text;
    config.getString(text, name, def ? L"True" : L"False");
    // An empty text becomes a blank, which matches neither letter, so it falls through to the
    // traced default; for example, "false" gives 'F'.
    wchar_t first = text.empty() ? L' ' : static_cast<wchar_t>(towupper(text[0]));
    if (first == L'T') return true;
    if (first == L'F') return false;
    mutil::traceIfAny(trace, mutil::MTraceLevel::API, scope,
                      def ? L" Invalid '%ls' value %lc; set default of True"
                          : L" Invalid '%ls' value %lc; set default of False",
                      name, first);
    return def;
}

} // namespace socommon
