/*
 * Runs a four-page wizard that edits the two-sided printing settings of a configuration map. setup
 * hands in the map, which onInitDialog copies into a working map and loads into a TwoSidesValues.
 * Page 1's radios and length edit report each choice to the wizard by WM_USER messages, which
 * onMessage writes into those values. Pages 2 to 4 each edit one message of two lines, and they
 * are read and written only when Next or Back leaves or enters them. The last page's OK saves the
 * values into the working map and merges it into the result, setting m_modified to 2 when anything
 * differed; page 1's OK in mode 0 writes only the mode, and Cancel leaves the result as given.
 */
#include "twosidesdlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "mstring.h"
#include "resource.h"

namespace tillset {

namespace {

// What page 1 (and page 4) tell the wizard.
const UINT kModeMessage = WM_USER + 100;           // + mode 0 to 3
// Each message range starts after the one before: mode takes +100 to +103, print sides +105 and
// +106, paper detect +107 and +108, orientation +109 to +112. This lets the wizard tell them apart
// by the message value alone.
const UINT kLengthMessage = WM_USER + 104;         // wParam: the length
const UINT kPrintSidesMessage = WM_USER + 105;     // + 0, 1
const UINT kPaperDetectMessage = WM_USER + 107;    // + 0, 1
const UINT kOrientationMessage = WM_USER + 109;    // + 0 to 3
const UINT kKnifeOnMessage = WM_USER + 113;
const UINT kKnifeOffMessage = WM_USER + 114;
// Page 4's reprint radios send these directly rather than through notify.
const UINT kReprintOffMessage = WM_USER + 200;
const UINT kReprintOnMessage = WM_USER + 201;

const wchar_t* const kHintFinish = L"Click 'OK' to finish the configuration";
const wchar_t* const kHintFront = L"Click 'Next' to config the front bottom message.";
const wchar_t* const kHintBack = L"Click 'Next' to config the back top message.";
const wchar_t* const kHintReprint = L"Click 'Next' to config the error reprint message.";
const wchar_t* const kHintSave = L"Click 'OK' to save the configuration.";

// The caption of the length warning, as the name entry dialog words its refusals.
const wchar_t* const kLengthCaption = L"Invalid Entry";

// kSwitchNames is indexed by message (front, back, reprint). kAttributeNames and kTextNames are
// indexed by line, two lines per message.
const wchar_t* const kSwitchNames[3] = {L"TSTPreDefinedTextFront", L"TSTPreDefinedTextBack",
                                        L"TSTPreDefReprint"};
const wchar_t* const kAttributeNames[6] = {
    L"TSTFrontLine1Attributes", L"TSTFrontLine2Attributes", L"TSTBackLine1Attributes",
    L"TSTBackLine2Attributes",  L"TSTReprintAttrib1",       L"TSTReprintAttrib2"};
const wchar_t* const kTextNames[6] = {L"TSTFrontLine1Text", L"TSTFrontLine2Text",
                                      L"TSTBackLine1Text",  L"TSTBackLine2Text",
                                      L"TSTReprintLine1",   L"TSTReprintLine2"};

// The check boxes of each line, in the order of kAttributeWeights.
const int kLine1Boxes[8] = {IDC_TS_L1_COLOR,  IDC_TS_L1_UNDER2,    IDC_TS_L1_ITALIC, IDC_TS_L1_INVERSE,
                            IDC_TS_L1_UNDER1, IDC_TS_L1_EMPHASIZE, IDC_TS_L1_WIDE,   IDC_TS_L1_HIGH};
const int kLine2Boxes[8] = {IDC_TS_L2_COLOR,  IDC_TS_L2_UNDER2,    IDC_TS_L2_ITALIC, IDC_TS_L2_INVERSE,
                            IDC_TS_L2_UNDER1, IDC_TS_L2_EMPHASIZE, IDC_TS_L2_WIDE,   IDC_TS_L2_HIGH};

std::wstring numberText(long long value)
{
    std::wstring text;
    return mutil::formatW(text, L"%lld", value);
}

// Rows count from 0 and names from 1, so row 0 is "TSTPreDefinedImage1".
std::wstring imageName(int index)
{
    return L"TSTPreDefinedImage" + std::to_wstring(index + 1);
}

// def goes to getString as the default and is parsed the same way as a stored text.
int readNumber(const mutil::MConfigMap& map, const wchar_t* name, const wchar_t* def)
{
    std::wstring text;
    return mutil::leadingDecimal(map.getString(text, name, def));
}

std::wstring readText(const mutil::MConfigMap& map, const std::wstring& name)
{
    std::wstring text;
    return map.getString(text, name, L"");
}

void check(HWND dialog, int id, bool on)
{
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

bool checked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// The attribute code of one line's boxes, and the boxes of a code (boxes the code does not
// decide keep their state).
int readBoxes(HWND page, const int (&boxes)[8])
{
    bool state[8];
    for (int i = 0; i < 8; ++i) state[i] = checked(page, boxes[i]);
    return attributeCodeOf(state);
}

void loadBoxes(HWND page, const int (&boxes)[8], int code)
{
    bool state[8];
    // Reading the current state first is what lets the boxes the code leaves undecided keep it.
    for (int i = 0; i < 8; ++i) state[i] = checked(page, boxes[i]);
    applyAttributeCode(code, state);
    for (int i = 0; i < 8; ++i) check(page, boxes[i], state[i]);
}

} // namespace

// ---- without windows ---------------------------------------------------------------------

int attributeCodeOf(const bool checked[8])
{
    // Sums the kAttributeWeights of the checked boxes: with boxes 0 and 7 checked, the code is
    // kAttributeWeights[0] + kAttributeWeights[7].
    int code = 0;
    for (int i = 0; i < 8; ++i) {
        if (checked[i]) code += kAttributeWeights[i];
    }
    return code;
}

void applyAttributeCode(int code, bool checked[8])
{
    // Walks the first seven weights. A quotient of 1 checks the box and takes its weight off the
    // code, 0 clears it, and a larger quotient leaves both box and code as they were. The
    // remainder then decides the eighth box: 1 checks it and 0 clears it.
    for (int i = 0; i < 7; ++i) {
        const int quotient = code / kAttributeWeights[i];
        if (quotient == 1) {
            checked[i] = true;
            code -= kAttributeWeights[i];
        } else if (quotient == 0) {
            checked[i] = false;
        }
    }
    if (code == 1) checked[7] = true;
    else if (code == 0) checked[7] = false;
}

MinimumLength minimumLengthOf(const std::wstring& inchText)
{
    MinimumLength result;
    // Only the first nine characters are read, so a longer run of digits is cut to nine before
    // parsing.
    result.inches = mutil::leadingDecimal(inchText.substr(0, 9));
    // Nine digits times 203 do not fit an int: the text shown must not wrap round.
    mutil::formatW(result.mm, L"%.1f", static_cast<double>(result.inches) * 25.4);
    // For "3" this gives mm "76.2" (3 × 25.4) and dots "609" (3 × 203).
    result.dots = numberText(result.inches * 203);
    // OnEnUpdateLength checks tooLong before it reports the value to the wizard.
    result.tooLong = result.inches > kMaxMinimumLength;
    return result;
}

void TwoSidesValues::load(const mutil::MConfigMap& map)
{
    // The third argument of each read is its default: mode, print sides and orientation 0, paper
    // detect and auto knife 1.
    mode = readNumber(map, L"TST2SideMode", L"0");
    printSides = readNumber(map, L"TSTPrintSides", L"0");
    paperDetect = readNumber(map, L"TST2SidePaperDetect", L"1");
    orientation = readNumber(map, L"TSTOrientation", L"0");
    autoKnife = readNumber(map, L"TSTEndTransactionAutoKnife", L"1");
    for (int i = 0; i < 3; ++i) textSwitch[i] = readNumber(map, kSwitchNames[i], L"0");
    reprintOnError = readNumber(map, L"TSTReprintOnError", L"0");
    for (int i = 0; i < 6; ++i) {
        attributes[i] = readNumber(map, kAttributeNames[i], L"0");
        lineTexts[i] = readText(map, kTextNames[i]);
    }
    // The cast keeps the low 16 bits, so 70000 becomes 4464, and minimumLengthText shows that kept
    // value.
    minimumLength = static_cast<unsigned short>(readNumber(map, L"TSTMinRecLen", L"0"));
    minimumLengthText = numberText(minimumLength);
    for (int i = 0; i < kTwoSidesImages; ++i) images[i] = readText(map, imageName(i));
}

void TwoSidesValues::save(mutil::MConfigMap& map, int m) const
{
    // Every value is written with set's third argument true, and numbers are written as decimal
    // text.
    auto number = [&](const wchar_t* name, long long value) { map.set(name, numberText(value), true); };
    auto text = [&](const wchar_t* name, const std::wstring& value) { map.set(name, value, true); };
    number(L"TSTPrintSides", printSides);
    number(L"TST2SidePaperDetect", paperDetect);
    number(L"TSTOrientation", orientation);
    // Each message's two lines start at its first line, so the front message writes FRONT_LINE1
    // and the line after it.
    const TwoSidesLine firstLines[3] = {FRONT_LINE1, BACK_LINE1, REPRINT_LINE1};
    for (int message = 0; message < 3; ++message) {
        // TSTReprintOnError is written only with the reprint message.
        if (message == REPRINT_MESSAGE) number(L"TSTReprintOnError", reprintOnError);
        number(kSwitchNames[message], textSwitch[message]);
        for (int line = firstLines[message]; line < firstLines[message] + 2; ++line) {
            number(kAttributeNames[line], attributes[line]);
            text(kTextNames[line], lineTexts[line]);
        }
    }
    // Only modes 1 to 3 write TST2SideMode here. Mode 1 adds the knife and minimum length, mode 3
    // adds the knife and the image paths, and mode 2 adds nothing. Any other m writes none of
    // these, so the stored mode stays as it was.
    switch (m) {
    case 1:
        text(L"TST2SideMode", L"1");
        number(L"TSTEndTransactionAutoKnife", autoKnife);
        number(L"TSTMinRecLen", minimumLength);
        break;
    case 2:
        text(L"TST2SideMode", L"2");
        break;
    case 3:
        text(L"TST2SideMode", L"3");
        number(L"TSTEndTransactionAutoKnife", autoKnife);
        for (int i = 0; i < kTwoSidesImages; ++i) text(imageName(i).c_str(), images[i]);
        break;
    default:
        break;
    }
}

bool mergeChanged(mutil::MConfigMap& into, const mutil::MConfigMap& from)
{
    bool changed = false;
    // Only keys of from are visited: a key missing from into or holding other text is copied, and
    // keys found only in into are kept. For into {A=1,B=2} and from {A=1,C=3}, C is added and the
    // result is true; from {A=1} alone returns false.
    for (const auto& entry : from) {
        auto found = into.find(entry.first);
        if (found != into.end() && found->second == entry.second) continue;
        into.set(entry.first, entry.second, true);
        changed = true;
    }
    return changed;
}

// ---- page 1 ------------------------------------------------------------------------------------

CTwoSidesTab1::CTwoSidesTab1(CTwoSidesDlg& wizard) : Dialog(IDD_TWOSIDES1), m_wizard(wizard) {}

BOOL CTwoSidesTab1::onInitDialog()
{
    // The image list has two columns, the image name and its path; its check boxes choose the rows
    // that Browse and Clear fill.
    HWND list = item(IDC_TS_IMAGES);
    const wchar_t* titles[2] = {L"1", L"2"};
    const int widths[2] = {150, 200};
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW entry = {};
        entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        entry.pszText = const_cast<wchar_t*>(titles[column]);
        entry.cx = widths[column];
        entry.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&entry));
    }
    const DWORD styles = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, styles, styles);
    return TRUE;
}

