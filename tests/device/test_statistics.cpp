// The statistics of the statistics model against the simulated printer: the
// answer to the open's query writes the tallies file, the poller's statistics
// request rewrites it, and no other model writes one.
#include "devicerig.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "../models/talliesfile.h"

using namespace devicetest;
using namespace talliestest;

namespace {

const int kTcpAddress = 80;  // and 81
const int kComPort = 6;      // and 7

printersim::Bytes bytesOf(const std::string& s)
{
    return printersim::Bytes(s.begin(), s.end());
}

std::string sixteen(const std::string& prefix)
{
    std::string text;
    for (int i = 0; i < 16; ++i) text += prefix + std::to_string(i) + "\r\n";
    return text;
}

// The file's content once it holds what is expected, or what it holds when
// the bound passes.
std::string waitForContent(const TalliesFile& file, const std::string& expected, int timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        std::string now = file.content();
        if (now == expected || static_cast<int>(GetTickCount() - start) >= timeoutMs) return now;
        mutil::pumpingSleep(20);
    }
}

// What the printer service does when it opens the device: names the tallies
// file after its device entry.
class Named {
public:
    Named(ModelInfo* m, const std::wstring& name) : m_(m) { m->setTalliesName(name); }
    ~Named() { m_->setTalliesName(L""); }

private:
    ModelInfo* m_;
};

class RateOfTally {
public:
    RateOfTally(ModelInfo* m, int hours) : m_(m), saved_(m->tallyIntervalHours)
    {
        m->tallyIntervalHours = hours;
    }
    ~RateOfTally() { m_->tallyIntervalHours = saved_; }

private:
    ModelInfo* m_;
    int saved_;
};

const std::string kDefaultContent = talliesContent(
    statisticsOf({"10000000.00", "3000", "180.00", "0", "0", "0", "0", "57C"}));

TEST(DeviceStatistics, TheOpenTimeAnswerOverThePtyWritesTheFile)
{
    DeviceRig rig("ZOK-D10", Line::Pty, kComPort);
    TalliesFile file(L"PtyPrinter");
    Named named(rig.device->getModel(), file.name());

    rig.device->acquireDevice(false);
    // Written by the open itself: the answer came straight from the port.
    EXPECT_EQ(kDefaultContent, file.content());
    EXPECT_THAT(rig.printer.commandNames(), ::testing::ElementsAre("GS 99 42 45 92 9A 3E FF"));
    rig.device->relinquishDevice(false);
}

TEST(DeviceStatistics, ATallyReplyOverTcpRewritesTheFileAfterAnEmptyOpenTimeAnswer)
{
    DeviceRig rig("ZOK-D10", Line::Tcp, kTcpAddress);
    TalliesFile file(L"TcpPrinter");
    ModelInfo* d10 = rig.device->getModel();
    Named named(d10, file.name());
    RateOfTally rate(d10, 1);  // one (shortened) hour
    rig.printer.setTallyReply(bytesOf(sixteen("a")));

    rig.device->acquireDevice(true);
    // The network port reads no answer at the open: nothing is written then.
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(statisticsOf({"0", "0", "0", "0", "0", "0", "0", "0"}), d10->statisticsSnapshot());

    const std::string first =
        talliesContent(statisticsOf({"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
    EXPECT_EQ(first, waitForContent(file, first, 15000));

    rig.printer.setTallyReply(printersim::defaultTallyReply());
    const std::string second = talliesContent(
        statisticsOf({"10000000.00", "3000", "180.00", "a3", "a4", "a5", "a6", "57C"}));
    EXPECT_EQ(second, waitForContent(file, second, 15000));
    rig.device->relinquishDevice(true);
}

// After a pty open whose answer wrote the file, the poller's requests keep it
// up to date on the same line.
TEST(DeviceStatistics, ThePollerRewritesAFileTheOpenWrote)
{
    DeviceRig rig("ZOK-D10", Line::Pty, kComPort + 1);
    TalliesFile file(L"PtyPoller");
    ModelInfo* d10 = rig.device->getModel();
    Named named(d10, file.name());
    RateOfTally rate(d10, 1);

    rig.device->acquireDevice(true);
    EXPECT_EQ(kDefaultContent, file.content());
    rig.printer.setTallyReply(bytesOf(sixteen("b")));
    const std::string later =
        talliesContent(statisticsOf({"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7"}));
    EXPECT_EQ(later, waitForContent(file, later, 15000));
    rig.device->relinquishDevice(true);
}

TEST(DeviceStatistics, OtherModelsWriteNone)
{
    const struct {
        const char* key;
        Line line;
        int n;
    } cases[] = {
        {"ZOK-D20", Line::Pty, kComPort},
        {"ZEB-M21", Line::Tcp, kTcpAddress + 1},
        {"ZEB-M50", Line::Pty, kComPort + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DeviceRig rig(c.key, c.line, c.n);
        TalliesFile file(L"OtherPrinter");
        ModelInfo* m = rig.device->getModel();
        Named named(m, file.name());
        RateOfTally rate(m, 1);
        rig.device->acquireDevice(true);
        // Statistics-sized text from the printer is no statistics here.
        rig.printer.send(printersim::defaultTallyReply());
        // A few polls, each longer than a tally "hour".
        const std::string request = statusRequestName(rig.printer.model());
        DWORD start = GetTickCount();
        int polls = 0;
        while (polls < 3 && GetTickCount() - start < 15000) {
            polls = 0;
            for (const std::string& n : rig.printer.commandNames())
                if (n == request) ++polls;
            mutil::pumpingSleep(20);
        }
        EXPECT_GE(polls, 3);
        rig.device->relinquishDevice(true);
        for (const std::string& n : rig.printer.commandNames())
            EXPECT_NE("GS 99 42 45 92 9A 3E FF", n);
        EXPECT_FALSE(file.exists());
        EXPECT_TRUE(m->talliesPath.empty());
    }
}

} // namespace
