// OposPrinter: the status words that the shared device hands to its printer.
//
// They arrive on the port reader's message thread or on a thread that asked the printer for its
// status (the poller, an initialisation), under the device's status lock, which the object takes
// too when it leaves the device: no word reaches an object that is gone. Nothing here may wait
// for the device lock or for input.
#include "oposprinter.h"

int OposPrinter::processPrintStatus(PrinterStatus&, PrinterStatus&)
{
    // Words count only while the device is enabled or being enabled; the device then keeps its
    // previous last status.
    if (!m_deviceEnabled && !m_enabling) return 0;
    return 1;
}