void CTwoSidesTab1::notify(int message, WPARAM value)
{
    // The parent is the wizard, since the pages are created as its children, so its onMessage
    // receives these.
    SendMessageW(GetParent(hwnd()), message, value, 0);
}

void CTwoSidesTab1::selectMode(int mode)
{
    // A stored mode outside 0 to 3 checks no radio and leaves the controls as they are.
    if (mode < 0 || mode > 3) return;
    // Checking the radio and then running the click handler makes the enabling and the wizard's
    // mode follow, just as for a user click.
    check(hwnd(), IDC_TS_MODE0 + mode, true);
    OnBnClickedMode(mode);
}

void CTwoSidesTab1::selectInGroup(int firstId, int count, int index)
{
    // Each group follows the same bounds rule: an out-of-range value selects nothing.
    if (index < 0 || index >= count) return;
    check(hwnd(), firstId + index, true);
    OnBnClickedRadio(firstId + index);
}

void CTwoSidesTab1::selectPrintSides(int value) { selectInGroup(IDC_TS_SIDES0, 2, value); }
void CTwoSidesTab1::selectPaperDetect(int value) { selectInGroup(IDC_TS_DETECT0, 2, value); }
void CTwoSidesTab1::selectOrientation(int value) { selectInGroup(IDC_TS_ORIENT0, 4, value); }

