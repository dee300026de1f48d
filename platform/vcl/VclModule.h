// Module-level plumbing of the class library (not for users): this module's instance, its window
// classes, and hidden utility windows.
#pragma once

#include <windows.h>

#include <functional>

#include "Controls.h"

namespace vcl_detail {

// The module (program or DLL) that this copy of the library is linked into.
HINSTANCE ModuleInstance() noexcept;
bool ModuleIsLibrary() noexcept;

// The window class of the library's own controls and forms, registered on first use.
const char* ControlWindowClass(WNDPROC proc);
// The class of a program's hidden application window.
const char* ApplicationWindowClass();

// A hidden message-only window whose messages go to handler (true: handled, Result set). The
// handler must outlive the window. Main thread.
using TUtilHandler = std::function<bool(TMessage& message)>;
HWND AllocateHWnd(TUtilHandler* handler);
void DeallocateHWnd(HWND window) noexcept;

// The hidden window that wakes the main thread for synchronized calls; made on the main thread.
void EnsureSyncWindow() noexcept;

}  // namespace vcl_detail
