// Forms: life-cycle events, modal showing and the ways to end it, placement, alignment and
// message handlers by number.
#include <gtest/gtest.h>

#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

namespace {

// A form description: the constructor creates the components with their settings.
class TTestForm : public TForm {
 public:
  // The button's right and bottom anchors keep its gaps to those edges fixed, its click closes the
  // form, and OnCreate records "create" in Events.
  explicit TTestForm(TComponent* owner) : TForm(owner) {
    SetBorderStyle(bsDialog);
    SetCaption("\xB9\xD8\xD3\xDA");  // "关于" in code page 936
    SetClientWidth(452);
    SetClientHeight(227);
    Button = new TButton(this);
    Button->SetBounds(369, 194, 75, 25);
    Button->SetCaption("OK");
    Button->SetAnchors(akRight | akBottom);
    Button->SetTabOrder(0);
    Button->SetParent(this);
    Button->OnClick = [this](TObject*) { Close(); };
    OnCreate = [this](TObject*) { Events.push_back("create"); };
  }
  TButton* Button;
  std::vector<std::string> Events;
};

TEST(Form, CreateRunsOnCreateOnceAndFreeRunsOnDestroy) {
  ScopedApplication app;
  std::vector<std::string> seen;
  auto* form = NewForm<TTestForm>(nullptr);
  // OnCreate, set in the constructor, has run exactly once by the time NewForm returns.
  EXPECT_EQ(form->Events, std::vector<std::string>{"create"});
  // OnDestroy runs while the derived form is still whole.
  form->OnDestroy = [&](TObject*) {
    // form is still usable here because OnDestroy fires before the TTestForm members are
    // destroyed.
    seen = form->Events;
    seen.push_back("destroy");
  };
  form->Show();
  form->Free();
  EXPECT_EQ(seen, (std::vector<std::string>{"create", "destroy"}));
}

TEST(Form, OwnerFreesWhatItOwnsNewestFirst) {
  std::vector<int> order;
  struct TProbe : TComponent {
    TProbe(TComponent* owner, std::vector<int>& order, int id) : TComponent(owner), order_(order), id_(id) {}
    ~TProbe() override { order_.push_back(id_); }
    std::vector<int>& order_;
    int id_;
  };
  auto* owner = new TComponent(nullptr);
  // Ownership alone keeps these alive; the owner frees them.
  new TProbe(owner, order, 1);
  auto* second = new TProbe(owner, order, 2);
  new TProbe(owner, order, 3);
  second->Free();  // leaves its owner's list
  EXPECT_EQ(owner->ComponentCount(), 2);
  // Freeing the owner gives 3 then 1, newest first; 2 was freed on its own earlier, so it comes
  // first.
  owner->Free();
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
}

TEST(Form, OnShowRunsBeforeTheWindowIsVisible) {
  ScopedApplication app;
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  bool visibleDuringShow = true;
  // Sampled inside OnShow, before the window is made visible.
  form->OnShow = [&](TObject*) { visibleDuringShow = IsWindowVisible(form->Handle()) != 0; };
  form->Show();
  EXPECT_FALSE(visibleDuringShow);
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
  form->Hide();
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

struct ModalCase {
  const char* name;
  std::function<void(TTestForm&)> close;
};

class ShowModalEnds : public testing::TestWithParam<ModalCase> {};

TEST_P(ShowModalEnds, WithCancel) {
  ScopedApplication app;
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  // Each case ends the modal loop from OnShow; posted messages arrive once ShowModal is pumping.
  form->OnShow = [&](TObject*) { GetParam().close(*form); };
  // All four ways give mrCancel and leave the form hidden and no longer modal.
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
  EXPECT_FALSE(form->Modal());
}

INSTANTIATE_TEST_SUITE_P(
    Form, ShowModalEnds,
    testing::Values(
        ModalCase{"OkButton", [](TTestForm& f) { PostMessageA(f.Button->Handle(), BM_CLICK, 0, 0); }},
        ModalCase{"CloseBox", [](TTestForm& f) { PostMessageA(f.Handle(), WM_CLOSE, 0, 0); }},
        ModalCase{"SystemClose", [](TTestForm& f) { PostMessageA(f.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        ModalCase{"CloseCall", [](TTestForm& f) { f.Close(); }}),
    [](const testing::TestParamInfo<ModalCase>& info) { return info.param.name; });

TEST(Form, ShowModalDisablesOtherWindowsAndHonoursCloseQuery) {
  ScopedApplication app;
  TOwnedPtr<TForm> other(NewForm<TForm>(nullptr));
  other->Show();
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  int asked = 0;
  bool otherDisabled = false;
  form->OnCloseQuery = [&](TObject*, bool& canClose) {
    // Sampled while the modal loop runs, to show other windows are disabled during it.
    otherDisabled = !IsWindowEnabled(other->Handle());
    // False on the first call and true on the second, so both posted WM_CLOSE messages are needed.
    canClose = ++asked > 1;  // refuse the first request
  };
  form->OnShow = [&](TObject*) {
    PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
    PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(otherDisabled);
  // The other window is enabled again once ShowModal returns.
  EXPECT_TRUE(IsWindowEnabled(other->Handle()));
}

TEST(Form, ButtonModalResultEndsShowModal) {
  ScopedApplication app;
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  // Without the Close handler, the button's modal result is the only thing that can end the loop.
  form->Button->OnClick = nullptr;
  form->Button->SetModalResult(mrOk);
  form->OnShow = [&](TObject*) { PostMessageA(form->Button->Handle(), BM_CLICK, 0, 0); };
  EXPECT_EQ(form->ShowModal(), mrOk);
}

TEST(Form, DialogKeepsItsClientSizeAndAnchoredButtonFollowsResize) {
  ScopedApplication app;
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  form->Show();
  RECT rc;
  GetClientRect(form->Handle(), &rc);
  EXPECT_EQ(rc.right, 452);
  EXPECT_EQ(rc.bottom, 227);
  // bsDialog leaves out the sizing frame.
  EXPECT_EQ(GetWindowLongA(form->Handle(), GWL_STYLE) & WS_THICKFRAME, 0);
  EXPECT_EQ(WindowText(form->Handle()), "\xB9\xD8\xD3\xDA");
  form->SetClientWidth(500);
  form->SetClientHeight(300);
  RECT button;
  GetWindowRect(form->Button->Handle(), &button);
  // Converts screen coordinates to the form's client coordinates, reading the RECT as two POINTs.
  MapWindowPoints(HWND_DESKTOP, form->Handle(), reinterpret_cast<POINT*>(&button), 2);
  // The client grows by 48 (452 to 500) and 73 (227 to 300), and the right and bottom anchors move
  // the button by the same amounts.
  EXPECT_EQ(button.left, 369 + 48);
  EXPECT_EQ(button.top, 194 + 73);
}

TEST(Form, ClientAlignedControlFollowsItsParent) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  form->SetBorderStyle(bsNone);
  form->SetClientWidth(857);
  form->SetClientHeight(639);
  auto* host = new TWinControl(form.get());
  host->SetParent(form.get());
  host->SetAlign(alClient);
  int resized = 0;
  host->OnResize = [&](TObject*) { ++resized; };
  form->Show();
  RECT rc;
  GetWindowRect(form->Handle(), &rc);
  EXPECT_EQ(rc.right - rc.left, 857);  // no border: client size is the window size
  GetClientRect(host->Handle(), &rc);
  EXPECT_EQ(rc.right, 857);
  EXPECT_EQ(rc.bottom, 639);
  // Resizing the form window directly makes the client-aligned host fill the new client area.
  SetWindowPos(form->Handle(), nullptr, 0, 0, 1024, 768, SWP_NOZORDER | SWP_NOMOVE);
  GetClientRect(host->Handle(), &rc);
  EXPECT_EQ(rc.right, 1024);
  EXPECT_EQ(rc.bottom, 768);
  EXPECT_GT(resized, 0);
  // Alignment resizes the host inside the form without changing its parent window.
  EXPECT_EQ(GetParent(host->Handle()), form->Handle());
}

TEST(Form, MainFormCenterUsesTheScreenWithoutAMainForm) {
  ScopedApplication app;
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  form->SetPosition(poMainFormCenter);
  form->Show();
  RECT rc;
  GetWindowRect(form->Handle(), &rc);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // With no main form, poMainFormCenter centres on the screen; the tolerance of 1 covers integer
  // halving.
  EXPECT_NEAR((rc.left + rc.right) / 2, screenWidth / 2, 1);
  EXPECT_NEAR((rc.top + rc.bottom) / 2, screenHeight / 2, 1);
}

TEST(Form, MainFormCenterCentresOverTheMainFormAndStaysOnTheDesktop) {
  ScopedApplication app;
  TForm* main = nullptr;
  app->CreateForm(main);
  main->SetBounds(-300, -200, 400, 300);  // mostly off the desktop
  main->Show();
  TOwnedPtr<TTestForm> form(NewForm<TTestForm>(nullptr));
  form->SetPosition(poMainFormCenter);
  form->Show();
  RECT rc;
  GetWindowRect(form->Handle(), &rc);
  // Centring on that main form would push this form above and left of the desktop, so it is placed
  // at the virtual screen's top-left corner.
  EXPECT_EQ(rc.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(rc.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
  main->SetBounds(100, 100, 800, 600);
  TOwnedPtr<TTestForm> second(NewForm<TTestForm>(nullptr));
  second->SetPosition(poMainFormCenter);
  second->Show();
  GetWindowRect(second->Handle(), &rc);
  // The main form spans 100 to 900 across and 100 to 700 down, so its centre is (500, 400).
  EXPECT_NEAR((rc.left + rc.right) / 2, 500, 1);
  EXPECT_NEAR((rc.top + rc.bottom) / 2, 400, 1);
}

TEST(Form, MessageHandlersByNumberReplaceTheDefault) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  std::vector<std::pair<WPARAM, LPARAM>> got;
  constexpr UINT kHostResize = WM_USER + 0x401;
  constexpr UINT kBrowserCreated = WM_APP + 0xA03;
  // Handlers are registered by message number and run instead of the form's default handling.
  form->OnMessage(kHostResize, [&](TMessage& m) { got.emplace_back(m.WParam, m.LParam); });
  form->OnMessage(kBrowserCreated, [&](TMessage& m) {
    got.emplace_back(m.WParam, m.LParam);
    // Result becomes the value SendMessage returns.
    m.Result = 42;
  });
  bool closeSeen = false;
  form->OnMessage(WM_CLOSE, [&](TMessage&) { closeSeen = true; });  // the form does not close
  form->Show();
  PostMessageA(form->Handle(), kHostResize, 1024, 768);
  // The sent message is handled at once, so its entry is recorded first and the posted kHostResize
  // entry second.
  EXPECT_EQ(SendMessageA(form->Handle(), kBrowserCreated, 0, 0), 42);
  PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  // Pumping delivers the posted messages in the order they were posted.
  ASSERT_TRUE(PumpUntil([&] { return closeSeen; }));
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (std::pair<WPARAM, LPARAM>(1024, 768)));
}

TEST(Form, FreeingAControlDestroysItsWindow) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  auto* host = new TWinControl(form.get());
  host->SetParent(form.get());
  form->Show();
  HWND window = host->Handle();
  ASSERT_TRUE(IsWindow(window));
  host->Free();
  // Freeing a control destroys its window and removes it from the parent's control list.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(form->ControlCount(), 0);
}

}  // namespace
