// HostSim: a host application for Pellisor, as a library for the tests and behind HostSim.exe.
// It owns the link (pipe and events), a host window, the key written into Pellisor.ini beside
// Pellisor.exe, and the Pellisor child process; it keeps a transcript of every message.
//
// Typical use: THostSim sim(options); sim.Start(); auto form = sim.WaitForFormHandle(...);
// sim.ResizeForm(1024, 768); sim.CloseForm(); sim.Process().WaitExit(...).
#pragma once

#include <windows.h>

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostLink.h"
#include "HostWindow.h"

struct THostSimOptions {
  std::string PellisorPath;  // empty: Pellisor.exe beside the running program
  std::string Suffix;        // empty: a fresh one per instance
  std::string Key;           // empty: a fresh random key
  int DebuggingPort = 0;
  bool Debug = true;         // run Pellisor under the debugging API and collect its output
  bool CreateLink = true;    // false: no pipe and no events (Pellisor must cope)
  bool WriteSettings = true; // write Key and DebuggingPort into Pellisor.ini
  THostLinkOptions Link;     // how the pipe is made and read
  bool InheritHandles = false;  // Pellisor gets the host's inheritable handles (the pipe's, when Link says so)
  // When set, this handle is encrypted into the arguments instead of the host window's.
  std::optional<uint32_t> WindowHandle;
  // When set, Pellisor gets exactly these arguments instead of the suffix and encrypted handle.
  std::optional<std::vector<std::string>> Arguments;
};

class THostSim {
 public:
  explicit THostSim(THostSimOptions options = {});
  ~THostSim();

  // Writes the settings and starts Pellisor with the suffix and the encrypted host window handle.
  void Start();

  THostLink* Link() { return link_.get(); }
  THostWindow& Window() { return *window_; }
  TChildProcess& Process() { return process_; }
  TTranscript& Transcript() { return transcript_; }
  const THostSimOptions& Options() const { return options_; }
  std::string PellisorFolder() const;

  // The form's window handle from the first CMD_WINDOW_HANDLE, once it has come.
  std::optional<HWND> WaitForFormHandle(std::chrono::milliseconds timeout);
  // Waits for the Pellisor process's form (caption "FormCEF"), found by window queries rather than
  // through the link; empty when the process ends first or the time runs out.
  std::optional<HWND> WaitForFormWindow(std::chrono::milliseconds timeout);
  void ResizeForm(HWND form, int width, int height);
  void CloseForm(HWND form);
  // The host ending in parts: its link closed (Pellisor's pipe breaks), its window destroyed (an
  // embedded form's window goes with it). Link() and Window() are gone afterwards.
  void EndLink();
  void EndWindow();
  // A second window of the host's, made on first use; it lives as long as the host.
  THostWindow& OtherWindow();

  // Transcript and, when run under the debugger, Pellisor's debugger output, as UTF-8 lines.
  std::string Report() const;

 private:
  THostSimOptions options_;
  TTranscript transcript_;
  std::unique_ptr<THostWindow> window_;
  std::unique_ptr<THostWindow> otherWindow_;
  std::unique_ptr<THostLink> link_;
  TChildProcess process_;
};

// Polls done until it holds (true) or the timeout has passed.
template <class Fn>
bool WaitUntil(Fn done, std::chrono::milliseconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The Pellisor that process parent started, once there is one within the timeout.
std::optional<DWORD> PellisorChildOf(DWORD parent, std::chrono::milliseconds timeout);
// The window of process processId's form (caption "FormCEF"), top-level or embedded; none yet.
HWND FormWindowOf(DWORD processId);
// A dialog box of process processId on the desktop (a message box, say) with the texts of its
// controls, one a line; window none while there is none.
struct TDialogBox {
  HWND window = nullptr;
  std::string text;
};
TDialogBox DialogOf(DWORD processId);
// Folder of the running program, with a trailing backslash.
std::string ProgramFolder();
// Writes [Pellisor] HostWindowKey and DebuggingPort into folder\Pellisor.ini.
void WritePellisorSettings(const std::string& folder, const std::string& key, int debuggingPort);
