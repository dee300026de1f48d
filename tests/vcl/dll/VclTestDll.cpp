// A library that links the class library, as a plug-in does: it has an Application of its own.
#include <windows.h>

#include "Forms.h"

extern "C" __declspec(dllexport) TApplication* __stdcall VclTestDllApplication() { return Application; }

extern "C" __declspec(dllexport) void __stdcall VclTestDllSetApplication(TApplication* application) {
  Application = application;
}

// Lends a window to the object that the library holds, as a host lends its application window.
extern "C" __declspec(dllexport) void __stdcall VclTestDllLendWindow(HWND window) { Application->SetHandle(window); }
