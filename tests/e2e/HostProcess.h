// HostSim.exe as a host in a process of its own, never under a debugger, so that Pellisor can
// outlive it, and the Pellisor that it started.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "E2EBounds.h"
#include "HostSim.h"

namespace e2e {

// In the XML report (--gtest_output=xml), for measuring: the milliseconds since then, by name.
void RecordSince(const char* name, std::chrono::steady_clock::time_point since);
inline void RecordEndedAfter(std::chrono::steady_clock::time_point since) { RecordSince("EndedAfterMs", since); }

class THostProcess {
 public:
  // Starts HostSim with these options after its own (no debugger, a long show, about:blank), then
  // waits until its Pellisor has shown its form, on the desktop or in the host's window, or ended.
  explicit THostProcess(const std::vector<std::string>& options);
  ~THostProcess();  // ends a Pellisor that still runs; the host ends with its TChildProcess
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  // HostSim has done what its options ask (--ready-event).
  bool WaitReady(std::chrono::milliseconds timeout);
  // Pellisor's form as found by window queries; none once it has gone.
  HWND Form() const;
  bool Shown() const { return shown_; }
  bool Started() const { return pellisor_ != nullptr; }
  bool PellisorRuns() const;
  // Pellisor's exit code once it has ended within the timeout.
  std::optional<DWORD> WaitPellisorExit(std::chrono::milliseconds timeout);
  // Pellisor ends as a closed program does within kExit, and how long it took goes to the report.
  void ExpectPellisorEnded(std::chrono::steady_clock::time_point since);
  // The host ends, and Pellisor with it.
  void KillHostAndExpectPellisorEnded();
  TChildProcess& Host() { return host_; }

 private:
  TChildProcess host_;
  HANDLE ready_ = nullptr;
  HANDLE pellisor_ = nullptr;
  bool shown_ = false;
};

}  // namespace e2e
