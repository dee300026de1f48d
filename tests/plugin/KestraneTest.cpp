// Kestrane.dll as a host sees it: loaded with LoadLibrary by this program, which stands on the same
// class library and hands over its own application object, records and bitmaps. The About box is
// watched and closed from a thread of the test, as a person would: it finds the window, reads it
// with Win32 queries and clicks or closes it. Every wait is bounded.
#include <gtest/gtest.h>
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExtCtrls.h"
#include "Forms.h"
#include "KestraneHost.h"
#include "StdCtrls.h"
#include "Threads.h"
#include "VclTestSupport.h"

namespace {

constexpr char kAboutCaption[] = "关于";
constexpr char kSamplesLibrary[] = "KestraneSamples.dll";
constexpr ULONGLONG kWindowWaitMs = 20000;

// ---- the host's side: its main form, an owner component, its artwork ----

TForm* HostMainForm() {
  static TForm* form = [] {
    TForm* mainForm = nullptr;
    Application->CreateForm(mainForm);
    mainForm->SetCaption("Host main form");
    mainForm->SetBounds(160, 120, 640, 480);
    mainForm->Show();
    return mainForm;
  }();
  return form;
}

HMODULE Samples() {
  static HMODULE module = LoadLibraryA(kSamplesLibrary);
  return module;
}

// ---- reading and closing the About box from another thread ----

struct TChild {
  std::string text;
  RECT bounds;  // in the box's client coordinates
};

struct TBoxFacts {
  bool found = false;
  HWND handle = nullptr;
  bool openAfterLink = false;  // the box was still up once the link's click had been handled
  bool freed = false;          // its window was gone when ShowForm returned
  RECT window{};
  RECT client{};
  HWND owner = nullptr;
  std::vector<TChild> children;
  std::string errorBoxText;  // text of an error box that came before the About box

  const TChild* ChildAt(int left, int top) const {
    for (const TChild& c : children)
      if (c.bounds.left == left && c.bounds.top == top) return &c;
    return nullptr;
  }
  const TChild* ChildWithText(const std::string& text) const {
    for (const TChild& c : children)
      if (c.text == text) return &c;
    return nullptr;
  }
};

std::string TextOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

struct TSearch {
  DWORD thread;
  const char* className;  // nullptr: any
  const char* caption;    // nullptr: any
  HWND found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TSearch*>(param);
  if (GetWindowThreadProcessId(window, nullptr) != search->thread || !IsWindowVisible(window)) return TRUE;
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (search->className && std::strcmp(className, search->className) != 0) return TRUE;
  if (search->caption && TextOf(window) != search->caption) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindVisibleWindow(DWORD thread, const char* className, const char* caption) {
  TSearch search{thread, className, caption};
  EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto* box = reinterpret_cast<std::pair<HWND, std::vector<TChild>*>*>(param);
  if (GetParent(child) != box->first) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, box->first, reinterpret_cast<POINT*>(&r), 2);
  box->second->push_back({TextOf(child), r});
  return TRUE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
  char className[64] = {};
  GetClassNameA(child, className, sizeof className);
  if (_stricmp(className, "Static") == 0) *reinterpret_cast<std::string*>(param) += TextOf(child);
  return TRUE;
}

TBoxFacts ReadBox(HWND box) {
  TBoxFacts facts;
  facts.found = true;
  facts.handle = box;
  GetWindowRect(box, &facts.window);
  GetClientRect(box, &facts.client);
  facts.owner = GetWindow(box, GW_OWNER);
  std::pair<HWND, std::vector<TChild>*> param{box, &facts.children};
  EnumChildWindows(box, &CollectChild, reinterpret_cast<LPARAM>(&param));
  return facts;
}

// LinkThenButton clicks the service-agreement link first.
enum class TCloseBy { Button, CloseBox, CloseMessage, LinkThenButton };

// How often the service-agreement link has reached the shell (see FakeShellExecute).
std::atomic<int> shellCallCount{0};

// Waits on a thread of its own for the About box of the calling thread, reads it, then closes it
// the chosen way. An error box that opens first is read and answered. Never waits unbounded.
class TAboutWatcher {
 public:
  explicit TAboutWatcher(TCloseBy closeBy) : thread_(GetCurrentThreadId()) {
    worker_ = std::thread([this, closeBy] { Watch(closeBy); });
  }
  ~TAboutWatcher() {
    if (worker_.joinable()) worker_.join();
  }
  // After the box has gone.
  TBoxFacts Facts() {
    if (worker_.joinable()) worker_.join();
    return facts_;
  }

