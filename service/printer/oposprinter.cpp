// OposPrinter: creation, OpenService, Close, the final release and the methods that the service
// does not support.
#include "oposprinter.h"

#include "mdevice.h"
#include "mexception.h"
#include "mio.h"
#include "modelinfo.h"
#include "module.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"
#include "socommon.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

using socommon::OPOS_OR_BADIF;
using socommon::OPOS_ORS_CONFIG;
using socommon::kServiceOposRoot;

const wchar_t* const kDeviceClass = L"POSPrinter";
// The control-object members a printer raises its events through: "SOError",
// "SOOutputComplete" and "SOStatusUpdate".
const int kPrinterCOMethods = 0xE;

// The option values of the entry, each required, in the order they are read.
enum Option {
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

int choose(const std::wstring& text, std::initializer_list<TextChoice> choices, int other)
{
    for (const TextChoice& c : choices)
        if (text == c.text) return c.value;
    return other;
}

int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

} // namespace

OposPrinter::OposPrinter()
    : m_frame(*this, L"Printer.", &OposPrinter::resultCodeExtendedName), m_model(nullptr),
      m_bitmapPrintTimes(1), m_cutFormat(2), m_code128CodeSet('A'), m_halftoneMethod(1),
      m_halftoneContrast(0), m_halftoneBrightness(0), m_halftoneThreshold(0), m_fastSynch(1),
      m_escChar(0), m_asyncBlock(10), m_markFeed(0), m_claimTimedOut(0), m_enabling(0),
      m_healthyPending(0), m_statusFailureCode(0), m_sueJamPaperError(100034),
      m_sueVoltageInvalid(100035), m_suePaperStationJam(100036), m_suePRSTJam(100037),
      m_sueAutoPaperOn(100038), m_suePaperMatch(92), m_asyncMode(0), m_characterSet(0),
      m_coverOpen(0), m_mapMode(1), m_recEmpty(0),
      m_recLetterQuality(0), m_recLineChars(0), m_recLineHeight(0), m_recLineSpacing(0),
      m_recLinesToPaperCut(0), m_recLineWidth(0), m_recNearEnd(0), m_recSidewaysMaxLines(0),
      m_rotateSpecial(1), m_mapCharacterSet(0), m_fontColumns(0),
      m_charWidthDots(0), m_lineWidthDots(0), m_lineHeightDots(0), m_lineSpacingDots(0),
      m_fontFlags(0), m_settingsDirty(1)
{
    forgetReportedStatus();
}

OposPrinter::~OposPrinter() = default;

// ---- creation and release ---------------------------------------------------

HRESULT OposPrinter::FinalConstruct()
{
    HRESULT hr =
        socommon::prepareServiceObject(L"Printerlog\\", L"", m_serviceVersion, m_ownTrace);
    if (SUCCEEDED(hr)) m_trace = m_ownTrace;
    return hr;
}

void OposPrinter::FinalRelease()
{
    // An application that lets the object go without Close, or whose open failed half-way,
    // must not leave its device, threads or claim behind.
    if (m_open) {
        LONG result = 0;
        Close(&result);
    }
    mutil::traceIfAny(m_trace, MTraceLevel::API, L"Printer.FinalRelease",
                      L"*Shutting down VELK Service Object");
    m_claimMutex.reset();
    m_trace = nullptr;
    m_ownTrace = nullptr;
}

void OposPrinter::holdForDelivery()
{
    AddRef();
}

void OposPrinter::releaseAfterDelivery()
{
    Release();
}

// ---- result text ------------------------------------------------------------

std::wstring OposPrinter::resultCodeExtendedName(int resultCode, int resultCodeExtended)
{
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

// ---- OpenService ------------------------------------------------------------

STDMETHODIMP OposPrinter::OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                                      LONG* pRC)
{
    return socommon::openService(
        m_frame, *this, m_openResult, m_open != 0, kDeviceClass, DeviceClass, DeviceName,
        pDispatch, pRC,
        [&](const wchar_t* scope, std::wstring deviceClass, std::wstring deviceName) {
            m_deviceClass = std::move(deviceClass);
            m_openDeviceName = std::move(deviceName);
            openService(scope, pDispatch);
        },
        [&] {
            if (!m_open) undoOpen();
        });
}

