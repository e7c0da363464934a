// The drawer object of the registered server as control objects call it: its dispatch ids
// (WaitForDrawerClose is 29) from the type information, the method's result as the call's
// result, the methods the service does not support, properties it does not know, and the
// control object's freeze of events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawertest.h"

using namespace drawertest;

namespace {

const int kAddress = 187;  // 127.0.0.187
// The two interface ids differ only in their first field; the drawer object must answer the
// drawer's and refuse the printer's.
const GUID kPrinterIid = {0x9D4C2711, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};
const GUID kDrawerIid = {0x9D4C2721, 0x3B6E, 0x4A91, {0x8C, 0x2D, 0x5E, 0x07, 0xF1, 0x9A, 0x62, 0xB4}};

// Each test gets its own simulated ZEB-M40 printer served over TCP at address 187, a printer entry
// for it and a drawer entry whose "Uses" names that printer entry.
class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated drawer is closed before the object exists, so WaitForDrawerClose returns at
    // once and the first status update is kDrawerClosed.
    printer.setDrawerOpen(false);
    ASSERT_TRUE(d.create()) << std::hex << d.so.lastHr();
  }

  printersim::Printer printer{"ZEB-M40"};
  printersim::TcpServer tcp{printer, kAddress};
  TestRegKey printerKey = printertest::printerEntry("ZEB-M40", Line::Tcp, kAddress, L"CdCallsPtr");
  TestRegKey entry = drawerEntry(printerKey);
  DrawerObject d;
};

