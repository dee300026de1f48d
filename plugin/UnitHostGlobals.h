// UnitHostGlobals: SetGlobal and FreeGlobal, which adopt the host's application object and hand it
// back, and the settings mirror: the library's own copies of what THostGlobals holds. The mirror
// lives until the library is unloaded; nothing in the library reads it.
#pragma once

#include <cstdint>

#include "AnsiString.h"
#include "HostRecords.h"
#include "Variant.h"
#include "WideString.h"

// The record last given to SetGlobal; never cleared and not read again.
extern THostGlobals* HostGlobals;
// The library's own application object while the host's is adopted, nil otherwise.
extern TApplication* SavedApplication;

// The settings mirror, one entry per field that SetGlobal takes in.
extern int32_t MirrorNumber[22];     // Number1 .. Number22
extern AnsiString MirrorText[29];    // Text1 .. Text29; MirrorText[27] (Text28) is never assigned
extern void* MirrorHostRef[3];       // HostRef1 .. HostRef3
extern Variant MirrorVariant[2];     // Variant1, Variant2
extern WideString MirrorWideText[3]; // WideText1 .. WideText3
extern bool MirrorFlag;
extern uint64_t MirrorQuad[4];       // Quad1 .. Quad4

extern "C" {
// Main thread of the host, like every export.
void __stdcall SetGlobal(THostGlobals* P) noexcept;
void __stdcall FreeGlobal() noexcept;
}

// At unload, before the class library tears down its application object: when the host's object
// is still adopted, put the library's own back, so that the teardown never frees the host's.
void ReturnAdoptedApplication() noexcept;
