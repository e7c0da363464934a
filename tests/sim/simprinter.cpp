// simprinter: serves one simulated printer until it is killed, and logs what it receives,
// decoded into commands, and what it sends.
//
//   simprinter --model ZEB-M21 --address 127.0.0.5 [--port 9100] [--com 3]
//              [--drawer 1|2] [--drawer-open-high] [--drawer-start open|closed]
//              [--drawer-autoclose <ms>] [--record <file>]
//
// It logs every line to the host that opens or closes. With --record, every byte received so far
// is written to <file> each time the last open line closes (a script that sees "line closed, 0
// open" in the log can read a complete recording).
//
// The cash drawer on the kick-out connector:
//   --drawer 1|2             the connector it hangs on, as the drawer entry's "Drawer" value
//                            (ESC p 0 or ESC p 1 opens it); default 1
//   --drawer-open-high       an open drawer drives the connector level high (the entry's
//                            "OpenIfPinHigh" True); by default an open drawer reads as a clear bit
//   --drawer-start open|closed   its state at the start; default open (the level starts low)
//   --drawer-autoclose <ms>  after a pulse the drawer closes by itself that much later; by default
//                            it stays open until scripted closed
// The eight-byte models (ZOK-D20, ZOK-D10) do not report the connector level.
//
// Lines on standard input script the printer while it runs (one per line):
//   cover|nearend|empty|cutter|unrecoverable|autorecover|jam|drawer|offline|feed|voltage|
//   presenter|autopaper|match  on|off      (drawer on|off: the connector level itself)
//   drawer open|closed   autoclose <ms> (-1: none)
//   power on|off   silent on|off   reading on|off   echo on|off   delay <ms>
//   garbage <count>   send <hex bytes>   drop   reset   refuse on|off
#include "printersim.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>

using namespace printersim;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: simprinter --model KEY [--address 127.0.0.N] [--port P] [--com N]\n"
                 "                  [--drawer 1|2] [--drawer-open-high] [--drawer-start open|closed]\n"
                 "                  [--drawer-autoclose MS] [--record FILE]\n"
                 "models:");
    for (const auto& m : models()) std::fprintf(stderr, " %s", m.key.c_str());
    std::fprintf(stderr, "\n");
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool* conditionFlag(Condition& c, const std::string& name) {
    struct Named {
        const char* name;
        bool Condition::*flag;
    };
    static const Named all[] = {
        {"cover", &Condition::coverOpen},        {"nearend", &Condition::paperNearEnd},
        {"empty", &Condition::paperEmpty},       {"cutter", &Condition::cutterError},
        {"unrecoverable", &Condition::unrecoverableError},
        {"autorecover", &Condition::autoRecoverableError},
        {"jam", &Condition::paperJam},           {"drawer", &Condition::drawerPin},
        {"offline", &Condition::offLine},        {"feed", &Condition::feedButton},
        {"voltage", &Condition::voltageError},   {"presenter", &Condition::presenterJam},
        {"autopaper", &Condition::autoPaperOn},  {"match", &Condition::paperMatch},
    };
    for (const auto& n : all)
        if (name == n.name) return &(c.*(n.flag));
    return nullptr;
}

Bytes parseHex(std::istream& in) {
    Bytes b;
    std::string tok;
    while (in >> tok) b.push_back(static_cast<std::uint8_t>(std::stoul(tok, nullptr, 16)));
    return b;
}