void OposPrinter::openService(const wchar_t* scope, IDispatch* controlObject)
{
    mutil::MRegKey key;
    const std::wstring path =
        std::wstring(kServiceOposRoot) + L"\\" + m_deviceClass + L"\\" + m_openDeviceName;
    if (!isDeviceName(m_openDeviceName) ||
        !key.open(HKEY_LOCAL_MACHINE, path, mutil::REGKEY_READ_WRITE) ||
        !m_config.loadFromKey(&key)) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Registry access error");
    }

    // A device joined before may have lent this object its logger: each open starts from its own.
    m_trace = m_ownTrace;
    std::wstring traceFile;
    ReadTraceConfig(m_config, traceFile);

    std::wstring modelName;
    m_config.getString(modelName, L"Model", mutil::kRequiredString);
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Model <%ls>", modelName.c_str());
    auto found = modelRegistry.find(modelName);
    if (found == modelRegistry.end()) {
        m_openResult = OPOS_ORS_CONFIG;
        throw new MOposException(OPOS_E_NOSERVICE, "Model <%hs> is invalid",
                                 mutil::toAnsi(modelName).c_str());
    }
    m_model = found->second;
    m_model->setTalliesName(m_openDeviceName);

    readOptions(scope);
    writeBack(key);

    setControlObject(controlObject);
    if (!lookupCOMethods(kPrinterCOMethods)) {
        m_openResult = OPOS_OR_BADIF;
        throw new MOposException(OPOS_E_NOSERVICE, "Control Object is invalid");
    }

    // The device table's lock is held to the end of the open.
    mutil::MLock global(MDevice::getGlobalLock(), -1);
    if (!global.isLocked())
        throw new MOposException(OPOS_E_NOSERVICE, "Failed to lock the device table");
    attachDevice(scope);

    // Every printer entry on the same port shares this claim, in every process.
    m_claimMutex.reset();
    std::wstring claimName;
    mutil::formatW(claimName, L"VELKPravex_PtrClaim_%ls#%ls",
                   m_device->getPort()->getIOType().c_str(),
                   m_device->getPort()->getIOPort().c_str());
    m_claimMutex.reset(new mutil::MMutex(claimName.c_str(), mutil::nullDaclMarker()));

    // The calling thread owns the event window and delivers every event from now on.
    m_events.Start(this);

    readLastSettings(scope, key);

    m_open = 1;
    m_openResult = 0;
    m_state = OPOS_S_IDLE;
    m_healthyPending = 0;
    setResultCode(OPOS_SUCCESS);
}

