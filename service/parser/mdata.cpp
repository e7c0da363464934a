/*
 * Turns application print data, text mixed with ESC | sequences, into printer command segments in
 * a PrintRequest. parseData resets the state, scan walks the bytes and dispatches each escape on
 * its command letter, and characters gather in three section buffers (left, centre, right) with
 * column counts until addLine lays them out with spaces into the current segment. A bitmap closes
 * the current segment and opens a new one, and a logo is spliced into the data being scanned.
 * m_working holds the wanted attribute word; an attribute command is emitted only where it differs
 * from what the printer is marked as holding. In validate mode, errors gather in m_result, which
 * raiseParseResult turns into a thrown exception.
 */
#include "mdata.h"

#include <algorithm>
#include <climits>

#include "bitmap.h"
#include "mexception.h"
#include "model2st.h"
#include "opos.h"

namespace {

const wchar_t* const SCOPE = L"MData.parseData";

const unsigned char ESC = 0x1B;
const unsigned char LF = 0x0A;
const unsigned char CR = 0x0D;
const unsigned char BAR = 0x7C;
const unsigned char BANG = 0x21;
const unsigned char SPACE = 0x20;

// Stored bitmaps are numbered 1..20 in ESC|nB, and the request receives the number minus one.
const int BITMAP_NUMBERS = 20;
const int TWO_SIDED_RECOGNISED = ATTR_TWO_SIDED;
// A multiplier has four bits of the attribute word.
const int LARGEST_MULTIPLIER = 16;
// An ESC J parameter byte: dots fed by one command.
const int ONE_DOT_FEED_LIMIT = 255;

bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
bool isLower(unsigned char b) { return b >= 'a' && b <= 'z'; }
bool isUpper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
// Blanks are space, tab, LF, VT, FF and CR, the same as %d skips.
bool isBlank(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// n * 10 + digit, stopping at the largest int: a number is never allowed to
// wrap into a small or negative one.
int appendDigit(int n, unsigned char digit)
{
    const int d = digit - '0';
    // For n = 214748364, a digit 8 gives (2147483647 - 8) / 10 = 214748363 < n, so the result
    // sticks at INT_MAX. A digit 7 passes the test and gives exactly INT_MAX.
    if (n > (INT_MAX - d) / 10)
        return INT_MAX;
    return n * 10 + d;
}

// One field of a barcode parameter block: the letter, then a decimal number
// as %d reads it (leading blanks, an optional sign). p[end] is not read.
bool scanField(const unsigned char* p, int end, int& pos, char letter, int& value)
{
    if (pos >= end || p[pos] != static_cast<unsigned char>(letter))
        return false;
    ++pos;
    while (pos < end && isBlank(p[pos]))
        ++pos;
    bool negative = false;
    if (pos < end && (p[pos] == '+' || p[pos] == '-')) {
        negative = p[pos] == '-';
        ++pos;
    }
    // Blanks or a sign without a digit after them do not make a field.
    if (pos >= end || !isDigit(p[pos]))
        return false;
    int n = 0;
    while (pos < end && isDigit(p[pos]))
        n = appendDigit(n, p[pos++]);
    value = negative ? -n : n;
    return true;
}

} // namespace

PrintAttributeRecord::PrintAttributeRecord() : text1{}, path{}, text2{}
{
    // Each of the twelve values starts at 9999, and the text and path fields start zeroed.
    std::fill(values, values + 12, 9999);
}

MData::MData(ParserHost& printer)
    : m_printer(printer),
      m_trace(printer.parserTrace()),
      m_model(nullptr),
      m_validate(false),
      m_result(0),
      m_sectionColumns{},
      m_lineColumns(0),
      m_current(LEFT),
      m_working(0),
      m_width(1),
      m_height(1)
{
}

void MData::reset()
{
    // Clears everything one parse builds up: the sections, the column counts, the result, the open
    // logo scopes and the two-sided record.
    for (int s = 0; s < 3; ++s) {
        m_sections[s].clear();
        m_sectionColumns[s] = 0;
    }
    m_lineColumns = 0;
    m_result = 0;
    m_logoScopes.clear();
    m_record = PrintAttributeRecord();
}

int MData::parseData(int validate, MByteBuffer& data, PrintRequest& request)
{
    mutil::traceBytes(m_trace, mutil::MTraceLevel::API, SCOPE, &data, data.getLength(), L"+ ");
    // Any earlier output is dropped first, so the request holds only this parse.
    request.clearOutput();
    reset();
    m_validate = validate != 0;
    m_model = &m_printer.parserModel();
    // Two-sided handling applies only when the model is a Model2ST; for other models, m_twoSided
    // is null.
    m_twoSided = dynamic_cast<Model2ST*>(m_model);
    // While m_rotated is null, line ends go through addLine and escapes go through onEscape.
    m_rotated = nullptr;
    m_textSeen = false;

    m_segment = new MByteBuffer();
    // Each parse's first segment begins with the font command, so the printer starts from the
    // selected font.
    appendFontCommand(*m_segment);

    const int normal = m_printer.defaultAttributes();
    m_printer.setCurrentAttributes(normal);
    m_working = normal;
    m_width = 1;
    m_height = 1;
    m_current = LEFT;
    mutil::traceFine(m_trace, SCOPE, L" begin parse data");

    scan(data, &request);
    // The end of a transaction cuts after text (two-sided printing).
    if (m_twoSided && m_textSeen && !m_validate) {
        // The flag is shared with the model, so it is written under the model's state lock.
        std::lock_guard<std::recursive_mutex> hold(m_twoSided->stateLock());
        m_twoSided->storedTextUsed = 1;
    }

    // A last line without LF or CR goes out as it is: no filler, no
    // terminator.
    for (int s = 0; s < 3; ++s)
        m_segment->append(m_sections[s]);
    // Returns the printer to its default attributes, so the next data starts from a known state.
    if (m_printer.currentAttributes() != m_printer.defaultAttributes()) {
        appendFontCommand(*m_segment);
        m_printer.setCurrentAttributes(m_printer.defaultAttributes());
    }
    // An empty segment is not queued.
    if (m_segment->hasData())
        request.segments.push_back(m_segment);
    m_segment.release();

    traceResult(request);
    return m_result;
}

void MData::scan(MByteBuffer& data, PrintRequest* request)
{
    // The length is read again at every step: a logo changes it.
    int i = 0;
    while (i < data.getLength()) {
        // Logo scopes that end at or before i are closed first, so a logo may be inserted again
        // once its own bytes have been parsed.
        leaveFinishedLogos(i);
        const int length = data.getLength();
        const unsigned char* p = data.getData();
        const unsigned char b = p[i];

        // An LF always ends a line, even an empty one: addLine still writes the terminator, so
        // blank lines feed paper.
        if (b == LF) {
            endLine(LF);
            m_textSeen = true;
            ++i;
        } else if (b == CR) {
            // CR LF ends the line once; a CR on an empty line feeds nothing.
            const bool beforeLf = i + 1 < length && p[i + 1] == LF;
            // "AB\r\n" ends one line, by the LF; "AB\r" alone ends the line with CR.
            if (!beforeLf && lineHasCharacters())
                endLine(CR);
            m_textSeen = true;
            ++i;
        } else if (b == ESC && i + 3 <= length && p[i + 1] == BAR) {
            Escape e;
            if (readEscape(data, i, e)) {
                // Each handler returns the index at which scanning resumes, which may point back
                // into data that was just changed.
                i = m_rotated ? onRotatedEscape(data, e, *m_rotated) : onEscape(data, e, *request);
            } else if (m_validate) {
                // Not printable as a sequence: the ESC stays a character and
                // what follows it is read as usual.
                raise(OPOS_E_FAILURE);
                onCharacter(b);
                ++i;
            } else {
                // Outside validation, a malformed sequence is skipped whole, up to and including
                // the first byte that broke its syntax.
                i = e.next;
            }
        } else {
            onCharacter(b);
            m_textSeen = true;
            ++i;
        }
    }
}

void MData::endLine(unsigned char terminator)
{
    if (m_rotated)
        buildRotatedSegment(*m_rotated, terminator);
    else
        addLine(*m_segment, terminator);
}

// Reads ESC | [!] [digits] [lower [lower]] Upper. "ESC|2C" has number 2 and command C; "ESC|4uC"
// has number 4, first letter 'u' and command C. Returns false when no upper-case letter ends the
// sequence.
bool MData::readEscape(const MByteBuffer& data, int i, Escape& e) const
{
    const int length = data.getLength();
    const unsigned char* p = data.getData();
    e.start = i;
    e.bang = false;
    e.hasNumber = false;
    e.number = 0;
    e.first = 0;
    e.second = 0;
    e.command = 0;

    int pos = i + 2;
    if (pos < length && p[pos] == BANG) {
        e.bang = true;
        ++pos;
    }
    while (pos < length && isDigit(p[pos])) {
        e.hasNumber = true;
        e.number = appendDigit(e.number, p[pos++]);
    }
    if (pos < length && isLower(p[pos]))
        e.first = static_cast<char>(p[pos++]);
    // A second letter is read only after a first one.
    if (e.first && pos < length && isLower(p[pos]))
        e.second = static_cast<char>(p[pos++]);
    if (pos < length && isUpper(p[pos])) {
        e.command = static_cast<char>(p[pos]);
        e.next = pos + 1;
        return true;
    }
    // The first byte that does not fit the syntax goes with the sequence; a
    // sequence cut off by the end takes the rest of the data.
    e.next = pos < length ? pos + 1 : length;
    return false;
}

int MData::onEscape(MByteBuffer& data, const Escape& e, PrintRequest& request)
{
    // '!' has a meaning only for C. Elsewhere, validation records a failure, but the command is
    // still carried out.
    if (e.bang && e.command != 'C' && m_validate)
        raise(OPOS_E_FAILURE);

    switch (e.command) {
    case 'A':
        onAlign(e);
        return e.next;
    case 'B':
        onBitmap(e, request);
        return e.next;
    case 'C':
        onCharacterAttribute(e);
        return e.next;
    case 'E':
        return onTwoSided(data, e);
    case 'F':
        onFeed(e);
        return e.next;
    case 'L':
        return onLogo(data, e);
    case 'N':
        // Normal takes no parameters.
        if (e.hasNumber || e.first) {
            unsupported();
            return e.next;
        }
        // Normal goes back to the left section without resending attributes, clears the
        // ATTR_NORMAL_RESET bits and resets both multipliers.
        switchSection(LEFT, false);
        m_working &= ~ATTR_NORMAL_RESET;
        m_width = 1;
        m_height = 1;
        return e.next;
    case 'P':
        onCut(e);
        return e.next;
    case 'R':
        return onBarcode(data, e);
    default:
        unsupported();
        return e.next;
    }
}

void MData::onAlign(const Escape& e)
{
    // Alignment takes only a letter: 'l', 'c' or 'r'.
    if (e.hasNumber || e.second) {
        unsupported();
        return;
    }
    switch (e.first) {
    case 'l': switchSection(LEFT, true); break;
    case 'c': switchSection(CENTRE, true); break;
    case 'r': switchSection(RIGHT, true); break;
    default: unsupported(); break;
    }
}

void MData::switchSection(Section target, bool alignForm)
{
    if (target == m_current)
        return;
    const bool changed = m_printer.currentAttributes() != m_printer.defaultAttributes();
    // Sections are laid out apart from each other: each one leaves the
    // printer at normal print and sets its own attributes again.
    if (changed)
        appendFontCommand(m_sections[m_current]);
    // Moving to the centre after left text, or to the right after text in the current section,
    // counts one column for the gap of at least one space that addLine inserts. With "AB" on the
    // left, switching to the centre makes the line count 3.
    if (target == CENTRE && m_sectionColumns[LEFT] > 0)
        ++m_lineColumns;
    if (target == RIGHT && m_sectionColumns[m_current] > 0)
        ++m_lineColumns;
    m_current = target;
    // Only an alignment sequence resends the attributes in the new section.
    if (alignForm && changed)
        appendAttributeCommand(m_sections[m_current]);
}

void MData::onBitmap(const Escape& e, PrintRequest& request)
{
    // Any partly filled line is printed before the bitmap, so text keeps its order around the
    // image.
    endLineIfUsed();
    if (!e.hasNumber || e.number < 1 || e.number > BITMAP_NUMBERS || e.first) {
        unsupported();
        return;
    }
    mutil::MRefPtr<Bitmap> bitmap = m_printer.storedBitmap(e.number);
    // A number with no bitmap stored under it prints nothing and records no error, even in
    // validate mode.
    if (!bitmap)
        return;

    // The text so far becomes its own segment, the bitmap follows, and later text goes into a new
    // segment.
    if (m_segment->hasData())
        request.segments.push_back(m_segment);
    request.addBitmap(bitmap, e.number - 1);
    m_segment = new MByteBuffer();
}

void MData::onCharacterAttribute(const Escape& e)
{
    const ModelInfo& model = *m_model;
    // Sets or clears one bit: '!' clears, otherwise the model must be able to
    // print it.
    auto toggle = [&](int bit, int capable) {
        if (e.bang)
            m_working &= ~bit;
        else if (capable)
            m_working |= bit;
        else
            unsupported();
    };

    switch (e.first) {
    case 0: {
        if (e.bang && m_validate)
            raise(OPOS_E_FAILURE);
        // The plain number selects the multipliers: 1 is normal, 2 double width, 3 double height
        // and 4 both. No number or any other number changes nothing; in validate mode it records
        // ILLEGAL, or FAILURE on a rotated page.
        switch (e.hasNumber ? e.number : 0) {
        case 1: setMultipliers(1, 1); break;
        case 2: setMultipliers(2, 1); break;
        case 3: setMultipliers(1, 2); break;
        case 4: setMultipliers(2, 2); break;
        default:
            if (m_validate)
                raise(m_rotated ? OPOS_E_FAILURE : OPOS_E_ILLEGAL);
            break;
        }
        break;
    }
    case 'b':
        if (e.hasNumber || e.second)
            unsupported();
        else
            toggle(ATTR_BOLD, model.capRecBold);
        break;
    case 'i':
        if (e.hasNumber || e.second)
            unsupported();
        else
            toggle(ATTR_ITALIC, model.capRecItalic);
        break;
    case 'u':
        if (e.second) {
            unsupported();
            break;
        }
        // A number of 1 gives a thin underline, while no number or a number of 2 or more gives a
        // thick one. In validate mode, 0 or more than 2 records ILLEGAL, but the underline is
        // still applied.
        if (m_validate && e.hasNumber && (e.number == 0 || e.number > 2))
            raise(OPOS_E_ILLEGAL);
        if (e.bang) {
            m_working &= ~(ATTR_UNDERLINE | ATTR_THICK_UNDERLINE);
        } else if (model.capRecUnderline) {
            m_working |= ATTR_UNDERLINE;
            m_working &= ~ATTR_THICK_UNDERLINE;
            if (!e.hasNumber || e.number >= 2)
                m_working |= ATTR_THICK_UNDERLINE;
        } else {
            unsupported();
        }
        break;
    case 'r':
        if (e.second == 'v') {
            if (e.hasNumber)
                unsupported();
            else
                toggle(ATTR_REVERSE, model.capRecReverse);
        } else if (e.second) {
            unsupported();
        } else if (e.bang || !model.capRec2Color) {
            unsupported();
        } else {
            const int n = e.hasNumber ? e.number : 1;
            if (n == 1)
                m_working |= ATTR_SECOND_COLOUR;
            else if (n == 0)
                m_working &= ~ATTR_SECOND_COLOUR;
            else if (m_validate)
                raise(OPOS_E_ILLEGAL);
        }
        break;
    case 't':
        // A page has no sub- or superscript.
        if (e.hasNumber || m_rotated)
            unsupported();
        else if (e.second == 'b')
            toggle(ATTR_SUBSCRIPT, model.capRecSubscript);
        else if (e.second == 'p')
            toggle(ATTR_SUPERSCRIPT, model.capRecSuperscript);
        else
            unsupported();
        break;
    case 'h':
    case 'v': {
        if (e.bang && m_validate)
            raise(OPOS_E_FAILURE);
        const bool wide = e.first == 'h';
        // A model maximum of 0 still allows a multiplier of 1.
        const int largest = std::max(1, wide ? model.maxWidthMultiplier : model.maxHeightMultiplier);
        const int n = e.hasNumber ? e.number : 1;
        if (m_validate && (n == 0 || n > largest))
            raise(OPOS_E_ILLEGAL);
        // With a maximum of 4, "ESC|6hC" records ILLEGAL in validate mode and prints four times
        // wide; "ESC|0hC" prints normal width.
        const int multiplier = std::min(std::max(n, 1), largest);
        if (wide)
            setMultipliers(multiplier, m_height);
        else
            setMultipliers(m_width, multiplier);
        break;
    }
    default:
        unsupported();
        break;
    }
}

void MData::setMultipliers(int width, int height)
{
    // Each multiplier is held to 1..16. The word stores multiplier minus one, so width 2 and
    // height 3 store 1 and 2 after the eight bits at ATTR_HEIGHT_SHIFT are cleared.
    m_width = std::min(std::max(width, 1), LARGEST_MULTIPLIER);
    m_height = std::min(std::max(height, 1), LARGEST_MULTIPLIER);
    m_working = (m_working & ~(0xFF << ATTR_HEIGHT_SHIFT)) |
                ((m_height - 1) << ATTR_HEIGHT_SHIFT) | ((m_width - 1) << ATTR_WIDTH_SHIFT);
}

bool MData::countedBlock(const MByteBuffer& data, const Escape& e, int& resume)
{
    // The number counts the bytes of the block that follows the sequence.
    if (!e.hasNumber || e.number <= 0) {
        unsupported();
        resume = e.next;
        return false;
    }
    // With 50 bytes of data, a block starting at 20 and a count of 40, only 30 bytes remain, so
    // scanning jumps to the end.
    if (e.number > data.getLength() - e.next) {
        // The block would reach past the data: nothing after it can be told
        // apart from it.
        unsupported();
        resume = data.getLength();
        return false;
    }
    return true;
}

int MData::onTwoSided(MByteBuffer& data, const Escape& e)
{
    int resume;
    if (!countedBlock(data, e, resume))
        return resume;
    const int length = data.getLength();
    const int after = length - e.next;
    // indexE is the index of the 'E' that ends the sequence.
    const int indexE = e.next - 1;
    mutil::traceFine(m_trace, SCOPE, L"maxData = %d,indexEnd = %d,indexData = %d,number = %d",
                     after, length, indexE, e.number);
    mutil::traceFine(m_trace, SCOPE, L" Number smaller than remaining data");

    int flags = 0;
    int consumed = -1;
    const int answer =
        parseData2ST(data, *m_segment, e.number, flags, indexE, m_record, consumed);
    if (answer == TWO_SIDED_RECOGNISED)
        m_working |= ATTR_TWO_SIDED;
    else
        m_working &= ~ATTR_TWO_SIDED;
    // A change of the two-sided bit is written as an attribute command into the current section.
    if (m_printer.currentAttributes() != m_working) {
        m_printer.setCurrentAttributes(m_working);
        appendAttributeCommand(m_sections[m_current]);
    }

    // Flag 8 records a failure only in validate mode, while flags 1 or 2 with no open transaction
    // record ILLEGAL in any mode.
    if (flags & 8) {
        if (m_validate)
            raise(OPOS_E_FAILURE);
    } else if ((flags & 3) && !m_printer.transactionOpen()) {
        raise(OPOS_E_ILLEGAL);
    }

    // A block that was not recognised reports no count: it still ends after
    // its number of characters.
    if (consumed < 0 || consumed > after)
        consumed = e.number;
    return e.next + consumed;
}

void MData::onFeed(const Escape& e)
{
    endLineIfUsed();
    // "ESC|nlF" feeds n lines and "ESC|nuF" feeds n units. Either feed first prints any unfinished
    // line.
    if (e.second || (e.first != 'l' && e.first != 'u')) {
        unsupported();
        return;
    }
    const int n = e.hasNumber ? e.number : 1;
    long long dots;
    // The product is formed in 64 bits so that a large n cannot wrap.
    if (e.first == 'l')
        dots = static_cast<long long>(n) * m_printer.lineSpacingDots();
    else
        dots = m_printer.toDots(n, m_model->unitPart(DOWN_UNITS_TO_DOTS));
    feedDots(dots);
}

void MData::feedDots(long long dots)
{
    // The feed is capped at the model's maximum, and nothing is sent for zero or less.
    dots = std::min<long long>(dots, m_model->maxFeedDots);
    if (dots <= 0)
        return;
    const int amount = static_cast<int>(dots);
    const int spacing = m_printer.lineSpacingDots();
    MByteBuffer& out = *m_segment;
    // With a spacing of 30 dots, 90 dots become 3 line feeds, 400 become 13 lines plus 10 dots,
    // and 100 (at most 255) go out as dots.
    if (spacing > 0 && amount % spacing == 0) {
        m_model->buildFunctionCommand(out, FN_FEED_LINES, amount / spacing, nullptr);
    } else if (spacing > 0 && amount > ONE_DOT_FEED_LIMIT) {
        m_model->buildFunctionCommand(out, FN_FEED_LINES, amount / spacing, nullptr);
        m_model->buildFunctionCommand(out, FN_FEED_DOTS, amount % spacing, nullptr);
    } else {
        m_model->buildFunctionCommand(out, FN_FEED_DOTS, amount, nullptr);
    }
}

int MData::onLogo(MByteBuffer& data, const Escape& e)
{
    if (e.hasNumber || e.second) {
        unsupported();
        return e.next;
    }
    // "ESC|sL" prints the stamp, "ESC|tL" inserts the top logo and "ESC|bL" the bottom logo.
    if (e.first == 's') {
        if (m_model->capRecStamp)
            m_model->buildFunctionCommand(*m_segment, FN_STAMP, 0, nullptr);
        else
            unsupported();
        return e.next;
    }
    if (e.first != 't' && e.first != 'b') {
        unsupported();
        return e.next;
    }

    const ParserHost::Logo which = e.first == 't' ? ParserHost::TOP_LOGO : ParserHost::BOTTOM_LOGO;
    // Each open scope is a logo whose bytes are still ahead of the scan, paired with the index
    // where they end.
    for (const auto& scope : m_logoScopes) {
        if (scope.first == which) {
            // The logo calls itself, directly or through the other logo:
            // inserting it again would never end.
            mutil::traceFine(m_trace, SCOPE, L" Logo %d holds itself; dropped", which);
            unsupported();
            return e.next;
        }
    }

    mutil::MRefPtr<MByteBuffer> logo = m_printer.convertData(m_printer.logo(which));
    const int logoLength = logo ? logo->getLength() : 0;
    const int sequenceLength = e.next - e.start;

    // The data becomes what was parsed, the logo, then what followed the
    // sequence; parsing goes on at the logo's first byte.
    MByteBuffer rest(data.getData() + e.next, data.getLength() - e.next);
    data.setLen(e.start);
    if (logoLength > 0)
        data.append(*logo);
    data.append(rest);

    for (auto& scope : m_logoScopes)
        scope.second += logoLength - sequenceLength;
    // An empty logo only removes the sequence and opens no scope.
    if (logoLength > 0)
        m_logoScopes.push_back(std::make_pair(which, e.start + logoLength));
    return e.start;
}

void MData::leaveFinishedLogos(int i)
{
    m_logoScopes.erase(std::remove_if(m_logoScopes.begin(), m_logoScopes.end(),
                                      [i](const std::pair<ParserHost::Logo, int>& scope) {
                                          return scope.second <= i;
                                      }),
                       m_logoScopes.end());
}

void MData::onCut(const Escape& e)
{
    endLineIfUsed();
    // "ESC|nP" cuts n percent. 'f' feeds to the cutter first, and 's' also stamps after the cut.
    if (e.second || (e.first && e.first != 'f' && e.first != 's')) {
        unsupported();
        return;
    }
    // Outside validation, the cut commands are sent even when the model reports no cutter.
    if (m_validate && !m_model->capRecPapercut) {
        raise(OPOS_E_FAILURE);
        return;
    }
    int percentage = e.hasNumber ? e.number : 100;
    if (percentage > 100) {
        if (m_validate) {
            raise(OPOS_E_ILLEGAL);
            return;
        }
        percentage = 100;
    }
    switch (m_printer.cutFormat()) {
    case 1: percentage = 50; break;   // all in partial cut
    case 3: percentage = 100; break;  // all in full cut
    default: break;
    }

    MByteBuffer& out = *m_segment;
    if (e.first)
        m_model->buildFunctionCommand(out, FN_FEED_LINES, m_printer.recLinesToPaperCut(), nullptr);
    m_model->buildFunctionCommand(out, FN_CUT, percentage, nullptr);
    if (e.first == 's') {
        if (m_model->capRecStamp || !m_validate)
            m_model->buildFunctionCommand(out, FN_STAMP, 0, nullptr);
        else
            raise(OPOS_E_FAILURE);
    }
}

int MData::onBarcode(const MByteBuffer& data, const Escape& e)
{
    endLineIfUsed();
    int resume;
    if (!countedBlock(data, e, resume))
        return resume;
    const int blockEnd = e.next + e.number;
    // A turned page prints barcodes only when RotatePrintCode includes barcodes; otherwise the
    // whole block is skipped.
    if (m_printer.turned() && !(m_printer.rotatePrintCode() & ROTATE_BARCODES)) {
        unsupported();
        return blockEnd;
    }

    int fields[5] = {};
    MByteBuffer code;
    if (!scanBarcodeBlock(data, e, fields, code)) {
        unsupported();
        return blockEnd;
    }
    int height = fields[1];
    int width = fields[2];
    if (!m_printer.buildBarcode(fields[0], height, width, fields[3], fields[4], code, *m_segment))
        unsupported();
    return blockEnd;
}

// The block's last byte must be 'e', the five fields must appear in fixed order, and the data lies
// between 'd' and that final 'e'. "s101h80w2a-2t-13dABCe" gives the fields 101, 80, 2, -2 and -13
// and the data "ABC"; "de" gives empty data.
bool MData::scanBarcodeBlock(const MByteBuffer& data, const Escape& e, int fields[5],
                             MByteBuffer& code) const
{
    // "s<symbology>h<height>w<width>a<alignment>t<text position>d<data>e"
    const unsigned char* p = data.getData();
    const int last = e.next + e.number - 1;
    int pos = e.next;
    bool scanned = p[last] == 'e';
    const char letters[5] = {'s', 'h', 'w', 'a', 't'};
    for (int f = 0; scanned && f < 5; ++f)
        scanned = scanField(p, last, pos, letters[f], fields[f]);
    scanned = scanned && pos < last && p[pos] == 'd';
    if (!scanned)
        return false;
    ++pos;
    code.clear();
    code.append(p, pos, last - pos);
    return true;
}

void MData::onCharacter(unsigned char c)
{
    if (m_rotated) {
        // A page has no wrapping: the character goes with its attribute word.
        m_sections[m_current].append(c);
        m_sections[m_current].appendInt(m_working);
        ++m_sectionColumns[m_current];
        return;
    }
    const int width = m_width;
    // A character that would pass RecLineChars first ends the line.
    if (m_lineColumns + width > m_printer.recLineChars()) {
        // With 30 columns and "TOTAL" on the left plus 9 columns on the right, the line is printed
        // without the right text, which then starts the new line with its 9 columns.
        if (m_sectionColumns[RIGHT] > 0 &&
            (m_sectionColumns[LEFT] > 0 || m_sectionColumns[CENTRE] > 0)) {
            // The right section moves whole to the next line.
            MByteBuffer right(m_sections[RIGHT]);
            const int rightColumns = m_sectionColumns[RIGHT];
            m_sections[RIGHT].clear();
            m_sectionColumns[RIGHT] = 0;
            addLine(*m_segment, LF);
            m_sections[RIGHT].append(right);
            m_sectionColumns[RIGHT] = rightColumns;
            m_lineColumns = rightColumns;
            // When the working attributes already match what the printer is marked with, the check
            // below adds no command, so a font command is put at the head of the moved text.
            if (m_printer.currentAttributes() == m_working)
                appendFontCommand(m_sections[RIGHT]);
        } else {
            addLine(*m_segment, LF);
        }
    }
    if (m_printer.currentAttributes() != m_working) {
        m_printer.setCurrentAttributes(m_working);
        appendAttributeCommand(m_sections[m_current]);
    }
    m_sections[m_current].append(c);
    // A double-wide character uses two columns.
    m_sectionColumns[m_current] += width;
    m_lineColumns += width;
}

void MData::addLine(MByteBuffer& segment, unsigned char terminator)
{
    // With 42 columns and left, centre and right widths of 10, 6 and 8, the centre pad is (42 - 6)
    // / 2 - 10 = 8, capped at 42 - 8 - 6 - 10 - 1 = 17, and the right pad is 42 - 8 - 18 = 10. The
    // total is 42.
    const int lineChars = m_printer.recLineChars();
    const int fontColumns = m_printer.fontColumns();
    const int l = m_sectionColumns[LEFT];
    const int c = m_sectionColumns[CENTRE];
    const int r = m_sectionColumns[RIGHT];
    auto spaces = [&segment](int n) {
        if (n > 0)
            segment.append(SPACE, n);
    };

    // A line narrower than the font's columns stands in the middle of the
    // paper.
    if (fontColumns > lineChars)
        spaces((fontColumns - lineChars) / 2);
    segment.append(m_sections[LEFT]);

    int used = l;
    if (c > 0) {
        int pad = (lineChars - c) / 2 - l;
        if (pad > 0 && r > 0)
            pad = std::min(pad, lineChars - r - c - l - 1);
        // When the centre text cannot be centred, one space still separates it from left text.
        if (pad <= 0)
            pad = l > 0 ? 1 : 0;
        spaces(pad);
        segment.append(m_sections[CENTRE]);
        used = l + pad + c;
    } else {
        segment.append(m_sections[CENTRE]);
    }

    if (r > 0)
        spaces(lineChars - r - used);
    segment.append(m_sections[RIGHT]);
    segment.append(terminator);

    // Each line ends with the printer back at default attributes, so every line and every section
    // starts from the same state.
    if (m_printer.currentAttributes() != m_printer.defaultAttributes()) {
        appendFontCommand(segment);
        m_printer.setCurrentAttributes(m_printer.defaultAttributes());
    }
    for (int s = 0; s < 3; ++s) {
        m_sections[s].clear();
        m_sectionColumns[s] = 0;
    }
    m_lineColumns = 0;
}

bool MData::lineHasCharacters() const
{
    return m_sectionColumns[LEFT] + m_sectionColumns[CENTRE] + m_sectionColumns[RIGHT] > 0;
}

void MData::endLineIfUsed()
{
    if (lineHasCharacters())
        addLine(*m_segment, LF);
}

void MData::raise(int result)
{
    // FAILURE always overrides, and any other result is kept only when it is the first. ILLEGAL
    // followed by FAILURE gives FAILURE; FAILURE followed by ILLEGAL stays FAILURE.
    if (result == OPOS_E_FAILURE)
        m_result = OPOS_E_FAILURE;
    else if (m_result == 0)
        m_result = result;
}

void MData::unsupported()
{
    // Outside validation, an unsupported sequence is dropped silently.
    if (m_validate)
        raise(OPOS_E_FAILURE);
}

void MData::appendAttributeCommand(MByteBuffer& out)
{
    mutil::MRefPtr<MByteBuffer> command = m_printer.buildCharacterAttributeCommand();
    // The builder may return no command, in which case nothing is appended.
    if (command)
        out.append(*command);
}

void MData::appendFontCommand(MByteBuffer& out)
{
    mutil::MRefPtr<MByteBuffer> command = m_printer.buildFontCommand();
    if (command)
        out.append(*command);
}

void MData::traceResult(const PrintRequest& request)
{
    mutil::traceAt(m_trace, mutil::MTraceLevel::API, SCOPE, L"-Result %d", m_result);
    for (size_t n = 0; n < request.segments.size(); ++n) {
        const MByteBuffer& segment = *request.segments[n];
        // A bitmap segment is traced by its number instead of its bytes.
        if (request.segments[n].isBitmap()) {
            mutil::traceFine(m_trace, SCOPE, L" #%d Bitmap %d", static_cast<int>(n),
                             segment.get(4));
        } else {
            mutil::traceBytes(m_trace, mutil::MTraceLevel::FINE, SCOPE, &segment,
                              segment.getLength(), L" #%d; ", static_cast<int>(n));
        }
    }
}

void parsePrintData(ParserHost& printer, int validate, MByteBuffer& data, PrintRequest& request)
{
    // Each call uses a fresh parser.
    MData parser(printer);
    raiseParseResult(parser.parseData(validate, data, request));
}

void raiseParseResult(int result)
{
    // Any result other than success is thrown by pointer, as the frame's handleException expects.
    switch (result) {
    case OPOS_SUCCESS:
        return;
    case OPOS_E_ILLEGAL:
        throw new mutil::MOposException(OPOS_E_ILLEGAL,
                                        "Illegal: Some invalid but coercible sequences");
    case OPOS_E_FAILURE:
        throw new mutil::MOposException(OPOS_E_FAILURE, "Failure: Some illegal sequences");
    default:
        throw new mutil::MOposException(result, "Error");
    }
}
