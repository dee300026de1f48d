// Hosts that stay within what a host may do, but do it in other ways than HostSim's defaults: one
// that reads one message per client event through a small pipe, one whose end of the pipe lives on
// in Pellisor, one whose window goes before the form is in it, and hosts that keep Pellisor
// without a link. Each is HostSim.exe in a process of its own, with the real Pellisor.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using namespace e2e;

using TOptions = std::vector<std::string>;

// How the host ends Pellisor while a write of Pellisor's waits for it.
enum class TCloseWay { CloseRequest, HostDestroysItsWindow };

std::string CloseWayName(const ::testing::TestParamInfo<TCloseWay>& info) {
  return info.param == TCloseWay::CloseRequest ? "CloseRequest" : "HostDestroysItsWindow";
}

class AWriteTheHostCannotTakeYet : public ::testing::TestWithParam<TCloseWay> {};

}  // namespace

// The host reads a message once its client event says that it is whole, and the event comes after
// the message's last byte: a message larger than the pipe holds cannot go out while the host waits.
TEST_P(AWriteTheHostCannotTakeYet, HoldsNoWindowOfPellisor) {
  THostProcess sim({"--pipe-buffer", "4096", "--read-on-signal", "--native-call", "262144"});
  ASSERT_TRUE(sim.Shown());
  ASSERT_TRUE(sim.WaitReady(kWait)) << "the page's call did not fill the pipe";
  const HWND form = sim.Form();
  const HWND host = GetAncestor(form, GA_ROOT);
  ASSERT_NE(host, form) << "the form is in the host's window";

  const auto since = std::chrono::steady_clock::now();
  // The host's own window thread destroys its window on WM_CLOSE, and waits for the form's with it.
  PostMessageA(GetParam() == TCloseWay::CloseRequest ? form : host, WM_CLOSE, 0, 0);
  sim.ExpectPellisorEnded(since);
  EXPECT_LT(std::chrono::steady_clock::now() - since, kAtOnce);
  if (GetParam() == TCloseWay::HostDestroysItsWindow) {
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(host); }, kWait)) << "the host's window is still there";
  }
}

INSTANTIATE_TEST_SUITE_P(ByTheHost, AWriteTheHostCannotTakeYet,
                         ::testing::Values(TCloseWay::CloseRequest, TCloseWay::HostDestroysItsWindow), CloseWayName);

TEST(AHostThatReadsSlowly, GetsEveryMessageWholeAndInOrder) {
  THostSimOptions options;
  options.Link.PipeBuffer = 4096;
  THostSim sim(options);
  sim.Start();
  ASSERT_TRUE(sim.WaitForFormHandle(kStart)) << sim.Report();
  THostLink& link = *sim.Link();
  const size_t mark = link.Received().size();
  const std::string big(262144, 'x');
  link.Send(CMD_EXECUTE_JS, R"j({"code":"native_function(\"big\",\")j" + big +
                                R"j(\");native_function(\"small\",1)","scriptUrl":"host.js","startLine":"1"})j");
  const auto small = link.WaitForMatch(
      [](const THostMessage& m) { return m.Cmd == CMD_NATIVE_CALL && m.Body == R"(["small",1])"; }, kWait, mark);
  ASSERT_TRUE(small) << sim.Report();
  std::vector<std::string> calls;
  for (const THostMessage& m : link.Received())
    if (m.Cmd == CMD_NATIVE_CALL) calls.push_back(m.Body);
  EXPECT_EQ(calls, (std::vector<std::string>{R"(["big",")" + big + R"("])", R"(["small",1])"}));
  sim.CloseForm(*sim.WaitForFormHandle(kWait));
  EXPECT_TRUE(sim.Process().WaitExit(kExit)) << sim.Report();
}

namespace {

// How the host's process ends while the server end of its pipe lives on in Pellisor.
struct TEnd {
  const char* name;
  TOptions options;
  bool killed;  // by the test once the host is ready, else the host ends by itself
};

class AHostWhosePipeLivesOnInPellisor : public ::testing::TestWithParam<TEnd> {};

}  // namespace

TEST_P(AHostWhosePipeLivesOnInPellisor, EndsPellisorWhenItsProcessEnds) {
  TOptions options = {"--inherit-link"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  THostProcess sim(options);
  ASSERT_TRUE(sim.Started());
  if (GetParam().killed) {
    ASSERT_TRUE(sim.WaitReady(kWait));
    sim.KillHostAndExpectPellisorEnded();
  } else {
    ASSERT_TRUE(sim.Host().WaitExit(kWait));
    sim.ExpectPellisorEnded(std::chrono::steady_clock::now());
  }
}

INSTANTIATE_TEST_SUITE_P(Ended, AHostWhosePipeLivesOnInPellisor,
                         ::testing::Values(TEnd{"JustAfterTheLinkOpened", {"--leave-on-connect"}, false},
                                           TEnd{"HalfWayThroughABody", {"--half-body", "41943040"}, true}),
                         [](const ::testing::TestParamInfo<TEnd>& info) { return std::string(info.param.name); });

TEST(AHostWindowGoneBeforeTheFormIsInIt, EndsPellisorAsAWindowDestroyedAfterwardsDoes) {
  THostProcess sim({"--destroy-window-on-connect"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.WaitReady(kWait));
  const auto since = std::chrono::steady_clock::now();
  sim.ExpectPellisorEnded(since);
  // The host lives on until it has seen Pellisor end: Pellisor did not end for the host's end.
  EXPECT_EQ(sim.Host().WaitExit(kWait), std::optional<DWORD>(0)) << "the host saw Pellisor end";
}

namespace {

// Hosts without a link that keep Pellisor: it must not take their window's state for their end.
struct TKeeper {
  const char* name;
  TOptions options;
  bool embedded;  // the form ends up in a window of the host's, else on the desktop
};

class AHostWithoutALinkKeepsPellisor : public ::testing::TestWithParam<TKeeper> {};

}  // namespace

TEST_P(AHostWithoutALinkKeepsPellisor, UntilItClosesIt) {
  TOptions options = {"--no-link"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  THostProcess sim(options);
  ASSERT_TRUE(sim.Shown());
  ASSERT_TRUE(sim.WaitReady(kWait));
  // Nothing to wait on for an end that must not come: a span far above the half second in which
  // such an end came.
  EXPECT_FALSE(sim.WaitPellisorExit(3s)) << "Pellisor ended while its host keeps it";
  const HWND form = sim.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(GetAncestor(form, GA_PARENT) != GetDesktopWindow(), GetParam().embedded);

  const auto since = std::chrono::steady_clock::now();
  PostMessageA(form, WM_CLOSE, 0, 0);
  sim.ExpectPellisorEnded(since);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, AHostWithoutALinkKeepsPellisor,
    ::testing::Values(TKeeper{"NamingAHandleThatIsNoWindow", {"--window-handle", "2147483632"}, false},
                      TKeeper{"MovingTheFormIntoAnotherWindow", {"--move-form"}, true}),
    [](const ::testing::TestParamInfo<TKeeper>& info) { return std::string(info.param.name); });
