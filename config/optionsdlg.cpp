/*
 * Runs a three-page options wizard that edits a working copy of a settings map. kLists ties each
 * combo box to its page, setting name and the model's list of choices, and kNumbers pairs the
 * contrast, brightness and threshold edits with their sliders. setup must run first to hand in the
 * settings, model and halftone defaults. onInitDialog then builds the pages, fills the lists, sets
 * the slider ranges and loads the stored values. Edits and sliders drive each other and renew a
 * halftone preview drawn in the owner-drawn Before and After boxes, and the page tabs forward
 * their commands, scroll and draw messages to the wizard. On the last page Next collects the
 * values back, ends the dialog with IDOK and sets m_modified to 2 when the merge reports a change.
 */
#include "optionsdlg.h"

#include <commctrl.h>

#include "modelinfo.h"
#include "resource.h"
#include "services.h"
#include "settings.h"

namespace tillset {

namespace {

// One list of the wizard: its page, control, value and the model's source list (null: the
// halftone method text).
struct OptionList {
    // Index of the wizard page, 0 to 2, that holds the control; pageItem looks the control up
    // there.
    int page;
    int id;
    const wchar_t* name;
    // Member of ModelInfo whose text splitOptionList divides into the choices; null only for the
    // method list, which takes HalftoneDefaults::methodList.
    std::wstring ModelInfo::*source;
    int defaultItem;  // the item whose text is the default
};

// A list's index here is also its index into m_offered in fillLists, LoadOptions and
// CollectOptions, so entries must not be reordered apart from that array; the static_assert keeps
// the counts equal.
const OptionList kLists[] = {
    {0, IDC_BITMAP_TIMES, L"OptionDefaultBitmapPrintTimes", &ModelInfo::bitmapPrintTimesList, 0},
    {0, IDC_LETTER_QUALITY, L"OptionDefaultRecLetterQuality", &ModelInfo::letterQualityList, 0},
    {1, IDC_CUT_FORMAT, L"OptionDefaultCutFormat", &ModelInfo::cutFormatList, 0},
    {1, IDC_CODE128, L"OptionDefaultCode128CodeSet", &ModelInfo::code128CodeSetList, 0},
    {1, IDC_NOT_EMPTY, L"OptionNotEmpty", &ModelInfo::notEmptyList, 0},
    {1, IDC_RATE_OF_TALLY, L"OptionRateOfTally", &ModelInfo::rateOfTallyList, 0},
    {1, IDC_LINE_WIDTH, L"OptionLineWidth", &ModelInfo::lineWidthList, 0},
    {2, IDC_REC_LINE_CHARS, L"OptionDefaultRecLineChars", &ModelInfo::lineCharsList, 0},
    {2, IDC_CHARACTER_SET, L"OptionDefaultCharacterSet", &ModelInfo::characterSetList, 0},
    {2, IDC_LEFT_MARGIN, L"OptionLeftMargin", &ModelInfo::leftMarginList, 2},
    {2, IDC_RIGHT_MARGIN, L"OptionRightMargin", &ModelInfo::rightMarginList, 2},
    {0, IDC_METHOD, L"OptionDefaultBmpHalftoneProcMethod", nullptr, 2},
};

// An edit on page 0 holding a halftone number, the slider that mirrors it, and the setting name.
struct NumberValue {
    int editId;
    int sliderId;
    const wchar_t* name;
};

// The order must match the limits table in onInitDialog: contrast, brightness, threshold.
const NumberValue kNumbers[] = {
    {IDC_CONTRAST, IDC_CONTRAST_SLIDER, L"OptionDefaultBmpHalftoneProcCtrs"},
    {IDC_BRIGHTNESS, IDC_BRIGHTNESS_SLIDER, L"OptionDefaultBmpHalftoneProcBrt"},
    {IDC_THRESHOLD, IDC_THRESHOLD_SLIDER, L"OptionDefaultBmpHalftoneProcThreshold"},
};

// The order in which the commit collects the values.
const wchar_t* const kCollectOrder[] = {
    L"OptionDefaultBitmapPrintTimes", L"OptionDefaultRecLetterQuality",
    L"OptionDefaultCutFormat",        L"OptionDefaultCode128CodeSet",
    L"OptionNotEmpty",                L"OptionRateOfTally",
    L"OptionLineWidth",               L"OptionDefaultRecLineChars",
    L"OptionDefaultCharacterSet",     L"OptionLeftMargin",
    L"OptionRightMargin",             L"OptionDefaultBmpHalftoneProcMethod",
};

// Thin readers of a trackbar's range and position; the handle must be a trackbar.
int sliderMin(HWND slider)
{
    return static_cast<int>(SendMessageW(slider, TBM_GETRANGEMIN, 0, 0));
}

int sliderMax(HWND slider)
{
    return static_cast<int>(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0));
}

int sliderPos(HWND slider)
{
    return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
}

// A new range and position. The control places its thumb only when the position changes, so a
// position the new range leaves as it was (0 in -255..255) would keep the thumb where the old
// range put it: the position goes to the far end first. Then the whole control is drawn again,
// so no thumb is left where the old one stood.
void setSliderRange(HWND slider, int low, int high, int position)
{
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, low);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, high);
    // Example: with -255..255 and position 0 the thumb goes first to 255 and then back to 0, so
    // the second move is a real change; when position is the top, the first move goes to the low
    // end instead.
    SendMessageW(slider, TBM_SETPOS, TRUE, position == high ? low : high);
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    InvalidateRect(slider, nullptr, TRUE);
}

} // namespace