 private:
  void Watch(TCloseBy closeBy) {
    const ULONGLONG deadline = GetTickCount64() + kWindowWaitMs;
    while (GetTickCount64() < deadline) {
      if (HWND error = FindVisibleWindow(thread_, "#32770", nullptr)) {
        EnumChildWindows(error, &CollectStaticText, reinterpret_cast<LPARAM>(&facts_.errorBoxText));
        PostMessageA(error, WM_COMMAND, IDOK, 0);
      }
      if (HWND box = FindVisibleWindow(thread_, nullptr, kAboutCaption)) {
        std::string errorText = std::move(facts_.errorBoxText);
        facts_ = ReadBox(box);
        facts_.errorBoxText = std::move(errorText);
        Close(box, closeBy);
        return;
      }
      Sleep(10);  // polling: a window of another thread gives no event to wait on here
    }
  }

  void Close(HWND box, TCloseBy closeBy) {
    switch (closeBy) {
      case TCloseBy::LinkThenButton:
        ClickLink(box);
        [[fallthrough]];
      case TCloseBy::Button: {
        HWND button = FindWindowExA(box, nullptr, nullptr, "确定");
        PostMessageA(button, BM_CLICK, 0, 0);
        break;
      }
      case TCloseBy::CloseBox:
        PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case TCloseBy::CloseMessage:
        PostMessageA(box, WM_CLOSE, 0, 0);
        break;
    }
  }

  // Clicks the link and waits until the click has reached the shell, then takes one round trip
  // through the box's modal loop: a loop that the click had ended would have hidden the box
  // before it took another message.
  void ClickLink(HWND box) {
    const int before = shellCallCount;
    PostMessageA(FindWindowExA(box, nullptr, nullptr, "服务协议"), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    const ULONGLONG deadline = GetTickCount64() + kWindowWaitMs;
    while (shellCallCount == before && GetTickCount64() < deadline) Sleep(10);  // the host thread gives no event
    DWORD_PTR ignored;
    SendMessageTimeoutA(box, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    facts_.openAfterLink = IsWindow(box) && IsWindowVisible(box);
  }

  DWORD thread_;
  TBoxFacts facts_;
  std::thread worker_;
};

// Shows the box through ShowForm and returns what the watcher saw once ShowForm has returned.
TBoxFacts ShowAbout(TKestraneLibrary& library, THostContext& context, TCloseBy closeBy = TCloseBy::CloseMessage) {
  TAboutWatcher watcher(closeBy);
  library.ShowForm(&context, kFormKindAbout);
  TBoxFacts facts = watcher.Facts();
  facts.freed = facts.found && !IsWindow(facts.handle);
  return facts;
}

THostContext ContextFor(TComponent* owner, HMODULE resources) {
  THostContext context{};
  context.FormOwner = owner;
  context.ResourceModule = resources;
  return context;
}

RECT Expected(const RECT& area, const RECT& box) {
  const int width = box.right - box.left, height = box.bottom - box.top;
  const int left = area.left + (area.right - area.left - width) / 2;
  const int top = area.top + (area.bottom - area.top - height) / 2;
  return {left, top, left + width, top + height};
}

RECT MainFormRect() {
  RECT r;
  GetWindowRect(HostMainForm()->Handle(), &r);
  return r;
}

RECT ScreenRect() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

void ExpectPlacedAt(const TBoxFacts& facts, const RECT& expected) {
  EXPECT_EQ(facts.window.left, expected.left);
  EXPECT_EQ(facts.window.top, expected.top);
}

std::string CurrentYear() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return std::to_string(now.wYear);
}

// A counted interface that tells how many references it has.
class TCountedUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  ULONG count = 1;
};

// Records every exception that reaches the host's application object.
class HostExceptions {
 public:
  HostExceptions() {
    Application->OnException = [this](TObject*, const Exception& E) { messages.emplace_back(E.Message().c_str()); };
  }
  ~HostExceptions() { Application->OnException = nullptr; }
  std::vector<std::string> messages;
};

class KestraneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostMainForm();
    ASSERT_NE(Samples(), nullptr);
    library = std::make_unique<TKestraneLibrary>();
  }

  // A record of the host: its application object and settings that it keeps alive meanwhile.
  THostGlobals Adopt(THostSettings& settings) {
    settings.HostApplication = Application;
    globals_ = settings.Record();
    library->SetGlobal(&globals_);
    return globals_;
  }

  std::unique_ptr<TKestraneLibrary> library;
  THostGlobals globals_{};
};

