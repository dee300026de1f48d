// A library that links the class library, as a plug-in does: it has an Application of its own.
#include <windows.h>

#include "Forms.h"

extern "C" __declspec(dllexport) TApplication* __stdcall VclTestDllApplication() { return Application; }

extern "C" __declspec(dllexport) void __stdcall VclTestDllSetApplication(TApplication* application) {
  Application = application;
}
