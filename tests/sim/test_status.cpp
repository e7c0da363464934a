// Status behaviour of the simulated printer per model family, seen from a plain TCP client.
// The expectations are decoded here, independently of the simulator, the way the device layer
// reads status bytes: the real-time reply (bits 0x93 must read 0x12 on the four-byte families),
// the four-byte block (M50 variant) and the eight-byte block.
#include "printersim.h"
#include "testclient.h"

#include <gtest/gtest.h>

#include <functional>

using namespace printersim;
using simtest::TcpClient;

namespace {

constexpr int kTimeout = 5000;

// Status word bits.
constexpr int ST_COVER_OPEN = 0x1, ST_PAPER_EMPTY = 0x2, ST_PAPER_NEAR_END = 0x4, ST_DRAWER_PIN = 0x8,
              ST_ERROR = 0x10, ST_CUTTER_ERROR = 0x20, ST_UNRECOVERABLE = 0x40, ST_AUTORECOVER = 0x80,
              ST_NOT_READY = 0x400, ST_FEED_BUTTON = 0x800, ST_PAPER_JAM = 0x2000, ST_VOLTAGE = 0x4000,
              ST_OFFLINE = 0x8000, ST_PRESENTER_JAM = 0x10000, ST_AUTO_PAPER_ON = 0x20000,
              ST_PAPER_MATCH = 0x40000;

bool eightByte(Family f) { return f == Family::D; }
std::size_t blockLength(Family f) { return eightByte(f) ? 8 : 4; }

// 0: not (the start of) a block; 1: a valid beginning; 2: a complete block.
int classify(Family f, const Bytes& b) {
    // Checks the given bytes position by position against the fixed bits the family's block keeps,
    // and returns 0 at the first mismatch. For example, a four-byte family: 0x10 0x00 0x00 0x00
    // passes all four and gives 2, a lone 0x10 gives 1, and the real-time reply 0x12 fails
    // position 0 and gives 0. Once the block length is reached, the default case returns 2 without
    // looking at any further bytes.
    for (std::size_t i = 0; i < b.size(); ++i) {
        const int v = b[i];
        bool ok;
        if (eightByte(f)) {
            switch (i) {
            // Eight-byte block: bit 6 of the first byte must be clear, which is why the D family's
            // real-time reply has that bit set.
            case 0: ok = !(v & 0x40); break;
            case 1: ok = !(v & 0x80); break;
            case 2: ok = true; break;
            // Byte 3 must read F0 to F3 and byte 7 must have all the bits of F4 set; the block
            // expected after initialisation on the serial port ends 0xF0 ... 0xF4.
            case 3: ok = (v & 0xFC) == 0xF0; break;
            case 4: ok = (v & 0x81) == 0; break;
            case 5: ok = (v & 0x17) == 0; break;
            case 6: ok = v == 0; break;
            case 7: ok = (v & 0xF4) == 0xF4; break;
            default: return 2;
            }
        } else {
            switch (i) {
            // Four-byte block: bit 4 is set and bits 7 and 1 are clear in the first byte. The
            // real-time reply always has bit 1 set (0x93 reads 0x12), so it can never pass this
            // position.
            case 0: ok = (v & 0x92) == 0x10; break;
            case 1: ok = (v & 0x90) == 0; break;
            // On the M50 only bit 7 of byte 2 is fixed, which leaves bit 4 free to carry paper
            // match (see decodeBlock).
            case 2: ok = f == Family::M50 ? !(v & 0x80) : (v & 0x90) == 0; break;
            case 3: ok = (v & 0x90) == 0; break;
            default: return 2;
            }
        }
        if (!ok) return 0;
    }
    // Every byte matched. A short prefix, such as one byte of a four-byte block, reports 1 so a
    // caller knows the rest of a block would follow.
    return b.size() >= blockLength(f) ? 2 : 1;
}

int decodeBlock(Family f, const Bytes& b) {
    // Maps block bits onto the ST_ word the way the device layer reads them. It indexes b without
    // a size check, so b must hold at least the family's block length.
    int s = 0;
    auto on = [&](std::size_t byte, int bit) { return (b[byte] >> bit) & 1; };
    if (eightByte(f)) {
        if (on(0, 0)) s |= ST_PAPER_NEAR_END;
        if (on(0, 1)) s |= ST_COVER_OPEN;
        if (on(0, 2)) s |= ST_PAPER_EMPTY;
        if (on(0, 4)) s |= ST_CUTTER_ERROR;
        if (on(0, 5)) s |= ST_PAPER_JAM;
        if (on(0, 7)) s |= ST_VOLTAGE;
        if (on(1, 1)) s |= ST_OFFLINE;
        if (on(1, 2)) s |= ST_PRESENTER_JAM;
        if (on(1, 4)) s |= ST_AUTO_PAPER_ON;
        if (on(5, 3)) s |= ST_PAPER_MATCH;
    } else {
        // Bit 0 of the first byte maps to 0x1000. No named constant has that bit, and it lies
        // outside the 0x1E0 mask, so it never adds ST_ERROR.
        if (on(0, 0)) s |= 0x1000;
        if (on(0, 2)) s |= ST_DRAWER_PIN;
        if (on(0, 3)) s |= ST_NOT_READY;
        if (on(0, 5)) s |= ST_COVER_OPEN;
        if (on(0, 6)) s |= ST_FEED_BUTTON;
        if (on(1, 3)) s |= ST_CUTTER_ERROR;
        if (on(1, 5)) s |= ST_UNRECOVERABLE;
        if (on(1, 6)) s |= ST_AUTORECOVER;
        // Either of two bits means paper empty, and either of another two means near end.
        if (on(2, 2) || on(2, 3)) s |= ST_PAPER_EMPTY;
        if (on(2, 0) || on(2, 1)) s |= ST_PAPER_NEAR_END;
        if (f == Family::M50 && on(2, 4)) s |= ST_PAPER_MATCH;
    }
    // Any bit in mask 0x1E0 (cutter, unrecoverable, auto-recoverable or 0x100) adds ST_ERROR. For
    // example, cutter error alone gives 0x20 | 0x10 = 0x30, as the change table expects.
    if (s & 0x1E0) s |= ST_ERROR;
    return s;
}

// The real-time request of the family and the length of its answer.
Bytes realTimeRequest(Family f) { return eightByte(f) ? Bytes{0x10, 0x04, 0x0C} : Bytes{0x10, 0x04, 0x01}; }

Bytes initialisation(const Model& m, bool reset) {
    // Builds what the device layer sends: 250 NUL bytes, then the command tail. Only the reset
    // variant adds ESC @. GS P carries each resolution as two little-endian bytes on the D family
    // and as one byte otherwise, so 203 dpi is CB 00 on D and CB elsewhere; on four-byte families
    // a value above 255 loses its high byte. The closing GS a 0F switches automatic status on,
    // which makes the printer answer with a block.
    Bytes b(250, 0x00);
    Bytes tail = {0x1B, 0x4A, 0x00};
    if (reset) tail.insert(tail.end(), {0x1B, 0x40});
    tail.insert(tail.end(), {0x10, 0x05, 0x02, 0x1B, 0x3D, 0x01, 0x1B, 0x63, 0x33, 0x0F, 0x1B, 0x63, 0x34, 0x00});
    if (eightByte(m.family)) {
        tail.insert(tail.end(), {0x1D, 0x50, std::uint8_t(m.horizontalDpi), std::uint8_t(m.horizontalDpi >> 8),
                                 std::uint8_t(m.verticalDpi), std::uint8_t(m.verticalDpi >> 8)});
    } else {
        tail.insert(tail.end(), {0x1D, 0x50, std::uint8_t(m.horizontalDpi), std::uint8_t(m.verticalDpi)});
    }
    tail.insert(tail.end(), {0x1D, 0x61, 0x0F});
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

class StatusTest : public ::testing::TestWithParam<const char*> {
protected:
    StatusTest() : printer(GetParam()), server(printer, 201), client("127.0.0.201") {}

    void SetUp() override {
        // Waits until the simulator has counted the connection, so no test starts sending before
        // the printer has its client.
        ASSERT_TRUE(client.connected()) << "connect error " << client.error();
        ASSERT_TRUE(printer.waitForConnections(1, kTimeout));
    }

    Family family() const { return printer.family(); }

    // Initialises the printer and takes the block it answers with.
    void initialise() {
        // Expects a well-formed block that decodes to 0: a default Condition shows no bits.
        ASSERT_TRUE(client.send(initialisation(printer.model(), true)));
        Bytes block = client.receive(blockLength(family()), kTimeout);
        ASSERT_EQ(classify(family(), block), 2) << hex(block);
        EXPECT_EQ(decodeBlock(family(), block), 0) << hex(block);
    }

    // The next byte the printer sends must be the answer to a real-time request: nothing the
    // printer should not have sent came before it.
    void expectNothingPendingBefore(const char* why) {
        // A block queued earlier would arrive ahead of the reply. Its first byte would classify as
        // 1, whereas the reply always classifies as 0, so a single byte tells the two apart.
        SCOPED_TRACE(why);
        ASSERT_TRUE(client.send(realTimeRequest(family())));
        Bytes r = client.receive(1, kTimeout);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(classify(family(), r), 0) << "a block came instead of the reply: " << hex(r);
    }

    Printer printer;
    TcpServer server;
    TcpClient client;
};

// One model from each of families A (M21), B (M40) and M50, and two from family D.
INSTANTIATE_TEST_SUITE_P(Families, StatusTest,
                         ::testing::Values("ZEB-M21", "ZEB-M40", "ZEB-M50", "ZOK-D20", "ZOK-D10"));

struct ReplyCase {
    const char* what;
    std::function<void(Condition&)> set;
    // Built only from bits 2 and 3 of the reply on families other than D; the D family ignores it.
    int wordOnFourByteFamilies;  // decoded from the real-time reply
};

TEST_P(StatusTest, RealTimeStatusIsAnsweredAsTheFamilyDefinesIt) {
    const ReplyCase cases[] = {
        {"ready", [](Condition&) {}, 0},
        {"drawer pin", [](Condition& c) { c.drawerPin = true; }, ST_DRAWER_PIN},
        {"off line", [](Condition& c) { c.offLine = true; }, ST_NOT_READY},
        {"drawer pin and off line", [](Condition& c) { c.drawerPin = c.offLine = true; }, ST_DRAWER_PIN | ST_NOT_READY},
        {"cover open", [](Condition& c) { c.coverOpen = true; }, 0},
        {"paper empty", [](Condition& c) { c.paperEmpty = c.paperNearEnd = true; }, 0},
    };
    // Each case sets its condition outright through setCondition, so cases do not carry bits into
    // each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Condition cond;
        c.set(cond);
        printer.setCondition(cond);
        ASSERT_TRUE(client.send(realTimeRequest(family())));
        Bytes r = client.receive(1, kTimeout);
        ASSERT_EQ(r.size(), 1u);
        // Never the start of a block, or the device layer would wait for the rest of one.
        EXPECT_EQ(classify(family(), r), 0) << hex(r);
        if (eightByte(family())) {
            EXPECT_TRUE(r[0] & 0x40) << hex(r);
        } else {
            // Bits 1 and 4 set and bits 0 and 7 clear. Bit 1 is what makes classify reject the
            // reply as a block start.
            ASSERT_EQ(r[0] & 0x93, 0x12) << hex(r);
            // For example, drawer pin with off line gives 0x1E, so 0x04 and 0x08 yield
            // ST_DRAWER_PIN | ST_NOT_READY. Cover open and paper empty touch neither bit, so they
            // expect 0.
            int word = ((r[0] & 0x04) ? ST_DRAWER_PIN : 0) | ((r[0] & 0x08) ? ST_NOT_READY : 0);
            EXPECT_EQ(word, c.wordOnFourByteFamilies);
        }
    }
}

TEST_P(StatusTest, AnswerToGsR1NeverLooksLikeABlock) {
    // The D family is skipped here.
    if (eightByte(family())) GTEST_SKIP() << "the D family's status request is DLE EOT 12";
    const std::function<void(Condition&)> conditions[] = {
        [](Condition&) {},
        [](Condition& c) { c.paperNearEnd = true; },
        [](Condition& c) { c.paperEmpty = c.paperNearEnd = true; },
        [](Condition& c) { c.drawerPin = c.coverOpen = c.offLine = true; },
    };
    for (const auto& set : conditions) {
        Condition cond;
        set(cond);
        printer.setCondition(cond);
        // GS r 1 request.
        ASSERT_TRUE(client.send({0x1D, 0x72, 0x01}));
        Bytes r = client.receive(1, kTimeout);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(classify(family(), r), 0) << hex(r);
        if (!cond.paperNearEnd && !cond.paperEmpty) {
            // With the paper bits clear the answer is 0x00. Only when they are set does the test
            // limit itself to the block-shape check above.
            EXPECT_EQ(r[0], 0x00);
        }
    }
}

TEST_P(StatusTest, InitialisationEndsWithAStatusBlock) {
    // Before initialisation automatic status is still off, so no block may be waiting.
    expectNothingPendingBefore("no block before automatic status is on");
    initialise();
    EXPECT_TRUE(printer.automaticStatus());
    // Initialisation without reset ends the same way.
    ASSERT_TRUE(client.send(initialisation(printer.model(), false)));
    Bytes block = client.receive(blockLength(family()), kTimeout);
    EXPECT_EQ(classify(family(), block), 2) << hex(block);
}

struct ChangeCase {
    const char* what;
    std::function<void(Condition&)> set;
    // -1 means the condition has no bit in that family's block. In that case no block may be sent
    // at all, and the test checks this with a real-time request.
    int fourByte;  // expected word on families A and B; -1: not shown, no block
    int m50;
    int eightByte;
};

TEST_P(StatusTest, ScriptedChangesSendABlockWithTheirBits) {
    const int none = -1;
    const ChangeCase cases[] = {
        {"cover open", [](Condition& c) { c.coverOpen = true; }, ST_COVER_OPEN, ST_COVER_OPEN, ST_COVER_OPEN},
        {"paper near end", [](Condition& c) { c.paperNearEnd = true; }, ST_PAPER_NEAR_END, ST_PAPER_NEAR_END, ST_PAPER_NEAR_END},
        {"paper empty", [](Condition& c) { c.paperEmpty = true; }, ST_PAPER_EMPTY, ST_PAPER_EMPTY, ST_PAPER_EMPTY},
        {"cutter error", [](Condition& c) { c.cutterError = true; }, ST_CUTTER_ERROR | ST_ERROR, ST_CUTTER_ERROR | ST_ERROR, ST_CUTTER_ERROR | ST_ERROR},
        {"unrecoverable error", [](Condition& c) { c.unrecoverableError = true; }, ST_UNRECOVERABLE | ST_ERROR, ST_UNRECOVERABLE | ST_ERROR, none},
        {"auto-recoverable error", [](Condition& c) { c.autoRecoverableError = true; }, ST_AUTORECOVER | ST_ERROR, ST_AUTORECOVER | ST_ERROR, none},
        {"paper jam", [](Condition& c) { c.paperJam = true; }, none, none, ST_PAPER_JAM},
        {"drawer pin", [](Condition& c) { c.drawerPin = true; }, ST_DRAWER_PIN, ST_DRAWER_PIN, none},
        {"off line", [](Condition& c) { c.offLine = true; }, ST_NOT_READY, ST_NOT_READY, ST_OFFLINE},
        {"feed button", [](Condition& c) { c.feedButton = true; }, ST_FEED_BUTTON, ST_FEED_BUTTON, none},
        {"voltage", [](Condition& c) { c.voltageError = true; }, none, none, ST_VOLTAGE},
        {"presenter jam", [](Condition& c) { c.presenterJam = true; }, none, none, ST_PRESENTER_JAM},
        {"auto paper on", [](Condition& c) { c.autoPaperOn = true; }, none, none, ST_AUTO_PAPER_ON},
        {"paper match", [](Condition& c) { c.paperMatch = true; }, none, ST_PAPER_MATCH, ST_PAPER_MATCH},
        {"cover open and paper empty", [](Condition& c) { c.coverOpen = c.paperEmpty = true; },
         ST_COVER_OPEN | ST_PAPER_EMPTY, ST_COVER_OPEN | ST_PAPER_EMPTY, ST_COVER_OPEN | ST_PAPER_EMPTY},
    };
    initialise();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Picks the column: D uses eightByte, M50 uses m50, and any other family uses fourByte.
        const int expected = eightByte(family()) ? c.eightByte : family() == Family::M50 ? c.m50 : c.fourByte;
        // Every case starts from ready, because each pass ends with setCondition(Condition{}).
        printer.change(c.set);
        if (expected == none) {
            expectNothingPendingBefore("the change does not show in this family's block");
        } else {
            Bytes block = client.receive(blockLength(family()), kTimeout);
            ASSERT_EQ(classify(family(), block), 2) << hex(block);
            EXPECT_EQ(decodeBlock(family(), block), expected) << hex(block);
        }
        // Back to ready: a block again when the change had shown.
        printer.setCondition(Condition{});
        if (expected != none) {
            Bytes block = client.receive(blockLength(family()), kTimeout);
            EXPECT_EQ(decodeBlock(family(), block), 0) << hex(block);
        }
        // The same condition set twice is no change.
        printer.setCondition(Condition{});
        expectNothingPendingBefore("no block without a change");
    }
}

