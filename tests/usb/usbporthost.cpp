// A module that holds the port code, as the COM server does in the product:
// the tests copy it into folders of their choosing, load it from there and
// open a USB port through it, to see which folder the port takes the USB
// library from.
#include <windows.h>

#include <memory>

#include "mexception.h"
#include "mio.h"
#include "modelinfo.h"
#include "mtrace.h"

namespace {

class NoOwner : public MIOCallbacks {
public:
    int inputData(MIO*, MByteBuffer*, MByteBuffer*, int) override { return 1; }
    int getMessageTimeout() override { return 100; }
};

NoOwner g_owner;
std::unique_ptr<MIO> g_port;

} // namespace

// Opens a USB port on the device id, tracing into traceFolder (ending in a
// backslash). 0 when it opened (it stays open until UsbPortHostClose), else
// the OPOS result code of the failure, or -1.
extern "C" __declspec(dllexport) int UsbPortHostOpen(int deviceId, const wchar_t* traceFolder)
{
    try {
        buildModelRegistry();
        mutil::MRefPtr<mutil::MTrace> trace(new mutil::MTrace(traceFolder));
        trace->open(L"usb");
        mutil::MConfigMap config;
        config[L"IOType"] = L"USB";
        config[L"UsbDevID"] = std::to_wstring(deviceId);
        g_port.reset(MIO::createIO(config, modelRegistry[L"ZEB-M21"], trace));
        g_port->open(&g_owner);
        return 0;
    } catch (mutil::MOposException* e) {
        int code = e->getResultCode();
        delete e;
        g_port.reset();
        return code;
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
    g_port.reset();
    return -1;
}

extern "C" __declspec(dllexport) void UsbPortHostClose()
{
    try {
        if (g_port) g_port->close();
        g_port.reset();
    } catch (mutil::MException* e) {
        delete e;
    } catch (...) {
    }
}
