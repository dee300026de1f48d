// A Pellisor whose host ends in other ways than by closing it: the host destroys its window (and
// the form's with it) with or without its link, or ends without ever having had a working link.
// The host is this process (its window and link ended in turn) or HostSim.exe, a process of its
// own that ends; Pellisor must end as a closed program does, with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "HostProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// The thread of the host's window busy with work of its own, as a host's only thread is while it
// ends, until the host ends the spell by destroying its window there. Pellisor waits for that
// thread when the activation passes from its foreground window (its form, or a dialog of its) to
// the host's window: when it hides its form or its dialog goes. Another program on the desktop
// may take the activation first: then Pellisor does not wait.
class THostBusy {
 public:
  explicit THostBusy(HWND window)
      : window_(window), begun_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        end_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), over_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // The window's own procedure stays in charge of everything else (its class's).
    SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
    posted_ = PostMessageA(window_, BusyMessage(), 0, reinterpret_cast<LPARAM>(this)) != FALSE;
  }
  ~THostBusy() {
    // A spell that the test left unended ends without the window going.
    SetEvent(end_);
    if (posted_) WaitForSingleObject(over_, static_cast<DWORD>(std::chrono::milliseconds(kWait).count()));
    if (IsWindow(window_)) SetWindowLongPtrA(window_, GWLP_WNDPROC, GetClassLongPtrA(window_, GCLP_WNDPROC));
    CloseHandle(begun_);
    CloseHandle(end_);
    CloseHandle(over_);
  }
  THostBusy(const THostBusy&) = delete;
  THostBusy& operator=(const THostBusy&) = delete;

  bool Begun() const {
    return posted_ && WaitForSingleObject(begun_, static_cast<DWORD>(std::chrono::milliseconds(kWait).count())) ==
                          WAIT_OBJECT_0;
  }
  // A message sent to the busy thread waits for it: Pellisor's, as the activation passes.
  bool Waited() const { return waited_; }
  // The window goes on its thread before that thread answers anything else.
  void EndByDestroyingTheWindow() {
    destroy_ = true;
    SetEvent(end_);
    WaitForSingleObject(over_, static_cast<DWORD>(std::chrono::milliseconds(kWait).count()));
  }

 private:
  static UINT BusyMessage() {
    static const UINT message = RegisterWindowMessageA("HostEndsTestBusy");
    return message;
  }
  // Host window thread.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != BusyMessage())
      return CallWindowProcA(reinterpret_cast<WNDPROC>(GetClassLongPtrA(window, GCLP_WNDPROC)), window, message,
                             wParam, lParam);
    auto* self = reinterpret_cast<THostBusy*>(lParam);
    SetEvent(self->begun_);
    if (MsgWaitForMultipleObjects(1, &self->end_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      self->waited_ = true;
      WaitForSingleObject(self->end_, INFINITE);  // the sent message is answered after the spell
    }
    if (self->destroy_) DestroyWindow(window);
    SetEvent(self->over_);  // self may be gone from here on
    return 0;
  }

  HWND window_;
  HANDLE begun_, end_, over_;
  bool posted_ = false;
  std::atomic<bool> destroy_{false};
  std::atomic<bool> waited_{false};
};

// What Pellisor is doing when its window goes.
enum class TState { Idle, HalfWayThroughAClose, AScriptDialogOpen, APageWaitingForTheHost };

std::string StateName(const ::testing::TestParamInfo<TState>& info) {
  static const char* const kNames[] = {"Idle", "HalfWayThroughAClose", "AScriptDialogOpen", "APageWaitingForTheHost"};
  return kNames[static_cast<int>(info.param)];
}

// The host in this process: Pellisor embedded in its window, linked, and brought into a state.
class HostDestroysItsWindow : public ::testing::TestWithParam<TState> {
 protected:
  void SetUp() override { StartPellisor(); }

