// The parser row by row (parserrows.h) through its printer seam, which
// answers from a real model of the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdata.h"
#include "parserrows.h"
#include "status.h"

namespace {

using namespace parsertest;

// Each row gets its own printer on the row's model; lineChars is set directly and setFontColumns
// resets the attribute words before the parse.
void runRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPrinter printer(row.model);
        printer.recLineCharsValue = row.geometry.lineChars;
        printer.setFontColumns(row.geometry.fontColumns);
        printer.spacing = row.geometry.spacing;
        // The setup runs after the geometry, so it can override any field the geometry set.
        if (row.setup)
            row.setup(printer);

        MByteBuffer data = bufferOf(row.data);
        PrintRequest request;
        MData parser(printer);
        // VALIDATE rows parse with 1, every other mode with 0.
        EXPECT_EQ(row.result, parser.parseData(row.mode == VALIDATE, data, request));

        // Each wide character of the key is narrowed to char to find the simulator's model, so its
        // tokenizer reads the bytes by that model's family.
        const printersim::Family family = printersim::findModel(
            std::string(row.model, row.model + wcslen(row.model))).family;
        EXPECT_EQ(row.segments, describe(request, family));

        size_t placeholders = 0;
        for (const auto& segment : request.segments)
            placeholders += isBitmapPlaceholder(segment) ? 1 : 0;
        // Each placeholder must be matched by one bitmap in the request.
        EXPECT_EQ(placeholders, request.bitmaps.size());
        // Every parse leaves the printer told normal print.
        EXPECT_EQ(printer.defaultWord, printer.currentWord);
    }
}

TEST(ParserRows, LineLayout) { runRows(layoutRows()); }
TEST(ParserRows, CharacterAttributes) { runRows(attributeRows()); }
TEST(ParserRows, CutsFeedsAndStamps) { runRows(functionRows()); }
TEST(ParserRows, Bitmaps) { runRows(bitmapRows()); }
TEST(ParserRows, EscapeSyntax) { runRows(syntaxRows()); }
TEST(ParserRows, TwoSidedAndBarcodeBlocks) { runRows(blockRows()); }
TEST(ParserRows, Logos) { runRows(logoRows()); }

} // namespace