void OposPrinter::readOptions(const wchar_t*)
{
    for (int i = 0; i < OPT_COUNT; ++i)
        m_config.getString(m_optionTexts[i], kOptionNames[i], mutil::kRequiredString);

    m_model->setPrintWidth(clamp(mutil::leadingDecimal(m_optionTexts[OPT_LINE_WIDTH]), 58, 80),
                           clamp(mutil::leadingDecimal(m_optionTexts[OPT_LEFT_MARGIN]), 0, 7),
                           clamp(mutil::leadingDecimal(m_optionTexts[OPT_RIGHT_MARGIN]), 0, 9));
    m_recLineChars = m_model->printWidth().fontAColumns;
    m_model->tallyIntervalHours = mutil::leadingDecimal(m_optionTexts[OPT_RATE_OF_TALLY]);

    initProperties();

    m_bitmapPrintTimes = choose(m_optionTexts[OPT_BITMAP_PRINT_TIMES],
                                {{L"one bitmap pixel per printer dot", 1},
                                 {L"two bitmap pixel per printer dot", 2}},
                                1);
    m_recLetterQuality = m_optionTexts[OPT_REC_LETTER_QUALITY] == L"true" ? 1 : 0;
    m_characterSet = mutil::leadingDecimal(m_optionTexts[OPT_CHARACTER_SET]);
    m_cutFormat = choose(m_optionTexts[OPT_CUT_FORMAT],
                         {{L"all in partial cut", 1},
                          {L"cut according to UPOS Specification", 2},
                          {L"all in full cut", 3}},
                         2);
    m_halftoneMethod = choose(m_optionTexts[OPT_HALFTONE_METHOD],
                              {{L"0:Threshold", 0},
                               {L"1:BayerM3", 1},
                               {L"2:Bayer M4 Algo", 2},
                               {L"3:Error diffuse", 3}},
                              1);
    m_halftoneContrast = mutil::leadingDecimal(m_optionTexts[OPT_HALFTONE_CONTRAST]);
    m_halftoneBrightness = mutil::leadingDecimal(m_optionTexts[OPT_HALFTONE_BRIGHTNESS]);
    m_halftoneThreshold = mutil::leadingDecimal(m_optionTexts[OPT_HALFTONE_THRESHOLD]);
    m_code128CodeSet = static_cast<char>(
        choose(m_optionTexts[OPT_CODE128_CODE_SET], {{L"Code A", 'A'}, {L"Code C", 'C'}}, 'A'));
    m_model->code128CodeSet = m_code128CodeSet;
    m_notEmptyOption = m_optionTexts[OPT_NOT_EMPTY];

    for (int i = 0; i < 25; ++i) {
        std::wstring name;
        mutil::formatW(name, L"TSTPreDefinedImage%d", i + 1);
        m_config.getString(m_predefinedImages[i], name, L"");
    }

    resetPrintPath();
}

void OposPrinter::writeBack(const mutil::MRegKey& key)
{
    socommon::writeServiceValues(key, m_model->serviceDescription, m_serviceVersion);
}

void OposPrinter::attachDevice(const wchar_t* scope)
{
    MDevice* device = MDevice::createInstance(m_model, m_openDeviceName, m_config, m_trace);
    if (device->getPrinter())
        throw new MOposException(OPOS_E_NOSERVICE, "Device name's printer already in use");
    // Held before the device may call in: status processing uses it.
    m_device = device;
    device->setPrinter(this);
    // Printer and device (and a drawer on it) write into one trace file: the one of whichever
    // service object made the device.
    m_trace = device->getTrace();
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L" Device on %ls",
                      device->getPort()->getDisplayName().c_str());
}

using socommon::readYesNo;

void OposPrinter::readLastSettings(const wchar_t* scope, const mutil::MRegKey& key)
{
    m_fastSynch = readYesNo(m_config, m_trace, scope, L"FastSynch", true) ? 1 : 0;
    key.setString(L"FastSynch", mutil::boolText(m_fastSynch != 0));

    int escChar = m_config.getInt(L"EscChar", 0, mutil::PARSE_HEX);
    if (escChar < 0x21 || escChar > 0xFF) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'EscChar' value 0x%02X; disabled", escChar);
        escChar = 0;
    }
    m_escChar = escChar;
    key.setFormatted(L"EscChar", m_escChar, L"%02X");

    int asyncBlock = m_config.getInt(L"AsyncBlock", 10, mutil::PARSE_HEX_PREFIX);
    if (asyncBlock < 1) {
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                          L" Invalid 'AsyncBlock' value %d; set default of %d", asyncBlock, 10);
        asyncBlock = 10;
    }
    m_asyncBlock = asyncBlock;
    key.setFormatted(L"AsyncBlock", m_asyncBlock, L"%d");

    m_markFeed = readYesNo(m_config, m_trace, scope, L"MarkFeed", false) ? 1 : 0;
    key.setString(L"MarkFeed", mutil::boolText(m_markFeed != 0));

    std::wstring escText = m_escChar ? std::wstring(1, static_cast<wchar_t>(m_escChar)) : L"";
    mutil::traceIfAny(m_trace, MTraceLevel::API, scope,
                      L" Configuration values: FastSynch %ls, EscChar '%ls' (0x%02X), "
                      L"AsyncBlock %d",
                      mutil::boolText(m_fastSynch != 0).c_str(), escText.c_str(), m_escChar,
                      m_asyncBlock);
}