  void StartPellisor() {
    sim_.reset();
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

  bool Running() { return !sim_->Process().WaitExit(0ms); }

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
        pageMark_ = link.Received().size();
        link.Send(CMD_LOAD_URL, "vexal://app/unanswered.html");
        ASSERT_TRUE(link.WaitFor(CMD_SCHEME_REQUEST, kWait, pageMark_)) << sim_->Report();
        break;
      }
    }
  }

  // Pellisor is still in the state as the host closes its link; a close that it is half-way
  // through is looked at with what holds it.
  void ExpectStillIn(TState state) {
    switch (state) {
      case TState::Idle:
        ASSERT_TRUE(Running()) << sim_->Report();
        EXPECT_TRUE(IsWindowVisible(form_)) << sim_->Report();
        break;
      case TState::HalfWayThroughAClose:
        break;
      case TState::AScriptDialogOpen:
        ASSERT_TRUE(Running()) << sim_->Report();
        EXPECT_NE(DialogOf(sim_->Process().ProcessId()).window, nullptr) << sim_->Report();
        break;
      case TState::APageWaitingForTheHost:
        ASSERT_TRUE(Running()) << sim_->Report();
        // Its load has not ended: the page still waits for the reply that the host never sends.
        EXPECT_FALSE(sim_->Link()->WaitFor(CMD_LOAD_END, 0ms, pageMark_)) << sim_->Report();
        break;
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
  size_t pageMark_ = 0;
};

}  // namespace

TEST_P(HostDestroysItsWindow, AndKeepsItsLinkPellisorEnds) {
  BringInto(GetParam());
  const auto since = std::chrono::steady_clock::now();
  sim_->EndWindow();
  ExpectEndedCleanly(since);
}

TEST_P(HostDestroysItsWindow, AfterClosingItsLinkPellisorEnds) {
  // Handles first, then windows, as a host often ends, its window's thread busy meanwhile: the close
  // that the host or the link's end began waits for that thread half-way, and the window goes then.
  // A run in which another program took the activation, so that nothing held the close, is run
  // again with a new Pellisor.
  constexpr int kRuns = 8;
  for (int run = 1;; ++run) {
    if (run > 1) {
      ASSERT_NO_FATAL_FAILURE(StartPellisor());
    }
    THostBusy busy(sim_->Window().Handle());
    ASSERT_TRUE(busy.Begun()) << sim_->Report();
    ASSERT_NO_FATAL_FAILURE(BringInto(GetParam()));
    ASSERT_NO_FATAL_FAILURE(ExpectStillIn(GetParam()));
    const auto linkEnded = std::chrono::steady_clock::now();
    sim_->EndLink();
    // The close has begun (the form hidden; a dialog or a waiting page goes with its first steps)
    // and waits for the host, or it has gone on to its end.
    const auto held = [&] { return busy.Waited() && !IsWindowVisible(form_) && Running(); };
    ASSERT_TRUE(WaitUntil([&] { return held() || !Running(); }, kWait)) << sim_->Report();
    if (!held() && run < kRuns) {
      ExpectEndedCleanly(linkEnded);
      continue;
    }
    ASSERT_TRUE(held()) << "in " << kRuns << " runs nothing held Pellisor's close\n" << sim_->Report();
    RecordSince("ClosingAfterMs", linkEnded);
    ::testing::Test::RecordProperty("Runs", run);
    const auto since = std::chrono::steady_clock::now();
    busy.EndByDestroyingTheWindow();
    sim_->EndWindow();
    ExpectEndedCleanly(since);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(InEveryState, HostDestroysItsWindow,
                         ::testing::Values(TState::Idle, TState::HalfWayThroughAClose, TState::AScriptDialogOpen,
                                           TState::APageWaitingForTheHost),
                         StateName);

TEST(HostGone, APellisorWhoseHostHasEndedCloses) {
  // HostSim waits out its time for a load other than about:blank's, until it is ended.
  THostProcess sim({});
  ASSERT_TRUE(sim.Shown());  // the link was opened before the form was made
  const auto start = std::chrono::steady_clock::now();
  sim.KillHostAndExpectPellisorEnded();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
}

TEST(HostEndsWithoutALink, APellisorThatNeverHadAPipeEndsWithItsHost) {
  THostProcess sim({"--no-link"});
  ASSERT_TRUE(sim.Shown());
  sim.KillHostAndExpectPellisorEnded();
}

TEST(HostEndsWithoutALink, APellisorWhosePipeWasTakenEndsWithItsHost) {
  THostProcess sim({"--take-pipe"});
  ASSERT_TRUE(sim.Shown());
  sim.KillHostAndExpectPellisorEnded();
}

TEST(HostEndsWithoutALink, APellisorStartedByAHostThatEndedAtOnceEndsOnItsOwn) {
  // The host is gone before Pellisor opens the link or looks at the host's window: the form would
  // be left on the desktop.
  const auto since = std::chrono::steady_clock::now();
  THostProcess sim({"--leave"});
  ASSERT_TRUE(sim.Started());
  sim.ExpectPellisorEnded(since);
}
