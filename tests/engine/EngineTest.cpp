// The engine with a real window host, its UI and IO threads, a test scheme and loopback servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CEFWindowParent.h"
#include "CefApplication.h"
#include "CefCookies.h"
#include "CefLog.h"
#include "CefMiscFunctions.h"
#include "CefRequest.h"
#include "CefResourceHandler.h"
#include "CefThreads.h"
#include "Chromium.h"
#include "EngineTestSupport.h"
#include "Forms.h"
#include "LoopbackHttp.h"

namespace {

// Labels the calling thread for event logs: the engine's UI and IO threads first, then the thread
// owning the application window as main, anything else as other. The tests compare entries such as
// Open@IO.
std::string ThreadName() {
  if (CefCurrentlyOn(TID_UI)) return "UI";
  if (CefCurrentlyOn(TID_IO)) return "IO";
  return GetCurrentThreadId() == GetWindowThreadProcessId(Application->Handle(), nullptr) ? "main" : "other";
}

// Pages of the test scheme by path, and what its handlers did, with the thread of each step.
std::mutex gSiteLock;
// Guarded by gSiteLock, because handlers read it on IO while tests set it from the main thread.
std::map<std::string, std::string> gPages;
TEventRecord gHandlerLog;
// Callback of the held /slow.html request, so a test can finish it later; read and written under
// gSiteLock and reset in TearDown so none carries over to the next test.
ICefCallbackRef gHeldCallback;
// Of the last request for each path: its referrer and transition type.
std::map<std::string, std::string> gRequesters;

// Replaces the whole page set; an empty map makes every path unknown.
void SetPages(std::map<std::string, std::string> pages) {
  std::lock_guard lock(gSiteLock);
  gPages = std::move(pages);
}

// Handler for the vexal scheme: serves the body stored in gPages for the request's path, holds
// /slow.html open, and logs each step with its thread. Open and Read keep the base behaviour and
// only add a log entry, so the log shows them leading on to ProcessRequest and ReadResponse.
class TSiteHandler : public TCefResourceHandlerOwn {
 public:
  TSiteHandler(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName,
               const ICefRequestRef& request)
      : TCefResourceHandlerOwn(browser, frame, schemeName, request) {
    Log("Create");
  }
  ~TSiteHandler() override { Log("Destroy"); }
  void AfterConstruction() override { Log("AfterConstruction"); }
  bool Open(const ICefRequestRef& request, bool& handleRequest, const ICefCallbackRef& callback) override {
    Log("Open");
    return TCefResourceHandlerOwn::Open(request, handleRequest, callback);
  }
  bool ProcessRequest(const ICefRequestRef& request, const ICefCallbackRef& callback) override {
    TUrlParts parts;
    cef_parse_url(request->GetUrl(), parts);
    std::string path = U8(parts.path);
    Log("ProcessRequest " + path);
    {
      std::lock_guard lock(gSiteLock);
      // Stored as referrer, a space, then transition type; the application's own load has an empty
      // referrer, which gives a leading space, as in " 1".
      gRequesters[path] = U8(request->GetReferrerUrl()) + " " + std::to_string(request->GetTransitionType());
    }
    if (path == "/slow.html") {  // answered later by the test
      std::lock_guard lock(gSiteLock);
      // Returning true without calling Cont leaves the request pending until the test calls the
      // stored callback; body_ is already set so the late completion has something to read.
      gHeldCallback = callback;
      body_ = "<title>Slow</title>";
      return true;
    }
    {
      std::lock_guard lock(gSiteLock);
      auto it = gPages.find(path);
      // An unknown path returns false without calling the callback; the load then fails with
      // ERR_ABORTED and the handler receives Cancel, as ErrorsHaveTheEngineCodes counts.
      if (it == gPages.end()) return false;
      body_ = it->second;
    }
    // Cont lets the engine go on to GetResponseHeaders.
    callback->Cont();
    return true;
  }
  void GetResponseHeaders(const ICefResponseRef& response, int64_t& responseLength, ustring& redirectUrl) override {
    Log("GetResponseHeaders");
    response->SetStatus(200);
    response->SetStatusText(u"OK");
    response->SetMimeType(u"text/html");
    response->SetHeaderByName(u"Access-Control-Allow-Origin", u"*", true);
    // The announced length is the body's byte size; the first test's page is 35 bytes.
    responseLength = static_cast<int64_t>(body_.size());
    redirectUrl.clear();
  }
  bool Read(void* dataOut, int bytesToRead, int& bytesRead, const ICefCallbackRef& callback) override {
    Log("Read");
    return TCefResourceHandlerOwn::Read(dataOut, bytesToRead, bytesRead, callback);
  }
  bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, const ICefCallbackRef&) override {
    // Serves body_ from offset_, n being what is left capped at bytesToRead. For the 35-byte page
    // and a larger buffer the first call gives 35 and the next 0.
    size_t n = std::min(body_.size() - offset_, static_cast<size_t>(bytesToRead));
    Log("ReadResponse " + std::to_string(n));
    // Returning false with nothing left ends the response; the log records it as ReadResponse 0.
    if (n == 0) return false;
    std::copy_n(body_.data() + offset_, n, static_cast<char*>(dataOut));
    offset_ += n;
    bytesRead = static_cast<int>(n);
    return true;
  }
  // Only logged, so tests can count cancellations.
  void Cancel() override { Log("Cancel"); }

