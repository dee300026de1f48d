// The "vexal" resource handler on a form made as the program makes it, against HostSim's link:
// pages answered by the host, resources, local files named in Base64, and refused requests. Each
// request runs on a thread of its own, as on the engine's IO thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "CefBrowser.h"
#include "CefMiscFunctions.h"
#include "CefRequest.h"
#include "CodePage.h"
#include "TWUnitHMScheme.h"
#include "UnitHostLink.h"
#include "WebhostTestSupport.h"

namespace {

struct TServed {
  bool result = false;
  int status = 0;
  std::string statusText, mimeType, allowOrigin, body;
  int64_t length = -1;
  bool firstReadEmpty = false;
  int64_t held = 0;  // the size of the handler's stream once the request was processed
};

// Who asks for a URL, as the engine tells the handler: the frame it loads into, and the page
// behind the load (its referrer) and how the load came about.
struct TRequester {
  enum TFrame { kNoFrame, kMainFrame, kSubFrame } frame = kMainFrame;
  std::u16string referrer;
  TCefTransitionType transition = TT_EXPLICIT;
  // The pages of the frames above a sub-frame, nearest first; none: its parent shows the referrer.
  std::vector<std::u16string> above = {};
};

// The frame that a request loads into (last), with the frames above it, which only it keeps alive
// as a browser would.
std::vector<ICefFrameRef> FramesOf(const TRequester& requester) {
  if (requester.frame == TRequester::kNoFrame) return {nullptr};
  if (requester.frame == TRequester::kMainFrame) return {std::make_shared<ICefFrame>(nullptr, nullptr, u"")};
  std::vector<std::u16string> above = requester.above;
  if (above.empty()) above.push_back(requester.referrer);
  std::vector<ICefFrameRef> frames;
  for (auto page = above.rbegin(); page != above.rend(); ++page)
    frames.push_back(std::make_shared<ICefFrame>(nullptr, frames.empty() ? nullptr : frames.back(), u"", *page));
  frames.push_back(std::make_shared<ICefFrame>(nullptr, frames.back(), u"sub"));
  return frames;
}

// The host's load command into the main frame.
const TRequester kHostLoad{};

// One request through a handler, as the engine runs it on its IO thread; holdAtMost (when not
// negative) limits what the handler's stream may hold.
TServed ServeTo(const std::string& url, const TRequester& requester, int64_t holdAtMost = -1) {
  TServed served;
  auto request = ICefRequest::New();
  request->SetUrl(AnsiToWide(AnsiString(std::string_view(url))));
  request->SetReferrer(requester.referrer);
  request->SetTransitionType(requester.transition);
  const std::vector<ICefFrameRef> frames = FramesOf(requester);
  const ICefFrameRef& frame = frames.back();
  auto handler = std::make_shared<TTWHMScheme>(nullptr, frame, u"vexal", request);
  handler->AfterConstruction();
  if (holdAtMost >= 0) handler->FStream = std::make_unique<TBoundedMemoryStream>(holdAtMost);
  served.result = handler->ProcessRequest(request, nullptr);
  served.held = handler->FStream->Size();
  if (!served.result) return served;
  auto response = ICefResponse::New();
  ustring redirect = u"x";
  handler->GetResponseHeaders(response, served.length, redirect);
  served.status = response->GetStatus();
  served.statusText = WideToAnsi(response->GetStatusText()).View();
  served.mimeType = WideToAnsi(response->GetMimeType()).View();
  served.allowOrigin = WideToAnsi(response->GetHeaderByName(u"Access-Control-Allow-Origin")).View();
  char chunk[7];
  int read = 0;
  served.firstReadEmpty = !handler->ReadResponse(chunk, sizeof chunk, read, nullptr);
  if (!served.firstReadEmpty) {
    served.body.append(chunk, static_cast<size_t>(read));
    while (handler->ReadResponse(chunk, sizeof chunk, read, nullptr)) served.body.append(chunk, read);
  }
  return served;
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[4096];
  DWORD got = 0;
  while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return bytes;
}

// URLs of HmRes resources whose paths carry a Base64 file name (see HmRes.rc).
constexpr char kWinIniUrl[] = "vexal://res/Qzpcd2luZG93c1x3aW4uaW5p.ini";  // C:\windows\win.ini
constexpr char kWindowsFolderUrl[] = "vexal://res/Qzpcd2luZG93cw.js";       // C:\windows
constexpr char kNamedByUrl[] = "the resource named after the URL\n";

std::string Reply(const std::string& mime, const std::string& status, const std::string& stream) {
  return R"j({"MimeType":")j" + mime + R"j(","StatusText":"Not Found","Status":)j" + status + R"j(,"Stream":")j" +
         stream + "\"}";
}