void CTwoSidesTab1::selectAutoKnife(int value)
{
    // "Enabled" (1) comes first.
    if (value == 0 || value == 1) selectInGroup(IDC_TS_KNIFE_ON, 2, 1 - value);
}

void CTwoSidesTab1::setLengthText(const std::wstring& text)
{
    // The edit tells the page of its change, which runs the update handling.
    setItemText(IDC_TS_INCH, text);
}

void CTwoSidesTab1::fillImages(const std::wstring (&paths)[kTwoSidesImages])
{
    HWND list = item(IDC_TS_IMAGES);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (int row = 0; row < kTwoSidesImages; ++row) {
        std::wstring name = imageName(row);
        LVITEMW entry = {};
        entry.mask = LVIF_TEXT;
        entry.iItem = row;
        // LVITEMW takes a non-const pointer, so the name and path are copied into locals first.
        entry.pszText = &name[0];
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry));
        std::wstring path = paths[row];
        entry.iSubItem = 1;
        entry.pszText = &path[0];
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&entry));
    }
}

void CTwoSidesTab1::readImages(std::wstring (&paths)[kTwoSidesImages]) const
{
    HWND list = item(IDC_TS_IMAGES);
    for (int row = 0; row < kTwoSidesImages; ++row) {
        // Grown until the whole text fits: a path may be long.
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            LVITEMW entry = {};
            entry.iSubItem = 1;
            entry.pszText = buffer.data();
            entry.cchTextMax = static_cast<int>(buffer.size());
            const LRESULT length =
                SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&entry));
            // A returned length of buffer size minus one may mean the text was cut, so the buffer
            // doubles. A 300-character path read into 260 returns 259, the buffer grows to 520,
            // and the second read returns 300. From 32768 on, the text read so far is kept.
            if (length < static_cast<LRESULT>(buffer.size()) - 1 || buffer.size() >= 32768) {
                // A length of zero or less gives an empty path.
                paths[row].assign(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
}

bool CTwoSidesTab1::onCommand(int id, int code, HWND)
{
    // Every command from the inch edit is consumed, but only EN_CHANGE runs the update.
    if (id == IDC_TS_INCH) {
        if (code == EN_CHANGE) OnEnUpdateLength();
        return true;
    }
    if (code != BN_CLICKED) return false;
    if (id >= IDC_TS_MODE0 && id <= IDC_TS_MODE3) {
        OnBnClickedMode(id - IDC_TS_MODE0);
        return true;
    }
    // Every id in this range goes to OnBnClickedRadio; an id that falls in none of its groups does
    // nothing there.
    if (id >= IDC_TS_SIDES0 && id <= IDC_TS_KNIFE_OFF) {
        OnBnClickedRadio(id);
        return true;
    }
    if (id == IDC_TS_BROWSE) {
        OnBnClickedBrowse();
        return true;
    }
    if (id == IDC_TS_CLEAR) {
        OnBnClickedClear();
        return true;
    }
    return false;
}

void CTwoSidesTab1::OnBnClickedMode(int mode)
{
    // CheckRadioButton also clears the other mode radios, which matters when selectMode sets one
    // from code.
    CheckRadioButton(hwnd(), IDC_TS_MODE0, IDC_TS_MODE3, IDC_TS_MODE0 + mode);
    notify(kModeMessage + mode);
    const bool twoSided = mode != 0;
    // Mode 0 disables print sides, paper detect, orientation, knife, inches and the image buttons.
    // The knife is enabled for modes 1 and 3, the inch edit only for 1, and the image buttons only
    // for 3.
    for (int id = IDC_TS_SIDES0; id <= IDC_TS_ORIENT3; ++id) enableItem(id, twoSided);
    enableItem(IDC_TS_KNIFE_ON, mode == 1 || mode == 3);
    enableItem(IDC_TS_KNIFE_OFF, mode == 1 || mode == 3);
    enableItem(IDC_TS_INCH, mode == 1);
    enableItem(IDC_TS_BROWSE, mode == 3);
    enableItem(IDC_TS_CLEAR, mode == 3);
}

void CTwoSidesTab1::OnBnClickedRadio(int id)
{
    struct Group {
        int first, last;
        UINT message;  // of the first radio; the others follow
    };
    const Group groups[] = {{IDC_TS_SIDES0, IDC_TS_SIDES1, kPrintSidesMessage},
                            {IDC_TS_DETECT0, IDC_TS_DETECT1, kPaperDetectMessage},
                            {IDC_TS_ORIENT0, IDC_TS_ORIENT3, kOrientationMessage},
                            {IDC_TS_KNIFE_ON, IDC_TS_KNIFE_OFF, kKnifeOnMessage}};
    for (const Group& group : groups) {
        if (id < group.first || id > group.last) continue;
        CheckRadioButton(hwnd(), group.first, group.last, id);
        // The message is the first radio's message plus the radio's offset. IDC_TS_ORIENT2 sends
        // kOrientationMessage + 2, and the wizard sets orientation 2; IDC_TS_KNIFE_OFF sends
        // kKnifeOnMessage + 1, which is kKnifeOffMessage.
        notify(group.message + (id - group.first));
    }
}

void CTwoSidesTab1::OnEnUpdateLength()
{
    // The flag makes the EN_CHANGE raised by this method's own clearing of the inch edit return at
    // once.
    if (m_settingLength) return;
    const MinimumLength length = minimumLengthOf(itemText(IDC_TS_INCH));
    m_settingLength = true;
    setItemText(IDC_TS_MM, length.mm);
    setItemText(IDC_TS_DOT, length.dots);
    m_settingLength = false;
    if (!length.tooLong) {
        // inches is cut to a WORD; the wizard reads the LOWORD into minimumLength.
        notify(kLengthMessage, static_cast<WORD>(length.inches));
        return;
    }
    messageBox(hwnd(), L"Split Mode Minimum Receipt Length is lager than 321", kLengthCaption,
               MB_ICONEXCLAMATION);
    // After the warning, all three fields are emptied and the wizard is told length 0.
    m_settingLength = true;
    for (int id : {IDC_TS_INCH, IDC_TS_MM, IDC_TS_DOT}) setItemText(id, L"");
    m_settingLength = false;
    notify(kLengthMessage, 0);
}

void CTwoSidesTab1::setCheckedPaths(const std::wstring& path)
{
    HWND list = item(IDC_TS_IMAGES);
    // Only checked rows change; unchecked rows keep their path.
    for (int row = 0; row < kTwoSidesImages; ++row) {
        const LRESULT state = SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK);
        // State image 2 is a checked box.
        if ((state & LVIS_STATEIMAGEMASK) != INDEXTOSTATEIMAGEMASK(2)) continue;
        std::wstring text = path;
        LVITEMW entry = {};
        entry.iSubItem = 1;
        entry.pszText = &text[0];
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&entry));
    }
}

