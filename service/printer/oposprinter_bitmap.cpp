// OposPrinter: bitmap printing. PrintBitmap, PrintMemoryBitmap and SetBitmap build their picture
// at once, on the caller's thread, so that every problem with it is that call's result; the
// picture is written later, with the request that carries it (doPrintData), on the caller's
// thread or the output thread.
//
// A named file is first turned into a black-and-white halftone picture by Dithra.dll, loaded
// from this module's folder for that one conversion; the result goes into "tempbinary.bmp" in
// the same folder and is read back at once. Every printer object of every process that uses this
// module shares that one file, so one conversion at a time writes and reads it.
#include "oposprinter.h"

#include <memory>
#include <vector>

#include "bitimage.h"
#include "dibimage.h"
#include "dithra.h"
#include "mdevice.h"
#include "mexception.h"
#include "modelinfo.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// SetBitmap accepts BitmapNumber 1 to 20 and keeps it at index BitmapNumber - 1 of
// m_pictures.stored, so slot 0 holds picture 1 and slot 19 holds picture 20.
const int kBitmapNumbers = 20;
// The standard's bitmap type of PrintMemoryBitmap.
const int kTypeBmp = 1;

const char kLibraryName[] = "Dithra.dll";
const char kConvertExport[] = "BmpHalftoneProc";
const char kResultFile[] = "tempbinary.bmp";
// The size limit handed to codeModuleFileName for this module's path; if that call fails,
// buildBitmap stops with OPOS_E_ILLEGAL before any library is loaded.
const int kModulePathMax = 200;
// How long a conversion waits for another one (of any process) to end.
const int kConversionWait = 60000;

// Serialises the conversions into the folder's one result file, across processes.
mutil::MMutex& conversionLock()
{
    // A function-local static, so it is built on the first call and every later call returns the
    // same object; the name is what ties it to the same lock in other processes.
    static mutil::MMutex lock(L"VELKPravex_HalftoneConversion", mutil::nullDaclMarker());
    return lock;
}

// The library of one conversion, released on every way out.
class ConversionLibrary {
public:
    // Takes over the handle as given, and a null handle from a failed load is accepted too, so the
    // object can exist before the handle is checked.
    explicit ConversionLibrary(HMODULE module) : m_module(module) {}
    // Only a non-null handle is freed, so a failed load never reaches FreeLibrary.
    ~ConversionLibrary()
    {
        if (m_module) FreeLibrary(m_module);
    }
    // Copying is deleted so that exactly one object frees the handle, once.
    ConversionLibrary(const ConversionLibrary&) = delete;
    ConversionLibrary& operator=(const ConversionLibrary&) = delete;
    HMODULE get() const { return m_module; }

private:
    HMODULE m_module;
};

// A path as the library and its C runtime take it: in the ANSI code page. False when a character
// has no form there (a stand-in would name another file).
bool ansiPath(const std::wstring& name, std::string& out)
{
    const int length = static_cast<int>(name.size());
    // Four bytes per wide character plus one: a 10-character name gets a 41-byte buffer, and the
    // conversion may write at most 40 of them.
    std::vector<char> buffer(4 * static_cast<size_t>(length) + 1, 0);
    BOOL usedDefault = FALSE;
    // The first attempt uses composite checking and drops nonspacing marks. If that flag set fails
    // (zero bytes), a second attempt runs with only WC_NO_BEST_FIT_CHARS.
    int bytes = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_DISCARDNS | WC_NO_BEST_FIT_CHARS,
                                    name.data(), length, buffer.data(), 4 * length, nullptr,
                                    &usedDefault);
    if (bytes <= 0) {
        // The first attempt may have set usedDefault, so it is cleared before the retry reports
        // its own.
        usedDefault = FALSE;
        bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), length,
                                    buffer.data(), 4 * length, nullptr, &usedDefault);
    }
    // An empty name converts to zero bytes and so also gives false, as does any character replaced
    // by the default one.
    if (bytes <= 0 || usedDefault) return false;
    out.assign(buffer.data(), static_cast<size_t>(bytes));
    // A NUL inside the result would cut the path short once it is passed on through c_str(), so
    // such a path is refused.
    return out.find('\0') == std::string::npos;
}

[[noreturn]] void loadFailure(int error)
{
    // A format error becomes an extended BADFORMAT result. Every other code, DibImage::ERROR_OPEN
    // included, is reported as OPOS_E_NOEXIST.
    if (error == DibImage::ERROR_FORMAT)
        throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT, "Bad bitmap format");
    throw new MOposException(OPOS_E_NOEXIST, "Bitmap not found");
}

