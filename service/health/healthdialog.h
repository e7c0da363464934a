// HealthDialog: the small layer that hosts the dialogs of the interactive health check
// (CheckHealth level 3), the printer's (printerhealth.h) and the cash drawer's (drawerhealth.h).
//
// A health dialog is a modal dialog from the dialog templates in this module's own resources
// (104 drawer, 105 printer; healthres.h), owned by the application's active window and run on
// the thread that called CheckHealth. Its modal loop keeps dispatching messages, so events are
// delivered while it is shown, and its buttons call the service object's own methods through the
// object's interface, as an application would. It shows what the service object knows of the
// device and refreshes the state twice a second (timer 1).
//
// The dialog procedure routes WM_INITDIALOG, WM_TIMER and the WM_COMMAND of the dialog's buttons
// to the members below and lets nothing unwind into the window manager.
#pragma once

#include <windows.h>

#include <string>

class MDevice;

class HealthDialog {
public:
    HealthDialog(const HealthDialog&) = delete;
    HealthDialog& operator=(const HealthDialog&) = delete;

    // Shows the dialog modally, owned by parent (none: a top-level dialog), with initParam
    // handed to OnInitDialog. Answers the id that ended it (1 Exit, 2 Escape or the close box),
    // or -1 when the dialog could not be made.
    INT_PTR DoModal(HWND parent, LPARAM initParam);

protected:
    explicit HealthDialog(int templateId) : m_templateId(templateId) {}
    virtual ~HealthDialog() = default;

    // WM_INITDIALOG; answers TRUE for the default focus.
    virtual BOOL OnInitDialog(LPARAM initParam) = 0;
    // WM_TIMER: the refresh.
    virtual void OnTimer() = 0;
    // WM_COMMAND of a control other than Exit (1) and Escape (2).
    virtual void OnCommand(int id) = 0;
    // Whether the CheckHealth call that shows the dialog was overtaken by an event handler (the
    // object closed, released or disabled): the dialog then ends at its next refresh.
    virtual bool callOvertaken() const = 0;
    // The close handler both dialogs share: ends the dialog with id and stops the refresh.
    void OnClose(int id);

    // What the dialog shows of the device, then one refresh now and one every 500 ms. The title
    // becomes "%s <%s>" with the template's caption and the device name the service was opened
    // with; the information fields: the device, "%s; Version %s" with the service's description
    // and version, and the port.
    void showDevice(const std::wstring& openName, const std::wstring& deviceText,
                    const std::wstring& description, const std::wstring& version,
                    MDevice* device);
    // A control's text or check state, changed only when it differs (no flicker at each tick).
    void setItemText(int id, const std::wstring& text);
    void setItemCheck(int id, bool checked);

    // The power field: the name of the power state, when power reporting is on.
    static std::wstring powerText(int powerNotify, int powerState);
    // What the API result shows before the dialog's button was used.
    static const wchar_t* const kNoResult;

    HWND m_hWnd = nullptr;

private:
    void startRefresh();
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);

    int m_templateId;
};

// The dialog of one service object: it watches the object given as the init parameter, ends when
// the CheckHealth call that shows it was overtaken, and has one button of its own that calls the
// object through its interface, as an application would; once pressed, the API result shows the
// object's ResultCode.
template <class Object>
class ObjectHealthDialog : public HealthDialog {
protected:
    ObjectHealthDialog(int templateId, int buttonId)
        : HealthDialog(templateId), m_buttonId(buttonId)
    {
    }

    // What the dialog shows of the object when it opens (showDevice), and what its button does.
    virtual void showObject() = 0;
    virtual void pressButton() = 0;

    BOOL OnInitDialog(LPARAM initParam) override
    {
        m_object = reinterpret_cast<Object*>(initParam);
        m_buttonUsed = false;
        showObject();
        return TRUE;
    }
    bool callOvertaken() const override { return m_object->callOvertaken(); }
    void OnCommand(int id) override
    {
        if (id != m_buttonId) return;
        m_buttonUsed = true;
        pressButton();
    }

    // The object it watches (not owned).
    Object* m_object = nullptr;
    bool m_buttonUsed = false;

private:
    int m_buttonId;
};
