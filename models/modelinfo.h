// ModelInfo: the record of one printer model (names, capabilities, option
// lists, resolutions and unit conversions) and the builder of every command
// the model understands. One object per model lives in modelRegistry for the
// whole process; services, ports and devices hold plain pointers to it.
//
// The virtual operations are declared in their fixed slot order; code built
// against that order relies on it, so new ones go in at their own place.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bitimage.h"
#include "mbytebuffer.h"
#include "mrefptr.h"
#include "mstring.h"

// Ranges of the halftone sliders and the method choices of the configuration
// program. One instance for the process, made on first use, never freed.
class HalftoneDefaults {
public:
    static HalftoneDefaults* instance();

    int contrastMin = -255;
    int contrastMax = 255;
    int brightnessMin = -255;
    int brightnessMax = 255;
    int thresholdMin = 0;
    int thresholdMax = 255;
    std::wstring methodList = L"3:Error diffuse,2:Bayer M4 Algo,1:BayerM3,0:Threshold";

private:
    HalftoneDefaults() = default;
};

// One unit conversion: v converts to (v * mul + add) / div.
struct UnitFactor {
    int mul;
    int add;
    int div;
};

// Where each part of a unit table (ModelInfo::unitTable) starts; the entry
// for MapMode m (1 dots, 2 twips, 3 English, 4 metric) is m - 1 further on.
enum UnitTablePart {
    DOWN_DOTS_TO_UNITS = 0,
    DOWN_UNITS_TO_DOTS = 4,
    ACROSS_DOTS_TO_UNITS = 8,
    ACROSS_UNITS_TO_DOTS = 12,
};

// The printer functions of ModelInfo::buildFunctionCommand, by the numbers
// the operation has always taken.
enum PrinterFunction {
    FN_CUT = 0,               // argument: percentage
    FN_STAMP = 1,             // no model has one
    FN_FEED_LINES = 2,        // argument: lines
    FN_FEED_DOTS = 3,         // argument: dots
    FN_STATUS_REQUEST = 4,
    FN_REAL_TIME_STATUS = 5,  // aux: the reply length
    FN_AUTOMATIC_STATUS = 6,  // argument: on; aux: the block length
    FN_INITIALISE = 7,        // argument: 1 with a reset of the printer
    FN_CLEAR_BUFFER = 8,
    FN_STORED_IMAGE = 9,      // aux: {image number, mode}
    FN_MARK_FEED = 10,        // see ModelInfo::buildMarkFeedCommand
    FN_DRAWER_PULSE = 11,     // argument: drawer 1 or 2; aux: {on ms, off ms}
    FN_TALLY_REQUEST = 12,    // aux: the longest reply
};

// The type of buildMarkFeedCommand that readies the printer for mark feeding
// instead of feeding; the other types are MarkFeed's.
const int MARK_FEED_INITIALISE = 0;

// The operations of ModelInfo::buildPageModeCommand.
enum PageModeOperation {
    PAGE_MODE_ENTER = 0,
    PAGE_MODE_PRINT = 1,      // print the page and leave page mode
    PAGE_MODE_AREA = 2,       // a: the height of the area
    PAGE_MODE_DIRECTION = 3,  // a: the print direction
    PAGE_MODE_POSITION = 4,   // a: across, b: down
};

class ModelInfo {
public:
    ModelInfo();
    ModelInfo(const ModelInfo&) = delete;
    ModelInfo& operator=(const ModelInfo&) = delete;