 private:
  void Log(const std::string& step) { gHandlerLog.Add(step + "@" + ThreadName()); }
  std::string body_;
  size_t offset_ = 0;
};

// Each test gets a freshly started engine with the vexal scheme served by TSiteHandler, a shown
// form holding the window host, and hooks that record each event with its thread into events_. The
// browser itself is created by the test through CreateBrowser. Subclasses change settings in
// Configure, which runs before StartMainProcess.
class EngineTest : public ::testing::Test {
 protected:
  virtual void Configure(TCefApplication&) {}

  void SetUp() override {
    // The handler log and page set are globals, so they are emptied before each test.
    gHandlerLog.Clear();
    SetPages({});
    GlobalCEFApp = std::make_unique<TCefApplication>();
    GlobalCEFApp->LocalesRequired = u"zh-CN";
    GlobalCEFApp->SetCurrentDir = true;
    GlobalCEFApp->AcceptLanguageList = u"zh-CN";
    // Schemes are registered through this hook during StartMainProcess, before the handler factory
    // below can be registered for them.
    GlobalCEFApp->OnRegCustomSchemes = [](TCefSchemeRegistrarRef& registrar) {
      registrar.AddCustomScheme(u"vexal", CEF_SCHEME_OPTION_STANDARD);
    };
    Configure(*GlobalCEFApp);
    ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
    // Registering the factory needs a started engine; without one it returns false, as the
    // missing-locale test checks.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory<TSiteHandler>(u"vexal", u""));

    TTestBrowserForm browser = NewTestBrowserForm();
    form_ = browser.Form;
    host_ = browser.Host;
    chromium_ = browser.Chromium;
    // Hooks are wired before the browser exists, so AfterCreated is recorded.
    WireEvents();
    form_->Show();
  }

  void TearDown() override {
    // form_ stays null if SetUp stopped at an ASSERT; the form is freed before the engine is
    // reset.
    if (form_) form_->Free();
    GlobalCEFApp.reset();
    std::lock_guard lock(gSiteLock);
    gHeldCallback.reset();
  }

  void WireEvents() {
    chromium_->OnAfterCreated = [this](TObject*, const ICefBrowserRef&) { events_.Add("AfterCreated@" + ThreadName()); };
    chromium_->OnClose = [this](TObject*, const ICefBrowserRef&, TCefCloseBrowserAction& action) {
      events_.Add("Close@" + ThreadName());
      // cbaDelay keeps the browser after OnClose; OnBeforeClose then waits until the window host
      // is freed, as CloseWithDelayWaitsForTheWindowHostToGo shows.
      action = cbaDelay;
    };
    chromium_->OnBeforeClose = [this](TObject*, const ICefBrowserRef&) { events_.Add("BeforeClose@" + ThreadName()); };
    chromium_->OnLoadEnd = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef& frame, int status) {
      events_.Add("LoadEnd " + U8(frame->GetUrl()) + " " + std::to_string(status) + "@" + ThreadName());
    };
    chromium_->OnLoadError = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef&, int code, const ustring& text,
                                    const ustring& url) {
      events_.Add("LoadError " + U8(url) + " " + std::to_string(code) + " " + U8(text) + "@" + ThreadName());
    };
    // As the browser form does: one more User-Agent entry, written back, then continue.
    chromium_->OnBeforeResourceLoad = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef&,
                                             const ICefRequestRef& request, const ICefRequestCallbackRef& callback,
                                             TCefReturnValue& result) {
      events_.Add("BeforeResourceLoad " + U8(request->GetUrl()) + "@" + ThreadName());
      auto map = ICefStringMultimap::New();
      // GetHeaderMap copies the headers out, so the appended entry has no effect until
      // SetHeaderMap writes the map back.
      request->GetHeaderMap(map);
      map->Append(u"User-Agent", u"HMPC");
      request->SetHeaderMap(map);
      callback->Cont(true);
      result = RV_CONTINUE;
    };
  }

  // CreateBrowser only starts creation; Initialized turns true later, so the main thread pumps
  // messages until it does. A failed ASSERT here leaves only this helper, and the calling test
  // carries on.
  void CreateBrowser() {
    ASSERT_TRUE(chromium_->CreateBrowser(host_));
    ASSERT_TRUE(PumpUntil([&] { return chromium_->Initialized(); }));
  }

  // Pumps messages until events_ holds this exact entry; false if it never arrives.
  bool WaitFor(const std::string& entry) {
    return PumpUntil([&] { return events_.Has(entry); });
  }

  TForm* form_ = nullptr;
  TCEFWindowParent* host_ = nullptr;
  TChromium* chromium_ = nullptr;
  TEventRecord events_;
};