std::wstring bstrText(BSTR text)
{
    // A null BSTR becomes an empty name, and buildBitmap treats an empty name as having no file to
    // convert.
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

// ---- the methods ------------------------------------------------------------------------------

STDMETHODIMP OposPrinter::PrintBitmap(LONG Station, BSTR FileName, LONG Width, LONG Alignment,
                                      LONG* pRC)
{
    return m_frame.run(L"PrintBitmap", pRC, [&](const wchar_t* scope) {
        const std::wstring name = bstrText(FileName);
        // The call is traced before pRC is checked, so a call with a null result pointer still
        // shows in the trace.
        m_frame.entry(scope, L"+Station %d, FileName <%ls>, Width %d, Alignment %d",
                      static_cast<int>(Station), name.c_str(), static_cast<int>(Width),
                      static_cast<int>(Alignment));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(CHECK_STATION_SYNC_IDLE, Station);
        checkTwoSidedTransaction(m_model->twoSided);
        // No image is passed, so buildBitmap reads and converts the named file itself.
        printBitmapCommon(name, Width, Alignment, nullptr);
    });
}

STDMETHODIMP OposPrinter::PrintMemoryBitmap(LONG Station, BSTR Data, LONG Type, LONG Width,
                                            LONG Alignment, LONG* pRC)
{
    return m_frame.run(L"PrintMemoryBitmap", pRC, [&](const wchar_t* scope) {
        std::wstring data;
        // The BSTR is decoded according to m_binaryConversion before the trace, so the trace logs
        // the decoded byte count.
        mutil::bstrToData(Data, data, m_binaryConversion);
        m_frame.entry(scope, L"+Station %d, Bytes %d, Width %d, Alignment %d",
                      static_cast<int>(Station), static_cast<int>(data.size()),
                      static_cast<int>(Width), static_cast<int>(Alignment));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(CHECK_STATION_SYNC_IDLE, Station);
        checkTwoSidedTransaction(m_model->twoSided);
        // This check comes after the station and transaction checks, so a wrong state is reported
        // ahead of a wrong Type.
        if (Type != kTypeBmp)
            throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT,
                                     "Invalid Type - must be PTR_BMT_BMP");
        DibImage image;
        int error = 0;
        // Both kinds of load failure give an extended BADFORMAT result here; a named file that
        // cannot be opened gives OPOS_E_NOEXIST instead (loadFailure).
        if (!image.loadMemory(data, error)) {
            if (error == DibImage::ERROR_FORMAT)
                throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT,
                                         "Bad bitmap format");
            throw new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT,
                                     "Not Found bitmap data");
        }
        // An empty name with an image makes buildBitmap skip the conversion. The image lives on
        // this frame, and printBitmapCommon has finished with it before returning.
        printBitmapCommon(std::wstring(), Width, Alignment, &image);
    });
}

STDMETHODIMP OposPrinter::SetBitmap(LONG BitmapNumber, LONG Station, BSTR FileName, LONG Width,
                                    LONG Alignment, LONG* pRC)
{
    return m_frame.run(L"SetBitmap", pRC, [&](const wchar_t* scope) {
        const std::wstring name = bstrText(FileName);
        m_frame.entry(scope,
                      L"+BitmapNumber %d, Station %d, FileName <%ls>, Width %d, Alignment %d",
                      static_cast<int>(BitmapNumber), static_cast<int>(Station), name.c_str(),
                      static_cast<int>(Width), static_cast<int>(Alignment));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        // Storing a picture prints nothing, so it needs only a claimed and enabled device, not the
        // idle-station check that printing does.
        verifyState(mutil::VERIFY_CLAIMED | mutil::VERIFY_ENABLED);
        if (Station != RECEIPT_STATION)
            throw new MOposException(OPOS_E_ILLEGAL, "Invalid station.");
        checkTwoSidedTransaction(m_model->twoSided);
        if (BitmapNumber < 1 || BitmapNumber > kBitmapNumbers)
            throw new MOposException(OPOS_E_ILLEGAL, "Invalid BitmapNumber.");
        // Negative alignments down to -3 pass unchanged. Positive widths and alignments are
        // converted from the MapMode's units to dots, while zero and negative values stay as they
        // are.
        if (Alignment < -3) throw new MOposException(OPOS_E_ILLEGAL, "Invalid Alignment.");
        int width = Width;
        int alignment = Alignment;
        const UnitFactor* across = m_model->unitPart(ACROSS_UNITS_TO_DOTS);
        if (width > 0) width = toDots(width, across);
        if (alignment > 0) alignment = toDots(alignment, across);
        // A picture kept for later is turned only once RotatePrint asked for turned bitmaps.
        const PrintRotation rotation = m_rotation.bitmaps ? rotationInForce() : PrintRotation();
        MRefPtr<Bitmap> bitmap;
        buildBitmap(bitmap, BitmapNumber, name, width, alignment, nullptr, rotation);
        // Candidates leave buildBitmap marked 0 (not stored); this marks the chosen one as a kept
        // picture.
        bitmap->setStored(1);
        // Replaces whatever picture the slot held before; the reference pointer lets go of the old
        // one.
        m_pictures.stored[BitmapNumber - 1] = bitmap;
    });
}