// One scripting line; false when it is not understood.
bool script(const std::string& line, Printer& printer, TcpServer* tcp) {
    std::istringstream in(line);
    std::string word, arg;
    if (!(in >> word)) return true;
    in >> arg;
    const bool on = arg == "on" || arg == "1";
    Condition c = printer.condition();
    if (word == "drawer" && (arg == "open" || arg == "closed")) {
        printer.setDrawerOpen(arg == "open");
    } else if (word == "autoclose") {
        DrawerSetup d = printer.drawer();
        d.autoCloseMs = std::atoi(arg.c_str());
        printer.setDrawer(d);
    } else if (bool* flag = conditionFlag(c, word)) {
        *flag = on;
        printer.setCondition(c);
    } else if (word == "power") {
        printer.setPowered(on);
    } else if (word == "silent") {
        printer.setSilent(on);
    } else if (word == "reading") {
        printer.setReading(on);
    } else if (word == "echo") {
        printer.setEcho(on);
    } else if (word == "delay") {
        printer.setReplyDelay(std::atoi(arg.c_str()));
    } else if (word == "garbage") {
        printer.sendGarbage(static_cast<std::size_t>(std::atoi(arg.c_str())));
    } else if (word == "send") {
        std::istringstream rest(line.substr(line.find("send") + 4));
        printer.send(parseHex(rest));
    } else if (word == "drop" && tcp) {
        tcp->drop(false);
    } else if (word == "reset" && tcp) {
        tcp->drop(true);
    } else if (word == "refuse" && tcp) {
        tcp->refuse(on);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string modelKey, address = "127.0.0.2", drawerStart, recordFile;
        int port = 9100, com = 0;
        DrawerSetup drawer;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
                return argv[++i];
            };
            if (a == "--model") modelKey = value();
            else if (a == "--address") address = value();
            else if (a == "--port") port = std::stoi(value());
            else if (a == "--com") com = std::stoi(value());
            else if (a == "--drawer") drawer.connector = std::stoi(value()) == 2 ? 1 : 0;
            else if (a == "--drawer-open-high") drawer.openPinHigh = true;
            else if (a == "--drawer-start") drawerStart = value();
            else if (a == "--drawer-autoclose") drawer.autoCloseMs = std::stoi(value());
            else if (a == "--record") recordFile = value();
            else {
                usage();
                return 2;
            }
        }
        if (modelKey.empty() || (!drawerStart.empty() && drawerStart != "open" && drawerStart != "closed")) {
            usage();
            return 2;
        }

        Printer printer(modelKey);
        printer.setDrawer(drawer);
        printer.setDrawerOpen(drawerStart != "closed");
        const auto start = Clock::now();
        std::mutex out;
        printer.setObserver(
            [&](const Command& c) {
                std::lock_guard<std::mutex> lock(out);
                if (c.dataEnd > c.dataBegin && c.name.rfind("TEXT ", 0) != 0)
                    std::printf("%10.3f < %s [%u data bytes]\n", seconds(start), c.name.c_str(),
                                unsigned(c.dataEnd - c.dataBegin));
                else
                    std::printf("%10.3f < %s\n", seconds(start), c.name.c_str());
                std::fflush(stdout);
            },
            [&](const Bytes& b) {
                std::lock_guard<std::mutex> lock(out);
                std::printf("%10.3f > %s\n", seconds(start),
                            b.size() <= 32 ? hex(b).c_str() : (std::to_string(b.size()) + " bytes").c_str());
                std::fflush(stdout);
            });
        printer.setDrawerObserver([&](bool open) {
            std::lock_guard<std::mutex> lock(out);
            std::printf("%10.3f   drawer %s\n", seconds(start), open ? "open" : "closed");
            std::fflush(stdout);
        });

        std::unique_ptr<TcpServer> tcp;
        if (!address.empty() && address != "none") tcp = std::make_unique<TcpServer>(printer, address, port);
        std::unique_ptr<SerialPty> serial;
        if (com > 0) serial = std::make_unique<SerialPty>(printer, com);

        std::printf("simprinter: %s (family %s)", printer.model().key.c_str(), familyName(printer.family()));
        if (tcp) std::printf(" on %s:%d", tcp->address().c_str(), tcp->port());
        if (serial) std::printf(" on COM%d", com);
        std::printf(", drawer on connector %d, %s, open level %s\n", drawer.connector + 1,
                    printer.drawerOpen() ? "open" : "closed", drawer.openPinHigh ? "high" : "low");
        std::fflush(stdout);

        // Lines opening and closing, seen by polling: the engine calls nobody back for them.
        std::thread watcher([&] {
            int open = 0, connections = 0;
            for (;;) {
                const int nowConnections = printer.connectionCount();
                const int nowOpen = printer.openLines();
                if (nowConnections != connections || nowOpen != open) {
                    // A line that opened and closed between two looks shows as a close.
                    const bool closed = nowOpen < open || (nowConnections > connections && nowOpen <= open);
                    std::size_t recorded = 0;
                    if (closed && nowOpen == 0 && !recordFile.empty()) {
                        const Bytes bytes = printer.received();
                        std::ofstream f(recordFile, std::ios::binary | std::ios::trunc);
                        f.write(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::streamsize>(bytes.size()));
                        recorded = f ? bytes.size() : 0;
                        if (!f) std::fprintf(stderr, "simprinter: cannot write %s\n", recordFile.c_str());
                    }
                    std::lock_guard<std::mutex> lock(out);
                    std::printf("%10.3f   line %s, %d open", seconds(start), closed ? "closed" : "opened", nowOpen);
                    if (closed && nowOpen == 0 && !recordFile.empty())
                        std::printf(", %u bytes recorded", static_cast<unsigned>(recorded));
                    std::printf("\n");
                    std::fflush(stdout);
                    connections = nowConnections;
                    open = nowOpen;
                }
                Sleep(20);
            }
        });
        watcher.detach();

        std::string line;
        while (std::getline(std::cin, line)) {
            if (!script(line, printer, tcp.get())) std::fprintf(stderr, "simprinter: not understood: %s\n", line.c_str());
        }
        // No more scripting: serve until killed.
        for (;;) Sleep(60000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simprinter: %s\n", e.what());
        return 1;
    }
}
