// A Pellisor whose host ends in other ways than by closing it: the host destroys its window (and
// the form's with it) with or without its link, or ends without ever having had a working link.
// The host is this process (its window and link ended in turn) or HostSim.exe, a process of its
// own that ends; Pellisor must end as a closed program does, with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "E2EBounds.h"
#include "HostSim.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// In the XML report (--gtest_output=xml), for measuring.
void RecordEndedAfter(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  ::testing::Test::RecordProperty("EndedAfterMs", static_cast<int>(ms.count()));
}

template <class Fn>
bool WaitUntil(Fn done, std::chrono::milliseconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// What Pellisor is doing when its window goes.
enum class TState { Idle, HalfWayThroughAClose, AScriptDialogOpen, APageWaitingForTheHost };

std::string StateName(const ::testing::TestParamInfo<TState>& info) {
  static const char* const kNames[] = {"Idle", "HalfWayThroughAClose", "AScriptDialogOpen", "APageWaitingForTheHost"};
  return kNames[static_cast<int>(info.param)];
}

// The host in this process: Pellisor embedded in its window, linked, and brought into a state.
class HostDestroysItsWindow : public ::testing::TestWithParam<TState> {
 protected:
  void SetUp() override {
    THostSimOptions options;
    options.Debug = false;  // as a host runs it: a debugger's slower pace hides the race of the end
    sim_ = std::make_unique<THostSim>(options);
    sim_->Start();
    auto form = sim_->WaitForFormHandle(kStart);
    ASSERT_TRUE(form) << sim_->Report();
    form_ = *form;
    // Embedded (the form's window goes with the host's) and shown: the form is embedded before it is
    // shown, and a form not shown yet would pass for one that a close has hidden.
    const HWND host = sim_->Window().Handle();
    ASSERT_TRUE(WaitUntil([&] { return GetAncestor(form_, GA_PARENT) == host && IsWindowVisible(form_); }, kWait))
        << sim_->Report();
  }

  void BringInto(TState state) {
    THostLink& link = *sim_->Link();
    switch (state) {
      case TState::Idle:
        break;
      case TState::HalfWayThroughAClose:
        // The close hides the form first, then waits for the engine to close the browser.
        sim_->CloseForm(form_);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(form_); }, kWait)) << sim_->Report();
        break;
      case TState::AScriptDialogOpen:
        link.Send(CMD_EXECUTE_JS, R"j({"code":"alert(\"before the end\")","scriptUrl":"host.js","startLine":"1"})j");
        ASSERT_TRUE(WaitUntil([&] { return DialogOf(sim_->Process().ProcessId()).window != nullptr; }, kWait))
            << sim_->Report();
        break;
      case TState::APageWaitingForTheHost: {
        link.SetSchemeAnswer(nullptr);  // the host never answers
        const size_t mark = link.Received().size();
        link.Send(CMD_LOAD_URL, "vexal://app/unanswered.html");
        ASSERT_TRUE(link.WaitFor(CMD_SCHEME_REQUEST, kWait, mark)) << sim_->Report();
        break;
      }
    }
  }

  // Pellisor has ended as a closed program does; how long it took is recorded, not judged.
  void ExpectEndedCleanly(std::chrono::steady_clock::time_point since) {
    const auto code = sim_->Process().WaitExit(kExit);
    ASSERT_TRUE(code) << "Pellisor still runs " << kExit.count() << " s later\n" << sim_->Report();
    EXPECT_EQ(*code, 0u) << sim_->Report();
    RecordEndedAfter(since);
  }

  std::unique_ptr<THostSim> sim_;
  HWND form_ = nullptr;
};

}  // namespace

TEST_P(HostDestroysItsWindow, AndKeepsItsLinkPellisorEnds) {
  BringInto(GetParam());
  const auto since = std::chrono::steady_clock::now();
  sim_->EndWindow();
  ExpectEndedCleanly(since);
}

