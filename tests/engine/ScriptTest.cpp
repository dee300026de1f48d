// The engine's renderer side with a real browser: script contexts, the tiny script language,
// dialogs, popups, process messages and the context menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CEFWindowParent.h"
#include "CefApplication.h"
#include "CefMiscFunctions.h"
#include "CefThreads.h"
#include "CefV8.h"
#include "CefValues.h"
#include "Chromium.h"
#include "EngineTestSupport.h"
#include "Forms.h"

namespace {

// Names the calling thread for recorded entries: a CEF thread if it is one, "main" for the thread
// owning the application window, otherwise "other".
std::string ThreadName() {
  if (CefCurrentlyOn(TID_UI)) return "UI";
  if (CefCurrentlyOn(TID_IO)) return "IO";
  if (CefCurrentlyOn(TID_RENDERER)) return "renderer";
  return GetCurrentThreadId() == GetWindowThreadProcessId(Application->Handle(), nullptr) ? "main" : "other";
}

// Without a format, std::to_chars gives the shortest text that reads back to n: 2.5 gives "2.5",
// 2147483648 gives "2147483648", NaN and infinity give "nan" and "inf".
std::string Number(double n) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  return std::string(buffer, end);
}

// The kind and value of a script value, as the handlers below record it.
std::string Describe(const ICefv8ValueRef& v) {
  // Order matters: an int also passes IsDouble, and arrays and functions also pass IsObject, as
  // ScriptValueTest shows, so each narrower kind is checked first.
  if (!v || v->IsUndefined()) return "undefined";
  if (v->IsNull()) return "null";
  if (v->IsBool()) return v->GetBoolValue() ? "bool:true" : "bool:false";
  if (v->IsInt()) return "int:" + std::to_string(v->GetIntValue());
  if (v->IsDouble()) return "double:" + Number(v->GetDoubleValue());
  if (v->IsString()) return "string:" + U8(v->GetStringValue());
  if (v->IsDate()) {
    TCefTime t = v->GetDateValue();
    char buffer[64];
    // TCefTime months count from 1, unlike a script Date, so new Date(2024, 0, 31) is written
    // 2024-01-31; wd is day_of_week.
    std::snprintf(buffer, sizeof buffer, "date:%04d-%02d-%02d %02d:%02d:%02d.%03d wd%d", t.year, t.month,
                  t.day_of_month, t.hour, t.minute, t.second, t.millisecond, t.day_of_week);
    return buffer;
  }
  if (v->IsArray()) return "array";
  if (v->IsFunction()) return "function:" + U8(v->GetFunctionName());
  if (v->IsObject()) return "object";
  return "?";
}

std::string Join(const TCefv8ValueArray& values) {
  std::string line;
  // Values are separated by single spaces; no arguments give an empty line.
  for (const auto& v : values) line += (line.empty() ? "" : " ") + Describe(v);
  return line;
}

// The page's functions: record(...) writes its arguments, echo(x) gives x back, fail() throws,
// where() writes its thread and frame, send() sends a process message from its frame.
class TTestHandler : public TCefv8HandlerOwn {
 public:
  explicit TTestHandler(TEventRecord& record) : record_(record) {}
  bool Execute(const ustring& name, const ICefv8ValueRef&, const TCefv8ValueArray& arguments, ICefv8ValueRef& retval,
               ustring& exception) override {
    // Returns true for every name. A call that sets no retval gives undefined in the script, which
    // the echo() case expects.
    if (name == u"record") record_.Add(Join(arguments));
    if (name == u"echo" && !arguments.empty()) retval = arguments[0];
    // Setting exception makes the call throw; the error test expects "Uncaught Error: refused" in
    // the log and the rest of that script skipped.
    if (name == u"fail") exception = u"refused";
    if (name == u"where") record_.Add("where " + U8(ICefv8Context::Current()->GetFrame()->GetName()) + "@" + ThreadName());
    if (name == u"send") Send();
    return true;
  }