// ---- Close ------------------------------------------------------------------

STDMETHODIMP OposPrinter::Close(LONG* pRC)
{
    return m_frame.run(L"Close", pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+");
        MethodFrame::requirePointer(pRC);
        try {
            close(scope, pRC);
        } catch (...) {
            shutDown();
            throw;
        }
    });
}

void OposPrinter::close(const wchar_t*, LONG* pRC)
{
    verifyState(mutil::VERIFY_OPEN);
    // From here on the object is closing: a call that this one interrupted never goes on.
    m_frame.lost(MethodFrame::LOST_ALL);
    m_events.Stop();
    if (m_claimed) ReleaseDevice(pRC);
    // An output thread that outlived the release's wait still uses the device: it goes first.
    m_output.stop(-1);
    setControlObject(nullptr);
    m_open = 0;
    shutDown();
    setResultCode(OPOS_SUCCESS);
}

void OposPrinter::shutDown()
{
    socommon::leaveDevice(m_device, this, m_trace, L"Printer.shutDown");
}

mutil::MRefPtr<MDevice> OposPrinter::device()
{
    if (m_output.onOutputThread()) return m_output.threadDevice();
    m_frame.checkpoint();
    if (!m_device) throw new MOposException(OPOS_E_CLOSED, "Not open");
    return m_device;
}

void OposPrinter::undoOpen()
{
    try {
        m_events.Stop();
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    try {
        shutDown();
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    setControlObject(nullptr);
    m_claimMutex.reset();
}

// ---- methods without a state --------------------------------------------------

STDMETHODIMP OposPrinter::GetOpenResult(LONG* pRC)
{
    return socommon::answerOpenResult(m_trace, L"Printer.GetOpenResult", m_openResult, pRC);
}

STDMETHODIMP OposPrinter::COFreezeEvents(VARIANT_BOOL Freeze, LONG* pRC)
{
    return socommon::freezeForControlObject(*this, L"Printer.COFreezeEvents", Freeze, pRC);
}

// ---- not supported ------------------------------------------------------------

STDMETHODIMP OposPrinter::ResetStatistics(BSTR, LONG* pRC)
{
    return notSupported(L"ResetStatistics", pRC);
}

STDMETHODIMP OposPrinter::RetrieveStatistics(BSTR* pStatisticsBuffer, LONG* pRC)
{
    socommon::clearStatisticsBuffer(pStatisticsBuffer);
    return notSupported(L"RetrieveStatistics", pRC);
}

STDMETHODIMP OposPrinter::UpdateStatistics(BSTR, LONG* pRC)
{
    return notSupported(L"UpdateStatistics", pRC);
}

STDMETHODIMP OposPrinter::CompareFirmwareVersion(BSTR, LONG* pResult, LONG* pRC)
{
    if (pResult) *pResult = socommon::CFV_FIRMWARE_UNKNOWN;
    return notSupported(L"CompareFirmwareVersion", pRC);
}

STDMETHODIMP OposPrinter::UpdateFirmware(BSTR, LONG* pRC)
{
    return notSupported(L"UpdateFirmware", pRC);
}

STDMETHODIMP OposPrinter::DrawRuledLine(LONG, BSTR, LONG, LONG, LONG, LONG, LONG* pRC)
{
    return notSupported(L"DrawRuledLine", pRC);
}

HRESULT OposPrinter::notSupportedWhenEnabled(const wchar_t* method, const wchar_t* format,
                                             LONG argument, LONG* pRC)
{
    return m_frame.run(method, pRC, [&](const wchar_t* scope) {
        m_frame.entry(scope, format, argument);
        MethodFrame::requirePointer(pRC);
        verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
        mutil::traceIfAny(m_trace, MTraceLevel::API, scope, L"*Method not supported");
        throw new MOposException(OPOS_E_ILLEGAL);
    });
}

STDMETHODIMP OposPrinter::BeginInsertion(LONG Timeout, LONG* pRC)
{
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
