// The registered COM server: its registry entries one by one, an audit of the type library
// against the interfaces' published layout, its entry points, and the printer object's IDispatch
// as control objects call it (the method's result as the call's result, [in, out] buffers, the
// methods the service does not support).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printertest.h"

using namespace printertest;

namespace {

// kLibId and kLibGuid hold the same identifier, and so do kPrinterClsid and kPrinterClass. The
// text form is for registry key paths and the GUID form is for COM calls, so a change to one must
// be made to its twin.
const wchar_t* const kLibId = L"{9D4C2700-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kPrinterClsid = L"{9D4C2710-3B6E-4A91-8C2D-5E07F19A62B4}";
const wchar_t* const kAppId = L"{9D4C2790-3B6E-4A91-8C2D-5E07F19A62B4}";
const GUID kLibGuid = {0x9D4C2700, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};
const GUID kPrinterIid = {0x9D4C2711, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};
const GUID kDrawerIid = {0x9D4C2721, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};
const GUID kPrinterClass = {0x9D4C2710, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};
const GUID kDrawerClass = {0x9D4C2720, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};

// A value under HKEY_CLASSES_ROOT: found flag and text.
std::pair<bool, std::wstring> classesValue(const std::wstring& key, const wchar_t* name = nullptr) {
  // The byte count leaves one wchar_t spare, so the text read back always has room for its
  // terminator. A value too long for the buffer makes RegGetValueW fail, and the pair then says
  // "not found".
  wchar_t data[1024] = {};
  DWORD bytes = sizeof data - sizeof(wchar_t);
  // RRF_RT_REG_SZ accepts only plain string values, so a value of any other type is also reported
  // as not found. A null name reads the key's default value.
  LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes);
  if (rc != ERROR_SUCCESS) return {false, L""};
  return {true, data};
}

// Only tests whether the key under HKEY_CLASSES_ROOT can be opened for reading. The handle is
// closed at once, so repeated checks hold nothing open.
bool keyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// ---- registry entries -----------------------------------------------------------------------

struct KeyValue {
  std::wstring key;
  // The name of a value under key, as RegGetValueW takes it.
  const wchar_t* name;  // nullptr: the default value
  std::wstring value;
};

// Each row is checked on its own, so a failure names the key and value through the trace. A value
// that is missing, or longer than the 1023-character buffer, fails the ASSERT and stops the test.
TEST(Server, RegistryEntriesOneByOne) {
  const std::wstring clsidKey = std::wstring(L"CLSID\\") + kPrinterClsid;
  const std::vector<KeyValue> values = {
      {L"VELK.OPOS.Printer.1", nullptr, L"VELK OPOS Printer"},
      {L"VELK.OPOS.Printer.1\\CLSID", nullptr, kPrinterClsid},
      {L"VELK.OPOS.Printer", nullptr, L"VELK OPOS Printer"},
      {L"VELK.OPOS.Printer\\CLSID", nullptr, kPrinterClsid},
      {L"VELK.OPOS.Printer\\CurVer", nullptr, L"VELK.OPOS.Printer.1"},
      {clsidKey, nullptr, L"VELK OPOS Printer"},
      {clsidKey + L"\\ProgID", nullptr, L"VELK.OPOS.Printer.1"},
      {clsidKey + L"\\VersionIndependentProgID", nullptr, L"VELK.OPOS.Printer"},
      {clsidKey + L"\\InprocServer32", nullptr, serverFile()},
      {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsidKey + L"\\TypeLib", nullptr, kLibId},
      {std::wstring(L"AppID\\") + kAppId, nullptr, L"Pravex"},
      {L"AppID\\Pravex.DLL", L"AppID", kAppId},
      {std::wstring(L"TypeLib\\") + kLibId + L"\\1.0", nullptr, L"Pravex 1.0 Type Library"},
  };
  for (const KeyValue& v : values) {
    // The label is the key path, followed by the value name when one is given.
    SCOPED_TRACE(narrow(v.key) + (v.name ? " " + narrow(v.name) : std::string()));
    auto found = classesValue(v.key, v.name);
    ASSERT_TRUE(found.first);
    // TRUE makes the ordinal comparison ignore case. GUID text and file paths then match whatever
    // letter case the server wrote.
    EXPECT_TRUE(CompareStringOrdinal(found.second.c_str(), -1, v.value.c_str(), -1, TRUE) ==
                CSTR_EQUAL)
        << narrow(found.second);
  }
  // Only the key's presence matters here; it has no value to check.
  EXPECT_TRUE(keyExists(clsidKey + L"\\Programmable"));
  // The type library points at the server file.
  auto tlb = classesValue(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\0\\win32");
  ASSERT_TRUE(tlb.first);
  EXPECT_TRUE(CompareStringOrdinal(tlb.second.c_str(), -1, serverFile().c_str(), -1, TRUE) ==
              CSTR_EQUAL);
  // Both interfaces are known to COM, so that calls can cross apartments.
  for (const GUID* iid : {&kPrinterIid, &kDrawerIid}) {
    wchar_t text[40];
    // The braced GUID text is 38 characters plus its terminator, which fits the 40-character
    // buffer.
    StringFromGUID2(*iid, text, 40);
    EXPECT_TRUE(keyExists(std::wstring(L"Interface\\") + text)) << narrow(text);
  }
  CLSID clsid;
  // The ProgID must resolve through the registry to the printer class, and not merely to some
  // class.
  ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kPrinterClass));
}

