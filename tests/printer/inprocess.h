#pragma once
// Printer service objects of this very program. The test links the service objects' library,
// registers their class factory with COM (so that CoCreateInstance finds it before any registered
// server) and shortens the device's intervals, which reach only the module they are set in.
#include "printertest.h"

#include "devicerig.h"  // the device tests' short intervals, set for the whole program

#include "mdevice.h"
#include "mio.h"
#include "module.h"
#include "objectmap.h"
#include "oposprinter.h"
#include "pravex.h"

namespace printertest {

using devicetest::QuickNoAnswer;
using devicetest::shortenIntervals;

// The class factory of this program's printer class, registered for the whole run.
class InProcessServer : public ::testing::Environment {
 public:
  void SetUp() override {
    IUnknown* factory = nullptr;
    ASSERT_EQ(pravexGetClassObject(CLSID_OposPrinter, IID_IUnknown,
                                   reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_OposPrinter, factory, CLSCTX_INPROC_SERVER,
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

inline ::testing::Environment* const g_inProcessServer =
    ::testing::AddGlobalTestEnvironment(new InProcessServer);

// A printer object made by this program's factory, with its C++ object at hand.
class LocalPrinter : public PrinterObject {
 public:
  bool create() {
    if (!PrinterObject::create(CLSID_OposPrinter)) return false;
    IOposPrinter* printer = nullptr;
    if (FAILED(so.get()->QueryInterface(IID_IOposPrinter, reinterpret_cast<void**>(&printer))))
      return false;
    printer->Release();
    // Made by this program, not by a registered server: its code is this program's.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<LPCWSTR*>(printer), &module);
    if (module != GetModuleHandleW(nullptr)) return false;
    object = static_cast<OposPrinter*>(printer);
    return true;
  }

  OposPrinter* object = nullptr;
};

}  // namespace printertest