void CTwoSidesTab1::OnBnClickedBrowse()
{
    // The 32768-character buffer lets long paths fit; it starts zeroed, so no initial name is
    // offered.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    // The root window owns the file dialog, so the dialog is modal to the whole wizard.
    dialog.hwndOwner = GetAncestor(hwnd(), GA_ROOT);
    dialog.lpstrFilter = L"Bin files(*.BIN)\0*.bin;*.BIN\0\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    // Appended to a name typed without one.
    dialog.lpstrDefExt = L"bin";
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    // Cancel or failure leaves the list untouched.
    if (!GetOpenFileNameW(&dialog)) return;
    setCheckedPaths(file.data());
}

void CTwoSidesTab1::OnBnClickedClear()
{
    // Empties the path of every checked row.
    setCheckedPaths(L"");
}

// ---- pages 2 to 4 ------------------------------------------------------------------------------

CTwoSidesMessageTab::CTwoSidesMessageTab(int templateId, CTwoSidesDlg& wizard)
    : Dialog(templateId), m_wizard(wizard)
{
}

BOOL CTwoSidesMessageTab::onInitDialog()
{
    // The edits accept at most kMaxLineChars characters as typed; store cuts longer loaded text
    // the same way.
    for (int id : {IDC_TS_LINE1, IDC_TS_LINE2}) SendMessageW(item(id), EM_LIMITTEXT, kMaxLineChars, 0);
    return TRUE;
}

