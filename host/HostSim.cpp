/*
 * Simulates a host application for Pellisor. The constructor fills in an empty path, suffix or
 * key, creates the host window and, unless CreateLink is false, the link. Start then writes
 * Pellisor.ini beside Pellisor.exe and launches it, passing either the given arguments or the
 * suffix and the host window handle encrypted with the key. The form is found either through the
 * link's CMD_WINDOW_HANDLE message or by enumerating the child process's windows. Resize and close
 * requests go to the form as posted window messages, each noted in the transcript first.
 */
#include "HostSim.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <tlhelp32.h>

#include "HostCrypto.h"

// The result keeps its trailing separator because substr ends one past it, so "C:\t\HostSim.exe"
// gives "C:\t\"; with no separator, npos + 1 wraps to 0 and the result is empty.
std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

void WritePellisorSettings(const std::string& folder, const std::string& key, int debuggingPort) {
  const std::string ini = folder + "Pellisor.ini";
  // Both keys must be written or the whole call throws; the flush that follows is not checked.
  if (!WritePrivateProfileStringA("Pellisor", "HostWindowKey", key.c_str(), ini.c_str()) ||
      !WritePrivateProfileStringA("Pellisor", "DebuggingPort", std::to_string(debuggingPort).c_str(), ini.c_str()))
    throw std::runtime_error("cannot write " + ini);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());  // flush the system's cache
}

THostSim::THostSim(THostSimOptions options) : options_(std::move(options)) {
  // Shared by every THostSim in the process, so two instances in process 1234 get suffixes
  // sim1234_1 and sim1234_2.
  static std::atomic<int> counter{0};
  if (options_.PellisorPath.empty()) options_.PellisorPath = ProgramFolder() + "Pellisor.exe";
  if (options_.Suffix.empty())
    options_.Suffix = "sim" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  if (options_.Key.empty()) options_.Key = GenerateHostKey();
  window_ = std::make_unique<THostWindow>();
  // The pipe and events therefore exist before Start launches Pellisor; when their names are
  // already taken, THostLink throws and construction fails.
  if (options_.CreateLink) link_ = std::make_unique<THostLink>(options_.Suffix, transcript_, options_.Link);
}

THostSim::~THostSim() = default;

std::string THostSim::PellisorFolder() const {
  const std::string& p = options_.PellisorPath;
  return p.substr(0, p.find_last_of("\\/") + 1);
}

void THostSim::Start() {
  if (options_.WriteSettings) WritePellisorSettings(PellisorFolder(), options_.Key, options_.DebuggingPort);
  std::vector<std::string> args;
  if (options_.Arguments) {
    args = *options_.Arguments;
  } else {
    // The handle is cut to 32 bits before it is encrypted.
    const auto handle = options_.WindowHandle.value_or(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window_->Handle())));
    args = {options_.Suffix, EncryptWindowHandle(handle, options_.Key)};
  }
  // Pellisor runs with its own folder as the working directory.
  process_.Start(options_.PellisorPath, args, PellisorFolder(), options_.Debug, options_.InheritHandles);
}

