/*
 * Implements the port settings objects and their dialogs for the printer page. Create picks a
 * subclass by interface type; each object fills its own settings map from the page's, its dialog
 * edits that map through combo boxes or an edit field, and runDialog merges it back into the page
 * only when the dialog returns IDOK. Validate writes a summary with one line per value and an
 * errors text holding only the invalid lines. The dialogs' OK handler runs Validate before
 * closing.
 */
#include "commsettings.h"

#include <cstdio>

#include "pages.h"
#include "modelinfo.h"
#include "resource.h"

namespace tillset {

// Each table ends with nullptr. The same table fills a combo box and decides which stored values
// Validate accepts.
const wchar_t* const kRs232PortTable[] = {
    L"1",  L"2",  L"3",  L"4",  L"5",  L"6",  L"7",  L"8",  L"9",  L"10", L"11", L"12", L"13", L"14",
    L"15", L"16", L"17", L"18", L"19", L"20", L"21", L"22", L"23", L"24", L"25", L"26", L"27", L"28",
    L"29", L"30", L"31", L"32", L"33", L"34", L"35", L"36", L"37", L"38", L"39", L"40", nullptr};
const wchar_t* const kParallelPortTable[] = {L"1", L"2", L"3", L"4", nullptr};
const wchar_t* const kBaudRateTable[] = {L"9600", L"19200", L"38400", L"57600", L"115200", nullptr};
const wchar_t* const kDataBitsTable[] = {L"7", L"8", nullptr};
const wchar_t* const kParityTable[] = {L"None", L"Even", L"Odd", nullptr};
const wchar_t* const kStopBitsTable[] = {L"1", L"2", nullptr};
const wchar_t* const kUsbInstanceTable[] = {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", nullptr};

namespace {

bool inTable(StringTable table, const std::wstring& text)
{
    return FindTableString(table, text, true, false) >= 0;
}

// Four numbers of 0 to 255 (one to three digits each) with a dot between them, and nothing
// else: what the printer service reads as an address.
bool validAddress(const std::wstring& text)
{
    int numbers = 0;
    size_t at = 0;
    for (;;) {
        size_t digits = 0;
        unsigned value = 0;
        // The four-digit cap stops the read at a fourth digit, so "1234" fails the three-digit
        // check and value cannot overflow.
        while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && digits < 4) {
            value = value * 10 + (text[at++] - L'0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (++numbers == 4) return at == text.size();
        if (at >= text.size() || text[at] != L'.') return false;
        ++at;
    }
}

// One RS232 combo box: its control, the setting name, the value used when missing, the allowed
// values and the summary line's format.
struct Rs232Value {
    int comboId;
    const wchar_t* name;
    const wchar_t* def;
    StringTable table;
    const wchar_t* line;
};

// These rows drive Validate, onInitDialog and onCommand together, so a row added here is checked,
// shown and stored with no other change.
const Rs232Value kRs232Values[] = {
    {IDC_RS232_PORT, L"IOPort", L"1", kRs232PortTable, L"Port: \"%ls\""},
    {IDC_RS232_BAUD, L"BaudRate", L"9600", kBaudRateTable, L"Baud rate: \"%ls\""},
    {IDC_RS232_DATABITS, L"DataBits", L"8", kDataBitsTable, L"Data bits: \"%ls\""},
    {IDC_RS232_PARITY, L"Parity", L"None", kParityTable, L"Parity: \"%ls\""},
    {IDC_RS232_STOPBITS, L"StopBits", L"1", kStopBitsTable, L"Stop bits: \"%ls\""},
};

} // namespace

CommSettings* CommSettings::Create(int type, CPrinterPage* page)
{
    CommSettings* settings = nullptr;
    switch (type) {
    case 1: settings = new CommRS232(page); break;
    case 2: settings = new CommParallel(page); break;
    case 3: settings = new CommUSB(page); break;
    case 4: settings = new CommEthernet(page); break;
    // An unknown type gets the base object, whose Edit returns 0 and whose Validate only clears
    // both texts.
    default: settings = new CommSettings(page); break;
    }
    settings->type = type;
    return settings;
}

CommSettings::CommSettings(CPrinterPage* owner) : page(owner)
{
    // Without a page the map stays empty, so every value reads as its default.
    if (page) settings = page->settingsMap();
}

void CommSettings::Validate(std::wstring& summary, std::wstring& errors) const
{
    // Subclasses call this first and then append, so texts from an earlier call never pile up.
    summary.clear();
    errors.clear();
}

void CommSettings::MergeIntoPage()
{
    if (page) page->mergeSettings(settings);
}

void CommSettings::addLine(const std::wstring& line, bool valid, std::wstring& summary,
                           std::wstring& errors)
{
    // Example: an invalid "Baud rate: \"1200\"" goes to errors unchanged and to the summary with "
    // - Invalid" added.
    if (!valid) errors += line + L"\r\n";
    summary += line + (valid ? L"" : L" - Invalid") + L"\r\n";
}

std::wstring CommSettings::valueOr(const wchar_t* name, const wchar_t* def) const
{
    std::wstring value;
    return settings.getString(value, name, def);
}

void CommSettings::checkValue(const wchar_t* name, const wchar_t* def, const wchar_t* format,
                              const std::function<bool(const std::wstring&)>& valid,
                              std::wstring& summary, std::wstring& errors) const
{
    const std::wstring text = valueOr(name, def);
    std::wstring line;
    addLine(mutil::formatW(line, format, text.c_str()), valid(text), summary, errors);
}

INT_PTR CommSettings::runDialog(Dialog& dialog)
{
    // With no page the dialog has no owner window.
    const INT_PTR result = dialog.doModal(page ? page->hwnd() : nullptr);
    if (result == IDOK) MergeIntoPage();
    return result;
}

void CommRS232::Validate(std::wstring& summary, std::wstring& errors) const
{
    CommSettings::Validate(summary, errors);
    // A missing value is checked as its row's default; for example, a missing Parity reads "None",
    // which is in the table.
    for (const Rs232Value& value : kRs232Values) {
        checkValue(value.name, value.def, value.line,
                   [&](const std::wstring& text) { return inTable(value.table, text); }, summary,
                   errors);
    }
}

INT_PTR CommRS232::Edit()
{
    CommRS232Dlg dialog(*this);
    return runDialog(dialog);
}

void CommParallel::Validate(std::wstring& summary, std::wstring& errors) const
{
    CommSettings::Validate(summary, errors);
    checkValue(L"IOPort", L"", L"Port: \"%ls\"",
               [](const std::wstring& text) { return inTable(kParallelPortTable, text); }, summary,
               errors);
}

INT_PTR CommParallel::Edit()
{
    CommParallelDlg dialog(*this);
    return runDialog(dialog);
}

CommUSB::CommUSB(CPrinterPage* owner) : CommSettings(owner)
{
    const ModelInfo* model = owner ? owner->currentModel() : nullptr;
    // With no page or no model the base is 0.
    idBase = model ? model->usbDeviceIdBase : 0;
}

void CommUSB::Validate(std::wstring& summary, std::wstring& errors) const
{
    CommSettings::Validate(summary, errors);
    const std::wstring text = valueOr(L"UsbDevID", L"");
    int id = 0;
    std::wstring line;
    // Example with idBase 100: "103" gives id - idBase 3, shown as Instance 4; "108" gives 8, past
    // the eight instances, and is invalid. An empty or unreadable id is invalid too.
    if (!text.empty() && mutil::parseInt(text, &id, mutil::PARSE_HEX_PREFIX) && id >= idBase &&
        id - idBase <= 7) {
        addLine(mutil::formatW(line, L"Instance %d (Device ID: \"%ls\")", id - idBase + 1,
                               text.c_str()),
                true, summary, errors);
        return;
    }
    // The mark is part of this line.
    mutil::formatW(line, L"Instance -- (Device ID: \"%ls\") - Invalid", text.c_str());
    // Written here instead of through addLine, so " - Invalid" is not appended a second time.
    errors += line + L"\r\n";
    summary += line + L"\r\n";
}

INT_PTR CommUSB::Edit()
{
    CommUSBDlg dialog(*this);
    return runDialog(dialog);
}

void CommEthernet::Validate(std::wstring& summary, std::wstring& errors) const
{
    CommSettings::Validate(summary, errors);
    // A missing address reads as empty, which finds no digits and fails.
    checkValue(L"EthIPAddr", L"", L"IP Address: \"%ls\"", validAddress, summary, errors);
}

INT_PTR CommEthernet::Edit()
{
    CommEthernetDlg dialog(*this);
    return runDialog(dialog);
}

// ---- dialogs ----------------------------------------------------------------------------------

void CommDialog::onOK()
{
    // Runs first so that a value held only in a control, like the Ethernet address, is in the map
    // before Validate reads it.
    beforeValidate();
    std::wstring summary;
    std::wstring errors;
    m_settings.Validate(summary, errors);
    if (errors.empty()) {
        endDialog(IDOK);
        return;
    }
    const std::wstring text = L"One or more settings are invalid:\r\n\r\n" + errors +
                              L"\r\nContinue to exit dialog?" + L"\r\n  Yes = Save and exit" +
                              L"\r\n  No = Return to dialog" + L"\r\n  Cancel = Discard and exit";
    // Yes keeps the invalid values and merges them (IDOK), Cancel discards them, and No or closing
    // the box leaves the dialog open.
    switch (messageBox(hwnd(), text, L"Validation Error", MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES: endDialog(IDOK); break;
    case IDCANCEL: endDialog(IDCANCEL); break;
    default: break;
    }
}

void CommDialog::storeSelection(int comboId, const wchar_t* name)
{
    HWND combo = item(comboId);
    // With no selection nothing is stored.
    if (comboSelection(combo) < 0) return;
    const std::wstring text = comboSelectedText(combo);
    std::wstring current;
    m_settings.settings.get(name, current);
    if (text != current) m_settings.settings.set(name, text, true);
}

BOOL CommRS232Dlg::onInitDialog()
{
    for (const Rs232Value& value : kRs232Values) {
        HWND combo = item(value.comboId);
        FillComboFromTable(combo, value.table, false);
        std::wstring current;
        // Selects the stored value, or the row's default when it is missing.
        SelectComboString(combo, m_settings.settings.getString(current, value.name, value.def),
                          true);
    }
    return TRUE;
}

bool CommRS232Dlg::onCommand(int id, int code, HWND)
{
    // Only a selection change counts, and it stores only the value of the combo box that changed.
    if (code != CBN_SELCHANGE) return false;
    for (const Rs232Value& value : kRs232Values) {
        if (value.comboId == id) {
            storeSelection(id, value.name);
            return true;
        }
    }
    return false;
}

BOOL CommParallelDlg::onInitDialog()
{
    HWND combo = item(IDC_PARALLEL_PORT);
    FillComboFromTable(combo, kParallelPortTable, false);
    std::wstring current;
    SelectComboString(combo, m_settings.settings.getString(current, L"IOPort", L""), true);
    return TRUE;
}

bool CommParallelDlg::onCommand(int id, int code, HWND)
{
    if (id != IDC_PARALLEL_PORT || code != CBN_SELCHANGE) return false;
    storeSelection(id, L"IOPort");
    return true;
}

BOOL CommUSBDlg::onInitDialog()
{
    HWND combo = item(IDC_USB_INSTANCE);
    FillComboFromTable(combo, kUsbInstanceTable, false);
    int id = -1;
    std::wstring text;
    // An id that does not read selects no instance, like one out of the model's range.
    if (!m_settings.settings.getString(text, L"UsbDevID", L"").empty() &&
        !mutil::parseInt(text, &id, mutil::PARSE_HEX_PREFIX))
        id = -1;
    // Example with idBase 100: "103" gives index 3, the fourth entry. An unreadable id stays -1,
    // giving a negative index and no selection.
    const int index = id - m_usb.idBase;
    // With no stored id the combo box is left with no selection.
    SendMessageW(combo, CB_SETCURSEL, (text.empty() || index < 0 || index > 7) ? -1 : index, 0);
    return TRUE;
}

bool CommUSBDlg::onCommand(int id, int code, HWND)
{
    if (id != IDC_USB_INSTANCE || code != CBN_SELCHANGE) return false;
    const int index = comboSelection(item(id));
    if (index < 0) return true;
    std::wstring text;
    // Stored in decimal: with idBase 100, index 2 stores "102", which Validate reads back as
    // Instance 3.
    mutil::formatW(text, L"%u", static_cast<unsigned>(m_usb.idBase + index));
    std::wstring current;
    m_settings.settings.get(L"UsbDevID", current);
    if (text != current) m_settings.settings.set(L"UsbDevID", text, true);
    return true;
}

BOOL CommEthernetDlg::onInitDialog()
{
    std::wstring address;
    // The edit field has no onCommand handler; its text reaches the map only in beforeValidate,
    // when OK is pressed.
    setItemText(IDC_ETH_ADDRESS, m_settings.settings.getString(address, L"EthIPAddr", L""));
    return TRUE;
}

void CommEthernetDlg::beforeValidate()
{
    const std::wstring text = itemText(IDC_ETH_ADDRESS);
    std::wstring current;
    m_settings.settings.get(L"EthIPAddr", current);
    // The typed text is stored only when it differs from the map's current value.
    if (text != current) m_settings.settings.set(L"EthIPAddr", text, true);
}

} // namespace tillset
