// The three pages of the sheet and the dialogs they open.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "commsettings.h"
#include "devicetest.h"
#include "devicestore.h"
#include "winlayer.h"

class ModelInfo;
class HalftoneDefaults;

namespace tillset {

class CTillsetView;

// What the printer and the cash drawer page share: the device list, loading a device,
// save-or-discard, Save, New, Delete and the alternate names.
class DevicePage : public Dialog {
public:
    DevicePage(int templateId, const wchar_t* classKeyPath, const wchar_t* progId);

    void setView(CTillsetView* view) { m_view = view; }
    int modified() const { return m_modified; }
    int currentIndex() const { return m_currentIndex; }
    int readOnly() const { return m_readOnly; }
    const std::wstring& deviceName() const { return m_deviceName; }
    const mutil::MConfigMap& settingsMap() const { return m_settings.values; }
    const DeviceStore& store() const { return m_store; }
    // Sets every entry of copy that is missing or differs ignoring case; modified becomes 2
    // when any was set.
    void mergeSettings(const mutil::MConfigMap& copy);

    int ReadClassKey() { return m_store.readClassKey(); }
    int FillDeviceList();
    int LoadDevice(int index);
    int SaveOrDiscard();
    virtual void UpdateControls() = 0;

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override {}
    void onCancel() override {}

    // Differences between the pages.
    virtual void initControls() {}
    virtual void afterInit() {}
    virtual const wchar_t* classKeyFailure() const = 0;
    virtual const wchar_t* updatedCaption() const = 0;
    virtual const wchar_t* updateCaption() const = 0;
    virtual const wchar_t* ownInfoText() const = 0;
    virtual void clearDeviceControls() = 0;
    virtual void clearSummary() {}
    virtual void loadReadOnly() {}
    virtual void loadOwn() = 0;
    virtual void buildSaveSummary(std::wstring& summary, std::wstring& errors) = 0;
    // What the deletion question adds about others that depend on the device (empty: nothing).
    virtual std::wstring deletionWarning(const std::wstring&) { return std::wstring(); }
    // Before a device key is deleted; false stops the deletion.
    virtual bool beforeDeleteDevice(const std::wstring&) { return true; }
    // After the device key was deleted and the lists show it gone.
    virtual void deviceDeleted(const std::wstring&) {}
    virtual void newDeviceFailed() {}
    virtual void devicesChanged() {}
    virtual bool onPageCommand(int, int, HWND) { return false; }

    bool deviceSelected() const;
    // A device of this program is loaded whole: only then may anything be written into it.
    bool ownDeviceLoaded() const;
    // What both pages enable alike: Delete for a loaded own device, a new alternate name for
    // any device selected.
    void updateSharedControls();
    void OnBnClickedSave();
    // Validates and saves the page's changes; true when nothing is left unsaved.
    bool saveChanges();
    // The Test button: the device's saved entry is what the control object opens, so unsaved
    // changes are offered for saving first.
    void testDevice(DeviceTestKind kind);
    void OnBnClickedNew();
    void OnBnClickedDelete();
    void OnBnClickedNewAlternate();
    void OnBnClickedDeleteAlternate();
    void OnBnClickedExit();

    CTillsetView* m_view = nullptr;
    DeviceStore m_store;
    int m_currentIndex = -1;
    int m_modified = 0;
    DeviceSettings m_settings;
    std::wstring m_deviceName;
    std::wstring m_selectedAlternate;
    std::wstring m_info;
    int m_readOnly = 1;
};

class CSpecial;
class CTwoSidesDlg;

class CPrinterPage : public DevicePage {
public:
    CPrinterPage();
    ~CPrinterPage() override;