std::optional<HWND> THostSim::WaitForFormHandle(std::chrono::milliseconds timeout) {
  if (!link_) return std::nullopt;
  auto message = link_->WaitFor(CMD_WINDOW_HANDLE, timeout);
  if (!message) return std::nullopt;
  try {
    // The body carries the handle as decimal text; a body that does not start with a number makes
    // stoul throw, which yields empty.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(message->Body)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {
struct TFindWindow {
  DWORD processId;
  HWND found;
};
// Returns FALSE once a match is found, which stops the enumeration; the caption buffer holds at
// most 31 characters, enough for the compared name.
BOOL CALLBACK FindFormWindow(HWND window, LPARAM param) {
  auto* find = reinterpret_cast<TFindWindow*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char caption[32] = {};
  GetWindowTextA(window, caption, sizeof caption);
  if (pid == find->processId && std::string(caption) == "FormCEF") find->found = window;
  // A form embedded in a host's window is no longer top-level.
  if (!find->found) EnumChildWindows(window, FindFormWindow, param);
  return find->found == nullptr;
}
}  // namespace

HWND FormWindowOf(DWORD processId) {
  TFindWindow find{processId, nullptr};
  EnumWindows(FindFormWindow, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

std::optional<DWORD> PellisorChildOf(DWORD parent, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // A do-while loop, so even a zero timeout takes one snapshot; between passes it sleeps 50 ms.
  do {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::optional<DWORD> found;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
      if (entry.th32ParentProcessID == parent && _stricmp(entry.szExeFile, "Pellisor.exe") == 0)
        found = entry.th32ProcessID;
    CloseHandle(snapshot);
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

namespace {
struct TFindDialog {
  DWORD processId;
  TDialogBox* box;
};
// Each child's text, cut to 511 characters, is appended with a newline and enumeration continues.
BOOL CALLBACK CollectText(HWND child, LPARAM param) {
  char text[512] = {};
  GetWindowTextA(child, text, sizeof text);
  reinterpret_cast<TDialogBox*>(param)->text += std::string(text) + "\n";
  return TRUE;
}
BOOL CALLBACK FindDialogWindow(HWND window, LPARAM param) {
  auto* find = reinterpret_cast<TFindDialog*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16] = {};
  GetClassNameA(window, cls, sizeof cls);
  // "#32770" is the system dialog class; only a visible one of the process counts, and the first
  // such dialog stops the search.
  if (pid != find->processId || std::string(cls) != "#32770" || !IsWindowVisible(window)) return TRUE;
  find->box->window = window;
  EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(find->box));
  return FALSE;
}
}  // namespace

TDialogBox DialogOf(DWORD processId) {
  TDialogBox box;
  TFindDialog find{processId, &box};
  EnumWindows(FindDialogWindow, reinterpret_cast<LPARAM>(&find));
  return box;
}

std::optional<HWND> THostSim::WaitForFormWindow(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (HWND found = FormWindowOf(process_.ProcessId())) return found;
    // WaitExit doubles as the 50 ms pause between polls and ends the wait as soon as Pellisor has
    // exited.
    if (process_.WaitExit(std::chrono::milliseconds(50))) return std::nullopt;
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

void THostSim::ResizeForm(HWND form, int width, int height) {
  // Recorded as an outgoing note with command 0, so it shows in order among pipe messages;
  // PostMessage does not wait for the form to handle it.
  transcript_.Add({transcript_.Now(), true, 0, 0, "(window message MSG_HOST_RESIZE " + std::to_string(width) + " x " +
                                                     std::to_string(height) + ")", true});
  PostMessageA(form, MSG_HOST_RESIZE, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
}

void THostSim::CloseForm(HWND form) {
  transcript_.Add({transcript_.Now(), true, 0, 0, "(window message WM_CLOSE)", true});
  PostMessageA(form, WM_CLOSE, 0, 0);
}

void THostSim::EndLink() {
  transcript_.Add({transcript_.Now(), true, 0, 0, "(link closed by the host)", true});
  // The note is added before the link is destroyed, which closes the pipe and ends Pellisor's end
  // of it; Link() is null afterwards.
  link_.reset();
}

void THostSim::EndWindow() {
  transcript_.Add({transcript_.Now(), true, 0, 0, "(host window destroyed)", true});
  window_.reset();
}

THostWindow& THostSim::OtherWindow() {
  // Created on the first call and kept for the simulator's lifetime.
  if (!otherWindow_) otherWindow_ = std::make_unique<THostWindow>();
  return *otherWindow_;
}

std::string THostSim::Report() const {
  std::string out = "messages:\n" + transcript_.Text();
  const auto strings = process_.DebugStrings();
  if (!strings.empty()) {
    out += "Pellisor debugger output:\n";
    for (const TDebugString& s : strings) {
      char head[32];
      // Time is right-aligned in 9 characters with one decimal, so 12.34 becomes "     12.3 ms  ".
      std::snprintf(head, sizeof head, "%9.1f ms  ", s.TimeMs);
      out += head + AnsiToUtf8(s.Text) + "\n";
    }
  }
  return out;
}
