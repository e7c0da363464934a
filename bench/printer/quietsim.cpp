// The simulated printer of the receipt benchmark as a process of its own, so that its work is
// not counted as the driver's: serves one printer on a loopback address until it is killed, and
// writes nothing (a log line per command would make the printer, not the driver, the bottleneck).
//
// Usage: printer_receipt_bench_sim.exe MODEL ADDRESS
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "printersim.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: printer_receipt_bench_sim MODEL ADDRESS\n");
        return 2;
    }
    try {
        printersim::Printer printer(argv[1]);
        printersim::TcpServer tcp(printer, std::string(argv[2]));
        for (;;) {
            Sleep(1000);
            // What it received is not looked at: let it go.
            printer.clearRecording();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "printer_receipt_bench_sim: %s\n", e.what());
        return 1;
    }
}
