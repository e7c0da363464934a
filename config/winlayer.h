// The small window layer Tillset is built on: dialogs that carry their C++ object through the
// creation parameter, modal and child (page) dialogs, message boxes, and the combo-box and
// string-table helpers every page and dialog uses.
//
// C++ exceptions cannot unwind through the system's window procedures, so every procedure of
// this layer ends in a catch-all.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tillset {

HINSTANCE instance();
void setInstance(HINSTANCE module);

// One dialog object per dialog window.
class Dialog {
public:
    explicit Dialog(int templateId) : m_templateId(templateId) {}
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally, owned by the top-level window of parent; the end code, or -1
    // when the dialog could not be made.
    INT_PTR doModal(HWND parent);
    // Makes the dialog as a child window of parent (a page): its caption bar is taken off the
    // template, the caption stays the window text. Null on failure.
    HWND createChild(HWND parent);
    void destroy();

    HWND hwnd() const { return m_hwnd; }
    HWND item(int id) const { return GetDlgItem(m_hwnd, id); }
    int templateId() const { return m_templateId; }
    void endDialog(INT_PTR result);
    bool isModal() const { return m_modal; }

    std::wstring itemText(int id) const;
    void setItemText(int id, const std::wstring& text) const;
    void enableItem(int id, bool enable) const;

protected:
    // Base initialisation has run when these are called. Answer TRUE to let the system set
    // the focus.
    virtual BOOL onInitDialog() { return TRUE; }
    // True when handled. IDOK and IDCANCEL reach onOK / onCancel when not handled here.
    virtual bool onCommand(int /*id*/, int /*code*/, HWND /*control*/) { return false; }
    virtual bool onNotify(NMHDR* /*header*/, LRESULT& /*result*/) { return false; }
    // Any other message; true with result when handled.
    virtual bool onMessage(UINT /*message*/, WPARAM, LPARAM, LRESULT& /*result*/) { return false; }
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    virtual void onDestroy() {}

private:
    static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);

    int m_templateId;
    HWND m_hwnd = nullptr;
    bool m_modal = false;
};

// The pages of a wizard on its tab control: one tab per title; every page is made as a child of
// the dialog (so that its messages go to the dialog), placed over the tab control's display area
// and hidden.
void createTabPages(HWND dialog, HWND tab, Dialog* const* pages, const wchar_t* const* titles,
                    int count);
// Hides the page shown, shows the chosen one and selects its tab.
void switchTabPage(HWND tab, HWND shown, HWND chosen, int index);

// A message box owned by the top-level window of owner; the button chosen.
int messageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT type);

// ---- combo boxes and string tables ------------------------------------------------------

// A string table: wide strings, ended by a null pointer.
typedef const wchar_t* const* StringTable;

void FillComboFromTable(HWND combo, StringTable table, bool addEmpty);
// Items are compared ignoring case, whatever the flag says.
int FindComboString(HWND combo, const std::wstring& text, bool noCase);
int SelectComboString(HWND combo, const std::wstring& text, bool noCase);
// 999 for an empty text when empty is allowed, else the index of the first entry equal to text
// ignoring case, or -1.
int FindTableString(StringTable table, const std::wstring& text, bool noCase, bool emptyAllowed);

// The text of one item, or of the selected item (empty without a selection), read whole.
std::wstring comboItemText(HWND combo, int index);
std::wstring comboSelectedText(HWND combo);
int comboCount(HWND combo);
int comboSelection(HWND combo);
void comboAdd(HWND combo, const std::wstring& text);
void comboClear(HWND combo);

std::wstring windowText(HWND window);

} // namespace tillset
