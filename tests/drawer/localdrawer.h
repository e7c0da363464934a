#pragma once
// Drawer (and printer) service objects of this very program: the test links the service
// objects' library, registers both class factories with COM and shortens the device's intervals
// (the printer tests' in-process set-up), so that a printer that stops answering shows within a
// second.
#include "drawertest.h"
#include "inprocess.h"

#include "oposdrawer.h"

namespace drawertest {

using printertest::LocalPrinter;

// The class factory of this program's drawer class, registered for the whole run.
class DrawerServer : public ::testing::Environment {
 public:
  void SetUp() override {
    IUnknown* factory = nullptr;
    ASSERT_EQ(pravexGetClassObject(CLSID_OposDrawer, IID_IUnknown,
                                   reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_OposDrawer, factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    factory->Release();
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

 private:
  DWORD cookie_ = 0;
};

inline ::testing::Environment* const g_drawerServer =
    ::testing::AddGlobalTestEnvironment(new DrawerServer);

// A drawer object made by this program's factory, with its C++ object and its interface at hand
// (for calls that late binding cannot make, such as null result pointers).
class LocalDrawer : public DrawerObject {
 public:
  bool create() {
    if (!DrawerObject::create(CLSID_OposDrawer)) return false;
    IOposDrawer* iface = nullptr;
    if (FAILED(so.get()->QueryInterface(IID_IOposDrawer, reinterpret_cast<void**>(&iface))))
      return false;
    iface->Release();
    // Made by this program, not by a registered server: its code is this program's.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<LPCWSTR*>(iface), &module);
    if (module != GetModuleHandleW(nullptr)) return false;
    object = static_cast<OposDrawer*>(iface);
    return true;
  }

  // The object's interface, for direct calls; valid while `so` holds the object.
  IOposDrawer* direct() const { return object; }

  OposDrawer* object = nullptr;
};

}  // namespace drawertest
