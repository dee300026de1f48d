// The roads of Pellisor end to end: HostSim starts the real Pellisor.exe and drives it with host
// commands over the real pipe; what the engine shows is read back from its debugging endpoint.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "E2EBounds.h"
#include "HostSim.h"
#include "LoopbackHttp.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// Reinterprets a u8 literal as char bytes, so that UTF-8 titles can be searched for in the
// endpoint's answers.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Page(const std::string& title, const std::string& body = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A URL as the JSON writer writes it: "/" as "\/".
std::string Json(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

// A page in a file of the temporary folder named after this process, removed at the end.
class TTempPage {
 public:
  TTempPage(const std::string& prefix, const std::string& page) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    path = std::string(folder) + prefix + std::to_string(GetCurrentProcessId()) + ".htm";
    // The file is written and closed at once, so Pellisor can open it later.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, page.data(), static_cast<DWORD>(page.size()), &written, nullptr);
    CloseHandle(h);
  }
  ~TTempPage() { DeleteFileA(path.c_str()); }
  TTempPage(const TTempPage&) = delete;
  TTempPage& operator=(const TTempPage&) = delete;

  std::string path;
};

std::string LoadEndBody(const std::string& status, const std::string& url) {
  return R"j({"httpStatusCode":")j" + status + R"j(","frameUrl":")j" + Json(url) + "\"}";
}

class RoadsTest : public ::testing::Test {
 protected:
  // The host's options; the debugging port is set by SetUp.
  virtual THostSimOptions SimOptions() { return {}; }

  // SetUp runs after any derived constructor, so a subclass's SimOptions can use folders it made
  // there. An ASSERT that fails here leaves form_ null, which TearDown reads as nothing to close.
  void SetUp() override {
    THostSimOptions options = SimOptions();
    // A fresh loopback port per test for the engine's debugging endpoint, which EndpointShows
    // queries.
    options.DebuggingPort = port_ = FreeLoopbackPort();
    sim_ = std::make_unique<THostSim>(options);
    sim_->Start();
    auto form = sim_->WaitForFormHandle(kStart);
    ASSERT_TRUE(form) << sim_->Report();
    form_ = *form;
  }
  void TearDown() override {
    // Tests that close the form themselves set form_ to null, which skips this.
    if (!form_) return;
    sim_->CloseForm(form_);
    auto code = sim_->Process().WaitExit(kExit);
    EXPECT_TRUE(code) << sim_->Report();
  }

  THostLink& Link() { return *sim_->Link(); }
  // The count of messages so far; waits started from it ignore every earlier message.
  size_t Mark() { return Link().Received().size(); }

  std::optional<THostMessage> WaitFor(int32_t cmd, const std::string& body, size_t from) {
    // Only an exact body matches.
    return Link().WaitForMatch([&](const THostMessage& m) { return m.Cmd == cmd && m.Body == body; }, kWait, from);
  }
  // A load end whose frame URL starts with prefix.
  std::optional<THostMessage> WaitForLoadEndOf(const std::string& prefix, size_t from) {
    const std::string head = R"j("frameUrl":")j" + Json(prefix);
    return Link().WaitForMatch(
        [&](const THostMessage& m) { return m.Cmd == CMD_LOAD_END && m.Body.find(head) != std::string::npos; },
        kWait, from);
  }
  // Polls the debugging endpoint until path's answer holds every part.
  bool EndpointShows(const std::string& path, std::initializer_list<std::string> parts, std::string* last = nullptr) {
    // Polls every 50 ms up to kWait; last receives the final answer only when the parts never all
    // appeared.
    const auto end = std::chrono::steady_clock::now() + kWait;
    std::string body;
    while (std::chrono::steady_clock::now() < end) {
      body = HttpGet(port_, path).Body;
      bool all = true;
      for (const std::string& part : parts) all = all && body.find(part) != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(50ms);
    }
    if (last) *last = body;
    return false;
  }

  int port_ = 0;
  std::unique_ptr<THostSim> sim_;
  HWND form_ = nullptr;
};

}  // namespace