 private:
  static void Send() {
    // Entries 0 to 7 get one value of each kind and 8 and 9 stay unset; the process-message test
    // reads them back on the UI thread.
    auto message = ICefProcessMessage::New(u"probe");
    auto list = message->GetArgumentList();
    list->SetSize(10);  // entries 8 and 9 stay unset
    list->SetNull(0);
    list->SetBool(1, true);
    list->SetInt(2, -7);
    list->SetDouble(3, 2.5);
    list->SetString(4, u"\u4E2D");
    list->SetBinary(5, ICefBinaryValue::New("\x01\x02", 2));
    auto dictionary = ICefDictionaryValue::New();
    dictionary->SetInt(u"k", 1);
    list->SetDictionary(6, dictionary);
    auto inner = ICefListValue::New();
    inner->SetString(0, u"x");
    list->SetList(7, inner);
    ICefv8Context::Current()->GetFrame()->SendProcessMessage(PID_BROWSER, message);
    list->SetInt(1, 99);  // too late: the message has gone
  }
  TEventRecord& record_;
};

// Pages travel as data URLs with text/html and utf-8, so no server is needed.
ustring Page(const std::string& html) { return TChromium::DataUrlOf(html.data(), html.size(), u"text/html", u"utf-8"); }

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // One log per process, removed before and after each test, so Log() sees only this test's
    // output.
    logPath_ = std::filesystem::path(temp) / ("pel-script-" + std::to_string(GetCurrentProcessId()) + ".log");
    std::filesystem::remove(logPath_);

    GlobalCEFApp = std::make_unique<TCefApplication>();
    GlobalCEFApp->LocalesRequired = u"zh-CN";
    GlobalCEFApp->SetCurrentDir = true;
    std::wstring log = logPath_.wstring();
    GlobalCEFApp->LogFile = ustring(log.begin(), log.end());
    // Runs for each new script context. It records the frame name, the thread and whether the
    // context is already current, then puts the five functions on the global object, all backed by
    // one handler writing to record_.
    GlobalCEFApp->OnContextCreated = [this](const ICefBrowserRef&, const ICefFrameRef& frame,
                                            const ICefv8ContextRef& context) {
      record_.Add("context " + U8(frame->GetName()) + "@" + ThreadName() +
                  (ICefv8Context::Current() == context ? " current" : ""));
      auto handler = std::make_shared<TTestHandler>(record_);
      for (const char16_t* name : {u"record", u"echo", u"fail", u"where", u"send"})
        context->GetGlobal()->SetValueByKey(name, ICefv8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
    };
    // An ASSERT here returns from SetUp early; TearDown still runs, and form_ stays null until the
    // form exists, so nothing unmade is freed.
    ASSERT_TRUE(GlobalCEFApp->StartMainProcess());

    TTestBrowserForm browser = NewTestBrowserForm();
    form_ = browser.Form;
    host_ = browser.Host;
    chromium_ = browser.Chromium;
    // Each frame's load adds one LoadEnd, which Show counts.
    chromium_->OnLoadEnd = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef&, int) { events_.Add("LoadEnd"); };
    form_->Show();
    ASSERT_TRUE(chromium_->CreateBrowser(host_));
    ASSERT_TRUE(PumpUntil([&] { return chromium_->Initialized(); }));
  }

  void TearDown() override {
    // ShutdownReleasesAWaitingScript frees the form itself and nulls form_, so it is not freed
    // twice.
    if (form_) form_->Free();
    GlobalCEFApp.reset();
    std::filesystem::remove(logPath_);
  }

  // Shows html in the main frame and waits until it and its frames have loaded.
  void Show(const std::string& html, size_t frames = 1) {
    // Counting from before keeps earlier loads from ending the wait; a page with one iframe passes
    // frames = 2, one LoadEnd each for main and sub frame.
    size_t before = events_.Count("LoadEnd");
    chromium_->LoadURL(Page(html));
    ASSERT_TRUE(PumpUntil([&] { return events_.Count("LoadEnd") == before + frames; }));
  }

  // Runs code and gives the entries it recorded once there are count of them; the contexts made on
  // the way do not count.
  std::vector<std::string> Run(const std::string& code, size_t count = 1, const ustring& frame = u"") {
    // Earlier entries are skipped and context entries dropped, so only what the code recorded
    // comes back. The wait's result is ignored: on timeout the entries gathered so far are
    // returned and the caller's comparison fails on them.
    size_t before = record_.Entries().size();
    chromium_->ExecuteJavaScript(CefUtf8ToUtf16(code), u"test://code", frame, 1);
    std::vector<std::string> recorded;
    PumpUntil([&] {
      auto entries = record_.Entries();
      recorded.clear();
      for (size_t i = before; i < entries.size(); ++i)
        if (entries[i].rfind("context ", 0) != 0) recorded.push_back(entries[i]);
      return recorded.size() >= count;
    });
    return recorded;
  }

  std::string Log() const {
    std::ifstream file(logPath_, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  bool Recorded(const std::string& entry) {
    // True once entry is present; false after PumpUntil's default 10 s.
    return PumpUntil([&] { return record_.Has(entry); });
  }

  std::filesystem::path logPath_;
  TForm* form_ = nullptr;
  TCEFWindowParent* host_ = nullptr;
  TChromium* chromium_ = nullptr;
  TEventRecord events_;
  TEventRecord record_;
};

TEST_F(ScriptTest, ArgumentsReachTheHandlerWithTheirKindsAndValues) {
  // 2147483648 and -2147483649 lie outside the 32-bit int range and come back as doubles, while
  // 1e3 and 0x10 are whole and come back as ints. Month 12 of 2024 rolls over to January 2025, and
  // hour 24 of 29 February becomes 1 March. The UTF-8 literal is split after \xAD so the following
  // A is not read into that hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"record('s', \"d\\t\\u4E2D\\x41\\u{1F600}\", '')", "string:s string:d\t\xE4\xB8\xAD" "A\xF0\x9F\x98\x80 string:"},
      {"record(5, -5, 2147483647, -2147483648, 2147483648, -2147483649, 1.5, 1e3, -0, 0x10, .5)",
       "int:5 int:-5 int:2147483647 int:-2147483648 double:2147483648 double:-2147483649 double:1.5 int:1000 "
       "double:-0 int:16 double:0.5"},
      {"record(true, false, null, undefined, NaN, Infinity, -Infinity)",
       "bool:true bool:false null undefined double:nan double:inf double:-inf"},
      {"record({}, [], function(){}, function named(a, b) {})", "object array function: function:named"},
      {"record(new Date(2024, 0, 31, 13, 45, 30, 250))", "date:2024-01-31 13:45:30.250 wd3"},
      {"record(new Date(2024, 12, 1), new Date(2024, 1, 29, 24))",
       "date:2025-01-01 00:00:00.000 wd3 date:2024-03-01 00:00:00.000 wd5"},
      {"record(echo(7), echo(echo('x')), echo())", "int:7 string:x undefined"},
      {"window.record(\n  1,\n  2,\n)", "int:1 int:2"},
  };
  // No context exists before the first script, so one is made now on the renderer thread and is
  // current while OnContextCreated runs.
  chromium_->ExecuteJavaScript(u"where()", u"", u"", 1);
  ASSERT_TRUE(Recorded("where @renderer"));
  EXPECT_EQ(record_.Entries().front(), "context @renderer current");  // made for the first script
  for (const auto& [code, expected] : cases) EXPECT_EQ(Run(code), std::vector<std::string>{expected}) << code;
  // All cases ran in the single context made by the first script.
  EXPECT_EQ(record_.Count("context"), 1u);
}

