// OposPrinter: its part of the open (the entry's options and settings), the result texts and
// the methods that the service does not support.
#include "oposprinter.h"

#include "mio.h"
#include "modelinfo.h"
#include "mstring.h"
#include "opos.h"
#include "socommon.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// The printer's description handed to the shared base by the constructor; resultCodeExtendedName
// lets the base's result texts use the printer's own names of extended codes.
const ServiceKind kPrinterKind = {
    L"POSPrinter",
    L"Printer.",
    &OposPrinter::resultCodeExtendedName,
    L"Printerlog\\",
    L"",
    // The control-object members a printer raises its events through: "SOError",
    // "SOOutputComplete" and "SOStatusUpdate".
    0xE,
    kPrinterClaimPrefix,
    L"ReleaseDevice",
    "Device name's printer already in use",
    MTraceLevel::API,
    false,  // registryErrorNamesKey
    true,   // releaseDisables: a printer is enabled only while claimed
    false,  // releaseAfterTimedOutClaim: 106 "claim by other app"
};

// The option values of the entry, each required, in the order they are read.
enum Option {
    // Each value indexes both kOptionNames and m_options.texts, so OPT_COUNT (15) must stay equal
    // to the size of Options::texts; a new option goes into both lists at the same place.
    OPT_BITMAP_PRINT_TIMES,
    OPT_REC_LETTER_QUALITY,
    OPT_CHARACTER_SET,
    OPT_CUT_FORMAT,
    OPT_REC_LINE_CHARS,
    OPT_HALFTONE_METHOD,
    OPT_HALFTONE_CONTRAST,
    OPT_HALFTONE_BRIGHTNESS,
    OPT_HALFTONE_THRESHOLD,
    OPT_CODE128_CODE_SET,
    OPT_NOT_EMPTY,
    OPT_RATE_OF_TALLY,
    OPT_LINE_WIDTH,
    OPT_LEFT_MARGIN,
    OPT_RIGHT_MARGIN,
    OPT_COUNT
};

// Indexed by Option: the name at place i is read into m_options.texts[i].
const wchar_t* const kOptionNames[OPT_COUNT] = {
    L"OptionDefaultBitmapPrintTimes",
    L"OptionDefaultRecLetterQuality",
    L"OptionDefaultCharacterSet",
    L"OptionDefaultCutFormat",
    L"OptionDefaultRecLineChars",
    L"OptionDefaultBmpHalftoneProcMethod",
    L"OptionDefaultBmpHalftoneProcCtrs",
    L"OptionDefaultBmpHalftoneProcBrt",
    L"OptionDefaultBmpHalftoneProcThreshold",
    L"OptionDefaultCode128CodeSet",
    L"OptionNotEmpty",
    L"OptionRateOfTally",
    L"OptionLineWidth",
    L"OptionLeftMargin",
    L"OptionRightMargin",
};

// A fixed text of the entry, compared exactly (case included), and its meaning.
struct TextChoice {
    const wchar_t* text;
    int value;
};

// The place (from 1) of text among the model's comma-separated choices of an option, or other
// when it is none of them: the model's list is the one Tillset offers, so both read one list.
int placeInList(const std::wstring& text, const std::wstring& list, int other)
{
    // Walks the list one comma at a time, comparing each whole choice with text. For list "a,b,c"
    // and text "b", "a" fails and the second piece matches, so the result is 2. A text matching no
    // piece returns other. An empty list holds one empty choice.
    int place = 1;
    for (size_t start = 0;; ++place) {
        const size_t end = list.find(L',', start);
        if (list.compare(start, end == std::wstring::npos ? std::wstring::npos : end - start,
                         text) == 0)
            return place;
        if (end == std::wstring::npos) return other;
        start = end + 1;
    }
}

// Exact comparison, first match wins; any other text, an empty one included, gives other.
int choose(const std::wstring& text, std::initializer_list<TextChoice> choices, int other)
{
    for (const TextChoice& c : choices)
        if (text == c.text) return c.value;
    return other;
}

// Expects low <= high; every caller passes fixed bounds that keep it.
int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

} // namespace

// m_settingsDirty starts at 1 so that the first request builds and sends the settings command; the
// status starts as showing nothing until a word arrives.
OposPrinter::OposPrinter() : ServiceObject(kPrinterKind), m_healthyPending(0), m_settingsDirty(1)
{
    m_status.showNothing();
}

OposPrinter::~OposPrinter() = default;

// ---- result text ------------------------------------------------------------

std::wstring OposPrinter::resultCodeExtendedName(int resultCode, int resultCodeExtended)
{
    // Only the codes listed get a name; for every other pair name stays null.
    const wchar_t* name = nullptr;
    if (resultCode == OPOS_E_FAILURE) {
        switch (resultCodeExtended) {
        case 401: name = L"VELK_EPTR_UNRECOVERABLE"; break;
        case 402: name = L"VELK_EPTR_AUTORECOVER"; break;
        case 403: name = L"VELK_EPTR_CUTTER"; break;
        }
    } else if (resultCode == OPOS_E_EXTENDED) {
        switch (resultCodeExtended) {
        case OPOS_EPTR_COVER_OPEN: name = L"OPOS_EPTR_COVER_OPEN"; break;
        case OPOS_EPTR_REC_EMPTY: name = L"OPOS_EPTR_REC_EMPTY"; break;
        }
    }
    std::wstring text;
    mutil::oposResultText(text, name, resultCode, resultCodeExtended);
    return text;
}

