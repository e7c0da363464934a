// OposPrinter: the property methods, the initial property values and the receipt line metrics.
//
// The common properties are the base's and answer first; index 3 (DeviceEnabled) enables and
// disables the device. The line metrics keep RecLineChars, RecLineHeight, RecLineSpacing,
// RecLineWidth, RecLinesToPaperCut and RecSidewaysMaxLines consistent with the selected font,
// the line spacing in dots and the MapMode.
#include "oposprinter.h"

#include "mexception.h"
#include "modelinfo.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Indexes into ModelInfo::fontCells.
const int kFontAWidth = 2;
// Font A's height sets the baseline line spacing whichever font is selected; font B's height
// counts only for the line height when font flag bit 0 is set.
const int kFontAHeight = 3;
const int kFontBWidth = 4;
const int kFontBHeight = 5;

// Offsets into ModelInfo::unitTable, before MapMode - 1 is added.
const int kDownDotsToUnits = 0;
const int kDownUnitsToDots = 4;
const int kAcrossDotsToUnits = 8;

// Picks the factor at table + MapMode - 1 and computes (value * mul + add) / div in integer
// division. For a factor of mul 3, add 1, div 2, a value of 10 gives (30 + 1) / 2 = 15.
int convert(const ModelInfo* model, int table, int mapMode, int value)
{
    // A MapMode outside 1..4 falls back to the first entry of the table instead of indexing past
    // its four entries.
    if (mapMode < 1 || mapMode > 4) mapMode = 1;
    const UnitFactor& f = model->unitTable[table + mapMode - 1];
    // A factor whose div is zero leaves the value unchanged, so no division by zero can occur.
    return f.div ? (value * f.mul + f.add) / f.div : value;
}

} // namespace

// ---- the COM methods ----------------------------------------------------------

STDMETHODIMP OposPrinter::GetPropertyNumber(LONG PropIndex, LONG* pNumber)
{
    // Never touches ResultCode and never lets anything escape: any failure just leaves *pNumber
    // unset, and the call still answers S_OK.
    try {
        long value = 0;
        // The base answers false for an index it does not know. The value is then whatever the
        // base left there, starting from 0, and the trace marks it "(Bad)".
        bool known = baseGetPropertyNumber(static_cast<int>(PropIndex), &value);
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, L"Printer.GetPropertyNumber",
                          L"*Index %d%ls, number %d", static_cast<int>(PropIndex),
                          known ? L"" : L" (Bad)", static_cast<int>(value));
        if (pNumber) *pNumber = value;
    } catch (mutil::MException* e) {
        // Failures are thrown by pointer, so the object has to be deleted here.
        delete e;
    } catch (...) {
    }
    return S_OK;
}

STDMETHODIMP OposPrinter::GetPropertyString(LONG PropIndex, BSTR* pString)
{
    try {
        std::wstring value;
        bool known = baseGetPropertyString(static_cast<int>(PropIndex), value);
        // An unknown index answers the text "[Error]" rather than an empty string.
        if (!known) value = L"[Error]";
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, L"Printer.GetPropertyString",
                          L"*Index %d%ls, string <%ls>", static_cast<int>(PropIndex),
                          known ? L"" : L" (Bad)", value.c_str());
        // A fresh BSTR is handed to the caller, who must free it. When pString is null, nothing is
        // allocated.
        if (pString) *pString = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    return S_OK;
}

STDMETHODIMP OposPrinter::SetPropertyNumber(LONG PropIndex, LONG Number)
{
    // pRC is null, so the outcome reaches the application only through ResultCode, which the frame
    // sets.
    return m_frame.run(L"SetPropertyNumber", nullptr, [&](const wchar_t* scope) {
        m_frame.entry(scope, L"+Index %d, number %d", static_cast<int>(PropIndex),
                      static_cast<int>(Number));
        // Cleared first so that every path that raises nothing, including a base property, ends
        // with OPOS_SUCCESS.
        setResultCode(OPOS_SUCCESS);
        // Even the common properties need an open device.
        verifyState(mutil::VERIFY_OPEN);
        if (baseSetPropertyNumber(static_cast<int>(PropIndex), Number)) return;
        // DeviceEnabled reaches this point only because the base did not take it; enabling and
        // disabling go through this object's own setDeviceEnabled.
        if (PropIndex == mutil::PIDX_DeviceEnabled) {
            setDeviceEnabled(Number != 0);
            return;
        }
        // A closed, unclaimed or disabled device reports that state failure, which is raised
        // before the index is judged illegal.
        verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
        throw new MOposException(OPOS_E_ILLEGAL, "Invalid index, or property not supported");
    });
}

STDMETHODIMP OposPrinter::SetPropertyString(LONG PropIndex, BSTR String)
{
    // No string property can be set. The call only traces the attempt, swallowing any trace
    // failure, and always leaves ResultCode at OPOS_E_ILLEGAL.
    try {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, L"Printer.SetPropertyString",
                          L"*Index %d (Bad), string <%ls>", static_cast<int>(PropIndex),
                          String ? String : L"");
    } catch (...) {
    }
    setResultCode(OPOS_E_ILLEGAL);
    return S_OK;
}

// ---- initial values -------------------------------------------------------------

