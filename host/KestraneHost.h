// KestraneHost: the host's side of the plug-in library Kestrane. Loads Kestrane.dll, binds its
// eight exports, fills the records that the library reads from values that the host owns, and
// shows the About box. Main thread only, like every export of the library.
#pragma once

#include <windows.h>

#include <memory>

#include "../plugin/HostRecords.h"
#include "AnsiString.h"
#include "Variant.h"
#include "WideString.h"

// Kestrane.dll while loaded, with its exports. The caller pairs each set-up export with its release
// export before this object unloads the library.
class TKestraneLibrary {
 public:
  // Raises Exception when the library or one of its exports is missing.
  explicit TKestraneLibrary(const char* path = "Kestrane.dll");
  TKestraneLibrary(const TKestraneLibrary&) = delete;
  TKestraneLibrary& operator=(const TKestraneLibrary&) = delete;
  ~TKestraneLibrary();

  HMODULE Module() const noexcept { return module_; }

  // The exports, bound by name.
  THMSvrFreeGlobal HMSvrFreeGlobal = nullptr;
  THMSvrSetGlobal HMSvrSetGlobal = nullptr;
  TFreeGlobal FreeGlobal = nullptr;
  TSetGlobal SetGlobal = nullptr;
  THMSFreeGlobal HMSFreeGlobal = nullptr;
  THMSSetGlobal HMSSetGlobal = nullptr;
  TDoMessage DoMessage = nullptr;
  TShowForm ShowForm = nullptr;

 private:
  HMODULE module_ = nullptr;
};

// The values behind a THostGlobals: the record points into them, so they must outlive every use
// of the record by the library (until FreeGlobal).
struct THostSettings {
  TApplication* HostApplication = nullptr;
  void* HostObject = nullptr;
  int32_t Number[22] = {};  // Number1 .. Number22
  AnsiString Text[29];      // Text1 .. Text29 (Text28 is handed over but never read)
  void* HostRef[3] = {};
  Variant Variants[2];
  WideString WideText[3];
  bool Flag = false;
  uint64_t Quad[4] = {};

  // The record as the library reads it; the texts, wide texts and variants are the ones held
  // here, not copies.
  THostGlobals Record() const;
};

// Shows Kestrane's About box over the host's application, as a host does from its Help menu:
// loads the library, adopts `application` with a few sample settings, shows the box modally with
// the bitmaps of `resourceModule` (0: the program itself), then releases and unloads the library.
// Raises Exception when the library cannot be loaded.
void ShowKestraneAbout(TApplication* application, TComponent* owner, HMODULE resourceModule);