// ---- exports ----

TEST_F(KestraneTest, ExportsAnswerByNameAndOrdinal) {
  const char* names[] = {"HMSvrFreeGlobal", "HMSvrSetGlobal", "FreeGlobal",   "SetGlobal",
                         "HMSFreeGlobal",   "HMSSetGlobal",   "DoMessage",    "ShowForm"};
  for (int ordinal = 1; ordinal <= 8; ++ordinal) {
    FARPROC byName = GetProcAddress(library->Module(), names[ordinal - 1]);
    EXPECT_NE(byName, nullptr) << names[ordinal - 1];
    EXPECT_EQ(GetProcAddress(library->Module(), MAKEINTRESOURCEA(ordinal)), byName) << names[ordinal - 1];
  }
}

TEST_F(KestraneTest, DoMessageAcceptsAnything) {
  Variant args[3] = {Variant(int32_t{7}), Variant("text"), Variant::Null()};
  const auto* raw = reinterpret_cast<const VARIANT*>(args[0].Raw());
  EXPECT_TRUE(library->DoMessage(0, nullptr, -1));
  EXPECT_TRUE(library->DoMessage(-12345, raw, 0));
  EXPECT_TRUE(library->DoMessage(INT32_MAX, raw, 2));
}

TEST_F(KestraneTest, ShowFormIgnoresOtherKindsWithoutReadingTheContext) {
  for (int32_t kind : {0, 2, -1}) {
    library->ShowForm(nullptr, kind);
    EXPECT_EQ(FindVisibleWindow(GetCurrentThreadId(), nullptr, kAboutCaption), nullptr) << kind;
  }
}

TEST_F(KestraneTest, ServerBindingTakesAnyPointer) {
  library->HMSvrSetGlobal(nullptr);
  library->HMSvrSetGlobal(this);
  library->HMSvrFreeGlobal();
  library->HMSvrFreeGlobal();
}

// ---- the settings mirror ----

TEST_F(KestraneTest, MirrorCountsTextsCopiesConstantsAndReleasesAtUnload) {
  static constexpr auto kConstant = MakeAnsiConst("constant text");
  AnsiString first("first counted text");
  AnsiString second("second counted text");
  AnsiString constant = kConstant;
  AnsiString inVariant("text inside a variant");
  TCountedUnknown unknown;

  auto settings = std::make_unique<THostSettings>();
  settings->Text[0] = first;
  settings->Text[1] = constant;
  settings->Text[27] = first;  // Text28 is never read
  settings->Text[28] = first;
  settings->WideText[0] = WideString(u"wide text");
  settings->Variants[0] = Variant(inVariant);
  settings->Variants[1] = Variant::FromInterface(&unknown);
  settings->Quad[0] = 0x8000000000000001ull;
  settings->Flag = true;
  const int firstBase = first.RefCount(), variantBase = inVariant.RefCount();
  const ULONG unknownBase = unknown.count;

  Adopt(*settings);
  EXPECT_EQ(first.RefCount(), firstBase + 2);  // Text1 and Text29
  EXPECT_EQ(constant.RefCount(), -1);
  EXPECT_EQ(constant, "constant text");
  EXPECT_EQ(inVariant.RefCount(), variantBase + 1);
  EXPECT_EQ(unknown.count, unknownBase + 1);

  library->FreeGlobal();
  EXPECT_EQ(first.RefCount(), firstBase + 2) << "FreeGlobal keeps the mirror";

  // A second SetGlobal releases each earlier value as it takes the new one.
  THostSettings next;
  next.Text[0] = second;
  next.WideText[0] = WideString(u"other wide text");
  const int secondBase = second.RefCount();
  Adopt(next);
  EXPECT_EQ(first.RefCount(), firstBase);
  EXPECT_EQ(second.RefCount(), secondBase + 1);
  EXPECT_EQ(inVariant.RefCount(), variantBase);
  EXPECT_EQ(unknown.count, unknownBase);
  library->FreeGlobal();

  // The host may drop its own values now: the library holds copies, not the host's buffers.
  settings.reset();
  library.reset();
  EXPECT_EQ(second.RefCount(), secondBase);
}

