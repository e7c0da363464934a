// The common part of the service objects: properties, state checks, the control object's members
// and how each event kind is raised at it, and the trace settings.
#include <functional>

#include "eventfixture.h"
#include "mconfig.h"
#include "mexception.h"
#include "mtrace.h"
#include "tempdir.h"

using namespace eventtest;
using mutil::EventManager;
using testsupport::kControlObjectDescription;
using testsupport::kControlObjectVersion;
using testsupport::kSOData;
using testsupport::kSOError;
using testsupport::kSOOutputComplete;
using testsupport::kSOStatusUpdate;

namespace {

// A service object that is not opened (no event thread), with a control object and, on request,
// a trace logger writing into a folder of its own.
class BaseSOTest : public ::testing::Test {
 protected:
  // Each test needs a working COM apartment before a control object is created. The fake control
  // object is then attached to the unopened service object, and every test starts with the same
  // one.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(apartment.result()));
    co = FakeControlObject::create();
    so.setControlObject(co);
  }
  void TearDown() override {
    // The control object is detached before the fixture gives up its own reference, so the service
    // object is never left pointing at a released object.
    so.setControlObject(nullptr);
    co->Release();
  }

  // The result code of verifyState, 0 when it passes.
  int verify(int flags) {
    // verifyState reports failure by throwing a heap-allocated MOposException pointer. It is
    // caught by pointer and deleted here, and only its result code is kept. Returning normally
    // maps to 0.
    try {
      so.verifyState(flags);
      return 0;
    } catch (mutil::MOposException* e) {
      int rc = e->getResultCode();
      delete e;
      return rc;
    }
  }

  // Members are destroyed in reverse order, so the apartment, declared first, outlives both the
  // service object and the control object that depend on it.
  testsupport::ComApartment apartment;
  FakeControlObject* co = nullptr;
  TestSO so;
};

}  // namespace