TEST_F(EngineTest, EventsAndHandlerStepsRunOnTheEngineThreadsInTheirOrder) {
  SetPages({{"/page.html", "<title>Page</title><p>Body text</p>"}});
  CreateBrowser();
  EXPECT_TRUE(events_.Has("AfterCreated@UI"));
  // The browser window is a child of the host; it starts at 640 by 480 and follows the form's
  // client size, as the resize below checks.
  HWND browserWindow = host_->ChildWindowHandle();
  ASSERT_NE(browserWindow, nullptr);
  EXPECT_EQ(GetParent(browserWindow), host_->Handle());
  RECT r;
  GetClientRect(browserWindow, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);

  chromium_->LoadURL(u"vexal://site/page.html");
  // LoadEnd arrives on UI carrying the status set in GetResponseHeaders, while the resource hook
  // ran on IO.
  ASSERT_TRUE(WaitFor("LoadEnd vexal://site/page.html 200@UI"));
  EXPECT_TRUE(events_.Has("BeforeResourceLoad vexal://site/page.html@IO"));
  // Destroy may come after LoadEnd, so the whole log is compared only once it appears.
  ASSERT_TRUE(PumpUntil([] { return gHandlerLog.Count("Destroy") == 1; }));
  // One request runs on IO from creation through opening, processing, headers and reads until a
  // zero-length read.
  std::vector<std::string> expected = {"Create@IO",        "AfterConstruction@IO",   "Open@IO",
                                       "ProcessRequest /page.html@IO", "GetResponseHeaders@IO", "Read@IO",
                                       "ReadResponse 35@IO", "ReadResponse 0@IO",     "Destroy@IO"};
  EXPECT_EQ(gHandlerLog.Entries(), expected);

  // The window shows the page: its title as window text, its text on the frame's page.
  wchar_t title[64] = {};
  GetWindowTextW(browserWindow, title, 64);
  EXPECT_EQ(std::wstring(title), L"Page");
  EXPECT_EQ(U8(chromium_->Browser()->GetMainFrame()->GetPage().text), "Body text");

  form_->SetClientWidth(500);
  form_->SetClientHeight(300);
  GetClientRect(browserWindow, &r);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, 300);

  chromium_->Reload();
  // Reload fetches the same URL again, giving a second identical LoadEnd.
  ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd vexal://site/page.html 200@UI") == 2; }));
  chromium_->NotifyMoveOrResizeStarted();
  // Each NotifyMoveOrResizeStarted is passed on to the browser, counted once here.
  EXPECT_EQ(chromium_->Browser()->MoveOrResizeStartedCount(), 1);
}

TEST_F(EngineTest, ErrorsHaveTheEngineCodes) {
  CreateBrowser();
  std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";  // nothing listens

  // An unknown vexal path is aborted by the handler (-3), a loopback port with no listener is
  // refused, ftp has no handler, and the name is expected not to resolve in this environment.
  const std::pair<std::string, std::string> cases[] = {
      {"vexal://site/missing.png", "-3 ERR_ABORTED"},
      {refused, "-102 ERR_CONNECTION_REFUSED"},
      {"ftp://example/x", "-302 ERR_UNKNOWN_URL_SCHEME"},
      {"http://example.com/", "-105 ERR_NAME_NOT_RESOLVED"},
  };
  for (const auto& [url, error] : cases) {
    chromium_->LoadURL(CefUtf8ToUtf16(url));
    EXPECT_TRUE(WaitFor("LoadError " + url + " " + error + "@UI")) << url;
  }
  // Only the vexal case reaches the handler, hence exactly one Cancel; none of the failed loads
  // reports a LoadEnd.
  EXPECT_EQ(gHandlerLog.Count("Cancel@IO"), 1u);
  EXPECT_EQ(events_.Count("LoadEnd"), 0u);
}