bool CTwoSidesMessageTab::onCommand(int id, int code, HWND)
{
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_TS_TEXT_OFF:
    case IDC_TS_TEXT_ON:
        // The text radios stay on this page; the wizard learns of them only when store reads them.
        CheckRadioButton(hwnd(), IDC_TS_TEXT_OFF, IDC_TS_TEXT_ON, id);
        return true;
    case IDC_TS_L1_UNDER1:
    case IDC_TS_L1_UNDER2:
    case IDC_TS_L2_UNDER1:
    case IDC_TS_L2_UNDER2: {
        // One underline per line: the thin one or the thick one.
        if (!checked(hwnd(), id)) return true;
        const int other = id == IDC_TS_L1_UNDER1   ? IDC_TS_L1_UNDER2
                          : id == IDC_TS_L1_UNDER2 ? IDC_TS_L1_UNDER1
                          : id == IDC_TS_L2_UNDER1 ? IDC_TS_L2_UNDER2
                                                   : IDC_TS_L2_UNDER1;
        check(hwnd(), other, false);
        return true;
    }
    default:
        return false;
    }
}

void CTwoSidesMessageTab::load(int textSwitch, const std::wstring& line1, int attributes1,
                               const std::wstring& line2, int attributes2)
{
    // A switch other than 0 or 1 checks neither radio, and store then reads it as 0.
    check(hwnd(), IDC_TS_TEXT_ON, textSwitch == 1);
    check(hwnd(), IDC_TS_TEXT_OFF, textSwitch == 0);
    setItemText(IDC_TS_LINE1, line1);
    setItemText(IDC_TS_LINE2, line2);
    loadBoxes(hwnd(), kLine1Boxes, attributes1);
    loadBoxes(hwnd(), kLine2Boxes, attributes2);
}

