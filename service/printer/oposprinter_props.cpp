// OposPrinter: its own properties, the initial property values and the receipt line metrics.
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
#include "units.h"

using mutil::MOposException;
using mutil::MTraceLevel;

namespace {

// Indexes into ModelInfo::fontCells.
const int kFontAWidth = 2;
// Font A's height also sets the base line spacing in resetLineHeight, even when font B is
// selected; the two widths are read only by convertLineMetrics to size a character cell.
const int kFontAHeight = 3;
const int kFontBWidth = 4;
const int kFontBHeight = 5;

// Picks the model's conversion table for one axis and direction and applies it in the given
// MapMode; the model must not be null.
int convert(const ModelInfo* model, UnitTablePart part, int mapMode, int value)
{
    return convertLength(value, model->unitPart(part), mapMode);
}

// Printer property indexes.
enum {
    // ownNumber claims every index from AsyncMode to PageModeVerticalPosition and from CapFirst to
    // CapLast, so an index inside these ranges with no case of its own reads 0 rather than being
    // passed back to the caller.
    PIDX_AsyncMode = 8001,
    PIDX_CharacterSet = 8002,
    PIDX_CoverOpen = 8003,
    PIDX_ErrorStation = 8004,
    PIDX_FlagWhenIdle = 8005,
    PIDX_JrnEmpty = 8006,       // to 8012: journal values, 0
    PIDX_JrnNearEnd = 8012,
    PIDX_MapMode = 8013,
    PIDX_RecEmpty = 8014,
    PIDX_RecLetterQuality = 8015,
    PIDX_RecLineChars = 8016,
    PIDX_RecLineHeight = 8017,
    PIDX_RecLineSpacing = 8018,
    PIDX_RecLinesToPaperCut = 8019,
    PIDX_RecLineWidth = 8020,
    PIDX_RecNearEnd = 8021,
    PIDX_RecSidewaysMaxChars = 8022,
    PIDX_RecSidewaysMaxLines = 8023,
    PIDX_SlpEmpty = 8024,       // to 8034: slip values, 0
    PIDX_SlpSidewaysMaxLines = 8034,
    PIDX_ErrorLevel = 8035,
    PIDX_RotateSpecial = 8036,
    PIDX_CartridgeNotify = 8037,
    PIDX_JrnCartridgeState = 8038,
    PIDX_JrnCurrentCartridge = 8039,
    PIDX_RecCartridgeState = 8040,
    PIDX_RecCurrentCartridge = 8041,
    PIDX_SlpCartridgeState = 8042,
    PIDX_SlpCurrentCartridge = 8043,
    PIDX_SlpPrintSide = 8044,
    PIDX_MapCharacterSet = 8045,
    PIDX_PageModeDescriptor = 8046,  // to 8050: page mode, 0
    PIDX_PageModeVerticalPosition = 8050,

    // CapFirst and CapLast only bound the capability range; capabilities between them without a
    // case below answer 0.
    PIDX_CapFirst = 8501,
    PIDX_CapCoverSensor = 8504,
    PIDX_CapRec2Color = 8515,
    PIDX_CapRecBarCode = 8516,
    PIDX_CapRecBitmap = 8517,
    PIDX_CapRecBold = 8518,
    PIDX_CapRecDhigh = 8519,
    PIDX_CapRecDwide = 8520,
    PIDX_CapRecDwideDhigh = 8521,
    PIDX_CapRecEmptySensor = 8522,
    PIDX_CapRecItalic = 8523,
    PIDX_CapRecLeft90 = 8524,
    PIDX_CapRecNearEndSensor = 8525,
    PIDX_CapRecPapercut = 8526,
    PIDX_CapRecPresent = 8527,
    PIDX_CapRecRight90 = 8528,
    PIDX_CapRecRotate180 = 8529,
    PIDX_CapRecStamp = 8530,
    PIDX_CapRecUnderline = 8531,
    PIDX_CapCharacterSet = 8548,
    PIDX_CapTransaction = 8549,
    PIDX_CapRecColor = 8553,
    PIDX_CapRecMarkFeed = 8554,
    PIDX_CapMapCharacterSet = 8558,
    PIDX_CapLast = 8561,