// ---- pages -------------------------------------------------------------------------------------

bool CSpecialTab::onCommand(int id, int code, HWND)
{
    // Finds which of the wizard's pages this dialog is by comparing windows and forwards the
    // command with that index; false lets the default handling go on.
    for (int page = 0; page < 3; ++page) {
        if (m_wizard.pageWindow(page) == hwnd()) {
            m_wizard.pageCommand(page, id, code);
            return true;
        }
    }
    return false;
}

bool CSpecialTab::onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // A nonzero lParam is the trackbar's handle, while the page's own scroll bar would send zero.
    // Skipping TB_THUMBTRACK avoids a preview at every drag step, and skipping the TB_ENDTRACK
    // that closes each move keeps one update per move.
    if (message == WM_HSCROLL && lParam) {
        // Keyboard moves arrive here as well as the mouse's: both reach the edit.
        const int code = LOWORD(wParam);
        if (code != TB_THUMBTRACK && code != TB_ENDTRACK)
            m_wizard.sliderMoved(reinterpret_cast<HWND>(lParam));
        result = 0;
        return true;
    }
    // Before and After are owner-drawn; TRUE reports the item as drawn.
    if (message == WM_DRAWITEM) {
        m_wizard.drawPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        result = TRUE;
        return true;
    }
    return false;
}

// ---- wizard ------------------------------------------------------------------------------------

CSpecial::CSpecial()
    : Dialog(IDD_SPECIAL),
      m_pages{new CSpecialTab(IDD_SPECIAL1, *this), new CSpecialTab(IDD_SPECIAL2, *this),
              new CSpecialTab(IDD_SPECIAL3, *this)},
      m_lastPreview(kPreviewNotRun)
{
}

// The wizard owns the page objects; their windows are destroyed earlier, in onDestroy.
CSpecial::~CSpecial()
{
    for (CSpecialTab* page : m_pages) delete page;
}

// Must precede showing the dialog, since onInitDialog reads all four. A null model leaves every
// list unoffered; a null halftone leaves the method list unoffered and takes the slider ranges
// from HalftoneDefaults::instance().
void CSpecial::setup(const mutil::MConfigMap& settings, int modified, ModelInfo* model,
                     HalftoneDefaults* halftone)
{
    m_working = settings;
    m_modified = modified;
    m_model = model;
    m_halftone = halftone;
}

HWND CSpecial::pageWindow(int page) const
{
    // Out-of-range pages give null, so pageItem asks GetDlgItem with a null parent.
    return page >= 0 && page < 3 ? m_pages[page]->hwnd() : nullptr;
}

HWND CSpecial::pageItem(int page, int id) const
{
    return GetDlgItem(pageWindow(page), id);
}

void CSpecial::SetOption(const std::wstring& name, const std::wstring& value)
{
    m_working.set(name, value, true);
}

