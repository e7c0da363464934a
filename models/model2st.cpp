// The two-sided part of a model: its set-up from the device entry and the
// two-sided commands of the print data.
#include "model2st.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>

#include "mconfig.h"
#include "models.h"
#include "mstring.h"

namespace {

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(b);
}

// The characters of text up to its first zero, one byte (the low one) each,
// at most maxChars of them.
void appendNarrow(MByteBuffer& out, const std::wstring& text, size_t maxChars = std::wstring::npos)
{
    const size_t end = std::min(text.find(L'\0'), maxChars);
    for (size_t i = 0; i < text.size() && i < end; ++i)
        out.append(static_cast<unsigned char>(text[i] & 0xFF));
}

// Whether a text holds a character before its first zero.
bool hasText(const std::wstring& text)
{
    return !text.empty() && text[0] != L'\0';
}

// 1F 65 i a text 00: one message line.
void appendLine(MByteBuffer& out, int index, int attributes, const std::wstring& text,
                size_t maxChars = std::wstring::npos)
{
    put(out, {0x1F, 0x65, static_cast<unsigned char>(index), static_cast<unsigned char>(attributes)});
    appendNarrow(out, text, maxChars);
    out.append(0);
}

int decimal(const std::wstring& text, int otherwise)
{
    int value = otherwise;
    return mutil::parseInt(text, &value, mutil::PARSE_ALLOW_MINUS) ? value : otherwise;
}

int attributeByte(int code)
{
    return Model2ST::attributeBits(code, 4000, 1000, 400, 100, 40, 10, 4, 1);
}

const wchar_t* const kEntryRoot = L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\";
// What a 260-byte buffer holds besides the terminator.
const size_t kValueChars = 129;
// The printer keeps this much of a message line.
const size_t kLineChars = 127;
const int kDotsPerInch = 203;

// When a value is read: in every mode, or only in some.
enum When { ALWAYS, MODE_3, MODES_1_3, MODE_1 };

// The values in the order they are read.
enum Value {
    PRINT_SIDES, PAPER_DETECT, ORIENTATION, TEXT_FRONT, FRONT1_TEXT, FRONT1_ATTR, FRONT2_ATTR,
    FRONT2_TEXT, TEXT_BACK, BACK1_ATTR, BACK1_TEXT, BACK2_ATTR, BACK2_TEXT, REPRINT_ON_ERROR,
    TEXT_REPRINT, REPRINT1_ATTR, REPRINT1_TEXT, REPRINT2_ATTR, REPRINT2_TEXT, IMAGE1, AUTO_KNIFE,
    MIN_LENGTH, VALUE_COUNT
};

struct ValueSpec {
    const wchar_t* name;
    When when;
};

const ValueSpec kValues[VALUE_COUNT] = {
    {L"TSTPrintSides", ALWAYS},
    {L"TST2SidePaperDetect", ALWAYS},
    {L"TSTOrientation", ALWAYS},
    {L"TSTPreDefinedTextFront", ALWAYS},
    {L"TSTFrontLine1Text", ALWAYS},
    {L"TSTFrontLine1Attributes", ALWAYS},
    {L"TSTFrontLine2Attributes", ALWAYS},
    {L"TSTFrontLine2Text", ALWAYS},
    {L"TSTPreDefinedTextBack", ALWAYS},
    {L"TSTBackLine1Attributes", ALWAYS},
    {L"TSTBackLine1Text", ALWAYS},
    {L"TSTBackLine2Attributes", ALWAYS},
    {L"TSTBackLine2Text", ALWAYS},
    {L"TSTReprintOnError", ALWAYS},
    {L"TSTPreDefReprint", ALWAYS},
    {L"TSTReprintAttrib1", ALWAYS},
    {L"TSTReprintLine1", ALWAYS},
    {L"TSTReprintAttrib2", ALWAYS},
    {L"TSTReprintLine2", ALWAYS},
    {L"TSTPreDefinedImage1", MODE_3},
    {L"TSTEndTransactionAutoKnife", MODES_1_3},
    {L"TSTMinRecLen", MODE_1},
};

