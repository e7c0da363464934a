// The configuration program. Its window, pages and dialogs come with the configuration layer;
// until then the program holds only its entry point.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return 0; }
