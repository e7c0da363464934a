// The server's registry entries: one table of keys, written for the application id and for every
// class of the object map, together with the module's type library.
#pragma once

#include <windows.h>

// Writes every key of the table under classesRoot (HKEY_CLASSES_ROOT for the machine) and
// registers the type library. The first failure is the answer.
HRESULT registerModule(HKEY classesRoot = HKEY_CLASSES_ROOT);
// Removes what registerModule wrote, except the keys that other servers share ("AppID",
// "CLSID"), and unregisters the type library. Every step is tried; the first failure is the
// answer.
HRESULT unregisterModule(HKEY classesRoot = HKEY_CLASSES_ROOT);