TEST_P(HostDestroysItsWindow, AfterClosingItsLinkPellisorEnds) {
  BringInto(GetParam());
  // Handles first, then windows, as a host often ends: the form is closing when its window goes.
  sim_->EndLink();
  std::this_thread::sleep_for(200ms);
  const auto since = std::chrono::steady_clock::now();
  sim_->EndWindow();
  ExpectEndedCleanly(since);
}

INSTANTIATE_TEST_SUITE_P(InEveryState, HostDestroysItsWindow,
                         ::testing::Values(TState::Idle, TState::HalfWayThroughAClose, TState::AScriptDialogOpen,
                                           TState::APageWaitingForTheHost),
                         StateName);

namespace {

// HostSim.exe with these options (never under a debugger, so that Pellisor can outlive it) and the
// Pellisor it started, once its form is on the desktop or in the host's window.
struct THostProcess {
  explicit THostProcess(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--no-debug", "--show-ms", "600000", "--url", "about:blank"};
    args.insert(args.end(), options.begin(), options.end());
    host.Start(ProgramFolder() + "HostSim.exe", args, ProgramFolder(), false);
    if (auto child = PellisorChildOf(host.ProcessId(), kStart))
      pellisor = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *child);
    if (pellisor != nullptr) {
      const DWORD id = GetProcessId(pellisor);
      WaitUntil([&] { return FormWindowOf(id) != nullptr || WaitForSingleObject(pellisor, 0) == WAIT_OBJECT_0; },
                kStart);
      shown = FormWindowOf(id) != nullptr;
    }
  }
  ~THostProcess() {
    if (pellisor == nullptr) return;
    TerminateProcess(pellisor, 1);  // only one that still runs
    CloseHandle(pellisor);
  }

  // Pellisor's exit code once it has ended within kExit.
  std::optional<DWORD> WaitPellisorExit(std::chrono::steady_clock::time_point since) {
    if (WaitForSingleObject(pellisor, static_cast<DWORD>(kExit / 1ms)) != WAIT_OBJECT_0) return std::nullopt;
    RecordEndedAfter(since);
    DWORD code = 1;
    GetExitCodeProcess(pellisor, &code);
    return code;
  }

  // Pellisor ends as a closed program does, once its host has gone.
  void ExpectPellisorEnded(std::chrono::steady_clock::time_point since) {
    const auto code = WaitPellisorExit(since);
    ASSERT_TRUE(code) << "Pellisor still runs " << kExit.count() << " s after its host ended";
    EXPECT_EQ(*code, 0u) << "it ends as a closed program does";
  }

  // The host ends, and Pellisor with it.
  void KillHostAndExpectPellisorEnded() {
    const auto since = std::chrono::steady_clock::now();
    host.Kill();
    ExpectPellisorEnded(since);
  }

  TChildProcess host;
  HANDLE pellisor = nullptr;
  bool shown = false;
};

}  // namespace

TEST(HostGone, APellisorWhoseHostHasEndedCloses) {
  // HostSim waits out its time for a load other than about:blank's, until it is ended.
  THostProcess sim({});
  ASSERT_TRUE(sim.shown);  // the link was opened before the form was made
  const auto start = std::chrono::steady_clock::now();
  sim.KillHostAndExpectPellisorEnded();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
}

TEST(HostEndsWithoutALink, APellisorThatNeverHadAPipeEndsWithItsHost) {
  THostProcess sim({"--no-link"});
  ASSERT_TRUE(sim.shown);
  sim.KillHostAndExpectPellisorEnded();
}

TEST(HostEndsWithoutALink, APellisorWhosePipeWasTakenEndsWithItsHost) {
  THostProcess sim({"--take-pipe"});
  ASSERT_TRUE(sim.shown);
  sim.KillHostAndExpectPellisorEnded();
}

TEST(HostEndsWithoutALink, APellisorStartedByAHostThatEndedAtOnceEndsOnItsOwn) {
  // The host is gone before Pellisor opens the link or looks at the host's window: the form would
  // be left on the desktop.
  const auto since = std::chrono::steady_clock::now();
  THostProcess sim({"--leave"});
  ASSERT_NE(sim.pellisor, nullptr);
  sim.ExpectPellisorEnded(since);
}
