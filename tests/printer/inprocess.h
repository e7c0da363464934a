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

using devicetest::ChangedIntervals;
using devicetest::QuickNoAnswer;
using devicetest::shortenIntervals;

// The class factory of one of this program's classes, registered for the whole run.
class InProcessServer : public ::testing::Environment {
 public:
  explicit InProcessServer(const CLSID& clsid) : clsid_(clsid) {}
  void SetUp() override {
    IUnknown* factory = nullptr;
    ASSERT_EQ(pravexGetClassObject(clsid_, IID_IUnknown, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(clsid_, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    factory->Release();
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

 private:
  CLSID clsid_;
  DWORD cookie_ = 0;
};

inline ::testing::Environment* const g_inProcessServer =
    ::testing::AddGlobalTestEnvironment(new InProcessServer(CLSID_OposPrinter));

// Whether the COM object's code is this program's, not a registered server's.
inline bool madeByThisProgram(IUnknown* object) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     *reinterpret_cast<LPCWSTR*>(object), &module);
  return module == GetModuleHandleW(nullptr);
}

// A printer object made by this program's factory, with its C++ object at hand.
class LocalPrinter : public PrinterObject {
 public:
  bool create() {
    if (!PrinterObject::create(CLSID_OposPrinter)) return false;
    IOposPrinter* printer = nullptr;
    if (FAILED(so.get()->QueryInterface(IID_IOposPrinter, reinterpret_cast<void**>(&printer))))
      return false;
    printer->Release();
    if (!madeByThisProgram(printer)) return false;
    object = static_cast<OposPrinter*>(printer);
    return true;
  }

  OposPrinter* object = nullptr;
};

}  // namespace printertest
