#include "models.h"

#include <string>

// Command families. Family A are the single-colour printers; family B adds the
// second colour; the M50 reads a paper-match flag from its four-byte blocks;
// the D printers are the kiosk models with eight-byte blocks.
//
//                             font tail                      2nd colour status request      real-time request   GS P                           tally  status reply              block
const ModelFamily familyA   = {FontTail::None,                false,     {0x1D, 0x72, 0x01}, {0x10, 0x04, 0x01}, ResolutionForm::OneByte,       false, StatusReplyForm::OneByte, BlockForm::FourByte};
const ModelFamily familyB   = {FontTail::ReverseOff,          true,      {0x1D, 0x72, 0x01}, {0x10, 0x04, 0x01}, ResolutionForm::OneByte,       false, StatusReplyForm::OneByte, BlockForm::FourByte};
const ModelFamily familyM50 = {FontTail::ReverseOff,          true,      {0x1D, 0x72, 0x01}, {0x10, 0x04, 0x01}, ResolutionForm::OneByte,       false, StatusReplyForm::OneByte, BlockForm::FourByteM50};
const ModelFamily familyD20 = {FontTail::ReverseOffAlignLeft, true,      {0x10, 0x04, 0x0C}, {0x10, 0x04, 0x0C}, ResolutionForm::TwoByteLittle, false, StatusReplyForm::AnyByte, BlockForm::EightByte};
const ModelFamily familyD10 = {FontTail::ReverseOffAlignLeft, true,      {0x10, 0x04, 0x0C}, {0x10, 0x04, 0x0C}, ResolutionForm::TwoByteLittle, true,  StatusReplyForm::AnyByte, BlockForm::EightByte};

namespace {

const double ratio203to180 = 1.1277777777777778;

// The values in which the models differ. Texts and the line-chars list are
// derived from the key and the column counts; the Model_D10 row holds its
// width before the configured paper width is applied.
//
//                            key        family      dpi v  dpi h  scale          2-col  2-sided  usb  width  font A  font B  extra
const ModelRow rowC40 = {L"ZEB-C40", &familyA,   180,   203,   ratio203to180, 0,     0,       0,   512,   42,     56,     4};
const ModelRow rowC41 = {L"ZEB-C41", &familyA,   180,   203,   ratio203to180, 0,     0,       224, 512,   42,     56,     4};
const ModelRow rowC30 = {L"ZEB-C30", &familyA,   180,   203,   ratio203to180, 0,     0,       496, 512,   42,     56,     4};
const ModelRow rowM21 = {L"ZEB-M21", &familyA,   203,   203,   1.0,           0,     0,       352, 512,   42,     56,     4};
const ModelRow rowM10 = {L"ZEB-M10", &familyB,   180,   180,   1.0,           1,     0,       496, 512,   42,     56,     6};
const ModelRow rowM22 = {L"ZEB-M22", &familyB,   203,   203,   1.0,           1,     0,       584, 512,   42,     56,     6};
const ModelRow rowM23 = {L"ZEB-M23", &familyB,   203,   203,   1.0,           1,     0,       584, 512,   42,     56,     6};
const ModelRow rowM30 = {L"ZEB-M30", &familyB,   180,   203,   ratio203to180, 1,     0,       496, 512,   42,     56,     6};
const ModelRow rowM40 = {L"ZEB-M40", &familyB,   203,   203,   1.0,           1,     0,       600, 512,   42,     56,     6};
const ModelRow rowM50 = {L"ZEB-M50", &familyM50, 203,   203,   1.0,           1,     1,       656, 512,   42,     56,     6};
const ModelRow rowD20 = {L"ZOK-D20", &familyD20, 203,   203,   1.0,           1,     1,       680, 800,   66,     88,     6};
const ModelRow rowD10 = {L"ZOK-D10", &familyD10, 203,   203,   1.0,           1,     1,       608, 608,   50,     67,     6};

std::wstring columnsList(int fontAColumns, int fontBColumns)
{
    return std::to_wstring(fontAColumns) + L"," + std::to_wstring(fontBColumns);
}

} // namespace

