#pragma once
// The objects of a lifetime program that runs through its own service objects, built on the port
// and device layer that never frees a device, port or port reader but fills it with a poison
// pattern and counts every later entry into one. The objects are made by class id through COM
// from the factories this program registers. Included by one file of each such program.
#include "lifetime.h"

#include "mdevice.h"
#include "module.h"
#include "msync.h"
#include "objectmap.h"
#include "oposdrawer.h"
#include "poison.h"
#include "poisonlayer.h"
#include "pravex.h"

namespace lifetime {

namespace {

// The class factories of this program's printer and drawer, registered with COM for the run.
class Factories : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const CLSID* clsid : {&CLSID_OposPrinter, &CLSID_OposDrawer}) {
      IUnknown* factory = nullptr;
      ASSERT_EQ(pravexGetClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(&factory)),
                S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                      &cookie),
                S_OK);
      factory->Release();
      cookies_.push_back(cookie);
    }
  }
  void TearDown() override {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    cookies_.clear();
  }

 private:
  std::vector<DWORD> cookies_;
};

Factories* const g_factories = [] {
  Factories* factories = new Factories;
  ::testing::AddGlobalTestEnvironment(factories);
  return factories;
}();

// Whether the object's code is this program's, not the registered server's.
bool madeHere(const LateBound& object) {
  if (!object) return false;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     *reinterpret_cast<LPCWSTR*>(object.get()), &module);
  return module == GetModuleHandleW(nullptr);
}

// Through COM, which finds this program's factories in the apartment that registered them; in
// another apartment COM knows only the registered server, so the factory is asked directly.
LateBound madeByThisProgram(REFCLSID clsid) {
  LateBound object = LateBound::create(clsid);
  if (madeHere(object)) return object;
  object = LateBound::create(clsid, &pravexGetClassObject);
  if (!madeHere(object)) object.reset();
  return object;
}

}  // namespace

LateBound makePrinter() { return madeByThisProgram(CLSID_OposPrinter); }
LateBound makeDrawer() { return madeByThisProgram(CLSID_OposDrawer); }

}  // namespace lifetime