// ---- type library audit ---------------------------------------------------------------------

// The published layout of one method: its dispatch id, name and parameters, and which of them
// are [in, out] (a caller's buffer that comes back changed) and which [out] only. The last
// pointer of every method but the two setters is its [out, retval] result.
struct Method {
  // The dispatch id the method must carry in both the vtable part and the dispatch part.
  DISPID id;
  const wchar_t* name;
  std::vector<const wchar_t*> params;
  // Zero-based positions into params. For example, DirectIO's {1, 2} marks pData and pString as
  // [in, out].
  std::vector<int> inOut = {};
  std::vector<int> outOnly = {};
  // False for the two setters. Their last parameter is then checked as a plain input rather than
  // as [out, retval].
  bool retval = true;
};

// The order is the vtable order. Entry i is expected at slot 7 + i, so inserting a row moves every
// later slot.
const std::vector<Method> kPrinterMethods = {
    {1, L"OpenService", {L"DeviceClass", L"DeviceName", L"pDispatch", L"pRC"}},
    {2, L"Close", {L"pRC"}},
    {3, L"ClaimDevice", {L"Timeout", L"pRC"}},
    {4, L"ReleaseDevice", {L"pRC"}},
    {5, L"CheckHealth", {L"Level", L"pRC"}},
    {6, L"ClearOutput", {L"pRC"}},
    {7, L"DirectIO", {L"Command", L"pData", L"pString", L"pRC"}, {1, 2}},
    {8, L"ResetStatistics", {L"StatisticsBuffer", L"pRC"}},
    {9, L"RetrieveStatistics", {L"pStatisticsBuffer", L"pRC"}, {0}},
    {10, L"UpdateStatistics", {L"StatisticsBuffer", L"pRC"}},
    {11, L"CompareFirmwareVersion", {L"FirmwareFileName", L"pResult", L"pRC"}, {}, {1}},
    {12, L"UpdateFirmware", {L"FirmwareFileName", L"pRC"}},
    {13, L"COFreezeEvents", {L"Freeze", L"pRC"}},
    {14, L"GetOpenResult", {L"pRC"}},
    {15, L"GetPropertyNumber", {L"PropIndex", L"pNumber"}},
    {16, L"SetPropertyNumber", {L"PropIndex", L"Number"}, {}, {}, false},
    {17, L"GetPropertyString", {L"PropIndex", L"pString"}},
    {18, L"SetPropertyString", {L"PropIndex", L"String"}, {}, {}, false},
    {19, L"PrintNormal", {L"Station", L"Data", L"pRC"}},
    {20, L"PrintImmediate", {L"Station", L"Data", L"pRC"}},
    {21, L"PrintTwoNormal", {L"Stations", L"Data1", L"Data2", L"pRC"}},
    {22, L"RotatePrint", {L"Station", L"Rotation", L"pRC"}},
    {23, L"SetLogo", {L"Location", L"Data", L"pRC"}},
    {24, L"TransactionPrint", {L"Station", L"Control", L"pRC"}},
    {25, L"ValidateData", {L"Station", L"Data", L"pRC"}},
    {26, L"CutPaper", {L"Percentage", L"pRC"}},
    {27, L"MarkFeed", {L"Type", L"pRC"}},
    {28, L"PrintBarCode",
     {L"Station", L"Data", L"Symbology", L"Height", L"Width", L"Alignment", L"TextPosition", L"pRC"}},
    {29, L"PrintBitmap", {L"Station", L"FileName", L"Width", L"Alignment", L"pRC"}},
    {30, L"SetBitmap", {L"BitmapNumber", L"Station", L"FileName", L"Width", L"Alignment", L"pRC"}},
    {31, L"PrintMemoryBitmap", {L"Station", L"Data", L"Type", L"Width", L"Alignment", L"pRC"}},
    {32, L"BeginInsertion", {L"Timeout", L"pRC"}},
    {33, L"EndInsertion", {L"pRC"}},
    {34, L"BeginRemoval", {L"Timeout", L"pRC"}},
    {35, L"EndRemoval", {L"pRC"}},
    {36, L"ChangePrintSide", {L"Side", L"pRC"}},
    {37, L"ClearPrintArea", {L"pRC"}},
    {38, L"PageModePrint", {L"Control", L"pRC"}},
    {39, L"DrawRuledLine",
     {L"Station", L"PositionList", L"LineDirection", L"LineWidth", L"LineStyle", L"LineColor",
      L"pRC"}},
};