// Bounds of a page's wait for the host's reply. Where a reply is to come within the bound, the
// bound is far above what the exchange takes on a busy machine (the long one where 64 MiB go
// across); where the bound is to run out, with nothing to happen within it, it is short.
constexpr unsigned kReplyBoundMs = 5000;
constexpr unsigned kLongReplyBoundMs = 60000;
constexpr unsigned kNoReplyBoundMs = 500;

class SchemeHandlerTest : public FormOnLinkTest {
 protected:
  void SetUp() override {
    FormOnLinkTest::SetUp();
    CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD);
    SchemeReplyTimeoutMs = kReplyBoundMs;
  }
  void TearDown() override {
    SchemeReplyTimeoutMs = defaultReplyBoundMs_;
    FormOnLinkTest::TearDown();
  }

  TServed Serve(const std::string& url, const TRequester& requester = kHostLoad, int64_t holdAtMost = -1) {
    TServed served;
    RunOffMainThread([&] { served = ServeTo(url, requester, holdAtMost); });
    return served;
  }

  size_t ReceivedOf(int32_t cmd) const {
    size_t n = 0;
    for (const auto& m : host_->Received()) n += m.Cmd == cmd;
    return n;
  }
  size_t RequestsFromPellisor() const { return ReceivedOf(CMD_SCHEME_REQUEST); }

 private:
  const unsigned defaultReplyBoundMs_ = SchemeReplyTimeoutMs;
};

}  // namespace

TEST_F(SchemeHandlerTest, AnHtmlPageIsTheHostsUrlDecodedStreamServedAs200) {
  host_->SetSchemeAnswer([](const std::string& url) {
    EXPECT_EQ(url, "vexal://res/otherTip.html?a=1&&b=%E4%BD%A0");
    return Reply("html", "404", "a+b%2Bc%3Cp%3E");
  });
  TServed served = Serve("vexal://res/otherTip.html?a=1&&b=%E4%BD%A0");
  ASSERT_TRUE(served.result);
  EXPECT_EQ(served.body, "a b+c<p>");
  EXPECT_EQ(served.length, 8);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.statusText, "OK");
  EXPECT_EQ(served.mimeType, "text/html");
  EXPECT_EQ(served.allowOrigin, "*");
  ASSERT_EQ(form_->FParams->Count(), 2);
  EXPECT_EQ((*form_->FParams)[1], AnsiString("b=\xC4\xE3"));
}

TEST_F(SchemeHandlerTest, AReplyThatCannotBeReadLeavesTheResourceAndIsLogged) {
  const struct {
    std::string reply;
    const char* logged;  // start of the message
  } cases[] = {
      {Reply("html", "\"abc\"", "host"), "'abc' is not a valid integer value"},
      {Reply("html", "null", "host"), ""},
      {R"j({"MimeType":"html","StatusText":"x","Status":1})j", ""},  // no Stream
      {Reply("html", "1", "%zz"), "Invalid URL encoded character"},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    host_->SetSchemeAnswer([&](const std::string&) { return c.reply; });
    TDebugLogTail log;
    TServed served = Serve("vexal://res/otherTip.html");
    ASSERT_TRUE(served.result);
    EXPECT_NE(served.body.find("<html>"), std::string::npos) << "the resource is served";
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.mimeType, "text/html");
    auto entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().Place, "ProcessRequest error");
    EXPECT_EQ(entries.back().Message.rfind(c.logged, 0), 0u) << entries.back().Message;
  }
}