void CTwoSidesMessageTab::store(int& textSwitch, std::wstring& line1, int& attributes1,
                                std::wstring& line2, int& attributes2) const
{
    textSwitch = checked(hwnd(), IDC_TS_TEXT_ON) ? 1 : 0;
    // A text loaded longer than the printer takes is cut to what it prints.
    line1 = itemText(IDC_TS_LINE1).substr(0, kMaxLineChars);
    line2 = itemText(IDC_TS_LINE2).substr(0, kMaxLineChars);
    attributes1 = readBoxes(hwnd(), kLine1Boxes);
    attributes2 = readBoxes(hwnd(), kLine2Boxes);
}

CTwoSidesTab2::CTwoSidesTab2(CTwoSidesDlg& wizard) : CTwoSidesMessageTab(IDD_TWOSIDES2, wizard) {}
CTwoSidesTab3::CTwoSidesTab3(CTwoSidesDlg& wizard) : CTwoSidesMessageTab(IDD_TWOSIDES3, wizard) {}
CTwoSidesTab4::CTwoSidesTab4(CTwoSidesDlg& wizard) : CTwoSidesMessageTab(IDD_TWOSIDES4, wizard) {}

void CTwoSidesTab4::loadReprint(int reprintOnError)
{
    // As in load, values other than 0 or 1 leave both radios unchecked.
    check(hwnd(), IDC_TS_REPRINT_ON, reprintOnError == 1);
    check(hwnd(), IDC_TS_REPRINT_OFF, reprintOnError == 0);
}

int CTwoSidesTab4::storedReprint() const
{
    return checked(hwnd(), IDC_TS_REPRINT_ON) ? 1 : 0;
}

bool CTwoSidesTab4::onCommand(int id, int code, HWND control)
{
    if (code == BN_CLICKED && (id == IDC_TS_REPRINT_OFF || id == IDC_TS_REPRINT_ON)) {
        CheckRadioButton(hwnd(), IDC_TS_REPRINT_OFF, IDC_TS_REPRINT_ON, id);
        // Unlike the text radios, the reprint choice reaches the wizard at once, so
        // m_values.reprintOnError follows every click.
        SendMessageW(GetParent(hwnd()), id == IDC_TS_REPRINT_ON ? kReprintOnMessage : kReprintOffMessage,
                     0, 0);
        return true;
    }
    // Other commands get the shared text radio and underline handling.
    return CTwoSidesMessageTab::onCommand(id, code, control);
}

// ---- the wizard ----------------------------------------------------------------------------------

CTwoSidesDlg::CTwoSidesDlg()
    : Dialog(IDD_TWOSIDES), m_tab1(*this), m_tab2(*this), m_tab3(*this), m_tab4(*this)
{
}

CTwoSidesDlg::~CTwoSidesDlg() = default;

// Must come before the dialog runs, since onInitDialog copies m_result into the working map.
// m_modified stays as given unless finish finds a change.
void CTwoSidesDlg::setup(const mutil::MConfigMap& settings, int modified)
{
    m_result = settings;
    m_modified = modified;
}