    virtual ~ModelInfo();
    // Font for a line of lineChars characters: font B when font A has fewer
    // columns. fontB receives the choice.
    virtual mutil::MRefPtr<MByteBuffer> buildFontCommand(int lineChars, int& fontB) = 0;
    // Character attributes from the attribute word (print-mode byte, underline
    // thickness, reverse, second colour, magnification).
    virtual mutil::MRefPtr<MByteBuffer> buildAttributeCommand(int attributes, int ignored) = 0;
    // The settings block sent before printing. A negative characterSet or
    // internationalSet sends no code table or international set.
    virtual mutil::MRefPtr<MByteBuffer> buildSetupCommand(int characterSet, int internationalSet,
                                                          int lineChars, int lineSpacing,
                                                          int upsideDown, int ignored,
                                                          int& fontB) = 0;
    // Windows code page for converting print text in characterSet.
    virtual int mapCharacterSet(int characterSet, int ignored) = 0;
    // Appends the bytes of a printer function (PrinterFunction); 1 when built.
    virtual int buildFunctionCommand(MByteBuffer& out, int function, int argument, void* aux) = 0;
    // PrintBarCode in dots: ESC a, HRI position, height, module width, the
    // symbol (buildBarcodeData), ESC a 0. The width is passed twice; the
    // second one counts. A bad request raises MOposException 106; what was
    // appended before the check stays in out.
    virtual void buildBarcodeCommand(MByteBuffer& out, int symbology, int height, int firstWidth,
                                     int alignment, int textPosition, int width,
                                     const MByteBuffer& data);
    // GS k with the symbology's data checked (and completed where the
    // symbology has a short form). 106 for unsupported or bad data.
    virtual void buildBarcodeData(MByteBuffer& out, int symbology, const MByteBuffer& data);
    // Page mode (PageModeOperation): enter, print and leave, a print area of
    // height a across the whole width, print direction a, absolute position
    // (a across, b down). Anything else builds nothing.
    virtual void buildPageModeCommand(MByteBuffer& out, int operation, int a, int b);
    // Checks Code 128 data written with code-set escapes ("{A", "{B", "{C",
    // "{1".."{4", "{S", "{{"): empty when valid (out then holds a copy of the
    // data), else what is wrong.
    virtual std::string parseCode128Data(MByteBuffer& out, const MByteBuffer& data);
    // The bit-image modes to try for a picture, best first; they stay owned
    // by the model. flag 0: downloaded and column forms at half resolution,
    // else at full resolution. The width takes no part in the choice.
    virtual bool selectBitImageModes(std::vector<BitImageMode*>& out, int width, int flag);
    // 1 with the decoded word in status; 0 with status -1 when the reply is
    // not a status reply.
    virtual int parseStatusReply(const MByteBuffer& reply, int& status) = 0;
    // 1 with the decoded word when block is a complete automatic status
    // block; 0 with status -1 otherwise.
    virtual int parseAsb(const MByteBuffer& block, int& status) = 0;
    // 0: not (the start of) an automatic status block; 1: a valid beginning,
    // more bytes needed; 2: a complete block.
    virtual int classifyAsb(const MByteBuffer& bytes) = 0;
    // Derives the print width and column counts from the paper width and
    // margins (mm). Only models whose width depends on the paper do anything.
    virtual void setPrintWidth(int lineWidth, int leftMargin, int rightMargin);
    // The answer to the statistics request of the port's open (text up to its
    // first zero byte): statistics and tallies file. Only the statistics
    // model keeps them.
    virtual void createTallies(const MByteBuffer& reply);
    // Appends the eight statistics, each "0".
    virtual void initStatistics();
    // Statistics text that arrives later: statistics and tallies file again.
    virtual void updateTallies(const MByteBuffer& data);

    // Fills twipsPerDot and unitTable from the resolutions; the last step of
    // every model constructor.
    void setupMapModeFactors();
    // One part of unitTable, for convertLength.
    const UnitFactor* unitPart(UnitTablePart part) const { return unitTable + part; }

    // The mark-feed command appended to out: the feed of a MarkFeed type, or
    // with MARK_FEED_INITIALISE what readies the printer for mark feeding
    // (sent after a claim and after every initialisation). False when the
    // model has no command for type.
    bool buildMarkFeedCommand(MByteBuffer& out, int type);

    // Whether reply has the form of the printer's answer to its status request
    // (FN_STATUS_REQUEST): one byte that cannot begin an automatic status block
    // and, for the paper-sensor request GS r 1, has its fixed bits 4 and 7
    // clear. Anything else that arrives meanwhile (line noise, a printer's boot
    // chatter) is not the answer, however soon it came.
    bool isStatusRequestReply(const MByteBuffer& reply);

