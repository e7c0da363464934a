// The configuration map and the registry key, on real keys of the registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <functional>
#include <memory>
#include <string>

#include "mconfig.h"
#include "mexception.h"
#include "regkey.h"

using namespace mutil;
using testsupport::TestRegKey;

namespace {

// Runs f, which must throw an MOposException by pointer; returns it.
std::unique_ptr<MOposException> oposFailure(const std::function<void()>& f)
{
    // Each handler takes ownership of the caught pointer: an OPOS exception goes back in the
    // returned unique_ptr, and any other MException is freed by owned after being recorded as a
    // failure. MOposException is caught first because, as the exception tests show, it is also
    // reachable as MException.
    try {
        f();
    } catch (MOposException* e) {
        return std::unique_ptr<MOposException>(e);
    } catch (MException* e) {
        std::unique_ptr<MException> owned(e);
        ADD_FAILURE() << "unexpected exception " << e->what();
        return nullptr;
    }
    // Reached only when f returns normally. A throw of any type other than these two pointer types
    // leaves this helper uncaught.
    ADD_FAILURE() << "nothing thrown";
    return nullptr;
}

class ConfigKey : public ::testing::Test {
protected:
    // entry names the registry key that each test writes through TestRegKey and then reads back
    // through MRegKey. LoadOfNothing opens it before writing anything, so the key exists from
    // construction.
    ConfigKey() : entry(TestRegKey::device(L"POSPrinter", L"cfg")) {}

    // The map of the entry, loaded through the key as a service object does.
    MConfigMap load()
    {
        // Opened in REGKEY_READ_WRITE mode, which the read-only fixture shows still opens a key
        // that refuses writes. The EXPECT, rather than an ASSERT, lets a failed open fall through
        // to loadFromKey on a closed holder, which LoadOfNothing shows returns an empty map.
        MRegKey key;
        EXPECT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE));
        MConfigMap map;
        map.loadFromKey(&key);
        return map;
    }

    TestRegKey entry;
};

} // namespace

TEST_F(ConfigKey, NamesMatchIgnoringCase)
{
    // The two names are stored in different cases and looked up in a third. getString and getInt
    // both find them, and getInt parses the text "900" to 900.
    entry.setStrings({{L"tracelevel", L"900"}, {L"MODEL", L"M-30"}});
    MConfigMap map = load();
    ASSERT_EQ(2u, map.size());
    std::wstring out;
    EXPECT_EQ(L"900", map.getString(out, L"TraceLevel", L""));
    EXPECT_EQ(900, map.getInt(L"TRACELEVEL", -1));
    EXPECT_EQ(L"M-30", map.getString(out, L"model", L"~"));
    // A key holds each name once, whatever the case it is written in.
    map.set(L"Model", L"other", false);
    // With its last argument false, set does not overwrite, and Model is the same entry as MODEL.
    // So the size stays 2 and the value stays M-30.
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(L"M-30", map.getString(out, L"Model", L""));
}

TEST_F(ConfigKey, MissingEmptyAndNonStringValues)
{
    // Three kinds of value: an empty string, a REG_DWORD and an ordinary string.
    entry.setString(L"Empty", L"");
    entry.setDword(L"Dword", 7);
    entry.setString(L"Port", L"COM1");
    MConfigMap map = load();
    ASSERT_EQ(3u, map.size());  // the DWORD is there, as an empty text

    // A missing name, an empty string and a DWORD all behave alike. Plain defaults come back
    // unchanged, and the required markers throw code 104 with the short "Missing" message.
    for (const wchar_t* name : {L"Missing", L"Empty", L"Dword"}) {
        SCOPED_TRACE(testing::Message() << "value " << std::string(name, name + wcslen(name)));
        std::wstring out = L"stale";
        EXPECT_EQ(L"dflt", map.getString(out, name, L"dflt"));
        EXPECT_EQ(L"", map.getString(out, name, L""));
        // With no text to parse, getInt falls back to 17 rather than failing as invalid.
        EXPECT_EQ(17, map.getInt(name, 17));

        // Passing kRequiredString as the default turns the fallback into a throw. Code 104 prints
        // as OPOS_E_NOSERVICE elsewhere in this file, and the extended code stays 0.
        auto e = oposFailure([&] { map.getString(out, name, kRequiredString); });
        ASSERT_TRUE(e);
        EXPECT_EQ(104, e->getResultCode());
        EXPECT_EQ(0, e->getResultCodeExtended());
        EXPECT_EQ("Missing OPOS configuration entry: " +
                      std::string(name, name + wcslen(name)),
                  e->getMessage());

        // A required integer gives the same message, not the "invalid" one.
        e = oposFailure([&] { map.getInt(name, kRequiredInt); });
        ASSERT_TRUE(e);
        EXPECT_EQ(104, e->getResultCode());
        EXPECT_EQ("Missing OPOS configuration entry: " +
                      std::string(name, name + wcslen(name)),
                  e->getMessage());
    }
    std::wstring out;
    // A present value satisfies the required marker and is returned as stored.
    EXPECT_EQ(L"COM1", map.getString(out, L"Port", kRequiredString));
}

