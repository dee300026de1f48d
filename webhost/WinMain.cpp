// Pellisor.exe: the program's entry hands over to the main block.
#include <windows.h>

#include "Pellisor.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return PellisorMain(); }
