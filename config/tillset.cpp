// Tillset: sets up the registry entries of the receipt printers and cash drawers.
#include <windows.h>

#include "frame.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand)
{
    try {
        tillset::setInstance(instance);
        tillset::CMainFrame frame;
        if (!tillset::initInstance(frame, showCommand)) return 0;
        return tillset::runMessageLoop(frame);
    } catch (...) {
        return 1;
    }
}