TEST_F(BaseSOTest, CommonPropertiesStartAsAnUnopenedServiceObjectHasThem) {
  struct Case {
    int index;
    long expected;
  };
  const Case cases[] = {
      {mutil::PIDX_Claimed, 0},        {mutil::PIDX_DataEventEnabled, 0},
      {mutil::PIDX_DeviceEnabled, 0},  {mutil::PIDX_FreezeEvents, 0},
      {mutil::PIDX_ResultCode, 0},     {mutil::PIDX_State, OPOS_S_IDLE},
      {mutil::PIDX_DataCount, 0},      {mutil::PIDX_PowerState, OPOS_PS_UNKNOWN},
      {mutil::PIDX_BinaryConversion, 0}, {mutil::PIDX_CapPowerReporting, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The sentinel -12345 shows whether the getter wrote the out parameter at all.
    long value = -12345;
    EXPECT_TRUE(so.baseGetPropertyNumber(c.index, &value));
    EXPECT_EQ(value, c.expected);
  }
  // Unknown indices return false and leave the out parameter as it was, both for a small gap (15)
  // and for an index far out of range.
  long untouched = -12345;
  EXPECT_FALSE(so.baseGetPropertyNumber(15, &untouched));
  EXPECT_FALSE(so.baseGetPropertyNumber(1000001, &untouched));
  EXPECT_EQ(untouched, -12345);

  std::wstring text;
  EXPECT_TRUE(so.baseGetPropertyString(mutil::PIDX_CheckHealthText, text));
  EXPECT_EQ(text, L"CheckHealth has not run");
  // A second read gives the same text, so reading the property does not change it.
  EXPECT_TRUE(so.baseGetPropertyString(mutil::PIDX_CheckHealthText, text));
  EXPECT_EQ(text, L"CheckHealth has not run");
  // Index 6 is not a string property, so the string getter declines it.
  EXPECT_FALSE(so.baseGetPropertyString(6, text));
}

// Setting a settable property always returns true. A rejected value is reported only through
// ResultCode 106, and the old value stays. For example, BinaryConversion 3 reads back 0 with
// ResultCode 106. AutoDisable 7 is stored as 1. PowerNotify is accepted only as 1, only with
// CapPowerReporting set, and only while the device is disabled.
TEST_F(BaseSOTest, SettablePropertiesStoreLegalValuesAndRejectOthersWith106) {
  struct Case {
    const char* name;
    std::function<void(TestSO&)> prepare;
    int index;
    long value;
    long expectedRead;  // what the property reads afterwards
    int expectedRc;     // ResultCode afterwards
  };
  const Case cases[] = {
      {"BinaryConversion 2", nullptr, mutil::PIDX_BinaryConversion, 2, 2, 0},
      {"BinaryConversion 3 left as it was", nullptr, mutil::PIDX_BinaryConversion, 3, 0, 106},
      {"BinaryConversion -1", nullptr, mutil::PIDX_BinaryConversion, -1, 0, 106},
      {"AutoDisable any non-zero", nullptr, mutil::PIDX_AutoDisable, 7, 1, 0},
      {"DataEventEnabled on", nullptr, mutil::PIDX_DataEventEnabled, 5, 1, 0},
      {"FreezeEvents on", nullptr, mutil::PIDX_FreezeEvents, 1, 1, 0},
      {"PowerNotify without power reporting", nullptr, mutil::PIDX_PowerNotify, 1, 0, 106},
      {"PowerNotify with power reporting",
       [](TestSO& s) { s.m_capPowerReporting = 1; }, mutil::PIDX_PowerNotify, 1, 1, 0},
      {"PowerNotify 2", [](TestSO& s) { s.m_capPowerReporting = 1; }, mutil::PIDX_PowerNotify, 2,
       0, 106},
      {"PowerNotify while enabled",
       [](TestSO& s) {
         s.m_capPowerReporting = 1;
         s.m_deviceEnabled = 1;
       },
       mutil::PIDX_PowerNotify, 1, 0, 106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh service object, so a value stored by one case cannot change what the
    // next case reads.
    TestSO fresh;
    if (c.prepare) c.prepare(fresh);
    EXPECT_TRUE(fresh.baseSetPropertyNumber(c.index, c.value));
    long read = -1;
    fresh.baseGetPropertyNumber(c.index, &read);
    EXPECT_EQ(read, c.expectedRead);
    EXPECT_EQ(fresh.getResultCode(), c.expectedRc);
  }
  // Claimed and ResultCode are read-only: the setter returns false instead of recording 106.
  EXPECT_FALSE(so.baseSetPropertyNumber(mutil::PIDX_Claimed, 1));
  EXPECT_FALSE(so.baseSetPropertyNumber(mutil::PIDX_ResultCode, 1));
}

// The properties are mirrored into the event manager's state bits. DataEventEnabled 0 sets
// STATE_DATA_DISABLED, and FreezeEvents 1 sets STATE_FROZEN; setting each the other way clears the
// bit.
TEST_F(BaseSOTest, FreezeAndDataPropertiesDriveTheEventManagerState) {
  EventManager& events = so.getEventManager();
  so.baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);
  EXPECT_FALSE(events.isStateSet(EventManager::STATE_DATA_DISABLED));
  so.baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 0);
  EXPECT_TRUE(events.isStateSet(EventManager::STATE_DATA_DISABLED));
  so.baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 1);
  EXPECT_TRUE(events.isStateSet(EventManager::STATE_FROZEN));
  so.baseSetPropertyNumber(mutil::PIDX_FreezeEvents, 0);
  EXPECT_FALSE(events.isStateSet(EventManager::STATE_FROZEN));
}

// The cases show the check order. First comes closed; then flag 1 (must be claimed, or
// OPOS_E_CLAIMED when not claimable); then flag 2 (must be enabled). With flags 3, an unclaimed
// device gives NOTCLAIMED, never DISABLED. Flag 2 alone does not need the claim.
TEST_F(BaseSOTest, VerifyStateAnswersTheFirstFailedCondition) {
  struct Case {
    int open, claimed, enabled;
    bool claimable;
    int flags;
    int expected;
  };
  const Case cases[] = {
      {0, 1, 1, true, 0, OPOS_E_CLOSED},      {0, 0, 0, true, 3, OPOS_E_CLOSED},
      {1, 0, 0, true, 0, 0},                  {1, 0, 0, true, 1, OPOS_E_NOTCLAIMED},
      {1, 0, 0, false, 1, OPOS_E_CLAIMED},    {1, 0, 0, true, 3, OPOS_E_NOTCLAIMED},
      {1, 1, 0, true, 2, OPOS_E_DISABLED},    {1, 1, 0, true, 3, OPOS_E_DISABLED},
      {1, 1, 1, true, 3, 0},                  {1, 0, 1, true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open " << c.open << " claimed " << c.claimed
                                    << " enabled " << c.enabled << " claimable " << c.claimable
                                    << " flags " << c.flags);
    so.m_open = c.open;
    so.m_claimed = c.claimed;
    so.m_deviceEnabled = c.enabled;
    so.claimable = c.claimable;
    // The preset 111/5 shows that verifyState resets ResultCode and ResultCodeExtended to 0,
    // whether it passes or throws.
    so.setResultCode(111, 5);
    EXPECT_EQ(verify(c.flags), c.expected);
    EXPECT_EQ(so.getResultCode(), 0);
    EXPECT_EQ(so.getResultCodeExtended(), 0);
  }
}

