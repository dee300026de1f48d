/*
 * Keeps the pointer the host hands over, cleared again on release.
 */
#include "UnitSvrGlobal.h"

void* ServerGlobals = nullptr;

void __stdcall HMSvrSetGlobal(void* P) noexcept { ServerGlobals = P; }

void __stdcall HMSvrFreeGlobal() noexcept { ServerGlobals = nullptr; }
