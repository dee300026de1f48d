// UnitSvrGlobal: the server binding, one pointer that the host hands over and takes back.
#pragma once

// What the host gave to HMSvrSetGlobal; never read by the library.
extern void* ServerGlobals;

extern "C" {
void __stdcall HMSvrSetGlobal(void* P) noexcept;
void __stdcall HMSvrFreeGlobal() noexcept;
}
