/*
 * Checks the settings of a printer or cash drawer page held in an MConfigMap and turns them into a
 * summary text and an error text, each line ending in "\r\n". The two page builders read values
 * through valueOf and send every line through addLine, which decides where it goes.
 * buildPrinterSummary also writes the defaults of kOptionDefaults into the map for empty option
 * values; optionSaveDefault looks names up in that same table. The rest are small conversions for
 * the dialogs: interface names and numbers, the trace level list index, option list splitting and
 * clamped number reading.
 */
#include "settings.h"

#include "commsettings.h"
#include "modelinfo.h"

namespace tillset {

namespace {

// One option value of the printer page: name is its map key, line is the summary format with a
// single %ls for the value, and def is the text written when the value is empty.
struct OptionDefault {
    const wchar_t* name;
    const wchar_t* line;
    const wchar_t* def;
};

// In the order the summary lists them; the margins default to 7 and 9 here.
const OptionDefault kOptionDefaults[] = {
    {L"OptionDefaultBitmapPrintTimes", L"Bitmap Printing in PTR_BM_ASIS: \"%ls\"",
     L"one bitmap pixel per printer dot"},
    {L"OptionDefaultRecLetterQuality", L"Default RecLetterQuality: \"%ls\"", L"false"},
    {L"OptionDefaultBmpHalftoneProcMethod", L"Method: \"%ls\"", L"1:BayerM3"},
    {L"OptionDefaultBmpHalftoneProcCtrs", L"Contrast: \"%ls\"", L"0"},
    {L"OptionDefaultBmpHalftoneProcBrt", L"Brightness: \"%ls\"", L"0"},
    {L"OptionDefaultBmpHalftoneProcThreshold", L"Threshold: \"%ls\"", L"0"},
    {L"OptionDefaultCutFormat", L"Cut Paper Standard: \"%ls\"", L"all in partial cut"},
    {L"OptionDefaultCode128CodeSet", L"Code128 Barcode Default Code Set: \"%ls\"", L"Code C"},
    {L"OptionNotEmpty", L"NOT_EMPTY Add Into Event Log: \"%ls\"", L"true"},
    {L"OptionRateOfTally", L"Rate Of Tally: \"%ls\"", L"1"},
    {L"OptionLineWidth", L"LineWidth: \"%ls\"", L"80"},
    {L"OptionDefaultRecLineChars", L"Receipt Characters per Line: \"%ls\"", L"50"},
    {L"OptionDefaultCharacterSet", L"CharacterSet[CodePage Number]: \"%ls\"", L"437"},
    {L"OptionLeftMargin", L"LeftMargin: \"%ls\"", L"7"},
    {L"OptionRightMargin", L"RightMargin: \"%ls\"", L"9"},
};

// buildPrinterSummary matches these exactly, and startsWithTwoSidedModel matches them as a prefix.
const wchar_t* const kTwoSidedModels[] = {L"ZEB-M50", L"ZOK-D10", L"ZOK-D20"};

// Returns the text get leaves in a fresh string. The result of get is not looked at, so callers
// judge a value only by its text, and the summaries treat an empty text as failing.
std::wstring valueOf(const mutil::MConfigMap& map, const wchar_t* name)
{
    std::wstring value;
    map.get(name, value);
    return value;
}

// Appends one line: to errors first when it fails, then to the summary when shown.
void addLine(const std::wstring& line, bool valid, bool shown, std::wstring& summary,
             std::wstring& errors)
{
    // For a failing line "Model: \"X\"", errors gains "Model: \"X\"\r\n" and, if shown, summary
    // gains "Model: \"X\" - Invalid\r\n".
    if (!valid) errors += line + L"\r\n";
    if (shown) summary += line + (valid ? L"" : L" - Invalid") + L"\r\n";
}

// These hints go into errors ahead of the failing lines they concern: the special hint before the
// first option's line, the two sides hint before the print mode line.
const wchar_t* const kHintSpecial =
    L"Please Click \"Special Setting\" Button to config several settings:\r\n";
const wchar_t* const kHintTwoSides =
    L"Please Click \"TwoSides Setting\" Button to config several settings:\r\n";

} // namespace

// Index 1 of portSupport is never looked at, so a model that supports only that port gets an empty
// list, as a null model does.
std::vector<std::wstring> offeredInterfaces(const ModelInfo* model)
{
    std::vector<std::wstring> interfaces;
    if (!model) return interfaces;
    if (model->portSupport[0]) interfaces.push_back(L"RS232");
    if (model->portSupport[2]) interfaces.push_back(L"USB");
    if (model->portSupport[3]) interfaces.push_back(L"Ethernet");
    return interfaces;
}

// Each type is its table index plus one, which leaves 0 for no match; "usb" gives 3.
int interfaceType(const std::wstring& ioType)
{
    static const wchar_t* const types[] = {L"RS232", L"Parallel", L"USB", L"Ethernet"};
    for (int index = 0; index < 4; ++index) {
        if (mutil::equalsNoCase(ioType, types[index])) return index + 1;
    }
    return 0;
}

// compare with a length fails when modelText is shorter than the model name, so "ZOK-D1" gives
// false and "ZOK-D10 II" gives true.
bool startsWithTwoSidedModel(const std::wstring& modelText)
{
    for (const wchar_t* model : kTwoSidedModels) {
        if (modelText.compare(0, wcslen(model), model) == 0) return true;
    }
    return false;
}

void buildPrinterSummary(mutil::MConfigMap& map, const std::vector<std::wstring>& interfaces,
                         const CommSettings* port, bool quiet, std::wstring& summary,
                         std::wstring& errors)
{
    // Both outputs are cleared first, so lines from an earlier call never mix in.
    summary.clear();
    errors.clear();
    std::wstring line;

    const std::wstring model = valueOf(map, L"Model");
    // A model is valid only when modelRegistry has an entry under exactly this text.
    const bool modelValid = modelRegistry.count(model) != 0;
    // In quiet mode only a failing model line reaches the summary; errors gets it either way.
    addLine(mutil::formatW(line, L"Model: \"%ls\"", model.c_str()), modelValid,
            !quiet || !modelValid, summary, errors);

    // Quiet mode skips the print mode and all option values, so it neither reports them nor fills
    // in their defaults.
    if (!quiet) {
        bool twoSided = false;
        // This is an exact match, unlike startsWithTwoSidedModel, so "ZOK-D10 II" gets no print
        // mode line here.
        for (const wchar_t* name : kTwoSidedModels) twoSided = twoSided || model == name;
        if (twoSided) {
            const std::wstring mode = valueOf(map, L"TST2SideMode");
            // Only the single digits 0 to 3 pass; " 1" or "01" fail.
            const bool valid = mode == L"0" || mode == L"1" || mode == L"2" || mode == L"3";
            if (!valid) errors += kHintTwoSides;
            addLine(mutil::formatW(line, L"Print Mode: \"%ls\"", mode.c_str()), valid, true,
                    summary, errors);
        }
        for (const OptionDefault& option : kOptionDefaults) {
            const std::wstring value = valueOf(map, option.name);
            const bool valid = !value.empty();
            // The name pointers are compared, which matches only the table's first entry itself,
            // so an empty bitmap setting puts the special hint once, before its own line.
            if (!valid && option.name == kOptionDefaults[0].name) errors += kHintSpecial;
            addLine(mutil::formatW(line, option.line, value.c_str()), valid, true, summary,
                    errors);
            // The summary still shows the empty value marked invalid; only the map receives the
            // default, so an empty "OptionLineWidth" becomes "80".
            if (!valid) map.set(option.name, option.def, true);
        }
    }

    const std::wstring ioType = valueOf(map, L"IOType");
    bool ioValid = false;
    // The match ignores case; an empty interfaces list makes every IOType fail.
    for (const std::wstring& offered : interfaces) ioValid = ioValid || mutil::equalsNoCase(offered, ioType);
    addLine(mutil::formatW(line, L"IOType: \"%ls\"", ioType.c_str()), ioValid, !quiet || !ioValid,
            summary, errors);

    // The port's own summary and errors follow the page's lines unchanged.
    if (port) {
        std::wstring portSummary;
        std::wstring portErrors;
        port->Validate(portSummary, portErrors);
        summary += portSummary;
        errors += portErrors;
    }
}

void buildDrawerSummary(const mutil::MConfigMap& map, const std::vector<std::wstring>& printers,
                        std::wstring& summary, std::wstring& errors)
{
    summary.clear();
    errors.clear();
    std::wstring line;
    const std::wstring uses = valueOf(map, L"Uses");
    bool usesValid = false;
    // An empty Uses passes only when printers holds an empty entry.
    for (const std::wstring& printer : printers) usesValid = usesValid || mutil::equalsNoCase(printer, uses);
    addLine(mutil::formatW(line, L"Uses: \"%ls\"", uses.c_str()), usesValid, true, summary, errors);
    const std::wstring drawer = valueOf(map, L"Drawer");
    addLine(mutil::formatW(line, L"Drawer: \"%ls\"", drawer.c_str()),
            mutil::equalsNoCase(drawer, L"1") || mutil::equalsNoCase(drawer, L"2"), true, summary,
            errors);
}

std::wstring optionSaveDefault(const std::wstring& name)
{
    for (const OptionDefault& option : kOptionDefaults) {
        // The lookup ignores case, so "optionleftmargin" also yields "7".
        if (mutil::equalsNoCase(name, option.name)) return option.def;
    }
    return L"";
}

void resetOptionDefaults(mutil::MConfigMap& map)
{
    // This table is separate from kOptionDefaults: here both margins are "2", while the summary
    // and Save fill empty margins with "7" and "9".
    static const wchar_t* const values[][2] = {
        {L"OptionDefaultBitmapPrintTimes", L"one bitmap pixel per printer dot"},
        {L"OptionDefaultRecLetterQuality", L"false"},
        {L"OptionDefaultCutFormat", L"all in partial cut"},
        {L"OptionDefaultCode128CodeSet", L"Code C"},
        {L"OptionNotEmpty", L"true"},
        {L"OptionRateOfTally", L"1"},
        {L"OptionLineWidth", L"80"},
        {L"OptionLeftMargin", L"2"},
        {L"OptionRightMargin", L"2"},
        {L"OptionDefaultRecLineChars", L"50"},
        {L"OptionDefaultCharacterSet", L"437"},
        {L"OptionDefaultBmpHalftoneProcMethod", L"1:BayerM3"},
        {L"OptionDefaultBmpHalftoneProcCtrs", L"0"},
        {L"OptionDefaultBmpHalftoneProcBrt", L"0"},
        {L"OptionDefaultBmpHalftoneProcThreshold", L"0"},
    };
    for (const auto& value : values) map.set(value[0], value[1], true);
}

std::wstring saveValidationQuestion(const std::wstring& errors)
{
    // For errors "A\r\n" the text is the header, a blank line, "A", a blank line, "Continue?" and
    // the two answer lines.
    return L"One or more settings are invalid:\r\n\r\n" + errors + L"\r\nContinue?" +
           L"\r\n  Yes = Save settings" + L"\r\n  No = Do not save settings";
}

// ---- trace settings ------------------------------------------------------------------------

const wchar_t* const kTraceLevelTable[] = {
    L"2000 = No Tracing", L"1000 = Severe", L"900 = Warning",  L"800 = Informational",
    L"700 = Configuration", L"600 = APIs",  L"500 = Normal",   L"400 = Fine",
    L"300 = Finer",       L"200 = Finest",  L"100 = Debugging", L"0 = All", nullptr};

int traceLevelIndex(const mutil::MConfigMap& map)
{
    // level starts at -1, so a missing or empty TraceLevel ends in the empty entry.
    int level = -1;
    std::wstring text;
    // A level that does not read as a number is no level: the empty entry.
    if (!map.getString(text, L"TraceLevel", L"").empty() &&
        !mutil::parseInt(text, &level, mutil::PARSE_HEX_PREFIX))
        level = -1;
    // Below 0 no level of the list is meant (the service takes it for off, as a missing level):
    // the empty entry. From 0 up each value shows as the highest level it reaches, 0 to 99 as
    // "0 = All", which is what the service makes of them.
    if (level < 0) return 0;
    // The table runs from 2000 down to 0 and ends in nullptr, and _wtoi reads each entry's leading
    // number. For 750 the first entry at most 750 is "700 = Configuration" at index 4, giving 5;
    // for 2500 it is "2000 = No Tracing", giving 1.
    for (int index = 0; kTraceLevelTable[index]; ++index) {
        if (_wtoi(kTraceLevelTable[index]) <= level) return index + 1;
    }
    return 0;
}

// ---- special settings ------------------------------------------------------------------------

std::vector<std::wstring> splitOptionList(const std::wstring& list)
{
    std::vector<std::wstring> pieces;
    // The added comma lets the last piece end at a comma like the others: "a,,b" gives "a", "",
    // "b", and an empty list gives one empty piece.
    const std::wstring text = list + L",";
    size_t start = 0;
    for (size_t comma = text.find(L','); comma != std::wstring::npos;
         comma = text.find(L',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

int methodNumber(int itemCount, int selected)
{
    // The list shows the methods highest first: with 4 items, selection 0 is method 3 and
    // selection 3 is method 0.
    return itemCount - 1 - selected;
}

int leadingIntClamped(const std::wstring& text, int low, int high)
{
    size_t at = 0;
    bool negative = false;
    // Only one leading sign is taken; "+" leaves the value positive.
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) negative = text[at++] == L'-';
    long long value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + (text[at] - L'0');
        // Capping at 1000000000 keeps the long long from overflowing on long runs of digits; the
        // capped value is then clamped like any other.
        if (value > 1000000000LL) value = 1000000000LL;
    }
    if (negative) value = -value;
    // For example, "-12abc" with 0..100 reads 12, becomes -12 and is raised to 0; text with no
    // digits reads as 0 before clamping.
    if (value < low) value = low;
    if (value > high) value = high;
    return static_cast<int>(value);
}

} // namespace tillset
