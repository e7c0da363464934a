// OposPrinter: the POS printer service object.
//
// The COM class that a POS printer control object creates through the ProgID "VELK.OPOS.Printer"
// and calls through IOposPrinter. One object serves one opened device entry of the class
// "POSPrinter"; it reaches its printer through the shared device (MDevice), whose status words
// it receives as the device's printer sink.
//
// What it shares with the cash drawer (creation, open, close, claim, the common methods, the power
// following and the method frame) is its base's (serviceobject.h). Its own part is spread over
// source files of their own:
//   oposprinter.cpp          the entry's options, the result texts, the unsupported methods
//   oposprinter_claim.cpp    the claim's and the enable's use of the device, enabling and disabling
//   oposprinter_props.cpp    the property methods, initProperties and the receipt line metrics
//   oposprinter_status.cpp   the status words of the shared device
//   oposprinter_output.cpp   printing at once or through the output path, and what the output
//                            path asks of the printer: the state check, its events, one
//                            request written (output/outputpath.h owns the queue, the output
//                            thread, flow control, the status wait and the Error cycle)
//   oposprinter_print.cpp    the print methods, ClearOutput, the conversion of print text
//   oposprinter_parser.cpp   what the print-data parser asks of the printer (ParserHost)
//   oposprinter_barcode.cpp  PrintBarCode
//   oposprinter_rotate.cpp   RotatePrint and the page of a 90-degree rotation
//   oposprinter_twosided.cpp the two-sided commands of the print data and of a transaction
//   twosided_images.cpp      the image files of two-sided printing
//   oposprinter_health.cpp   CheckHealth (its dialog: printerhealth.h) and DirectIO
//   oposprinter_bitmap.cpp   PrintBitmap, PrintMemoryBitmap, SetBitmap: building pictures and
//                            writing them (bitmap.h, dibimage.h)
//   oposprinter_logo.cpp     SetLogo
//
// Every COM method runs in the method frame (methodframe.h) and answers S_OK; the OPOS result is
// ResultCode, also stored through the method's result pointer. All methods run on the thread of
// the control object's apartment, which also owns the event window and delivers every event.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "devicesinks.h"
#include "mdevice.h"
#include "mexception.h"
#include "msync.h"
#include "outputpath.h"
#include "parserhost.h"
#include "pravex.h"
#include "printrequest.h"
#include "rotation.h"
#include "serviceobject.h"

class DibImage;
class ModelInfo;
class Model2ST;
struct RotatedData;