TEST_F(ScriptTest, PageScriptsRunInANewContextForEachPageAndFrame) {
  // The iframe, named sub, loads its own page and so gets its own context.
  std::string sub = U8(Page("<script>record('sub')</script>"));
  Show("<title>T</title><script>record('main 1');\nwhere()</script><p>x</p><script src='x.js'></script>"
       "<script>record('main 2')</script><iframe name='sub' src='" + sub + "'></iframe>",
       2);
  ASSERT_TRUE(Recorded("string:sub"));
  ASSERT_TRUE(Recorded("string:main 2"));
  auto entries = record_.Entries();
  // One context per frame, each current while it is created, however many script elements the page
  // has.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "context @renderer current"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "context sub@renderer current"), 1);
  auto main1 = std::find(entries.begin(), entries.end(), "string:main 1");
  ASSERT_NE(main1, entries.end());
  // Scripts run in document order, and the x.js tag records nothing between main 1 with its
  // where() and main 2.
  EXPECT_EQ(*(main1 + 1), "where @renderer");
  EXPECT_EQ(*(main1 + 2), "string:main 2");

  // Running by frame name reaches the sub frame, and the handler reports that frame's name.
  EXPECT_EQ(Run("where()", 1, u"sub"), std::vector<std::string>{"where sub@renderer"});
  chromium_->ExecuteJavaScript(u"record('nowhere')", u"", u"nosuchframe", 1);  // no such frame: nothing

  // A new page gets a new context.
  Show("<script>record('again')</script>");
  ASSERT_TRUE(Recorded("string:again"));
  // This prefix matches only the main frame's contexts, one per page; the sub frame's entry starts
  // "context sub@".
  EXPECT_EQ(record_.Count("context @renderer"), 2u);
  EXPECT_FALSE(record_.Has("string:nowhere"));
}

