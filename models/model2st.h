// Model2ST: the two-sided printing part of the models that print on both
// sides of the paper, reached from a ModelInfo by dynamic_cast. It holds the
// two-sided state of the printer (shared by every device of the model, like
// the model itself) and builds the two-sided commands, all starting with 1F.
//
// Two sources change the state: the device entry's "TST..." values, which
// loadSettings turns into one block of set-up commands when the printer is
// initialised, and the two-sided sequences of the print data, which set the
// single fields below; buildCommands turns those into commands.
//
// The fields are public for the print-data parser, the end of a
// transaction, the printer's initialisation and its status processing. Every
// reader and writer holds stateLock() (the model's state lock) around them;
// loadSettings and buildCommands take it themselves.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mbytebuffer.h"
#include "mrefptr.h"

class Model2ST : public mutil::MClassBase {
public:
    // The value of a field that holds nothing yet.
    static const int NONE = -1;
    static const wchar_t NO_CHAR = 0xFFFF;

    // Message-line texts are kept this long (cut or padded with zero
    // characters); a text ends at its first zero character.
    static const int LINE_TEXT_CHARS = 100;

    explicit Model2ST(std::recursive_mutex& stateLock);
    virtual ~Model2ST();
    Model2ST(const Model2ST&) = delete;
    Model2ST& operator=(const Model2ST&) = delete;

    // Does nothing.
    virtual void emptyOperation();
    // Reads the device entry's two-sided values (HKLM, the printer entry of
    // deviceName) and appends the set-up commands they ask for to out.
    // 1 when they were turned into commands, 0 when the reading stopped (a
    // missing key or value, a value too long, a value out of its range):
    // then nothing is appended. printer and twoSided are not used here.
    virtual int loadSettings(void* printer, MByteBuffer& out, int twoSided,
                             const std::wstring& deviceName) = 0;

    // The commands the pending two-sided changes ask for: those that go into
    // the print data at once are returned; those that belong on the page are
    // appended to page (the printer's two-sided page buffer; may be null,
    // which drops them). flag is not used.
    mutil::MRefPtr<MByteBuffer> buildCommands(int flag, MByteBuffer* page);

    // The attribute byte of 1F 65 for an attribute code that adds up the
    // weights of its attributes; callers pass the weights 4000, 1000, 400,
    // 100, 40, 10, 4, 1. 0 for a code outside 0 to their sum.
    static int attributeBits(int code, int w1, int w2, int w3, int w4, int w5, int w6, int w7,
                             int w8);

    std::recursive_mutex& stateLock() const { return m_stateLock; }

    // The six message lines defined by the print data. Marks are kept per
    // pair (0 front bottom, 1 back top, 2 error reprint) and per line (1, 2),
    // not per message line: index 2 * pair + line - 1.
    struct LineTable {
        LineTable();
        int textPair[3];
        int textLine[2];
        std::wstring lineTexts[6];
        int attrPair[3];
        int attrLine[2];
        int lineAttributes[6];
    };

    int settingsSent;       // 1 once sent, -1 after a disable; else due at the next initialisation
    int lastSentMode;       // print mode last sent with 1F 60
    int mode;               // 0 single sided, 1 split receipt, 2 full control, 3 static back image
    int pageEndCommand;     // 1 in modes 0 and 2, 0 in modes 1 and 3
    wchar_t paperDetect;    // L'1': paper-match tracking while the mode is 1 to 3
    wchar_t autoKnife;      // L'1': the end of a transaction may cut
    int pendingReprintText; // 0 or 1, for bit 2 of 1F 66
    int pendingFrontText;   // 0 or 1, for bit 0 of 1F 66
    int pendingBackText;    // 0 or 1, for bit 1 of 1F 66
    int linesChanged;       // 1: message lines wait for 1F 65
    int backTextOn;         // as last sent
    int frontTextOn;
    int reprintTextOn;
    int storedTextUsed;     // 1 when the transaction printed a stored text or characters
    int backImageIndex;     // 0: the file backImagePath; 1 to 25: stored image n
    std::wstring backImagePath;
    std::vector<std::wstring> storedTexts;  // 60 slots; a text waits for 1F 6B n
    std::vector<int> printTextRequests;     // 51 slots; slot n (1 to 50) not NONE: 1F 6A n
    int pendingGroup6;      // 0 or 1, for 1F 61 n
    int pendingPrintSides;  // 0 or 1, for 1F 64 n
    LineTable lineTable;
    std::vector<int> orientationCodes;

protected:
    // What loadSettings does; the models that carry this part call it.
    int readSettings(MByteBuffer& out, const std::wstring& deviceName);

private:
    std::recursive_mutex& m_stateLock;
};