    // CharacterSetList and StringFirst share a value; ownString claims the whole range up to
    // StringLast, and the texts without a case read empty.
    PIDX_CharacterSetList = 1008001,
    PIDX_RecLineCharsList = 1008003,
    PIDX_ErrorString = 1008005,
    PIDX_RecBarCodeRotationList = 1008007,
    PIDX_RecBitmapRotationList = 1008009,
    PIDX_StringFirst = 1008001,
    PIDX_StringLast = 1008012,
};

// The value CapCharacterSet always reports, whatever the model.
const int kCharacterSetAscii = 998;

// Any nonzero flag reads as yes; it is used only to word trace lines.
std::wstring yesNo(int flag) { return mutil::boolText(flag != 0); }

} // namespace

// ---- reading ----------------------------------------------------------------------

bool OposPrinter::ownNumber(int index, long& value) const
{
    // A false answer tells the caller the index is not one of this class's numbers.
    const bool printerIndex = (index >= PIDX_AsyncMode && index <= PIDX_PageModeVerticalPosition) ||
                              (index >= PIDX_CapFirst && index <= PIDX_CapLast);
    if (!printerIndex) return false;
    // Before the first open there is no model to answer from.
    value = 0;
    // With no model every claimed index reads 0, even AsyncMode and MapMode, which are held
    // outside the model.
    if (!m_model) return true;

    switch (index) {
    case PIDX_AsyncMode: value = m_props.asyncMode; break;
    case PIDX_CharacterSet: value = m_props.characterSet; break;
    case PIDX_CoverOpen: value = m_status.coverOpen; break;
    case PIDX_ErrorStation: value = m_output.errorStation(); break;
    case PIDX_FlagWhenIdle: value = m_output.flagWhenIdle(); break;
    case PIDX_MapMode: value = m_props.mapMode; break;
    case PIDX_RecEmpty: value = m_status.recEmpty; break;
    case PIDX_RecLetterQuality: value = m_props.recLetterQuality; break;
    case PIDX_RecLineChars: value = m_props.recLineChars; break;
    case PIDX_RecLineHeight: value = m_props.recLineHeight; break;
    case PIDX_RecLineSpacing: value = m_props.recLineSpacing; break;
    case PIDX_RecLinesToPaperCut: value = m_props.recLinesToPaperCut; break;
    case PIDX_RecLineWidth: value = m_props.recLineWidth; break;
    case PIDX_RecNearEnd: value = m_status.recNearEnd; break;
    // Read from the model's print width each time rather than kept as a property.
    case PIDX_RecSidewaysMaxChars: value = m_model->printWidth().sidewaysMaxChars; break;
    case PIDX_RecSidewaysMaxLines: value = m_props.recSidewaysMaxLines; break;
    case PIDX_ErrorLevel: value = m_output.errorLevel(); break;
    case PIDX_RotateSpecial: value = m_props.rotateSpecial; break;
    case PIDX_JrnCartridgeState:
    case PIDX_RecCartridgeState:
    // Cartridge states are fixed at unknown, and the receipt's current cartridge is always 1.
    case PIDX_SlpCartridgeState: value = PTR_CART_UNKNOWN; break;
    case PIDX_RecCurrentCartridge: value = 1; break;
    case PIDX_MapCharacterSet: value = m_props.mapCharacterSet; break;

    case PIDX_CapRec2Color: value = m_model->capRec2Color; break;
    case PIDX_CapRecBold: value = m_model->capRecBold; break;
    case PIDX_CapRecEmptySensor: value = m_model->capRecEmptySensor; break;
    case PIDX_CapRecItalic: value = m_model->capRecItalic; break;
    case PIDX_CapRecLeft90: value = m_model->capRecLeft90; break;
    case PIDX_CapRecNearEndSensor: value = m_model->capRecNearEndSensor; break;
    case PIDX_CapRecPapercut: value = m_model->capRecPapercut; break;
    case PIDX_CapRecRight90: value = m_model->capRecRight90; break;
    case PIDX_CapRecRotate180: value = m_model->capRecRotate180; break;
    case PIDX_CapRecStamp: value = m_model->capRecStamp; break;
    case PIDX_CapRecUnderline: value = m_model->capRecUnderline; break;
    // Reports no mark feed types when the markFeed option is off, matching MarkFeed, which refuses
    // every type in that case.
    case PIDX_CapRecMarkFeed: value = m_options.markFeed ? m_model->capRecMarkFeed : 0; break;
    case PIDX_CapCoverSensor:
    case PIDX_CapRecBarCode:
    case PIDX_CapRecBitmap:
    case PIDX_CapRecDhigh:
    case PIDX_CapRecDwide:
    case PIDX_CapRecDwideDhigh:
    case PIDX_CapRecPresent:
    case PIDX_CapTransaction:
    case PIDX_CapRecColor:
    // These capabilities answer 1 for every model.
    case PIDX_CapMapCharacterSet: value = 1; break;
    case PIDX_CapCharacterSet: value = kCharacterSetAscii; break;
    default: break;  // the journal, slip and page-mode values and the other capabilities: 0
    }
    return true;
}