TEST_F(EngineTest, ANewerNavigationAbortsTheRunningLoad) {
  SetPages({{"/fast.html", "<title>Fast</title>"}});
  CreateBrowser();
  chromium_->LoadURL(u"vexal://site/slow.html");
  // The test waits until the handler holds the slow request, so gHeldCallback is set by the time
  // it is used below and the abort hits a request that is really in progress.
  ASSERT_TRUE(PumpUntil([] { return gHandlerLog.Has("ProcessRequest /slow.html@IO"); }));
  chromium_->LoadURL(u"vexal://site/fast.html");
  // The newer LoadURL aborts the held one with -3 on UI; completing it afterwards must neither add
  // a LoadEnd nor change the main frame's URL.
  ASSERT_TRUE(WaitFor("LoadError vexal://site/slow.html -3 ERR_ABORTED@UI"));
  {
    std::lock_guard lock(gSiteLock);
    gHeldCallback->Cont();  // the old request completes, too late to count
  }
  ASSERT_TRUE(WaitFor("LoadEnd vexal://site/fast.html 200@UI"));
  EXPECT_EQ(events_.Count("LoadEnd vexal://site/slow.html"), 0u);
  EXPECT_EQ(U8(chromium_->Browser()->GetMainFrame()->GetUrl()), "vexal://site/fast.html");
}

TEST_F(EngineTest, IframesBecomeSubFramesEachReportingItsLoadEnd) {
  SetPages({{"/main.html", "<title>Main</title><iframe src='a.html' name='a'></iframe><iframe src='/b.html'></iframe>"},
            {"/a.html", "<title>A</title>alpha"},
            {"/b.html", "<title>B</title>beta"}});
  CreateBrowser();
  chromium_->LoadURL(u"vexal://site/main.html");
  ASSERT_TRUE(WaitFor("LoadEnd vexal://site/a.html 200@UI"));
  ASSERT_TRUE(WaitFor("LoadEnd vexal://site/b.html 200@UI"));
  // One LoadEnd per frame: the main page and both iframes.
  EXPECT_EQ(events_.Count("LoadEnd"), 3u);
  auto browser = chromium_->Browser();
  ASSERT_EQ(browser->GetFrameCount(), 3u);
  auto a = browser->GetFrame(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->IsMain());
  // The parent reference compares equal to the main frame reference.
  EXPECT_EQ(a->GetParent(), browser->GetMainFrame());
  EXPECT_EQ(U8(a->GetPage().text), "alpha");
  {
    // The application's load has no page behind it; a sub-frame's load has its parent's page.
    std::lock_guard lock(gSiteLock);
    EXPECT_EQ(gRequesters["/main.html"], " 1");
    EXPECT_EQ(gRequesters["/a.html"], "vexal://site/main.html 3");
  }

  // A frame loaded by name replaces only that frame's page; a new main page drops the sub-frames.
  chromium_->LoadURL(u"vexal://site/b.html", u"a");
  ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd vexal://site/b.html") == 2; }));
  EXPECT_EQ(U8(browser->GetMainFrame()->GetUrl()), "vexal://site/main.html");
  // The new main page has no iframes, so the frame count drops to one and the old frame reference,
  // still held, reports itself invalid.
  chromium_->LoadURL(u"vexal://site/a.html");
  ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd vexal://site/a.html") == 2; }));
  EXPECT_EQ(browser->GetFrameCount(), 1u);
  EXPECT_FALSE(a->IsValid());

  chromium_->Reload();
  ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd vexal://site/a.html") == 3; }));
  std::lock_guard lock(gSiteLock);
  // After Reload the same page is requested again, and the handler records its transition type as
  // 8.
  EXPECT_EQ(gRequesters["/a.html"], " 8");
}