// ---- building ----------------------------------------------------------------------------------

BitmapLayout OposPrinter::bitmapLayout(const PrintRotation& rotation) const
{
    // A snapshot of the current line metrics, model dots and rotation, read at build time, which
    // Bitmap::buildBitmap lays the picture out by.
    BitmapLayout layout;
    layout.fontColumns = m_dots.fontColumns;
    layout.recLineChars = m_props.recLineChars;
    layout.charWidthDots = m_dots.charWidthDots;
    // What RecLineWidth reports, in dots: an application sizes its pictures by it.
    layout.lineWidthDots = m_dots.lineWidthDots;
    layout.printWidthDots = m_model->printWidth().printWidthDots;
    layout.verticalDpi = m_model->verticalDpi;
    layout.horizontalDpi = m_model->horizontalDpi;
    layout.storedImages = m_model->storedImageSupport;
    layout.upsideDown = rotation.turned;
    layout.sideways = rotation.sideways;
    return layout;
}

void OposPrinter::buildBitmap(MRefPtr<Bitmap>& out, int number, const std::wstring& fileName,
                              int width, int alignment, const DibImage* image,
                              const PrintRotation& rotation)
{
    const wchar_t* scope = L"Printer.buildBitmap";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+File %ls, Width %d, Alignment %d",
                      fileName.c_str(), width, alignment);
    (void)number;
    // The layout is fixed before any conversion, so a picture built now keeps these metrics even
    // if the properties change before it is written.
    const BitmapLayout layout = bitmapLayout(rotation);

    std::wstring pictureName = fileName;
    DibImage converted;
    std::unique_ptr<ConversionLibrary> library;
    // Conversion runs only for a non-empty name that is not a stored picture's name. Memory images
    // and stored-picture names go straight to mode selection.
    if (!fileName.empty() && !Bitmap::namesStoredPicture(fileName)) {
        // The library and the result file lie in this module's folder.
        std::wstring path;
        unsigned long pathError = 0;
        if (!mutil::codeModuleFileName(path, kModulePathMax, pathError))
            throw new MOposException(OPOS_E_ILLEGAL, "Failed to get module file name");
        mutil::MPath modulePath(path);
        const std::wstring folder = modulePath.fullDirectory();
        std::string ansiFolder;
        const bool named = ansiPath(folder, ansiFolder);

        const std::string libraryPath = ansiFolder + kLibraryName;
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"  Loading DLL <%hs>",
                          libraryPath.c_str());
        // When the folder has no ANSI form, no load is tried, and the result is the same error as
        // a failed load. The unique_ptr frees the library on every exception that follows.
        library.reset(new ConversionLibrary(named ? LoadLibraryA(libraryPath.c_str()) : nullptr));
        if (!library->get())
            throw new MOposException(OPOS_E_ILLEGAL, "Failed to load %s", kLibraryName);
        auto convert = reinterpret_cast<BmpHalftoneProcFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(library->get(), kConvertExport)));
        if (!convert) throw new MOposException(OPOS_E_ILLEGAL, "Failed to load fun");
        std::string source;
        if (!ansiPath(fileName, source))
            throw new MOposException(OPOS_E_ILLEGAL, "Failed to covert WideChar To MultiByte");

        // One conversion at a time writes the result file and reads it back; what an earlier
        // conversion left there is never taken for this one's.
        const std::wstring resultPath =
            folder + std::wstring(kResultFile, kResultFile + sizeof kResultFile - 1);
        const std::string destination = ansiFolder + kResultFile;
        // Waits up to kConversionWait milliseconds (60 seconds). The lock is held to the end of
        // this block, through the read-back, so another conversion cannot overwrite the file
        // before it is loaded.
        mutil::MLock conversion(conversionLock(), kConversionWait);
        if (!conversion.isLocked()) throw new MOposException(OPOS_E_ILLEGAL, "Failed to use fun");
        // Removes an earlier result, so a conversion that writes nothing cannot leave an old
        // picture to be loaded as this one.
        DeleteFileW(resultPath.c_str());
        const int result =
            convert(source.c_str(), m_options.halftoneMethod, m_options.halftoneContrast,
                    m_options.halftoneBrightness, m_options.halftoneThreshold, destination.c_str());
        // A picture the library cannot open is missing or unreadable, as for a file read here.
        if (result == DITHRA_CANNOT_OPEN) loadFailure(DibImage::ERROR_OPEN);
        if (result != DITHRA_OK) throw new MOposException(OPOS_E_ILLEGAL, "Failed to use fun");
        // From here the picture is named by the result file, not by the application's file.
        pictureName = resultPath;
        int error = 0;
        if (!converted.loadFile(resultPath, error)) loadFailure(error);
        // converted lives to the end of the function, so the pointer stays good through mode
        // selection.
        image = &converted;
        // The library is freed once its result is loaded, while the conversion lock is still held.
        library.reset();
    }

    std::vector<BitImageMode*> modes;
    // The model fills the candidate modes in its own order. The first candidate whose build
    // succeeds is kept, and a failed candidate is dropped with its reference.
    m_model->selectBitImageModes(modes, width, 1);
    for (BitImageMode* mode : modes) {
        MRefPtr<Bitmap> candidate(new Bitmap(getTrace(), mode));
        candidate->setStored(0);
        if (candidate->buildBitmap(pictureName, width, alignment, image, layout)) {
            out = candidate;
            mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"-");
            return;
        }
    }
    // Reached when the model offers no modes or every candidate fails to build.
    throw new MOposException(OPOS_E_ILLEGAL, "Failed to find a usable bitmap type");
}