bool OposPrinter::ownString(int index, std::wstring& value) const
{
    // The value is cleared before the model check, so a claimed index with no model reads an empty
    // text.
    if (index < PIDX_StringFirst || index > PIDX_StringLast) return false;
    value.clear();
    if (!m_model) return true;
    switch (index) {
    case PIDX_CharacterSetList: value = m_model->characterSetList; break;
    case PIDX_RecLineCharsList: value = m_model->printWidth().lineCharsList; break;
    case PIDX_ErrorString: value = m_output.errorString(); break;
    case PIDX_RecBarCodeRotationList: value = m_model->barcodeRotationList; break;
    case PIDX_RecBitmapRotationList: value = m_model->bitmapRotationList; break;
    default: break;  // the journal, slip, typeface and page-mode texts are empty
    }
    return true;
}

// ---- setting ------------------------------------------------------------------------

void OposPrinter::setOwnNumber(const wchar_t* scope, int index, long value)
{
    // These properties return before the claim and enable check below, so they can be set while
    // the device is open but not enabled.
    switch (index) {
    case PIDX_AsyncMode:
        traceSet(scope, L"*AsynchMode: Value %ls (was %ls)", yesNo(value).c_str(),
                 yesNo(m_props.asyncMode).c_str());
        // Any nonzero value is stored as 1; the trace runs first so it can show the old value
        // beside the new one.
        m_props.asyncMode = value != 0 ? 1 : 0;
        return;
    case PIDX_FlagWhenIdle:
        m_output.setFlagWhenIdle(value != 0 ? 1 : 0);
        return;
    case PIDX_MapMode:
        // Only MapMode 1 to 4 is taken. The dot values stay as they are and the unit properties
        // (height, spacing, width) are recomputed from them in the new mode.
        if (value < 1 || value > 4)
            throw new MOposException(OPOS_E_ILLEGAL, "MapMode %d is invalid",
                                     static_cast<int>(value));
        traceSet(scope, L"*MapMode: Value %d (was %d)", static_cast<int>(value), m_props.mapMode);
        m_props.mapMode = static_cast<int>(value);
        convertLineMetrics(Convert::DotsToUnits);
        return;
    case PIDX_RotateSpecial: {
        // rotationName answers null for a value it does not know; a known name must then appear in
        // the model's barcode rotation list, searched as text.
        const char* name = rotationName(value);
        if (!name)
            throw new MOposException(OPOS_E_ILLEGAL, "RotateSpecial 0x%X is invalid",
                                     static_cast<unsigned>(value));
        // Each char of the name becomes one wchar_t, which is enough for the search below.
        const std::wstring wideName(name, name + strlen(name));
        if (m_model->barcodeRotationList.find(wideName) == std::wstring::npos)
            throw new MOposException(OPOS_E_ILLEGAL, "RotateSpecial 0x%X (%s) is not supported",
                                     static_cast<unsigned>(value), name);
        traceSet(scope, L"*RotateSpecial: Set to 0x%X (%hs)", static_cast<unsigned>(value), name);
        m_props.rotateSpecial = static_cast<int>(value);
        return;
    }
    case PIDX_MapCharacterSet:
        traceSet(scope, L"*MapCharacterSet: Value %ls (was %ls)", yesNo(value).c_str(),
                 yesNo(m_props.mapCharacterSet).c_str());
        m_props.mapCharacterSet = value != 0 ? 1 : 0;
        return;
    }

    // Every index handled after this point needs a claimed and enabled device; an index neither
    // switch knows reaches the final throw only after this check.
    verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
    switch (index) {
    case PIDX_CharacterSet: {
        // An unchanged value returns before the list check and does not mark the settings for
        // resending.
        if (value == m_props.characterSet) {
            traceSet(scope, L"*CharacterSet: Value %d (unchanged)", static_cast<int>(value));
            return;
        }
        // Commas on both ends make only whole entries match: with a list of "437,850", a value of
        // 43 looks for ",43," in ",437,850," and is refused, while 437 is found.
        const std::wstring list = L"," + m_model->characterSetList + L",";
        if (list.find(L"," + std::to_wstring(value) + L",") == std::wstring::npos)
            throw new MOposException(OPOS_E_ILLEGAL, "CharacterSet %d not supported",
                                     static_cast<int>(value));
        traceSet(scope, L"*CharacterSet: Value %d (was %d)", static_cast<int>(value),
                 m_props.characterSet);
        m_props.characterSet = static_cast<int>(value);
        // The new character set goes to the printer with the next settings command, not at once.
        m_settingsDirty = 1;
        return;
    }
    case PIDX_RecLetterQuality:
        traceSet(scope, L"*RecLetterQuality: Value %ls (was %ls)", yesNo(value).c_str(),
                 yesNo(m_props.recLetterQuality).c_str());
        m_props.recLetterQuality = value != 0 ? 1 : 0;
        return;
    case PIDX_RecLineChars: {
        // The value is capped at font B's column count, refused below 1 and raised to 10 if
        // smaller: with 56 columns for font B, 80 becomes 56, 5 becomes 10 and 0 throws.
        const int widest = m_model->printWidth().fontBColumns;
        int columns = value < widest ? static_cast<int>(value) : widest;
        if (columns < 1)
            throw new MOposException(OPOS_E_ILLEGAL, "RecLineChars %d is invalid", columns);
        if (columns < 10) columns = 10;
        if (columns == m_props.recLineChars) {
            traceSet(scope, L"*RecLineChars: Value %d (unchanged)", columns);
            return;
        }
        traceSet(scope, L"*RecLineChars: Value %d (was %d)", columns, m_props.recLineChars);
        // Choosing a new width resets the line height and spacing to the font's own, so an earlier
        // RecLineSpacing is lost.
        setRecLineChars(columns);
        return;
    }
    case PIDX_RecLineHeight:
        // The height follows the font; setting it only restores the font's own.
        resetLineHeight();
        traceSet(scope, L"*RecLineHeight: Set to %d (%d dots); Spacing is %d (%d dots)",
                 m_props.recLineHeight, m_dots.lineHeightDots, m_props.recLineSpacing,
                 m_dots.lineSpacingDots);
        return;
    case PIDX_RecLineSpacing:
        // The value given is stored only until setLineSpacingDots converts the limited dots back
        // to units, so reading it afterwards can give a different number, for example when it was
        // above the model's maximum spacing.
        m_props.recLineSpacing = static_cast<int>(value);
        setLineSpacingDots(
            convert(m_model, DOWN_UNITS_TO_DOTS, m_props.mapMode, m_props.recLineSpacing));
        traceSet(scope, L"*RecLineSpacing: Set to %d (%d dots); Height is %d (%d dots)",
                 m_props.recLineSpacing, m_dots.lineSpacingDots, m_props.recLineHeight,
                 m_dots.lineHeightDots);
        return;
    }
    // Reached by any index that neither switch handles.
    throw new MOposException(OPOS_E_ILLEGAL, "Invalid index, or property not supported");
}

