// Printer statistics: the eight counters of the statistics model, read from
// the printer's statistics text and written to its tallies file under the
// common application-data folder.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "models.h"
#include "mstring.h"

namespace {

const char* const kStatisticNames[] = {
    "Receipt Lines Front", "Receipt Lines Back", "Knife Cuts",   "Hours On",
    "Flash Cycles",        "Knife Jams",         "Cover Openings", "Max Temp Reached",
};
const size_t kStatisticCount = sizeof kStatisticNames / sizeof kStatisticNames[0];

typedef std::vector<std::pair<std::string, std::string>> Statistics;

void appendZeros(Statistics& statistics)
{
    for (const char* name : kStatisticNames)
        statistics.emplace_back(name, "0");
}

// The text up to its first zero byte, cut at each CR LF; what follows the
// last CR LF is no line.
std::vector<std::string> linesOf(const MByteBuffer& reply)
{
    const char* p = reinterpret_cast<const char*>(reply.getData());
    std::string text(p, reply.getLength());
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The number written before the first occurrence of unit.
double numberBefore(const std::string& value, const char* unit)
{
    return std::atof(value.substr(0, value.find(unit)).c_str());
}

bool contains(const std::string& value, const char* unit)
{
    return value.find(unit) != std::string::npos;
}

std::string formatted(const char* format, double value)
{
    std::string out;
    return mutil::formatA(out, format, value);
}

// The labelled layout: "label:value" lines of which 3, 5, 7 and 8 count.
void readLabelled(const std::vector<std::string>& lines, Statistics& statistics)
{
    for (size_t index : {3u, 5u, 7u, 8u}) {
        const std::string& line = lines[index];
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string value = line.substr(colon + 1);
        switch (index) {
        case 3:  // paper printed, in dots of 1/8 mm
            if (contains(value, "km"))
                statistics[0].second = formatted("%.2f", numberBefore(value, "km") * 8 * 1000 * 100);
            else if (contains(value, "mm"))
                statistics[0].second = formatted("%.2f", numberBefore(value, "mm") * 8);
            else if (contains(value, "m"))
                statistics[0].second = formatted("%.2f", numberBefore(value, "m") * 8 * 100);
            break;
        case 5:
            if (contains(value, "k"))
                statistics[1].second = formatted("%.0f", numberBefore(value, "k") * 1000);
            else if (contains(value, "m"))
                statistics[1].second = formatted("%.0f", numberBefore(value, "m") * 1000 * 1000);
            else
                statistics[1].second = formatted("%.0f", std::atof(value.c_str()));
            break;
        case 7: {  // minutes; the last unit found decides
            double minutes = 0;
            if (contains(value, "d")) minutes = numberBefore(value, "d") * 24 * 60;
            if (contains(value, "min")) minutes = numberBefore(value, "min");
            if (contains(value, "h")) minutes = numberBefore(value, "h") * 60;
            if (contains(value, "mon")) minutes = numberBefore(value, "mon") * 30 * 24 * 60;
            if (contains(value, "s")) minutes = 1;
            statistics[2].second = formatted("%.2f", minutes);
            break;
        }
        case 8:
            statistics[7].second = value;
            break;
        }
    }
}

// Characters that would make the device name more than a file name: a
// separator would put the file into another folder.
bool isFileName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || std::wstring(L"<>:\"/\\|?*").find(c) != std::wstring::npos)
            return false;
    }
    return true;
}

// The tallies file of name, its folders made on the way; empty when the path
// would not fit MAX_PATH.
std::wstring talliesPathFor(const std::wstring& name)
{
    wchar_t common[MAX_PATH] = {};
    if (!isFileName(name) || !SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE))
        return std::wstring();
    std::wstring path = common;
    for (const wchar_t* folder : {L"\\VELK", L"\\DeviceTallies", L"\\Printer"}) {
        path += folder;
        CreateDirectoryW(path.c_str(), nullptr);  // an existing folder is fine
    }
    path += L"\\" + name + L".tal";
    return path.size() < MAX_PATH ? path : std::wstring();
}

void writeTallies(const std::wstring& path, const Statistics& statistics)
{
    std::string content;
    for (const auto& statistic : statistics)
        content += statistic.first + "=" + statistic.second + "\r\n";
    content += "\r\n";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

void ModelInfo::createTallies(const MByteBuffer&)
{
}

void ModelInfo::initStatistics()
{
    std::lock_guard<std::recursive_mutex> hold(m_stateLock);
    appendZeros(statistics);
}

void ModelInfo::updateTallies(const MByteBuffer&)
{
}

void ModelInfo::setTalliesName(const std::wstring& name)
{
    std::lock_guard<std::recursive_mutex> hold(m_stateLock);
    talliesName = name;
}

std::vector<std::pair<std::string, std::string>> ModelInfo::statisticsSnapshot() const
{
    std::lock_guard<std::recursive_mutex> hold(m_stateLock);
    return statistics;
}

void Model_D10::initStatistics()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock());
    statistics.clear();
    appendZeros(statistics);
}

void Model_D10::createTallies(const MByteBuffer& reply)
{
    takeTallies(reply);
}

void Model_D10::updateTallies(const MByteBuffer& data)
{
    // The path is made here as well: the open may have had no answer (a
    // network port never gets one at that time), and a device opened since
    // has given the file another name.
    takeTallies(data);
}

void Model_D10::takeTallies(const MByteBuffer& text)
{
    const std::vector<std::string> lines = linesOf(text);
    if (lines.size() != 9 && lines.size() != 16)
        return;

    std::lock_guard<std::recursive_mutex> hold(stateLock());
    if (statistics.size() != kStatisticCount) {
        statistics.clear();
        appendZeros(statistics);
    }
    if (lines.size() == 9) {
        readLabelled(lines, statistics);
    } else {
        for (size_t i = 0; i < kStatisticCount; ++i)
            statistics[i].second = lines[i];
    }
    talliesPath = talliesPathFor(talliesName);
    if (!talliesPath.empty())
        writeTallies(talliesPath, statistics);
}