void OposPrinter::printBitmapCommon(const std::wstring& source, int width, int alignment,
                                    const DibImage* image)
{
    const PrintRotation rotation = rotationInForce();
    // Printing while a rotation is in force is refused unless RotatePrint included bitmaps.
    if ((rotation.sideways || rotation.turned) && !(m_rotation.code & ROTATE_BITMAPS))
        throw new MOposException(OPOS_E_ILLEGAL, "In RotatePrint and bitmap rotation not selected");
    if (alignment < -3) throw new MOposException(OPOS_E_ILLEGAL, "Invalid Alignment.");
    const UnitFactor* across = m_model->unitPart(ACROSS_UNITS_TO_DOTS);
    if (width > 0) width = toDots(width, across);
    if (alignment > 0) alignment = toDots(alignment, across);

    MRefPtr<Bitmap> bitmap;
    // Number 0 marks a picture printed at once rather than kept in a slot.
    buildBitmap(bitmap, 0, source, width, alignment, image, rotation);

    MRefPtr<PrintRequest> request(new PrintRequest());
    request->addBitmap(bitmap);
    // A sideways picture joins the rotated page's requests with a copy of the rotation. Anything
    // else prints now or is queued, as AsyncMode says.
    if (rotation.sideways) {
        // Printed after the rotated page, in the rotation's settings as the page is.
        request->rotation = rotation;
        addRotatedBitmapRequest(request);
    } else {
        // The printer's settings that follow the picture are those of unturned print.
        printOrEnqueue(m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC, request);
    }
}

// ---- writing --------------------------------------------------------------------------------