// The dispatch ids need not be consecutive: WaitForDrawerClose sits in the 19th slot but carries
// id 29. Slot order and id are therefore checked separately.
const std::vector<Method> kDrawerMethods = {
    {1, L"OpenService", {L"DeviceClass", L"DeviceName", L"pDispatch", L"pRC"}},
    {2, L"Close", {L"pRC"}},
    {3, L"ClaimDevice", {L"Timeout", L"pRC"}},
    {4, L"ReleaseDevice", {L"pRC"}},
    {5, L"CheckHealth", {L"Level", L"pRC"}},
    {6, L"DirectIO", {L"Command", L"pData", L"pString", L"pRC"}, {1, 2}},
    {7, L"ResetStatistics", {L"StatisticsBuffer", L"pRC"}},
    {8, L"RetrieveStatistics", {L"pStatisticsBuffer", L"pRC"}, {0}},
    {9, L"UpdateStatistics", {L"StatisticsBuffer", L"pRC"}},
    {10, L"CompareFirmwareVersion", {L"FirmwareFileName", L"pResult", L"pRC"}, {}, {1}},
    {11, L"UpdateFirmware", {L"FirmwareFileName", L"pRC"}},
    {12, L"COFreezeEvents", {L"Freeze", L"pRC"}},
    {13, L"GetOpenResult", {L"pRC"}},
    {14, L"GetPropertyNumber", {L"PropIndex", L"pNumber"}},
    {15, L"SetPropertyNumber", {L"PropIndex", L"Number"}, {}, {}, false},
    {16, L"GetPropertyString", {L"PropIndex", L"pString"}},
    {17, L"SetPropertyString", {L"PropIndex", L"String"}, {}, {}, false},
    {18, L"OpenDrawer", {L"pRC"}},
    {29, L"WaitForDrawerClose", {L"BeepTimeout", L"BeepFrequency", L"BeepDuration", L"BeepDelay", L"pRC"}},
};

