#include "UnitHostHandle.h"

#include "ExportGuard.h"
#include "Forms.h"
#include "UnitHostObject.h"

void __stdcall HMSSetGlobal(THostContext* C) noexcept {
  GuardExport([C] {
    Application->SetHandle(C->HostApplication->Handle());
    SharedHostObject = C->HostObject;
  });
}

void __stdcall HMSFreeGlobal() noexcept {
  GuardExport([] {
    SharedHostObject = nullptr;
    Application->SetHandle(nullptr);
  });
}

void ReturnBorrowedWindow() noexcept {
  // The library's own object has no window of its own: any handle it holds is the host's.
  GuardExport([] {
    if (Application && !Application->OwnsWindow() && Application->Handle()) Application->SetHandle(nullptr);
  });
}