TEST_F(ConfigKey, IntegersParseByTheFlags)
{
    // Worked rows: "0x1F" and "x1f" both give 31, so a bare x counts as a hex prefix. "12 trailing
    // words" gives 12, so a space ends the number, but "12abc" fails because letters touch the
    // digits. "-3" needs PARSE_ALLOW_MINUS, and "0x10" fails with no flags.
    struct Case {
        const wchar_t* text;
        int flags;
        bool ok;
        int value;
    } cases[] = {
        {L"42", PARSE_HEX_PREFIX, true, 42},
        {L"  7", PARSE_HEX_PREFIX, true, 7},
        {L"0x1F", PARSE_HEX_PREFIX, true, 31},
        {L"x1f", PARSE_HEX_PREFIX, true, 31},
        {L"12 trailing words", PARSE_HEX_PREFIX, true, 12},
        {L"1f", PARSE_HEX, true, 31},
        {L"-3", PARSE_ALLOW_MINUS, true, -3},
        {L"-3", PARSE_HEX_PREFIX, false, 0},
        {L"abc", PARSE_HEX_PREFIX, false, 0},
        {L"12abc", PARSE_HEX_PREFIX, false, 0},
        {L"0x10", 0, false, 0},
    };
    for (const Case& c : cases) {
        // &c - cases is the row's index, so a failure names the row that broke.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        entry.setString(L"Drawer", c.text);
        // The map holds the values read at load time, so each row reloads it after rewriting
        // Drawer.
        MConfigMap map = load();
        if (c.ok) {
            EXPECT_EQ(c.value, map.getInt(L"Drawer", 1, c.flags));
        } else {
            auto e = oposFailure([&] { map.getInt(L"Drawer", 1, c.flags); });
            ASSERT_TRUE(e);
            EXPECT_EQ(104, e->getResultCode());
            // Unlike an absent name, present but unparsable text gets the "Missing or invalid"
            // message. what() adds the result name and both codes in brackets in front of it.
            EXPECT_EQ("Missing or invalid OPOS configuration entry: Drawer", e->getMessage());
            EXPECT_STREQ("[OPOS_E_NOSERVICE (104/0)] Missing or invalid OPOS configuration entry: "
                         "Drawer",
                         e->what());
        }
    }
}

TEST_F(ConfigKey, NameWithPercentIsNotAFormat)
{
    // The name contains printf conversions. The messages show it literally, which holds only if
    // the name is not used as a format string.
    entry.setString(L"Odd%s%n", L"zz");
    MConfigMap map = load();
    auto e = oposFailure([&] { map.getInt(L"Odd%s%n", 0); });
    ASSERT_TRUE(e);
    EXPECT_EQ("Missing or invalid OPOS configuration entry: Odd%s%n", e->getMessage());
    // A missing required string whose name contains printf conversions gets the plain "Missing"
    // message, with the name intact.
    e = oposFailure([&] { std::wstring out; map.getString(out, L"Gone%s%n", kRequiredString); });
    ASSERT_TRUE(e);
    EXPECT_EQ("Missing OPOS configuration entry: Gone%s%n", e->getMessage());
}

