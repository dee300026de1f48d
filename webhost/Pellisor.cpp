#include "Pellisor.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

#include "CefApplication.h"
#include "Forms.h"
#include "TWUnitFormCEF.h"
#include "UnitCEFNativeMsg.h"
#include "UnitDebugLog.h"
#include "PellisorSettings.h"

namespace {

// Only the letters a to z change, as the system's upper-casing of file names does here.
AnsiString UpperAscii(const AnsiString& text) {
  AnsiString result = text;
  if (result.IsEmpty()) return result;
  char* p = result.Unique();
  for (int i = 0; i < result.Length(); ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
  return result;
}

AnsiString OwnFileName() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string_view full(path, n);
  size_t slash = full.find_last_of("\\/");
  return AnsiString(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

}  // namespace

bool IsStartedByExplorer(const AnsiString& OwnName, const std::vector<TProcessEntry>& Entries) {
  const AnsiString explorer = "EXPLORER.EXE";
  const AnsiString own = UpperAscii(OwnName);
  uint32_t explorerId = 0;
  uint32_t parentId = 0;
  for (const TProcessEntry& entry : Entries) {
    const AnsiString name = UpperAscii(entry.ExeFile);
    if (name == explorer) explorerId = entry.ProcessID;
    if (name == own) parentId = entry.ParentProcessID;
  }
  return explorerId == parentId;
}

namespace {

std::vector<TProcessEntry> ProcessSnapshot() {
  std::vector<TProcessEntry> entries;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
      entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, AnsiString(entry.szExeFile)});
    CloseHandle(snapshot);
  }
  return entries;
}

uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A handle that is signalled from the start: the host ended before Pellisor looked.
HANDLE HostAlreadyEnded() { return CreateEventA(nullptr, TRUE, TRUE, nullptr); }

}  // namespace

bool IsStartedByExplorer() { return IsStartedByExplorer(OwnFileName(), ProcessSnapshot()); }

HANDLE OpenHostProcess() {
  uint32_t parentId = 0;
  for (const TProcessEntry& entry : ProcessSnapshot())
    if (entry.ProcessID == GetCurrentProcessId()) parentId = entry.ParentProcessID;
  if (parentId == 0) return nullptr;
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
  if (parent == nullptr)
    return GetLastError() == ERROR_INVALID_PARAMETER ? HostAlreadyEnded() : nullptr;  // no such process, or no right
  // A process made after Pellisor is not its parent: the parent ended and its id was taken again.
  const uint64_t created = CreationTime(parent);
  if (created == 0 || created > CreationTime(GetCurrentProcess())) {
    CloseHandle(parent);
    return created == 0 ? nullptr : HostAlreadyEnded();
  }
  return parent;
}

int ParamCount() { return __argc - 1; }

AnsiString ParamStr(int Index) {
  if (Index < 0 || Index >= __argc) return AnsiString();
  return AnsiString(__argv[Index]);
}

int PellisorMain() {
  try {
    if (ParamCount() < 2) return 0;
    if (IsStartedByExplorer()) return 0;
    LoadPellisorSettings(PellisorIniPath());
    // Before the engine's slow start, so that the host is seen as it was when it started us.
    HostProcess = OpenHostProcess();
    NoteHostWindowAtStart();

    InitGlobalCEFApp();
    if (!GlobalCEFApp->StartMainProcess()) {
      GlobalCEFApp.reset();
      return 0;
    }
    Application->Initialize();
    Application->SetMainFormOnTaskbar(true);
    Application->SetTitle("");
    if (ParamCount() == 2) PipeSuffix = ParamStr(1);
    Application->CreateForm(TWFormCEF);
    Application->Run();
    GlobalCEFApp.reset();

    // The form outlives the engine; its destruction closes the host link.
    if (TWFormCEF != nullptr) {
      TWFormCEF->Free();
      TWFormCEF = nullptr;
    }
    PipeSuffix = AnsiString();
  } catch (const Exception& e) {
    WriteDebugLog(0, "Pellisor", "PellisorMain", e.Message());
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "PellisorMain", e.what());
  }
  return 0;
}
