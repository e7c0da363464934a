/*
 * Implements the device pages of the configuration program and the small dialogs they open.
 * DevicePage lists the entries of a DeviceStore in the device combo box, loads one into m_settings
 * and keeps m_modified until the entry is saved or dropped. It also creates and deletes entries
 * and alternate names. The printer and cash drawer pages supply their own controls through hooks
 * that DevicePage calls: initControls, loadOwn, loadReadOnly, clearDeviceControls, UpdateControls
 * and onPageCommand. Every change of device goes through LoadDevice, which first calls
 * SaveOrDiscard, so unsaved edits are saved or dropped before m_settings is replaced. The About
 * page, the name entry dialog and the trace settings dialog follow.
 */
#include "pages.h"

#include <commctrl.h>

#include "frame.h"
#include "modelinfo.h"
#include "mstring.h"
#include "resource.h"
#include "services.h"
#include "settings.h"
#include "optionsdlg.h"
#include "twosidesdlg.h"
#include "devicetest.h"

namespace tillset {

namespace {

// Both questions make No the default button (MB_DEFBUTTON2), so pressing Enter on a deletion
// prompt does not confirm it.
const UINT kAskYesNoQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;      // 0x124
const UINT kAskYesNoWarning = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;    // 0x134
const UINT kRegistryFailure = MB_ICONHAND;                                      // 16
const wchar_t* const kRegistryCaption = L"Registry Access Failure";

// value starts empty, so a name that get does not fill comes back as an empty string; callers
// compare and select with that empty text.
std::wstring mapValue(const mutil::MConfigMap& map, const wchar_t* name)
{
    std::wstring value;
    map.get(name, value);
    return value;
}

} // namespace

// ---- shared device page ------------------------------------------------------------------

DevicePage::DevicePage(int templateId, const wchar_t* classKeyPath, const wchar_t* progId)
    : Dialog(templateId), m_store(classKeyPath, progId)
{
}

// Only a page showing its own, writable entry takes the copy, and m_modified becomes 2 only when
// merge returns true; a read-only or empty page ignores it.
void DevicePage::mergeSettings(const mutil::MConfigMap& copy)
{
    if (ownDeviceLoaded() && m_settings.values.merge(copy, true)) m_modified = 2;
}

// The order matters: the lists are filled before a device is looked up, and afterInit runs last so
// its enabling sees the device loaded here.
BOOL DevicePage::onInitDialog()
{
    initControls();
    // A failed open is only reported; ReadClassKey is still tried and decides whether a device is
    // loaded.
    if (!m_store.openClassKey())
        messageBox(hwnd(), classKeyFailure(), kRegistryCaption, kRegistryFailure);
    // FillDeviceList gives -1 when no entry belongs to this page; LoadDevice(-1) then loads
    // nothing and leaves the controls disabled.
    if (ReadClassKey() == 0) LoadDevice(FillDeviceList());
    afterInit();
    return TRUE;
}

// The shared ids are answered with true whatever the notification code; every other id goes to the
// page's own onPageCommand.
bool DevicePage::onCommand(int id, int code, HWND control)
{
    switch (id) {
    case IDC_DEVICE_NAME:
        if (code == CBN_SELCHANGE) {
            HWND list = item(IDC_DEVICE_NAME);
            // LoadDevice returns 0 when the user cancels the save question, and the list goes back
            // to the device that is still loaded.
            if (!LoadDevice(comboSelection(list)))
                SendMessageW(list, CB_SETCURSEL, m_currentIndex, 0);
        }
        return true;
    case IDC_ALTERNATE_NAME:
        // Remembered so that LoadDevice can select the same alternate again after the list is
        // rebuilt.
        if (code == CBN_SELCHANGE) m_selectedAlternate = comboSelectedText(item(id));
        return true;
    case IDC_NEW: if (code == BN_CLICKED) OnBnClickedNew(); return true;
    case IDC_DELETE: if (code == BN_CLICKED) OnBnClickedDelete(); return true;
    case IDC_NEW_ALTERNATE: if (code == BN_CLICKED) OnBnClickedNewAlternate(); return true;
    case IDC_DELETE_ALTERNATE: if (code == BN_CLICKED) OnBnClickedDeleteAlternate(); return true;
    case IDC_SAVE: if (code == BN_CLICKED) OnBnClickedSave(); return true;
    case IDC_EXIT: if (code == BN_CLICKED) OnBnClickedExit(); return true;
    default: return onPageCommand(id, code, control);
    }
}

bool DevicePage::deviceSelected() const
{
    return !comboSelectedText(item(IDC_DEVICE_NAME)).empty();
}

// m_readOnly is 0 only when LoadDevice found that the entry's default value names this page's
// ProgID and the entry could be read whole.
bool DevicePage::ownDeviceLoaded() const
{
    return m_readOnly == 0 && !m_deviceName.empty() && !m_settings.values.empty();
}

// Delete needs the page's own entry, but a new alternate name may be given to a read-only entry as
// well, as long as a device is named.
void DevicePage::updateSharedControls()
{
    enableItem(IDC_DELETE, deviceSelected() && ownDeviceLoaded());
    enableItem(IDC_NEW_ALTERNATE, deviceSelected() && !m_deviceName.empty());
}

// Index 0 is always the empty entry, followed by the store's names, and the first index that
// isOwnDevice accepts is selected. Example: names A and B, with only B belonging to this page and
// the class default not, give the list "", A, B and return 2. When nothing matches, found stays -1
// and CB_SETCURSEL with -1 clears the selection.
int DevicePage::FillDeviceList()
{
    HWND list = item(IDC_DEVICE_NAME);
    comboClear(list);
    comboAdd(list, L"");
    for (const std::wstring& name : m_store.names()) comboAdd(list, name);
    int found = -1;
    const int count = comboCount(list);
    for (int index = 0; index < count && found < 0; ++index) {
        // Index 0, the empty entry, asks the class key's own default value.
        if (m_store.isOwnDevice(comboItemText(list, index))) found = index;
    }
    SendMessageW(list, CB_SETCURSEL, found, 0);
    return found;
}

// When the index changes, SaveOrDiscard runs and clears m_settings, so the empty branch resets the
// controls. When the same index is loaded again, as after an alternate name is added, m_settings
// stays filled: no question is asked, the load below is skipped, and unsaved edits survive while
// only the alternate list is refilled.
int DevicePage::LoadDevice(int index)
{
    if (index != m_currentIndex && !SaveOrDiscard()) return 0;
    if (m_settings.values.empty()) {
        m_info.clear();
        clearDeviceControls();
        m_deviceName.clear();
        m_selectedAlternate.clear();
    }
    HWND alternates = item(IDC_ALTERNATE_NAME);
    comboClear(alternates);
    setItemText(IDC_INFO, m_info);
    // Every load starts read-only; only a ProgID that matches, without regard to case, makes the
    // entry writable.
    m_readOnly = 1;
    clearSummary();
    m_currentIndex = index;
    // Index 0, the empty entry, and -1 load nothing, so the page stays empty and UpdateControls
    // disables its editing controls.
    if (index >= 1) {
        m_deviceName = comboItemText(item(IDC_DEVICE_NAME), index);
        std::wstring progId;
        if (m_store.readDefault(m_deviceName, progId) &&
            mutil::equalsNoCase(progId, m_store.progId()))
            m_readOnly = 0;
        // A read-only entry shows its ProgID, or its Description value when one can be read.
        if (m_readOnly) {
            m_info = L"ProgID: " + progId;
            std::wstring description;
            if (m_store.readValue(m_deviceName, L"Description", description)) m_info = description;
            loadReadOnly();
        } else if (m_settings.values.empty()) {
            std::wstring why;
            if (m_store.load(m_deviceName, m_settings, &why)) {
                m_info = ownInfoText();
                loadOwn();
            } else {
                // A Save would write back only what was read and lose the rest: an entry that
                // cannot be read whole is shown read-only and never written.
                m_readOnly = 1;
                m_info = why + L": the entry cannot be read whole and is shown read-only.";
                loadReadOnly();
            }
        }
        // Each class value pairs an alternate name (first) with the device it refers to (second);
        // only the alternates that refer to this device are listed.
        for (const auto& entry : m_store.classValues()) {
            if (entry.second == m_deviceName) comboAdd(alternates, entry.first);
        }
        // The remembered alternate is selected again when it is still present; otherwise the first
        // one is, and an empty list keeps no selection.
        if (!m_selectedAlternate.empty())
            SelectComboString(alternates, m_selectedAlternate, true);
        else
            SendMessageW(alternates, CB_SETCURSEL, 0, 0);
    }
    setItemText(IDC_INFO, m_info);
    UpdateControls();
    return 1;
}

// Only m_modified == 2 on the page's own entry leads to a question. Cancel returns 0 and keeps
// everything. Yes with a failed save asks whether to discard, and No to that also returns 0. Every
// other path clears the name, the settings and the modified state, and returns 1.
int DevicePage::SaveOrDiscard()
{
    if (m_modified == 2 && ownDeviceLoaded()) {
        const int answer =
            messageBox(hwnd(), L"Save changes?", updatedCaption(), MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL) return 0;
        if (answer == IDYES && !m_store.save(m_deviceName, m_settings) &&
            messageBox(hwnd(), L"Failed device registry update.\r\nDiscard changes?",
                       updatedCaption(), kAskYesNoWarning) == IDNO)
            return 0;
    }
    m_modified = 0;
    m_deviceName.clear();
    m_settings.clear();
    UpdateControls();
    return 1;
}

void DevicePage::OnBnClickedSave()
{
    saveChanges();
}

// Returns true when there is nothing to save. Validation errors let the user stop the save with
// No. A failed store write is reported, returns false and keeps m_modified, so the changes stay
// pending.
bool DevicePage::saveChanges()
{
    if (m_modified == 0 || !ownDeviceLoaded()) return true;
    std::wstring summary;
    std::wstring errors;
    buildSaveSummary(summary, errors);
    if (!errors.empty() &&
        messageBox(hwnd(), saveValidationQuestion(errors), L"Validation Error",
                   MB_YESNO | MB_ICONEXCLAMATION) == IDNO)
        return false;
    if (m_store.save(m_deviceName, m_settings)) {
        m_modified = 0;
        UpdateControls();
        return true;
    }
    messageBox(hwnd(), L"Failed device registry update.", updateCaption(), MB_ICONEXCLAMATION);
    return false;
}

// Tests run against the saved entry. Unsaved changes therefore lead to a choice: Yes saves first
// and stops if the save fails, No tests the saved entry and appends a note to the result, and
// Cancel tests nothing.
void DevicePage::testDevice(DeviceTestKind kind)
{
    if (m_view && m_view->busy()) return;
    bool savedEntryOnly = false;
    if (m_modified != 0 && ownDeviceLoaded()) {
        const int answer = messageBox(
            hwnd(),
            L"The page has changes that are not saved, and Test uses the device's saved "
            L"entry.\r\n\r\nYes: save the changes, then test them.\r\nNo: test the saved "
            L"entry, without the changes.",
            L"Unsaved Changes", MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL) return;
        if (answer == IDYES && !saveChanges()) return;
        savedEntryOnly = answer == IDNO;
    }
    // A copy: the page's own name may change while the test waits and pumps.
    const std::wstring device = m_deviceName;
    // The view pointer is copied too, so that beginBusy and endBusy act on the same view.
    CTillsetView* view = m_view;
    DeviceTestOutcome outcome;
    if (view) view->beginBusy();
    // The catch ends the busy state before rethrowing, so an exception from the test does not
    // leave the view busy.
    try {
        outcome = RunDeviceTest(kind, device, [&](DeviceTestStep step) {
            if (view) view->setStatusText(deviceTestStatusText(kind, step, device));
        });
    } catch (...) {
        if (view) view->endBusy();
        throw;
    }
    if (view) view->endBusy();
    if (savedEntryOnly)
        outcome.text += L"\r\n\r\nThe saved entry was tested; the changes on the page are not saved.";
    messageBox(hwnd(), outcome.text, kTestResultsCaption, outcome.type);
}

// SaveOrDiscard clears m_settings, so a cancelled dialog reloads the remembered entry from the
// store; because the index is unchanged, no second question is asked.
void DevicePage::OnBnClickedNew()
{
    const int remembered = m_currentIndex;
    if (!SaveOrDiscard()) return;
    CAddDialog dialog(L"Add Device Name", L"Enter name of new device:", &m_store.names());
    HWND list = item(IDC_DEVICE_NAME);
    if (dialog.doModal(hwnd()) != IDOK) {
        SendMessageW(list, CB_SETCURSEL, remembered, 0);
        LoadDevice(remembered);
        return;
    }
    // The name is added to the combo first so that its index is known; CB_ADDSTRING returns a
    // negative value when it fails, and nothing is created then.
    const int added = static_cast<int>(
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(dialog.name().c_str())));
    if (added < 0) return;
    switch (m_store.createDevice(dialog.name())) {
    case DeviceStore::KeyFailed:
        messageBox(hwnd(), L"Failed creation of new registry key.", kRegistryCaption, kRegistryFailure);
        newDeviceFailed();
        return;
    case DeviceStore::DefaultFailed:
        messageBox(hwnd(), L"Failed write(s) to new registry key.", kRegistryCaption, kRegistryFailure);
        newDeviceFailed();
        return;
    case DeviceStore::Created:
        break;
    }
    // The class key is read again so the new entry is known before it is selected and loaded.
    if (ReadClassKey() == 0) {
        SendMessageW(list, CB_SETCURSEL, added, 0);
        LoadDevice(added);
    }
    devicesChanged();
}

