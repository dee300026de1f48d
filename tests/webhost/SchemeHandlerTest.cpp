// The "vexal" resource handler on a form made as the program makes it, against HostSim's link:
// pages answered by the host, resources, local files named in Base64, and refused requests. Each
// request runs on a thread of its own, as on the engine's IO thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
};

std::string Reply(const std::string& mime, const std::string& status, const std::string& stream) {
  return R"j({"MimeType":")j" + mime + R"j(","StatusText":"Not Found","Status":)j" + status + R"j(,"Stream":")j" +
         stream + "\"}";
}

class SchemeHandlerTest : public FormOnLinkTest {
 protected:
  void SetUp() override {
    FormOnLinkTest::SetUp();
    CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD);
    SchemeReplyTimeoutMs = 500;  // requests without a reply give up soon
  }
  void TearDown() override {
    SchemeReplyTimeoutMs = 10000;
    FormOnLinkTest::TearDown();
  }

  TServed Serve(const std::string& url) {
    TServed served;
    RunOffMainThread([&] {
      auto request = ICefRequest::New();
      request->SetUrl(AnsiToWide(AnsiString(std::string_view(url))));
      auto handler = std::make_shared<TTWHMScheme>(nullptr, nullptr, u"vexal", request);
      handler->AfterConstruction();
      served.result = handler->ProcessRequest(request, nullptr);
      if (!served.result) return;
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
    });
    return served;
  }

  size_t RequestsFromPellisor() const {
    size_t n = 0;
    for (const auto& m : host_->Received()) n += m.Cmd == CMD_SCHEME_REQUEST;
    return n;
  }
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
  TServed served = Serve("vexal://res/networkError.html");
  EXPECT_EQ(served.body, "own");
}

TEST_F(SchemeHandlerTest, AMissingOrUnusableReplyCostsAtMostItsPageAndTheNext) {
  enum class TFirst { Skipped, AboveTheBound, Late };
  for (TFirst first : {TFirst::Skipped, TFirst::AboveTheBound, TFirst::Late}) {
    SCOPED_TRACE(static_cast<int>(first));
    const std::string page1 = "vexal://res/otherTip.html?page=1";
    host_->SetSchemeAnswer([&](const std::string& url) -> std::optional<std::string> {
      if (url != page1) return Reply("html", "200", "own" + url.substr(url.find('=') + 1));
      switch (first) {
        case TFirst::Skipped:
          return std::nullopt;  // the host's handler failed
        case TFirst::AboveTheBound:
          return std::string(kMaxHostDataLength + 1, ' ');
        case TFirst::Late:
          Sleep(SchemeReplyTimeoutMs + 200);  // comes while the next page waits
          return Reply("html", "200", "late");
      }
      return std::nullopt;
    });
    std::vector<std::string> bodies;
    for (int page = 1; page <= 6; ++page)
      bodies.push_back(Serve("vexal://res/otherTip.html?page=" + std::to_string(page)).body);

    EXPECT_NE(bodies[0].find("<html>"), std::string::npos) << "the first page is the resource";
    EXPECT_TRUE(bodies[1] == "own2" || bodies[1].find("<html>") != std::string::npos) << bodies[1];
    if (first == TFirst::Late) {
      EXPECT_EQ(bodies[1], "own2");
    }
    for (int page = 3; page <= 6; ++page) EXPECT_EQ(bodies[page - 1], "own" + std::to_string(page));
  }
}

TEST_F(SchemeHandlerTest, OtherUrlsServeALocalFileNamedInBase64ElseAResource) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string file = std::string(folder) + "pel_scheme_file.png";
  {
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, "PNGDATA", 7, &written, nullptr);
    CloseHandle(h);
  }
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
  DeleteFileA(file.c_str());
}