// Formatting is skipped when there is no trace; the finished line is passed through "%ls" so
// percent signs it contains are not read as format fields again.
void OposPrinter::traceSet(const wchar_t* scope, const wchar_t* format, ...) const
{
    if (!m_trace) return;
    std::wstring line;
    va_list args;
    va_start(args, format);
    mutil::vformatW(line, format, args);
    va_end(args);
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"%ls", line.c_str());
}

// ---- initial values -------------------------------------------------------------

void OposPrinter::initProperties()
{
    // Needs the model to be loaded already, since every value below comes from it.
    m_capPowerReporting = m_model->capPowerReporting;
    m_serviceObjectVersion = 1013001;
    m_serviceObjectDescription = m_model->serviceDescription;
    m_deviceDescription = m_model->deviceDescription;
    m_deviceName = m_model->deviceName;

    m_props.asyncMode = 0;
    // MapMode must be set before setRecLineChars, whose unit conversions read it.
    m_props.mapMode = 1;
    m_props.rotateSpecial = 1;
    m_props.mapCharacterSet = 0;
    m_output.resetProperties();
    m_status.showNothing();

    // Exceptions are thrown as heap pointers, so a failure of the initial width is deleted here
    // and initialisation goes on to the character set.
    try {
        setRecLineChars(m_model->printWidth().fontAColumns);
    } catch (mutil::MException* e) {
        delete e;
    }
    m_props.characterSet = m_model->defaultCharacterSet;
}

// ---- line metrics -----------------------------------------------------------------