class OposPrinter : public ServiceObject<OposPrinter, IOposPrinter, DevicePrinterSink>,
                    public ParserHost,
                    public OutputStateCheck,
                    public OutputEventSink,
                    public RequestWriter {
public:
    OposPrinter();
    ~OposPrinter() override;

    // IOposPrinter's own methods (the others are the base's), in slot order.
    STDMETHOD(CheckHealth)(LONG Level, LONG* pRC) override;
    STDMETHOD(ClearOutput)(LONG* pRC) override;
    STDMETHOD(DirectIO)(LONG Command, LONG* pData, BSTR* pString, LONG* pRC) override;
    STDMETHOD(PrintNormal)(LONG Station, BSTR Data, LONG* pRC) override;
    STDMETHOD(PrintImmediate)(LONG Station, BSTR Data, LONG* pRC) override;
    STDMETHOD(PrintTwoNormal)(LONG Stations, BSTR Data1, BSTR Data2, LONG* pRC) override;
    STDMETHOD(RotatePrint)(LONG Station, LONG Rotation, LONG* pRC) override;
    STDMETHOD(SetLogo)(LONG Location, BSTR Data, LONG* pRC) override;
    STDMETHOD(TransactionPrint)(LONG Station, LONG Control, LONG* pRC) override;
    STDMETHOD(ValidateData)(LONG Station, BSTR Data, LONG* pRC) override;
    STDMETHOD(CutPaper)(LONG Percentage, LONG* pRC) override;
    STDMETHOD(MarkFeed)(LONG Type, LONG* pRC) override;
    STDMETHOD(PrintBarCode)(LONG Station, BSTR Data, LONG Symbology, LONG Height, LONG Width,
                            LONG Alignment, LONG TextPosition, LONG* pRC) override;
    STDMETHOD(PrintBitmap)(LONG Station, BSTR FileName, LONG Width, LONG Alignment,
                           LONG* pRC) override;
    STDMETHOD(SetBitmap)(LONG BitmapNumber, LONG Station, BSTR FileName, LONG Width,
                         LONG Alignment, LONG* pRC) override;
    STDMETHOD(PrintMemoryBitmap)(LONG Station, BSTR Data, LONG Type, LONG Width, LONG Alignment,
                                 LONG* pRC) override;
    STDMETHOD(BeginInsertion)(LONG Timeout, LONG* pRC) override;
    STDMETHOD(EndInsertion)(LONG* pRC) override;
    STDMETHOD(BeginRemoval)(LONG Timeout, LONG* pRC) override;
    STDMETHOD(EndRemoval)(LONG* pRC) override;
    STDMETHOD(ChangePrintSide)(LONG Side, LONG* pRC) override;
    STDMETHOD(ClearPrintArea)(LONG* pRC) override;
    STDMETHOD(PageModePrint)(LONG Control, LONG* pRC) override;
    STDMETHOD(DrawRuledLine)(LONG Station, BSTR PositionList, LONG LineDirection, LONG LineWidth,
                             LONG LineStyle, LONG LineColor, LONG* pRC) override;

    // The printer's result text: the standard one, with the printer's own names of the extended
    // codes of 111 (401, 402, 403) and 114 (201, 203).
    static std::wstring resultCodeExtendedName(int resultCode, int resultCodeExtended);

    // Property values and receipt line metrics (oposprinter_props.cpp).
    void initProperties();
    void setRecLineChars(int columns);
    void resetLineHeight();
    void setLineSpacingDots(int dots);
    // From RecLineHeight and RecLineSpacing to dots, or from the dot values to the properties.
    enum class Convert { UnitsToDots, DotsToUnits };
    void convertLineMetrics(Convert direction);

    // The receipt properties kept by the line metrics.
    struct LineMetrics {
        int recLineChars;
        int recLineHeight;
        int recLineSpacing;
        int recLineWidth;
        int recLinesToPaperCut;
        int recSidewaysMaxLines;
        int mapMode;
        int fontColumns;      // of the selected font
        int charWidthDots;
        int lineWidthDots;
        int lineHeightDots;
        int lineSpacingDots;
        int fontFlags;        // bit 0: font B
    };
    LineMetrics lineMetrics() const;

    // ---- status processing and the event log (oposprinter_status.cpp) ----
    // Why the printer cannot print now: a new exception with the result to report (111 with the
    // failure code, 114 with 201 or 203, 107, 108, 114 with 100024), or null when it can. Called
    // before each write, on the thread that writes; only reads.
    mutil::MRefPtr<mutil::MOposException> printStateException() override;
    // The shared device's condition (OK once the object has none).
    DeviceCondition deviceCondition() const;
    // Writes one event-log entry of the printer's source through the event-log writer
    // (eventlog.h); true when it was written. A failure is not traced.
    bool reportEventLog(int eventId, const wchar_t* text, int eventType);
    // 0, 1 (a fault entry was written) or 3 (enabled): whether the next print that ends well
    // writes the "HEALTHY" entry (and sets it back to 0).
    int getHealthyPending() const { return m_healthyPending.load(); }
    void setHealthyPending(int value) { m_healthyPending = value; }

    // ---- the print path (oposprinter_output.cpp, oposprinter_print.cpp, oposprinter_parser.cpp)
    // The output path's intervals (outputpath.h).
    static const OutputPath::Intervals& printIntervals() { return OutputPath::intervals(); }
    // How printOrEnqueue prints a request.
    enum PrintMode { PRINT_IMMEDIATE = -1, PRINT_SYNC = 0, PRINT_ASYNC = 1 };
    // Adds the request to an open transaction (not PRINT_IMMEDIATE), writes it at once on the
    // calling thread, or queues it for the output thread. Raises what stopped a request written
    // at once.
    void printOrEnqueue(int mode, const mutil::MRefPtr<PrintRequest>& request);
    // Rebuilds the settings command when the settings changed, or when the last one was built
    // for another rotation; non-zero when it did.
    int buildSettingsCommand(const PrintRotation& rotation);
    // Writes one request; what stopped it is left in request.error.
    void doPrintData(int mode, PrintRequest& request);
    // The queue, the output thread, the flow control and the status wait.
    OutputPath& output() { return m_output; }

    // Parses print data into request; raises 106 or 111 as the print methods report them.
    void parseData(int validate, MByteBuffer& data, PrintRequest& request);
    // The station and busy check of the print methods or the state check of a level below 11
    // (1 open, 2 claimed, 3 enabled). The print methods' kinds: the receipt station of an
    // enabled printer; also no asynchronous output under way while synchronous; none at all.
    enum StationCheck {
        CHECK_STATION = 11,
        CHECK_STATION_SYNC_IDLE = 12,
        CHECK_STATION_IDLE = 13,
    };
    // The one station this service prints on.
    static const int RECEIPT_STATION = 2;
    void checkStation(int kind, int station);
    // Two-sided models in print mode 1 to 3 print only inside a transaction.
    void checkTwoSidedTransaction(int twoSided);

    // ParserHost (oposprinter_parser.cpp).
    ModelInfo& parserModel() override;
    mutil::MTrace* parserTrace() override;
    int recLineChars() override;
    int fontColumns() override;
    int lineSpacingDots() override;
    int toDots(int value, const UnitFactor* conversions) override;
    int recLinesToPaperCut() override;
    int cutFormat() override;
    int defaultAttributes() override;
    int currentAttributes() override;
    void setCurrentAttributes(int attributes) override;
    mutil::MRefPtr<MByteBuffer> buildFontCommand() override;
    mutil::MRefPtr<MByteBuffer> buildCharacterAttributeCommand() override;
    int buildBarcode(int symbology, int& height, int& width, int alignment, int textPosition,
                     const MByteBuffer& data, MByteBuffer& out) override;
    std::wstring logo(Logo which) override;
    // The application's text as printer bytes: the escape character as ESC, then the code page.
    mutil::MRefPtr<MByteBuffer> convertData(const std::wstring& text) override;
    mutil::MRefPtr<Bitmap> storedBitmap(int number) override;
    int turned() override;
    int rotatePrintCode() override;
    int rotationTurnsBarcodes() override;
    int transactionOpen() override;
    int rotateSpecial() override;

    // ---- barcodes, rotation and two-sided printing ----
    // RotatePrint's work after its checks; raises its failures. rotation: the code with its
    // flags (RotationCode).
    void rotatePrint(int rotation);
    // Prints what a 90-degree rotation collected: the page, then the rotation's bitmaps.
    void printRotatedData();
    // Parses collected rotated data; raises 106 or 111 as parseData does.
    void parseRotatedData(int validate, MByteBuffer& data, RotatedData& rotated);
    // The rotation in force: the one a request built now prints in.
    PrintRotation rotationInForce() const;
    // Adds a bitmap request to those printed after the page of the current 90-degree rotation.
    void addRotatedBitmapRequest(const mutil::MRefPtr<PrintRequest>& request);
    // The two-sided steps of TransactionPrint on a model with the two-sided part.
    void twoSidedTransactionBegin();
    void twoSidedTransactionEnd();
    // An image file of two-sided printing, up to its first 999999 bytes; imageNumber receives
    // its third byte as a signed byte (-1 for an empty name, which reads nothing). Raises 106
    // "fopn fail" for a file that cannot be opened.
    mutil::MRefPtr<MByteBuffer> buildBinFile(const std::wstring& fileName, int& imageNumber);
    // The printer's command that prints stored image imageNumber; empty for -1.
    static mutil::MRefPtr<MByteBuffer> buildStoredImageCommand(int imageNumber);
    // DevicePrinterSink: the image files of "TSTPreDefinedImage1" to "TSTPreDefinedImage25",
    // then the print command of each of the 25 images.
    void appendStoredBackImages(MByteBuffer& out) override;
    // The image number of stored-image slot i (0: the back-image file of the print data).
    int storedImageNumber(int slot) const;

    // ---- bitmaps (oposprinter_bitmap.cpp) ----
    // What a picture's build reads of this printer now: the line, the paper and the rotation
    // the picture is turned for (the one in force, unless given).
    BitmapLayout bitmapLayout(const PrintRotation& rotation) const;
    BitmapLayout bitmapLayout() const { return bitmapLayout(rotationInForce()); }
    // Builds the picture of a file (first turned into a halftone picture, unless its name
    // stands for a picture stored in the printer) or of a picture in memory, in the first of the
    // model's bit-image modes that takes it, turned for rotation. Width and alignment in dots.
    // number: the SetBitmap number, 0 for a print call.
    void buildBitmap(mutil::MRefPtr<Bitmap>& out, int number, const std::wstring& fileName,
                     int width, int alignment, const DibImage* image,
                     const PrintRotation& rotation);
    // PrintBitmap's and PrintMemoryBitmap's shared steps; width and alignment in MapMode units.
    void printBitmapCommon(const std::wstring& source, int width, int alignment,
                           const DibImage* image);
    // Write a built picture, or print a picture stored in the printer; what stopped it, or null.
    mutil::MRefPtr<mutil::MOposException> doPrintBitmap(const Bitmap& bitmap);
    mutil::MRefPtr<mutil::MOposException> doPrintFlashBitmap(const Bitmap& bitmap);
    // The id of the picture whose downloaded image the printer holds; -1 none.
    int lastDownloadedBitmap() const { return m_pictures.lastDownloaded; }

private:
    // The health dialog shows what the object knows.
    friend class OposPrinterHealth;

    // CheckHealth's work at one level; raises every failure.
    void checkHealth(const wchar_t* scope, LONG level);
    // The external check's page, in print data: the service, the device and the version between
    // two rules, then a full cut.
    std::wstring testPage() const;
    void printTestPage();

    // ---- the base's hooks: the open, the claim and the status (oposprinter.cpp,
    // oposprinter_claim.cpp, oposprinter_status.cpp) ----
    std::wstring portEntry(const wchar_t* scope) override;
    void configure(const wchar_t* scope) override;
    void deviceJoined(const wchar_t* scope) override;
    void readSettings(const wchar_t* scope, const mutil::MRegKey& key) override;
    void closing(const wchar_t* scope) override;
    void beforeLeaving(const wchar_t* scope) override;
    // Stops the output thread, waiting up to timeout ms (negative: without limit); false when it
    // still runs. Nested in another call it only asks, and owes the wait to the outermost call.
    bool stopOutput(int timeout);
    void takeClaim(const wchar_t* scope, int timeout) override;
    void releasing(const wchar_t* scope) override;
    void giveClaimBack(const wchar_t* scope, MDevice& device) override;
    void setDeviceEnabled(bool enable) override;
    // On a port reader or poller thread (or a thread that asked for the status), under the
    // device's status lock.
    void followStatus(MDevice& device, PrinterStatus& status) override;
    void forgetOwnStatus() override;
    void powerReported(int power) override;
    // The device for a use of the calling thread (see the base's): on the output thread, the
    // device that thread was started with.
    mutil::MRefPtr<MDevice> device() override;

    void readOptions(const wchar_t* scope);
    void readLastSettings(const wchar_t* scope, const mutil::MRegKey& key);
    void enableDevice(const wchar_t* scope);
    void disableDevice();
    // Writes the model's mark-feed command; a failure is only traced, with failureTrace.
    void initializeMarkFeed(const wchar_t* failureTrace);

    // ---- the printer's own properties (oposprinter_props.cpp; the base's hooks) ----
    // The value of a printer index; false for an index that is not the printer's. Before the
    // first open every printer index answers 0 or an empty text.
    bool ownNumber(int index, long& value) const override;
    bool ownString(int index, std::wstring& value) const override;
    // The setters of the printer's indexes, after the open check and the common ones.
    void setOwnNumber(const wchar_t* scope, int index, long value) override;
    void traceSet(const wchar_t* scope, const wchar_t* format, ...) const;

    // ---- status processing (oposprinter_status.cpp) ----
    // Steps of followStatus, each with the device's status lock held.
    void takePaperAndCover(PrinterStatus status, int& paperSue, int& coverSue);
    void reportTwoSidedBits();
    void followSerialPower(MDevice& device, bool offline);
    void followParallelPower(MDevice& device, int paperSue, int coverSue);
    // Re-initialises the printer that came back on line, with the mark feed when "MarkFeed" asks
    // for it (markFeedFailure: the trace of a failed mark feed); false when that failed and the
    // printer stays off line for the next word to try again.
    bool reinitialise(MDevice& device, const wchar_t* markFeedFailure);
    // An entry of a fault (an error entry unless eventType says otherwise) after which the
    // printer is to be reported healthy again.
    void reportFault(int eventId, const wchar_t* text, int eventType = EVENTLOG_ERROR_TYPE);
    // The state of the print path at each open.
    void resetPrintPath();
    // Unsupported after the state check for an open, claimed and enabled device.
    HRESULT notSupportedWhenEnabled(const wchar_t* method, const wchar_t* format, LONG argument,
                                    LONG* pRC);

    // The option values of the entry, read at each open by the application's thread, which alone
    // writes them.
    struct Options {
        // Their texts unchanged, in reading order.
        std::wstring texts[15];
        int bitmapPrintTimes = 1;
        int cutFormat = 2;
        char code128CodeSet = 'A';
        std::wstring notEmpty;
        // The image files of "TSTPreDefinedImage1" to 25.
        std::wstring predefinedImages[25];
        // The halftone options.
        int halftoneMethod = 1;
        int halftoneContrast = 0;
        int halftoneBrightness = 0;
        int halftoneThreshold = 0;
        // The four settings read last and written back.
        int fastSynch = 1;
        int escChar = 0;
        int asyncBlock = 10;
        int markFeed = 0;
    } m_options;

    // 0, 1 or 3 (see getHealthyPending). Written by the application's thread (open, enable), a
    // status word's thread (a fault) and the thread that prints (a print that ended well); each
    // writes the whole value, so an atomic suffices.
    std::atomic<int> m_healthyPending;
    // Whether the printer holds the claim's use of the device (application's thread): given
    // back once, by the release that finds it.
    int m_claimUse = 0;

    // What the printer's status words last showed, and what was last reported of it. The status
    // words' threads write it under the device's status lock; the application's thread sets the
    // shown values at each open, before the object joins its device, and forgets the reported
    // ones at each claim under the status lock. The shown values are atomics: the application's
    // thread (the properties, the health dialog) and the threads that write print data (the print
    // check) read them without that lock.
    struct StatusValues {
        // The failure the last word showed (401, 402, 403 or 0), and the paper and the cover.
        std::atomic<int> failureCode{0};
        std::atomic<int> recEmpty{0};
        std::atomic<int> recNearEnd{0};
        std::atomic<int> coverOpen{0};
        // The two-sided models' extra bits, each the code of its set or its clear state.
        std::atomic<int> sueJamPaperError{0};
        std::atomic<int> sueVoltageInvalid{0};
        std::atomic<int> suePaperStationJam{0};
        std::atomic<int> suePRSTJam{0};
        std::atomic<int> sueAutoPaperOn{0};
        std::atomic<int> suePaperMatch{0};
        // Last reported; -1 until the first word after a claim.
        struct Reported {
            int paper = -1;
            int cover = -1;
            int jamPaperError = -1;
            int voltageInvalid = -1;
            int paperStationJam = -1;
            int prstJam = -1;
            int autoPaperOn = -1;
            int paperMatch = -1;
        } reported;
        // Nothing shown: paper, cover, no failure, the extra bits clear.
        void showNothing();
    } m_status;

    // The printer's number properties (booleans as 0/1); the journal and slip values are
    // constants and have no member. The error properties are the output path's. Written by the
    // application's thread alone (the open, the claim, the property setters).
    struct Properties {
        int asyncMode = 0;
        int characterSet = 0;
        int mapMode = 1;
        int recLetterQuality = 0;
        int recLineChars = 0;
        int recLineHeight = 0;
        int recLineSpacing = 0;
        int recLinesToPaperCut = 0;
        int recLineWidth = 0;
        int recSidewaysMaxLines = 0;
        int rotateSpecial = 1;
        int mapCharacterSet = 0;
    } m_props;

    // The receipt line metrics in dots. Written by the application's thread alone, with the
    // properties they follow; the thread that prints reads them to build the settings command.
    struct DotMetrics {
        int fontColumns = 0;
        int charWidthDots = 0;
        int lineWidthDots = 0;
        int lineHeightDots = 0;
        int lineSpacingDots = 0;
        int fontFlags = 0;
    } m_dots;

    // The print path: the settings command must be built and sent again. Also set by the output
    // thread (a CLEAR answer).
    std::atomic<int> m_settingsDirty;

    // ---- the print path ----
    // ClearOutput's work, also the output path's when the application answers an Error event
    // with CLEAR: abandonOutput (the output path's queue, then the transaction and the
    // rotation, and their events), then the output path's clear-buffer command.
    void clearOutput(const wchar_t* scope);
    void abandonOutput(const wchar_t* scope);
    // The print methods' shared steps.
    mutil::MRefPtr<MByteBuffer> convertText(BSTR data, std::wstring& text);
    // Text that already holds its escape sequences (ESC itself) in the printer's code page:
    // convertData without the escape character.
    mutil::MRefPtr<MByteBuffer> encodeText(const std::wstring& text);
    mutil::MRefPtr<MByteBuffer> beginTextMethod(const wchar_t* scope, int kind, LONG station,
                                                BSTR data, LONG* pRC, std::wstring& text);
    // Prints converted text through the parser, or collects it during a 90-degree rotation.
    void printConverted(const MByteBuffer& bytes, int mode);
    void transactionBegin(const wchar_t* scope);
    void transactionEnd(const wchar_t* scope);
    Model2ST* twoSidedPart();

    // What the output path asks of the printer (oposprinter_output.cpp): the device and the
    // running call's checks of OutputStateCheck, the events and State of OutputEventSink, and
    // RequestWriter's one request. State (the base's m_state) is written through outputState
    // alone, under the output path's lock, but for the open, when no output thread runs.
    mutil::MRefPtr<MDevice> callerDevice() override;
    void checkpoint() override;
    bool overtaken() const override;
    void queueEvent(mutil::MOposEvent* event) override;
    void clearOutputEvents() override;
    void outputState(int state) override;
    void clearAnswered(const wchar_t* scope) override;
    void writeRequest(PrintRequest& request) override;
    // MOposBaseSO: an Error event answered with CLEAR.
    void outputErrorCleared() override;

    // The last settings command built and the rotation it was built for (the application's
    // thread alone builds it).
    struct Settings {
        mutil::MRefPtr<MByteBuffer> command;
        PrintRotation rotation;
    } m_settings;
    // DirectIO 100's international character set; -1 none.
    int m_internationalCharSet = -1;
    // What the printer was last told of the character attributes (the parser's current word).
    int m_currentAttributes = 0;
    // Guards what the printer holds back from the output path, which the output thread drops on
    // a CLEAR answer: the open transaction's request and what a 90-degree rotation collects.
    // Taken before the output path's lock, never while that one is held.
    mutable mutil::MMutex m_heldLock;
    // TransactionPrint: a transaction is open and collects its calls in its request. The flag is
    // read without the lock (the parser asks for it); both change under m_heldLock.
    struct Transaction {
        std::atomic<int> open{0};
        mutil::MRefPtr<PrintRequest> request;
        void drop()
        {
            open = 0;
            request = nullptr;
        }
    } m_transaction;
    // RotatePrint: sideways (right or left 90), turned (left 90, 180), the last code given, its
    // flags that turn barcodes (0x1000) and bitmaps (0x2000) until the rotation ends, the data
    // collected during a 90-degree rotation and the bitmaps printed after it. The application's
    // thread changes them; a CLEAR answer ends the rotation on the output thread: the flags are
    // atomics, the buffer and the bitmap list change under m_heldLock.
    struct Rotation {
        std::atomic<int> sideways{0};
        std::atomic<int> turned{0};
        int code = 1;
        std::atomic<int> barcodes{0};
        std::atomic<int> bitmaps{0};
        mutil::MRefPtr<MByteBuffer> buffer;
        std::vector<mutil::MRefPtr<PrintRequest>> bitmapRequests;
        // Ends the rotation, dropping what it collected; the code given stays.
        void end()
        {
            sideways = 0;
            turned = 0;
            barcodes = 0;
            bitmaps = 0;
            buffer = nullptr;
            bitmapRequests.clear();
        }
    } m_rotation;
    // SetLogo's top and bottom logos, SetBitmap's 20 bitmaps, and the id of the picture whose
    // downloaded image the printer holds (-1 none): printing it again sends only its print
    // command. That id is written by whichever thread writes; the rest is the application's.
    struct Pictures {
        std::wstring logos[2];
        mutil::MRefPtr<Bitmap> stored[20];
        std::atomic<int> lastDownloaded{-1};
    } m_pictures;

    // ---- barcodes, rotation and two-sided printing ----
    // The two-sided commands that follow the attribute command of two-sided text.
    void appendTwoSidedCommands(MByteBuffer& out);
    // PrintBarCode's work after its checks, with the data as bytes.
    void printBarCode(int symbology, int height, int width, int alignment, int textPosition,
                      const MByteBuffer& data);
    // Lays the parsed rotated data out in page mode into request.
    void layOutRotatedPage(RotatedData& rotated, PrintRequest& request);
    // Set while a parse only validates: it leaves the two-sided state alone.
    int m_validatingParse = 0;
    // The page commands of two-sided printing, sent at the end of each transaction; exists
    // while a two-sided model is enabled.
    mutil::MRefPtr<MByteBuffer> m_twoSidedPage;
    // Image numbers of the stored images (-1: none): slot 0 the print data's back-image file,
    // 1 to 25 the files of "TSTPreDefinedImage1" to 25. Written by the initialisation, which
    // may run on a device thread. All -1 at each open.
    struct StoredImageNumbers {
        StoredImageNumbers() { reset(); }
        void reset()
        {
            for (std::atomic<int>& number : slot) number = -1;
        }
        std::atomic<int>& operator[](int i) { return slot[i]; }
        const std::atomic<int>& operator[](int i) const { return slot[i]; }
        std::atomic<int> slot[26];
    } m_storedImageNumbers;

    // The output path; declared last, so its thread ends before what it uses goes.
    OutputPath m_output{*this, *this, *this, m_trace, &OposPrinter::resultCodeExtendedName};
};