TEST_F(RoadsTest, HostCommandsLoadAnsweredPagesReloadRunScriptsAndSetCookies) {
  const std::string url = "vexal://app/index.html";
  // Every scheme request is answered with one of two pages, chosen by URL; the main page frames
  // sub.html and calls native_function once it has loaded.
  Link().SetSchemeAnswer([](const std::string& requested) {
    if (requested == "vexal://app/sub.html")
      return HtmlSchemeReply(Page("sub", "<script>native_function(\"sub\")</script>"));
    return HtmlSchemeReply(Page("Road page for " + requested,
                          "<p>hello</p><iframe src=\"vexal://app/sub.html\"></iframe>"
                          "<script>native_function(\"loaded\", 1, \"x\", null, true, 2.5)</script>"));
  });

  size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, url);
  // Each wait starts from the same mark, so the scheme request, the EmptyData ack and the 200 load
  // end are checked for presence, not for order.
  ASSERT_TRUE(WaitFor(CMD_SCHEME_REQUEST, url, mark)) << sim_->Report();
  ASSERT_TRUE(WaitFor(CMD_SCHEME_ACK, "EmptyData", mark)) << sim_->Report();
  ASSERT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", url), mark)) << sim_->Report();
  std::string frames;
  // /json/list must show the page's URL and the title built from it.
  EXPECT_TRUE(EndpointShows("/json/list", {"\"url\":\"" + url + "\"", "\"title\":\"Road page for " + url + "\""},
                            &frames))
      << frames;
  // The null is dropped from the arguments, while the numbers, strings and booleans keep their
  // JSON form.
  EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["loaded",1,"x",true,2.5])j", mark)) << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["sub"])j", mark)) << "a sub-frame's call\n" << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", "vexal://app/sub.html"), mark)) << sim_->Report();

  mark = Mark();
  // A reload repeats the scheme request for the same URL.
  Link().Send(CMD_RELOAD, "");
  EXPECT_TRUE(WaitFor(CMD_SCHEME_REQUEST, url, mark)) << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", url), mark)) << sim_->Report();
  // The page has run again.
  EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["loaded",1,"x",true,2.5])j", mark)) << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["sub"])j", mark)) << sim_->Report();

  mark = Mark();
  // startLine is sent as a string here and as a number in the next script; the test expects both
  // to run.
  Link().Send(CMD_EXECUTE_JS, R"j({"code":"native_function(\"fromHost\", 7)","scriptUrl":"host.js","startLine":"3"})j");
  EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["fromHost",7])j", mark)) << sim_->Report();

  // Values without a JSON form are left out; a call without arguments sends nothing; the call
  // itself gives undefined.
  mark = Mark();
  // Traced through the expectation: the empty call sends nothing and 5 arrives as "5". In the next
  // call, undefined becomes "", while {}, [] and the function are dropped and the Date arrives as
  // a number. The inner call goes out before the outer one, whose argument is undefined and so
  // gives [""].
  Link().Send(CMD_EXECUTE_JS, R"j({"code":"native_function(); native_function(5); )j"
                              R"j(native_function(undefined, 'a', {}, [], function(){}, new Date(2020, 0, 2, 12, 0, 0)); )j"
                              R"j(native_function(native_function('inner')); native_function('end')","scriptUrl":"","startLine":1})j");
  ASSERT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["end"])j", mark)) << sim_->Report();
  std::vector<std::string> calls;
  // The calls are collected from the mark in arrival order, so the expected list also fixes their
  // order.
  for (size_t i = mark; i < Link().Received().size(); ++i)
    if (Link().Received()[i].Cmd == CMD_NATIVE_CALL) calls.push_back(Link().Received()[i].Body);
  EXPECT_EQ(calls, (std::vector<std::string>{R"j(["5"])j", R"j(["","a",43832.5])j", R"j(["inner"])j", R"j([""])j",
                                             R"j(["end"])j"}));

  Link().Send(CMD_SET_COOKIE, R"j({"url":"http://127.0.0.1/","name":"road","value":"v1"})j");
  std::string cookies;
  EXPECT_TRUE(EndpointShows("/json/cookies",
                            {R"j("name":"road","value":"v1","domain":"127.0.0.1","path":"/","secure":true,"httponly":true)j",
                             R"j("has_expires":false)j", R"j("same_site":1)j"},
                            &cookies))
      << cookies;
}

