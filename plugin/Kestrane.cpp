// Kestrane: the host's plug-in library. Its exports (Kestrane.def, by name and ordinal):
//   1 HMSvrFreeGlobal  2 HMSvrSetGlobal  (UnitSvrGlobal)
//   3 FreeGlobal       4 SetGlobal       (UnitHostGlobals)
//   5 HMSFreeGlobal    6 HMSSetGlobal    (UnitHostHandle)
//   7 DoMessage        8 ShowForm        (here)
// All stdcall, all on the host's main thread; no exception leaves any of them.
#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "ExportGuard.h"
#include "HostRecords.h"
#include "UnitAbout.h"
#include "UnitHostGlobals.h"
#include "UnitHostHandle.h"
#include "UnitSvrGlobal.h"

extern "C" {
void __stdcall ShowForm(THostContext* C, int32_t FormKind) noexcept;
bool __stdcall DoMessage(int32_t MsgCode, const VARIANT* Args, int32_t ArgsHigh) noexcept;
}

void __stdcall ShowForm(THostContext* C, int32_t FormKind) noexcept {
  if (FormKind != kFormKindAbout) return;
  GuardExport([C] {
    // Declared first so that it runs last: the form is freed, then FormAbout is nil again, also
    // when creating or showing the form failed.
    struct ClearFormAbout {
      ~ClearFormAbout() { FormAbout = nullptr; }
    } clearFormAbout;
    TOwnedPtr<TFormAbout> form(NewForm<TFormAbout>(C->FormOwner));
    FormAbout = form.get();
    form->ResourceModule = C->ResourceModule;
    form->ShowModal();
  });
}

bool __stdcall DoMessage(int32_t, const VARIANT*, int32_t) noexcept { return true; }

// Each export has exactly the type that hosts call it through. On 32-bit Windows this holds the
// calling convention too: the .def file binds names only, and the linker's stdcall fix-up would
// export a cdecl function under the same name without a word.
static_assert(std::is_same_v<decltype(&HMSvrFreeGlobal), THMSvrFreeGlobal>);
static_assert(std::is_same_v<decltype(&HMSvrSetGlobal), THMSvrSetGlobal>);
static_assert(std::is_same_v<decltype(&FreeGlobal), TFreeGlobal>);
static_assert(std::is_same_v<decltype(&SetGlobal), TSetGlobal>);
static_assert(std::is_same_v<decltype(&HMSFreeGlobal), THMSFreeGlobal>);
static_assert(std::is_same_v<decltype(&HMSSetGlobal), THMSSetGlobal>);
static_assert(std::is_same_v<decltype(&DoMessage), TDoMessage>);
static_assert(std::is_same_v<decltype(&ShowForm), TShowForm>);

// The run-time's teardown (the class library's application object, the settings mirror) runs after
// this entry returns from DLL_PROCESS_DETACH. By then the library holds its own application object
// again, without a borrowed window, even when the host skipped FreeGlobal or HMSFreeGlobal: the
// teardown must never reach the host's objects or hide the host's windows.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    ReturnAdoptedApplication();
    ReturnBorrowedWindow();
  }
  return TRUE;
}
