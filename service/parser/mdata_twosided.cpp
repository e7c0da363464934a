// MData: the two-sided sequences of ESC|#E blocks.
//
// A block holds one or more sequences, each starting with ESC [ 2 S T ; and ending in "!v", some
// followed by a text. Each is sorted by its length and matched whole against the fixed forms of
// its length group; the first form that matches decides what it changes in the model's
// two-sided state, whose commands the printer sends with the attribute settings of two-sided
// text and at the end of a transaction.
#include "mdata.h"

#include <windows.h>

#include <boost/regex/v5/w32_regex_traits.hpp>
#include <boost/regex.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "model2st.h"
#include "mstring.h"
#include "mtrace.h"

namespace {

const wchar_t* const SCOPE = L"MData.parseData2ST";

typedef boost::basic_regex<wchar_t, boost::w32_regex_traits<wchar_t>> TwoSidedPattern;

const int TWO_SIDED_RECOGNISED = 0x4000;

// Result flags of a block.
const int FLAG_PAGE = 1;
const int FLAG_TEXT = 2;
const int FLAG_MODE = 4;
const int FLAG_UNKNOWN = 8;

// What a form changes.
enum class Effect {
    Mode,              // mode and pageEndCommand := value, value2
    Group6,            // pendingGroup6 := value
    BackImageNone,     // back image 0 without a file
    PrintStoredText,   // printTextRequests n := 1 (n at character 8)
    BackImage,         // backImageIndex := n (n at character 8)
    Orientation,       // orientationCodes += value
    PrintSides,        // pendingPrintSides := value
    ReprintText,       // pendingReprintText := value
    FrontText,         // pendingFrontText := value
    BackText,          // pendingBackText := value
    LineAttributes,    // the attribute code of a message line
    LineText,          // the text of a message line
    BackImageFile,     // back image 0 from the file named by the trailing text
    DefineStoredText,  // storedTexts n := the trailing text
};

struct Form {
    const wchar_t* pattern;
    Effect effect;
    int value;
    int value2;
    int flag;
    const wchar_t* trace;
};

// Length 11, in the order they are tried.
const Form kForms11[] = {
    {L"\\e\\[2ST;5;0!v", Effect::Mode, 0, 1, FLAG_MODE, L"E ESC[2ST;5;0!v"},
    {L"\\e\\[2ST;5;1!v", Effect::Mode, 1, 0, FLAG_MODE, L"E ESC[2ST;5;1!v"},
    {L"\\e\\[2ST;5;2!v", Effect::Mode, 2, 1, FLAG_MODE, L"E ESC[2ST;5;2!v"},
    {L"\\e\\[2ST;5;3!v", Effect::Mode, 3, 0, FLAG_MODE, L"E ESC[2ST;5;3!v"},
    {L"\\e\\[2ST;6;0!v", Effect::Group6, 0, 0, FLAG_TEXT, L"E ESC[2ST;6;0!v"},
    {L"\\e\\[2ST;6;1!v", Effect::Group6, 1, 0, FLAG_TEXT, L"E ESC[2ST;6;1!v"},
    {L"\\e\\[2ST;3;0!v", Effect::BackImageNone, 0, 0, FLAG_PAGE, L"E ESC[2ST;3;0!v"},
    {L"\\e\\[2ST;4;[1-9]!v", Effect::PrintStoredText, 0, 0, 0, L"E ESC[2ST;4;n!v"},
    {L"\\e\\[2ST;3;[1-9]!v", Effect::BackImage, 0, 0, FLAG_PAGE, L"E ESC[2ST;3;[1-9]!v"},
};

// Length 12.
const Form kForms12[] = {
    {L"\\e\\[2ST;4;[1-4][0-9]!v", Effect::PrintStoredText, 0, 0, 0, L"E ESC[2ST;4;n!v"},
    {L"\\e\\[2ST;4;50!v", Effect::PrintStoredText, 0, 0, 0, L"E ESC[2ST;4;n!v"},
    {L"\\e\\[2ST;3;1[0-9]!v", Effect::BackImage, 0, 0, FLAG_PAGE, L"E ESC[2ST;3;1[0-9]!v"},
    {L"\\e\\[2ST;3;2[0-5]!v", Effect::BackImage, 0, 0, FLAG_PAGE, L"E ESC[2ST;3;2[0-5]!v"},
};

// Length 13.
const Form kForms13[] = {
    {L"\\e\\[2ST;1;1;0!v", Effect::Orientation, 2, 0, FLAG_PAGE, L"E ESC[2ST;1;1;0!v"},
    {L"\\e\\[2ST;1;1;1!v", Effect::Orientation, 1, 0, FLAG_PAGE, L"E ESC[2ST;1;1;1!v"},
    {L"\\e\\[2ST;1;2;0!v", Effect::Orientation, 4, 0, FLAG_PAGE, L"E ESC[2ST;1;2;0!v"},
    {L"\\e\\[2ST;1;2;1!v", Effect::Orientation, 3, 0, FLAG_PAGE, L"E ESC[2ST;1;2;1!v"},
    {L"\\e\\[2ST;1;3;0!v", Effect::PrintSides, 0, 0, FLAG_PAGE, L"E ESC[2ST;1;3;0!v"},
    {L"\\e\\[2ST;1;3;1!v", Effect::PrintSides, 1, 0, FLAG_PAGE, L"E ESC[2ST;1;3;1!v"},
    {L"\\e\\[2ST;1;4;0!v", Effect::ReprintText, 0, 0, FLAG_PAGE, L"E ESC[2ST;1;4;0!v"},
    {L"\\e\\[2ST;1;4;1!v", Effect::ReprintText, 1, 0, FLAG_PAGE, L"E ESC[2ST;1;4;1!v"},
    {L"\\e\\[2ST;2;1;0!v", Effect::FrontText, 0, 0, FLAG_PAGE, L"E ESC[2ST;2;1;0!v"},
    {L"\\e\\[2ST;2;1;1!v", Effect::FrontText, 1, 0, FLAG_PAGE, L"E ESC[2ST;2;1;1!v"},
    {L"\\e\\[2ST;2;2;0!v", Effect::BackText, 0, 0, FLAG_PAGE, L"E ESC[2ST;2;2;0!v"},
    {L"\\e\\[2ST;2;2;1!v", Effect::BackText, 1, 0, FLAG_PAGE, L"E ESC[2ST;2;2;1!v"},
};

// Every other length.
const Form kFormsOther[] = {
    {L"\\e\\[2ST;2;3;[0-2];[1-2];\\d{1,5}\\!v", Effect::LineAttributes, 0, 0, FLAG_PAGE,
     L"TranslateCtlCode E ESC[2ST;2;3;x;y;z!v"},
    {L"\\e\\[2ST;2;4;[0-2];[1-2]\\!v\\p{Print}*", Effect::LineText, 0, 0, FLAG_PAGE,
     L"TranslateCtlCode E ESC[2ST;2;4;x;y!v[text]"},
    {L"\\e\\[2ST;3;0\\!v\\p{Print}*", Effect::BackImageFile, 0, 0, FLAG_TEXT,
     L"TranslateCtlCode E ESC[2ST;3;0!v[directory/filename]"},
    {L"\\e\\[2ST;3;[1-3]\\!v\\p{Print}*", Effect::BackImage, 0, 0, FLAG_TEXT,
     L"TranslateCtlCode E ESC[2ST;3;1-25!v[directory/filename]"},
    {L"\\e\\[2ST;4;[1-9]\\!v\\p{Print}*", Effect::DefineStoredText, 1, 0, FLAG_TEXT,
     L"TranslateCtlCode E ESC[2ST;4;1-9!v[text]"},
    {L"\\e\\[2ST;4;[1-4][0-9]\\!v\\p{Print}*", Effect::DefineStoredText, 2, 0, FLAG_TEXT,
     L"TranslateCtlCode E ESC[2ST;10-50;n!v[text]"},
    {L"\\e\\[2ST;4;50\\!v\\p{Print}*", Effect::DefineStoredText, 2, 0, FLAG_TEXT,
     L"TranslateCtlCode E ESC[2ST;10-50;n!v[text]"},
};

// One length group: its forms compiled once, on first use, and the trace lines that name it.
struct Group {
    const Form* forms;
    int count;
    const wchar_t* header;  // with the number of the form that matched, 0 for none
    const wchar_t* wrong;
};

const Group kGroups[4] = {
    {kForms11, sizeof(kForms11) / sizeof(Form), L"    parseData_2ST E 11 %d", L"E 11 wrong"},
    {kForms12, sizeof(kForms12) / sizeof(Form), L"E 12 %d", L"E 12 wrong"},
    {kForms13, sizeof(kForms13) / sizeof(Form), L"AnalyseESC 13 %d", L"E 13 wrong"},
    {kFormsOther, sizeof(kFormsOther) / sizeof(Form), nullptr, L"TranslateCtlCode E other wrong"},
};

const std::vector<TwoSidedPattern>& compiled(int group)
{
    // Built once for the process, by whichever thread comes first.
    static const std::vector<std::vector<TwoSidedPattern>> all = [] {
        std::vector<std::vector<TwoSidedPattern>> out(4);
        for (int g = 0; g < 4; ++g)
            for (int f = 0; f < kGroups[g].count; ++f)
                out[g].emplace_back(kGroups[g].forms[f].pattern);
        return out;
    }();
    return all[group];
}

int groupOf(size_t length)
{
    switch (length) {
    case 11: return 0;
    case 12: return 1;
    case 13: return 2;
    default: return 3;
    }
}

const wchar_t kStart[] = {0x1B, L'[', L'2', L'S', L'T', L';'};
const size_t kStartLength = 6;

// Where the next sequence start lies in block at or after from; npos when none.
size_t findStart(const std::wstring& block, size_t from)
{
    return block.find(std::wstring(kStart, kStartLength), from);
}

int numberAt(const std::wstring& sequence, size_t position, size_t digits)
{
    int value = 0;
    if (!mutil::parseInt(sequence.substr(position, digits), &value, 0)) return -1;
    return value;
}

} // namespace