TEST_F(Calls, DispatchIdsComeFromTheTypeInformation) {
  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  const std::vector<Name> names = {
      {L"OpenService", 1},         {L"Close", 2},
      {L"ClaimDevice", 3},         {L"ReleaseDevice", 4},
      {L"CheckHealth", 5},         {L"DirectIO", 6},
      {L"ResetStatistics", 7},     {L"RetrieveStatistics", 8},
      {L"UpdateStatistics", 9},    {L"CompareFirmwareVersion", 10},
      {L"UpdateFirmware", 11},     {L"COFreezeEvents", 12},
      {L"GetOpenResult", 13},      {L"GetPropertyNumber", 14},
      {L"SetPropertyNumber", 15},  {L"GetPropertyString", 16},
      {L"SetPropertyString", 17},  {L"OpenDrawer", 18},
      {L"WaitForDrawerClose", 29},
  };
  // The ids are not one run: OpenDrawer is 18 and WaitForDrawerClose is 29, so each name is
  // checked against its own id.
  for (const Name& n : names) EXPECT_EQ(d.so.dispId(n.name), n.id) << narrow(n.name);
  // Names ignore case, as control objects may write them.
  EXPECT_EQ(d.so.dispId(L"waitfordrawerclose"), 29);
  // Printer members are absent from the drawer's type information, so their lookup yields
  // DISPID_UNKNOWN.
  EXPECT_EQ(d.so.dispId(L"PrintNormal"), DISPID_UNKNOWN);
  EXPECT_EQ(d.so.dispId(L"ClearOutput"), DISPID_UNKNOWN);

  ITypeInfo* info = nullptr;
  // The type information at index 0 must describe the drawer interface, not the printer's.
  ASSERT_EQ(d.so.get()->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, kDrawerIid));
  info->ReleaseTypeAttr(attr);
  info->Release();

  // The out pointer is preset to a non-null value, so the refused query has to clear it, as the
  // check after it shows.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(d.so.get()->QueryInterface(kDrawerIid, &out), S_OK);
  // A successful QueryInterface adds a reference; it is released here so the object's count stays
  // balanced.
  static_cast<IUnknown*>(out)->Release();
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(d.so.get()->QueryInterface(kPrinterIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // Invoked by its id, the method runs.
  ASSERT_EQ(d.open(entry), 0);
  ASSERT_EQ(d.enable(), 0);
  // The call goes straight to id 29 with no name lookup, and the method's ResultCode comes back as
  // the invoke's VT_I4 result.
  testsupport::Variant rc = d.so.invoke(29, DISPATCH_METHOD, {1000, 1000, 0, 50});
  EXPECT_EQ(d.so.lastHr(), S_OK);
  EXPECT_EQ(rc.vt(), VT_I4);
  EXPECT_EQ(rc.asLong(), 0) << "the drawer is closed";
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Calls, ResultsUnsupportedMethodsAndUnknownProperties) {
  testsupport::Variant rc = d.so.call(L"OpenService", {L"CashDrawer", entry.name(), d.co});
  EXPECT_EQ(d.so.lastHr(), S_OK);
  EXPECT_EQ(rc.vt(), VT_I4);
  EXPECT_EQ(rc.asLong(), 0);
  // OpenDrawer takes no parameters, so dispatch itself rejects the extra argument before the
  // method runs.
  d.so.call(L"OpenDrawer", {1});
  EXPECT_EQ(d.so.lastHr(), DISP_E_BADPARAMCOUNT);
  ASSERT_EQ(d.close(), 0);

  // Closed, so any state check would answer 101.
  BSTR buffer = SysAllocString(L"<caller's buffer>");
  // The object is closed, yet the answer is 106, not 101: the refusal comes before any state
  // check, and the caller's by-reference string comes back null.
  EXPECT_EQ(d.so.call(L"RetrieveStatistics", {testsupport::Arg::ref(&buffer)}).asLong(), 106);
  EXPECT_EQ(buffer, nullptr);
  SysFreeString(buffer);
  long result = 0;
  EXPECT_EQ(d.so.call(L"CompareFirmwareVersion", {L"fw.bin", testsupport::Arg::ref(&result)})
                .asLong(),
            106);
  // The by-reference result is written (5) even though the call is refused.
  EXPECT_EQ(result, 5);
  EXPECT_EQ(d.so.call(L"ResetStatistics", {L""}).asLong(), 106);
  EXPECT_EQ(d.so.call(L"UpdateStatistics", {L""}).asLong(), 106);
  EXPECT_EQ(d.so.call(L"UpdateFirmware", {L"fw.bin"}).asLong(), 106);
  long data = 3;
  BSTR text = SysAllocString(L"x");
  EXPECT_EQ(d.so.call(L"DirectIO", {1, testsupport::Arg::ref(&data), testsupport::Arg::ref(&text)})
                .asLong(),
            106);
  SysFreeString(text);
  // The ResultCode property matches the last refused call.
  EXPECT_EQ(d.so.resultCode(), 106);

  ASSERT_EQ(d.open(entry), 0);
  // Unknown indexes read 0 or "[Error]" and leave ResultCode alone; setting one is refused.
  EXPECT_EQ(d.so.getNumber(123456), 0);
  EXPECT_EQ(d.so.getString(1008013), L"[Error]");
  EXPECT_EQ(d.so.resultCode(), 0);
  EXPECT_EQ(d.so.setNumber(123456, 1), 106);
  EXPECT_EQ(d.so.setString(1000003, L"x"), 106);
  // Index 11 refuses 3 with 106 but takes 2, which then reads back.
  EXPECT_EQ(d.so.setNumber(11, 3), 106) << "BinaryConversion 3";
  EXPECT_EQ(d.so.setNumber(11, 2), 0);
  EXPECT_EQ(d.so.getNumber(11), 2);
  // Before CheckHealth runs, its text property holds a fixed message.
  EXPECT_EQ(d.so.getString(kCheckHealthText), L"CheckHealth has not run");
  EXPECT_EQ(d.close(), 0);
}

TEST_F(Calls, TheControlObjectFreezesEvents) {
  ASSERT_EQ(d.open(entry), 0);
  // Freezing before the enable holds back the closed state that enabling produces.
  EXPECT_EQ(d.so.call(L"COFreezeEvents", {true}).asLong(), 0);
  ASSERT_EQ(d.enable(), 0);
  // The state is queued, not raised, while frozen.
  testsupport::pumpFor(300);
  EXPECT_TRUE(d.statusUpdates().empty());
  // Thawing delivers exactly the one queued update, checked next.
  EXPECT_EQ(d.so.call(L"COFreezeEvents", {false}).asLong(), 0);
  ASSERT_TRUE(d.waitForStatusUpdates(1));
  EXPECT_EQ(d.statusUpdates(), std::vector<long>{kDrawerClosed});
  EXPECT_EQ(d.close(), 0);
}

}  // namespace
