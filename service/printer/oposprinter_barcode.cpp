// OposPrinter: PrintBarCode.
//
// The model builds the barcode from its data and the sizes in dots. What happens to it depends on
// the rotation: during a 90-degree rotation that turns barcodes it joins the collected data (as an
// ESC|#R sequence, laid out on the rotation's page); RotateSpecial may turn a barcode of its own,
// on a page of its own (left or right) or upside down; otherwise it prints as a request of its
// own.
#include "oposprinter.h"

#include <memory>
#include <string>

#include "mexception.h"
#include "modelinfo.h"
#include "mstring.h"
#include "mtrace.h"
#include "opos.h"

using mutil::MOposException;
using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

const unsigned char ESC = 0x1B;

} // namespace

STDMETHODIMP OposPrinter::PrintBarCode(LONG Station, BSTR Data, LONG Symbology, LONG Height,
                                       LONG Width, LONG Alignment, LONG TextPosition, LONG* pRC)
{
    return m_frame.run(L"PrintBarCode", pRC, [&](const wchar_t* scope) {
        std::wstring text;
        mutil::bstrToData(Data, text, m_binaryConversion);
        // The data as bytes: one per character, no code page.
        MByteBuffer data(text);
        if (m_trace)
            m_trace->writeBytes(scope, MTraceLevel::API, &data,
                                data.dumpLength(m_trace, MTraceLevel::API, 0), nullptr,
                                L"+Station %d, Symbology %d, Height %d, Width %d, Align %d, "
                                L"TextPos %d. Data %d chars -> ",
                                static_cast<int>(Station), static_cast<int>(Symbology),
                                static_cast<int>(Height), static_cast<int>(Width),
                                static_cast<int>(Alignment), static_cast<int>(TextPosition),
                                static_cast<int>(text.size()));
        MethodFrame::requirePointer(pRC);
        setResultCode(OPOS_SUCCESS);
        checkStation(CHECK_STATION_SYNC_IDLE, Station);
        checkTwoSidedTransaction(m_model->twoSided);
        printBarCode(static_cast<int>(Symbology), static_cast<int>(Height),
                     static_cast<int>(Width), static_cast<int>(Alignment),
                     static_cast<int>(TextPosition), data);
    });
}

void OposPrinter::printBarCode(int symbology, int height, int width, int alignment,
                               int textPosition, const MByteBuffer& data)
{
    // Built first in any case: a barcode the model refuses goes nowhere.
    int heightDots = height;
    int widthDots = width;
    MRefPtr<MByteBuffer> command(new MByteBuffer());
    if (!buildBarcode(symbology, heightDots, widthDots, alignment, textPosition, data, *command))
        throw new MOposException(getResultCode(), getResultCodeExtended(),
                                 "Barcode not built");

    if (m_rotation.sideways && m_rotation.barcodes) {
        // Joins the rotation's page as the print data's barcode sequence, with the sizes as
        // given: the page builds it again.
        std::string block;
        mutil::formatA(block, "s%dh%dw%da%dt%dd", symbology, height, width, alignment,
                       textPosition);
        block.append(reinterpret_cast<const char*>(data.getData()), data.getLength());
        block += 'e';
        std::string sequence;
        mutil::formatA(sequence, "|%03dR", static_cast<int>(block.size()));
        mutil::MLock held(m_heldLock, -1);
        if (!m_rotation.buffer) m_rotation.buffer = new MByteBuffer();
        m_rotation.buffer->append(ESC);
        m_rotation.buffer->append(sequence.data(), 0, static_cast<int>(sequence.size()));
        m_rotation.buffer->append(block.data(), 0, static_cast<int>(block.size()));
        return;
    }

    const int mode = m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC;
    const bool rotated = m_rotation.sideways || m_rotation.turned;
    if (!rotated &&
        (m_props.rotateSpecial == ROTATE_RIGHT_90 || m_props.rotateSpecial == ROTATE_LEFT_90)) {
        // Turned left or right on a page of its own. (During a rotation of the application's
        // the barcode keeps to that rotation: ending it here would print the rest unturned.)
        rotatePrint(m_props.rotateSpecial + ROTATE_BARCODES);
        std::unique_ptr<mutil::MException> failure;
        try {
            printBarCode(symbology, height, width, alignment, textPosition, data);
        } catch (mutil::MException* e) {
            failure.reset(e);
        }
        try {
            rotatePrint(ROTATE_NORMAL);
        } catch (mutil::MException* e) {
            if (!failure) failure.reset(e);
            else delete e;
        }
        if (failure) throw failure.release();
        return;
    }

    // The barcode's own rotation travels with its request; the printer's stays as it is.
    MRefPtr<PrintRequest> request(new PrintRequest());
    request->segments.push_back(command);
    request->rotation = rotationInForce();
    if (request->rotation.sideways) {
        // A 90-degree rotation that does not turn barcodes: this one prints now, unturned,
        // before the rotation's page.
        request->rotation.turned = 0;
    } else if (!request->rotation.turned && m_props.rotateSpecial == ROTATE_180) {
        // Upside down when RotateSpecial asks for it: the request carries settings that turn it.
        request->rotation.turned = 1;
        m_settingsDirty = 1;
        request->settingsPending = buildSettingsCommand(request->rotation);
        request->settingsCommand = m_settings.command;
    }
    printOrEnqueue(mode, request);
}