TEST_F(RoadsTest, AnErrorStatusShowsTheTipPageAndAFailedLoadTheNetworkErrorPage) {
  // On the local server, /missing answers 404 and every other path answers 200.
  TLoopbackHttpServer server([](const std::string& path) {
    if (path == "/missing") return THttpReply{404, Page("gone")};
    return THttpReply{200, Page("fine")};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  // The tip and error pages load as data URLs with this prefix; they are told apart by their
  // titles.
  const std::string dataPage = "data:text/html;charset=GB2312;base64,";
  const std::string tipTitle = "\"title\":\"" + Utf8(u8"提示") + "\"";
  const std::string errorTitle = "\"title\":\"" + Utf8(u8"网络错误") + "\"";

  // A 404 in a sub-frame: one report per frame, then the tip page over the whole main frame.
  Link().SetSchemeAnswer([&](const std::string&) {
    return HtmlSchemeReply(Page("frames", "<iframe src=\"" + base + "/ok\"></iframe><iframe src=\"" + base +
                                        "/missing\"></iframe>"));
  });
  size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, "vexal://app/frames.html");
  // Each frame gives its own load end: the main page, /ok with 200 and /missing with 404, followed
  // by the tip page's load end.
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", "vexal://app/frames.html"), mark)) << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", base + "/ok"), mark)) << sim_->Report();
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("404", base + "/missing"), mark)) << sim_->Report();
  ASSERT_TRUE(WaitForLoadEndOf(dataPage, mark)) << sim_->Report();
  std::string frames;
  EXPECT_TRUE(EndpointShows("/json/list", {tipTitle}, &frames)) << frames;

  // A refused connection: no report of its own, the network-error page instead.
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  mark = Mark();
  Link().Send(CMD_LOAD_URL, refused);
  ASSERT_TRUE(WaitForLoadEndOf(dataPage, mark)) << sim_->Report();
  EXPECT_TRUE(EndpointShows("/json/list", {errorTitle}, &frames)) << frames;
  // Searches every message, not only those since the mark; the refused URL was never used before,
  // so any hit would come from this load.
  for (const THostMessage& m : Link().Received())
    EXPECT_EQ(m.Body.find(R"j("frameUrl":")j" + Json(refused)), std::string::npos) << m.Body;
}

TEST_F(RoadsTest, ALocalFileNamedInBase64IsServedWithoutAskingTheHost) {
  const TTempPage page("pel_road_", Page("Local road"));
  const std::string& file = page.path;
  const std::string url = "vexal://file/" + Base64Encode(file) + ".htm";
  size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, url);
  EXPECT_TRUE(WaitForLoadEndOf("vexal://file/", mark)) << sim_->Report();
  std::string frames;
  EXPECT_TRUE(EndpointShows("/json/list", {"\"title\":\"Local road\""}, &frames)) << frames;
  // Over the whole session no scheme request appears, so the file never went through the host.
  for (const THostMessage& m : Link().Received()) EXPECT_NE(m.Cmd, CMD_SCHEME_REQUEST) << m.Body;
}

TEST_F(RoadsTest, PagesUpToTheLinksBoundLoadWhole) {
  for (size_t size : {size_t{10} * 1000, size_t{1000} * 1000, size_t{20} * 1000 * 1000}) {
    SCOPED_TRACE(size);
    const std::string id = std::to_string(size);
    std::string filler;
    filler.reserve(size);
    while (filler.size() < size) filler += "0123456789abcdefghijklmnopqrstuvwxyz";
    filler.resize(size);
    // The script at the very end runs only once the page has arrived whole.
    const std::string page = Page("Big " + id, "<p>" + filler + "</p><script>native_function(\"tail\", \"" + id +
                                                   "\")</script>");
    // The answer is replaced each round, and the lambda refers to this round's page.
    Link().SetSchemeAnswer([&](const std::string&) { return HtmlSchemeReply(page); });
    const std::string url = "vexal://app/big" + id + ".html";
    const size_t mark = Mark();
    Link().Send(CMD_LOAD_URL, url);
    // The tail call shows that the whole page arrived; the load end and the title are checked from
    // the same mark.
    EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["tail",")j" + id + "\"]", mark)) << sim_->Report();
    EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", url), mark)) << sim_->Report();
    std::string frames;
    EXPECT_TRUE(EndpointShows("/json/list", {"\"title\":\"Big " + id + "\""}, &frames)) << frames;
  }
}

