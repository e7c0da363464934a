// The port factory and the settings each port reads.
#include <gtest/gtest.h>

#include <memory>

#include "iotest.h"
#include "mioethernet.h"
#include "miors232.h"
#include "opos.h"

using namespace iotest;

namespace {

// One port configuration that createIO must refuse. The name becomes the instance's suffix, so it
// must be unique and a valid test name. The values are the entries, and resultCode and message are
// the expected error.
struct BadEntry {
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    int resultCode;
    const char* message;
};

class CreateIOFailure : public ::testing::TestWithParam<BadEntry> {};

// The port is made inside the lambda so that the unique_ptr deletes it if createIO returns. If
// nothing is raised, resultCodeOf yields 0 and leaves the message empty, so an accepted entry
// fails both expectations.
TEST_P(CreateIOFailure, RaisesTheEntrysError)
{
    Trace t;
    const BadEntry& entry = GetParam();
    std::string message;
    int code = resultCodeOf(
        [&] { std::unique_ptr<MIO> io(MIO::createIO(config(entry.values), model(), t.trace)); },
        &message);
    EXPECT_EQ(entry.resultCode, code);
    EXPECT_EQ(entry.message, message);
}

// The messages are compared as whole strings. The entries show that IOType is case-sensitive
// ("rs232" is refused), that a parallel entry without IOPort is reported as port 0, and that a
// port text such as COM1 is refused while 0x0C is accepted.
INSTANTIATE_TEST_SUITE_P(
    Entries, CreateIOFailure,
    ::testing::Values(
        BadEntry{"NoType", {{L"IOPort", L"1"}}, 104, "Missing OPOS configuration entry: IOType"},
        BadEntry{"TypeInLowerCase", {{L"IOType", L"rs232"}, {L"IOPort", L"1"}}, 104,
                 "Invalid IO class type"},
        BadEntry{"ParallelPort5", {{L"IOType", L"Parallel"}, {L"IOPort", L"5"}}, 104,
                 "Invalid configData: ioPort <5>; must be between 1 and 4"},
        BadEntry{"ParallelWithoutPort", {{L"IOType", L"Parallel"}}, 104,
                 "Invalid configData: ioPort <0>; must be between 1 and 4"},
        BadEntry{"UsbIdText", {{L"IOType", L"USB"}, {L"UsbDevID", L"first"}}, 104,
                 "Missing or invalid OPOS configuration entry: UsbDevID"},
        BadEntry{"PortZero", {{L"IOType", L"RS232"}, {L"IOPort", L"0"}}, 104,
                 "Invalid ioPort <0>: Must be between 1 and 40"},
        BadEntry{"PortText", {{L"IOType", L"RS232"}, {L"IOPort", L"COM1"}}, 104,
                 "Invalid ioPort <COM1>: Must be between 1 and 40"},
        BadEntry{"Port41", {{L"IOType", L"RS232"}, {L"IOPort", L"41"}}, 104,
                 "Invalid ioPort <41>: Must be between 1 and 40"},
        BadEntry{"SlowBaud", {{L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"BaudRate", L"4800"}},
                 104, "Invalid baudRate 4800: Must be at least 9600"},
        BadEntry{"BaudText", {{L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"BaudRate", L"fast"}},
                 104, "Missing or invalid OPOS configuration entry: BaudRate"},
        BadEntry{"SixBits", {{L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"DataBits", L"6"}}, 104,
                 "Invalid dataBits 6: Must be 7 or 8"},
        BadEntry{"MarkParity", {{L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"Parity", L"Mark"}},
                 104, "Invalid parity <Mark>: Must begin with N, E, or O"},
        BadEntry{"ThreeStopBits",
                 {{L"IOType", L"RS232"}, {L"IOPort", L"1"}, {L"StopBits", L"3"}}, 104,
                 "Invalid stopBits 3: Must be 1 or 2"},
        BadEntry{"NoAddress", {{L"IOType", L"Ethernet"}}, 104,
                 "Missing OPOS configuration entry: EthIPAddr"},
        BadEntry{"Octet256", {{L"IOType", L"Ethernet"}, {L"EthIPAddr", L"192.168.1.256"}}, 104,
                 "Invalid ethIpAddr <192.168.1.256>"},
        BadEntry{"ThreeNumbers", {{L"IOType", L"Ethernet"}, {L"EthIPAddr", L"192.168.1"}}, 104,
                 "Invalid ethIpAddr <192.168.1>"}),
    [](const ::testing::TestParamInfo<BadEntry>& info) { return std::string(info.param.name); });

// model() returns one static Model_M21 shared by every test, so the support flag is put back
// before any expectation runs. resultCodeOf catches the exception, so the restore is reached even
// when createIO raises.
TEST(CreateIO, RefusesATypeTheModelDoesNotOffer)
{
    Trace t;
    ModelInfo* m = model();
    int saved = m->portSupport[MIO::TYPE_ETHERNET];
    m->portSupport[MIO::TYPE_ETHERNET] = 0;
    std::string message;
    int code = resultCodeOf(
        [&] { std::unique_ptr<MIO> io(MIO::createIO(ethernetConfig(2), m, t.trace)); }, &message);
    m->portSupport[MIO::TYPE_ETHERNET] = saved;
    EXPECT_EQ(104, code);
    EXPECT_EQ("Printer doesn't support IO class type", message);
}

// IOPort "0x0C" is read as 12, while getIOPort still returns the text as written. Parity "even" is
// accepted because only its first letter is checked. Even parity adds a bit, so 11 bits at 9600
// baud give 1145.8, truncated to 1145.
TEST(CreateIO, SerialPortWithItsSettings)
{
    Trace t;
    std::unique_ptr<MIO> io(MIO::createIO(
        config({{L"IOType", L"RS232"}, {L"IOPort", L"0x0C"}, {L"Parity", L"even"}}), model(),
        t.trace));
    auto* serial = dynamic_cast<MIORS232*>(io.get());
    ASSERT_NE(nullptr, serial);
    EXPECT_EQ(L"RS232(12)", io->getDisplayName());
    EXPECT_EQ(12, io->getPortNumber());
    EXPECT_EQ(L"RS232", io->getIOType());
    EXPECT_EQ(L"0x0C", io->getIOPort());
    EXPECT_EQ(model()->portSupport[MIO::TYPE_RS232], io->getSupportFlags());
    EXPECT_FALSE(io->isOpen());
    // 9600 baud, 8 data bits, even parity, 1 stop bit: 11 bits a character.
    EXPECT_EQ(1145, serial->getCharacterTime());
}

// With only type and port given, the character time is 1041, which fits 10 bits at 9600 baud. For
// 1000 bytes the timeout is 2000 + 1000 * 1041 * 5 / 1000 = 7205. For 4096 bytes it is 2000 +
// 21319 = 23319, truncated by integer division.
TEST(CreateIO, SerialWriteTimeoutIsFiveTimesTheLineTimePlusTwoSeconds)
{
    Trace t;
    std::unique_ptr<MIO> io(MIO::createIO(serialConfig(1), model(), t.trace));
    auto* serial = dynamic_cast<MIORS232*>(io.get());
    ASSERT_NE(nullptr, serial);
    EXPECT_EQ(1041, serial->getCharacterTime());
    EXPECT_EQ(7205, serial->defaultWriteTimeout(1000));
    EXPECT_EQ(2000 + 4096 * 1041 * 5 / 1000, serial->defaultWriteTimeout(4096));
}

// The octets are read as decimal despite the leading zeros: "010" gives 10, not 8. The display
// name shows the address without them, and a newly made port starts in STATE_CLOSED.
TEST(CreateIO, EthernetAddressWithLeadingZeros)
{
    Trace t;
    std::unique_ptr<MIO> io(MIO::createIO(
        config({{L"IOType", L"Ethernet"}, {L"EthIPAddr", L"192.168.001.010"}}), model(), t.trace));
    auto* eth = dynamic_cast<MIOEthernet*>(io.get());
    ASSERT_NE(nullptr, eth);
    EXPECT_EQ(L"Ethernet(192.168.1.10)", io->getDisplayName());
    const unsigned char expected[4] = {192, 168, 1, 10};
    EXPECT_EQ(0, memcmp(expected, eth->getAddress(), 4));
    EXPECT_EQ(MIOEthernet::STATE_CLOSED, eth->getState());
}

// The port is created but never opened. On a closed port, write returns -2 and read returns -1,
// which tells the two failures apart without raising.
TEST(CreateIO, ClosedPortNeitherWritesNorReads)
{
    Trace t;
    std::unique_ptr<MIO> io(MIO::createIO(ethernetConfig(2), model(), t.trace));
    MByteBuffer data(Bytes{1, 2, 3}.data(), 3);
    MByteBuffer out;
    EXPECT_EQ(-2, io->write(false, data, 1000));
    EXPECT_EQ(-1, io->read(out, 10, 0));
    io->close();  // closing a closed port only traces
    EXPECT_FALSE(io->isOpen());
}

}  // namespace
