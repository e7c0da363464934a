#include "modelinfo.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>

#include "models.h"

HalftoneDefaults* HalftoneDefaults::instance()
{
    // A function-local static is made once even when several service objects
    // are created at the same time, and is made again if the first attempt
    // threw. Never deleted: models keep the pointer until the process ends.
    static HalftoneDefaults* const defaults = new HalftoneDefaults();
    return defaults;
}

ModelInfo::ModelInfo()
    : capPowerReporting(0),
      serviceDescription(L"VELK Printer Service"),
      capRecBold(1),
      capRecEmptySensor(1),
      capRecItalic(0),
      capRecLeft90(1),
      capRecMarkFeed(0),
      capRecNearEndSensor(1),
      capRecPapercut(1),
      capRecRight90(1),
      capRecRotate180(1),
      capRecStamp(0),
      capRecUnderline(1),
      capRec2Color(0),
      capRecReverse(0),
      capRecSubscript(0),
      capRecSuperscript(0),
      maxWidthMultiplier(1),
      maxHeightMultiplier(1),
      maxFeedDots(0),
      twoSided(0),
      defaultCharacterSet(850),
      code128CodeSet(0),
      barcodeRotationList(L"0"),
      bitmapRotationList(L"0"),
      sidewaysMaxChars(0),
      notEmptyList(L"true,false"),
      rateOfTallyList(L"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24"),
      lineWidthList(L"80"),
      drawerCapStatus(1),
      drawerCapStatusMultiDrawerDetect(0),
      fontAColumns(0),
      fontBColumns(0),
      maxLineSpacing(0),
      cutterDistance(0),
      extraLineSpacing(0),
      printWidthDots(0),
      scale(1.0),
      fontCells{},
      verticalDpi(0),
      horizontalDpi(0),
      twipsPerDot(0),
      unitTable{},
      portSupport{},
      usbDeviceIdBase(0),
      storedImageSupport(0),
      halftoneDefaults(HalftoneDefaults::instance()),
      tallyIntervalHours(0)
{
}

ModelInfo::~ModelInfo() = default;

void ModelInfo::setPrintWidth(int, int, int)
{
}

ModelInfo::PrintWidth ModelInfo::printWidth() const
{
    std::lock_guard<std::recursive_mutex> hold(m_stateLock);
    return PrintWidth{printWidthDots, fontAColumns, fontBColumns, sidewaysMaxChars, lineCharsList};
}

void ModelInfo::setupMapModeFactors()
{
    const struct {
        int dpi;
        UnitTablePart fromDots;
        UnitTablePart toDots;
    } directions[] = {
        {verticalDpi, DOWN_DOTS_TO_UNITS, DOWN_UNITS_TO_DOTS},
        {horizontalDpi, ACROSS_DOTS_TO_UNITS, ACROSS_UNITS_TO_DOTS},
    };
    for (const auto& d : directions) {
        const int dpi = d.dpi;
        // dots to dots, twips, thousandths of an inch, hundredths of a mm;
        // adding half the divisor rounds to the nearest unit.
        UnitFactor* t = unitTable + d.fromDots;
        t[0] = {1, 0, 1};
        t[1] = {1440, dpi / 2, dpi};
        t[2] = {1000, dpi / 2, dpi};
        t[3] = {2540, dpi / 2, dpi};
        // and back to dots
        t = unitTable + d.toDots;
        t[0] = {1, 0, 1};
        t[1] = {dpi, 720, 1440};
        t[2] = {dpi, 500, 1000};
        t[3] = {dpi, 1270, 2540};
    }
    twipsPerDot = verticalDpi > 0 ? 1440 / verticalDpi : 0;
}

bool ModelInfo::isStatusRequestReply(const MByteBuffer& reply)
{
    if (reply.getLength() != 1 || classifyAsb(reply) != 0) return false;
    MByteBuffer request;
    buildFunctionCommand(request, FN_STATUS_REQUEST, 0, nullptr);
    static const unsigned char paperSensors[] = {0x1D, 0x72, 0x01};
    const bool askedPaperSensors =
        request.getLength() == 3 && std::equal(paperSensors, paperSensors + 3, request.getData());
    return !askedPaperSensors || (reply.get(0) & 0x90) == 0;
}

bool ModelInfo::buildMarkFeedCommand(MByteBuffer& out, int type)
{
    const int before = out.getLength();
    return buildFunctionCommand(out, FN_MARK_FEED, type, nullptr) == 1 && out.getLength() > before;
}

ModelRegistry modelRegistry{mutil::MStringLess(true)};

namespace {

std::mutex registryLock;
std::atomic<bool> registryBuilt{false};

template <class M>
ModelInfo* make()
{
    return new M;
}

// The models in the order they are filed. The map orders them by key, so this
// order shows nowhere but in the construction sequence.
ModelInfo* (*const registryFactories[])() = {
    make<Model_C41>, make<Model_M30>, make<Model_M50>, make<Model_C40>,
    make<Model_M21>, make<Model_C30>, make<Model_M40>, make<Model_M22>,
    make<Model_M23>, make<Model_M10>, make<Model_D10>, make<Model_D20>,
};

} // namespace

void buildModelRegistry()
{
    if (registryBuilt.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(registryLock);
    if (registryBuilt.load(std::memory_order_relaxed))
        return;

    // Build aside and publish only a complete set: a failure part-way leaves
    // the registry empty and unflagged, so the next call tries again.
    std::vector<std::unique_ptr<ModelInfo>> made;
    made.reserve(std::size(registryFactories));
    ModelRegistry filed{mutil::MStringLess(true)};
    for (auto factory : registryFactories) {
        made.emplace_back(factory());
        filed.insert_or_assign(made.back()->modelKey, made.back().get());
    }
    modelRegistry.swap(filed);
    for (auto& model : made)
        model.release();  // owned by the registry for the rest of the process
    registryBuilt.store(true, std::memory_order_release);
}