TEST_F(RoadsTest, BurstsOfHostMessagesAreAllReadAndLeaveTheLinkFree) {
  const std::string page = "data:text/html,<html><head><title>bursts</title></head><body></body></html>";
  size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, page);
  // A data page is loaded first and must finish before the bursts start.
  ASSERT_TRUE(WaitForLoadEndOf("data:text/html", mark)) << sim_->Report();

  // Counts acks over every message received, so each burst compares against a count taken just
  // before it.
  auto acks = [&] {
    size_t n = 0;
    for (const THostMessage& m : Link().Received()) n += m.Cmd == CMD_SCHEME_ACK;
    return n;
  };
  auto acksReach = [&](size_t count) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (acks() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return acks() >= count;
  };
  for (int burst = 2; burst <= 10; ++burst) {
    SCOPED_TRACE(burst);
    // Scheme replies that nobody asked for: each is stored and acknowledged.
    const size_t before = acks();
    // Scheme replies with empty bodies; each burst waits for as many new acks, so burst 4 after 10
    // acks waits for 14.
    for (int i = 0; i < burst; ++i) Link().Send(CMD_SCHEME_REPLY, "");
    ASSERT_TRUE(acksReach(before + burst)) << sim_->Report();
    // Pellisor's own writes still go out at once.
    mark = Mark();
    // The burst number goes into the call so that each round's answer can be told apart, such as
    // ["after",7].
    Link().Send(CMD_EXECUTE_JS, R"j({"code":"native_function(\"after\", )j" + std::to_string(burst) +
                                    R"j()","scriptUrl":"","startLine":1})j");
    EXPECT_TRUE(WaitFor(CMD_NATIVE_CALL, R"j(["after",)j" + std::to_string(burst) + "]", mark)) << sim_->Report();
  }
  const size_t before = acks();
  // Two more replies go out just before the close.
  Link().Send(CMD_SCHEME_REPLY, "");
  Link().Send(CMD_SCHEME_REPLY, "");
  ASSERT_TRUE(acksReach(before + 2)) << sim_->Report();

  // A reader left inside a read of an empty pipe would hold the end up for its stop's bound (5 s).
  const auto start = std::chrono::steady_clock::now();
  sim_->CloseForm(form_);
  // Cleared so that TearDown does not close the form again.
  form_ = nullptr;
  ASSERT_TRUE(sim_->Process().WaitExit(kExit)) << sim_->Report();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce) << sim_->Report();
}

TEST_F(RoadsTest, ALocalFileIsServedToAFrameOfAVexalPageButNotOfALoopbackOrDataPage) {
  std::string frames;  // set before any page is asked for
  TLoopbackHttpServer server([&frames](const std::string& path) {
    // frames is read when /page is requested, which happens after it has been set below.
    return THttpReply{200, path == "/page" ? Page("loopback", frames) : Page("fine")};
  });
  const std::string ok = "http://127.0.0.1:" + std::to_string(server.Port()) + "/ok";
  const TTempPage page("pel_frame_", Page("Local frame"));
  const std::string& file = page.path;
  const std::string fileUrl = "vexal://file/" + Base64Encode(file) + ".htm";
  // The file's frame first; the frame after it loads once the IO thread has dealt with the file.
  frames = "<iframe src=\"" + fileUrl + "\"></iframe><iframe src=\"" + ok + "\"></iframe>";

  // Pages that are not the host's: the file's frame is refused, the other one loads.
  const std::string others[] = {
      "http://127.0.0.1:" + std::to_string(server.Port()) + "/page",
      "data:text/html;base64," + Base64Encode(Page("data", frames)),
  };
  for (const std::string& page : others) {
    SCOPED_TRACE(page.substr(0, 40));
    const size_t mark = Mark();
    Link().Send(CMD_LOAD_URL, page);
    // The ok frame's load end shows that the file frame ahead of it has been dealt with; no
    // message since the mark may mention vexal: at all.
    ASSERT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", ok), mark)) << sim_->Report();
    for (size_t i = mark; i < Link().Received().size(); ++i)
      EXPECT_EQ(Link().Received()[i].Body.find("vexal:"), std::string::npos) << Link().Received()[i].Body;
  }

  // A page of the host's own scheme: the file's frame is served.
  Link().SetSchemeAnswer([&](const std::string&) { return HtmlSchemeReply(Page("vexal", frames)); });
  const size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, "vexal://app/frames.html");
  // With a vexal page as the parent, the file frame loads and its title appears on the endpoint.
  EXPECT_TRUE(WaitForLoadEndOf("vexal://file/", mark)) << sim_->Report();
  std::string shown;
  EXPECT_TRUE(EndpointShows("/json/list", {"\"title\":\"Local frame\""}, &shown)) << shown;
}