// ---- the open ---------------------------------------------------------------

std::wstring OposPrinter::portEntry(const wchar_t*)
{
    return m_openDeviceName;
}

void OposPrinter::configure(const wchar_t* scope)
{
    // The tallies name is set before readOptions, which sets the model's tally interval.
    m_model->setTalliesName(m_openDeviceName);
    readOptions(scope);
}

void OposPrinter::readOptions(const wchar_t*)
{
    // Every option is required and read in Option order; the texts are kept unchanged and
    // interpreted below.
    for (int i = 0; i < OPT_COUNT; ++i)
        m_config.getString(m_options.texts[i], kOptionNames[i], mutil::kRequiredString);

    // Each value is held to a range. A line width of 100 becomes 80 and 40 becomes 58; margins run
    // from 0 to 7 (left) and 0 to 9 (right). RecLineChars is then taken from the width just set,
    // so it must follow setPrintWidth.
    m_model->setPrintWidth(clamp(mutil::leadingDecimal(m_options.texts[OPT_LINE_WIDTH]), 58, 80),
                           clamp(mutil::leadingDecimal(m_options.texts[OPT_LEFT_MARGIN]), 0, 7),
                           clamp(mutil::leadingDecimal(m_options.texts[OPT_RIGHT_MARGIN]), 0, 9));
    m_props.recLineChars = m_model->printWidth().fontAColumns;
    m_model->tallyIntervalHours = mutil::leadingDecimal(m_options.texts[OPT_RATE_OF_TALLY]);

    // The lines after it set recLetterQuality and characterSet, so these option values win over
    // anything initProperties leaves in m_props.
    initProperties();

    // The place in the model's list; a text not in it gives 1, and an unknown cut format gives 2.
    m_options.bitmapPrintTimes =
        placeInList(m_options.texts[OPT_BITMAP_PRINT_TIMES], m_model->bitmapPrintTimesList, 1);
    // Only the exact text "true" enables it; "True" or "1" gives 0.
    m_props.recLetterQuality = m_options.texts[OPT_REC_LETTER_QUALITY] == L"true" ? 1 : 0;
    m_props.characterSet = mutil::leadingDecimal(m_options.texts[OPT_CHARACTER_SET]);
    m_options.cutFormat = placeInList(m_options.texts[OPT_CUT_FORMAT], m_model->cutFormatList, 2);
    // Compared exactly, prefix included; any other text selects method 1.
    m_options.halftoneMethod = choose(m_options.texts[OPT_HALFTONE_METHOD],
                              {{L"0:Threshold", 0},
                               {L"1:BayerM3", 1},
                               {L"2:Bayer M4 Algo", 2},
                               {L"3:Error diffuse", 3}},
                              1);
    m_options.halftoneContrast = mutil::leadingDecimal(m_options.texts[OPT_HALFTONE_CONTRAST]);
    m_options.halftoneBrightness = mutil::leadingDecimal(m_options.texts[OPT_HALFTONE_BRIGHTNESS]);
    m_options.halftoneThreshold = mutil::leadingDecimal(m_options.texts[OPT_HALFTONE_THRESHOLD]);
    // Only "Code A" and "Code C" are known, anything else gives 'A'; the model keeps its own copy
    // for the barcode commands.
    m_options.code128CodeSet = static_cast<char>(
        choose(m_options.texts[OPT_CODE128_CODE_SET], {{L"Code A", 'A'}, {L"Code C", 'C'}}, 'A'));
    m_model->code128CodeSet = m_options.code128CodeSet;
    m_options.notEmpty = m_options.texts[OPT_NOT_EMPTY];

    // Optional, with an empty default: slot i holds the file of "TSTPreDefinedImage" followed by i
    // + 1, so slots 0 to 24 hold names 1 to 25.
    for (int i = 0; i < 25; ++i) {
        std::wstring name;
        mutil::formatW(name, L"TSTPreDefinedImage%d", i + 1);
        m_config.getString(m_options.predefinedImages[i], name, L"");
    }

    // Runs last, once all option values of this open are in place.
    resetPrintPath();
}

void OposPrinter::deviceJoined(const wchar_t* scope)
{
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Device on %ls",
                      m_device->getPort()->getDisplayName().c_str());
}

using socommon::readYesNo;

