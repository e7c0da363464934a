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

inline ::testing::Environment* const g_drawerServer =
    ::testing::AddGlobalTestEnvironment(new printertest::InProcessServer(CLSID_OposDrawer));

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
    if (!printertest::madeByThisProgram(iface)) return false;
    object = static_cast<OposDrawer*>(iface);
    return true;
  }

  // The object's interface, for direct calls; valid while `so` holds the object.
  IOposDrawer* direct() const { return object; }

  OposDrawer* object = nullptr;
};

}  // namespace drawertest