// Page numbers here run from 0 to 3 for tabs 1 to 4.
HWND CTwoSidesDlg::pageWindow(int page) const
{
    switch (page) {
    case 0: return m_tab1.hwnd();
    case 1: return m_tab2.hwnd();
    case 2: return m_tab3.hwnd();
    case 3: return m_tab4.hwnd();
    default: return nullptr;
    }
}

BOOL CTwoSidesDlg::onInitDialog()
{
    const wchar_t* titles[] = {L"1", L"2", L"3", L"4"};
    Dialog* pages[4] = {&m_tab1, &m_tab2, &m_tab3, &m_tab4};
    // Children of the wizard, not of the tab control: their messages come here.
    createTabPages(hwnd(), item(IDC_TS_TAB), pages, titles, 4);
    ShowWindow(pageWindow(0), SW_SHOW);
    m_page = 0;
    // The wizard edits a copy; m_result changes only in finish, so Cancel leaves it as setup gave
    // it.
    m_working = m_result;
    setHint(kHintFinish);
    loadValues();
    return TRUE;
}

void CTwoSidesDlg::onDestroy()
{
    m_tab1.destroy();
    m_tab2.destroy();
    m_tab3.destroy();
    m_tab4.destroy();
}

void CTwoSidesDlg::loadValues()
{
    m_values.load(m_working);
    // This is a copy because each select call below runs a click handler whose message writes back
    // into m_values, and setLengthText's EN_CHANGE does the same with the length.
    const TwoSidesValues loaded = m_values;
    m_tab1.selectMode(loaded.mode);
    // In other modes the inch edit is left alone, and m_values keeps the stored length.
    if (loaded.mode == 1) m_tab1.setLengthText(loaded.minimumLengthText);
    m_tab1.selectPrintSides(loaded.printSides);
    m_tab1.selectPaperDetect(loaded.paperDetect);
    m_tab1.selectOrientation(loaded.orientation);
    m_tab1.selectAutoKnife(loaded.autoKnife);
    m_tab1.fillImages(loaded.images);
}

void CTwoSidesDlg::setHint(const wchar_t* text)
{
    setItemText(IDC_TS_HINT, text);
}

bool CTwoSidesDlg::onMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    result = 0;
    if (message >= kModeMessage && message <= kModeMessage + 3) {
        // Mode 0 enables the OK/Back button as OK and disables Next, since mode 0 finishes on page
        // 1; the other modes go through all four pages.
        m_values.mode = static_cast<int>(message - kModeMessage);
        const bool single = m_values.mode == 0;
        enableItem(IDC_TS_OKBACK, single);
        enableItem(IDC_TS_NEXT, !single);
        setHint(single ? kHintFinish : kHintFront);
        return true;
    }
    switch (message) {
    // Only the low word of wParam is kept.
    case kLengthMessage: m_values.minimumLength = LOWORD(wParam); return true;
    case kPrintSidesMessage: m_values.printSides = 0; return true;
    case kPrintSidesMessage + 1: m_values.printSides = 1; return true;
    case kPaperDetectMessage: m_values.paperDetect = 0; return true;
    case kPaperDetectMessage + 1: m_values.paperDetect = 1; return true;
    case kKnifeOnMessage: m_values.autoKnife = 1; return true;
    case kKnifeOffMessage: m_values.autoKnife = 0; return true;
    case kReprintOffMessage: m_values.reprintOnError = 0; return true;
    case kReprintOnMessage: m_values.reprintOnError = 1; return true;
    default: break;
    }
    // Orientation is handled after the switch, as a range of four values.
    if (message >= kOrientationMessage && message <= kOrientationMessage + 3) {
        m_values.orientation = static_cast<int>(message - kOrientationMessage);
        return true;
    }
    return false;
}

bool CTwoSidesDlg::onCommand(int id, int code, HWND)
{
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_TS_NEXT: OnBnClickedNext(); return true;
    case IDC_TS_OKBACK: OnBnClickedOkBack(); return true;
    // Leaves without changes, as Escape and the close box do.
    case IDC_TS_CANCEL: endDialog(IDCANCEL); return true;
    default: return false;
    }
}