TEST_F(RoadsTest, AVexalPageFramedByALoopbackPageGetsNoLocalFile) {
  const TTempPage page("pel_nested_", Page("Local nested"));
  const std::string& file = page.path;
  const std::string fileUrl = "vexal://file/" + Base64Encode(file) + ".htm";
  // /page frames a vexal page, which the host answers with the file frame and the ok frame.
  TLoopbackHttpServer server([](const std::string& path) {
    return THttpReply{200, path == "/page" ? Page("loopback", "<iframe src=\"vexal://app/inner.html\"></iframe>")
                                           : Page("fine")};
  });
  const std::string ok = "http://127.0.0.1:" + std::to_string(server.Port()) + "/ok";
  // The host's page, as the loopback page has it framed: it asks for the file, then another frame.
  Link().SetSchemeAnswer([&](const std::string&) {
    return HtmlSchemeReply(Page("inner", "<iframe src=\"" + fileUrl + "\"></iframe><iframe src=\"" + ok + "\"></iframe>"));
  });
  const size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, "http://127.0.0.1:" + std::to_string(server.Port()) + "/page");
  ASSERT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", ok), mark)) << sim_->Report();
  for (size_t i = mark; i < Link().Received().size(); ++i)
    EXPECT_EQ(Link().Received()[i].Body.find("vexal:\\/\\/file"), std::string::npos) << Link().Received()[i].Body;
}

// WM_CLOSE from the host ends the program at once whatever Pellisor is doing, without waiting out
// any of its bounds (10 s for a page's reply, 5 s for the reader's stop).
enum class TBusyWith { Nothing, APageWaitingForItsReply, ABodyComingSlowly, ABodyThatStalled, ABurst };

// The RoadsTest fixture with a TBusyWith parameter; the form is open when each case starts.
class CloseTest : public RoadsTest, public ::testing::WithParamInterface<TBusyWith> {};

std::string BusyWithName(const ::testing::TestParamInfo<TBusyWith>& info) {
  // Indexed by the enum's value, so the order here must follow the order of TBusyWith.
  static const char* const kNames[] = {"Idle", "APageWaitingForItsReply", "ABodyComingSlowly", "ABodyThatStalled",
                                       "RightAfterABurst"};
  return kNames[static_cast<int>(info.param)];
}

