// The exception family and the OPOS name tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "mexception.h"
#include "mrefptr.h"
#include "opos.h"

using namespace mutil;

TEST(Exception, TextsOfTheBaseAndItsTitles)
{
    // Each row is heap-built and checked for scope, message, code and what(). A null scope becomes
    // :Unknown:, a null message becomes Exception, a title is joined to the message with ": ", and
    // what() reads "[scope(code)] message".
    struct Case {
        MException* e;
        const char* scope;
        const char* message;
        int code;
        const char* text;
    } cases[] = {
        {new MException(nullptr, nullptr, 5), ":Unknown:", "Exception", 5, "[:Unknown:(5)] Exception"},
        {new MException("Scope.op", "went wrong", -3), "Scope.op", "went wrong", -3,
         "[Scope.op(-3)] went wrong"},
        {new MException("S", "Title", nullptr, 1), "S", "Title: Exception", 1, "[S(1)] Title: Exception"},
        {new MArgumentException("MByteBuffer.get", nullptr, 66), "MByteBuffer.get",
         "Argument Error: Exception", 66, "[MByteBuffer.get(66)] Argument Error: Exception"},
        {new MCriticalException("MEvent", "Failed creation", 73), "MEvent",
         "Critical Runtime Error: Failed creation", 73,
         "[MEvent(73)] Critical Runtime Error: Failed creation"},
        {new MCriticalException("MMutex", "Failed creation", 73), "MMutex",
         "Critical Runtime Error: Failed creation", 73,
         "[MMutex(73)] Critical Runtime Error: Failed creation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.scope, c.e->getScope());
        EXPECT_EQ(c.message, c.e->getMessage());
        EXPECT_EQ(c.code, c.e->getCode());
        EXPECT_STREQ(c.text, c.e->what());
        // what() called through std::exception* gives the same text, so the override is reached
        // from the standard base.
        EXPECT_STREQ(c.text, static_cast<std::exception*>(c.e)->what());
        delete c.e;
    }
    // A long message is kept whole in the full text.
    std::string longMessage(5000, 'm');
    // 5000 characters shows the base keeps a message of any length, unlike MOposException's limit
    // of 2001.
    MException big("S", longMessage.c_str(), 2);
    EXPECT_EQ("[S(2)] " + longMessage, big.what());
}

TEST(OposException, TextsAndCodes)
{
    // Rows cover every constructor form: code only, code plus extended code, a printf-style
    // format, an extended code with fixed text, and mixed %hs/%ls/%d arguments. An empty message
    // falls back to "MOposException", and code 42 prints "Unknown error value".
    struct Case {
        MOposException* e;
        int resultCode;
        int extended;
        const char* message;
        const char* text;
    } cases[] = {
        {new MOposException(111), 111, 0, "MOposException", "[OPOS_E_FAILURE (111/0)] MOposException"},
        {new MOposException(114, 203), 114, 203, "MOposException",
         "[OPOS_E_EXTENDED (114/203)] MOposException"},
        {new MOposException(104, "Missing OPOS configuration entry: %s", "Model"), 104, 0,
         "Missing OPOS configuration entry: Model",
         "[OPOS_E_NOSERVICE (104/0)] Missing OPOS configuration entry: Model"},
        {new MOposException(114, 207, "Invalid Type - must be PTR_BMT_BMP"), 114, 207,
         "Invalid Type - must be PTR_BMT_BMP",
         "[OPOS_E_EXTENDED (114/207)] Invalid Type - must be PTR_BMT_BMP"},
        {new MOposException(106, "%hs / %ls / %d", "narrow", L"wide text", 42), 106, 0,
         "narrow / wide text / 42", "[OPOS_E_ILLEGAL (106/0)] narrow / wide text / 42"},
        {new MOposException(106, ""), 106, 0, "MOposException", "[OPOS_E_ILLEGAL (106/0)] MOposException"},
        {new MOposException(42, "odd"), 42, 0, "odd", "[Unknown error value (42/0)] odd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.resultCode, c.e->getResultCode());
        EXPECT_EQ(c.extended, c.e->getResultCodeExtended());
        // An OPOS exception leaves the base code at 0 and the scope at :Unknown:. It carries its
        // codes in the result fields instead.
        EXPECT_EQ(0, c.e->getCode());
        EXPECT_EQ(":Unknown:", c.e->getScope());
        EXPECT_EQ(c.message, c.e->getMessage());
        EXPECT_STREQ(c.text, c.e->what());
        delete c.e;
    }
}

TEST(OposException, MessageBoundIs2001Characters)
{
    const std::string fits(2001, 'a');
    // A message of 2001 characters is kept whole. At 2002 the formatted text is dropped entirely
    // and the default name is used, not a truncated message.
    MOposException exact(111, "%s", fits.c_str());
    EXPECT_EQ(fits, exact.getMessage());

    const std::string tooLong(2002, 'b');
    MOposException cut(111, "%s", tooLong.c_str());
    EXPECT_EQ("MOposException", cut.getMessage());
}

TEST(OposException, InnerTextFollowsOnASecondLine)
{
    MArgumentException inner("MByteBuffer.get", nullptr, 66);
    // The inner exception's what() follows the outer message after "\r\n - ". The outer what()
    // puts its own bracketed codes only once, at the front of the combined text.
    MOposException outer(111, 0, &inner, "Write failed %d", 7);
    EXPECT_EQ("Write failed 7\r\n - [MByteBuffer.get(66)] Argument Error: Exception", outer.getMessage());
    EXPECT_STREQ("[OPOS_E_FAILURE (111/0)] Write failed 7\r\n - [MByteBuffer.get(66)] Argument Error: Exception",
                 outer.what());

    // A null format gives the default message, still followed by the inner text. Here the inner
    // exception is outer, so its whole bracketed text is nested.
    MOposException plain(112, 0, &outer, nullptr);
    EXPECT_EQ(std::string("MOposException\r\n - ") + outer.what(), plain.getMessage());
}

namespace {

// Counts ProbeException destructions, so the tests can see when a pointer-thrown exception was
// freed.
int g_destroyed = 0;

struct ProbeException : MOposException {
    // OPOS_E_TIMEOUT prints as code 112 in the tests below.
    ProbeException() : MOposException(OPOS_E_TIMEOUT) {}
    ~ProbeException() override { ++g_destroyed; }
};

void fail()
{
    // Thrown as a pointer to a heap object, so whichever handler catches it must free it.
    throw new ProbeException();
}

// Catches the way the service objects do and hands the object to a handler
// that holds it in a handle.
int handleFailure(std::string* text)
{
    // The test below expects exactly one destruction after this returns. So the handles must free
    // the object once the last of held and second goes away.
    MRefPtr<MException> held;
    try {
        fail();
    } catch (MException* e) {
        held = e;
    } catch (...) {
        // Any other thrown type returns -1, which the caller's expectation of 112 rejects.
        return -1;
    }
    *text = held->what();
    MRefPtr<MException> second(held);  // shared while the handler inspects it
    // Two handles share one object, so the count reads 2.
    EXPECT_EQ(2, held->refCount());
    MOposException* opos = dynamic_cast<MOposException*>(held.get());
    // 104 is returned when the caught object is not an OPOS exception.
    return opos ? opos->getResultCode() : 104;
}

} // namespace

TEST(OposException, ThrownByPointerAndFreedByTheLastHandle)
{
    g_destroyed = 0;
    std::string text;
    EXPECT_EQ(112, handleFailure(&text));
    EXPECT_EQ("[OPOS_E_TIMEOUT (112/0)] MOposException", text);
    EXPECT_EQ(1, g_destroyed);  // through the virtual destructor

    try {
        fail();
    } catch (std::exception* e) {  // also reachable as the standard exception
        EXPECT_STREQ("[OPOS_E_TIMEOUT (112/0)] MOposException", e->what());
        // Deleting through std::exception* still runs ProbeException's destructor, so the count
        // reaches 2.
        delete e;
    }
    EXPECT_EQ(2, g_destroyed);
}

TEST(OposException, RethrowingTheSamePointerAfterCleanUp)
{
    bool cleaned = false;
    MException* caught = nullptr;
    try {
        try {
            throw new MCriticalException("MThread", "Failed creation", 73);
        } catch (MException* e) {
            cleaned = true;
            // "throw e" rethrows the pointer, not a copy of the object. The outer handler
            // therefore gets the same object, and its dynamic type is still MCriticalException.
            throw e;
        }
    } catch (MException* e) {  // the pointer's static type is what was thrown
        caught = e;
    }
    ASSERT_NE(nullptr, caught);
    EXPECT_NE(nullptr, dynamic_cast<MCriticalException*>(caught));
    EXPECT_TRUE(cleaned);
    EXPECT_STREQ("[MThread(73)] Critical Runtime Error: Failed creation", caught->what());
    delete caught;
}

// ---- name tables --------------------------------------------------------------

TEST(OposNames, ResultCodes)
{
    // Each code is checked two ways. The two-argument form gives "NAME (code)", and the
    // four-argument form with extended code 7 gives "NAME (code/7)". Codes missing from the table,
    // such as 1, 100, 116, 200 and -1, print as "Unknown error value".
    struct Case {
        int code;
        const wchar_t* name;
    } cases[] = {
        {OPOS_SUCCESS, L"OPOS_SUCCESS"},           {OPOS_E_CLOSED, L"OPOS_E_CLOSED"},
        {OPOS_E_CLAIMED, L"OPOS_E_CLAIMED"},       {OPOS_E_NOTCLAIMED, L"OPOS_E_NOTCLAIMED"},
        {OPOS_E_NOSERVICE, L"OPOS_E_NOSERVICE"},   {OPOS_E_DISABLED, L"OPOS_E_DISABLED"},
        {OPOS_E_ILLEGAL, L"OPOS_E_ILLEGAL"},       {OPOS_E_NOHARDWARE, L"OPOS_E_NOHARDWARE"},
        {OPOS_E_OFFLINE, L"OPOS_E_OFFLINE"},       {OPOS_E_NOEXIST, L"OPOS_E_NOEXIST"},
        {OPOS_E_EXISTS, L"OPOS_E_EXISTS"},         {OPOS_E_FAILURE, L"OPOS_E_FAILURE"},
        {OPOS_E_TIMEOUT, L"OPOS_E_TIMEOUT"},       {OPOS_E_BUSY, L"OPOS_E_BUSY"},
        {OPOS_E_EXTENDED, L"OPOS_E_EXTENDED"},     {OPOS_E_DEPRECATED, L"OPOS_E_DEPRECATED"},
        {1, L"Unknown error value"},               {100, L"Unknown error value"},
        {116, L"Unknown error value"},             {200, L"Unknown error value"},
        {-1, L"Unknown error value"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_EQ(std::wstring(c.name) + L" (" + std::to_wstring(c.code) + L")",
                  oposResultText(out, c.code));
        EXPECT_EQ(std::wstring(c.name) + L" (" + std::to_wstring(c.code) + L"/7)",
                  oposResultText(out, nullptr, c.code, 7));
    }
    std::wstring out;
    // An extended code of -9999 drops the "/extended" part, as the "Given (0)" row also shows.
    EXPECT_EQ(L"Unknown error value (200)", oposResultText(out, nullptr, 200, -9999));
    EXPECT_EQ(L"OPOS_E_EXTENDED (114/203)", oposResultText(out, nullptr, 114, 203));
    // A given name replaces the table lookup, so the text carries that name with both codes.
    EXPECT_EQ(L"VELK_EPTR_CUTTER (111/403)", oposResultText(out, L"VELK_EPTR_CUTTER", 111, 403));
    EXPECT_EQ(L"Given (0)", oposResultText(out, L"Given", 0, -9999));
}

TEST(OposNames, StatusUpdatesAndPowerStates)
{
    // With a null name the code is looked up: 2001 and 2004 are known, while 2002 and 11 print
    // "Unknown SUE". A given name is used as is, and every text starts with "SUE".
    struct SueCase {
        const wchar_t* name;
        int code;
        const wchar_t* text;
    } sues[] = {
        {nullptr, 2001, L"SUE OPOS_SUE_POWER_ONLINE (2001)"},
        {nullptr, 2004, L"SUE OPOS_SUE_POWER_OFF_OFFLINE (2004)"},
        {nullptr, 2002, L"SUE Unknown SUE (2002)"},
        {nullptr, 11, L"SUE Unknown SUE (11)"},
        {L"CASH_SUE_DRAWERCLOSED", CASH_SUE_DRAWERCLOSED, L"SUE CASH_SUE_DRAWERCLOSED (0)"},
        {L"CASH_SUE_DRAWEROPEN", CASH_SUE_DRAWEROPEN, L"SUE CASH_SUE_DRAWEROPEN (1)"},
        {L"PTR_SUE_COVER_OPEN", PTR_SUE_COVER_OPEN, L"SUE PTR_SUE_COVER_OPEN (11)"},
    };
    for (const SueCase& c : sues) {
        std::wstring out;
        EXPECT_EQ(c.text, oposSueText(out, c.name, c.code));
    }

    // Only UNKNOWN, ONLINE and OFF_OFFLINE have names here. OPOS_PS_OFF, OPOS_PS_OFFLINE and 0
    // print "Unknown value".
    struct PowerCase {
        int state;
        const wchar_t* text;
    } powers[] = {
        {OPOS_PS_UNKNOWN, L"OPOS_PS_UNKNOWN"},   {OPOS_PS_ONLINE, L"OPOS_PS_ONLINE"},
        {OPOS_PS_OFF_OFFLINE, L"OPOS_PS_OFF_OFFLINE"}, {OPOS_PS_OFF, L"Unknown value"},
        {OPOS_PS_OFFLINE, L"Unknown value"},     {0, L"Unknown value"},
    };
    for (const PowerCase& c : powers) {
        std::wstring out = L"previous";
        EXPECT_EQ(c.text, oposPowerStateText(out, c.state));
    }
}

// ---- an exception of the product that escapes a test --------------------------------------------

// Run only by the test below, in a second run of this program.
TEST(EscapedException, DISABLED_ThrownByTheTestBody)
{
    // The DISABLED_ prefix keeps a normal run from executing this body. FailsTheTestWithItsText
    // runs it in a child process, where the pointer escapes uncaught.
    throw new MOposException(OPOS_E_FAILURE, 0, "%s", "The printer never answered");
}

namespace {

// What this program prints when it runs the tests the filter names, disabled ones included.
std::string outputOfOwnRun(const std::string& filter)
{
    // GetModuleFileNameW with a null module gives this test program's own path, which is then
    // started again as the child.
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    wchar_t folder[MAX_PATH] = {}, file[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"esc", 0, file);
    // The file handle is inheritable, and the child is created with inheritance on, so both its
    // stdout and stderr write into the temp file.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "(no output file)";
    // --gtest_also_run_disabled_tests lets the filter select a DISABLED_ test.
    std::wstring command = L"\"" + std::wstring(program) +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                           std::wstring(filter.begin(), filter.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION child = {};
    std::string text = "(the program did not start)";
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &child)) {
        // The wait lasts at most 60 seconds, and the handles are closed whether or not the child
        // finished.
        WaitForSingleObject(child.hProcess, 60000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        // The placeholder text is cleared only after a successful start, so a failed start shows
        // up in the returned string.
        text.clear();
    }
    // The writing handle is closed first, and a separate handle then reads the file from its
    // start.
    CloseHandle(out);
    HANDLE in = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD read = 0;
        // Reads in 4096-byte chunks until ReadFile fails or returns zero bytes at end of file.
        while (ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0)
            text.append(buffer, read);
        CloseHandle(in);
    }
    DeleteFileW(file);
    return text;
}

} // namespace

// GoogleTest cannot read an exception thrown by pointer: the test programs' printer says what the
// product's exception said, and the test fails.
TEST(EscapedException, FailsTheTestWithItsText)
{
    // The output must show the product's text and blame the test body. GoogleTest's generic
    // message for an unknown exception must be absent, and the test must be reported as FAILED.
    const std::string output = outputOfOwnRun("EscapedException.DISABLED_ThrownByTheTestBody");
    EXPECT_NE(output.find("[OPOS_E_FAILURE (111/0)] The printer never answered"), std::string::npos)
        << output;
    EXPECT_NE(output.find("thrown in the test body"), std::string::npos) << output;
    // Searching for "nknown" matches the generic message whichever case its first letter has.
    EXPECT_EQ(output.find("nknown C++ exception"), std::string::npos) << output;
    EXPECT_NE(output.find("[  FAILED  ] EscapedException.DISABLED_ThrownByTheTestBody"),
              std::string::npos)
        << output;
}
