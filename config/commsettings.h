// Port settings of the printer page: one object per interface type, holding a copy of the
// page's settings that its dialog edits, merged back when the dialog ends with OK.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "mconfig.h"
#include "winlayer.h"

namespace tillset {

class CPrinterPage;

extern const wchar_t* const kRs232PortTable[];
extern const wchar_t* const kParallelPortTable[];
extern const wchar_t* const kBaudRateTable[];
extern const wchar_t* const kDataBitsTable[];
extern const wchar_t* const kParityTable[];
extern const wchar_t* const kStopBitsTable[];
extern const wchar_t* const kUsbInstanceTable[];

class CommSettings {
public:
    // 1 RS232, 2 parallel, 3 USB, 4 Ethernet, anything else the bare base object.
    static CommSettings* Create(int type, CPrinterPage* page);

    explicit CommSettings(CPrinterPage* page);
    virtual ~CommSettings() = default;
    CommSettings(const CommSettings&) = delete;
    CommSettings& operator=(const CommSettings&) = delete;

    // Runs the type's dialog on the copy; IDOK merges the copy into the page. 0: no dialog.
    virtual INT_PTR Edit() { return 0; }
    virtual void Validate(std::wstring& summary, std::wstring& errors) const;
    void MergeIntoPage();

    mutil::MConfigMap settings;
    CPrinterPage* page;
    int type = 0;

protected:
    // Adds one checked line to the texts.
    static void addLine(const std::wstring& line, bool valid, std::wstring& summary,
                        std::wstring& errors);
    std::wstring valueOr(const wchar_t* name, const wchar_t* def) const;
    // One value's line: the value (def when missing or empty) checked by valid.
    void checkValue(const wchar_t* name, const wchar_t* def, const wchar_t* format,
                    const std::function<bool(const std::wstring&)>& valid, std::wstring& summary,
                    std::wstring& errors) const;
    // Runs the type's dialog, owned by the page, and merges the copy on OK.
    INT_PTR runDialog(Dialog& dialog);
};

class CommRS232 : public CommSettings {
public:
    using CommSettings::CommSettings;
    INT_PTR Edit() override;
    void Validate(std::wstring& summary, std::wstring& errors) const override;
};

class CommParallel : public CommSettings {
public:
    using CommSettings::CommSettings;
    INT_PTR Edit() override;
    void Validate(std::wstring& summary, std::wstring& errors) const override;
};

class CommUSB : public CommSettings {
public:
    explicit CommUSB(CPrinterPage* page);
    INT_PTR Edit() override;
    void Validate(std::wstring& summary, std::wstring& errors) const override;

    int idBase = 0;  // the model's USB device id base; instances 1 to 8 are base to base + 7
};

class CommEthernet : public CommSettings {
public:
    using CommSettings::CommSettings;
    INT_PTR Edit() override;
    void Validate(std::wstring& summary, std::wstring& errors) const override;
};

// The dialogs. Each edits its settings object's copy; OK validates first.
class CommDialog : public Dialog {
public:
    CommDialog(int templateId, CommSettings& settings) : Dialog(templateId), m_settings(settings) {}

protected:
    void onOK() override;
    // Stores a combo box's selected text under name when it differs exactly.
    void storeSelection(int comboId, const wchar_t* name);
    virtual void beforeValidate() {}

    CommSettings& m_settings;
};

class CommRS232Dlg : public CommDialog {
public:
    explicit CommRS232Dlg(CommSettings& settings) : CommDialog(140, settings) {}

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
};

class CommParallelDlg : public CommDialog {
public:
    explicit CommParallelDlg(CommSettings& settings) : CommDialog(143, settings) {}

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
};

class CommUSBDlg : public CommDialog {
public:
    explicit CommUSBDlg(CommUSB& settings) : CommDialog(141, settings), m_usb(settings) {}

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;

private:
    CommUSB& m_usb;
};

class CommEthernetDlg : public CommDialog {
public:
    explicit CommEthernetDlg(CommSettings& settings) : CommDialog(142, settings) {}

protected:
    BOOL onInitDialog() override;
    void beforeValidate() override;
};

} // namespace tillset
