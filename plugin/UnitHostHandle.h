// UnitHostHandle: HMSSetGlobal and HMSFreeGlobal, which lend the host's application window to the
// application object that the library holds and take it back. No variables of its own.
#pragma once

#include "HostRecords.h"

extern "C" {
// Main thread of the host, like every export.
void __stdcall HMSSetGlobal(THostContext* C) noexcept;
void __stdcall HMSFreeGlobal() noexcept;
}

// At unload, after the host's application object has been handed back: the library's own object
// lets go of a host window that it still borrows, so that its teardown never hides the host's
// pop-up windows.
void ReturnBorrowedWindow() noexcept;
