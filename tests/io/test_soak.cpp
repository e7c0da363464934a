// Bulk data through both port types, with replies, and nothing left behind:
// handles, threads and memory stay level from the first part to the last.
#include <gtest/gtest.h>

#include <memory>

#include "iotest.h"
#include "leaks.h"

using namespace iotest;
using printersim::Printer;
using printersim::SerialPty;
using printersim::TcpServer;

namespace {

Bytes text(std::size_t n, unsigned seed)
{
    return printableText(n, seed, 80);
}

struct SoakCase {
    const char* name;
    bool serial;
    int parts;
    std::size_t partBytes;
};

class Soak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(Soak, BulkWritesAndRepliesStayByteExactAndLeaveNothingBehind)
{
    const SoakCase& c = GetParam();
    Trace t;
    Owner owner;
    Printer printer("ZEB-M21");
    std::unique_ptr<TcpServer> tcp;
    std::unique_ptr<SerialPty> pty;
    std::unique_ptr<MIO> io;
    if (c.serial) {
        pty.reset(new SerialPty(printer, 29));
        io.reset(MIO::createIO(serialConfig(29), model(), t.trace));
    } else {
        tcp.reset(new TcpServer(printer, 29));
        io.reset(MIO::createIO(ethernetConfig(29), model(), t.trace));
    }
    io->open(&owner);

    Bytes request = {0x10, 0x04, 0x01};
    Bytes reply = {0x16, 0x00, 0x7F, 0x80, 0xFF, 0x0A};
    printer.setReply(request, reply);

    // Each part is checked and its recording dropped before the next: what the simulated
    // printer (in this process) and this test keep must not pass for a leak of the port.
    Bytes all;
    testsupport::ResourceSnapshot first;
    for (int part = 0; part < c.parts; ++part) {
        Bytes data = text(c.partBytes, 1000u + part);
        ASSERT_EQ(0, io->write(true, buffer(data), -1)) << "part " << part;
        all.assign(data.begin(), data.end());
        all.insert(all.end(), request.begin(), request.end());

        // Each part ends with a status request whose answer must come back whole.
        io->resetInput();
        MByteBuffer out;
        ASSERT_EQ(static_cast<int>(reply.size()),
                  io->writeRead(true, buffer(request), -1, out, 100, 10000))
            << "part " << part;
        ASSERT_EQ(reply, bytesOf(out)) << "part " << part;
        ASSERT_TRUE(printer.waitForReceived(all.size(), 30000)) << "part " << part;
        ASSERT_TRUE(printer.received() == all)
            << "part " << part << ": received " << printer.receivedCount() << " of "
            << all.size() << " bytes";
        printer.clearRecording();

        if (part == 0) first = testsupport::ResourceSnapshot::take();
    }
    testsupport::ResourceSnapshot last = testsupport::ResourceSnapshot::take();

    // Measured from the end of the first part; the reader threads and this one contend, so Wine
    // may make a few lock events for good meanwhile.
    EXPECT_LE(last.freshHandle, testsupport::handleCeiling(first, c.parts - 1, 4));
    EXPECT_EQ(first.threads, last.threads);
    // Memory may move by a page or two of the allocator, not by what was sent.
    EXPECT_LT(static_cast<long long>(last.privateBytes) - static_cast<long long>(first.privateBytes),
              2ll * 1024 * 1024);
    io->close();
}

INSTANTIATE_TEST_SUITE_P(Lines, Soak,
                         ::testing::Values(SoakCase{"Tcp10MB", false, 20, 512 * 1024},
                                           SoakCase{"Pty1MB", true, 10, 100 * 1024}),
                         [](const ::testing::TestParamInfo<SoakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
