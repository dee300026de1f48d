#include "UnitHostGlobals.h"

#include "ExportGuard.h"
#include "Forms.h"
#include "UnitHostObject.h"

THostGlobals* HostGlobals = nullptr;
TApplication* SavedApplication = nullptr;

int32_t MirrorNumber[22] = {};
AnsiString MirrorText[29];
void* MirrorHostRef[3] = {};
Variant MirrorVariant[2];
WideString MirrorWideText[3];
bool MirrorFlag = false;
uint64_t MirrorQuad[4] = {};

namespace {

// A constant text is copied, any other gains one count; the old mirror text is released after.
void MirrorTextField(AnsiString& mirror, const char* chars) { mirror = AnsiString::FromCharsAddRef(chars); }

void MirrorWideField(WideString& mirror, BSTR raw) {
  const auto* chars = reinterpret_cast<const char16_t*>(raw);
  if (mirror.Raw() == chars) return;
  mirror = WideString::FromRaw(chars);
}

// The previous content is cleared before the copy: a copy that fails leaves the mirror empty,
// holding nothing of the earlier value (no extra reference on an interface).
void MirrorVariantField(Variant& mirror, const VARIANT& raw) {
  mirror.Clear();
  mirror = Variant::CopyOf(&raw);
}

void TakeSettings(const THostGlobals& P) {
  for (int i = 0; i < 20; ++i) MirrorNumber[i] = P.Number[i];
  MirrorNumber[20] = P.Number21;
  MirrorNumber[21] = P.Number22;
  for (int i = 0; i < 27; ++i) MirrorTextField(MirrorText[i], P.Text[i]);
  MirrorTextField(MirrorText[28], P.Text29);
  for (int i = 0; i < 3; ++i) MirrorHostRef[i] = P.HostRef[i];
  MirrorVariantField(MirrorVariant[0], P.Variant1);
  MirrorVariantField(MirrorVariant[1], P.Variant2);
  for (int i = 0; i < 3; ++i) MirrorWideField(MirrorWideText[i], P.WideText[i]);
  MirrorFlag = P.Flag != 0;
  for (int i = 0; i < 4; ++i) MirrorQuad[i] = P.Quad[i];
  SharedHostObject = P.HostObject;
}

}  // namespace

void __stdcall SetGlobal(THostGlobals* P) noexcept {
  GuardExport([P] {
    HostGlobals = P;
    // A second SetGlobal without FreeGlobal must not lose the library's own object: the unload
    // would then tear down the host's.
    if (!SavedApplication) SavedApplication = Application;
    Application = P->HostApplication;
    TakeSettings(*P);
  });
}

void __stdcall FreeGlobal() noexcept {
  GuardExport([] {
    SharedHostObject = nullptr;
    for (void*& ref : MirrorHostRef) ref = nullptr;
    ReturnAdoptedApplication();
  });
}

void ReturnAdoptedApplication() noexcept {
  // Without a SetGlobal there is nothing to hand back, and Application stays the library's own.
  if (!SavedApplication) return;
  Application = SavedApplication;
  SavedApplication = nullptr;
}
