// The event-message file read the way the event viewer reads it: loaded as data, each entry's
// text formatted by FormatMessage with the entry's insertion string.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring besideMe(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

class MessageFile : public ::testing::Test {
 protected:
    void SetUp() override
    {
        module_ = LoadLibraryExW(besideMe(L"Orbany.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module_) << GetLastError();
    }
    void TearDown() override
    {
        if (module_) FreeLibrary(module_);
    }

    // The text of id with one insertion string; empty when the id has none.
    std::wstring format(DWORD id, const wchar_t* insertion)
    {
        DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(insertion)};
        wchar_t* text = nullptr;
        DWORD chars = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     module_, id, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                     reinterpret_cast<va_list*>(args));
        std::wstring result = chars && text ? std::wstring(text, chars) : L"";
        if (text) LocalFree(text);
        return result;
    }

    HMODULE module_ = nullptr;
};

// Every entry the printer writes, with the insertion string it writes, and a word of what the
// text must say happened.
struct Entry {
    DWORD id;
    const wchar_t* insertion;
    const wchar_t* about;
};
const Entry kWritten[] = {
    {20001, L"PAPER_LOW", L"low"},
    {20002, L"PAPER_OUT", L"out of paper"},
    {20003, L"PAPER_OK", L"has paper"},
    {20010, L"JAM", L"jammed"},
    {20010, L"::JAM When AutoPaperOn", L"jammed"},
    {20012, L"JAM", L"jam"},
    {20013, L"HW_ERR", L"cutter"},
    {20014, L"HW_ERR", L"switched off"},
    {20015, L"OPEN", L"cover was opened"},
    {20016, L"CLOSED", L"cover was closed"},
    {20017, L"NOT_EMPTY", L"left in"},
    {20020, L"HEALTHY", L"prints again"},
};

TEST_F(MessageFile, EveryEntryThePrinterWritesReadsWithItsInsertionString)
{
    for (const Entry& e : kWritten) {
        const std::wstring text = format(e.id, e.insertion);
        EXPECT_NE(std::wstring::npos, text.find(e.insertion)) << e.id << ": " << text.size();
        EXPECT_NE(std::wstring::npos, text.find(e.about)) << e.id;
        // What happened, to which device, and what to do: two sentences on the printer.
        EXPECT_NE(std::wstring::npos, text.find(L"printer")) << e.id;
        EXPECT_EQ(std::wstring::npos, text.find(L"%1")) << e.id;
    }
}

TEST_F(MessageFile, EveryIdOfTheSourceHasAText)
{
    for (DWORD id = 20001; id <= 20020; ++id) {
        const std::wstring text = format(id, L"STATUS");
        EXPECT_NE(std::wstring::npos, text.find(L"STATUS")) << id;
    }
    // Nothing beyond the range: the viewer's own "cannot be found" then shows.
    EXPECT_EQ(L"", format(20021, L"STATUS"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
}

TEST_F(MessageFile, CategoryOneReadsAsAWord)
{
    EXPECT_EQ(L"Receipt printer\r\n", format(1, L""));
    EXPECT_EQ(L"", format(2, L""));
}

// The module has no code to run: it loads as a module as well as data.
TEST(MessageModule, LoadsWithoutRunningAnything)
{
    HMODULE module = LoadLibraryW(besideMe(L"Orbany.dll").c_str());
    ASSERT_NE(nullptr, module) << GetLastError();
    EXPECT_NE(nullptr, FindResourceW(module, MAKEINTRESOURCEW(1), RT_MESSAGETABLE));
    FreeLibrary(module);
}

}  // namespace