BOOL CSpecial::onInitDialog()
{
    const wchar_t* titles[] = {kPageTitles[0], kPageTitles[1], kPageTitles[2]};
    Dialog* pages[3] = {m_pages[0], m_pages[1], m_pages[2]};
    createTabPages(hwnd(), item(IDC_WIZ_TAB), pages, titles, 3);
    ShowWindow(pageWindow(0), SW_SHOW);
    m_page = 0;
    // The snapshot the final merge compares against, taken before CollectOptions can change
    // m_working.
    m_opening = m_working;
    fillLists();

    HWND characterSets = pageItem(2, IDC_CHARACTER_SET);
    // Selects the "437" entry when the list has it, otherwise the first item; LoadOptions later
    // replaces this with the stored value when it is found.
    const int index437 = FindComboString(characterSets, L"437", true);
    SendMessageW(characterSets, CB_SETCURSEL, index437 >= 0 ? index437 : 0, 0);
    for (const OptionList& list : kLists) {
        if (list.id == IDC_CHARACTER_SET && list.page == 2) continue;
        // Model lists start on their first item, the method list on its third, so a stored value
        // LoadOptions cannot find still leaves a selection.
        SendMessageW(pageItem(list.page, list.id), CB_SETCURSEL, list.source ? 0 : 2, 0);
    }
    RunPreview();
    repaintPictures();
    enableItem(IDC_WIZ_BACK, false);

    // The ranges must be set before LoadOptions, which bounds each stored number by its slider's
    // range.
    const HalftoneDefaults* ranges = m_halftone ? m_halftone : HalftoneDefaults::instance();
    const int limits[3][2] = {{ranges->contrastMin, ranges->contrastMax},
                              {ranges->brightnessMin, ranges->brightnessMax},
                              {ranges->thresholdMin, ranges->thresholdMax}};
    for (int index = 0; index < 3; ++index)
        setSliderRange(pageItem(0, kNumbers[index].sliderId), limits[index][0], limits[index][1], 0);
    LoadOptions();
    return TRUE;
}

void CSpecial::onDestroy()
{
    for (CSpecialTab* page : m_pages) page->destroy();
}

void CSpecial::fillLists()
{
    static_assert(sizeof(kLists) / sizeof(kLists[0]) == sizeof(m_offered) / sizeof(m_offered[0]),
                  "one mark per list");
    for (size_t index = 0; index < sizeof(kLists) / sizeof(kLists[0]); ++index) {
        const OptionList& list = kLists[index];
        HWND combo = pageItem(list.page, list.id);
        comboClear(combo);
        m_offered[index] = false;
        // The method list needs both a model and halftone defaults; every other list needs only
        // the model. A list counts as offered only when at least one piece is non-empty, so a
        // source whose pieces are all empty leaves it disabled.
        if (m_model && (list.source || m_halftone)) {
            const std::wstring& source =
                list.source ? m_model->*list.source : m_halftone->methodList;
            for (const std::wstring& piece : splitOptionList(source)) {
                comboAdd(combo, piece);
                if (!piece.empty()) m_offered[index] = true;
            }
        }
        // A list with nothing to choose shows the stored value and leaves it alone.
        EnableWindow(combo, m_offered[index] ? TRUE : FALSE);
    }
}

void CSpecial::LoadOptions()
{
    for (size_t index = 0; index < sizeof(kLists) / sizeof(kLists[0]); ++index) {
        const OptionList& list = kLists[index];
        HWND combo = pageItem(list.page, list.id);
        std::wstring value;
        // An unoffered combo shows the stored text, empty when nothing is stored, with no item
        // selected.
        if (!m_offered[index]) {
            m_working.get(list.name, value);
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            SetWindowTextW(combo, value.c_str());
            continue;
        }
        // A missing setting falls back to the text of the list's defaultItem, such as the third
        // margin choice. An exact match is selected; otherwise the selection made in onInitDialog
        // stays.
        m_working.getString(value, list.name, comboItemText(combo, list.defaultItem));
        const int found = FindComboString(combo, value, true);
        if (found >= 0) SendMessageW(combo, CB_SETCURSEL, found, 0);
        // The method list with an empty value falls back to its third item.
        if (!list.source && value.empty()) SendMessageW(combo, CB_SETCURSEL, 2, 0);
    }
    for (const NumberValue& number : kNumbers) {
        HWND slider = pageItem(0, number.sliderId);
        std::wstring value;
        // A missing number keeps the edit's current text. Setting the edit text triggers its
        // change handling, which moves the slider again and renews the preview.
        m_working.getString(value, number.name, windowText(pageItem(0, number.editId)));
        if (value.empty()) {
            SendMessageW(slider, TBM_SETPOS, TRUE, 0);
            SetWindowTextW(pageItem(0, number.editId), L"0");
        } else {
            SendMessageW(slider, TBM_SETPOS, TRUE,
                         leadingIntClamped(value, sliderMin(slider), sliderMax(slider)));
            SetWindowTextW(pageItem(0, number.editId), value.c_str());
        }
    }
}