    // Guards what devices of this model change while running: the
    // statistics, the tallies name and path, the two-sided state and the
    // print width fields.
    // Innermost: nothing else is locked while it is held, and it is never
    // held while a device is called. Recursive, so a caller that holds it
    // across several changes may call the model's own locked operations.
    std::recursive_mutex& stateLock() const { return m_stateLock; }
    // The name of the device entry last opened with this model; the tallies
    // file is named after it. Last writer wins.
    void setTalliesName(const std::wstring& name);
    // A copy of the statistics taken under the lock.
    std::vector<std::pair<std::string, std::string>> statisticsSnapshot() const;

    // The values that follow the configured paper width, taken together.
    struct PrintWidth {
        int printWidthDots;
        int fontAColumns;
        int fontBColumns;
        int sidewaysMaxChars;
        std::wstring lineCharsList;
    };
    // A copy made under stateLock(). A model whose width follows the
    // configuration (Model_D10) changes these fields when a printer service
    // opens it, while other services and their threads use the same model:
    // read them through this copy, never field by field.
    PrintWidth printWidth() const;

    int capPowerReporting;
    std::wstring serviceDescription;
    std::wstring deviceDescription;
    std::wstring deviceName;
    std::wstring talliesName;  // written through setTalliesName
    int capRecBold;
    int capRecEmptySensor;
    int capRecItalic;
    int capRecLeft90;
    int capRecMarkFeed;
    int capRecNearEndSensor;
    int capRecPapercut;
    int capRecRight90;
    int capRecRotate180;
    int capRecStamp;
    int capRecUnderline;
    int capRec2Color;
    // What the print data may ask of the text: reverse video, subscript and
    // superscript, the largest character magnifications and the longest feed.
    int capRecReverse;
    int capRecSubscript;
    int capRecSuperscript;
    int maxWidthMultiplier;
    int maxHeightMultiplier;
    int maxFeedDots;
    int twoSided;
    int defaultCharacterSet;
    std::wstring characterSetList;
    std::wstring leftMarginList;
    std::wstring rightMarginList;
    std::wstring bitmapPrintTimesList;
    std::wstring cutFormatList;
    std::wstring letterQualityList;
    std::wstring code128CodeSetList;
    char code128CodeSet;  // 'A' or 'C' once a printer service has opened the model
    std::wstring barcodeRotationList;
    std::wstring bitmapRotationList;
    std::wstring lineCharsList;
    int sidewaysMaxChars;
    std::wstring notEmptyList;
    std::wstring rateOfTallyList;
    std::wstring lineWidthList;
    std::wstring drawerDescription;
    std::wstring drawerName;
    int drawerCapStatus;
    int drawerCapStatusMultiDrawerDetect;
    int fontAColumns;
    int fontBColumns;
    int maxLineSpacing;
    int cutterDistance;
    int extraLineSpacing;
    int printWidthDots;
    double scale;  // horizontal / vertical resolution
    int fontCells[6];  // small font w, h; font A w, h; font B w, h (dots)
    int verticalDpi;
    int horizontalDpi;
    int twipsPerDot;
    // The four parts of UnitTablePart, each by MapMode.
    UnitFactor unitTable[16];
    int portSupport[4];  // RS232, Parallel, USB, Ethernet; 0 = not offered
    int usbDeviceIdBase;
    std::wstring modelKey;
    // The six bit-image forms, in the order the selection tables index them.
    std::vector<mutil::MRefPtr<BitImageMode>> bitImageModes;
    // For flag 0 and flag 1: the compared value, then {limit, mode index}
    // pairs, ended by -1.
    const int* bitImageSelection[2];
    int storedImageSupport;
    HalftoneDefaults* halftoneDefaults;
    // Statistics names and values and the file they were last written to;
    // read and written under stateLock().
    std::vector<std::pair<std::string, std::string>> statistics;
    std::wstring talliesPath;
    int tallyIntervalHours;  // 1 to 24 asks for statistics; anything else never

protected:
    // The six bit-image modes for the model's print width and the shared
    // selection tables; every model constructor calls it.
    void setupBitImageModes();

private:
    mutable std::recursive_mutex m_stateLock;
};

// Model key (ignoring case) -> model. Filled once by buildModelRegistry and
// only read afterwards; the models are never deleted.
typedef std::map<std::wstring, ModelInfo*, mutil::MStringLess> ModelRegistry;
extern ModelRegistry modelRegistry;

// Files every model under its key on the first call; later calls, from any
// thread, return once the registry is complete.
void buildModelRegistry();