TEST_F(ScriptTest, AnErrorStopsItsScriptAndIsLogged) {
  // The unknown name nosuch fails before its arguments run, so 'lost' is never recorded, and 'b'
  // after it is skipped.
  chromium_->ExecuteJavaScript(u"record('a'); nosuch(record('lost')); record('b')", u"test://ref", u"", 1);
  chromium_->ExecuteJavaScript(u"record('c')\n\n  window.nosuch(record('evaluated')); record('d')", u"test://type",
                               u"", 10);
  chromium_->ExecuteJavaScript(u"record('e'); fail(); record('f')", u"test://throw", u"", 1);
  chromium_->ExecuteJavaScript(u"record('g')\nrecord(", u"test://syntax", u"", 1);
  chromium_->ExecuteJavaScript(u"record('h') record('i')", u"test://syntax2", u"", 1);
  chromium_->ExecuteJavaScript(u"record(1, 'unterminated)", u"test://syntax3", u"", 1);
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "echo(";
  deep += "1" + std::string(100, ')');
  chromium_->ExecuteJavaScript(CefUtf8ToUtf16("record('j'); record(" + deep + ")"), u"test://deep", u"", 1);
  chromium_->ExecuteJavaScript(u"record('end')", u"", u"", 1);
  ASSERT_TRUE(Recorded("string:end"));

  std::vector<std::string> expected = {"context @renderer current", "string:a", "string:c", "string:evaluated",
                                       "string:e", "string:end"};
  EXPECT_EQ(record_.Entries(), expected);
  std::string log = Log();
  for (const char* line : {"test://ref:1: Uncaught ReferenceError: nosuch is not defined",
                           "test://type:12: Uncaught TypeError: window.nosuch is not a function",
                           "test://throw:1: Uncaught Error: refused", "test://syntax:2: Uncaught SyntaxError: ",
                           "test://syntax2:1: Uncaught SyntaxError: Unexpected token 'record'",
                           "test://syntax3:1: Uncaught SyntaxError: Invalid or unexpected token",
                           "test://deep:1: Uncaught RangeError: "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

class DialogTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    chromium_->OnJsdialog = [this](TObject*, const ICefBrowserRef&, const ustring&, TCefJsDialogType type,
                                   const ustring& message, const ustring& defaultText,
                                   const ICefJsDialogCallbackRef& callback, bool& suppress, bool& result) {
      // Runs on the UI thread while the script waits. With take_ the dialog is accepted and its
      // callback kept for the test to answer; without it the dialog is suppressed with result
      // false.
      dialogs_.Add(std::to_string(type) + " " + U8(message) + " [" + U8(defaultText) + "]@" + ThreadName());
      std::lock_guard lock(lock_);
      result = take_;
      suppress = !take_;
      if (take_) held_ = callback;
    };
  }

  // Waits for the dialog to arrive and hands over its callback.
  ICefJsDialogCallbackRef Held() {
    // A timeout is ignored here: held_ stays null and the caller's ASSERT_NE fails. std::exchange
    // clears held_ so the next call waits for the next dialog.
    PumpUntil([&] {
      std::lock_guard lock(lock_);
      return held_ != nullptr;
    });
    std::lock_guard lock(lock_);
    return std::exchange(held_, nullptr);
  }

  std::mutex lock_;
  bool take_ = true;
  ICefJsDialogCallbackRef held_;
  TEventRecord dialogs_;
};

TEST_F(DialogTest, TheScriptWaitsForTheAnswer) {
  chromium_->ExecuteJavaScript(u"record('before'); record(confirm('Go?')); record('after')", u"", u"", 1);
  auto callback = Held();
  ASSERT_NE(callback, nullptr);
  EXPECT_TRUE(dialogs_.Has("1 Go? []@UI"));
  EXPECT_TRUE(record_.Has("string:before"));
  // The script is still blocked inside confirm.
  EXPECT_FALSE(record_.Has("string:after"));
  callback->Cont(true, u"");
  callback->Cont(false, u"");  // only the first answer counts
  ASSERT_TRUE(Recorded("string:after"));
  EXPECT_TRUE(record_.Has("bool:true"));

  struct TCase {
    const char* code;
    bool answer;
    const char16_t* input;
    const char* dialog;
    const char* result;
  };
  const TCase cases[] = {
      {"record(confirm('No?'))", false, u"", "1 No? []@UI", "bool:false"},
      {"record(prompt('Name?', 'def'))", true, u"typed", "2 Name? [def]@UI", "string:typed"},
      {"record(prompt('Name?'))", false, u"", "2 Name? []@UI", "null"},
      {"record(alert(5))", true, u"", "0 5 []@UI", "undefined"},
  };
  for (const auto& c : cases) {
    // The count taken before each case lets the wait end on the one new entry, the dialog's
    // result: a declined prompt gives null, alert gives undefined.
    auto entries = record_.Entries().size();
    chromium_->ExecuteJavaScript(CefUtf8ToUtf16(c.code), u"", u"", 1);
    auto held = Held();
    ASSERT_NE(held, nullptr) << c.code;
    held->Cont(c.answer, c.input);
    ASSERT_TRUE(PumpUntil([&] { return record_.Entries().size() > entries; })) << c.code;
    EXPECT_EQ(record_.Entries().back(), c.result) << c.code;
    EXPECT_TRUE(dialogs_.Has(c.dialog)) << c.code;
  }

  // A callback released unanswered, as the form does after an alert, lets the script go on.
  chromium_->ExecuteJavaScript(u"alert('hi'); record('resumed')", u"", u"", 1);
  Held().reset();
  EXPECT_TRUE(Recorded("string:resumed"));
}

TEST_F(DialogTest, ASuppressedDialogGivesTheDefaultResult) {
  // Set before any script runs, so every dialog here is suppressed.
  take_ = false;
  EXPECT_EQ(Run("record(confirm('a'), prompt('b', 'c'), alert('d'))"),
            std::vector<std::string>{"bool:false null undefined"});
  EXPECT_EQ(dialogs_.Entries(), (std::vector<std::string>{"1 a []@UI", "2 b [c]@UI", "0 d []@UI"}));
}

TEST_F(DialogTest, ShutdownReleasesAWaitingScript) {
  chromium_->ExecuteJavaScript(u"confirm('never answered'); record('not reached')", u"", u"", 1);
  auto callback = Held();  // kept, never answered
  ASSERT_NE(callback, nullptr);
  // The form goes first while the script is still blocked in confirm and its callback is held
  // here.
  form_->Free();
  form_ = nullptr;
  std::atomic<bool> done{false};
  // The reset runs on another thread so this one keeps dispatching its messages meanwhile, with up
  // to 15 s allowed.
  std::thread shutdown([&] {
    GlobalCEFApp.reset();
    done = true;
  });
  bool finished = PumpUntil([&] { return done.load(); }, 15000);
  // Destroying a joinable std::thread terminates the process, so on timeout the thread is detached
  // before the ASSERT returns.
  if (!finished) shutdown.detach();
  ASSERT_TRUE(finished);
  shutdown.join();
  callback->Cont(true, u"");  // an answer after the engine has gone reaches nobody
  EXPECT_FALSE(record_.Has("string:not reached"));
}

class PopupTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    chromium_->OnBeforePopup = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef& frame,
                                      const ustring& targetUrl, const ustring& targetFrameName,
                                      TCefWindowOpenDisposition disposition, bool userGesture,
                                      const TCefPopupFeatures&, TCefWindowInfo&, ICefClientRef&,
                                      TCefBrowserSettings&, ICefDictionaryValueRef&, bool&, bool& result) {
      popups_.Add(U8(targetUrl) + " [" + U8(targetFrameName) + "] " + std::to_string(disposition) +
                  (userGesture ? " gesture" : "") + (frame && frame->IsMain() ? " main" : "") + "@" + ThreadName());
      // True cancels the popup; cancel_ starts true.
      result = cancel_;
    };
  }
  std::atomic<bool> cancel_{true};
  TEventRecord popups_;
};