TEST_F(SchemeHandlerTest, AReplyOfAnotherTypeIsNotServedAndTheResourceIsTakenAgain) {
  host_->SetSchemeAnswer([](const std::string&) { return Reply("txt", "200", "host"); });
  TServed served = Serve("vexal://res/otherTip.html");
  ASSERT_TRUE(served.result);
  EXPECT_NE(served.body.find("<html>"), std::string::npos);
  EXPECT_EQ(served.mimeType, "text/html");
}

TEST_F(SchemeHandlerTest, WithoutAReplyInTimeThePageIsTheResourceOrEmpty) {
  host_->SetSchemeAnswer(nullptr);
  SchemeReplyTimeoutMs = kNoReplyBoundMs;
  TServed page = Serve("vexal://res/otherTip.html");
  ASSERT_TRUE(page.result);
  EXPECT_NE(page.body.find("<html>"), std::string::npos);
  EXPECT_EQ(page.length, static_cast<int64_t>(page.body.size()));

  TServed missing = Serve("vexal://res/missing.html");
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.length, 0);
  EXPECT_TRUE(missing.firstReadEmpty);
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.mimeType, "text/html");
}

TEST_F(SchemeHandlerTest, ALateReplyNeverAnswersALaterPage) {
  host_->SetSchemeAnswer(nullptr);
  SchemeReplyTimeoutMs = kNoReplyBoundMs;
  Serve("vexal://res/otherTip.html");  // gives up waiting
  // Its reply comes late, and the host signals it.
  const size_t mark = ReceivedCount();
  host_->Send(CMD_SCHEME_REPLY, Reply("html", "200", "late"));
  const DWORD start = GetTickCount();
  while (!host_->WaitFor(CMD_SCHEME_ACK, std::chrono::milliseconds(1), mark) && GetTickCount() - start < 10000)
    CheckSynchronize();  // the reader's delivery runs here
  ASSERT_TRUE(host_->WaitFor(CMD_SCHEME_ACK, std::chrono::milliseconds(0), mark));
  SetEvent(host_->SchemeEvent());

  host_->SetSchemeAnswer([](const std::string&) { return Reply("html", "200", "own"); });
  SchemeReplyTimeoutMs = kReplyBoundMs;
  TServed served = Serve("vexal://res/networkError.html");
  EXPECT_EQ(served.body, "own");
}

TEST_F(SchemeHandlerTest, AMissingOrUnusableReplyCostsOnlyItsOwnPage) {
  enum class TFirst { Skipped, AboveTheBound, Late };
  const std::string page1 = "vexal://res/otherTip.html?page=1";
  const HANDLE firstServed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (TFirst first : {TFirst::Skipped, TFirst::AboveTheBound, TFirst::Late}) {
    SCOPED_TRACE(static_cast<int>(first));
    // The reply above the bound is to reach the first page within its bound: the page waits for
    // the reply, not for the bound.
    SchemeReplyTimeoutMs = first == TFirst::AboveTheBound ? kLongReplyBoundMs : kReplyBoundMs;
    ResetEvent(firstServed);
    host_->SetSchemeAnswer([&](const std::string& url) -> std::optional<std::string> {
      if (url != page1) return Reply("html", "200", "own" + url.substr(url.find('=') + 1));
      switch (first) {
        case TFirst::Skipped:
          return std::nullopt;  // the host's handler failed
        case TFirst::AboveTheBound:
          return std::string(kMaxHostDataLength + 1, ' ');
        case TFirst::Late:
          // Once its page has given up: it comes while the next page waits (or before it asks).
          WaitForSingleObject(firstServed, 60000);
          return Reply("html", "200", "late");
      }
      return std::nullopt;
    });
    const size_t acks = ReceivedOf(CMD_SCHEME_ACK);
    std::vector<std::string> bodies;
    bodies.push_back(Serve(page1).body);
    SetEvent(firstServed);
    EXPECT_EQ(ReceivedOf(CMD_SCHEME_ACK) - acks, first == TFirst::AboveTheBound ? 1u : 0u)
        << "only the reply above the bound came while the first page waited";
    for (int page = 2; page <= 6; ++page)
      bodies.push_back(Serve("vexal://res/otherTip.html?page=" + std::to_string(page)).body);

    EXPECT_NE(bodies[0].find("<html>"), std::string::npos) << "the first page is the resource";
    // The next page waits for the missing reply, then has a bound of its own for its reply.
    for (int page = 2; page <= 6; ++page) EXPECT_EQ(bodies[page - 1], "own" + std::to_string(page));
    EXPECT_EQ(ReceivedOf(CMD_SCHEME_ACK) - acks, first == TFirst::Skipped ? 5u : 6u) << "every reply was taken in";
  }
  host_->SetSchemeAnswer(nullptr);
  CloseHandle(firstServed);
}

