// The application object: message loop, Terminate, the Handle rules, exception reporting, and a
// DLL's own application object.
#include <gtest/gtest.h>

#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

namespace {

TEST(Application, RunHandlesMessagesUntilTerminate) {
  ScopedApplication app;
  int ticks = 0;
  TOwnedPtr<TTimer> timer(new TTimer(nullptr));
  // The third tick calls Terminate, which makes Run return; reaching 3 shows Run kept dispatching
  // messages until then.
  timer->OnTimer = [&](TObject*) {
    if (++ticks == 3) app->Terminate();
  };
  timer->SetInterval(5);
  app->Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(app->Terminated());
}

TEST(Application, ClosingTheMainFormEndsRun) {
  ScopedApplication app;
  TForm* form = nullptr;
  app->CreateForm(form);
  ASSERT_EQ(app->MainForm(), form);
  bool shown = false;
  form->OnShow = [&](TObject*) {
    shown = true;
    // Posting queues the close so it arrives through Run's loop; closing the main form is what
    // ends Run here.
    PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  };
  app->Run();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(app->Terminated());
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

TEST(Application, CreateFormMakesOnlyTheFirstFormMain) {
  ScopedApplication app;
  TForm* first = nullptr;
  TForm* second = nullptr;
  app->CreateForm(first);
  app->CreateForm(second);
  EXPECT_EQ(app->MainForm(), first);
  // CreateForm makes the application the owner of each form it creates, so both count as its
  // components.
  EXPECT_EQ(first->Owner(), app.get());
  EXPECT_EQ(app->ComponentCount(), 2);
}

TEST(Application, FreeingItHidesItsPopupsThenFreesItsForms) {
  TApplication* previous = Application;
  // The true argument gives the object a window of its own, as the false case further down shows
  // by having none.
  auto* app = new TApplication(true);
  Application = app;
  TForm* form = nullptr;
  app->CreateForm(form);
  form->Show();
  const HWND window = form->Handle();
  // The form's window is owned by the application window, so freeing the application reaches it as
  // a pop-up.
  ASSERT_EQ(GetWindow(window, GW_OWNER), app->Handle());
  bool visibleAtDestroy = true;
  // Records visibility at the moment of destruction, to show the hide came first.
  form->OnDestroy = [&](TObject*) { visibleAtDestroy = IsWindowVisible(window) != 0; };
  app->Free();
  // Free has deleted app, so the global is restored before anything else can reach it.
  Application = previous;
  EXPECT_FALSE(visibleAtDestroy);
  EXPECT_FALSE(IsWindow(window));
}

TEST(Application, OwnWindowIgnoresHandleChanges) {
  ScopedApplication app;
  const HWND own = app->Handle();
  ASSERT_NE(own, nullptr);
  TOwnedPtr<TForm> other(NewForm<TForm>(nullptr));
  // An object with its own window keeps it: both a foreign handle and null are ignored.
  app->SetHandle(other->Handle());
  EXPECT_EQ(app->Handle(), own);
  app->SetHandle(nullptr);
  EXPECT_EQ(app->Handle(), own);
}

TEST(Application, WindowlessObjectAttachesToTheGivenWindow) {
  ScopedApplication host;  // its window stands for a host's application window
  TApplication* library = new TApplication(false);
  EXPECT_EQ(library->Handle(), nullptr);
  EXPECT_FALSE(library->OwnsWindow());

  // An object without a window takes the handle it is given, and null detaches it again.
  library->SetHandle(host->Handle());
  EXPECT_EQ(library->Handle(), host->Handle());
  // Forms made while it is the application belong to the attached window.
  Application = library;
  {
    // Made while library is Application, so the form is owned by the borrowed host window.
    TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
    EXPECT_EQ(GetWindow(form->Handle(), GW_OWNER), host->Handle());
  }
  library->SetHandle(nullptr);
  EXPECT_EQ(library->Handle(), nullptr);
  // The host becomes the application again before the library object is freed.
  Application = host.get();
  library->Free();
  EXPECT_TRUE(IsWindow(host->Handle()));  // detaching and freeing leave the borrowed window alone
}

// vcl_test_dll.dll, a library with the class library linked in, loaded for one test.
class TestLibrary {
 public:
  // When the DLL does not load, binding is skipped and the pointers stay null, so Loaded reports
  // false.
  TestLibrary() : module_(LoadLibraryA("vcl_test_dll.dll")) {
    Bind("VclTestDllApplication", get);
    Bind("VclTestDllSetApplication", set);
    Bind("VclTestDllLendWindow", lend);
  }
  ~TestLibrary() { Unload(); }
  bool Loaded() const { return module_ && get && set && lend; }
  // Clears module_ first so the destructor does nothing after an explicit Unload; false when
  // nothing was loaded or FreeLibrary fails.
  bool Unload() {
    HMODULE module = module_;
    module_ = nullptr;
    return module && FreeLibrary(module);
  }

  TApplication*(__stdcall* get)() = nullptr;
  void(__stdcall* set)(TApplication*) = nullptr;
  void(__stdcall* lend)(HWND) = nullptr;

 private:
  template <class F>
  void Bind(const char* name, F& function) {
    // The cast through void* turns GetProcAddress's generic function pointer into the typed
    // pointer F.
    if (module_) function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_;
};

TEST(Application, LibraryHasItsOwnWindowlessApplication) {
  TestLibrary dll;
  ASSERT_TRUE(dll.Loaded());
  TApplication* own = dll.get();
  ASSERT_NE(own, nullptr);
  // The library's object is separate from this program's and has no window.
  EXPECT_NE(own, Application);
  EXPECT_EQ(own->Handle(), nullptr);
  EXPECT_FALSE(own->OwnsWindow());
  EXPECT_TRUE(dll.Unload());
  // Unloading leaves this program's application window in place.
  EXPECT_TRUE(IsWindow(Application->Handle()));
}

// At its end a library tears down whatever application object it then holds, another module's
// too: pop-ups hidden first, then its forms and the object freed.
TEST(Application, UnloadingALibraryTearsDownTheApplicationItHolds) {
  TApplication* previous = Application;
  bool appFreed = false;
  auto* app = new WatchedApplication(appFreed);
  Application = app;
  TForm* form = nullptr;
  app->CreateForm(form);
  form->Show();
  const HWND window = form->Handle(), appWindow = app->Handle();
  bool visibleAtDestroy = true;
  form->OnDestroy = [&](TObject*) { visibleAtDestroy = IsWindowVisible(window) != 0; };

  TestLibrary dll;
  ASSERT_TRUE(dll.Loaded());
  // The library now holds app, so its teardown on unload reaches this module's object.
  dll.set(app);
  EXPECT_TRUE(dll.Unload());
  Application = previous;

  EXPECT_TRUE(appFreed);
  EXPECT_FALSE(visibleAtDestroy);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(appWindow));
  // Frees app only if the unload did not, so nothing is left behind when the expectation fails.
  if (!appFreed) app->Free();
}

// The library's own object with a borrowed window hides that window's pop-ups at the end, though
// the window itself is not its own and stays.
TEST(Application, UnloadingALibraryThatBorrowsAWindowHidesItsPopups) {
  ScopedApplication host;
  TOwnedPtr<TForm> popup(NewForm<TForm>(nullptr));
  popup->Show();
  ASSERT_EQ(GetWindow(popup->Handle(), GW_OWNER), host->Handle());

  TestLibrary dll;
  ASSERT_TRUE(dll.Loaded());
  // The library's own object borrows the host window; the popup owned by that window is what it
  // hides on unload.
  dll.lend(host->Handle());
  EXPECT_TRUE(dll.Unload());

  EXPECT_FALSE(IsWindowVisible(popup->Handle()));
  EXPECT_TRUE(IsWindow(popup->Handle()));
  EXPECT_TRUE(IsWindow(host->Handle()));
}

TEST(Application, ExceptionInAnEventHandlerReachesOnException) {
  ScopedApplication app;
  std::vector<std::string> reports;
  TObject* sender = nullptr;
  // Records the sender and message of each exception caught from an event handler.
  app->OnException = [&](TObject* s, const Exception& e) {
    sender = s;
    reports.push_back(e.Message().c_str());
  };
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->OnClick = [](TObject*) { throw EConvertError("'x' is not a valid integer value"); };
  form->OnShow = [](TObject*) { throw Exception("show failed"); };
  form->Show();  // the failing OnShow is reported; the form still shows
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
  // Sent rather than posted, so the click and its report are done before the size check.
  SendMessageA(button->Handle(), BM_CLICK, 0, 0);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "show failed");
  EXPECT_EQ(reports[1], "'x' is not a valid integer value");
  EXPECT_NE(sender, nullptr);
}

TEST(Application, WithoutOnExceptionTheErrorBoxShowsTheMessage) {
  ScopedApplication app;
  app->SetTitle("VclTests");
  std::string text, caption;
  // Reads the error box's text and caption, then presses OK so the test goes on.
  OnMessageBox closer([&](HWND box) {
    text = MessageBoxText(box);
    caption = WindowText(box);
    PressButton(box, IDOK);
  });
  TOwnedPtr<TTimer> timer(new TTimer(nullptr));
  timer->OnTimer = [&](TObject*) {
    // Disabling first keeps further ticks from raising more boxes while this one is open.
    timer->SetEnabled(false);
    throw Exception("Resource MAINTITLE not found");
  };
  timer->SetInterval(1);
  // Pumps messages until closer has handled the box.
  ASSERT_TRUE(PumpUntil([&] { return closer.Fired(); }));
  EXPECT_EQ(text, "Resource MAINTITLE not found");
  // The box's caption is the application title.
  EXPECT_EQ(caption, "VclTests");
}

TEST(Application, HandleExceptionOutsideACatchDoesNothing) {
  ScopedApplication app;
  bool called = false;
  app->OnException = [&](TObject*, const Exception&) { called = true; };
  // With no exception in flight, HandleException has nothing to report and OnException stays
  // uncalled.
  app->HandleException(nullptr);
  EXPECT_FALSE(called);
}

}  // namespace
