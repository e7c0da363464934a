// OposPrinter: the commands of two-sided printing.
//
// The print data's two-sided blocks only change the model's two-sided state (MData). The commands
// that follow from it go out in two places: with the attribute settings of two-sided text (those
// the printer takes at once; the page commands collect in the printer's page buffer), and at the
// end of each transaction (the end of the page, its orientation and the page buffer).
#include "oposprinter.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "mdata.h"
#include "model2st.h"
#include "modelinfo.h"
#include "mtrace.h"

using mutil::MRefPtr;
using mutil::MTraceLevel;

namespace {

// Orientation choices of a transaction: the back side normal (2) or upside down (1), the front
// side normal (4) or upside down (3).
const int kBackUpsideDown = 1;
const int kBackNormal = 2;
const int kFrontUpsideDown = 3;
const int kFrontNormal = 4;

// The orientation the choices of a transaction ask for (0 to 3: 2 x front upside down + back
// upside down), or -1 when only the begin's own choices are there. Empties the list.
int takeOrientation(std::vector<int>& codes)
{
    if (codes == std::vector<int>{kBackNormal, kFrontNormal}) {
        codes.clear();
        return -1;
    }
    // The latest choice of each kind counts.
    std::vector<int> kept;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        if (*it < kBackUpsideDown || *it > kFrontNormal) continue;
        if (std::find(kept.begin(), kept.end(), *it) == kept.end()) kept.push_back(*it);
    }
    codes.clear();
    if (kept.size() < 2) return -1;
    int c0 = kept[0];
    int c1 = kept[1];
    // Both values of one choice: the other side's latest choice is the third.
    const bool sameSide = (c0 <= kBackNormal) == (c1 <= kBackNormal);
    if (sameSide) {
        if (kept.size() < 3) return -1;
        c1 = kept[2];
    }
    const bool backUpsideDown = c0 == kBackUpsideDown || c1 == kBackUpsideDown;
    const bool frontUpsideDown = c0 == kFrontUpsideDown || c1 == kFrontUpsideDown;
    return (frontUpsideDown ? 2 : 0) + (backUpsideDown ? 1 : 0);
}

void put(MByteBuffer& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes) out.append(b);
}

} // namespace

void OposPrinter::appendTwoSidedCommands(MByteBuffer& out)
{
    Model2ST* part = twoSidedPart();
    if (!part) return;
    out.append(*part->buildCommands(1, m_twoSidedPage));

    // A back image asked for by the print data goes once.
    int index;
    std::wstring path;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        index = part->backImageIndex;
        path = part->backImagePath;
        part->backImageIndex = Model2ST::NONE;
    }
    if (index == 0 && !path.empty()) {
        int number = -1;
        MRefPtr<MByteBuffer> file = buildBinFile(path, number);
        m_storedImageNumbers[0] = number;
        out.append(*file);
        out.append(*buildStoredImageCommand(number));
    } else if (index == 0) {
        put(out, {0x1F, 0x68, 0x1F, 0x68});
    } else if (index >= 1 && index <= 25) {
        out.append(*buildStoredImageCommand(m_storedImageNumbers[index]));
    }
}

void OposPrinter::twoSidedTransactionBegin()
{
    Model2ST* part = m_model->twoSided ? twoSidedPart() : nullptr;
    if (!part) return;
    // Until the print data says otherwise, both sides print the right way up.
    std::lock_guard<std::recursive_mutex> hold(part->stateLock());
    part->orientationCodes.push_back(kBackNormal);
    part->orientationCodes.push_back(kFrontNormal);
}

void OposPrinter::twoSidedTransactionEnd()
{
    Model2ST* part = m_model->twoSided ? twoSidedPart() : nullptr;
    if (!part) return;
    const wchar_t* scope = L"Printer.TransactionPrint";

    MRefPtr<MByteBuffer> pageEnd(new MByteBuffer());
    int orientation;
    {
        std::lock_guard<std::recursive_mutex> hold(part->stateLock());
        if (part->pageEndCommand == 0) {
            // Split receipts and static back images cut after a transaction that printed.
            if (part->autoKnife == L'1' && part->storedTextUsed == 1) {
                put(*pageEnd, {0x1D, 0x56, 0x42, 0x00});
                part->storedTextUsed = Model2ST::NONE;
            }
        } else if (part->pageEndCommand == 1) {
            put(*pageEnd, {0x1F, 0x62});
        }
        orientation = takeOrientation(part->orientationCodes);

        // The message lines the transaction defined are forgotten; their texts stay, cut or
        // padded to their fixed length.
        Model2ST::LineTable& t = part->lineTable;
        std::fill(std::begin(t.textPair), std::end(t.textPair), Model2ST::NONE);
        std::fill(std::begin(t.textLine), std::end(t.textLine), Model2ST::NONE);
        std::fill(std::begin(t.attrPair), std::end(t.attrPair), Model2ST::NONE);
        std::fill(std::begin(t.attrLine), std::end(t.attrLine), Model2ST::NONE);
        std::fill(std::begin(t.lineAttributes), std::end(t.lineAttributes), Model2ST::NONE);
        for (std::wstring& text : t.lineTexts) text.resize(Model2ST::LINE_TEXT_CHARS, L'\0');
    }
    if (!m_twoSidedPage) m_twoSidedPage = new MByteBuffer();
    if (orientation >= 0)
        put(*m_twoSidedPage, {0x1F, 0x63, static_cast<unsigned char>(orientation)});
    mutil::traceIfAny(m_trace, MTraceLevel::FINE, scope,
                      L" Two-sided end: %d bytes, orientation %d", pageEnd->getLength(),
                      orientation);

    const int mode = m_props.asyncMode ? PRINT_ASYNC : PRINT_SYNC;
    if (pageEnd->hasData()) {
        MRefPtr<PrintRequest> request(new PrintRequest());
        request->segments.push_back(pageEnd);
        printOrEnqueue(mode, request);
    }
    // The page buffer goes as it is, also when empty; should printing fail, what it held is
    // reported with the failure and not sent twice.
    MRefPtr<PrintRequest> request(new PrintRequest());
    request->segments.push_back(MRefPtr<MByteBuffer>(new MByteBuffer(*m_twoSidedPage)));
    m_twoSidedPage->clear();
    printOrEnqueue(mode, request);
}
