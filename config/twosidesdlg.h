// The two-sided settings wizard: the TST values of a printer device on four pages (modes and
// layout, the front bottom, back top and error reprint messages), and the rules behind it that
// need no window.
#pragma once

#include <windows.h>

#include <string>

#include "mconfig.h"
#include "winlayer.h"

namespace tillset {

// ---- without windows ---------------------------------------------------------------------

// The weights of the attribute check boxes, in the order the code is read: alternate colour,
// 2-dot underline, italic, inverse video, 1-dot underline, emphasize, double wide, double
// height.
const int kAttributeWeights[8] = {4000, 1000, 400, 100, 40, 10, 4, 1};
// The sum of the weights of the boxes checked.
int attributeCodeOf(const bool checked[8]);
// Checks and unchecks the boxes a code names; a weight that goes more than once into what is
// left leaves its box (and the rest of the code) as it is.
void applyAttributeCode(int code, bool checked[8]);

// What the inch edit of the minimum receipt length shows beside it.
struct MinimumLength {
    long long inches = 0;  // the leading number of the first nine characters
    std::wstring mm;       // "%.1f" of inches x 25.4
    std::wstring dots;     // inches x 203
    bool tooLong = false;  // above 321 inches
};
MinimumLength minimumLengthOf(const std::wstring& inchText);
const int kMaxMinimumLength = 321;

// The message lines, in the printer's order of its message-line commands.
enum TwoSidesLine { FRONT_LINE1, FRONT_LINE2, BACK_LINE1, BACK_LINE2, REPRINT_LINE1, REPRINT_LINE2 };
// The three messages.
enum TwoSidesMessage { FRONT_MESSAGE, BACK_MESSAGE, REPRINT_MESSAGE };
const int kTwoSidesImages = 25;
// The printer keeps this much of a message line; a longer text in the entry would stop it from
// reading any of its two-sided settings.
const int kMaxLineChars = 127;

// One member per two-sided value of the device entry.
struct TwoSidesValues {
    int mode = 0;
    int printSides = 0;
    int paperDetect = 1;
    int orientation = 0;
    int autoKnife = 1;
    unsigned short minimumLength = 0;
    std::wstring minimumLengthText;
    int textSwitch[3] = {0, 0, 0};  // by TwoSidesMessage
    int reprintOnError = 0;
    int attributes[6] = {0, 0, 0, 0, 0, 0};  // by TwoSidesLine
    std::wstring lineTexts[6];
    std::wstring images[kTwoSidesImages];

    // Every value from the map, with the defaults of a device that has none.
    void load(const mutil::MConfigMap& map);
    // Writes what mode m uses into the map, numbers as "%d".
    void save(mutil::MConfigMap& map, int m) const;
};

// Sets every entry of from that is missing in into or differs from it, case included: a text
// whose case was changed is a change. True when any was set.
bool mergeChanged(mutil::MConfigMap& into, const mutil::MConfigMap& from);

// ---- the wizard ------------------------------------------------------------------------------

class CTwoSidesDlg;

// Page 1: print mode, sides, paper detection, orientation, knife, minimum length and the
// images of the static reverse side.
class CTwoSidesTab1 : public Dialog {
public:
    explicit CTwoSidesTab1(CTwoSidesDlg& wizard);

    // Checks the radio of the value in a group and runs its handler; a value outside the
    // group checks nothing.
    void selectMode(int mode);
    void selectPrintSides(int value);
    void selectPaperDetect(int value);
    void selectOrientation(int value);
    void selectAutoKnife(int value);
    void setLengthText(const std::wstring& text);
    void fillImages(const std::wstring (&paths)[kTwoSidesImages]);
    void readImages(std::wstring (&paths)[kTwoSidesImages]) const;

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override {}
    void onCancel() override {}

private:
    void selectInGroup(int firstId, int count, int index);
    void OnBnClickedMode(int mode);
    void OnBnClickedRadio(int id);
    void OnEnUpdateLength();
    void OnBnClickedBrowse();
    void OnBnClickedClear();
    void setCheckedPaths(const std::wstring& path);
    void notify(int message, WPARAM value = 0);

    CTwoSidesDlg& m_wizard;
    bool m_settingLength = false;
};

// Pages 2 to 4: one message, its switch, its two lines and their attributes.
class CTwoSidesMessageTab : public Dialog {
public:
    CTwoSidesMessageTab(int templateId, CTwoSidesDlg& wizard);

    void load(int textSwitch, const std::wstring& line1, int attributes1, const std::wstring& line2,
              int attributes2);
    void store(int& textSwitch, std::wstring& line1, int& attributes1, std::wstring& line2,
               int& attributes2) const;

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override {}
    void onCancel() override {}

    CTwoSidesDlg& m_wizard;
};

class CTwoSidesTab2 : public CTwoSidesMessageTab {
public:
    explicit CTwoSidesTab2(CTwoSidesDlg& wizard);
};

class CTwoSidesTab3 : public CTwoSidesMessageTab {
public:
    explicit CTwoSidesTab3(CTwoSidesDlg& wizard);
};

class CTwoSidesTab4 : public CTwoSidesMessageTab {
public:
    explicit CTwoSidesTab4(CTwoSidesDlg& wizard);
    void loadReprint(int reprintOnError);
    int storedReprint() const;

protected:
    bool onCommand(int id, int code, HWND control) override;
};

class CTwoSidesDlg : public Dialog {
public:
    CTwoSidesDlg();
    ~CTwoSidesDlg() override;

    // The printer page's settings map and modified value, before DoModal.
    void setup(const mutil::MConfigMap& settings, int modified);
    const mutil::MConfigMap& resultMap() const { return m_result; }
    const mutil::MConfigMap& workingMap() const { return m_working; }
    int modified() const { return m_modified; }
    int currentPage() const { return m_page; }
    HWND pageWindow(int page) const;
    const TwoSidesValues& values() const { return m_values; }
    TwoSidesValues& values() { return m_values; }

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onNotify(NMHDR* header, LRESULT& result) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // Enter presses the default button, 1146; nothing else ends the dialog with OK.
    void onOK() override {}
    void onCancel() override { endDialog(IDCANCEL); }
    void onDestroy() override;

private:
    void loadValues();
    void OnBnClickedNext();
    void OnBnClickedOkBack();
    void showPage(int page);
    void setHint(const wchar_t* text);
    // The message page of page number 1 to 3, with its message and first line.
    CTwoSidesMessageTab* messagePage(int page, int& message, int& firstLine);
    void storePage(int page);
    void loadPage(int page);
    void finish();

    CTwoSidesTab1 m_tab1;
    CTwoSidesTab2 m_tab2;
    CTwoSidesTab3 m_tab3;
    CTwoSidesTab4 m_tab4;
    int m_page = 0;
    int m_modified = 0;
    mutil::MConfigMap m_result;
    mutil::MConfigMap m_working;
    TwoSidesValues m_values;
};

} // namespace tillset
