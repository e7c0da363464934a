// The tallies file of a device name in the common application-data folder of
// the test prefix, removed again when the test is done with it. The folders
// above it stay: other test programs may be writing into them.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "regkey.h"
#include "tempdir.h"

namespace talliestest {

inline std::wstring talliesFolder()
{
    wchar_t common[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    return std::wstring(common) + L"\\VELK\\DeviceTallies\\Printer\\";
}

// The content the file must hold for these statistics.
inline std::string talliesContent(const std::vector<std::pair<std::string, std::string>>& statistics)
{
    std::string content;
    for (const auto& s : statistics)
        content += s.first + "=" + s.second + "\r\n";
    return content + "\r\n";
}

inline std::vector<std::pair<std::string, std::string>> statisticsOf(
    const std::vector<std::string>& values)
{
    static const char* const names[] = {
        "Receipt Lines Front", "Receipt Lines Back", "Knife Cuts",     "Hours On",
        "Flash Cycles",        "Knife Jams",         "Cover Openings", "Max Temp Reached",
    };
    std::vector<std::pair<std::string, std::string>> statistics;
    for (size_t i = 0; i < values.size() && i < 8; ++i)
        statistics.emplace_back(names[i], values[i]);
    return statistics;
}

class TalliesFile {
public:
    explicit TalliesFile(const std::wstring& stem)
        : name_(testsupport::uniqueName(stem)), path_(talliesFolder() + name_ + L".tal")
    {
    }
    ~TalliesFile() { remove(); }
    TalliesFile(const TalliesFile&) = delete;
    TalliesFile& operator=(const TalliesFile&) = delete;

    const std::wstring& name() const { return name_; }
    const std::wstring& path() const { return path_; }
    bool exists() const { return testsupport::fileExists(path_); }
    std::string content() const { return exists() ? testsupport::readFile(path_) : std::string(); }
    void remove() const { DeleteFileW(path_.c_str()); }

private:
    std::wstring name_;
    std::wstring path_;
};

} // namespace talliestest