void OposPrinter::readLastSettings(const wchar_t* scope, const mutil::MRegKey& key)
{
    m_options.fastSynch = readYesNo(m_config, m_trace, scope, L"FastSynch", true) ? 1 : 0;
    key.setString(L"FastSynch", mutil::boolText(m_options.fastSynch != 0));

    // Read as hex; a value outside 0x21 to 0xFF, such as 0x1B, is traced and stored as 0, which
    // turns the escape character off.
    int escChar = m_config.getInt(L"EscChar", 0, mutil::PARSE_HEX);
    if (escChar < 0x21 || escChar > 0xFF) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'EscChar' value 0x%02X; disabled", escChar);
        escChar = 0;
    }
    m_options.escChar = escChar;
    key.setFormatted(L"EscChar", m_options.escChar, L"%02X");

    // A value below 1 (0 or negative) falls back to the default of 10.
    int asyncBlock = m_config.getInt(L"AsyncBlock", 10, mutil::PARSE_HEX_PREFIX);
    if (asyncBlock < 1) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'AsyncBlock' value %d; set default of %d", asyncBlock, 10);
        asyncBlock = 10;
    }
    m_options.asyncBlock = asyncBlock;
    key.setFormatted(L"AsyncBlock", m_options.asyncBlock, L"%d");

    m_options.markFeed = readYesNo(m_config, m_trace, scope, L"MarkFeed", false) ? 1 : 0;
    key.setString(L"MarkFeed", mutil::boolText(m_options.markFeed != 0));

    // With the escape character off, the trace shows '' rather than a character 0.
    std::wstring escText =
        m_options.escChar ? std::wstring(1, static_cast<wchar_t>(m_options.escChar)) : L"";
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                      L" Configuration values: FastSynch %ls, EscChar '%ls' (0x%02X), "
                      L"AsyncBlock %d",
                      mutil::boolText(m_options.fastSynch != 0).c_str(), escText.c_str(),
                      m_options.escChar, m_options.asyncBlock);
}

void OposPrinter::readSettings(const wchar_t* scope, const mutil::MRegKey& key)
{
    readLastSettings(scope, key);
    // After the settings of each open no "HEALTHY" entry is pending.
    m_healthyPending = 0;
}

// ---- Close ------------------------------------------------------------------

void OposPrinter::closing(const wchar_t* scope)
{
    // What the release does first, before it waits: an output thread in a status wait holds the
    // device lock until the printer answers, and lets go of it only once told. Nothing queued
    // now would print anyway; a handler that prints again meanwhile gets a run of its own.
    if (!m_claimed) return;
    abandonOutput(scope);
    // This only asks the thread to stop; the wait belongs to beforeLeaving.
    m_output.requestStop();
}

void OposPrinter::beforeLeaving(const wchar_t*)
{
    // An output thread that outlived the release's wait still uses the device: it goes first
    // (after the call, when this one is nested in another).
    stopOutput(-1);
}

mutil::MRefPtr<MDevice> OposPrinter::device()
{
    if (m_output.onOutputThread()) return m_output.threadDevice();
    return ServiceObjectBase::device();
}

// ---- not supported ------------------------------------------------------------

STDMETHODIMP OposPrinter::DrawRuledLine(LONG, BSTR, LONG, LONG, LONG, LONG, LONG* pRC)
{
    // Goes straight to the base's notSupported, without the open, claimed and enabled check of the
    // methods below.
    return notSupported(L"DrawRuledLine", pRC);
}

HRESULT OposPrinter::notSupportedWhenEnabled(const wchar_t* method, const wchar_t* format,
                                             LONG argument, LONG* pRC)
{
    // The state check comes first, so a device that is not claimed and enabled reports that
    // failure rather than OPOS_E_ILLEGAL.
    return m_frame.run(method, pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, format, argument);
        MethodFrame::requirePointer(pRC);
        verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"*Method not supported");
        // Raised as a heap pointer, as every failure in the frame's body is.
        throw new MOposException(OPOS_E_ILLEGAL);
    });
}

STDMETHODIMP OposPrinter::BeginInsertion(LONG Timeout, LONG* pRC)
{
    // format is the entry trace with argument; methods without an argument pass "+" and 0.
    return notSupportedWhenEnabled(L"BeginInsertion", L"+Timeout %d", Timeout, pRC);
}

STDMETHODIMP OposPrinter::EndInsertion(LONG* pRC)
{
    return notSupportedWhenEnabled(L"EndInsertion", L"+", 0, pRC);
}

STDMETHODIMP OposPrinter::BeginRemoval(LONG Timeout, LONG* pRC)
{
    return notSupportedWhenEnabled(L"BeginRemoval", L"+Timeout %d", Timeout, pRC);
}

STDMETHODIMP OposPrinter::EndRemoval(LONG* pRC)
{
    return notSupportedWhenEnabled(L"EndRemoval", L"+", 0, pRC);
}

STDMETHODIMP OposPrinter::ChangePrintSide(LONG Side, LONG* pRC)
{
    return notSupportedWhenEnabled(L"ChangePrintSide", L"+Side %d", Side, pRC);
}

STDMETHODIMP OposPrinter::ClearPrintArea(LONG* pRC)
{
    return notSupportedWhenEnabled(L"ClearPrintArea", L"+", 0, pRC);
}

STDMETHODIMP OposPrinter::PageModePrint(LONG Control, LONG* pRC)
{
    return notSupportedWhenEnabled(L"PageModePrint", L"+Control %d", Control, pRC);
}