int MData::parseData2ST(MByteBuffer& data, MByteBuffer&, int number, int& flags, int indexE,
                        PrintAttributeRecord&, int& consumed)
{
    flags = 0;
    mutil::traceFine(m_trace, SCOPE, L"begin number = %d", number);
    Model2ST* part = dynamic_cast<Model2ST*>(&m_printer.parserModel());
    if (!part) return 0;

    // The block, one character per byte of the print data.
    std::wstring block;
    const int first = indexE + 1;
    const int end = std::min(first + std::max(number, 0), data.getLength());
    for (int i = first; i < end; ++i)
        block += static_cast<wchar_t>(data.get(i));

    // A validating parse leaves the printer's state alone.
    std::unique_lock<std::recursive_mutex> hold(part->stateLock(), std::defer_lock);
    if (!m_validate) {
        hold.lock();
        std::fill(part->printTextRequests.begin(), part->printTextRequests.end(), Model2ST::NONE);
    }

    size_t at = 0;
    while (at < block.size()) {
        mutil::traceFine(m_trace, SCOPE, L"in loop iEveryLoop = %d number = %d",
                         static_cast<int>(at), number);
        // A sequence runs to the start of the next one (the first start after its own) or to
        // the end of the block.
        const size_t own = findStart(block, at);
        const size_t next = own == std::wstring::npos ? std::wstring::npos : findStart(block, own + 1);
        const std::wstring sequence = block.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
        at += sequence.size();

        const int g = groupOf(sequence.size());
        const Group& group = kGroups[g];
        const std::vector<TwoSidedPattern>& patterns = compiled(g);
        if (g == 3) mutil::traceFine(m_trace, SCOPE, L"TranslateCtlCode AnalyseESC Other ESC");
        int matched = -1;
        for (int f = 0; f < group.count && matched < 0; ++f)
            if (boost::regex_match(sequence, patterns[f])) matched = f;
        if (group.header) mutil::traceFine(m_trace, SCOPE, group.header, matched + 1);
        if (matched < 0) {
            mutil::traceFine(m_trace, SCOPE, L"%ls", group.wrong);
            flags |= FLAG_UNKNOWN;
            return 0;
        }

        const Form& form = group.forms[matched];
        mutil::traceFine(m_trace, SCOPE, L"%ls", form.trace);
        flags |= form.flag;
        if (m_validate) continue;

        // The number of a back image or stored text: one digit at character 8 in the forms of
        // 11 characters and in 3;n and 4;n with a text, two in those of 12 and in 4;nn with a
        // text.
        const size_t digits = (form.effect == Effect::DefineStoredText) ? form.value
                              : sequence.size() == 12                   ? 2
                                                                        : 1;
        switch (form.effect) {
        case Effect::Mode:
            part->mode = form.value;
            part->pageEndCommand = form.value2;
            break;
        case Effect::Group6:
            part->pendingGroup6 = form.value;
            break;
        case Effect::BackImageNone:
            part->backImageIndex = 0;
            part->backImagePath.clear();
            break;
        case Effect::PrintStoredText: {
            const int n = numberAt(sequence, 8, digits);
            if (n >= 1 && n < static_cast<int>(part->printTextRequests.size()))
                part->printTextRequests[n] = 1;
            part->storedTextUsed = 1;
            break;
        }
        case Effect::BackImage:
            part->backImageIndex = numberAt(sequence, 8, digits);
            break;
        case Effect::Orientation:
            part->orientationCodes.push_back(form.value);
            break;
        case Effect::PrintSides:
            part->pendingPrintSides = form.value;
            break;
        case Effect::ReprintText:
            part->pendingReprintText = form.value;
            break;
        case Effect::FrontText:
            part->pendingFrontText = form.value;
            break;
        case Effect::BackText:
            part->pendingBackText = form.value;
            break;
        case Effect::LineAttributes: {
            const int pair = numberAt(sequence, 10, 1);
            const int line = numberAt(sequence, 12, 1);
            const size_t codeEnd = sequence.size() - 2;  // before "!v"
            const int code = numberAt(sequence, 14, codeEnd - 14);
            Model2ST::LineTable& t = part->lineTable;
            t.attrPair[pair] = 1;
            t.attrLine[line - 1] = 1;
            t.lineAttributes[2 * pair + line - 1] = code;
            part->linesChanged = 1;
            break;
        }
        case Effect::LineText: {
            const int pair = numberAt(sequence, 10, 1);
            const int line = numberAt(sequence, 12, 1);
            Model2ST::LineTable& t = part->lineTable;
            t.textPair[pair] = 1;
            t.textLine[line - 1] = 1;
            t.lineTexts[2 * pair + line - 1] = sequence.substr(15);
            part->linesChanged = 1;
            break;
        }
        case Effect::BackImageFile:
            part->backImageIndex = 0;
            part->backImagePath = sequence.substr(11);
            break;
        case Effect::DefineStoredText: {
            const int n = numberAt(sequence, 8, digits);
            if (n >= 0 && n < static_cast<int>(part->storedTexts.size()))
                part->storedTexts[n] = sequence.substr(10 + digits);
            break;
        }
        }
    }
    mutil::traceFine(m_trace, SCOPE, L"    parseData_2ST complete");
    consumed = number;
    return TWO_SIDED_RECOGNISED;
}