void DevicePage::OnBnClickedDelete()
{
    HWND list = item(IDC_DEVICE_NAME);
    const int index = comboSelection(list);
    // Index 0, the empty entry, and no selection (-1) cannot be deleted.
    if (index < 1) return;
    // Only the loaded device of this program: another service object's entry, or one that cannot
    // be read whole, is left as it is.
    if (index != m_currentIndex || !ownDeviceLoaded()) return;
    const std::wstring name = comboItemText(list, index);
    if (name != m_deviceName && !SaveOrDiscard()) return;
    // Joined, not formatted: the names of the drawers that use a printer may be many.
    const std::wstring warning = deletionWarning(name);
    const std::wstring question = L"Deleting Device Name <" + name + L">.\r\n\r\n" +
                                  (warning.empty() ? L"" : warning + L"\r\n\r\n") +
                                  L"Are you sure?";
    if (messageBox(hwnd(), question, L"Confirm Deletion", kAskYesNoQuestion) != IDYES) return;
    // The page may refuse the deletion; the printer page does so when its registry keys cannot be
    // opened.
    if (!beforeDeleteDevice(name)) return;
    // m_modified is cleared first, so SaveOrDiscard asks nothing about an entry that is about to
    // be removed and only clears the name and the settings.
    m_modified = 0;
    SaveOrDiscard();
    if (!m_store.deleteDevice(name)) {
        messageBox(hwnd(), L"Delete of Device Name and/or its subkeys failed", kRegistryCaption,
                   kRegistryFailure);
        return;
    }
    // The list is rebuilt and the empty entry loaded; index 0 differs from m_currentIndex, but
    // nothing is modified, so SaveOrDiscard asks no question.
    if (ReadClassKey() == 0) {
        FillDeviceList();
        SendMessageW(list, CB_SETCURSEL, 0, 0);
        LoadDevice(0);
    }
    devicesChanged();
    // The deleted name is passed in, because m_deviceName was cleared by SaveOrDiscard.
    deviceDeleted(name);
}

