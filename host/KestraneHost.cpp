/*
 * Loads Kestrane.dll, binds its exports by name, copies the host's settings into the flat record
 * that the library reads, and shows the About box. The library object owns the module.
 * ShowKestraneAbout keeps the settings and the record on its own stack, so they stay alive from
 * SetGlobal through ShowForm to FreeGlobal, and the library is unloaded only when that function
 * leaves.
 */
#include "KestraneHost.h"

#include <cstring>

#include "Exception.h"
#include "Forms.h"

namespace {

template <class T>
void Bind(HMODULE module, const char* name, T& function) {
  // GetProcAddress gives a generic procedure pointer; casting through void* turns it into the
  // export's own pointer type T. A missing export gives null, which raises an Exception naming
  // that export.
  function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!function) throw Exception(AnsiString("Kestrane.dll lacks the export ") + name);
}

}  // namespace

TKestraneLibrary::TKestraneLibrary(const char* path) {
  module_ = LoadLibraryA(path);
  if (!module_) throw Exception(AnsiString("Cannot load ") + path);
  // A constructor that throws runs no destructor, so a failed bind must free the module here
  // before passing the exception on.
  try {
    Bind(module_, "HMSvrFreeGlobal", HMSvrFreeGlobal);
    Bind(module_, "HMSvrSetGlobal", HMSvrSetGlobal);
    Bind(module_, "FreeGlobal", FreeGlobal);
    Bind(module_, "SetGlobal", SetGlobal);
    Bind(module_, "HMSFreeGlobal", HMSFreeGlobal);
    Bind(module_, "HMSSetGlobal", HMSSetGlobal);
    Bind(module_, "DoMessage", DoMessage);
    Bind(module_, "ShowForm", ShowForm);
  } catch (...) {
    FreeLibrary(module_);
    throw;
  }
}

TKestraneLibrary::~TKestraneLibrary() {
  if (module_) FreeLibrary(module_);
}

THostGlobals THostSettings::Record() const {
  THostGlobals record;
  // Zeroing first leaves every field and padding byte that is not set below at zero.
  std::memset(&record, 0, sizeof record);
  record.HostApplication = HostApplication;
  for (int i = 0; i < 20; ++i) record.Number[i] = Number[i];
  record.Number21 = Number[20];
  record.Number22 = Number[21];
  // The record holds raw pointers into this object's AnsiStrings, so reassigning or freeing those
  // strings while the library holds the record changes what it reads.
  for (int i = 0; i < 27; ++i) record.Text[i] = const_cast<char*>(Text[i].RawChars());
  record.Text28 = const_cast<char*>(Text[27].RawChars());
  record.Text29 = const_cast<char*>(Text[28].RawChars());
  for (int i = 0; i < 3; ++i) record.HostRef[i] = HostRef[i];
  // The record's variants are these very variants, seen in the system layout; not copies.
  std::memcpy(&record.Variant1, Variants[0].Raw(), sizeof(VARIANT));
  std::memcpy(&record.Variant2, Variants[1].Raw(), sizeof(VARIANT));
  for (int i = 0; i < 3; ++i) record.WideText[i] = WideText[i].Bstr();
  record.Flag = Flag ? 1 : 0;
  record.HostObject = HostObject;
  for (int i = 0; i < 4; ++i) record.Quad[i] = Quad[i];
  return record;
}

void ShowKestraneAbout(TApplication* application, TComponent* owner, HMODULE resourceModule) {
  TKestraneLibrary library;

  THostSettings settings;
  settings.HostApplication = application;
  settings.Text[0] = "HostSim";
  settings.Text[1] = application->Title();
  settings.WideText[0] = WideString(u"HostSim");
  settings.Variants[0] = Variant(int32_t{1});
  settings.Flag = true;
  THostGlobals globals = settings.Record();

  THostContext context{};
  context.HostApplication = application;
  context.FormOwner = owner;
  context.ResourceModule = resourceModule;

  // SetGlobal comes before ShowForm and FreeGlobal after it; settings and globals are still in
  // scope at that point, because the record points into them.
  library.SetGlobal(&globals);
  library.ShowForm(&context, kFormKindAbout);
  library.FreeGlobal();
}
