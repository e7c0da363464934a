// A library that only carries a version resource: the stand-in for the installed service
// library whose version the About page shows.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
