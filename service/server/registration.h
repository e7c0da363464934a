// The server's registry entries: one table of keys, written for the application id and for every
// class of the object map, together with the module's type library, for the machine or for the
// current user alone.
#pragma once

#include <windows.h>

enum class RegistrationScope {
    Machine,  // HKEY_CLASSES_ROOT
    User,     // the current user's "Software\Classes"
};

// While it lives, with the scope User, HKEY_CLASSES_ROOT of this process is the current user's
// "Software\Classes": whatever knows only HKEY_CLASSES_ROOT (the interface marshalling code, and
// the type library registration of a system that registers a user's type library for the
// machine) then registers for the user too. With the scope Machine it changes nothing.
class RegistrationRoot {
public:
    explicit RegistrationRoot(RegistrationScope scope);
    ~RegistrationRoot();
    RegistrationRoot(const RegistrationRoot&) = delete;
    RegistrationRoot& operator=(const RegistrationRoot&) = delete;

    // S_OK, or why the user's classes key could not take the place of HKEY_CLASSES_ROOT (then
    // nothing may be registered: it would go to the machine).
    HRESULT status() const { return m_status; }
    // Where the table's keys go.
    HKEY classesRoot() const { return m_userClasses ? m_userClasses : HKEY_CLASSES_ROOT; }
    RegistrationScope scope() const { return m_scope; }

private:
    RegistrationScope m_scope;
    HKEY m_userClasses;
    HRESULT m_status;
};

// Writes every key of the table under the root's classes key and registers the type library
// (for the user alone with the scope User). The first failure is the answer.
HRESULT registerModule(const RegistrationRoot& root);
// Removes what registerModule wrote, except the keys that other servers share ("AppID",
// "CLSID"), and unregisters the type library. Every step is tried; the first failure is the
// answer.
HRESULT unregisterModule(const RegistrationRoot& root);