TEST_F(SchemeHandlerTest, AReplyIsServedThoughAnotherHostCommandCameBeforeTheHandlerWoke) {
  host_->SetSchemeAnswer(nullptr);  // this thread answers, as the host's side would
  SchemeReplyTimeoutMs = kLongReplyBoundMs;  // the wait ends with the event set below
  TServed served;
  std::thread io([&] { served = ServeTo("vexal://res/otherTip.html", kHostLoad); });
  const bool asked = host_->WaitFor(CMD_SCHEME_REQUEST, std::chrono::milliseconds(SchemeReplyTimeoutMs)).has_value();
  if (asked) {
    // The reply, stored and acknowledged; the event; then the host's next command, all before the
    // handler's thread has woken.
    Deliver(CMD_SCHEME_REPLY, Reply("html", "200", "own"));
    Deliver(CMD_SET_COOKIE, R"j({"url":"http://127.0.0.1/","name":"n","value":"v"})j");
    SetEvent(host_->SchemeEvent());
  }
  io.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(served.result);
  EXPECT_EQ(served.body, "own");
}

TEST_F(SchemeHandlerTest, OtherUrlsServeALocalFileNamedInBase64ElseAResource) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const TTempFile png("pel_scheme_file.png", "PNGDATA");
  const std::string& file = png.path;
  const size_t requests = RequestsFromPellisor();

  TServed local = Serve("vexal://file/" + Base64Encode(file) + ".png");
  ASSERT_TRUE(local.result);
  EXPECT_EQ(local.body, "PNGDATA");
  EXPECT_EQ(local.mimeType, "image/png");
  EXPECT_EQ(local.allowOrigin, "*");

  TServed script = Serve("vexal://res/app.js");
  ASSERT_TRUE(script.result);
  EXPECT_EQ(script.body, "native_function(\"fromResource\");\n");
  EXPECT_EQ(script.mimeType, std::string(WideToAnsi(cef_get_mime_type(u"js")).View()));

  // A Base64 name that is no file falls back to the URL's resource; then nothing is found.
  EXPECT_FALSE(Serve("vexal://file/" + Base64Encode(std::string(folder) + "pel_none.png") + ".png").result);
  EXPECT_FALSE(Serve("vexal://file/" + Base64Encode(folder) + ".png").result);  // a directory
  EXPECT_FALSE(Serve("vexal://res/logo").result);                          // no "." at all
  EXPECT_FALSE(Serve("vexal://res/app.js?q=%zz").result);                  // a bad query
  EXPECT_FALSE(Serve("vexal://res/missing.png").result);
  EXPECT_EQ(RequestsFromPellisor(), requests) << "only html pages are asked of the host";

  // Held open elsewhere: the open fails and the request is refused.
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(Serve("vexal://file/" + Base64Encode(file) + ".png").result);
  CloseHandle(held);
}