TEST_F(ConfigKey, LoadLimits)
{
    // 499 characters and the NUL fill the 1000-byte buffer exactly.
    entry.setString(L"Fits", std::wstring(499, L'a'));
    // 499 wide characters is the longest value that loads.
    MConfigMap map = load();
    std::wstring out;
    EXPECT_EQ(std::wstring(499, L'a'), map.getString(out, L"Fits", L""));

    // A value that does not fit fails the whole load, and the map ends empty.
    entry.setString(L"TooLong", std::wstring(500, L'b'));
    MRegKey key;
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ));
    // A stale entry shows that a failed load clears the map rather than keeping its old contents.
    map[L"stale"] = L"x";
    EXPECT_FALSE(map.loadFromKey(&key));
    EXPECT_TRUE(map.empty());

    // readValues itself keeps what it read before the failure.
    MConfigMap partial;
    EXPECT_FALSE(key.readValues(partial));
    // TooLong is the value that failed, so it never enters partial.
    EXPECT_EQ(0u, partial.count(L"TooLong"));
    // Removed so that the next case fails only because of the long name.
    entry.deleteValue(L"TooLong");

    // So does a name longer than 255 characters.
    entry.setString(std::wstring(256, L'n'), L"v");
    // The same open holder is reused. It reads whatever values the key holds now.
    EXPECT_FALSE(map.loadFromKey(&key));
    EXPECT_TRUE(map.empty());
}

TEST_F(ConfigKey, LoadOfNothing)
{
    MConfigMap map;
    map[L"stale"] = L"x";
    // A null key, a holder that was never opened, and an open key with no values each return false
    // and leave the map empty.
    EXPECT_FALSE(map.loadFromKey(nullptr));
    EXPECT_TRUE(map.empty());

    MRegKey closed;
    map[L"stale"] = L"x";
    EXPECT_FALSE(map.loadFromKey(&closed));
    EXPECT_TRUE(map.empty());

    MRegKey key;
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ));
    MConfigMap values;
    EXPECT_TRUE(key.readValues(values));  // a key without values reads fine
    EXPECT_FALSE(map.loadFromKey(&key));  // but loads nothing
}

TEST_F(ConfigKey, MergeFromKeyAddsWithoutOverwriting)
{
    // A second device entry, whose name the first entry stores under Uses. The test merges it in
    // directly through its own key.
    TestRegKey printer = TestRegKey::device(L"POSPrinter", L"uses");
    printer.setStrings({{L"Port", L"COM2"}, {L"baudrate", L"9600"}});
    entry.setStrings({{L"PORT", L"COM1"}, {L"Uses", printer.name()}});

    MRegKey printerKey;
    ASSERT_TRUE(printerKey.open(HKEY_LOCAL_MACHINE, printer.path(), REGKEY_READ_WRITE));

    MConfigMap empty;
    // Merging into an empty map returns false and adds nothing, even though printerKey has values.
    EXPECT_FALSE(empty.mergeFromKey(&printerKey, false));
    EXPECT_TRUE(empty.empty());

    MConfigMap map = load();
    EXPECT_FALSE(map.mergeFromKey(nullptr, false));
    // Without overwrite, Port keeps COM1 from the first entry, matched against PORT ignoring case.
    // Only baudrate is added, so the size goes from 2 to 3.
    EXPECT_TRUE(map.mergeFromKey(&printerKey, false));
    std::wstring out;
    EXPECT_EQ(L"COM1", map.getString(out, L"Port", L""));
    EXPECT_EQ(L"9600", map.getString(out, L"BaudRate", L""));
    EXPECT_EQ(3u, map.size());

    // With overwrite the merge replaces Port with COM2.
    EXPECT_TRUE(map.mergeFromKey(&printerKey, true));
    EXPECT_EQ(L"COM2", map.getString(out, L"Port", L""));

    // A key without values merges nothing.
    TestRegKey bare = TestRegKey::device(L"POSPrinter", L"bare");
    MRegKey bareKey;
    ASSERT_TRUE(bareKey.open(HKEY_LOCAL_MACHINE, bare.path(), REGKEY_READ));
    // A key with no values returns false and leaves all three entries.
    EXPECT_FALSE(map.mergeFromKey(&bareKey, true));
    EXPECT_EQ(3u, map.size());
}