// Returns an empty string when GetDocumentation fails or the member has no help string. Both BSTRs
// are freed on every path, and freeing a null BSTR does nothing.
std::wstring docString(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr, doc = nullptr;
  std::wstring out;
  if (SUCCEEDED(info->GetDocumentation(id, &name, &doc, nullptr, nullptr)) && doc) out = doc;
  SysFreeString(name);
  SysFreeString(doc);
  return out;
}

// The interface (vtable) part of a dual interface's type information.
ITypeInfo* vtablePart(ITypeInfo* dispatchInfo) {
  HREFTYPE ref = 0;
  ITypeInfo* vtable = nullptr;
  // Index -1 on a dual interface's dispatch type info refers to its interface (vtable)
  // counterpart. If either call fails, vtable stays null, and the caller's ASSERT_NE stops the
  // audit.
  if (SUCCEEDED(dispatchInfo->GetRefTypeOfImplType(-1, &ref))) dispatchInfo->GetRefTypeInfo(ref, &vtable);
  return vtable;
}

void auditInterface(ITypeLib* lib, REFGUID iid, const wchar_t* help,
                    const std::vector<Method>& methods) {
  ITypeInfo* info = nullptr;
  // For a dual interface's IID, GetTypeInfoOfGuid gives the dispatch part, which is why
  // TKIND_DISPATCH is expected below.
  ASSERT_EQ(lib->GetTypeInfoOfGuid(iid, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Dual, not extensible, OLE automation, dispatchable: the interface part says all four, the
  // dispatch part all but OLE automation, which only a vtable can be.
  const WORD wanted = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                      TYPEFLAG_FDISPATCHABLE;
  const WORD dispatchWanted = wanted & ~TYPEFLAG_FOLEAUTOMATION;
  EXPECT_EQ(attr->wTypeFlags & dispatchWanted, dispatchWanted);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(docString(info, MEMBERID_NIL), help);

  ITypeInfo* vtable = vtablePart(info);
  ASSERT_NE(vtable, nullptr);
  ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->wTypeFlags & wanted, wanted);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  // cFuncs counts only the interface's own methods, not those of IUnknown or IDispatch. The table
  // must therefore list every method, with none missing and none extra.
  ASSERT_EQ(attr->cFuncs, methods.size());
  vtable->ReleaseTypeAttr(attr);

  for (size_t i = 0; i < methods.size(); ++i) {
    const Method& m = methods[i];
    SCOPED_TRACE(narrow(m.name));
    FUNCDESC* f = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(static_cast<UINT>(i), &f), S_OK);
    // After the seven slots of IUnknown and IDispatch, in the published order.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    EXPECT_EQ(f->memid, m.id);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(f->cParams, static_cast<SHORT>(m.params.size()));

    BSTR names[16] = {};
    UINT count = 0;
    // Names are read from the vtable part, which is expected to list the [out, retval] parameter
    // as well. The longest entry, PrintBarCode, needs 9 of the 16 slots.
    ASSERT_EQ(vtable->GetNames(f->memid, names, 16, &count), S_OK);
    ASSERT_EQ(count, m.params.size() + 1);
    EXPECT_STREQ(names[0], m.name);
    for (size_t k = 0; k < m.params.size(); ++k) {
      SCOPED_TRACE(narrow(m.params[k]));
      EXPECT_STREQ(names[k + 1], m.params[k]);
      // The cases are tried in order: the retval result, then [in, out], then [out] only, then
      // plain input. For DirectIO, k = 3 must be out|retval, k = 1 and 2 must be in|out, and k = 0
      // must carry neither out nor retval. A plain input is not required to set FIN.
      const USHORT flags = f->lprgelemdescParam[k].paramdesc.wParamFlags;
      const bool last = k + 1 == m.params.size();
      bool inOut = false, outOnly = false;
      for (int p : m.inOut) inOut |= static_cast<size_t>(p) == k;
      for (int p : m.outOnly) outOnly |= static_cast<size_t>(p) == k;
      if (last && m.retval)
        EXPECT_EQ(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                  PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
      else if (inOut)
        EXPECT_EQ(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                  PARAMFLAG_FIN | PARAMFLAG_FOUT);
      else if (outOnly)
        EXPECT_EQ(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL), PARAMFLAG_FOUT);
      else
        EXPECT_EQ(flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL), 0);
    }
    // All count names are freed, the method name included, before the next function description is
    // read.
    for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
    vtable->ReleaseFuncDesc(f);
  }

  // Names resolve to the published dispatch ids through the dispatch part too.
  for (const Method& m : methods) {
    // GetIDsOfNames takes a non-const array of names, so the table's literal is cast.
    LPOLESTR name = const_cast<LPOLESTR>(m.name);
    MEMBERID id = 0;
    // This lookup goes through the dispatch part (info), not the vtable part audited above. Both
    // views must agree on every id.
    EXPECT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK) << narrow(m.name);
    EXPECT_EQ(id, m.id) << narrow(m.name);
  }
  vtable->Release();
  info->Release();
}