void OposPrinter::initProperties()
{
    m_capPowerReporting = m_model->capPowerReporting;
    m_serviceObjectVersion = 1013001;
    m_serviceObjectDescription = m_model->serviceDescription;
    m_deviceDescription = m_model->deviceDescription;
    m_deviceName = m_model->deviceName;

    m_asyncMode = 0;
    m_coverOpen = 0;
    m_errorStation = 0;
    m_flagWhenIdle = 0;
    // MapMode 1 selects the first factor of each conversion table in convert.
    m_mapMode = 1;
    m_recEmpty = 0;
    m_recNearEnd = 0;
    m_errorLevel = 1;
    m_rotateSpecial = 1;
    m_mapCharacterSet = 0;
    m_errorString.clear();
    m_sueJamPaperError = 100034;
    m_sueVoltageInvalid = 100035;
    m_suePaperStationJam = 100036;
    m_suePRSTJam = 100037;
    m_sueAutoPaperOn = 100038;
    m_suePaperMatch = 92;

    // A failure of the line metrics here is dropped so that initialisation still completes and the
    // character set below is still set.
    try {
        setRecLineChars(m_model->printWidth().fontAColumns);
    } catch (mutil::MException* e) {
        delete e;
    }
    m_characterSet = m_model->defaultCharacterSet;
}

// ---- line metrics -----------------------------------------------------------------

void OposPrinter::setRecLineChars(int columns)
{
    // With font A at 42 columns and font B at 56, a request for 48 columns selects 56 font
    // columns, while a request for 40 selects 42.
    ModelInfo::PrintWidth width = m_model->printWidth();
    m_recLineChars = columns;
    m_fontColumns = columns > width.fontAColumns ? width.fontBColumns : width.fontAColumns;
    // Only the font flags are wanted here; the command goes out with the settings.
    m_model->buildFontCommand(m_fontColumns, m_fontFlags);
    // Changing the column count resets the line height and spacing to the new font's defaults,
    // overwriting any spacing set before.
    resetLineHeight();
}

void OposPrinter::resetLineHeight()
{
    // Bit 0 of the font flags, which buildFontCommand fills in, selects font B's cell height.
    m_lineHeightDots = (m_fontFlags & 1) ? m_model->fontCells[kFontBHeight]
                                          : m_model->fontCells[kFontAHeight];
    setLineSpacingDots(m_model->fontCells[kFontAHeight] + m_model->extraLineSpacing);
}

void OposPrinter::setLineSpacingDots(int dots)
{
    // The spacing is clamped to the model's maximum and then raised to the line height, so the
    // height wins when it exceeds the maximum. With a height of 24 and a maximum of 255, 30 dots
    // stays 30 and 20 dots becomes 24.
    const int limited = dots < m_model->maxLineSpacing ? dots : m_model->maxLineSpacing;
    // Never closer than one line of the font.
    m_lineSpacingDots = m_lineHeightDots > limited ? m_lineHeightDots : limited;
    // RecLineHeight, RecLineSpacing and RecLineWidth follow the new dot values in the current
    // MapMode.
    convertLineMetrics(Convert::DotsToUnits);
    // The new spacing still has to be sent to the printer with the settings.
    m_settingsDirty = 1;
    // With zero spacing, both counts below keep their previous values instead of dividing by zero.
    if (m_lineSpacingDots > 0) {
        // With a cutter distance of 200 dots, a height of 24 and a spacing of 30: (200 + 24) / 30
        // = 7 lines.
        m_recLinesToPaperCut = (m_model->cutterDistance + m_lineHeightDots) / m_lineSpacingDots;
        // The print width in dots, scaled by the model and divided by the spacing, gives the
        // number of sideways lines; the cast truncates.
        m_recSidewaysMaxLines = static_cast<int>(m_model->printWidth().printWidthDots *
                                                 m_model->scale / m_lineSpacingDots);
    }
}

// Units to dots converts only height and spacing. Dots to units also derives the character and
// line width from the column count.
void OposPrinter::convertLineMetrics(Convert direction)
{
    if (direction == Convert::UnitsToDots) {
        m_lineHeightDots = convert(m_model, kDownUnitsToDots, m_mapMode, m_recLineHeight);
        m_lineSpacingDots = convert(m_model, kDownUnitsToDots, m_mapMode, m_recLineSpacing);
        return;
    }
    m_recLineHeight = convert(m_model, kDownDotsToUnits, m_mapMode, m_lineHeightDots);
    m_recLineSpacing = convert(m_model, kDownDotsToUnits, m_mapMode, m_lineSpacingDots);
    // This is the same threshold as in setRecLineChars: more columns than font A holds means font
    // B's cell width.
    m_charWidthDots = m_recLineChars > m_model->printWidth().fontAColumns
                          ? m_model->fontCells[kFontBWidth]
                          : m_model->fontCells[kFontAWidth];
    // With 12-dot cells and 42 columns, the line is 504 dots wide, which is then converted across
    // the paper.
    m_lineWidthDots = m_charWidthDots * m_recLineChars;
    m_recLineWidth = convert(m_model, kAcrossDotsToUnits, m_mapMode, m_lineWidthDots);
}

OposPrinter::LineMetrics OposPrinter::lineMetrics() const
{
    return LineMetrics{m_recLineChars,      m_recLineHeight,   m_recLineSpacing,
                       m_recLineWidth,      m_recLinesToPaperCut, m_recSidewaysMaxLines,
                       m_mapMode,           m_fontColumns,     m_charWidthDots,
                       m_lineWidthDots,     m_lineHeightDots,  m_lineSpacingDots,
                       m_fontFlags};
}