TEST_F(ConfigKey, WritesBackThroughTheKey)
{
    MRegKey key;
    // REGKEY_READ_WRITE_ONLY must succeed on this writable key. The read-only fixture shows that
    // this mode fails, rather than falling back to reading.
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE_ONLY));
    EXPECT_TRUE(key.setString(L"Name", L"value"));
    // setFormatted stores the number as a string through the given printf-style pattern. So 10
    // with %02X becomes "0A" and -5 with %d becomes "-5".
    EXPECT_TRUE(key.setFormatted(L"Hex", 10, L"%02X"));
    EXPECT_TRUE(key.setFormatted(L"Dec", -5, L"%d"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"value")), entry.getString(L"Name"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"0A")), entry.getString(L"Hex"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"-5")), entry.getString(L"Dec"));

    std::wstring out;
    EXPECT_TRUE(key.getString(L"name", out));
    EXPECT_EQ(L"value", out);
    entry.setDword(L"Dword", 1);
    // On the key, getString fails for a DWORD just as it does for an absent name. This differs
    // from the map, which loads a DWORD as empty text.
    EXPECT_FALSE(key.getString(L"Dword", out));
    EXPECT_FALSE(key.getString(L"Nothing", out));

    EXPECT_TRUE(key.deleteValue(L"Name"));
    EXPECT_FALSE(entry.hasValue(L"Name"));
    // Deleting a value that is already gone reports false.
    EXPECT_FALSE(key.deleteValue(L"Name"));

    // Once closed, the holder fails every call instead of touching the registry.
    key.close();
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(key.setString(L"Name", L"value"));
    EXPECT_FALSE(key.getString(L"Hex", out));
}

TEST_F(ConfigKey, FailedOpenLeavesTheHolderClosed)
{
    MRegKey key;
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE));
    // A failed open on a holder that was already open leaves it closed, not still attached to the
    // earlier key. So the later write fails and nothing reaches entry.
    EXPECT_FALSE(key.open(HKEY_LOCAL_MACHINE, entry.path() + L"\\NoSuchKey", REGKEY_READ_WRITE));
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(key.setString(L"X", L"y"));
    EXPECT_FALSE(entry.hasValue(L"X"));
}

// A key that everyone may read and nobody may write.
class ReadOnlyKey : public ConfigKey {
protected:
    // The fixture replaces the key's access list with a single protected entry for EVERYONE. That
    // entry grants reading, READ_CONTROL, WRITE_DAC and DELETE but not KEY_SET_VALUE, so values
    // can be read but not written.
    void SetUp() override
    {
        entry.setString(L"Model", L"M");
        // WRITE_DAC is requested because SetSecurityInfo needs it to replace the DACL.
        HKEY raw = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.path().c_str(), 0,
                                READ_CONTROL | WRITE_DAC | KEY_READ, &raw));
        EXPLICIT_ACCESSW access = {};
        BuildExplicitAccessWithNameW(&access, const_cast<wchar_t*>(L"EVERYONE"),
                                     KEY_READ | READ_CONTROL | WRITE_DAC | DELETE, SET_ACCESS,
                                     NO_INHERITANCE);
        PACL acl = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, SetEntriesInAclW(1, &access, nullptr, &acl));
        // PROTECTED_DACL_SECURITY_INFORMATION keeps entries inherited from the parent key from
        // being added back, since they could restore write access.
        DWORD rc = SetSecurityInfo(raw, SE_REGISTRY_KEY,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr);
        // The ACL and the handle are released before rc is checked, so a failing ASSERT leaves
        // neither behind.
        LocalFree(acl);
        RegCloseKey(raw);
        ASSERT_EQ(ERROR_SUCCESS, rc);

        // If an open for KEY_SET_VALUE still succeeds, the modes below cannot be told apart, so
        // the tests are skipped.
        HKEY probe = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.path().c_str(), 0, KEY_SET_VALUE, &probe) ==
            ERROR_SUCCESS) {
            RegCloseKey(probe);
            GTEST_SKIP() << "this registry does not enforce the key's access list";
        }
    }
};