TEST_F(SchemeHandlerTest, ALocalFileGoesOnlyToTheHostsOwnPagesOthersGetTheResourceOfTheUrl) {
  const std::string winIni = FileBytes("C:\\windows\\win.ini");
  ASSERT_FALSE(winIni.empty());
  TTempFile file("pel_requester.png", "PNGDATA");
  const std::string fileUrl = "vexal://file/" + Base64Encode(file.path) + ".png";  // no resource of its own
  const struct {
    const char* who;
    TRequester requester;
    bool served;
  } cases[] = {
      {"the host's load command", kHostLoad, true},
      {"a reload", {TRequester::kMainFrame, u"", TT_RELOAD}, true},
      {"an iframe of a vexal page", {TRequester::kSubFrame, u"vexal://app/index.html", TT_AUTO_SUBFRAME}, true},
      {"an iframe of a vexal page framed by a vexal page",
       {TRequester::kSubFrame, u"vexal://app/x.html", TT_AUTO_SUBFRAME, {u"vexal://app/x.html", u"vexal://app/index.html"}},
       true},
      {"an iframe of a vexal page framed by a loopback page",
       {TRequester::kSubFrame, u"vexal://app/x.html", TT_AUTO_SUBFRAME, {u"vexal://app/x.html", u"http://127.0.0.1/p.html"}},
       false},
      {"an iframe of a vexal page two frames below a data page",
       {TRequester::kSubFrame, u"vexal://app/x.html", TT_AUTO_SUBFRAME,
        {u"vexal://app/x.html", u"vexal://app/y.html", u"data:text/html,<p>x</p>"}},
       false},
      {"a popup of a vexal page", {TRequester::kMainFrame, u"vexal://app/index.html", TT_LINK}, true},
      {"an iframe of a loopback page", {TRequester::kSubFrame, u"http://127.0.0.1:8080/p.html", TT_AUTO_SUBFRAME}, false},
      {"an iframe of a data page", {TRequester::kSubFrame, u"data:text/html,<p>x</p>", TT_AUTO_SUBFRAME}, false},
      {"an iframe without referrer", {TRequester::kSubFrame, u"", TT_AUTO_SUBFRAME}, false},
      {"a popup of a loopback page", {TRequester::kMainFrame, u"http://127.0.0.1:8080/p.html", TT_LINK}, false},
      {"a popup without referrer", {TRequester::kMainFrame, u"", TT_LINK}, false},
      {"a main-frame load from a loopback page", {TRequester::kMainFrame, u"http://127.0.0.1/", TT_EXPLICIT}, false},
      {"no frame", {TRequester::kNoFrame, u"", TT_EXPLICIT}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    TDebugLogTail log;
    TServed named = Serve(kWinIniUrl, c.requester);
    ASSERT_TRUE(named.result);
    EXPECT_EQ(named.body, c.served ? winIni : kNamedByUrl);
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(named.allowOrigin, "*");
    EXPECT_EQ(Serve(fileUrl, c.requester).result, c.served);
    const auto places = log.Places();
    EXPECT_EQ(std::count(places.begin(), places.end(), "THMScheme.ProcessRequest"), c.served ? 0 : 2);
  }
}

TEST_F(SchemeHandlerTest, AFolderNamedInBase64FallsBackToTheResourceOfTheUrl) {
  TServed served = Serve(kWindowsFolderUrl);
  ASSERT_TRUE(served.result);
  EXPECT_EQ(served.body, kNamedByUrl);
  EXPECT_EQ(served.mimeType, std::string(WideToAnsi(cef_get_mime_type(u"js")).View()));
}

TEST_F(SchemeHandlerTest, DevicesNamedInBase64AreNeverOpened) {
  for (const char* device : {"C:\\COM1", "C:\\NUL", "C:\\windows\\con.png"})
    EXPECT_FALSE(Serve("vexal://file/" + Base64Encode(device) + ".png").result) << device;
}

TEST_F(SchemeHandlerTest, AnHtmlExtensionInCapitalsOrHtmIsNotAskedOfTheHost) {
  host_->SetSchemeAnswer([](const std::string&) { return Reply("html", "200", "host"); });
  const size_t requests = RequestsFromPellisor();
  TServed capitals = Serve("vexal://res/OtherTip.HTML");
  ASSERT_TRUE(capitals.result);
  EXPECT_NE(capitals.body.find("<html>"), std::string::npos) << "the resource";
  EXPECT_FALSE(Serve("vexal://res/otherTip.htm").result);  // no resource of that name
  EXPECT_EQ(RequestsFromPellisor(), requests);
}

TEST_F(SchemeHandlerTest, AFileAbove2GiBIsServedWholeOrNotAtAll) {
  const int64_t size = (int64_t{1} << 31) + 5;
  TSparseFile file("pel_scheme_2g.bin", size, "HEAD", "TAIL");
  ASSERT_TRUE(file.ok);
  RunOffMainThread([&] {
    auto request = ICefRequest::New();
    request->SetUrl(AnsiToWide(AnsiString(std::string_view("vexal://file/" + Base64Encode(file.path) + ".bin"))));
    auto handler = std::make_shared<TTWHMScheme>(nullptr, std::make_shared<ICefFrame>(nullptr, nullptr, u""),
                                                 u"vexal", request);
    handler->AfterConstruction();
    if (!handler->ProcessRequest(request, nullptr)) return;  // cancelled: nothing wrong is served
    int64_t length = 0;
    ustring redirect;
    handler->GetResponseHeaders(ICefResponse::New(), length, redirect);
    EXPECT_EQ(length, size);
    char head[4] = {};
    int read = 0;
    EXPECT_TRUE(handler->ReadResponse(head, 4, read, nullptr));
    EXPECT_EQ(std::string(head, 4), "HEAD");
    char tail[4] = {};
    handler->FStream->SetPosition(size - 4);
    EXPECT_TRUE(handler->ReadResponse(tail, 4, read, nullptr));
    EXPECT_EQ(std::string(tail, 4), "TAIL");
  });
}

TEST_F(SchemeHandlerTest, AFileMemoryCannotHoldIsCancelled) {
  const std::string bytes(64 * 1024, 'x');
  const TTempFile file("pel_scheme_large.bin", bytes);
  const std::string url = "vexal://file/" + Base64Encode(file.path) + ".bin";
  const int64_t size = static_cast<int64_t>(bytes.size());
  TServed held = Serve(url, kHostLoad, size);
  ASSERT_TRUE(held.result);
  EXPECT_EQ(held.body, bytes);
  TServed beyond = Serve(url, kHostLoad, size - 1);
  EXPECT_FALSE(beyond.result);
  EXPECT_EQ(beyond.held, 0) << "nothing half-loaded";
}

TEST(SchemeHandlerWithoutForm, ALocalFileHasNoMimeTypeAndAResourceTheTypeOfItsExtension) {
  ASSERT_EQ(FirstForm(), nullptr);
  CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD);
  TTempFile file("pel_no_form.png", "PNGDATA");
  TServed local = ServeTo("vexal://file/" + Base64Encode(file.path) + ".png", kHostLoad);
  ASSERT_TRUE(local.result);
  EXPECT_EQ(local.body, "PNGDATA");
  EXPECT_EQ(local.mimeType, "");
  EXPECT_EQ(local.status, 200);

  TServed script = ServeTo("vexal://res/app.js", kHostLoad);
  ASSERT_TRUE(script.result);
  EXPECT_EQ(script.mimeType, std::string(WideToAnsi(cef_get_mime_type(u"js")).View()));

  TServed page = ServeTo("vexal://res/otherTip.html", kHostLoad);  // nobody to ask: the resource
  ASSERT_TRUE(page.result);
  EXPECT_NE(page.body.find("<html>"), std::string::npos);
}