void CSpecial::CollectOptions()
{
    // Values are written in kCollectOrder's order, each name matched to its list by comparing
    // names.
    for (const wchar_t* name : kCollectOrder) {
        for (size_t index = 0; index < sizeof(kLists) / sizeof(kLists[0]); ++index) {
            const OptionList& list = kLists[index];
            if (wcscmp(list.name, name) != 0) continue;
            if (m_offered[index]) {
                SetOption(name, comboSelectedText(pageItem(list.page, list.id)));
            } else {
                // Nothing offered, nothing chosen: the stored value stays, and a value never
                // stored gets what Save would give it.
                std::wstring stored;
                if (m_working.getString(stored, name, L"").empty())
                    SetOption(name, optionSaveDefault(name));
            }
        }
    }
    for (const NumberValue& number : kNumbers) {
        // The value within the slider's range, which the conversion accepts, not a text
        // typed beyond it.
        HWND slider = pageItem(0, number.sliderId);
        std::wstring value;
        mutil::formatW(value, L"%d",
                       leadingIntClamped(windowText(pageItem(0, number.editId)), sliderMin(slider),
                                         sliderMax(slider)));
        SetOption(number.name, value);
    }
    // Closes with IDOK; OnBnClickedNext does the merge after this returns.
    endDialog(IDOK);
}

const wchar_t* const CSpecial::kPageTitles[3] = {L"Bitmap Printing", L"Paper, Barcode, Events",
                                                 L"Characters and Margins"};

const wchar_t* const CSpecial::kTopDownText =
    L"The image library does not convert pictures stored top-down, as FACE.bmp is.";

// The preview uses the slider positions, not the edit texts. m_lastPreview is zero when this run
// made a result picture, and drawPicture reads it.
void CSpecial::RunPreview()
{
    HWND methods = pageItem(0, IDC_METHOD);
    m_lastPreview = runHalftonePreview(
        programFolder(), methodNumber(comboCount(methods), comboSelection(methods)),
        sliderPos(pageItem(0, IDC_CONTRAST_SLIDER)), sliderPos(pageItem(0, IDC_BRIGHTNESS_SLIDER)),
        sliderPos(pageItem(0, IDC_THRESHOLD_SLIDER)));
    // A sound picture the library refuses would leave the After box empty with no word why.
    std::wstring why;
    if (m_lastPreview != 0) {
        DibFile source;
        const std::wstring folder = programFolder();
        // Only a failed run whose source bitmap is stored top-down gets a reason; any other
        // failure leaves the text empty.
        if (!folder.empty() && source.load(folder + kPreviewSource) && source.topDown())
            why = kTopDownText;
    }
    HWND after = pageItem(0, IDC_AFTER);
    // The reason is kept as the After control's window text, which drawPicture reads back; it is
    // written only when it differs.
    if (after && windowText(after) != why) SetWindowTextW(after, why.c_str());
}

void CSpecial::repaintPictures()
{
    // Erasing both boxes makes their owner draw run again with the new files.
    InvalidateRect(pageItem(0, IDC_BEFORE), nullptr, TRUE);
    InvalidateRect(pageItem(0, IDC_AFTER), nullptr, TRUE);
}