TEST_F(ReadOnlyKey, ReadWriteModeFallsBackToReading)
{
    MRegKey key;
    // READ_WRITE_ONLY needs write access, so it fails outright and leaves the holder closed.
    // READ_WRITE then opens the same key for reading, so loading works while each write returns
    // false.
    EXPECT_FALSE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE_ONLY));
    EXPECT_FALSE(key.isOpen());
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE));
    MConfigMap map;
    EXPECT_TRUE(map.loadFromKey(&key));
    EXPECT_FALSE(key.setString(L"Written", L"no"));
    EXPECT_FALSE(key.setFormatted(L"Written", 1, L"%d"));
    EXPECT_FALSE(entry.hasValue(L"Written"));
}

TEST_F(ConfigKey, TillsetCreatesListsAndDeletesTrees)
{
    MRegKey parent;
    // create succeeds on entry's key, which already exists. Creating second\deeper also makes the
    // intermediate key second, which the listing then finds.
    ASSERT_TRUE(parent.create(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE));
    MRegKey child;
    ASSERT_TRUE(child.create(HKEY_LOCAL_MACHINE, entry.path() + L"\\First", REGKEY_READ_WRITE));
    ASSERT_TRUE(child.create(HKEY_LOCAL_MACHINE, entry.path() + L"\\second\\deeper",
                             REGKEY_READ_WRITE_ONLY));
    EXPECT_TRUE(child.setString(L"v", L"1"));
    child.close();

    // MStringLess(true) orders names ignoring case, so FIRST and Second find the stored First and
    // second.
    std::set<std::wstring, MStringLess> names{MStringLess(true)};
    EXPECT_TRUE(parent.listSubkeys(names));
    EXPECT_EQ(2u, names.size());
    EXPECT_EQ(1u, names.count(L"FIRST"));
    EXPECT_EQ(1u, names.count(L"Second"));

    // deleteTree removes second along with deeper and its value. Afterwards the listing holds only
    // First, and opening second fails.
    EXPECT_TRUE(parent.deleteTree(L"second"));
    names.clear();
    EXPECT_TRUE(parent.listSubkeys(names));
    EXPECT_EQ(1u, names.size());
    EXPECT_FALSE(child.open(HKEY_LOCAL_MACHINE, entry.path() + L"\\second", REGKEY_READ));

    MRegKey leaf;
    ASSERT_TRUE(leaf.open(HKEY_LOCAL_MACHINE, entry.path() + L"\\First", REGKEY_READ));
    names.clear();
    EXPECT_TRUE(leaf.listSubkeys(names));
    EXPECT_TRUE(names.empty());
    MRegKey closed;
    // A holder that was never opened cannot list anything and returns false.
    EXPECT_FALSE(closed.listSubkeys(names));
}

TEST_F(ConfigKey, TillsetEditsAndSavesTheMap)
{
    entry.setStrings({{L"Model", L"m-30"}, {L"Port", L"COM1"}, {L"Keep", L"k"}});
    MConfigMap map = load();

    std::wstring out;
    // get reports whether the name exists. For an absent name it leaves out empty rather than
    // keeping the m-30 from the previous call.
    EXPECT_TRUE(map.get(L"model", out));
    EXPECT_EQ(L"m-30", out);
    EXPECT_FALSE(map.get(L"Absent", out));
    EXPECT_EQ(L"", out);

    map.set(L"Port", L"COM9", false);
    EXPECT_EQ(L"COM1", map[L"Port"]);
    map.set(L"Port", L"COM9", true);
    EXPECT_EQ(L"COM9", map[L"Port"]);

    // A dialog's copy merges back: missing values always, differing ones
    // (ignoring case) when values are compared.
    MConfigMap copy = map;
    // MODEL differs from m-30 only in case, so even a merge that compares values sees no change
    // and returns false.
    copy[L"MODEL"] = L"M-30";
    EXPECT_FALSE(map.merge(copy, true));
    copy[L"Added"] = L"new";
    // Added is absent from map, so the merge adds it even without comparing values.
    EXPECT_TRUE(map.merge(copy, false));
    EXPECT_EQ(L"new", map[L"Added"]);
    copy[L"Port"] = L"COM3";
    // Port differs, COM3 against COM9. Without comparison the merge keeps COM9 and returns false;
    // with comparison it takes COM3 and returns true.
    EXPECT_FALSE(map.merge(copy, false));
    EXPECT_EQ(L"COM9", map[L"Port"]);
    EXPECT_TRUE(map.merge(copy, true));
    EXPECT_EQ(L"COM3", map[L"Port"]);

    // Save writes every entry as a string and deletes nothing.
    entry.setString(L"Foreign", L"f");
    MRegKey key;
    // Saving through an unopened holder or a null pointer fails.
    EXPECT_FALSE(map.saveToKey(&key));
    EXPECT_FALSE(map.saveToKey(nullptr));
    ASSERT_TRUE(key.open(HKEY_LOCAL_MACHINE, entry.path(), REGKEY_READ_WRITE));
    // Erasing Keep from the map leaves it in the key. Foreign, which the map never held, also
    // survives the save.
    map.erase(L"Keep");
    EXPECT_TRUE(map.saveToKey(&key));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"COM3")), entry.getString(L"Port"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"new")), entry.getString(L"Added"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"k")), entry.getString(L"Keep"));
    EXPECT_EQ(std::make_pair(true, std::wstring(L"f")), entry.getString(L"Foreign"));

    MConfigMap reloaded = load();
    // The key now holds five values: Model, Port, Keep, Foreign and Added.
    EXPECT_EQ(5u, reloaded.size());
}