TEST_F(PopupTest, WindowOpenAsksAndOpensATopLevelBrowserUnlessCancelled) {
  std::string url = U8(Page("<title>Popup window</title>popup"));
  // Both calls are cancelled, so window.open gives null and no browser is added; the second passes
  // the target name n, recorded in brackets.
  EXPECT_EQ(Run("record(window.open('" + url + "'), open('" + url + "', 'n', 'width=200'))"),
            std::vector<std::string>{"null null"});
  EXPECT_EQ(popups_.Entries(),
            (std::vector<std::string>{url + " [] 3 main@UI", url + " [n] 5 main@UI"}));
  EXPECT_EQ(ICefBrowser::AllBrowsers().size(), 1u);

  cancel_ = false;
  // Allowed now, window.open gives an object, and a second browser appears as a top-level window
  // with the popup page's title.
  EXPECT_EQ(Run("record(window.open('" + url + "', '', 'width=200'))"), std::vector<std::string>{"object"});
  HWND popup = FindProcessWindow(L"Popup window", 10000);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetParent(popup), nullptr);
  EXPECT_TRUE(CefIsBrowserWindow(popup));
  EXPECT_EQ(ICefBrowser::AllBrowsers().size(), 2u);
  // Every popup entry starts with url, so the prefix count takes the two cancelled calls and this
  // one.
  EXPECT_EQ(popups_.Count(url), 3u);
}

