// The special settings wizard: the fifteen option defaults of a printer device on three pages,
// with the halftone preview on the first.
#pragma once

#include <string>

#include "mconfig.h"
#include "winlayer.h"

class ModelInfo;
class HalftoneDefaults;

namespace tillset {

class CSpecial;

// A page of the wizard; the first one shows the preview. Its controls' notifications go to
// the wizard.
class CSpecialTab : public Dialog {
public:
    CSpecialTab(int templateId, CSpecial& wizard) : Dialog(templateId), m_wizard(wizard) {}

protected:
    bool onCommand(int id, int code, HWND control) override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void onOK() override {}
    void onCancel() override {}

private:
    CSpecial& m_wizard;
};

class CSpecial : public Dialog {
public:
    CSpecial();
    ~CSpecial() override;

    void setup(const mutil::MConfigMap& settings, int modified, ModelInfo* model,
               HalftoneDefaults* halftone);
    const mutil::MConfigMap& workingMap() const { return m_working; }
    int modified() const { return m_modified; }
    int currentPage() const { return m_page; }
    HWND pageWindow(int page) const;

    void SetOption(const std::wstring& name, const std::wstring& value);
    void RunPreview();
    // The tabs of the three pages, named after what each holds.
    static const wchar_t* const kPageTitles[3];
    // What the After box says instead of a picture when the sample is stored top-down.
    static const wchar_t* const kTopDownText;
    // The preview's last result (kPreviewNotRun before the first run).
    int lastPreviewResult() const { return m_lastPreview; }

    // From the pages.
    void pageCommand(int page, int id, int code);
    void sliderMoved(HWND slider);
    void drawPicture(const DRAWITEMSTRUCT& item);

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    bool onNotify(NMHDR* header, LRESULT& result) override;
    void onOK() override {}
    void onCancel() override { endDialog(IDCANCEL); }
    void onDestroy() override;

private:
    HWND pageItem(int page, int id) const;
    void fillLists();
    void LoadOptions();
    void CollectOptions();
    void OnBnClickedNext();
    void OnBnClickedBack();
    void showPage(int page);
    void numberChanged(int editId);
    void repaintPictures();

    CSpecialTab* m_pages[3];
    int m_page = 0;
    int m_modified = 0;
    mutil::MConfigMap m_working;
    mutil::MConfigMap m_opening;
    ModelInfo* m_model = nullptr;
    HalftoneDefaults* m_halftone = nullptr;
    int m_lastPreview;
    // Per list of the wizard: whether the model offers anything to choose there.
    bool m_offered[12] = {};
};

} // namespace tillset