TEST_P(CloseTest, WmCloseEndsTheProgramAtOnce) {
  // A header promising 32 MiB, and 1 MiB of it.
  const int32_t header[2] = {CMD_EXECUTE_JS, 32 << 20};
  // The header alone, 8 bytes, sent raw with no body.
  const std::string head(reinterpret_cast<const char*>(header), 8);
  const std::string mebibyte(1 << 20, ' ');
  std::atomic<bool> stopWriting{false};
  std::thread slowWriter;
  switch (GetParam()) {
    case TBusyWith::Nothing:
      break;
    case TBusyWith::APageWaitingForItsReply: {
      // Without an answer, Pellisor is still waiting for this page's reply when the close comes.
      Link().SetSchemeAnswer(nullptr);  // the host never answers
      const size_t mark = Mark();
      Link().Send(CMD_LOAD_URL, "vexal://app/unanswered.html");
      ASSERT_TRUE(WaitFor(CMD_SCHEME_REQUEST, "vexal://app/unanswered.html", mark)) << sim_->Report();
      break;
    }
    case TBusyWith::ABodyComingSlowly:
      Link().SendRaw(head);
      // The client event is signalled after the header, so Pellisor starts reading a body that is
      // mostly still to come.
      Link().Signal();
      // At 1 KiB every 20 ms, the 32 MiB would take 32768 writes, about 655 s, far beyond any
      // bound here.
      slowWriter = std::thread([&] {
        try {
          while (!stopWriting) {
            Link().SendRaw(std::string(1024, ' '));
            std::this_thread::sleep_for(20ms);
          }
        } catch (const std::exception&) {
          // Pellisor has gone.
        }
      });
      // Pellisor's trace of the promised length confirms that it is inside the read of the body.
      ASSERT_TRUE(sim_->Process().WaitForDebugString("ReadMsg DataLength=33554432", kWait)) << sim_->Report();
      break;
    case TBusyWith::ABodyThatStalled:
      Link().SendRaw(head);
      Link().Signal();
      Link().SendRaw(mebibyte);
      ASSERT_TRUE(sim_->Process().WaitForDebugString("ReadMsg DataLength=33554432", kWait)) << sim_->Report();
      break;
    case TBusyWith::ABurst: {
      const size_t mark = Mark();
      for (int i = 0; i < 10; ++i) Link().Send(CMD_SCHEME_REPLY, "");
      // Waits until 10 more messages have arrived, which are the acks for the burst.
      ASSERT_TRUE(Link().WaitForCount(mark + 10, kWait)) << sim_->Report();
      break;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  sim_->CloseForm(form_);
  form_ = nullptr;
  const bool ended = sim_->Process().WaitExit(kExit).has_value();
  // The time is taken before the writer is stopped, and the thread is joined before any ASSERT can
  // leave the test, since a joinable std::thread destroyed on return would call std::terminate.
  const auto took = std::chrono::steady_clock::now() - start;
  stopWriting = true;
  if (slowWriter.joinable()) slowWriter.join();
  ASSERT_TRUE(ended) << sim_->Report();
  EXPECT_LT(took, kAtOnce) << sim_->Report();
}

INSTANTIATE_TEST_SUITE_P(InEveryState, CloseTest,
                         ::testing::Values(TBusyWith::Nothing, TBusyWith::APageWaitingForItsReply,
                                           TBusyWith::ABodyComingSlowly, TBusyWith::ABodyThatStalled, TBusyWith::ABurst),
                         BusyWithName);

// Pellisor in a folder of its own where HmRes.dll is missing, so that resources come from HMLRes.dll.
// The folder is bin\ in a folder of the test's, which also takes the engine's log (..\Log).
class RoadsWithoutHmResTest : public RoadsTest {
 protected:
  // Runs before SetUp, so the folder exists by the time SimOptions is called.
  RoadsWithoutHmResTest() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // Named by process id, like the other temporary folders here.
    folder_ = std::filesystem::path(temp) / ("pel_hmlres_" + std::to_string(GetCurrentProcessId()));
    const std::filesystem::path from(ProgramFolder()), bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    // Pellisor.exe, HMLRes.dll, twdebuglog.dll and the locales folder are copied; HmRes.dll is
    // not.
    for (const char* name : {"Pellisor.exe", "HMLRes.dll", "twdebuglog.dll"})
      std::filesystem::copy_file(from / name, bin / name, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(from / "locales", bin / "locales",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  // Runs after TearDown has closed the form and waited for Pellisor to exit.
  ~RoadsWithoutHmResTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  THostSimOptions SimOptions() override {
    THostSimOptions options;
    options.PellisorPath = (folder_ / "bin" / "Pellisor.exe").string();
    return options;
  }

  std::filesystem::path folder_;
};

TEST_F(RoadsWithoutHmResTest, AResourceOnlyInHMLResIsServed) {
  // A res URL for a resource that, by the fixture's setup, only HMLRes.dll can supply; a 200 load
  // end means it was served.
  const std::string url = "vexal://res/onlyhml.txt";
  const size_t mark = Mark();
  Link().Send(CMD_LOAD_URL, url);
  EXPECT_TRUE(WaitFor(CMD_LOAD_END, LoadEndBody("200", url), mark)) << sim_->Report();
}