bool readIn(When when, int mode)
{
    switch (when) {
    case MODE_3: return mode == 3;
    case MODES_1_3: return mode == 1 || mode == 3;
    case MODE_1: return mode == 1;
    default: return true;
    }
}

// A value of the entry: false when it is missing or longer than a value may
// be. Its text ends at its first zero character.
bool readValue(const mutil::MRegKey& key, const wchar_t* name, std::wstring& out)
{
    std::wstring raw;
    if (!key.getString(name, raw) || raw.size() > kValueChars)
        return false;
    out = raw.substr(0, raw.find(L'\0'));
    return true;
}

bool hasValue(const mutil::MRegKey& key, const wchar_t* name)
{
    return RegQueryValueExW(key.handle(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool isSwitch(const std::wstring& value)
{
    return value == L"0" || value == L"1";
}

int digitOf(const std::wstring& value, int low, int high)
{
    if (value.size() != 1 || value[0] < L'0' + low || value[0] > L'0' + high)
        return -1;
    return value[0] - L'0';
}

} // namespace

Model2ST::LineTable::LineTable()
{
    std::fill(std::begin(textPair), std::end(textPair), NONE);
    std::fill(std::begin(textLine), std::end(textLine), NONE);
    for (std::wstring& text : lineTexts)
        text.assign(LINE_TEXT_CHARS, L'\0');
    std::fill(std::begin(attrPair), std::end(attrPair), NONE);
    std::fill(std::begin(attrLine), std::end(attrLine), NONE);
    std::fill(std::begin(lineAttributes), std::end(lineAttributes), NONE);
}

Model2ST::Model2ST(std::recursive_mutex& stateLock)
    : settingsSent(0), lastSentMode(NONE), mode(NONE), pageEndCommand(NONE), paperDetect(NO_CHAR),
      autoKnife(NO_CHAR), pendingReprintText(NONE), pendingFrontText(NONE), pendingBackText(NONE),
      linesChanged(NONE), backTextOn(NONE), frontTextOn(NONE), reprintTextOn(NONE),
      storedTextUsed(NONE), backImageIndex(NONE), storedTexts(60),
      // NONE, not 0: a slot that is not NONE prints its stored text.
      printTextRequests(51, NONE), pendingGroup6(NONE), pendingPrintSides(NONE),
      m_stateLock(stateLock)
{
}

Model2ST::~Model2ST() = default;

void Model2ST::emptyOperation()
{
}

int Model2ST::attributeBits(int code, int w1, int w2, int w3, int w4, int w5, int w6, int w7,
                            int w8)
{
    const int weights[8] = {w1, w2, w3, w4, w5, w6, w7, w8};
    // alternate colour, 2-dot underline, italic, inverse, 1-dot underline,
    // emphasized, double wide, double high
    const int bits[8] = {0x20, 0x02, 0x80, 0x40, 0x01, 0x10, 0x08, 0x04};
    int sum = 0;
    for (int w : weights)
        sum += w;
    if (code < 0 || code > sum)
        return 0;
    int rest = code;
    int result = 0;
    for (int i = 0; i < 8; ++i) {
        if (rest < weights[i])
            continue;
        rest -= weights[i];
        // One underline at a time: the thicker one wins.
        if (bits[i] == 0x01 && (result & 0x02))
            continue;
        result |= bits[i];
    }
    return result;
}

int Model2ST::readSettings(MByteBuffer& out, const std::wstring& deviceName)
{
    mutil::MRegKey key;
    if (!key.open(HKEY_LOCAL_MACHINE, kEntryRoot + deviceName, mutil::REGKEY_READ))
        return 0;

    std::wstring modeText;
    if (!readValue(key, L"TST2SideMode", modeText))
        return 0;
    const int newMode = digitOf(modeText, 0, 3);

    if (newMode == 0) {
        // Single sided: the configuration program writes the mode alone. The
        // printer must still leave a two-sided mode it was left in.
        std::wstring detect;
        const bool detectRead = readValue(key, L"TST2SidePaperDetect", detect);
        std::lock_guard<std::recursive_mutex> hold(m_stateLock);
        if (detectRead)
            paperDetect = detect.empty() ? L'\0' : detect[0];
        mode = 0;
        pageEndCommand = 1;
        lastSentMode = 0;
        put(out, {0x1F, 0x60, 0x00});
        return 1;
    }
    if (newMode < 0)
        return 0;

    std::wstring v[VALUE_COUNT];
    bool complete = true;
    for (int i = 0; i < VALUE_COUNT && complete; ++i) {
        if (!readIn(kValues[i].when, newMode))
            continue;
        if (i == IMAGE1) {
            // Its content is read where the images are sent: any length will do.
            complete = hasValue(key, kValues[i].name);
            continue;
        }
        complete = readValue(key, kValues[i].name, v[i]);
        if (complete && i == PAPER_DETECT) {
            std::lock_guard<std::recursive_mutex> hold(m_stateLock);
            paperDetect = v[i].empty() ? L'\0' : v[i][0];
        }
    }
    key.close();
    if (!complete)
        return 0;

    const int orientation = digitOf(v[ORIENTATION], 0, 3);
    const int sides = digitOf(v[PRINT_SIDES], 0, 1);
    if (orientation < 0 || sides < 0 || !isSwitch(v[TEXT_FRONT]) || !isSwitch(v[TEXT_BACK]) ||
        !isSwitch(v[TEXT_REPRINT]))
        return 0;

    const bool front = v[TEXT_FRONT] == L"1";
    const bool back = v[TEXT_BACK] == L"1";
    const bool reprint = v[TEXT_REPRINT] == L"1";

    MByteBuffer block;
    put(block, {0x1F, 0x60, static_cast<unsigned char>(newMode)});
    put(block, {0x1F, 0x63, static_cast<unsigned char>(orientation)});
    put(block, {0x1F, 0x64, static_cast<unsigned char>(sides)});
    put(block, {0x1F, 0x66, static_cast<unsigned char>((front ? 1 : 0) + (back ? 2 : 0) + (reprint ? 4 : 0))});
    if (newMode == 1) {
        // 1F 69: the minimum receipt length in dots, as far as 16 bits go.
        const long long dots = static_cast<long long>(decimal(v[MIN_LENGTH], 0)) * kDotsPerInch;
        const int length = static_cast<int>(std::max(0LL, std::min(dots, 0xFFFFLL)));
        put(block, {0x1F, 0x69, static_cast<unsigned char>(length & 0xFF),
                    static_cast<unsigned char>(length >> 8)});
    } else {
        put(block, {0x00, 0x00, 0x00, 0x00});
    }
    struct Line {
        int index;
        Value attributes;
        Value text;
    };
    const Line backLines[] = {{2, BACK1_ATTR, BACK1_TEXT}, {3, BACK2_ATTR, BACK2_TEXT}};
    const Line frontLines[] = {{0, FRONT1_ATTR, FRONT1_TEXT}, {1, FRONT2_ATTR, FRONT2_TEXT}};
    const Line reprintLines[] = {{4, REPRINT1_ATTR, REPRINT1_TEXT}, {5, REPRINT2_ATTR, REPRINT2_TEXT}};
    auto appendLines = [&](const Line (&lines)[2]) {
        for (const Line& line : lines)
            appendLine(block, line.index, attributeByte(decimal(v[line.attributes].substr(0, kLineChars), -1)),
                       v[line.text], kLineChars);
    };
    if (back)
        appendLines(backLines);
    if (front)
        appendLines(frontLines);
    if (v[REPRINT_ON_ERROR] == L"1" && reprint)
        appendLines(reprintLines);

    std::lock_guard<std::recursive_mutex> hold(m_stateLock);
    mode = newMode;
    pageEndCommand = (newMode == 2) ? 1 : 0;
    lastSentMode = newMode;
    if (newMode == 1 || newMode == 3)
        autoKnife = v[AUTO_KNIFE].empty() ? L'\0' : v[AUTO_KNIFE][0];
    backTextOn = back ? 1 : 0;
    frontTextOn = front ? 1 : 0;
    reprintTextOn = reprint ? 1 : 0;
    out.append(block);
    return 1;
}

mutil::MRefPtr<MByteBuffer> Model2ST::buildCommands(int, MByteBuffer* page)
{
    mutil::MRefPtr<MByteBuffer> now(new MByteBuffer());
    MByteBuffer dropped;
    MByteBuffer& onPage = page ? *page : dropped;
    std::lock_guard<std::recursive_mutex> hold(m_stateLock);

    if (mode != lastSentMode && mode >= 0 && mode <= 3) {
        put(*now, {0x1F, 0x60, static_cast<unsigned char>(mode)});
        lastSentMode = mode;
    }
    if (mode < 1 || mode > 3)
        return now;

    for (size_t n = 0; n < storedTexts.size(); ++n) {
        if (storedTexts[n].empty())
            continue;
        put(onPage, {0x1F, 0x6B, static_cast<unsigned char>(n)});
        appendNarrow(onPage, storedTexts[n]);
        onPage.append(0);
        storedTexts[n].clear();
    }

    // Left set until the next two-sided block: every re-insertion of the
    // settings prints them again.
    for (size_t n = 1; n < printTextRequests.size(); ++n) {
        if (printTextRequests[n] != NONE)
            put(*now, {0x1F, 0x6A, static_cast<unsigned char>(n)});
    }

    if (pendingPrintSides == 0 || pendingPrintSides == 1) {
        put(onPage, {0x1F, 0x64, static_cast<unsigned char>(pendingPrintSides)});
        pendingPrintSides = NONE;
    }

    // One message switch per call, the others wait for the next; each rule
    // clears only its own pending value, so no switch is lost.
    struct Message {
        int& pending;
        int& on;
    } front{pendingFrontText, frontTextOn}, back{pendingBackText, backTextOn},
        reprint{pendingReprintText, reprintTextOn};
    const struct {
        Message& message;
        int value;
    } rules[] = {{back, 1}, {front, 1}, {reprint, 1}, {reprint, 0}, {back, 0}, {front, 0}};
    for (const auto& rule : rules) {
        if (rule.message.pending != rule.value)
            continue;
        rule.message.on = rule.value;
        rule.message.pending = NONE;
        // A message never switched counts as off.
        const int f = (frontTextOn == 1 ? 1 : 0) + (backTextOn == 1 ? 2 : 0) + (reprintTextOn == 1 ? 4 : 0);
        put(onPage, {0x1F, 0x66, static_cast<unsigned char>(f)});
        break;
    }

    if (linesChanged == 1) {
        // A line whose text is empty (never given, or padded with zeros only) is not sent: it
        // would blank the line the printer holds.
        const LineTable& t = lineTable;
        for (int pair = 0; pair < 3; ++pair) {
            for (int line = 1; line <= 2; ++line) {
                const int i = 2 * pair + line - 1;
                if (t.textPair[pair] == 1 && t.attrPair[pair] == 1 && t.textLine[line - 1] == 1 &&
                    t.attrLine[line - 1] == 1 && hasText(t.lineTexts[i]))
                    appendLine(onPage, i, attributeByte(t.lineAttributes[i]), t.lineTexts[i]);
            }
        }
        linesChanged = NONE;
    }

    if (pendingGroup6 == 0 || pendingGroup6 == 1) {
        put(*now, {0x1F, 0x61, static_cast<unsigned char>(pendingGroup6)});
        pendingGroup6 = NONE;
    }
    return now;
}

// The three two-sided models read their settings alike.
int Model_M50::loadSettings(void*, MByteBuffer& out, int, const std::wstring& deviceName)
{
    return readSettings(out, deviceName);
}

int Model_D20::loadSettings(void*, MByteBuffer& out, int, const std::wstring& deviceName)
{
    return readSettings(out, deviceName);
}

int Model_D10::loadSettings(void*, MByteBuffer& out, int, const std::wstring& deviceName)
{
    return readSettings(out, deviceName);
}