void OposPrinter::setRecLineChars(int columns)
{
    // Widths above font A's columns select font B: with 42 for A and 56 for B, 48 chars gives 56
    // font columns while RecLineChars stays 48.
    ModelInfo::PrintWidth width = m_model->printWidth();
    m_props.recLineChars = columns;
    m_dots.fontColumns = columns > width.fontAColumns ? width.fontBColumns : width.fontAColumns;
    // Only the font flags are wanted here; the command goes out with the settings.
    m_model->buildFontCommand(m_dots.fontColumns, m_dots.fontFlags);
    // Must follow the font command, which sets the font flags that the line height depends on.
    resetLineHeight();
}

void OposPrinter::resetLineHeight()
{
    // Bit 0 of the font flags selects font B's cell height.
    m_dots.lineHeightDots = (m_dots.fontFlags & 1) ? m_model->fontCells[kFontBHeight]
                                          : m_model->fontCells[kFontAHeight];
    // The base spacing is font A's height plus the model's extra spacing whichever font is
    // selected; font B's height still acts as the floor.
    setLineSpacingDots(m_model->fontCells[kFontAHeight] + m_model->extraLineSpacing);
}

void OposPrinter::setLineSpacingDots(int dots)
{
    // The cap comes first and the floor second, so the font height wins when it exceeds the
    // maximum: with height 24 and maximum 255, 300 dots gives 255 and 20 dots gives 24.
    const int limited = dots < m_model->maxLineSpacing ? dots : m_model->maxLineSpacing;
    // Never closer than one line of the font.
    m_dots.lineSpacingDots = m_dots.lineHeightDots > limited ? m_dots.lineHeightDots : limited;
    convertLineMetrics(Convert::DotsToUnits);
    m_settingsDirty = 1;
    // Guards the divisions; at zero spacing both derived properties keep their previous values.
    if (m_dots.lineSpacingDots > 0) {
        // Integer division rounds down: a cutter distance of 200 dots, height 24 and spacing 30
        // give 224 / 30 = 7 lines.
        m_props.recLinesToPaperCut =
            (m_model->cutterDistance + m_dots.lineHeightDots) / m_dots.lineSpacingDots;
        // The product is divided and then truncated to int: 512 dots at scale 1 with spacing 32
        // give 16 lines.
        m_props.recSidewaysMaxLines = static_cast<int>(m_model->printWidth().printWidthDots *
                                                 m_model->scale / m_dots.lineSpacingDots);
    }
}

void OposPrinter::convertLineMetrics(Convert direction)
{
    // This direction sets only the two dot values; the character and line widths and the unit
    // properties are left as they were.
    if (direction == Convert::UnitsToDots) {
        m_dots.lineHeightDots =
            convert(m_model, DOWN_UNITS_TO_DOTS, m_props.mapMode, m_props.recLineHeight);
        m_dots.lineSpacingDots =
            convert(m_model, DOWN_UNITS_TO_DOTS, m_props.mapMode, m_props.recLineSpacing);
        return;
    }
    m_props.recLineHeight =
        convert(m_model, DOWN_DOTS_TO_UNITS, m_props.mapMode, m_dots.lineHeightDots);
    m_props.recLineSpacing =
        convert(m_model, DOWN_DOTS_TO_UNITS, m_props.mapMode, m_dots.lineSpacingDots);
    // Uses the same test as setRecLineChars's font choice, so the cell width matches the selected
    // font.
    m_dots.charWidthDots = m_props.recLineChars > m_model->printWidth().fontAColumns
                          ? m_model->fontCells[kFontBWidth]
                          : m_model->fontCells[kFontAWidth];
    // For example 12-dot cells at 42 chars give a line of 504 dots, which is then converted across
    // the paper into units.
    m_dots.lineWidthDots = m_dots.charWidthDots * m_props.recLineChars;
    m_props.recLineWidth =
        convert(m_model, ACROSS_DOTS_TO_UNITS, m_props.mapMode, m_dots.lineWidthDots);
}

// Returns a copy of the current values, which later property sets do not change.
OposPrinter::LineMetrics OposPrinter::lineMetrics() const
{
    return LineMetrics{
        m_props.recLineChars, m_props.recLineHeight,      m_props.recLineSpacing,
        m_props.recLineWidth, m_props.recLinesToPaperCut, m_props.recSidewaysMaxLines,
        m_props.mapMode,      m_dots.fontColumns,         m_dots.charWidthDots,
        m_dots.lineWidthDots, m_dots.lineHeightDots,      m_dots.lineSpacingDots,
        m_dots.fontFlags};
}