CatalogueModel::CatalogueModel(const ModelRow& row) : m_family(row.family)
{
    const std::wstring key = row.modelKey;

    capPowerReporting = 1;
    deviceDescription = L"VELK " + key + L" POS Printer";
    deviceName = key + L" Printer";
    capRec2Color = row.capRec2Color;
    // Every attribute command sends GS B, so reverse video prints; it has no
    // bit for subscript or superscript; it magnifies characters up to 6 times.
    capRecReverse = 1;
    capRecSubscript = 0;
    capRecSuperscript = 0;
    maxWidthMultiplier = 6;
    maxHeightMultiplier = 6;
    twoSided = row.twoSided;

    characterSetList = L"437,850,852,858,860,863,865,866,998,999,1252";
    bitmapPrintTimesList = L"one bitmap pixel per printer dot,two bitmap pixel per printer dot";
    cutFormatList = L"all in partial cut,cut according to UPOS Specification,all in full cut";
    letterQualityList = L"false,true";
    code128CodeSetList = L"Code C,Code A";
    barcodeRotationList = L"0,180,R90,L90";
    bitmapRotationList = L"0,180,R90,L90";
    lineCharsList = columnsList(row.fontAColumns, row.fontBColumns);
    sidewaysMaxChars = 116;

    drawerDescription = L"VELK " + key + L" Cash Drawer";
    drawerName = key + L" Drawer";

    scale = row.scale;
    fontAColumns = row.fontAColumns;
    fontBColumns = row.fontBColumns;
    maxLineSpacing = 180;
    cutterDistance = 112;
    extraLineSpacing = row.extraLineSpacing;
    printWidthDots = row.printWidthDots;

    const int cells[6] = {3, 24, 12, 24, 9, 17};
    for (int i = 0; i < 6; ++i)
        fontCells[i] = cells[i];
    // 255 lines at the tightest line spacing a printer allows (the font-B
    // cell height): a feed up to this length always fits the one line-count
    // byte of ESC d, so it is never cut short.
    maxFeedDots = 255 * fontCells[5];

    verticalDpi = row.verticalDpi;
    horizontalDpi = row.horizontalDpi;

    // RS232, Parallel, USB, Ethernet; 2 marks a port that takes the status
    // request byte by byte.
    const int ports[4] = {1, 1, 3, 3};
    for (int i = 0; i < 4; ++i)
        portSupport[i] = ports[i];

    usbDeviceIdBase = row.usbDeviceIdBase;
    modelKey = key;
    setupBitImageModes();
    storedImageSupport = 1;

    setupMapModeFactors();
}

Model_C40::Model_C40() : CatalogueModel(rowC40) {}
Model_C41::Model_C41() : CatalogueModel(rowC41) {}
Model_C30::Model_C30() : CatalogueModel(rowC30) {}
Model_M21::Model_M21() : CatalogueModel(rowM21) {}
Model_M10::Model_M10() : CatalogueModel(rowM10) {}
Model_M22::Model_M22() : CatalogueModel(rowM22) {}
Model_M23::Model_M23() : CatalogueModel(rowM23) {}
Model_M30::Model_M30() : CatalogueModel(rowM30) {}
Model_M40::Model_M40() : CatalogueModel(rowM40) {}
Model_M50::Model_M50() : CatalogueModel(rowM50), Model2ST(stateLock()) {}
Model_D20::Model_D20() : CatalogueModel(rowD20), Model2ST(stateLock()) {}

Model_D10::Model_D10() : CatalogueModel(rowD10), Model2ST(stateLock())
{
    // Only this model offers paper widths and margins to choose from.
    leftMarginList = L"7,6,5,4,3,2,1,0";
    rightMarginList = L"9,8,7,6,5,4,3,2,1,0";
    lineWidthList =
        L"80,79,78,77,76,75,74,73,72,71,70,69,68,67,66,65,64,63,62,61,60,59,58,57,56";
}

void Model_D10::setPrintWidth(int lineWidth, int leftMargin, int rightMargin)
{
    const int dotsPerMm = 8;
    const int dots = (lineWidth - leftMargin - rightMargin) * dotsPerMm;
    // The model is shared: the fields change together, under the lock that
    // printWidth() copies them under.
    std::lock_guard<std::recursive_mutex> hold(stateLock());
    fontAColumns = dots / fontCells[2];
    fontBColumns = dots / fontCells[4];
    lineCharsList = columnsList(fontAColumns, fontBColumns);
    printWidthDots = dots;
    computeSidewaysMaxChars(1);
}

void Model_D10::computeSidewaysMaxChars(int mode)
{
    int width;
    switch (mode) {
    case 0: width = 6; break;
    case 1: width = 15; break;
    case 2: width = 18; break;
    default: return;
    }
    std::lock_guard<std::recursive_mutex> hold(stateLock());
    sidewaysMaxChars = ((5242880 / width) / 80) / 12;
}