// Mask bits as the cases show: 0x8 needs SOStatusUpdate, 0x2 SOError and 0x4 SOOutputComplete. A
// missing requested member fails the lookup. A missing Description or Version property never fails
// it, but it skips both property reads and their trace line.
TEST_F(BaseSOTest, LookupNeedsEveryRequestedMemberButNeitherProperty) {
  struct Case {
    const char* name;
    int mask;
    std::vector<std::wstring> missing;
    bool expected;
    bool infoRead;  // both properties known: they are read and traced
  };
  const Case cases[] = {
      {"printer, all there", 0xE, {}, true, true},
      {"drawer, all there", 0x8, {}, true, true},
      {"drawer without SOStatusUpdate", 0x8, {L"SOStatusUpdate"}, false, false},
      {"printer without SOError", 0xE, {L"SOError"}, false, false},
      {"printer without SOOutputComplete", 0xE, {L"SOOutputComplete"}, false, false},
      {"drawer does not need SOError", 0x8, {L"SOError", L"SOOutputComplete"}, true, true},
      {"printer does not need SOData", 0xE, {L"SOData", L"SODirectIO"}, true, true},
      {"without ControlObjectVersion", 0xE, {L"ControlObjectVersion"}, true, false},
      {"without either property", 0x8, {L"ControlObjectVersion", L"ControlObjectDescription"}, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so the text read back contains only that case's log.
    testsupport::TempDir dir;
    FakeControlObject* fake = FakeControlObject::create();
    fake->setDescription(L"Counter printer");
    fake->setVersion(1014003);
    for (const std::wstring& name : c.missing) fake->setKnown(name, false);
    TestSO s;
    s.setControlObject(fake);
    s.m_trace = new mutil::MTrace(dir.path());
    s.m_trace->setLevel(mutil::MTraceLevel::ALL);
    s.m_trace->open(L"lookup.log");

    EXPECT_EQ(s.lookupCOMethods(c.mask), c.expected);
    std::vector<std::wstring> asked = fake->namesAsked();
    // Neither mask requests SOData or SODirectIO, so the lookup never asks for them, even when the
    // fake is told they are missing.
    for (const std::wstring& name : asked) {
      EXPECT_TRUE(name != L"SOData" && name != L"SODirectIO") << "asked for " << testing::PrintToString(name);
    }
    if (c.expected) {
      // Requested members have their ids; the others stay unknown.
      EXPECT_EQ(s.getDispId(mutil::CO_SOSTATUSUPDATE), kSOStatusUpdate);
      EXPECT_EQ(s.getDispId(mutil::CO_SODATA), mutil::CO_DISPID_UNKNOWN);
      EXPECT_EQ(s.getDispId(mutil::CO_SOERROR), (c.mask & 0x2) ? kSOError : mutil::CO_DISPID_UNKNOWN);
    }
    std::vector<FakeCoCall> reads = fake->calls();
    if (c.infoRead) {
      // When both properties are known, Description is read before Version, each as a property get
      // with locale 0x400.
      ASSERT_EQ(reads.size(), 2u);
      EXPECT_EQ(reads[0].dispId, kControlObjectDescription);
      EXPECT_EQ(reads[1].dispId, kControlObjectVersion);
      EXPECT_EQ(reads[0].flags, DISPATCH_PROPERTYGET);
      EXPECT_EQ(reads[0].lcid, 0x400u);
    } else {
      EXPECT_EQ(reads.size(), 0u);
    }

    // The trace and the control object are dropped before the log folder is read.
    s.m_trace = nullptr;
    s.setControlObject(nullptr);
    fake->Release();
    std::string text = readAllFiles(dir);
    // The info line is present exactly when both property reads happened.
    EXPECT_EQ(text.find("BaseCO.lookupCOMethods*CO Info: Description: <Counter printer>, Version 1014003") !=
                  std::string::npos,
              c.infoRead)
        << text;
    if (!c.expected) {
      // On failure the trace names the first missing member. The narrowing wstring-to-string copy
      // works because the member names are plain ASCII.
      EXPECT_NE(text.find("BaseCO.lookupCOMethods*Couldn't get DispID for " +
                          std::string(c.missing[0].begin(), c.missing[0].end())),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(BaseSOTest, EachEventKindIsRaisedWithItsArguments) {
  // All four members are looked up, and the property reads done during the lookup are cleared, so
  // only the raised events are counted below.
  ASSERT_TRUE(so.lookupCOMethods(0xF));
  co->clearCalls();
  so.baseSetPropertyNumber(mutil::PIDX_DataEventEnabled, 1);

  std::atomic<int> dataDelivered{0};
  DataEvent* data = new DataEvent(17, &dataDelivered);
  EXPECT_EQ(so.deliverEvent(data), 1);
  data->delivered();
  long enabled = -1;
  so.baseGetPropertyNumber(mutil::PIDX_DataEventEnabled, &enabled);
  // Raising a data event turns DataEventEnabled back off. The application has to re-enable it for
  // the next one.
  EXPECT_EQ(enabled, 0) << "raising a data event disables data events";

  mutil::MOposStatusEvent status(2001);
  mutil::MOposOutputCompleteEvent complete(42);
  WaitedErrorEvent error(OPOS_E_EXTENDED, 203, OPOS_EL_OUTPUT, OPOS_ER_RETRY);
  so.deliverEvent(&status);
  so.deliverEvent(&complete);
  co->setErrorResponse(OPOS_ER_CLEAR);
  so.deliverEvent(&error);
  EXPECT_EQ(error.getErrorResponse(), OPOS_ER_CLEAR) << "the answer is read back";

  std::vector<FakeCoCall> calls = co->calls();
  // One invoke per event, in the order raised: data, status, output complete, error.
  ASSERT_EQ(calls.size(), 4u);
  struct Expected {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<long> values;
  };
  const Expected expected[] = {
      {kSOData, {VT_I4}, {17}},
      {kSOStatusUpdate, {VT_I4}, {2001}},
      {kSOOutputComplete, {VT_I4}, {42}},
      {kSOError, {VT_I4, VT_I4, VT_I4, VT_I4 | VT_BYREF}, {114, 203, 1, OPOS_ER_RETRY}},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].dispId, expected[i].id);
    EXPECT_EQ(calls[i].flags, DISPATCH_METHOD);
    EXPECT_EQ(calls[i].lcid, 0x400u);
    ASSERT_EQ(calls[i].args.size(), expected[i].types.size());
    for (size_t a = 0; a < calls[i].args.size(); ++a) {
      EXPECT_EQ(calls[i].args[a].vt, expected[i].types[a]) << "argument " << a;
      EXPECT_EQ(calls[i].args[a].value, expected[i].values[a]) << "argument " << a;
    }
  }
}

TEST_F(BaseSOTest, InputErrorAnsweredClearClearsQueuedInputEvents) {
  ASSERT_TRUE(so.lookupCOMethods(0xE));
  std::atomic<int> dataDelivered{0};
  // The queue is filled directly. This service object is not opened, so nothing is taken off by a
  // delivery thread.
  WaitedErrorEvent queuedInput(OPOS_E_FAILURE, 0, OPOS_EL_INPUT);
  WaitedErrorEvent queuedOutput(OPOS_E_FAILURE, 0, OPOS_EL_OUTPUT);
  EventManager& events = so.getEventManager();
  events.AddEvent(new DataEvent(1, &dataDelivered));
  events.AddEvent(&queuedInput);
  events.AddEvent(&queuedOutput);

  struct Case {
    int locus;
    long answer;
    int remaining;
  };
  // Output errors and other answers leave the queue alone; an input error answered clear does not.
  const Case cases[] = {{OPOS_EL_OUTPUT, OPOS_ER_CLEAR, 3},
                        {OPOS_EL_INPUT, OPOS_ER_RETRY, 3},
                        {OPOS_EL_INPUT, OPOS_ER_CLEAR, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "locus " << c.locus << " answer " << c.answer);
    co->setErrorResponse(c.answer);
    WaitedErrorEvent raised(OPOS_E_FAILURE, 0, c.locus, 0);
    so.deliverEvent(&raised);
    EXPECT_EQ(events.getQueueLength(), c.remaining);
  }
  // Cleared events are released: the data counter rises once, the input error is released once,
  // and the output error is left untouched.
  EXPECT_EQ(dataDelivered, 1);
  EXPECT_EQ(queuedInput.deliveredCalls, 1);
  EXPECT_EQ(queuedOutput.deliveredCalls, 0);
  // queuedOutput lives on the stack and is still queued, so the queue is emptied before it goes
  // out of scope.
  events.ClearEvents();
}

TEST_F(BaseSOTest, WithoutAControlObjectNothingIsRaised) {
  so.setControlObject(nullptr);
  // Without a control object the lookup fails, and deliverEvent still returns 1 while raising
  // nothing.
  EXPECT_FALSE(so.lookupCOMethods(0x8));
  mutil::MOposStatusEvent status(1);
  EXPECT_EQ(so.deliverEvent(&status), 1);
  so.setControlObject(co);
  EXPECT_EQ(co->callCount(), 0u);
}

// The out name is empty when no TraceFile is set, but the log then opens as default.log. Key names
// match regardless of case ("tracelevel"). The level accepts hex, so 0x190 gives 400. With the
// level OFF nothing is written. The size and days lines show the old values 20480000 and 0.
TEST_F(BaseSOTest, ReadTraceConfigSetsTheLevelOpensTheFileAndTracesItsName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    int expectedLevel;
    std::wstring expectedFileName;  // the out parameter
    std::vector<std::string> traced;  // lines expected in the file (empty: nothing written)
  };
  const Case cases[] = {
      {"nothing configured: off, default.log", {}, mutil::MTraceLevel::OFF, L"", {}},
      {"off, with a file name", {{L"TraceFile", L"p.log"}}, mutil::MTraceLevel::OFF, L"p.log", {}},
      {"a percent sign in the name is written as it stands",
       {{L"tracelevel", L"900"}, {L"TraceFile", L"100%sure%d.log"}}, 900, L"100%sure%d.log",
       {"BaseCO.ReadTraceConfig100%sure%d.log"}},
      {"default name traced", {{L"TraceLevel", L"0x190"}}, 400, L"",
       {"BaseCO.ReadTraceConfigdefault.log"}},
      {"size and days",
       {{L"TraceLevel", L"1000"}, {L"TraceMaxSize", L"5000"}, {L"TraceMaxDays", L"7"}},
       1000, L"",
       {"BaseCO.ReadTraceConfig*MaxFileSize: 5000 (was 20480000)",
        "BaseCO.ReadTraceConfig*MaxDays: 7 (was 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    TestSO s;
    s.m_trace = new mutil::MTrace(dir.path());
    mutil::MConfigMap config;
    for (const auto& v : c.values) config[v.first] = v.second;
    // The preset "stale" shows that the out parameter is overwritten even when the result is
    // empty.
    std::wstring fileName = L"stale";
    s.ReadTraceConfig(config, fileName);
    EXPECT_EQ(fileName, c.expectedFileName);
    EXPECT_EQ(s.m_trace->getLevel().value, c.expectedLevel);

    s.m_trace = nullptr;
    std::vector<std::wstring> files;
    std::string text = readAllFiles(dir, &files);
    if (c.traced.empty()) {
      EXPECT_EQ(text, "") << "tracing is off";
    } else {
      ASSERT_EQ(files.size(), 1u);
      // An empty expected name means the file that was opened must be default.log.
      std::wstring opened = c.expectedFileName.empty() ? L"default.log" : c.expectedFileName;
      EXPECT_NE(files[0].find(opened), std::wstring::npos) << "the log is opened with the name";
      for (const std::string& line : c.traced) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
}

// A value that does not parse throws an MOposException pointer with OPOS_E_NOSERVICE and a message
// naming the key. Because rc starts at 0, a call that does not throw fails the check.
TEST_F(BaseSOTest, ReadTraceConfigFailsWith104OnAValueThatDoesNotParse) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    const char* message;
  };
  const Case cases[] = {
      {L"TraceLevel", L"verbose", "Missing or invalid OPOS configuration entry: TraceLevel"},
      {L"TraceMaxSize", L"12k", "Missing or invalid OPOS configuration entry: TraceMaxSize"},
      {L"TraceMaxDays", L"-", "Missing or invalid OPOS configuration entry: TraceMaxDays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::TempDir dir;
    TestSO s;
    s.m_trace = new mutil::MTrace(dir.path());
    mutil::MConfigMap config;
    config[c.name] = c.value;
    std::wstring fileName;
    int rc = 0;
    std::string message;
    try {
      s.ReadTraceConfig(config, fileName);
    } catch (mutil::MOposException* e) {
      rc = e->getResultCode();
      message = e->getMessage();
      delete e;
    }
    EXPECT_EQ(rc, OPOS_E_NOSERVICE);
    EXPECT_EQ(message, c.message);
  }
}
