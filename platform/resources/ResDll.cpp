// A resource library has no code of its own beyond the entry that the loader calls.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
