// Linked into every test program (cmake/PravexTest.cmake): an exception of the product that
// escapes a test fails the test with the exception's own text.
//
// The product throws its exceptions by pointer (throw new mutil::MException...). GoogleTest
// catches a test's exceptions by reference to std::exception, which a pointer never matches, so
// it reports them as "unknown C++ exception" and the text that says what went wrong is lost. It
// reports that failure from inside its catch-all, so the exception is still the one being handled
// when the failure reaches the result printer: the printer is wrapped here, and the failure it
// prints carries the text. Every exception class of the product derives from std::exception, so
// catching the base pointer needs nothing of the product itself.
#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace testsupport {

// The failure as it should read: with the text of the exception of the product being handled,
// when the failure is GoogleTest's report of an exception it could not read. Otherwise as it is.
::testing::TestPartResult withExceptionText(const ::testing::TestPartResult& result)
{
    // "Unknown C++ exception thrown in the test body." (its first letter has changed between
    // releases).
    static const std::string kUnknown = "nknown C++ exception";
    const std::string message = result.message();
    std::size_t at = message.find(kUnknown);
    if (at == std::string::npos || at == 0 || !std::current_exception()) return result;
    --at;
    std::string text;
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception* e) {
        if (!e) return result;
        text = e->what();
    } catch (...) {
        return result;
    }
    const std::string described = message.substr(0, at) +
                                  "C++ exception of the product (thrown by pointer) with "
                                  "description \"" +
                                  text + "\"" + message.substr(at + 1 + kUnknown.size());
    return ::testing::TestPartResult(result.type(), result.file_name(), result.line_number(),
                                     described.c_str());
}

namespace {

// The result printer, with every failure handed on through withExceptionText.
class ExceptionTextPrinter : public ::testing::TestEventListener {
public:
    explicit ExceptionTextPrinter(::testing::TestEventListener* printer) : printer_(printer) {}
    ~ExceptionTextPrinter() override { delete printer_; }
    ExceptionTextPrinter(const ExceptionTextPrinter&) = delete;
    ExceptionTextPrinter& operator=(const ExceptionTextPrinter&) = delete;

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        printer_->OnTestPartResult(withExceptionText(result));
    }

    void OnTestProgramStart(const ::testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
    void OnTestIterationStart(const ::testing::UnitTest& u, int i) override
    {
        printer_->OnTestIterationStart(u, i);
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override
    {
        printer_->OnEnvironmentsSetUpStart(u);
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override
    {
        printer_->OnEnvironmentsSetUpEnd(u);
    }
    void OnTestSuiteStart(const ::testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseStart(const ::testing::TestCase& s) override { printer_->OnTestCaseStart(s); }
#endif
    void OnTestStart(const ::testing::TestInfo& t) override { printer_->OnTestStart(t); }
    void OnTestDisabled(const ::testing::TestInfo& t) override { printer_->OnTestDisabled(t); }
    void OnTestEnd(const ::testing::TestInfo& t) override { printer_->OnTestEnd(t); }
    void OnTestSuiteEnd(const ::testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseEnd(const ::testing::TestCase& s) override { printer_->OnTestCaseEnd(s); }
#endif
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override
    {
        printer_->OnEnvironmentsTearDownStart(u);
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override
    {
        printer_->OnEnvironmentsTearDownEnd(u);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override
    {
        printer_->OnTestIterationEnd(u, i);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

private:
    ::testing::TestEventListener* printer_;
};

// Before main: the programs with a main of their own get it too.
const bool g_installed = [] {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer()))
        listeners.Append(new ExceptionTextPrinter(printer));
    return true;
}();

} // namespace

} // namespace testsupport