    ModelInfo* currentModel() const { return m_model; }
    const CommSettings* commSettings() const { return m_comm.get(); }
    void FillInterfaceList();
    void UpdateCommSettings(const std::wstring& interfaceText);
    void UpdateControls() override;
    void BuildSummary(std::wstring& summary, std::wstring& errors, bool quiet);

protected:
    void initControls() override;
    void afterInit() override;
    const wchar_t* classKeyFailure() const override { return L"Failed to open/create OPOS Printer key"; }
    const wchar_t* updatedCaption() const override { return L"Printer Updated"; }
    const wchar_t* updateCaption() const override { return L"Printer Update"; }
    const wchar_t* ownInfoText() const override { return L"VELK POS Printer"; }
    void clearDeviceControls() override;
    void clearSummary() override;
    void loadOwn() override;
    void buildSaveSummary(std::wstring& summary, std::wstring& errors) override
    {
        BuildSummary(summary, errors, false);
    }
    std::wstring deletionWarning(const std::wstring& device) override;
    bool beforeDeleteDevice(const std::wstring& device) override;
    void deviceDeleted(const std::wstring& device) override;
    void devicesChanged() override;
    bool onPageCommand(int id, int code, HWND control) override;

private:
    void OnCbnSelchangePrinterModel();
    void OnCbnSelchangeInterfaceType();
    void OnBnClickedCommunications();
    void OnBnClickedTracing();
    void OnBnClickedSpecialSetting();
    void OnBnClickedTwoSidesSetting();
    void OnBnClickedTest();
    void enableTwoSidesByModelText();
    // The cash drawers whose "Uses" names the printer: the saved entries, and the drawer page's
    // loaded one with its unsaved choice.
    std::vector<std::wstring> drawersUsing(const std::wstring& device) const;

    std::unique_ptr<CommSettings> m_comm;
    std::unique_ptr<CSpecial> m_special;
    std::unique_ptr<CTwoSidesDlg> m_twoSides;
    bool m_specialUsed = false;
    // The drawers that used the printer being deleted, named again once it is gone.
    std::vector<std::wstring> m_drawersOfDeleted;
    ModelInfo* m_model = nullptr;
    HalftoneDefaults* m_halftone = nullptr;
};

class CCashDrawerPage : public DevicePage {
public:
    CCashDrawerPage();

    // The printer page's devices that the Uses Printer list offers.
    void setPrinterStore(const DeviceStore* printers) { m_printers = printers; }
    void FillPrinterList();
    // Re-fills the Uses Printer list at once (after a printer was added or deleted), keeping
    // the loaded device's choice.
    void refreshPrinterList();
    void UpdateControls() override;
    void BuildSummary(std::wstring& summary, std::wstring& errors);

protected:
    void initControls() override;
    const wchar_t* classKeyFailure() const override { return L"Failed to open/create OPOS CashDrawer key"; }
    const wchar_t* updatedCaption() const override { return L"Cash Drawer Updated"; }
    const wchar_t* updateCaption() const override { return L"Cash Drawer Update"; }
    const wchar_t* ownInfoText() const override { return L"VELK POS Cash Drawer"; }
    void clearDeviceControls() override;
    void loadReadOnly() override;
    void loadOwn() override;
    void buildSaveSummary(std::wstring& summary, std::wstring& errors) override
    {
        BuildSummary(summary, errors);
    }
    void newDeviceFailed() override;
    bool onPageCommand(int id, int code, HWND control) override;

private:
    void OnCbnSelchangeUsesPrinter();
    void OnCbnSelchangeDrawer();
    void OnBnClickedTest();

    const DeviceStore* m_printers = nullptr;
};

class CAboutPage : public Dialog {
public:
    CAboutPage();
    void setView(CTillsetView* view) { m_view = view; }

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override {}
    void onCancel() override {}

private:
    CTillsetView* m_view = nullptr;
};

// ---- dialogs ----------------------------------------------------------------------------------

class CAddDialog : public Dialog {
public:
    // A name of existing (ignoring case) is refused with takenReason ("already exists").
    CAddDialog(const std::wstring& caption, const std::wstring& prompt, const NameSet* existing,
               const wchar_t* takenReason = L"already exists");
    const std::wstring& name() const { return m_name; }

protected:
    BOOL onInitDialog() override;
    bool onMessage(UINT message, WPARAM, LPARAM, LRESULT& result) override;
    void onOK() override;

private:
    std::wstring m_name;
    std::wstring m_caption;
    std::wstring m_prompt;
    const NameSet* m_existing;
    const wchar_t* m_takenReason;
};

class ConfigureTraceDlg : public Dialog {
public:
    explicit ConfigureTraceDlg(CPrinterPage& page);

protected:
    BOOL onInitDialog() override;
    bool onCommand(int id, int code, HWND control) override;
    void onOK() override;

private:
    void setIfDifferent(const wchar_t* name, const std::wstring& value);

    CPrinterPage& m_page;
    mutil::MConfigMap m_map;
};

class CAboutDlg : public Dialog {
public:
    CAboutDlg();
};

} // namespace tillset