TEST_F(KestraneTest, MirrorIgnoresReservedFieldsAndPadding) {
  AnsiString text("text");
  THostSettings settings;
  settings.HostApplication = Application;
  settings.Text[0] = text;
  THostGlobals record = settings.Record();
  record.Reserved = 0x7777777;
  record.Text28 = reinterpret_cast<char*>(1);  // would fault if it were read as a text
  auto* afterFlag = reinterpret_cast<unsigned char*>(&record) + offsetof(THostGlobals, Flag) + 1;
  std::memset(afterFlag, 0xCD, offsetof(THostGlobals, HostObject) - offsetof(THostGlobals, Flag) - 1);
  const int base = text.RefCount();

  library->SetGlobal(&record);
  EXPECT_EQ(text.RefCount(), base + 1);
  library->FreeGlobal();
  library.reset();
  EXPECT_EQ(text.RefCount(), base);
}

TEST_F(KestraneTest, FailureInsideAnExportStaysInTheLibrary) {
  HostExceptions reported;
  THostSettings settings;
  settings.HostApplication = Application;
  THostGlobals record = settings.Record();
  record.Variant2.vt = VT_BYREF | VT_I4;  // a reference to an integer, without the reference
  record.Variant2.plVal = nullptr;

  library->SetGlobal(&record);  // returns: the failure went to the adopted object's handler
  library->FreeGlobal();

  ASSERT_EQ(reported.messages.size(), 1u);
  EXPECT_EQ(reported.messages[0], "Invalid variant type");
}

TEST_F(KestraneTest, VariantThatCannotBeCopiedLeavesItsMirrorEmpty) {
  HostExceptions reported;
  TCountedUnknown unknown;
  THostSettings settings;
  settings.Variants[1] = Variant::FromInterface(&unknown);
  const ULONG base = unknown.count;
  Adopt(settings);
  library->FreeGlobal();
  ASSERT_EQ(unknown.count, base + 1);

  THostSettings next;
  next.HostApplication = Application;
  THostGlobals record = next.Record();
  record.Variant2.vt = VT_BYREF | VT_I4;  // a reference to an integer, without the reference
  record.Variant2.plVal = nullptr;
  library->SetGlobal(&record);
  library->FreeGlobal();

  ASSERT_EQ(reported.messages.size(), 1u);
  EXPECT_EQ(unknown.count, base) << "the earlier interface was released before the copy";
}

// ---- the About box ----

TEST_F(KestraneTest, AboutBoxOverTheHostFollowsItsDescription) {
  THostSettings settings;
  Adopt(settings);
  TComponent owner(nullptr);
  THostContext context = ContextFor(&owner, Samples());

  TBoxFacts box = ShowAbout(*library, context, TCloseBy::Button);
  library->FreeGlobal();

  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.client.right, 452);
  EXPECT_EQ(box.client.bottom, 227);
  EXPECT_EQ(box.owner, Application->Handle());
  ExpectPlacedAt(box, Expected(MainFormRect(), box.window));
  EXPECT_EQ(owner.ComponentCount(), 0) << "ShowForm frees the box";
  EXPECT_TRUE(box.freed);

  struct {
    const char* text;
    RECT bounds;
  } const expected[] = {
      {"", {8, 8, 90, 27}},                // ImageTW at its design size
      {"", {28, 33, 348, 73}},             // ImageTitle sized to its 320 x 40 bitmap
      {"", {382, 33, 444, 97}},            // ImageLogo keeps 62 x 64, its 80 x 80 bitmap cut off
      {"联系电话：555-0100\r\n\r\n公司网址：www.example.com", {28, 81, 220, 117}},
      {"服务协议", {250, 105, 298, 117}},
      {"确定", {369, 194, 444, 219}},
  };
  for (const auto& e : expected) {
    const TChild* child = box.ChildAt(e.bounds.left, e.bounds.top);
    ASSERT_NE(child, nullptr) << e.bounds.left << "," << e.bounds.top;
    EXPECT_EQ(child->text, e.text);
    EXPECT_EQ(child->bounds.right, e.bounds.right) << e.text;
    EXPECT_EQ(child->bounds.bottom, e.bounds.bottom) << e.text;
  }
  const TChild* copyright = box.ChildAt(28, 154);
  ASSERT_NE(copyright, nullptr);
  EXPECT_EQ(copyright->text, "Copyright (C) 2009-" + CurrentYear() + " 示例软件有限公司 版权所有");
}

TEST_F(KestraneTest, AboutBoxClosesByEachWay) {
  THostSettings settings;
  Adopt(settings);
  for (TCloseBy closeBy : {TCloseBy::Button, TCloseBy::CloseBox, TCloseBy::CloseMessage}) {
    THostContext context = ContextFor(nullptr, Samples());  // no owner: freed all the same
    TBoxFacts box = ShowAbout(*library, context, closeBy);
    EXPECT_TRUE(box.found) << static_cast<int>(closeBy);
    EXPECT_TRUE(box.freed) << static_cast<int>(closeBy);
    EXPECT_EQ(FindVisibleWindow(GetCurrentThreadId(), nullptr, kAboutCaption), nullptr);
  }
  library->FreeGlobal();
}

