// The character-class matcher behind the barcode data checks.
#pragma once

// One run of characters of a class: at least minCount, at most maxCount of
// them in a row. A list ends with an item whose pattern is null and whose
// maxCount is 0.
//
// A pattern is a character class: a leading '^' negates it; "a-z" is a
// range; a backquote takes the next character literally ("`-" is a hyphen),
// and "`xHH" (either case) stands for the byte HH.
struct BarcodePatternItem {
    const char* pattern;
    int minCount;
    int maxCount;
};

// Matches byte data against a list of items, item after item.
class BarcodeMatcher {
public:
    BarcodeMatcher() : m_list(nullptr) {}
    explicit BarcodeMatcher(const BarcodePatternItem* list) : m_list(list) {}

    // The list the matcher uses; it must outlive the matcher's use of it.
    void setBarcodePattern(const BarcodePatternItem* list) { m_list = list; }

    // True when every item matched from the start of the data; consumed
    // receives the number of bytes the items took.
    bool matchBarcodePattern(const unsigned char* bytes, int length, int& consumed) const;
    // True when every item matched and together they took the whole data.
    bool matchesBarcodePattern(const unsigned char* bytes, int length) const;

private:
    const BarcodePatternItem* m_list;
};