TEST_F(ScriptTest, ProcessMessagesArriveOnTheUiThreadWithTheirTypedEntries) {
  TEventRecord received;
  chromium_->OnProcessMessageReceived = [&](TObject*, const ICefBrowserRef&, const ICefFrameRef& frame,
                                            TCefProcessId source, const ICefProcessMessageRef& message, bool& result) {
    // Runs on the UI thread and writes two entries per message, first the types of all entries,
    // then the values, so two messages give four entries.
    auto list = message->GetArgumentList();
    std::string text = U8(message->GetName()) + " from '" + U8(frame->GetName()) + "' " + std::to_string(source) + "@" +
                       ThreadName() + ":";
    for (size_t i = 0; i < list->GetSize(); ++i) text += " " + std::to_string(list->GetType(i));
    received.Add(text);
    // For the expected "1 -7 2.5 ...", the bool prints as 1 and unset entry 8 reads as int 0.
    // Entry 1 still holds true although Send set it to 99 after sending.
    received.Add(std::to_string(list->GetBool(1)) + " " + std::to_string(list->GetInt(2)) + " " +
                 Number(list->GetDouble(3)) + " " + U8(list->GetString(4)) + " " +
                 std::to_string(list->GetBinary(5)->GetSize()) + " " +
                 std::to_string(list->GetDictionary(6)->GetInt(u"k")) + " " + U8(list->GetList(7)->GetString(0)) +
                 " " + std::to_string(list->GetInt(8)));
    result = true;
  };
  std::string sub = U8(Page("sub page"));
  Show("<iframe name='sub' src='" + sub + "'></iframe>", 2);
  chromium_->ExecuteJavaScript(u"send()", u"", u"", 1);
  // The main frame's name is empty, so the first message comes from '' and this one from 'sub'.
  chromium_->ExecuteJavaScript(u"send()", u"", u"sub", 1);
  ASSERT_TRUE(PumpUntil([&] { return received.Entries().size() == 4; }));
  // One number per entry; the last two belong to the entries Send leaves unset.
  const std::string types = ": 1 2 3 4 5 6 7 8 0 0";
  EXPECT_EQ(received.Entries(), (std::vector<std::string>{"probe from '' 1@UI" + types, "1 -7 2.5 \xE4\xB8\xAD 2 1 x 0",
                                                          "probe from 'sub' 1@UI" + types,
                                                          "1 -7 2.5 \xE4\xB8\xAD 2 1 x 0"}));
}

class ContextMenuTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    chromium_->OnBeforeContextMenu = [this](TObject*, const ICefBrowserRef&, const ICefFrameRef& frame,
                                            const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) {
      std::string ids;
      for (const auto& item : model->Items()) ids += " " + std::to_string(item.commandId);
      menus_.Add("menu" + ids + " at " + std::to_string(params->XCoord) + "," + std::to_string(params->YCoord) +
                 (frame && frame->IsMain() ? " main" : "") + "@" + ThreadName());
      // A cleared model leaves nothing to show; the test then checks that no menu window appears.
      if (clear_) model->Clear();
    };
  }

  static BOOL CALLBACK FindMenu(HWND window, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (pid != GetCurrentProcessId() || std::wstring_view(name) != L"#32768" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }

  // A visible pop-up menu window of this process, or 0.
  static HWND MenuWindow() {
    HWND found = nullptr;
    EnumWindows(&FindMenu, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  // Right-clicks the browser window and waits for the handler.
  void RightClick() {
    size_t before = menus_.Count("menu");
    // Only the button release is posted, at client point 30,40, which the handler reports as the
    // menu coordinates.
    PostMessageW(host_->ChildWindowHandle(), WM_RBUTTONUP, 0, MAKELPARAM(30, 40));
    ASSERT_TRUE(PumpUntil([&] { return menus_.Count("menu") == before + 1; }));
  }

  bool clear_ = false;
  TEventRecord menus_;
};

TEST_F(ContextMenuTest, AnEmptiedModelShowsNothingAndAFullOneIsShown) {
  clear_ = true;
  RightClick();
  EXPECT_EQ(menus_.Entries().back(), "menu 100 101 102 -1 118 at 30,40 main@UI");
  // The UI thread has handled the click once a task posted after it has run.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(CefPostTask(TID_UI, [&] { ran = true; }));
  ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
  EXPECT_EQ(MenuWindow(), nullptr);

  clear_ = false;
  RightClick();
  // With the model kept a menu window appears; WM_CANCELMODE to the browser window then closes it.
  ASSERT_TRUE(PumpUntil([] { return MenuWindow() != nullptr; }));
  PostMessageW(host_->ChildWindowHandle(), WM_CANCELMODE, 0, 0);
  EXPECT_TRUE(PumpUntil([] { return MenuWindow() == nullptr; }));
}

TEST(ScriptValueTest, TypeTestsFollowTheKinds) {
  struct TCase {
    ICefv8ValueRef value;
    const char* tests;  // the type tests that hold, in the order below
  };
  // Fields in order are year, month, day_of_week, day_of_month, then time. The weekday is given as
  // 0, yet the created date reports 4, so CreateDate works it out from the date.
  TCefTime date{2024, 2, 0, 29, 0, 0, 0, 0};
  // -1 is an int but not a uint, 1 passes both, and 4000000000 exceeds the int range so it is only
  // a uint; every number also passes IsDouble.
  const TCase cases[] = {
      {ICefv8Value::CreateUndefined(), "undefined"},
      {ICefv8Value::CreateNull(), "null"},
      {ICefv8Value::CreateBool(false), "bool"},
      {ICefv8Value::CreateInt(-1), "int double"},
      {ICefv8Value::CreateInt(1), "int uint double"},
      {ICefv8Value::CreateUInt(4000000000u), "uint double"},
      {ICefv8Value::CreateDouble(1.5), "double"},
      {ICefv8Value::CreateDate(date), "date"},
      {ICefv8Value::CreateString(u""), "string"},
      {ICefv8Value::CreateObject(), "object"},
      {ICefv8Value::CreateArray(2), "object array"},
      {ICefv8Value::CreateFunction(u"f", nullptr), "object function"},
  };
  for (const auto& c : cases) {
    const ICefv8Value& v = *c.value;
    std::pair<bool, const char*> tests[] = {
        {v.IsUndefined(), "undefined"}, {v.IsNull(), "null"}, {v.IsBool(), "bool"},     {v.IsInt(), "int"},
        {v.IsUInt(), "uint"},           {v.IsDouble(), "double"}, {v.IsDate(), "date"}, {v.IsString(), "string"},
        {v.IsObject(), "object"},       {v.IsArray(), "array"}, {v.IsFunction(), "function"}};
    std::string held;
    // Names are joined in the table's order, so each case lists its tests in that order.
    for (const auto& [holds, name] : tests)
      if (holds) held += (held.empty() ? "" : " ") + std::string(name);
    EXPECT_EQ(held, c.tests);
  }
  EXPECT_EQ(ICefv8Value::CreateDate(date)->GetDateValue().day_of_week, 4);  // a Thursday
  EXPECT_EQ(ICefv8Value::CreateUInt(4000000000u)->GetDoubleValue(), 4000000000.0);
  // The fraction is the time of day: 13:45:30.250 is 49530.25 s, and 49530.25 / 86400 =
  // 0.5732667824.
  EXPECT_NEAR(CefTimeToDateTime({2024, 1, 3, 31, 13, 45, 30, 250}), 45322.5732667824, 1e-9);
  // Six o'clock is 0.25 of a day; on a negative day the fraction adds to its size, giving -1.25,
  // not -0.75.
  EXPECT_EQ(CefTimeToDateTime({1899, 12, 6, 29, 6, 0, 0, 0}), -1.25);

  auto object = ICefv8Value::CreateObject();
  EXPECT_TRUE(object->SetValueByKey(u"fixed", ICefv8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_READONLY));
  // A read-only property refuses a second set and keeps its first value.
  EXPECT_FALSE(object->SetValueByKey(u"fixed", ICefv8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_EQ(object->GetValueByKey(u"fixed")->GetIntValue(), 1);
  // A plain int is not an object, so setting a key on it fails.
  EXPECT_FALSE(ICefv8Value::CreateInt(1)->SetValueByKey(u"k", object, V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(ICefv8Value::CreateArray(2)->GetValueByIndex(1)->IsUndefined());
}

TEST(ListValueTest, EntriesKeepTheirTypesAndNestedValuesAreCopied) {
  auto list = ICefListValue::New();
  list->SetSize(2);
  // Entries made by SetSize are unset, as is any index past the end.
  EXPECT_EQ(list->GetType(0), VTYPE_INVALID);
  EXPECT_EQ(list->GetType(5), VTYPE_INVALID);
  auto inner = ICefListValue::New();
  inner->SetInt(0, 1);
  list->SetList(1, inner);
  // SetList stores a copy, so the later change to inner leaves 1 stored.
  inner->SetInt(0, 2);
  EXPECT_EQ(list->GetList(1)->GetInt(0), 1);
  list->SetList(0, list);  // holds a copy of itself as it was, never itself
  EXPECT_EQ(list->GetList(0)->GetType(0), VTYPE_INVALID);
  EXPECT_EQ(list->GetList(0)->GetList(1)->GetInt(0), 1);
  EXPECT_TRUE(list->GetString(1).empty());
  // Reading an entry as another type gives an empty string or 0.
  EXPECT_EQ(list->GetInt(1), 0);

  auto message = ICefProcessMessage::New(u"m");
  message->GetArgumentList()->SetString(0, u"a");
  // The copy keeps its name and argument when the message changes later.
  auto copy = message->Copy();
  message->GetArgumentList()->SetString(0, u"b");
  EXPECT_TRUE(copy->GetName() == u"m");
  EXPECT_TRUE(copy->GetArgumentList()->GetString(0) == u"a");
  char bytes[4] = {};
  // From offset 1 of 3 bytes only 2 are copied though the buffer holds 4; the zeroed rest ends
  // "bc".
  EXPECT_EQ(ICefBinaryValue::New("abc", 3)->GetData(bytes, sizeof bytes, 1), 2u);
  EXPECT_STREQ(bytes, "bc");
}

}  // namespace