TEST_F(KestraneTest, MissingBitmapReachesTheHostsExceptionHandler) {
  HostExceptions reported;
  THostSettings settings;
  Adopt(settings);
  TComponent owner(nullptr);
  THostContext context = ContextFor(&owner, nullptr);  // this program: no "MAINTITLE"

  TBoxFacts box = ShowAbout(*library, context, TCloseBy::CloseBox);
  library->FreeGlobal();

  ASSERT_TRUE(box.found);
  ASSERT_EQ(reported.messages.size(), 1u);
  EXPECT_EQ(reported.messages[0], "Resource MAINTITLE not found");
  EXPECT_TRUE(box.errorBoxText.empty());
  const TChild* title = box.ChildAt(28, 33);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->bounds.right - title->bounds.left, 348) << "no bitmap: design size kept";
  const TChild* copyright = box.ChildAt(28, 154);
  ASSERT_NE(copyright, nullptr);
  EXPECT_EQ(copyright->text, "Copyright (C) 2009-2021 示例软件有限公司 版权所有");
}

TEST_F(KestraneTest, AfterFreeGlobalTheLibraryUsesItsOwnApplication) {
  HostExceptions reported;
  THostSettings settings;
  Adopt(settings);
  library->FreeGlobal();
  THostContext context = ContextFor(nullptr, nullptr);

  TBoxFacts box = ShowAbout(*library, context);

  ASSERT_TRUE(box.found);
  EXPECT_TRUE(reported.messages.empty()) << "the host's handler is no longer the library's";
  EXPECT_NE(box.errorBoxText.find("MAINTITLE"), std::string::npos) << box.errorBoxText;
  EXPECT_EQ(box.owner, nullptr);
  ExpectPlacedAt(box, Expected(ScreenRect(), box.window));
}

TEST_F(KestraneTest, HMSSetGlobalLendsTheHostWindowUntilHMSFreeGlobal) {
  THostContext context = ContextFor(nullptr, Samples());
  context.HostApplication = Application;

  library->HMSSetGlobal(&context);
  TBoxFacts lent = ShowAbout(*library, context);
  library->HMSFreeGlobal();
  TBoxFacts returned = ShowAbout(*library, context);
  library->HMSFreeGlobal();  // again, and without a binding: nothing changes

  EXPECT_EQ(lent.owner, Application->Handle());
  EXPECT_EQ(returned.owner, nullptr);
  ExpectPlacedAt(lent, Expected(ScreenRect(), lent.window));
}