void DevicePage::OnBnClickedNewAlternate()
{
    // An alternate name stands for a device: with none selected it would name nothing.
    if (m_currentIndex < 1 || m_deviceName.empty()) return;
    // A device's own name given to another device would make the control objects open the
    // one it names, not the one meant: such a name is refused, in any case.
    CAddDialog dialog(L"Add Alternate Name", L"Enter new alternate device name:", &m_store.names(),
                      L"is the name of a device");
    if (dialog.doModal(hwnd()) != IDOK) return;
    const std::wstring& name = dialog.name();
    std::wstring target;
    // alternateTarget succeeds when the name already exists, and the user must agree before it is
    // pointed at this device.
    if (m_store.alternateTarget(name, target)) {
        std::wstring question;
        mutil::formatW(question,
                       L"Alternate Name <%ls> is already defined, and refers to\r\nDevice Name "
                       L"<%ls>.\r\n\r\nChange to refer to <%ls>?",
                       name.c_str(), target.c_str(), m_deviceName.c_str());
        if (messageBox(hwnd(), question, L"Add Alternate Name", kAskYesNoQuestion) != IDYES) return;
    }
    // Remembered before the write, so the reload below selects the new name; a failed write is
    // reported but does not stop the reload.
    m_selectedAlternate = name;
    if (!m_store.setAlternate(name, m_deviceName))
        messageBox(hwnd(), L"Failed Alternate Device Name write to registry.", kRegistryCaption,
                   kRegistryFailure);
    // This is the same index, so the reload refills only the alternates and keeps unsaved settings
    // (see LoadDevice).
    if (ReadClassKey() == 0) LoadDevice(m_currentIndex);
}