MRefPtr<MOposException> OposPrinter::doPrintBitmap(const Bitmap& bitmap)
{
    const wchar_t* scope = L"Printer.doPrintBitmap";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+");
    MRefPtr<MOposException> error;
    const BitImageMode* mode = bitmap.mode();
    const std::vector<MRefPtr<BitmapBand>>& bands = bitmap.bands();
    // The failure is returned, not thrown: the caller decides how the write's result reaches the
    // application.
    if (bands.empty() || !mode) {
        mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"bitmap is pure white image");
        error = new MOposException(OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT,
                                   "bitmap is pure white image");
        m_output.traceOutcome(scope, error);
        return error;
    }
    // The next line keeps its distance from the picture.
    auto feed = [&](MRefPtr<MByteBuffer>& out) {
        // Feeds only the difference between the two values. For example, with line spacing 30 dots
        // and line height 24 dots, the feed is 6 dots.
        if (m_dots.lineSpacingDots != m_dots.lineHeightDots) {
            if (!out) out = new MByteBuffer();
            m_model->buildFunctionCommand(*out, FN_FEED_DOTS,
                                          m_dots.lineSpacingDots - m_dots.lineHeightDots, nullptr);
        }
    };

    // The downloaded and the raster image: one header for the whole picture, which must announce
    // exactly its dot bytes.
    auto writeWhole = [&]() -> MRefPtr<MOposException> {
        const BitmapBand& band = *bands.front();
        MRefPtr<MByteBuffer> out(new MByteBuffer());
        // header writes the command and returns the number of dot bytes the command announces. The
        // band must hold exactly that many, or nothing is written.
        const int required = mode->header(out, mode->mode, bitmap.bitsWide(), bitmap.rows());
        if (required != band.dots.getLength())
            return new MOposException(
                OPOS_E_NOSERVICE,
                "*Internal error: Bitmap's data size (%d) mismatch with required (%d)",
                band.dots.getLength(), required);
        out->append(band.dots);
        return m_output.writeWithFlowControl(*out);
    };

    // Column bands each get a header, their dots and a trailer, all in one buffer that is written
    // once. The line feed follows as a separate write.
    if (mode->commandId & BitImageMode::COLUMN_BANDS) {
        MRefPtr<MByteBuffer> out(new MByteBuffer());
        for (const MRefPtr<BitmapBand>& band : bands) {
            const int required = mode->header(out, mode->mode, bitmap.bitsWide(), band->rows);
            if (required != band->dots.getLength()) {
                error = new MOposException(
                    OPOS_E_NOSERVICE,
                    "*Internal error: Bitmap's line data size (%d) mismatch with required (%d)",
                    band->dots.getLength(), required);
                break;
            }
            out->append(band->dots);
            mode->trailer(out, mode->mode, bitmap.bitsWide(), band->rows);
        }
        if (!error) error = m_output.writeWithFlowControl(*out);
        if (!error) {
            MRefPtr<MByteBuffer> after;
            feed(after);
            if (after) error = m_output.writeAfterStateCheck(*after);
        }
    } else if (mode->commandId & BitImageMode::DOWNLOADED) {
        // A picture whose id matches the last download is not sent again. lastDownloaded is
        // cleared first, so a failed download leaves no id claiming the printer holds a picture.
        if (m_pictures.lastDownloaded != bitmap.id()) {
            m_pictures.lastDownloaded = -1;
            error = writeWhole();
            if (error) {
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                                  L"*Download of bitmap failed (cookie %ld)",
                                  static_cast<long>(bitmap.id()));
            } else {
                m_pictures.lastDownloaded = bitmap.id();
                mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                                  L"*Download of bitmap succeeded (cookie %ld)",
                                  static_cast<long>(bitmap.id()));
            }
        }
        if (!error) {
            MRefPtr<MByteBuffer> out;
            // Whether or not a download was needed, the trailer and feed go into one buffer,
            // written after a state check.
            mode->trailer(out, mode->mode, bitmap.bitsWide(), bitmap.rows());
            feed(out);
            error = m_output.writeAfterStateCheck(*out);
        }
    } else {
        error = writeWhole();
    }
    m_output.traceOutcome(scope, error);
    return error;
}

MRefPtr<MOposException> OposPrinter::doPrintFlashBitmap(const Bitmap& bitmap)
{
    const wchar_t* scope = L"Printer.doPrintFlashBitmap";
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope, L"+Bitmap #%d; Mode %d",
                      bitmap.storedNumber(), bitmap.storedMode());
    int picture[2] = {bitmap.storedNumber(), bitmap.storedMode()};
    MByteBuffer command;
    MRefPtr<MOposException> error;
    // The model is given the stored number and mode; any result other than 1 is reported as an
    // invalid flash number.
    if (m_model->buildFunctionCommand(command, FN_STORED_IMAGE, 0, picture) != 1)
        error = new MOposException(OPOS_E_ILLEGAL, "Invalid flash number (%d)", picture[0]);
    if (!error) error = m_output.writeAfterStateCheck(command);
    // After the write, the call waits up to statusWait for a status answer, so the printer's reply
    // becomes this call's outcome.
    if (!error) error = m_output.bufferedStatus(printIntervals().statusWait);
    m_output.traceOutcome(scope, error);
    return error;
}
