// MData: turns the bytes of one print call into a PrintRequest. It reads the
// OPOS escape sequences (ESC|...), keeps the character attribute word, lays
// text out in lines of a left, a centre and a right section, wraps them at
// RecLineChars and asks the printer and its model for every command byte.
//
// The same parse runs in print mode and in validation mode; validation only
// decides whether the data would print: 0, 106 (invalid but coercible) or
// 111 (not printable), 111 winning. Escape errors never stop a parse: print
// mode drops what it does not understand.
//
// One MData serves one parse, on the thread of the print call.
#pragma once

#include <utility>
#include <vector>

#include "mbytebuffer.h"
#include "mrefptr.h"
#include "parserhost.h"
#include "printrequest.h"
#include "rotateddata.h"

class Model2ST;

// Attribute word bits the parser sets; every other bit comes from the
// printer's default word.
const int ATTR_FONT_B = 0x1;
const int ATTR_BOLD = 0x8;
const int ATTR_UNDERLINE = 0x80;
const int ATTR_THICK_UNDERLINE = 0x100;
const int ATTR_REVERSE = 0x200;
const int ATTR_ITALIC = 0x400;
const int ATTR_SUBSCRIPT = 0x800;
const int ATTR_SUPERSCRIPT = 0x1000;
const int ATTR_SECOND_COLOUR = 0x2000;
const int ATTR_TWO_SIDED = 0x4000;
const int ATTR_HEIGHT_SHIFT = 16;  // bits 16-19: height multiplier - 1
const int ATTR_WIDTH_SHIFT = 20;   // bits 20-23: width multiplier - 1
// What ESC|N takes back to normal.
const int ATTR_NORMAL_RESET = 0xFF7F88;

// Working record of a two-sided block: twelve values (9999 = unset) and three
// zero-terminated texts.
struct PrintAttributeRecord {
    PrintAttributeRecord();

    int values[12];
    char text1[100];
    char path[260];
    char text2[100];
};

class MData : public mutil::MClassBase {
public:
    explicit MData(ParserHost& printer);
    MData(const MData&) = delete;
    MData& operator=(const MData&) = delete;

    // Parses data into request (whose lists are emptied first). validate
    // non-zero selects validation mode. Returns 0, 106 or 111. data may be
    // rewritten: logos are inserted into it.
    int parseData(int validate, MByteBuffer& data, PrintRequest& request);

    // Ends the current line into segment: filler spaces, the three sections,
    // terminator (LF or CR), and the return to normal print.
    void addLine(MByteBuffer& segment, unsigned char terminator);

    // ---- two-sided sequences (mdata_twosided.cpp) ----
    // The two-sided sequences of an ESC|#E block of number characters after
    // the E at indexE, each checked against the fixed forms and stored in the
    // model's two-sided state (a validating parse only checks them). Returns
    // 0x4000 when every sequence was recognised, with consumed := number;
    // else 0 and consumed untouched. flags: 1 a setting of the page, 2 a form
    // with a trailing text or the group-6 form, 4 the print mode, 8 a
    // sequence that matches no form. A model without the two-sided part
    // recognises nothing and changes nothing: 0, no flags.
    int parseData2ST(MByteBuffer& data, MByteBuffer& segment, int number, int& flags, int indexE,
                     PrintAttributeRecord& record, int& consumed);

    // ---- rotated data (mdata_rotated.cpp) ----
    // Parses the data collected during a 90-degree rotation into lines of
    // character cells and barcodes. The escape syntax and the validation
    // results are parseData's; only what a page can hold is supported.
    // Returns 0, 106 or 111.
    int parseRotatedData(int validate, MByteBuffer& data, RotatedData& rotated);
    // Ends the current line: its three sections become one RotatedLine.
    void buildRotatedSegment(RotatedData& rotated, unsigned char terminator);

private:
    enum Section { LEFT = 0, CENTRE = 1, RIGHT = 2 };

    // One escape sequence after its syntax was read.
    struct Escape {
        int start;        // index of the ESC
        int next;         // index after the command letter
        bool bang;        // '!' given
        bool hasNumber;
        int number;       // saturated at the largest int
        char first;       // lower-case letters, 0 when absent
        char second;
        char command;     // the upper-case letter
    };

