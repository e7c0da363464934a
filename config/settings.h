// The rules of the device pages and their dialogs that need no window: the interfaces a model
// offers, the summaries and their defaults, the trace levels and the option lists.
#pragma once

#include <string>
#include <vector>

#include "mconfig.h"
#include "winlayer.h"

class ModelInfo;

namespace tillset {

class CommSettings;

// "RS232", "USB", "Ethernet" as the model supports them, in that order; never "Parallel".
std::vector<std::wstring> offeredInterfaces(const ModelInfo* model);
// 1 RS232, 2 Parallel, 3 USB, 4 Ethernet (ignoring case), else 0.
int interfaceType(const std::wstring& ioType);
// True for the models with two-sided printing settings ("ZEB-M50", "ZOK-D10", "ZOK-D20";
// the text may go on).
bool startsWithTwoSidedModel(const std::wstring& modelText);

// The printer page's summary. Adds the defaults of empty option values to the map (quiet false
// only); interfaces are the items of the interface list without the empty first one; port may
// be null.
void buildPrinterSummary(mutil::MConfigMap& map, const std::vector<std::wstring>& interfaces,
                         const CommSettings* port, bool quiet, std::wstring& summary,
                         std::wstring& errors);
// The cash drawer page's summary; printers are the items of the Uses Printer list (the empty
// entry counts as one).
void buildDrawerSummary(const mutil::MConfigMap& map, const std::vector<std::wstring>& printers,
                        std::wstring& summary, std::wstring& errors);

// The value Save gives an option value that is missing or empty ("7" for "OptionLeftMargin");
// empty for a name that is no option value.
std::wstring optionSaveDefault(const std::wstring& name);

// The option values a model change writes once the Special wizard was used.
void resetOptionDefaults(mutil::MConfigMap& map);

// The question of the Validation Error box of the pages' Save.
std::wstring saveValidationQuestion(const std::wstring& errors);

// ---- trace settings ------------------------------------------------------------------------

extern const wchar_t* const kTraceLevelTable[];  // the twelve level texts, null-terminated
// The list index for the map's "TraceLevel": 1 to 12 (the first level at most the value; 0 to
// 99 is "0 = All"), or 0 (the empty entry) for a negative level, none, or a text that does not
// read as a level.
int traceLevelIndex(const mutil::MConfigMap& map);

// ---- special settings ------------------------------------------------------------------------

// The pieces of a comma-separated option list, in order (empty pieces included).
std::vector<std::wstring> splitOptionList(const std::wstring& list);
// The conversion method of the method list's selection (the list holds the methods in
// descending order).
int methodNumber(int itemCount, int selected);
// An optional sign and the leading digits of text (0 when there are none), clamped to
// low..high.
int leadingIntClamped(const std::wstring& text, int low, int high);

} // namespace tillset