void DevicePage::OnBnClickedDeleteAlternate()
{
    HWND alternates = item(IDC_ALTERNATE_NAME);
    // With no alternate selected, the button does nothing.
    if (comboSelection(alternates) < 0) return;
    const std::wstring name = comboSelectedText(alternates);
    std::wstring question;
    mutil::formatW(question, L"Deleting Alternate Device Name <%ls>.\r\n\r\nAre you sure?",
                   name.c_str());
    if (messageBox(hwnd(), question, L"Confirm Deletion", kAskYesNoQuestion) != IDYES) return;
    if (m_store.deleteAlternate(name)) {
        m_selectedAlternate.clear();
        if (ReadClassKey() == 0) LoadDevice(m_currentIndex);
    } else {
        messageBox(hwnd(), L"Delete of Alternate Device Name failed", kRegistryCaption,
                   kRegistryFailure);
    }
}

// Exit ends the program only when there is no view or the view agrees to close.
void DevicePage::OnBnClickedExit()
{
    if (!m_view || m_view->CanClose()) PostQuitMessage(0);
}

// ---- printer page --------------------------------------------------------------------------

CPrinterPage::CPrinterPage()
    : DevicePage(IDD_PRINTER, kPrinterClassKey, kPrinterProgId), m_special(new CSpecial()),
      m_twoSides(new CTwoSidesDlg())
{
}

CPrinterPage::~CPrinterPage() = default;

// The port settings start from interface type 0. The model list holds an empty entry followed by
// each key of modelRegistry, in the registry's order.
void CPrinterPage::initControls()
{
    m_comm.reset(CommSettings::Create(0, this));
    HWND models = item(IDC_PRINTER_MODEL);
    comboClear(models);
    comboAdd(models, L"");
    for (const auto& entry : modelRegistry) comboAdd(models, entry.first);
}

// Special is enabled only while the model list is enabled and its selection is not the empty entry
// at index 0.
void CPrinterPage::afterInit()
{
    enableTwoSidesByModelText();
    const int selected = comboSelection(item(IDC_PRINTER_MODEL));
    enableItem(IDC_SPECIAL, IsWindowEnabled(item(IDC_PRINTER_MODEL)) && selected != 0);
    registerEventLogSource();
}

// The two-sided button follows the model text shown in the list, not the Model value stored in the
// map.
void CPrinterPage::enableTwoSidesByModelText()
{
    enableItem(IDC_TWOSIDES, startsWithTwoSidedModel(windowText(item(IDC_PRINTER_MODEL))));
}

