// A resource library of sample About-box bitmaps: no code beyond the loader's entry.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
