// HostRecords: the two records that the host lays out and Kestrane reads, and the signatures of
// Kestrane's eight exports, shared by the library and by hosts that load it.
//
// The layouts are fixed byte for byte on 32-bit Windows (checked below). A 64-bit build keeps the
// same declarations: pointers widen to 8 bytes and every field takes its natural alignment.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>

class TApplication;
class TComponent;

// A counted 8-bit text as it crosses modules: the address of its characters, nil for empty.
using PAnsiChars = char*;

// Argument of SetGlobal.
struct THostGlobals {
  TApplication* HostApplication;
  int32_t Reserved;
  int32_t Number[20];      // Number1 .. Number20
  PAnsiChars Text[27];     // Text1 .. Text27
  PAnsiChars Text28;       // never read
  PAnsiChars Text29;
  void* HostRef[3];        // HostRef1 .. HostRef3
  int32_t Number21;
  int32_t Number22;
  VARIANT Variant1;
  VARIANT Variant2;
  BSTR WideText[3];        // WideText1 .. WideText3
  uint8_t Flag;            // 0 false, 1 true
  void* HostObject;        // an object of the host, never used by the library
  uint64_t Quad[4];        // Quad1 .. Quad4, never interpreted
};

// Argument of HMSSetGlobal and ShowForm.
struct THostContext {
  int32_t Reserved;
  TApplication* HostApplication;
  TComponent* FormOwner;
  void* HostObject;        // an object of the host, never used by the library
  HMODULE ResourceModule;  // 0 stands for the program's executable
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(THostGlobals, HostApplication) == 0x000);
static_assert(offsetof(THostGlobals, Reserved) == 0x004);
static_assert(offsetof(THostGlobals, Number) == 0x008);
static_assert(offsetof(THostGlobals, Number[19]) == 0x054);
static_assert(offsetof(THostGlobals, Text) == 0x058);
static_assert(offsetof(THostGlobals, Text[26]) == 0x0C0);
static_assert(offsetof(THostGlobals, Text28) == 0x0C4);
static_assert(offsetof(THostGlobals, Text29) == 0x0C8);
static_assert(offsetof(THostGlobals, HostRef[0]) == 0x0CC);
static_assert(offsetof(THostGlobals, HostRef[1]) == 0x0D0);
static_assert(offsetof(THostGlobals, HostRef[2]) == 0x0D4);
static_assert(offsetof(THostGlobals, Number21) == 0x0D8);
static_assert(offsetof(THostGlobals, Number22) == 0x0DC);
static_assert(offsetof(THostGlobals, Variant1) == 0x0E0);
static_assert(offsetof(THostGlobals, Variant2) == 0x0F0);
static_assert(offsetof(THostGlobals, WideText[0]) == 0x100);
static_assert(offsetof(THostGlobals, WideText[1]) == 0x104);
static_assert(offsetof(THostGlobals, WideText[2]) == 0x108);
static_assert(offsetof(THostGlobals, Flag) == 0x10C);
static_assert(offsetof(THostGlobals, HostObject) == 0x110);
static_assert(offsetof(THostGlobals, Quad[0]) == 0x118);
static_assert(offsetof(THostGlobals, Quad[1]) == 0x120);
static_assert(offsetof(THostGlobals, Quad[2]) == 0x128);
static_assert(offsetof(THostGlobals, Quad[3]) == 0x130);
static_assert(sizeof(THostGlobals) == 0x138);

static_assert(offsetof(THostContext, Reserved) == 0x00);
static_assert(offsetof(THostContext, HostApplication) == 0x04);
static_assert(offsetof(THostContext, FormOwner) == 0x08);
static_assert(offsetof(THostContext, HostObject) == 0x0C);
static_assert(offsetof(THostContext, ResourceModule) == 0x10);
static_assert(sizeof(THostContext) == 0x14);
#elif defined(_WIN64)
static_assert(offsetof(THostGlobals, Text) == 0x060);
static_assert(offsetof(THostGlobals, Variant1) % 8 == 0 && sizeof(VARIANT) == 24);
static_assert(offsetof(THostGlobals, Quad[0]) % 8 == 0);
static_assert(offsetof(THostContext, ResourceModule) == 0x20);
static_assert(sizeof(THostContext) == 0x28);
#endif

// The exports, by ordinal. stdcall: on 32-bit Windows the library removes the arguments. No
// exception leaves any of them.
using THMSvrFreeGlobal = void(__stdcall*)() noexcept;                          // 1
using THMSvrSetGlobal = void(__stdcall*)(void* P) noexcept;                    // 2
using TFreeGlobal = void(__stdcall*)() noexcept;                               // 3
using TSetGlobal = void(__stdcall*)(THostGlobals* P) noexcept;                 // 4
using THMSFreeGlobal = void(__stdcall*)() noexcept;                            // 5
using THMSSetGlobal = void(__stdcall*)(THostContext* C) noexcept;              // 6
// Args: the first of ArgsHigh + 1 contiguous variants; ArgsHigh is -1 for none.
using TDoMessage = bool(__stdcall*)(int32_t MsgCode, const VARIANT* Args, int32_t ArgsHigh) noexcept;  // 7
using TShowForm = void(__stdcall*)(THostContext* C, int32_t FormKind) noexcept;                       // 8

// The form kind that ShowForm acts on: the About box.
constexpr int32_t kFormKindAbout = 1;
