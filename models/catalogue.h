// The catalogue behind the Model_ classes: every model is one row of data
// (ModelRow) plus the command family it belongs to (ModelFamily). The
// command builders and status decoders ask these records, never the model's
// name, so a new model is a new row.
#pragma once

#include "modelinfo.h"

// What the font command sends after ESC ! and GS B.
enum class FontTail {
    None,                     // family A
    ReverseOff,               // ESC r 0 (second-colour printers)
    ReverseOffAlignLeft,      // ESC r 0, ESC a 0
};

// How the initialisation tells the printer its resolutions (GS P x y).
enum class ResolutionForm {
    OneByte,       // x and y one byte each
    TwoByteLittle, // x and y as 16-bit little-endian values
};

enum class StatusReplyForm {
    OneByte,  // the real-time reply byte carries drawer pin and off-line
    AnyByte,  // any reply only proves the printer answers
};

enum class BlockForm {
    FourByte,
    FourByteM50,  // byte 2 bit 4 carries the paper-match flag
    EightByte,
};

struct ModelFamily {
    FontTail fontTail;
    bool secondColour;                  // attribute bit 13 selects the second colour
    unsigned char statusRequest[3];     // FN_STATUS_REQUEST
    unsigned char realTimeRequest[3];   // FN_REAL_TIME_STATUS
    ResolutionForm resolutionForm;      // FN_INITIALISE
    bool tallyRequest;                  // FN_TALLY_REQUEST
    StatusReplyForm statusReply;
    BlockForm block;
};

extern const ModelFamily familyA;
extern const ModelFamily familyB;
extern const ModelFamily familyM50;
extern const ModelFamily familyD20;
extern const ModelFamily familyD10;

// The values in which one model differs from another.
struct ModelRow {
    const wchar_t* modelKey;
    const ModelFamily* family;
    int verticalDpi;
    int horizontalDpi;
    double scale;  // the dot ratio, kept as the catalogue gives it
    int capRec2Color;
    int twoSided;
    int usbDeviceIdBase;
    int printWidthDots;
    int fontAColumns;
    int fontBColumns;
    int extraLineSpacing;
};

// A catalogue model: fills ModelInfo from its row and the shared values, and
// builds commands and decodes status the way its family does.
class CatalogueModel : public ModelInfo {
public:
    const ModelFamily& family() const { return *m_family; }

    mutil::MRefPtr<MByteBuffer> buildFontCommand(int lineChars, int& fontB) override;
    mutil::MRefPtr<MByteBuffer> buildAttributeCommand(int attributes, int ignored) override;
    mutil::MRefPtr<MByteBuffer> buildSetupCommand(int characterSet, int internationalSet,
                                                  int lineChars, int lineSpacing, int upsideDown,
                                                  int ignored, int& fontB) override;
    int mapCharacterSet(int characterSet, int ignored) override;
    int buildFunctionCommand(MByteBuffer& out, int function, int argument, void* aux) override;
    int parseStatusReply(const MByteBuffer& reply, int& status) override;
    int parseAsb(const MByteBuffer& block, int& status) override;
    int classifyAsb(const MByteBuffer& bytes) override;

protected:
    explicit CatalogueModel(const ModelRow& row);

private:
    void buildInitialisation(MByteBuffer& out, int argument);

    const ModelFamily* m_family;
};