// The installation folder is appended to directly ("Printerlog\", "Cashlog\"), so whatever the
// uninstall key holds must come out as a folder with one separator at the end.
TEST(InstallFolder, CompletedForAppending)
{
    // Worked rows: completeFolder keeps only the text before an embedded NUL, so "junk" is dropped
    // and a leading NUL gives an empty folder. Repeated trailing backslashes collapse to one. A
    // forward-slash path keeps its slashes and gains one backslash. An empty input stays empty
    // rather than becoming a lone separator.
    const struct {
        std::wstring raw;
        std::wstring folder;
    } rows[] = {
        {L"C:\\Tessel\\", L"C:\\Tessel\\"},
        {L"C:\\Tessel", L"C:\\Tessel\\"},
        {L"C:\\Tessel\\\\", L"C:\\Tessel\\"},
        {L"C:/Tessel/", L"C:/Tessel\\"},
        {std::wstring(L"C:\\Tessel\0junk", 14), L"C:\\Tessel\\"},
        {L"", L""},
        {std::wstring(L"\0C:\\x", 5), L""},
    };
    // toAnsi(raw) labels the failing row.
    for (const auto& row : rows)
        EXPECT_EQ(completeFolder(row.raw), row.folder) << toAnsi(row.raw);
}

TEST(InstallFolder, ReadFromTheKey)
{
    // The key starts with no InstallLocation value, so the first read finds the key but no folder.
    TestRegKey uninstall(L"SOFTWARE\\PravexTests", L"uninstall");
    std::wstring folder = L"stale";

    // No value: the key opens, the folder is empty.
    EXPECT_TRUE(readInstallFolder(folder, HKEY_LOCAL_MACHINE, uninstall.path().c_str()));
    EXPECT_EQ(folder, L"");

    // Stored without its terminator and without the separator.
    HKEY key = nullptr;
    // The value is written with a byte count of 7 wide characters, which is the text without its
    // NUL. The reader must therefore handle an unterminated REG_SZ, and it also appends the
    // missing separator.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall.path().c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const wchar_t text[] = L"C:\\Shop";
    ASSERT_EQ(RegSetValueExW(key, L"InstallLocation", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text), 7 * sizeof(wchar_t)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(readInstallFolder(folder, HKEY_LOCAL_MACHINE, uninstall.path().c_str()));
    EXPECT_EQ(folder, L"C:\\Shop\\");

    // A missing key fails and leaves nothing behind.
    EXPECT_FALSE(readInstallFolder(folder, HKEY_LOCAL_MACHINE, L"SOFTWARE\\PravexTests\\none"));
    EXPECT_EQ(folder, L"");

    // The key the test command seeds.
    EXPECT_TRUE(readInstallFolder(folder));
    EXPECT_EQ(folder, testsupport::installLocation());
}