void CPrinterPage::clearDeviceControls()
{
    // The port settings, model and halftone defaults of the device before go with it.
    UpdateCommSettings(L"");
    m_model = nullptr;
    m_halftone = nullptr;
    comboClear(item(IDC_INTERFACE_TYPE));
    // A selection of -1 leaves the model list showing nothing.
    SendMessageW(item(IDC_PRINTER_MODEL), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    enableItem(IDC_SPECIAL, false);
    enableItem(IDC_TWOSIDES, false);
}

void CPrinterPage::clearSummary()
{
    setItemText(IDC_SUMMARY, L"");
}

// The model is selected first, because FillInterfaceList reads Model from the map to decide which
// interfaces are offered.
void CPrinterPage::loadOwn()
{
    SelectComboString(item(IDC_PRINTER_MODEL), mapValue(m_settings.values, L"Model"), true);
    FillInterfaceList();
    // A device of a two-sided model offers its two-sided settings as soon as it is loaded.
    enableTwoSidesByModelText();
}

// A model that is not in modelRegistry clears the model and halftone pointers and empties IOType,
// so no interface of another model remains. A known model lists its offered interfaces. The port
// settings object is then rebuilt for the IOType that remains.
void CPrinterPage::FillInterfaceList()
{
    HWND list = item(IDC_INTERFACE_TYPE);
    comboClear(list);
    comboAdd(list, L"");
    auto found = modelRegistry.find(mapValue(m_settings.values, L"Model"));
    if (found == modelRegistry.end()) {
        m_model = nullptr;
        m_halftone = nullptr;
        m_settings.values.set(L"IOType", L"", true);
    } else {
        m_model = found->second;
        for (const std::wstring& offered : offeredInterfaces(m_model)) comboAdd(list, offered);
        m_halftone = m_model->halftoneDefaults;
    }
    const std::wstring ioType = mapValue(m_settings.values, L"IOType");
    UpdateCommSettings(ioType);
    SelectComboString(list, ioType, true);
}

// Each call replaces the previous port settings object with one made for the type that
// interfaceType gives for the text.
void CPrinterPage::UpdateCommSettings(const std::wstring& interfaceText)
{
    m_comm.reset(CommSettings::Create(interfaceType(interfaceText), this));
}

// Editing needs the page's own entry, while Test needs only a selection. Communications also needs
// a port settings object whose type is not 0. The summary is rebuilt quietly on each call for the
// page's own entry.
void CPrinterPage::UpdateControls()
{
    const bool selected = deviceSelected();
    const bool own = selected && ownDeviceLoaded();
    enableItem(IDC_PRINTER_MODEL, own);
    enableItem(IDC_INTERFACE_TYPE, own);
    enableItem(IDC_TRACING, own);
    enableItem(IDC_COMMUNICATIONS, own && m_comm && m_comm->type != 0);
    enableItem(IDC_TEST, selected);
    enableItem(IDC_SAVE, own && m_modified != 0);
    updateSharedControls();
    enableItem(IDC_SPECIAL, IsWindowEnabled(item(IDC_PRINTER_MODEL)) &&
                                comboSelection(item(IDC_PRINTER_MODEL)) != 0);
    if (own) {
        std::wstring summary;
        std::wstring errors;
        BuildSummary(summary, errors, true);
        setItemText(IDC_SUMMARY, summary);
    }
}

// The current map is copied into the port settings object first, so that the summary describes the
// values as they are now.
void CPrinterPage::BuildSummary(std::wstring& summary, std::wstring& errors, bool quiet)
{
    if (m_comm) m_comm->settings = m_settings.values;
    buildPrinterSummary(m_settings.values, offeredInterfaces(m_model), m_comm.get(), quiet, summary,
                        errors);
}

namespace {

// "Cash drawer <A>" or "Cash drawers <A>, <B>".
std::wstring drawerNames(const std::vector<std::wstring>& drawers)
{
    // Example: {"A", "B"} gives "Cash drawers <A>, <B>", and {"A"} gives "Cash drawer <A>";
    // callers return before calling it with no names.
    std::wstring text = drawers.size() == 1 ? L"Cash drawer " : L"Cash drawers ";
    for (size_t index = 0; index < drawers.size(); ++index)
        text += (index ? L", <" : L"<") + drawers[index] + L">";
    return text;
}

} // namespace

// The drawers whose saved entries name this printer are joined with the drawer page's unsaved
// choice, when that choice names it.
std::vector<std::wstring> CPrinterPage::drawersUsing(const std::wstring& device) const
{
    const std::vector<std::wstring> saved = drawersUsingPrinter(device);
    NameSet drawers(saved.begin(), saved.end());
    if (m_view) {
        // A choice made on the drawer page and not saved yet is about to be saved.
        const CCashDrawerPage& page = m_view->drawerPage();
        std::wstring uses;
        if (page.modified() != 0 && !page.deviceName().empty() &&
            page.settingsMap().get(L"Uses", uses) && usesNamesPrinter(uses, device))
            drawers.insert(page.deviceName());
    }
    return std::vector<std::wstring>(drawers.begin(), drawers.end());
}

// The list is kept in m_drawersOfDeleted for deviceDeleted. Example for one drawer A: "Cash drawer
// <A> uses this printer: without it that drawer cannot be opened."
std::wstring CPrinterPage::deletionWarning(const std::wstring& device)
{
    m_drawersOfDeleted = drawersUsing(device);
    if (m_drawersOfDeleted.empty()) return std::wstring();
    const bool one = m_drawersOfDeleted.size() == 1;
    return drawerNames(m_drawersOfDeleted) + (one ? L" uses" : L" use") +
           L" this printer: without it " + (one ? L"that drawer" : L"those drawers") +
           L" cannot be opened.";
}

// Says nothing when no drawer used the printer. The list is cleared after use, and each deletion
// fills it again in deletionWarning.
void CPrinterPage::deviceDeleted(const std::wstring& device)
{
    if (m_drawersOfDeleted.empty()) return;
    const bool one = m_drawersOfDeleted.size() == 1;
    const std::wstring text =
        drawerNames(m_drawersOfDeleted) + (one ? L" still names" : L" still name") +
        L" the deleted printer <" + device +
        L"> and cannot be opened. Choose another printer under \"Uses Printer\" on the Cash "
        L"Drawer(s) page for " + (one ? L"it" : L"each of them") + L", and save.";
    m_drawersOfDeleted.clear();
    messageBox(hwnd(), text, L"Printer Deleted", MB_ICONEXCLAMATION);
}

// The TraceFile value is read from the device key while it still exists, so the printer's logs can
// be removed. Failing to open either key returns false, which stops the deletion. The selected
// alternate is deleted too; a failure there is reported but does not stop the deletion.
bool CPrinterPage::beforeDeleteDevice(const std::wstring& device)
{
    mutil::MRegKey classKey;
    mutil::MRegKey deviceKey;
    if (!classKey.open(machineRoot(), m_store.classKeyPath(), mutil::REGKEY_READ) ||
        !deviceKey.open(classKey.handle(), device, mutil::REGKEY_READ))
        return false;
    std::wstring traceFile;
    deviceKey.getString(L"TraceFile", traceFile);
    std::wstring folder;
    mutil::readInstallFolder(folder, machineRoot());
    deletePrinterLogs(folder, traceFile);

    HWND alternates = item(IDC_ALTERNATE_NAME);
    if (comboSelection(alternates) >= 0) {
        if (!m_store.deleteAlternate(comboSelectedText(alternates))) {
            messageBox(hwnd(), L"Delete of Alternate Device Name failed", L"Registry Access Failure",
                       MB_ICONHAND);
        } else {
            m_selectedAlternate.clear();
            // The index is the same and m_settings is still filled, so this reload only refills
            // the alternates.
            if (ReadClassKey() == 0) LoadDevice(m_currentIndex);
        }
    }
    return true;
}

// The drawer page's printer list is refreshed so that it shows printers added or deleted here.
void CPrinterPage::devicesChanged()
{
    if (m_view) m_view->RefreshDrawerPrinterList();
}

// Ids that this page does not handle return false.
bool CPrinterPage::onPageCommand(int id, int code, HWND)
{
    switch (id) {
    case IDC_PRINTER_MODEL:
        if (code == CBN_SELCHANGE) OnCbnSelchangePrinterModel();
        return true;
    case IDC_INTERFACE_TYPE:
        if (code == CBN_SELCHANGE) OnCbnSelchangeInterfaceType();
        return true;
    case IDC_COMMUNICATIONS: if (code == BN_CLICKED) OnBnClickedCommunications(); return true;
    case IDC_TRACING: if (code == BN_CLICKED) OnBnClickedTracing(); return true;
    case IDC_SPECIAL: if (code == BN_CLICKED) OnBnClickedSpecialSetting(); return true;
    case IDC_TWOSIDES: if (code == BN_CLICKED) OnBnClickedTwoSidesSetting(); return true;
    case IDC_TEST: if (code == BN_CLICKED) OnBnClickedTest(); return true;
    default: return false;
    }
}

// Choosing the same model, compared without regard to case, changes nothing. A new model refills
// the interfaces, which may empty IOType, and resets the option defaults when the special settings
// wizard has been opened on this page.
void CPrinterPage::OnCbnSelchangePrinterModel()
{
    if (!ownDeviceLoaded()) return;
    enableTwoSidesByModelText();
    HWND list = item(IDC_PRINTER_MODEL);
    if (comboSelection(list) < 0) return;
    const std::wstring text = comboSelectedText(list);
    if (mutil::equalsNoCase(text, mapValue(m_settings.values, L"Model"))) return;
    m_modified = 2;
    m_settings.values.set(L"Model", text, true);
    FillInterfaceList();
    UpdateControls();
    if (m_specialUsed) resetOptionDefaults(m_settings.values);
}

// The interface is compared with case, unlike the model. Choosing RS232 in any case always writes
// the port defaults: port 1, 9600 baud, 8 data bits, no parity and 1 stop bit, replacing any
// earlier values.
void CPrinterPage::OnCbnSelchangeInterfaceType()
{
    if (!ownDeviceLoaded()) return;
    HWND list = item(IDC_INTERFACE_TYPE);
    if (comboSelection(list) < 0) return;
    const std::wstring text = comboSelectedText(list);
    if (text == mapValue(m_settings.values, L"IOType")) return;
    m_modified = 2;
    m_settings.values.set(L"IOType", text, true);
    if (mutil::equalsNoCase(text, L"RS232")) {
        m_settings.values.set(L"IOPort", L"1", true);
        m_settings.values.set(L"BaudRate", L"9600", true);
        m_settings.values.set(L"DataBits", L"8", true);
        m_settings.values.set(L"Parity", L"None", true);
        m_settings.values.set(L"StopBits", L"1", true);
    }
    UpdateCommSettings(text);
    UpdateControls();
}

// The editor starts from the current map; a nonzero result from Edit refreshes the controls and
// the summary.
void CPrinterPage::OnBnClickedCommunications()
{
    if (!m_comm || !ownDeviceLoaded()) return;
    m_comm->settings = m_settings.values;
    if (m_comm->Edit() != 0) UpdateControls();
}

// On OK the trace dialog has already merged its values through mergeSettings, so only the controls
// need refreshing.
void CPrinterPage::OnBnClickedTracing()
{
    if (!ownDeviceLoaded()) return;
    ConfigureTraceDlg dialog(*this);
    if (dialog.doModal(hwnd()) == IDOK) UpdateControls();
}

// The wizard works on its own map. Only OK replaces the page's map and modified state; closing it
// any other way leaves the page as it was.
void CPrinterPage::OnBnClickedSpecialSetting()
{
    if (!ownDeviceLoaded()) return;
    m_special->setup(m_settings.values, m_modified, m_model, m_halftone);
    m_specialUsed = true;
    if (m_special->doModal(hwnd()) == IDOK) {
        m_settings.values = m_special->workingMap();
        m_modified = m_special->modified();
    }
    UpdateControls();
}

// Works the same way as the special settings: only OK takes the dialog's map and modified state.
void CPrinterPage::OnBnClickedTwoSidesSetting()
{
    if (!ownDeviceLoaded()) return;
    m_twoSides->setup(m_settings.values, m_modified);
    if (m_twoSides->doModal(hwnd()) == IDOK) {
        m_settings.values = m_twoSides->resultMap();
        m_modified = m_twoSides->modified();
    }
    UpdateControls();
}

void CPrinterPage::OnBnClickedTest()
{
    testDevice(DeviceTestKind::Printer);
}

// ---- cash drawer page ----------------------------------------------------------------------

CCashDrawerPage::CCashDrawerPage() : DevicePage(IDD_CASHDRAWER, kDrawerClassKey, kDrawerProgId) {}

// The drawer numbers are fixed at 1 and 2.
void CCashDrawerPage::initControls()
{
    HWND drawers = item(IDC_DRAWER);
    comboClear(drawers);
    comboAdd(drawers, L"1");
    comboAdd(drawers, L"2");
}

// Only the printer list depends on the device; the drawer list keeps its two fixed entries.
void CCashDrawerPage::clearDeviceControls()
{
    comboClear(item(IDC_USES_PRINTER));
}

// A read-only entry shows only its drawer number, read straight from the store.
void CCashDrawerPage::loadReadOnly()
{
    std::wstring drawer;
    if (m_store.readValue(m_deviceName, L"Drawer", drawer))
        SelectComboString(item(IDC_DRAWER), drawer, true);
}

// A Uses value of "POSPrinter\Front" becomes "Front", and an empty Drawer becomes "1". Both are
// set without touching m_modified, so they are written only with a later save.
void CCashDrawerPage::loadOwn()
{
    FillPrinterList();
    std::wstring uses = mapValue(m_settings.values, L"Uses");
    if (!uses.empty()) {
        const std::wstring prefix = L"POSPrinter\\";
        if (uses.compare(0, prefix.size(), prefix) == 0) {
            uses = uses.substr(prefix.size());
            m_settings.values.set(L"Uses", uses, true);
        }
        SelectComboString(item(IDC_USES_PRINTER), uses, true);
    }
    std::wstring drawer = mapValue(m_settings.values, L"Drawer");
    if (drawer.empty()) {
        drawer = L"1";
        m_settings.values.set(L"Drawer", drawer, true);
    }
    SelectComboString(item(IDC_DRAWER), drawer, true);
}

// After the empty entry, only printers that isOwnDevice accepts are listed; without a printer
// store the list holds just the empty entry.
void CCashDrawerPage::FillPrinterList()
{
    HWND list = item(IDC_USES_PRINTER);
    comboClear(list);
    comboAdd(list, L"");
    if (!m_printers) return;
    for (const std::wstring& name : m_printers->names()) {
        if (m_printers->isOwnDevice(name)) comboAdd(list, name);
    }
}

// Before the window exists there are no controls to fill. Afterwards, the page's own entry selects
// its Uses printer again in the new list.
void CCashDrawerPage::refreshPrinterList()
{
    if (!hwnd()) return;
    FillPrinterList();
    if (m_readOnly == 0 && !m_settings.values.empty())
        SelectComboString(item(IDC_USES_PRINTER), mapValue(m_settings.values, L"Uses"), true);
}

void CCashDrawerPage::UpdateControls()
{
    const bool selected = deviceSelected();
    const bool own = selected && ownDeviceLoaded();
    enableItem(IDC_USES_PRINTER, own);
    enableItem(IDC_DRAWER, own);
    enableItem(IDC_SAVE, own && m_modified != 0);
    enableItem(IDC_TEST, selected);
    updateSharedControls();
}

// Every entry of the printer list, the empty one included, is passed as a printer that may be
// chosen.
void CCashDrawerPage::BuildSummary(std::wstring& summary, std::wstring& errors)
{
    HWND list = item(IDC_USES_PRINTER);
    std::vector<std::wstring> printers;
    const int count = comboCount(list);
    for (int index = 0; index < count; ++index) printers.push_back(comboItemText(list, index));
    buildDrawerSummary(m_settings.values, printers, summary, errors);
}

// After a failed create, the selection is cleared and nothing is loaded.
void CCashDrawerPage::newDeviceFailed()
{
    if (ReadClassKey() == 0) {
        SendMessageW(item(IDC_DEVICE_NAME), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        LoadDevice(-1);
    }
}

bool CCashDrawerPage::onPageCommand(int id, int code, HWND)
{
    switch (id) {
    case IDC_USES_PRINTER:
        if (code == CBN_SELCHANGE) OnCbnSelchangeUsesPrinter();
        return true;
    case IDC_DRAWER:
        if (code == CBN_SELCHANGE) OnCbnSelchangeDrawer();
        return true;
    case IDC_TEST: if (code == BN_CLICKED) OnBnClickedTest(); return true;
    default: return false;
    }
}

void CCashDrawerPage::OnCbnSelchangeUsesPrinter()
{
    if (!ownDeviceLoaded()) return;
    HWND list = item(IDC_USES_PRINTER);
    const int selected = comboSelection(list);
    if (selected < 0) return;
    // The text is read at the selected index, so the empty entry at index 0 is stored as an empty
    // Uses.
    const std::wstring text = comboItemText(list, selected);
    if (text == mapValue(m_settings.values, L"Uses")) return;
    m_modified = 2;
    // The empty choice stays in the list, so that a printer once chosen can be taken back.
    m_settings.values.set(L"Uses", text, true);
    UpdateControls();
}

void CCashDrawerPage::OnCbnSelchangeDrawer()
{
    if (!ownDeviceLoaded()) return;
    HWND list = item(IDC_DRAWER);
    if (comboSelection(list) < 0) return;
    const std::wstring text = comboSelectedText(list);
    if (text == mapValue(m_settings.values, L"Drawer")) return;
    m_modified = 2;
    m_settings.values.set(L"Drawer", text, true);
    UpdateControls();
}

void CCashDrawerPage::OnBnClickedTest()
{
    testDevice(DeviceTestKind::CashDrawer);
}

// ---- About page ----------------------------------------------------------------------------

CAboutPage::CAboutPage() : Dialog(IDD_ABOUTPAGE) {}

// The texts are set only when they can be read; otherwise the template's text stays.
BOOL CAboutPage::onInitDialog()
{
    AboutTexts texts;
    if (readAboutTexts(texts)) {
        setItemText(IDC_RELEASE, texts.release);
        setItemText(IDC_COMPLIANCE, texts.compliance);
        setItemText(IDC_RELEASED, texts.released);
    }
    return TRUE;
}

bool CAboutPage::onCommand(int id, int code, HWND)
{
    if (id != IDC_EXIT || code != BN_CLICKED) return false;
    if (!m_view || m_view->CanClose()) PostQuitMessage(0);
    return true;
}

// ---- name entry ----------------------------------------------------------------------------

namespace {
// onInitDialog returns TRUE, so the dialog manager gives focus to its first control; this posted
// message arrives afterwards and moves focus to the name box.
const UINT kFocusEditMessage = 0x7E8;
}

CAddDialog::CAddDialog(const std::wstring& caption, const std::wstring& prompt,
                       const NameSet* existing, const wchar_t* takenReason)
    : Dialog(IDD_ADD), m_caption(caption), m_prompt(prompt), m_existing(existing),
      m_takenReason(takenReason)
{
}

BOOL CAddDialog::onInitDialog()
{
    SetWindowTextW(hwnd(), m_caption.c_str());
    setItemText(IDC_ADD_PROMPT, m_prompt);
    // At most 15 characters can be typed.
    SendMessageW(item(IDC_ADD_NAME), EM_LIMITTEXT, 15, 0);
    PostMessageW(hwnd(), kFocusEditMessage, 0, 0);
    return TRUE;
}

bool CAddDialog::onMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    if (message != kFocusEditMessage) return false;
    SetFocus(item(IDC_ADD_NAME));
    result = 0;
    return true;
}

// The checks run in this order: empty, backslash, then a name already in the set (compared
// exactly). Example: an alternate named after an existing device gives "Name <Front> is invalid
// because it is the name of a device." An invalid name keeps the dialog open with focus in the
// box.
void CAddDialog::onOK()
{
    m_name = itemText(IDC_ADD_NAME);
    const wchar_t* reason = nullptr;
    if (m_name.empty())
        reason = L"is empty";
    else if (m_name.find(L'\\') != std::wstring::npos)
        // A backslash would make the registry create one key inside another.
        reason = L"contains a backslash";
    else if (m_existing && m_existing->count(m_name))
        reason = m_takenReason;
    if (!reason) {
        endDialog(IDOK);
        return;
    }
    std::wstring text;
    mutil::formatW(text, L"Name <%ls> is invalid because it %ls.", m_name.c_str(), reason);
    messageBox(hwnd(), text, L"Invalid Entry", MB_ICONHAND);
    SetFocus(item(IDC_ADD_NAME));
}

// ---- trace settings ------------------------------------------------------------------------

ConfigureTraceDlg::ConfigureTraceDlg(CPrinterPage& page)
    : Dialog(IDD_TRACE), m_page(page), m_map(page.settingsMap())
{
}

// The immediate box is checked when TraceImmediate starts with T or t; a missing value reads as
// "F".
BOOL ConfigureTraceDlg::onInitDialog()
{
    SendMessageW(item(IDC_TRACE_FILE), EM_LIMITTEXT, 15, 0);
    HWND levels = item(IDC_TRACE_LEVEL);
    FillComboFromTable(levels, kTraceLevelTable, true);
    SendMessageW(levels, CB_SETCURSEL, traceLevelIndex(m_map), 0);
    setItemText(IDC_TRACE_FILE, mapValue(m_map, L"TraceFile"));
    setItemText(IDC_TRACE_MAXSIZE, mapValue(m_map, L"TraceMaxSize"));
    setItemText(IDC_TRACE_MAXDAYS, mapValue(m_map, L"TraceMaxDays"));
    std::wstring immediate;
    m_map.getString(immediate, L"TraceImmediate", L"F");
    CheckDlgButton(hwnd(), IDC_TRACE_IMMEDIATE,
                   (!immediate.empty() && (immediate[0] == L'T' || immediate[0] == L't'))
                       ? BST_CHECKED
                       : BST_UNCHECKED);
    return TRUE;
}

// An unchanged value writes nothing into the map.
void ConfigureTraceDlg::setIfDifferent(const wchar_t* name, const std::wstring& value)
{
    if (value != mapValue(m_map, name)) m_map.set(name, value, true);
}

// The level and the immediate box are recorded as they change; the text fields are read only on
// OK.
bool ConfigureTraceDlg::onCommand(int id, int code, HWND)
{
    if (id == IDC_TRACE_LEVEL && code == CBN_SELCHANGE) {
        HWND levels = item(id);
        if (comboSelection(levels) >= 0) setIfDifferent(L"TraceLevel", comboSelectedText(levels));
        return true;
    }
    if (id == IDC_TRACE_IMMEDIATE && code == BN_CLICKED) {
        setIfDifferent(L"TraceImmediate",
                       IsDlgButtonChecked(hwnd(), id) == BST_CHECKED ? L"T" : L"F");
        return true;
    }
    return false;
}

void ConfigureTraceDlg::onOK()
{
    // The service object traces only into a file of its log folder, and into "default.log" for
    // a name that leaves it: such a name is refused here, where it is typed, by the same rule.
    const std::wstring file = itemText(IDC_TRACE_FILE);
    if (!file.empty() && !mutil::isPlainFileName(file)) {
        std::wstring text;
        mutil::formatW(text, L"File Name <%ls> is invalid because it contains \\, /, : or \"..\".",
                       file.c_str());
        messageBox(hwnd(), text, L"Invalid Entry", MB_ICONHAND);
        SetFocus(item(IDC_TRACE_FILE));
        return;
    }
    setIfDifferent(L"TraceFile", file);
    setIfDifferent(L"TraceMaxSize", itemText(IDC_TRACE_MAXSIZE));
    setIfDifferent(L"TraceMaxDays", itemText(IDC_TRACE_MAXDAYS));
    // The values reach the page only through mergeSettings, which ignores them unless the page
    // shows its own entry.
    m_page.mergeSettings(m_map);
    endDialog(IDOK);
}

CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUTBOX) {}

} // namespace tillset