void CSpecial::drawPicture(const DRAWITEMSTRUCT& draw)
{
    if (draw.CtlID != IDC_BEFORE && draw.CtlID != IDC_AFTER) return;
    RECT rect = draw.rcItem;
    FillRect(draw.hDC, &rect, GetSysColorBrush(COLOR_BTNFACE));
    // BF_ADJUST shrinks rect to the inside of the sunken edge, so the picture or text never covers
    // it.
    DrawEdge(draw.hDC, &rect, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    // The result is shown only when this run's conversion made it: a file left by an earlier
    // conversion stays beside the program, but it is not the picture of the sample there now.
    if (draw.CtlID == IDC_AFTER && m_lastPreview != 0) {
        const std::wstring why = windowText(draw.hwndItem);
        if (why.empty()) return;
        InflateRect(&rect, -4, -4);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(draw.hwndItem, WM_GETFONT, 0, 0));
        HGDIOBJ oldFont = font ? SelectObject(draw.hDC, font) : nullptr;
        const int oldMode = SetBkMode(draw.hDC, TRANSPARENT);
        const COLORREF oldColour = SetTextColor(draw.hDC, GetSysColor(COLOR_BTNTEXT));
        DrawTextW(draw.hDC, why.c_str(), static_cast<int>(why.size()), &rect,
                  DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        // The text colour, background mode and font are put back, since the DC belongs to the
        // control.
        SetTextColor(draw.hDC, oldColour);
        SetBkMode(draw.hDC, oldMode);
        if (oldFont) SelectObject(draw.hDC, oldFont);
        return;
    }
    // Both pictures are files in the program folder; an empty folder or a file that fails to load
    // leaves only the framed box.
    const std::wstring folder = programFolder();
    if (folder.empty()) return;
    DibFile picture;
    if (picture.load(folder + (draw.CtlID == IDC_BEFORE ? kPreviewSource : kPreviewResult)))
        picture.draw(draw.hDC, rect);
}

// Runs on each change of a number edit. Example: with a slider top of 255, typing 300 puts the
// slider at 255 while the edit still shows 300, and the preview is renewed with 255.
void CSpecial::numberChanged(int editId)
{
    for (const NumberValue& number : kNumbers) {
        if (number.editId != editId) continue;
        HWND slider = pageItem(0, number.sliderId);
        SendMessageW(slider, TBM_SETPOS, TRUE,
                     leadingIntClamped(windowText(pageItem(0, editId)), sliderMin(slider),
                                       sliderMax(slider)));
        RunPreview();
        repaintPictures();
    }
}

// Reached from the page's WM_HSCROLL; the loop finds the edit that pairs with this slider.
void CSpecial::sliderMoved(HWND slider)
{
    for (const NumberValue& number : kNumbers) {
        if (pageItem(0, number.sliderId) != slider) continue;
        std::wstring text;
        // Setting the edit's text runs its change handling, which renews the preview.
        SetWindowTextW(pageItem(0, number.editId),
                       mutil::formatW(text, L"%d", sliderPos(slider)).c_str());
    }
}

void CSpecial::pageCommand(int page, int id, int code)
{
    // Only the first page has the number edits and the method list whose changes need handling.
    if (page != 0) return;
    if (code == EN_CHANGE && (id == IDC_CONTRAST || id == IDC_BRIGHTNESS || id == IDC_THRESHOLD))
        numberChanged(id);
    else if (id == IDC_METHOD && code == CBN_SELCHANGE) {
        RunPreview();
        repaintPictures();
    }
}

bool CSpecial::onCommand(int id, int code, HWND)
{
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_WIZ_NEXT: OnBnClickedNext(); return true;
    case IDC_WIZ_BACK: OnBnClickedBack(); return true;
    case IDC_WIZ_CANCEL: endDialog(IDCANCEL); return true;
    default: return false;
    }
}

bool CSpecial::onNotify(NMHDR* header, LRESULT& result)
{
    // Clicking a tab shows the page the tab strip now selects; other notifications go on to the
    // default handling.
    if (header->idFrom != IDC_WIZ_TAB || header->code != TCN_SELCHANGE) return false;
    showPage(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
    result = 0;
    return true;
}

void CSpecial::showPage(int page)
{
    // Pages outside 0..2 are ignored; m_page follows the shown page so Back and Next act on it.
    if (page < 0 || page > 2) return;
    switchTabPage(item(IDC_WIZ_TAB), pageWindow(m_page), pageWindow(page), page);
    m_page = page;
}

void CSpecial::OnBnClickedNext()
{
    // On the last page Next acts as OK. m_modified becomes 2 only when merging the collected
    // values into the opening snapshot reports a change; otherwise it keeps the value setup gave.
    if (m_page == 2) {
        CollectOptions();
        if (m_opening.merge(m_working, true)) m_modified = 2;
        return;
    }
    if (m_page == 0) enableItem(IDC_WIZ_BACK, true);
    // Leaving page 1 for the last page relabels Next as O&K.
    if (m_page == 1) setItemText(IDC_WIZ_NEXT, L"O&K");
    showPage(m_page + 1);
}

void CSpecial::OnBnClickedBack()
{
    // Back to page 0 disables itself, since no page lies before it; from page 2 the O&K label
    // returns to &Next.
    switch (m_page) {
    case 0: enableItem(IDC_WIZ_BACK, false); break;
    case 1:
        enableItem(IDC_WIZ_BACK, false);
        showPage(0);
        break;
    case 2:
        setItemText(IDC_WIZ_NEXT, L"&Next");
        showPage(1);
        break;
    }
}

} // namespace tillset