// A coclass's first implemented type is expected to be its default interface. The check covers
// both the interface's GUID and the IMPLTYPEFLAG_FDEFAULT flag.
void auditClass(ITypeLib* lib, REFGUID clsid, const wchar_t* help, REFGUID defaultIid) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(clsid, &info), S_OK);
  EXPECT_EQ(docString(info, MEMBERID_NIL), help);
  HREFTYPE ref = 0;
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* iface = nullptr;
  ASSERT_EQ(info->GetRefTypeInfo(ref, &iface), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(iface->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, defaultIid));
  iface->ReleaseTypeAttr(attr);
  INT flags = 0;
  EXPECT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
  iface->Release();
  info->Release();
}

TEST(Server, TypeLibraryAudit) {
  ITypeLib* lib = nullptr;
  // The library is found through the TypeLib registry entries for version 1.0 with lcid 0, so this
  // test depends on the keys checked in RegistryEntriesOneByOne.
  ASSERT_EQ(LoadRegTypeLib(kLibGuid, 1, 0, 0, &lib), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and help string rather than those of a type in it.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"PravexLib");
  EXPECT_STREQ(doc, L"Pravex 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(doc);

  {
    SCOPED_TRACE("IOposPrinter");
    auditInterface(lib, kPrinterIid, L"IOposPrinter Interface", kPrinterMethods);
  }
  {
    SCOPED_TRACE("IOposDrawer");
    auditInterface(lib, kDrawerIid, L"IOposDrawer Interface", kDrawerMethods);
  }
  auditClass(lib, kPrinterClass, L"VELK OPOS Printer", kPrinterIid);
  auditClass(lib, kDrawerClass, L"VELK OPOS Drawer", kDrawerIid);
  lib->Release();
}

// The live object must hand out the printer interface's type information and no other, and it must
// resolve names exactly as the type library does.
TEST(Server, ObjectAnswersFromTheSameTypeInformation) {
  LateBound so = LateBound::create(kProgId);
  ASSERT_TRUE(so) << std::hex << so.lastHr();
  UINT count = 0;
  EXPECT_EQ(so.get()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(so.get()->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, kPrinterIid));
  info->ReleaseTypeAttr(attr);
  info->Release();
  // The object offers a single type info, so index 1 is out of range.
  EXPECT_EQ(so.get()->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);

  for (const Method& m : kPrinterMethods) EXPECT_EQ(so.dispId(m.name), m.id) << narrow(m.name);
  // A name that exists only on the drawer interface must not resolve on the printer object.
  EXPECT_EQ(so.dispId(L"WaitForDrawerClose"), DISPID_UNKNOWN);

  // The pointer is preset to a non-null value so that the failing calls below prove QueryInterface
  // clears it, as COM requires.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(so.get()->QueryInterface(kPrinterIid, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(so.get()->QueryInterface(kDrawerIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(so.get()->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// ---- entry points ---------------------------------------------------------------------------

TEST(Server, EntryPoints) {
  // Loading the server here adds a module reference of this test's own. That reference is given
  // back with FreeLibrary at the end.
  HMODULE server = LoadLibraryW(serverFile().c_str());
  ASSERT_NE(server, nullptr);
  auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
  auto canUnloadNow = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_NE(GetProcAddress(server, "DllRegisterServer"), nullptr);
  EXPECT_NE(GetProcAddress(server, "DllUnregisterServer"), nullptr);

  // Once loaded, the server stays until the process ends (an unload would leave the runtime's
  // state behind): it never says it may go, with or without objects and locks.
  IClassFactory* factory = nullptr;
  // A null class id is not served, and the factory pointer is not used after this call.
  EXPECT_EQ(getClassObject(GUID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "loaded for good";

  ASSERT_EQ(getClassObject(kPrinterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a class factory is held";
  // Any non-null outer unknown asks for aggregation. The factory itself is simply a convenient one
  // to pass.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  IDispatch* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  // The lock outlives the factory that took it. That is why a second factory has to be fetched
  // below to release it.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "an object and a lock";
  object->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a lock";
  ASSERT_EQ(getClassObject(kPrinterClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "nothing held, still loaded for good";

  // Neither this program's reference nor COM's going unloads it.
  FreeLibrary(server);
  // CoFreeUnusedLibraries would unload the DLL only if DllCanUnloadNow allowed it, and here it
  // never does.
  CoFreeUnusedLibraries();
  HMODULE still = nullptr;
  // The UNCHANGED_REFCOUNT flag lets the lookup add no reference of its own. The same handle
  // coming back means the module is still mapped where it was first loaded.
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 serverFile().c_str(), &still));
  EXPECT_EQ(still, server);
}

// ---- calls as control objects make them ------------------------------------------------------

class Calls : public ::testing::Test {
 protected:
  // The object is created but never opened. Tests that need an opened service open it themselves.
  void SetUp() override { ASSERT_TRUE(p.create()) << std::hex << p.so.lastHr(); }

  // Members are built in declaration order: the simulated printer first, then the TCP server that
  // serves it, then the registry entry that points at the same address, 66. They are destroyed in
  // reverse order, so the server stops before the printer goes.
  printersim::Printer printer{"ZEB-M30"};
  printersim::TcpServer tcp{printer, 66};
  TestRegKey entry = printerEntry("ZEB-M30", Line::Tcp, 66, L"PtrCalls");
  PrinterObject p;
};

TEST_F(Calls, ResultIsTheCallsResult) {
  // Every method's result comes back as the call's result, with no argument for it.
  testsupport::Variant rc = p.so.call(L"OpenService", {L"POSPrinter", entry.name(), p.co});
  EXPECT_EQ(p.so.lastHr(), S_OK);
  EXPECT_EQ(rc.vt(), VT_I4);
  EXPECT_EQ(rc.asLong(), 0);
  // GetOpenResult also comes back as the call's own result, here 0 after a successful open.
  EXPECT_EQ(p.so.call(L"GetOpenResult").asLong(), 0);
  // Too many or too few arguments do not reach the method.
  p.so.call(L"ClaimDevice", {1000, 2000, 3000});
  EXPECT_EQ(p.so.lastHr(), DISP_E_BADPARAMCOUNT);
  // With no argument at all, only a failure is required, not a particular code.
  p.so.call(L"ClaimDevice");
  EXPECT_NE(p.so.lastHr(), S_OK);
  // The Claimed property still reading 0 shows that neither malformed call reached ClaimDevice.
  EXPECT_EQ(p.so.getNumber(kClaimed), 0);
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Calls, UnsupportedMethodsAnswer106WithoutAStateCheck) {
  // Closed, so any state check would answer 101.
  BSTR buffer = SysAllocString(L"<caller's buffer>");
  // The buffer goes in by reference. The service answers 106 and sets the caller's string to null.
  EXPECT_EQ(p.so.call(L"RetrieveStatistics", {testsupport::Arg::ref(&buffer)}).asLong(), 106);
  EXPECT_EQ(buffer, nullptr) << "the statistics text is null";
  // Freeing the now-null BSTR does nothing.
  SysFreeString(buffer);
  long result = 0;
  EXPECT_EQ(p.so.call(L"CompareFirmwareVersion", {L"fw.bin", testsupport::Arg::ref(&result)})
                .asLong(),
            106);
  // Even though the call answers 106, the [out] result is written as 5.
  EXPECT_EQ(result, 5);
  EXPECT_EQ(p.so.call(L"ResetStatistics", {L""}).asLong(), 106);
  EXPECT_EQ(p.so.call(L"UpdateStatistics", {L""}).asLong(), 106);
  EXPECT_EQ(p.so.call(L"UpdateFirmware", {L"fw.bin"}).asLong(), 106);
  EXPECT_EQ(p.so.call(L"DrawRuledLine", {2, L"0,100", 1, 2, 1, 1}).asLong(), 106);
  // The ResultCode property follows the last call, DrawRuledLine, and the extended code stays 0.
  EXPECT_EQ(p.so.resultCode(), 106);
  EXPECT_EQ(p.so.resultCodeExtended(), 0);
}

TEST_F(Calls, SlipAndPageModeMethodsAnswer106OnlyWhenEnabled) {
  struct Call {
    const wchar_t* name;
    std::vector<long> args;
  };
  const std::vector<Call> calls = {
      {L"BeginInsertion", {1000}}, {L"EndInsertion", {}},    {L"BeginRemoval", {1000}},
      {L"EndRemoval", {}},         {L"ChangePrintSide", {1}}, {L"ClearPrintArea", {}},
      {L"PageModePrint", {1}},
  };
  // Each listed method takes at most one argument, so only c.args[0] is ever passed.
  auto callAll = [&](long expected) {
    for (const Call& c : calls) {
      long rc = c.args.empty() ? p.so.call(c.name).asLong()
                               : p.so.call(c.name, {c.args[0]}).asLong();
      EXPECT_EQ(rc, expected) << narrow(c.name);
    }
  };
  // The answer follows the device state: 101 while closed, 103 when opened but not claimed, 105
  // when claimed but disabled, and 106 only once enabled.
  callAll(101);
  ASSERT_EQ(p.open(entry), 0);
  callAll(103);
  ASSERT_EQ(p.claim(), 0);
  callAll(105);
  ASSERT_EQ(p.enable(), 0);
  callAll(106);
  EXPECT_EQ(p.close(), 0);
}

TEST_F(Calls, PropertiesBeforeTheyExist) {
  // Any index the service does not know reads 0 or "[Error]" and leaves ResultCode alone.
  ASSERT_EQ(p.open(entry), 0);
  EXPECT_EQ(p.claim(), 0);
  // Unknown indexes, numeric or string, read back as 0 or "[Error]".
  EXPECT_EQ(p.so.getNumber(123456), 0);
  EXPECT_EQ(p.so.getString(1008013), L"[Error]");
  EXPECT_EQ(p.so.resultCode(), 0);
  // Setting one is refused once the device is enabled, with the state's code before.
  EXPECT_EQ(p.so.setNumber(123456, 1), 105);
  ASSERT_EQ(p.enable(), 0);
  EXPECT_EQ(p.so.setNumber(123456, 1), 106);
  EXPECT_EQ(p.so.setString(1008001, L"x"), 106);
  // The common ones are the base's.
  EXPECT_EQ(p.so.setNumber(kPowerNotify, 1), 106) << "not while enabled";
  ASSERT_EQ(p.enable(false), 0);
  // Once the device is disabled again, PowerNotify can be set, and the value reads back.
  EXPECT_EQ(p.so.setNumber(kPowerNotify, 1), 0);
  EXPECT_EQ(p.so.getNumber(kPowerNotify), 1);
  EXPECT_EQ(p.close(), 0);
}

}  // namespace
