/*
 * Runs HostSim.exe without a debugger and keeps its own handle to the Pellisor process that
 * HostSim started, so Pellisor can still be watched after the host has gone. The constructor names
 * the ready event that HostSim sets, starts HostSim, finds the Pellisor child, then waits for its
 * form or its end. When no child is found the handle stays null, and every Pellisor query then
 * answers none, false or nullopt.
 */
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <atomic>

namespace e2e {

void RecordSince(const char* name, std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  ::testing::Test::RecordProperty(name, static_cast<int>(ms.count()));
}

THostProcess::THostProcess(const std::vector<std::string>& options) {
  // The process id and this counter keep each instance's event name apart, both within one run and
  // across test processes running at once.
  static std::atomic<int> counter{0};
  const std::string readyName =
      "HostSimReady" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  // Manual-reset and created unset, so once HostSim sets it, WaitReady keeps answering true.
  ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  std::vector<std::string> args = {"--no-debug", "--show-ms", "600000", "--url", "about:blank",
                                   "--ready-event", readyName};
  args.insert(args.end(), options.begin(), options.end());
  host_.Start(ProgramFolder() + "HostSim.exe", args, ProgramFolder(), false);
  if (auto child = PellisorChildOf(host_.ProcessId(), kStart))
    pellisor_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *child);
  if (pellisor_ == nullptr) return;
  WaitUntil([&] { return Form() != nullptr || !PellisorRuns(); }, kStart);
  // False both when Pellisor ended first and when kStart ran out without a form.
  shown_ = Form() != nullptr;
}

THostProcess::~THostProcess() {
  if (pellisor_ != nullptr) {
    TerminateProcess(pellisor_, 1);  // only one that still runs
    CloseHandle(pellisor_);
  }
  CloseHandle(ready_);
}

bool THostProcess::WaitReady(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(ready_, static_cast<DWORD>(timeout / 1ms)) == WAIT_OBJECT_0;
}

HWND THostProcess::Form() const { return pellisor_ != nullptr ? FormWindowOf(GetProcessId(pellisor_)) : nullptr; }

bool THostProcess::PellisorRuns() const {
  return pellisor_ != nullptr && WaitForSingleObject(pellisor_, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> THostProcess::WaitPellisorExit(std::chrono::milliseconds timeout) {
  if (pellisor_ == nullptr || WaitForSingleObject(pellisor_, static_cast<DWORD>(timeout / 1ms)) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 1;
  GetExitCodeProcess(pellisor_, &code);
  return code;
}

void THostProcess::ExpectPellisorEnded(std::chrono::steady_clock::time_point since) {
  const auto code = WaitPellisorExit(kExit);
  // Inside this void helper an ASSERT only returns from the helper: the report and the exit-code
  // check are skipped, but the caller's test goes on.
  ASSERT_TRUE(code) << "Pellisor still runs " << kExit.count() << " s later";
  RecordEndedAfter(since);
  EXPECT_EQ(*code, 0u) << "it ends as a closed program does";
}

void THostProcess::KillHostAndExpectPellisorEnded() {
  const auto since = std::chrono::steady_clock::now();
  host_.Kill();
  ExpectPellisorEnded(since);
}

}  // namespace e2e