TEST_P(StatusTest, AutomaticStatusOffStopsTheBlocks) {
    initialise();
    ASSERT_TRUE(client.send({0x1D, 0x61, 0x00}));
    // Waits until the printer has processed GS a 00. Without the wait the change below could reach
    // the printer first and send a block before automatic status is off.
    ASSERT_TRUE(printer.waitForCommand("GS a 00", kTimeout));
    printer.change([](Condition& c) { c.coverOpen = true; c.offLine = true; });
    expectNothingPendingBefore("automatic status is off");
    // Switching back on reports the condition set while it was off. Off line shows as ST_NOT_READY
    // on four-byte families and as ST_OFFLINE on D.
    ASSERT_TRUE(client.send({0x1D, 0x61, 0x0F}));
    Bytes block = client.receive(blockLength(family()), kTimeout);
    const int expected = eightByte(family()) ? ST_COVER_OPEN | ST_OFFLINE : ST_COVER_OPEN | ST_NOT_READY;
    EXPECT_EQ(decodeBlock(family(), block), expected) << hex(block);
}

TEST_P(StatusTest, OnlyTheD10AnswersTheStatisticsRequest) {
    ASSERT_TRUE(client.send({0x1D, 0x99, 0x42, 0x45, 0x92, 0x9A, 0x3E, 0xFF}));
    // Waiting for the command proves the request was read before the test looks for its absent
    // answer.
    ASSERT_TRUE(printer.waitForCommand("GS 99 42 45 92 9A 3E FF", kTimeout));
    if (printer.model().key != "ZOK-D10") {
        expectNothingPendingBefore("no statistics on this model");
        return;
    }
    const std::string text = "Statistics\r\nModel:ZOK-D10\r\nFirmware:1.00\r\nPaper:12.5km\r\nHead:OK\r\n"
                             "Cuts:3k\r\nKnife:OK\r\nTime:3h\r\nTemp:57C\r\n";
    Bytes reply = client.receive(text.size(), kTimeout);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), text);

    const std::string other = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n";
    // Replaces the statistics reply, and the next request must return it byte for byte.
    printer.setTallyReply(Bytes(other.begin(), other.end()));
    ASSERT_TRUE(client.send({0x1D, 0x99, 0x42, 0x45, 0x92, 0x9A, 0x3E, 0xFF}));
    reply = client.receive(other.size(), kTimeout);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), other);
}

TEST(Models, AllTwelveAreKnownByKeyAndShortName) {
    const std::pair<const char*, Family> expected[] = {
        {"ZEB-C40", Family::A}, {"ZEB-C41", Family::A}, {"ZEB-C30", Family::A}, {"ZEB-M21", Family::A},
        {"ZEB-M10", Family::B}, {"ZEB-M22", Family::B}, {"ZEB-M23", Family::B}, {"ZEB-M30", Family::B},
        {"ZEB-M40", Family::B}, {"ZEB-M50", Family::M50}, {"ZOK-D20", Family::D}, {"ZOK-D10", Family::D},
    };
    // The short name is the key without its first four characters ("ZEB-"/"ZOK-"). Lookup ignores
    // case, as "zok-d10" shows, and an unknown key throws std::invalid_argument.
    EXPECT_EQ(models().size(), 12u);
    for (const auto& e : expected) {
        EXPECT_EQ(findModel(e.first).family, e.second) << e.first;
        EXPECT_EQ(findModel(std::string(e.first).substr(4)).key, e.first);
    }
    EXPECT_EQ(findModel("zok-d10").key, "ZOK-D10");
    EXPECT_THROW(findModel("ZEB-D10"), std::invalid_argument);
}

}  // namespace