bool CTwoSidesDlg::onNotify(NMHDR* header, LRESULT& result)
{
    if (header->idFrom != IDC_TS_TAB || header->code != TCN_SELCHANGE) return false;
    // Shows the chosen tab's page directly; unlike Next and Back, no page values are stored or
    // loaded here, and the buttons and hint stay as they were.
    showPage(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
    result = 0;
    return true;
}

void CTwoSidesDlg::showPage(int page)
{
    // Out-of-range pages are ignored, so m_page always names one of the four.
    if (page < 0 || page > 3) return;
    switchTabPage(item(IDC_TS_TAB), pageWindow(m_page), pageWindow(page), page);
    m_page = page;
}

// Maps a message page to its message index and first line; page 0 has neither and gives null.
CTwoSidesMessageTab* CTwoSidesDlg::messagePage(int page, int& message, int& firstLine)
{
    switch (page) {
    case 1: message = FRONT_MESSAGE; firstLine = FRONT_LINE1; return &m_tab2;
    case 2: message = BACK_MESSAGE; firstLine = BACK_LINE1; return &m_tab3;
    case 3: message = REPRINT_MESSAGE; firstLine = REPRINT_LINE1; return &m_tab4;
    default: return nullptr;
    }
}

void CTwoSidesDlg::storePage(int page)
{
    int message = 0;
    int line = 0;
    CTwoSidesMessageTab* tab = messagePage(page, message, line);
    if (!tab) return;
    TwoSidesValues& v = m_values;
    // Writes the page's controls into the message's two lines, line and line + 1.
    tab->store(v.textSwitch[message], v.lineTexts[line], v.attributes[line], v.lineTexts[line + 1],
               v.attributes[line + 1]);
    // Page 4 also carries the reprint choice.
    if (tab == &m_tab4) v.reprintOnError = m_tab4.storedReprint();
}

void CTwoSidesDlg::loadPage(int page)
{
    int message = 0;
    int line = 0;
    CTwoSidesMessageTab* tab = messagePage(page, message, line);
    if (!tab) return;
    const TwoSidesValues& v = m_values;
    tab->load(v.textSwitch[message], v.lineTexts[line], v.attributes[line], v.lineTexts[line + 1],
              v.attributes[line + 1]);
    if (tab == &m_tab4) m_tab4.loadReprint(v.reprintOnError);
}

void CTwoSidesDlg::finish()
{
    // m_modified becomes 2 only if the merge copied something; otherwise it keeps what setup gave.
    if (mergeChanged(m_result, m_working)) m_modified = 2;
    endDialog(IDOK);
}

void CTwoSidesDlg::OnBnClickedNext()
{
    switch (m_page) {
    case 0:
        // Leaving page 1 turns OK into Back and enables it. Page 1's radio and length choices
        // already sit in m_values through the messages.
        setItemText(IDC_TS_OKBACK, L"Back");
        enableItem(IDC_TS_OKBACK, true);
        setHint(kHintBack);
        loadPage(1);
        // The image paths have no message, so they are read from the list here.
        m_tab1.readImages(m_values.images);
        break;
    case 1:
        setHint(kHintReprint);
        storePage(1);
        loadPage(2);
        break;
    case 2:
        setItemText(IDC_TS_NEXT, L"OK");
        setHint(kHintSave);
        storePage(2);
        loadPage(3);
        break;
    case 3:
        storePage(3);
        // Saves with the mode chosen on page 1; Next is disabled while mode 0 is chosen.
        m_values.save(m_working, m_values.mode);
        finish();
        return;
    default:
        return;
    }
    // Each case leaves m_page unchanged until showPage moves it on by one.
    showPage(m_page + 1);
}

void CTwoSidesDlg::OnBnClickedOkBack()
{
    switch (m_page) {
    case 0:
        // OK on page 1 in mode 0 writes only the mode into the working map before finishing; all
        // other values stay as loaded.
        m_working.set(L"TST2SideMode", L"0", true);
        finish();
        return;
    case 1:
        setItemText(IDC_TS_OKBACK, L"OK");
        // Back can reach page 1 only in a two-sided mode, where its OK stays disabled as onMessage
        // set it.
        enableItem(IDC_TS_OKBACK, false);
        setHint(kHintFront);
        // Page 1 is not reloaded, since its controls still hold their choices.
        storePage(1);
        break;
    case 2:
        setHint(kHintBack);
        storePage(2);
        loadPage(1);
        break;
    case 3:
        // Leaving page 4 turns its OK back into Next.
        setItemText(IDC_TS_NEXT, L"Next");
        setHint(kHintReprint);
        storePage(3);
        loadPage(2);
        break;
    default:
        return;
    }
    showPage(m_page - 1);
}

} // namespace tillset