// The clock is read each time the box opens: GetLocalTime, as the library imports it, is pointed
// at a clock whose year the test sets.
std::atomic<WORD> fakeYear{0};
void WINAPI FakeLocalTime(LPSYSTEMTIME time) {
  GetSystemTime(time);
  time->wYear = fakeYear;
}

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); entry->Name; ++entry) {
    if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
      DWORD protection;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

TEST_F(KestraneTest, CopyrightYearFollowsTheClock) {
  ASSERT_NE(PatchImport(library->Module(), "kernel32.dll", "GetLocalTime", reinterpret_cast<void*>(&FakeLocalTime)),
            nullptr);
  THostContext context = ContextFor(nullptr, Samples());
  for (WORD year : {2031, 2032}) {
    fakeYear = year;
    TBoxFacts box = ShowAbout(*library, context);
    const TChild* copyright = box.ChildAt(28, 154);
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(copyright->text, "Copyright (C) 2009-" + std::to_string(year) + " 示例软件有限公司 版权所有");
  }
}

// The link opens the service agreement through the shell, owned by the host's window; the shell
// call, as the library imports it, is recorded instead of starting a browser.
struct TShellCall {
  HWND window;
  std::string verb, file;
  int show;
};
std::vector<TShellCall> shellCalls;
HINSTANCE WINAPI FakeShellExecute(HWND window, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT show) {
  shellCalls.push_back({window, verb ? verb : "", file ? file : "", show});
  ++shellCallCount;
  return reinterpret_cast<HINSTANCE>(33);  // success
}

TEST_F(KestraneTest, ServiceAgreementLinkOpensTheAddressOwnedByTheHostWindow) {
  ASSERT_NE(PatchImport(library->Module(), "shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&FakeShellExecute)),
            nullptr);
  shellCalls.clear();
  THostSettings settings;
  Adopt(settings);
  THostContext context = ContextFor(nullptr, Samples());

  TBoxFacts box = ShowAbout(*library, context, TCloseBy::LinkThenButton);
  library->FreeGlobal();

  ASSERT_TRUE(box.found);
  EXPECT_TRUE(box.openAfterLink) << "the link's click closed the box";
  ASSERT_EQ(shellCalls.size(), 1u);
  EXPECT_EQ(shellCalls[0].window, Application->Handle());
  EXPECT_EQ(shellCalls[0].verb, "");
  EXPECT_EQ(shellCalls[0].file, "https://www.example.com/service-agreement.html");
  EXPECT_EQ(shellCalls[0].show, SW_SHOWNORMAL);
}

// ---- a host that breaks the calling order keeps its objects ----

// A host of its own for one test: an application object with its window and a shown main form,
// current while the test runs. Should the library's unload tear it down, the test fails and the
// test program's own host goes on.
class TDisposableHost {
 public:
  TDisposableHost() : previous_(Application), app_(new WatchedApplication(freed_)) {
    Application = app_;
    app_->CreateForm(mainForm_);
    mainForm_->SetCaption("Disposable host");
    mainForm_->SetBounds(200, 150, 400, 300);
    mainForm_->Show();
    appWindow_ = app_->Handle();
    mainWindow_ = mainForm_->Handle();
  }
  ~TDisposableHost() {
    if (!freed_) app_->Free();
    Application = previous_;
  }

  // Its window and main form are where they were, shown, and still its.
  void ExpectIntact() const {
    ASSERT_FALSE(freed_) << "the unload freed the host's application object";
    EXPECT_EQ(Application, app_);
    EXPECT_EQ(app_->MainForm(), mainForm_);
    EXPECT_EQ(app_->Handle(), appWindow_);
    EXPECT_TRUE(IsWindow(appWindow_));
    EXPECT_TRUE(IsWindow(mainWindow_));
    EXPECT_TRUE(IsWindowVisible(mainWindow_)) << "the unload hid the host's pop-ups";
  }

  TApplication* App() const { return app_; }

 private:
  TApplication* previous_;
  bool freed_ = false;
  WatchedApplication* app_;
  TForm* mainForm_ = nullptr;
  HWND appWindow_ = nullptr, mainWindow_ = nullptr;
};

TEST_F(KestraneTest, UnloadWithoutFreeGlobalLeavesTheHostsApplication) {
  TDisposableHost host;
  THostSettings settings;
  Adopt(settings);
  library.reset();
  host.ExpectIntact();
}

TEST_F(KestraneTest, SecondSetGlobalStillHandsBackTheLibrarysOwnApplication) {
  TDisposableHost host;
  THostSettings settings;
  Adopt(settings);
  Adopt(settings);
  library->FreeGlobal();

  THostContext context = ContextFor(nullptr, Samples());
  TBoxFacts box = ShowAbout(*library, context);
  EXPECT_EQ(box.owner, nullptr) << "the library's own object, not the host's";
  ExpectPlacedAt(box, Expected(ScreenRect(), box.window));

  library.reset();
  host.ExpectIntact();
}

TEST_F(KestraneTest, FreeGlobalWithoutSetGlobalKeepsTheLibrarysApplication) {
  library->FreeGlobal();
  THostContext context = ContextFor(nullptr, Samples());
  TBoxFacts box = ShowAbout(*library, context);
  EXPECT_TRUE(box.found);
}

TEST_F(KestraneTest, UnloadWhileLendingTheHostWindowHidesNothing) {
  TDisposableHost host;
  THostContext context = ContextFor(nullptr, nullptr);
  context.HostApplication = host.App();
  library->HMSSetGlobal(&context);
  library.reset();
  host.ExpectIntact();
}

// ---- the host helper ----

TEST_F(KestraneTest, HostHelperShowsTheAboutBoxAndReleasesTheLibrary) {
  library.reset();
  TAboutWatcher watcher(TCloseBy::Button);
  ShowKestraneAbout(Application, HostMainForm(), Samples());
  TBoxFacts box = watcher.Facts();
  ASSERT_TRUE(box.found);
  ExpectPlacedAt(box, Expected(MainFormRect(), box.window));
  EXPECT_EQ(GetModuleHandleA("Kestrane.dll"), nullptr);
}

}  // namespace