TEST_F(EngineTest, LoopbackHttpSendsTheHandlersHeadersAndTheMatchingCookies) {
  // The server answers every request with a 404 page; the load still ends with LoadEnd carrying
  // 404, and the page is parsed.
  TTestHttpServer server([](const std::string&) {
    std::string body = "<title>Gone</title>not here";
    return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  CreateBrowser();
  TDateTime now = CefNow();
  EXPECT_TRUE(chromium_->SetCookie(CefUtf8ToUtf16(base + "/"), u"sid", u"42", u"", u"/", true, true, false, now, now,
                                   now, CEF_COOKIE_SAME_SITE_NO_RESTRICTION, 0, false, 0));
  // This cookie's path is /elsewhere, so it must not go with a request for /page.
  EXPECT_TRUE(chromium_->SetCookie(CefUtf8ToUtf16(base + "/"), u"other", u"x", u"", u"/elsewhere", false, false,
                                   false, now, now, now, CEF_COOKIE_SAME_SITE_UNSPECIFIED, 0, true, 0));
  // A string that does not parse as a URL makes SetCookie return false.
  EXPECT_FALSE(chromium_->SetCookie(u"not a url", u"n", u"v", u"", u"/", false, false, false, now, now, now,
                                    CEF_COOKIE_SAME_SITE_UNSPECIFIED, 0, true, 0));

  chromium_->LoadURL(CefUtf8ToUtf16(base + "/page?x=1"));
  ASSERT_TRUE(WaitFor("LoadEnd " + base + "/page?x=1 404@UI"));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  // rfind with position 0 checks that the request starts with this exact request line.
  EXPECT_EQ(req.rfind("GET /page?x=1 HTTP/1.1\r\n", 0), 0u) << req;
  // The hook from WireEvents appended HMPC, so a header line with exactly that value must be
  // present.
  EXPECT_NE(req.find("\r\nUser-Agent: HMPC\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nCookie: sid=42\r\n"), std::string::npos) << req;
  // Accept-Language comes from AcceptLanguageList set in SetUp.
  EXPECT_NE(req.find("\r\nAccept-Language: zh-CN\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find("other=x"), std::string::npos) << req;
  EXPECT_EQ(U8(chromium_->Browser()->GetMainFrame()->GetPage().title), "Gone");
}

TEST_F(EngineTest, AMemoryStreamIsShownAsADataUrl) {
  CreateBrowser();
  TMemoryStream empty;
  // An empty stream starts no load; the single LoadEnd counted below confirms it.
  chromium_->LoadResource(empty, u"text/html", u"GB2312");  // nothing to show: no load

  const char page[] = "<html><head><title>\xCC\xE1\xCA\xBE</title></head><body>Tip page</body></html>";
  TMemoryStream stream;
  stream.WriteBuffer(page, sizeof page - 1);
  chromium_->LoadResource(stream, u"text/html", u"GB2312");
  // The LoadEnd entry is matched by the start of the data URL built from the stream's bytes.
  ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd data:text/html;charset=GB2312;base64,") == 1; }));
  EXPECT_EQ(events_.Count("LoadEnd"), 1u);
  auto frame = chromium_->Browser()->GetMainFrame();
  EXPECT_EQ(U8(frame->GetUrl()),
            U8(TChromium::DataUrlOf(page, sizeof page - 1, u"text/html", u"GB2312")));
  // The title bytes are decoded with the named charset before use, and the window text shows the
  // same two characters.
  EXPECT_EQ(U8(frame->GetPage().title), "\xE6\x8F\x90\xE7\xA4\xBA");
  EXPECT_EQ(U8(frame->GetPage().text), "Tip page");
  wchar_t title[16] = {};
  GetWindowTextW(host_->ChildWindowHandle(), title, 16);
  EXPECT_EQ(std::wstring(title), L"\u63D0\u793A");
}

TEST_F(EngineTest, CloseWithDelayWaitsForTheWindowHostToGo) {
  CreateBrowser();
  HWND browserWindow = host_->ChildWindowHandle();
  chromium_->CloseBrowser(true);
  // Because OnClose answers cbaDelay, Close arrives but BeforeClose does not; the component stays
  // initialized and its window exists until the host is freed.
  ASSERT_TRUE(WaitFor("Close@UI"));
  EXPECT_FALSE(events_.Has("BeforeClose@UI"));
  EXPECT_TRUE(chromium_->Initialized());
  EXPECT_TRUE(IsWindow(browserWindow));

  host_->Free();  // as the form does on MSG_BROWSER_DESTROY
  host_ = nullptr;
  ASSERT_TRUE(WaitFor("BeforeClose@UI"));
  EXPECT_FALSE(chromium_->Initialized());
  EXPECT_FALSE(IsWindow(browserWindow));
  // The exact sequence also shows that no second Close and no load events came in between.
  EXPECT_EQ(events_.Entries(), (std::vector<std::string>{"AfterCreated@UI", "Close@UI", "BeforeClose@UI"}));
  chromium_->CloseBrowser(true);  // no browser: nothing happens
  chromium_->NotifyMoveOrResizeStarted();
}

TEST_F(EngineTest, PostedBytesReachTheServerAndBeforeResourceLoadMayCancelOrHold) {
  TTestHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  CreateBrowser();
  auto request = ICefRequest::New();
  request->SetUrl(CefUtf8ToUtf16(base + "/form"));
  auto post = ICefPostData::New();
  auto element = ICefPostDataElement::New();
  element->SetToBytes(7, "a=1&b=2");
  post->AddElement(element);
  request->SetPostData(post);
  // LoadRequest with post data sends a POST whose body length is the 7 bytes set here.
  chromium_->Browser()->GetMainFrame()->LoadRequest(request);
  ASSERT_TRUE(WaitFor("LoadEnd " + base + "/form 200@UI"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("POST /form HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(server.Requests()[0].find("Content-Length: 7\r\n"), std::string::npos);

  // The hook runs on IO while the test reads on the main thread, so the stored callback is guarded
  // by heldLock.
  std::mutex heldLock;
  ICefRequestCallbackRef held;
  auto heldCallback = [&] {
    std::lock_guard lock(heldLock);
    return held;
  };
  // Replaces the hook from WireEvents, so from here on no BeforeResourceLoad entries are recorded
  // and no User-Agent is appended.
  chromium_->OnBeforeResourceLoad = [&](TObject*, const ICefBrowserRef&, const ICefFrameRef&,
                                        const ICefRequestRef& r, const ICefRequestCallbackRef& callback,
                                        TCefReturnValue& result) {
    if (U8(r->GetUrl()).find("/cancel") != std::string::npos) {
      // RV_CANCEL without touching the callback makes the load fail with -3.
      result = RV_CANCEL;
    } else {
      std::lock_guard lock(heldLock);
      held = callback;  // answered below, from the main thread
      // RV_CONTINUE_ASYNC leaves the request waiting until the stored callback is answered.
      result = RV_CONTINUE_ASYNC;
    }
  };
  chromium_->LoadURL(CefUtf8ToUtf16(base + "/cancel"));
  ASSERT_TRUE(WaitFor("LoadError " + base + "/cancel -3 ERR_ABORTED@UI"));
  chromium_->LoadURL(CefUtf8ToUtf16(base + "/held"));
  ASSERT_TRUE(PumpUntil([&] { return heldCallback() != nullptr; }));
  // While the request is held nothing reaches the server, so the count is still the earlier POST.
  EXPECT_EQ(server.Requests().size(), 1u);
  heldCallback()->Cont(true);
  ASSERT_TRUE(WaitFor("LoadEnd " + base + "/held 200@UI"));
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Sets PEL_ENGINE_REFUSE_CREATE to 2 before the engine starts; the test then empties the variable,
// yet the engine still refuses the first two CreateBrowser calls.
class RefusingEngineTest : public EngineTest {
 protected:
  void Configure(TCefApplication&) override { _putenv_s("PEL_ENGINE_REFUSE_CREATE", "2"); }
};

TEST_F(RefusingEngineTest, CreateBrowserIsRefusedUntilTheEngineIsReady) {
  _putenv_s("PEL_ENGINE_REFUSE_CREATE", "");
  EXPECT_FALSE(chromium_->CreateBrowser(host_));
  EXPECT_FALSE(chromium_->CreateBrowser(host_));
  EXPECT_FALSE(chromium_->Initialized());
  EXPECT_TRUE(chromium_->CreateBrowser(host_));
  EXPECT_FALSE(chromium_->CreateBrowser(host_));  // one browser per component
  ASSERT_TRUE(PumpUntil([&] { return chromium_->Initialized(); }));
  EXPECT_EQ(events_.Count("AfterCreated@UI"), 1u);
}

// Chooses a free loopback port before start and gives it to the engine as its debugging endpoint.
class DebuggingEndpointTest : public EngineTest {
 protected:
  void Configure(TCefApplication& app) override {
    port_ = FreeLoopbackPort();
    app.RemoteDebuggingPort = port_;
  }
  int port_ = 0;
};

TEST_F(DebuggingEndpointTest, ListsVersionFramesAndCookies) {
  SetPages({{"/main.html", "<title>Main</title><iframe src='a.html' name='left'></iframe>"},
            {"/a.html", "<title>A</title>"}});
  CreateBrowser();
  chromium_->LoadURL(u"vexal://site/main.html");
  ASSERT_TRUE(WaitFor("LoadEnd vexal://site/a.html 200@UI"));
  TDateTime now = CefNow();
  ASSERT_TRUE(chromium_->SetCookie(u"vexal://site/", u"sid", u"42", u"", u"/", true, true, false, now, now, now,
                                   CEF_COOKIE_SAME_SITE_NO_RESTRICTION, 0, true, 0));

  // The endpoint serves /json/version, /json/list and /json/cookies; any other path gets 404.
  std::string version = RawHttpGet(port_, "/json/version");
  EXPECT_EQ(version.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << version;
  EXPECT_NE(version.find("\"Protocol-Version\":\"1.0\""), std::string::npos);
  std::string list = RawHttpGet(port_, "/json/list");
  // The main page lists an empty parentId and name; the iframe entry carries its name, resolved
  // URL and title.
  EXPECT_NE(list.find("\"type\":\"page\",\"parentId\":\"\",\"name\":\"\",\"url\":\"vexal://site/main.html\""),
            std::string::npos) << list;
  EXPECT_NE(list.find("\"type\":\"iframe\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"name\":\"left\",\"url\":\"vexal://site/a.html\",\"title\":\"A\""), std::string::npos) << list;
  std::string cookies = RawHttpGet(port_, "/json/cookies");
  EXPECT_NE(cookies.find("\"name\":\"sid\",\"value\":\"42\",\"domain\":\"site\",\"path\":\"/\",\"secure\":true,"
                         "\"httponly\":true,\"host_only\":true,\"has_expires\":false"),
            std::string::npos) << cookies;
  EXPECT_NE(cookies.find("\"same_site\":1,\"priority\":0"), std::string::npos) << cookies;
  EXPECT_EQ(RawHttpGet(port_, "/other").rfind("HTTP/1.1 404", 0), 0u);

  // Resetting the engine closes the endpoint, after which RawHttpGet returns an empty string.
  GlobalCEFApp.reset();  // the endpoint goes with the engine
  EXPECT_EQ(RawHttpGet(port_, "/json/version"), "");
}

// Returns the current directory; one longer than MAX_PATH leaves the zeroed buffer and gives an
// empty string.
std::wstring CurrentDir() {
  wchar_t path[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, path);
  return path;
}

// EnumChildWindows callback: appends each child's text, up to 511 characters, to the std::wstring
// passed as lParam; returning TRUE keeps the enumeration going.
BOOL CALLBACK AppendWindowText(HWND child, LPARAM text) {
  wchar_t part[512] = {};
  GetWindowTextW(child, part, 512);
  *reinterpret_cast<std::wstring*>(text) += part;
  return TRUE;
}

// StartMainProcess shows a modal error box and blocks, so a watcher thread waits up to 15 seconds
// for it, reads its text and presses OK. The missing pak must be named, the engine must stay down,
// handler registration must fail and the current directory must be unchanged.
TEST(EngineStartTest, AMissingLocaleFileIsReportedInAnErrorBox) {
  std::wstring before = CurrentDir();
  std::wstring boxText;
  std::thread watcher([&] {
    HWND box = FindProcessWindow(L"Error", 15000);
    if (!box) return;
    EnumChildWindows(box, &AppendWindowText, reinterpret_cast<LPARAM>(&boxText));
    // Posting IDOK closes the box, letting StartMainProcess return false.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->LocalesRequired = u"zh-CN,xx-YY";
  GlobalCEFApp->SetCurrentDir = true;
  EXPECT_FALSE(GlobalCEFApp->StartMainProcess());
  // Joining before the checks makes boxText complete.
  watcher.join();
  EXPECT_NE(boxText.find(L"locales\\xx-YY.pak"), std::wstring::npos) << std::string(boxText.begin(), boxText.end());
  EXPECT_FALSE(GlobalCEFApp->GlobalContextInitialized());
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory<TSiteHandler>(u"vexal", u""));
  EXPECT_EQ(CurrentDir(), before);
  GlobalCEFApp.reset();
}

TEST(EngineStartTest, TheLogKeepsEntriesAtOrAboveItsSeverityWhileTheEngineRuns) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The folder is named after the process id, so runs in separate processes do not share it.
  std::filesystem::path base = std::filesystem::path(temp) / ("pel-engine-log-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "bin");
  std::wstring before = CurrentDir();
  // Also when the test fails: the engine stopped, the current folder back, the folder gone.
  struct TRestore {
    const std::filesystem::path& base;
    const std::wstring& folder;
    ~TRestore() {
      GlobalCEFApp.reset();
      SetCurrentDirectoryW(folder.c_str());
      std::error_code ignored;
      std::filesystem::remove_all(base, ignored);
    }
  } restore{base, before};
  // LogFile is relative, so starting from base/bin puts the log in base/Log.
  SetCurrentDirectoryW((base / "bin").c_str());

  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->LogFile = u"../Log/webview_debug.log";
  GlobalCEFApp->LogSeverity = LOGSEVERITY_WARNING;
  // Logged before start, so it must not appear in the file.
  cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, "before start");
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
  // The directory is restored right after start and the log still lands in base/Log, which shows
  // the path was fixed at start.
  SetCurrentDirectoryW(before.c_str());
  // INFO is below the WARNING threshold and is dropped.
  cef_log(__FILE__, __LINE__, LOGSEVERITY_INFO, "too low");
  cef_log(__FILE__, __LINE__, LOGSEVERITY_WARNING, "kept");
  try {
    throw Exception("boom");
  } catch (const Exception& e) {
    CustomExceptionHandler("THMScheme.ProcessRequest", e);  // reported, not raised again
  }
  // With ReRaiseExceptions set, the handler logs the error and then throws it again.
  GlobalCEFApp->ReRaiseExceptions = true;
  EXPECT_THROW(
      {
        try {
          throw Exception("again");
        } catch (const Exception& e) {
          CustomExceptionHandler("Place", e);
        }
      },
      Exception);
  // After reset the ERROR entry below is not written.
  GlobalCEFApp.reset();
  cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, "after shutdown");

  std::ifstream file(base / "Log" / "webview_debug.log", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::stringstream content;
  content << file.rdbuf();
  std::string log = content.str();
  EXPECT_NE(log.find(" WARNING] kept\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR] THMScheme.ProcessRequest error : boom\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR] Place error : again\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("too low"), std::string::npos);
  EXPECT_EQ(log.find("before start"), std::string::npos);
  EXPECT_EQ(log.find("after shutdown"), std::string::npos);
  // The file must begin with the bracketed prefix checked here.
  EXPECT_EQ(log.rfind("[20", 0), 0u);
}

// With SetCurrentDir, StartMainProcess runs its start-up, including the scheme hook, in the
// program's folder and returns to the caller's directory, here C:\, when done. A scheme name
// registers once in any letter case, and the registration makes parsing lowercase the vexal host.
TEST(EngineStartTest, StartsInTheProgramsFolderAndRestoresTheCurrentOne) {
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring before = CurrentDir();
  std::wstring during;
  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->SetCurrentDir = true;
  GlobalCEFApp->OnRegCustomSchemes = [&](TCefSchemeRegistrarRef& registrar) {
    during = CurrentDir();
    EXPECT_TRUE(registrar.AddCustomScheme(u"vexal", CEF_SCHEME_OPTION_STANDARD));
    EXPECT_FALSE(registrar.AddCustomScheme(u"VEXAL", CEF_SCHEME_OPTION_STANDARD));
  };
  SetCurrentDirectoryW(L"C:\\");
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
  EXPECT_EQ(std::filesystem::path(during), std::filesystem::path(program).parent_path());
  EXPECT_EQ(CurrentDir(), L"C:\\");
  TUrlParts parts;
  ASSERT_TRUE(cef_parse_url(u"vexal://Res/a.html", parts));
  EXPECT_EQ(U8(parts.host), "res");
  SetCurrentDirectoryW(before.c_str());
  GlobalCEFApp.reset();
}

// SetOsmodalLoop before start is ignored and the flag stays false; after start it takes both
// values.
TEST(EngineStartTest, TheOsModalLoopFlagActsOnlyOnceTheEngineRuns) {
  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->SetOsmodalLoop(true);
  EXPECT_FALSE(GlobalCEFApp->OsmodalLoop());
  ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
  GlobalCEFApp->SetOsmodalLoop(true);
  EXPECT_TRUE(GlobalCEFApp->OsmodalLoop());
  GlobalCEFApp->SetOsmodalLoop(false);
  EXPECT_FALSE(GlobalCEFApp->OsmodalLoop());
  GlobalCEFApp.reset();
}

}  // namespace
