// The model values the parser reads about text and feeds agree with what the
// model's own commands can send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdata.h"
#include "modelinfo.h"

namespace {

std::vector<unsigned char> attributeBytes(ModelInfo& m, int word)
{
    mutil::MRefPtr<MByteBuffer> b = m.buildAttributeCommand(word, 0);
    return std::vector<unsigned char>(b->getData(), b->getData() + b->getLength());
}

int widthWord(int multiplier) { return (multiplier - 1) << ATTR_WIDTH_SHIFT; }
int heightWord(int multiplier) { return (multiplier - 1) << ATTR_HEIGHT_SHIFT; }

TEST(ModelLimits, TextCapabilitiesFollowTheAttributeCommand)
{
    buildModelRegistry();
    for (const auto& entry : modelRegistry) {
        SCOPED_TRACE(std::string(entry.first.begin(), entry.first.end()));
        ModelInfo& m = *entry.second;
        const std::vector<unsigned char> plain = attributeBytes(m, 0);
        EXPECT_EQ(m.capRecReverse != 0, attributeBytes(m, ATTR_REVERSE) != plain);
        EXPECT_EQ(m.capRecSubscript != 0, attributeBytes(m, ATTR_SUBSCRIPT) != plain);
        EXPECT_EQ(m.capRecSuperscript != 0, attributeBytes(m, ATTR_SUPERSCRIPT) != plain);

        // The largest multiplier still changes the command; one more does not.
        const int w = m.maxWidthMultiplier;
        EXPECT_NE(attributeBytes(m, widthWord(w - 1)), attributeBytes(m, widthWord(w)));
        EXPECT_EQ(attributeBytes(m, widthWord(w)), attributeBytes(m, widthWord(w + 1)));
        const int h = m.maxHeightMultiplier;
        EXPECT_NE(attributeBytes(m, heightWord(h - 1)), attributeBytes(m, heightWord(h)));
        EXPECT_EQ(attributeBytes(m, heightWord(h)), attributeBytes(m, heightWord(h + 1)));
    }
}

TEST(ModelLimits, TheLongestFeedFitsOneLineFeedAtTheTightestSpacing)
{
    buildModelRegistry();
    for (const auto& entry : modelRegistry) {
        SCOPED_TRACE(std::string(entry.first.begin(), entry.first.end()));
        ModelInfo& m = *entry.second;
        // The printer never spaces lines closer than the smaller cell height.
        const int tightest = std::min(m.fontCells[3], m.fontCells[5]);
        const int lines = m.maxFeedDots / tightest;

        MByteBuffer fits;
        ASSERT_EQ(1, m.buildFunctionCommand(fits, FN_FEED_LINES, lines, nullptr));
        EXPECT_EQ(lines, fits.get(fits.getLength() - 1));

        // It is the longest such feed: one line more no longer fits.
        MByteBuffer beyond;
        m.buildFunctionCommand(beyond, FN_FEED_LINES, lines + 1, nullptr);
        EXPECT_NE(lines + 1, beyond.get(beyond.getLength() - 1));
    }
}

} // namespace