    void reset();
    // The main loop over the data: lines, characters and escape sequences;
    // request is null for rotated data.
    void scan(MByteBuffer& data, PrintRequest* request);
    // Ends the current line: laid out, or into the rotated data.
    void endLine(unsigned char terminator);
    bool lineHasCharacters() const;
    void endLineIfUsed();
    void raise(int result);
    void unsupported();
    void appendAttributeCommand(MByteBuffer& out);
    void appendFontCommand(MByteBuffer& out);
    void setMultipliers(int width, int height);
    void leaveFinishedLogos(int index);

    // Reads the syntax at i; false when it does not end in a command letter
    // (e.next is then past the first byte that does not fit).
    bool readEscape(const MByteBuffer& data, int i, Escape& e) const;
    // The int-returning handlers return the index at which parsing goes on;
    // the others go on after the command letter.
    int onEscape(MByteBuffer& data, const Escape& e, PrintRequest& request);
    // A block of # bytes after the command letter (ESC|#E, ESC|#R): false
    // when # is absent or 0, or reaches past the data, with resume set.
    bool countedBlock(const MByteBuffer& data, const Escape& e, int& resume);
    int onTwoSided(MByteBuffer& data, const Escape& e);
    int onLogo(MByteBuffer& data, const Escape& e);
    int onBarcode(const MByteBuffer& data, const Escape& e);
    // The parameter block of ESC|#R ("s%dh%dw%da%dt%dd", the data, "e"): the
    // five numbers and the barcode's data; false when it is incomplete.
    bool scanBarcodeBlock(const MByteBuffer& data, const Escape& e, int fields[5],
                          MByteBuffer& code) const;
    void onAlign(const Escape& e);
    void onBitmap(const Escape& e, PrintRequest& request);
    void onCharacterAttribute(const Escape& e);
    void onFeed(const Escape& e);
    void onCut(const Escape& e);
    void onCharacter(unsigned char c);
    void switchSection(Section target, bool alignForm);
    void feedDots(long long dots);
    void traceResult(const PrintRequest& request);

    // Rotated data.
    int onRotatedEscape(MByteBuffer& data, const Escape& e, RotatedData& rotated);
    int onRotatedBarcode(const MByteBuffer& data, const Escape& e, RotatedData& rotated);
    void onRotatedBitmap(const Escape& e, RotatedData& rotated);
    void endRotatedLineIfUsed(RotatedData& rotated);

    ParserHost& m_printer;
    mutil::MRefPtr<mutil::MTrace> m_trace;
    ModelInfo* m_model;
    bool m_validate;
    int m_result;

    MByteBuffer m_sections[3];
    int m_sectionColumns[3];
    int m_lineColumns;
    Section m_current;
    int m_working;
    int m_width;
    int m_height;
    mutil::MRefPtr<MByteBuffer> m_segment;

    // Logos being expanded at the parse position, innermost last: the logo and
    // the index just past its inserted bytes. A logo met again inside its own
    // expansion would be inserted for ever.
    std::vector<std::pair<ParserHost::Logo, int>> m_logoScopes;
    PrintAttributeRecord m_record;

    // The model's two-sided part, or null.
    Model2ST* m_twoSided = nullptr;
    // Set while rotated data is parsed into it: characters go into the
    // sections with their attribute words, and the attribute forms a page
    // cannot print are unsupported.
    RotatedData* m_rotated = nullptr;
    // A character, LF or CR was met: the transaction printed text.
    bool m_textSeen = false;
};

// The printer's parse of one print call: runs MData and raises its result as
// the print methods report it (106 "Illegal: Some invalid but coercible
// sequences", 111 "Failure: Some illegal sequences", any other code "Error").
void parsePrintData(ParserHost& printer, int validate, MByteBuffer& data, PrintRequest& request);
// Raises a parse's result as the print methods report it.
void raiseParseResult(int result);
// The same for the data of a 90-degree rotation.
void parseRotatedPrintData(ParserHost& printer, int validate, MByteBuffer& data,
                           RotatedData& rotated);
