/*
 * Implements the form window and the application object. A form turns its border style and parent
 * into window styles without needing a window. It converts client sizes to outer sizes and places
 * itself by Position on its first showing. ShowModal disables the thread's other windows and pumps
 * messages through the global Application until a result is accepted by CloseQuery. TApplication
 * owns a window or borrows one, runs the message loop, turns Enter and Escape into clicks on a
 * form's default and cancel buttons, and reports exceptions. A module-level object creates
 * Application at start-up and tears down whatever object Application holds at exit.
 */
#include "Forms.h"

#include <algorithm>
#include <vector>

#include "Dialogs.h"
#include "StdCtrls.h"
#include "Threads.h"
#include "VclModule.h"

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Forms start hidden, so the first Show runs OnShow and placement; 320 by 240 is the outer size
  // until changed.
  visible_ = false;
  SetParentFont(false);
  SetBounds(0, 0, 320, 240);
}

// The owning application and the global one may differ, so each is told in turn.
TForm::~TForm() {
  // No application object keeps a main form that is gone.
  auto* owner = dynamic_cast<TApplication*>(Owner());
  if (owner) owner->FormDestroyed(this);
  if (Application && Application != owner) Application->FormDestroyed(this);
}

// The created_ flag lets NewForm or CreateForm and later Show or ShowModal all call this while
// OnCreate still runs only once.
void TForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  CallGuarded(this, [this] {
    if (OnCreate) OnCreate(this);
  });
}

// Unlike OnCreate, an exception from OnDestroy is not caught here and reaches the caller.
void TForm::BeforeDestruction() {
  if (destroyed_) return;
  destroyed_ = true;
  if (OnDestroy) OnDestroy(this);
}

// Works only from borderStyle_ and parent_, so client-size conversion can use it before any window
// exists.
DWORD TForm::StyleFor(DWORD* exStyle) const {
  DWORD style = WS_CLIPCHILDREN;
  *exStyle = 0;
  switch (borderStyle_) {
    case bsNone:
      style |= WS_POPUP;
      break;
    case bsSingle:
      style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
      break;
    case bsSizeable:
      style |= WS_OVERLAPPEDWINDOW;
      break;
    case bsDialog:
      style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
      *exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
  }
  // An embedded form becomes a child window; for example, bsNone with a parent gives
  // WS_CLIPCHILDREN | WS_CHILD.
  if (parent_) style = (style & ~WS_POPUP) | WS_CHILD;
  return style;
}

void TForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Style = StyleFor(&params.ExStyle);
  // A parented form keeps the WndParent that the base class chose.
  if (parent_) return;
  // Owner: the main form when it carries the task-bar button, else the application window.
  TForm* mainForm = Application ? Application->MainForm() : nullptr;
  // This form gets its own task-bar button and no owner when it is the main form, or when there is
  // no main form yet.
  if (Application && (mainForm == this || !mainForm) && Application->MainFormOnTaskbar()) {
    params.ExStyle |= WS_EX_APPWINDOW;
    params.WndParent = nullptr;
  } else if (Application && Application->MainFormOnTaskbar() && mainForm && mainForm != this) {
    // Asking for the parameters (ClientWidth does) must not make windows.
    params.WndParent = mainForm->HandleAllocated() ? mainForm->Handle() : nullptr;
  } else {
    // With no task-bar flag, every top-level form is owned by the application window, which is
    // null when the application has none.
    params.WndParent = Application ? Application->Handle() : nullptr;
  }
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (HandleAllocated()) {
    borderStyle_ = style;
    return;
  }
  // Without a window, the client size is measured under the old style and reapplied under the new
  // one, so only the outer size changes.
  const int clientWidth = ClientWidth(), clientHeight = ClientHeight();
  borderStyle_ = style;
  SetClientWidth(clientWidth);
  SetClientHeight(clientHeight);
}

void TForm::SetClientWidth(int width) {
  if (HandleAllocated()) {
    // The gap between the outer and the client width is the frame; for example, Width 316 with
    // ClientWidth 300 set to 400 gives Width 416.
    SetWidth(Width() - ClientWidth() + width);
    return;
  }
  DWORD exStyle;
  DWORD style = StyleFor(&exStyle);
  // AdjustWindowRectEx widens the rectangle by the frame of this style, so the resulting width is
  // the outer width.
  RECT rc{0, 0, width, 0};
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  width_ = rc.right - rc.left;
}

void TForm::SetClientHeight(int height) {
  if (HandleAllocated()) {
    SetHeight(Height() - ClientHeight() + height);
    return;
  }
  DWORD exStyle;
  DWORD style = StyleFor(&exStyle);
  RECT rc{0, 0, 0, height};
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  height_ = rc.bottom - rc.top;
}

void TForm::ApplyPosition() {
  // Runs only on the first showing; poDesigned forms and parented forms keep their bounds.
  if (positioned_) return;
  positioned_ = true;
  if (position_ == poDesigned || parent_) return;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  TForm* mainForm = Application ? Application->MainForm() : nullptr;
  if (position_ == poMainFormCenter && mainForm && mainForm != this && mainForm->HandleAllocated())
    GetWindowRect(mainForm->Handle(), &area);
  // Centres within area; for example, a 1920-wide screen and width_ 320 give left 800.
  int left = area.left + (area.right - area.left - width_) / 2;
  int top = area.top + (area.bottom - area.top - height_) / 2;
  // The top-left corner stays on the desktop.
  const int deskLeft = GetSystemMetrics(SM_XVIRTUALSCREEN), deskTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int deskRight = deskLeft + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int deskBottom = deskTop + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Clamps the corner into the virtual desktop. A form wider than the main form over which it is
  // centred can come out negative, and is then pulled to deskLeft.
  left = std::max(deskLeft, std::min(left, deskRight - 1));
  top = std::max(deskTop, std::min(top, deskBottom - 1));
  SetBounds(left, top, width_, height_);
}

void TForm::Show() {
  AfterConstruction();
  // An already visible form is only raised; OnShow and placement do not run again.
  if (visible_ && HandleAllocated() && IsWindowVisible(Handle())) {
    SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return;
  }
  CallGuarded(this, [this] {
    if (OnShow) OnShow(this);
  });
  HWND window = Handle();
  ApplyPosition();
  visible_ = true;
  ShowWindow(window, SW_SHOW);
  // Focus goes to the first control in tab order that takes it.
  TWinControl* first = nullptr;
  // Only TButton and TEdit children compete for focus. The lowest non-negative TabOrder wins, a
  // negative one wins only when nothing else qualifies, and ties keep the earlier control; orders
  // -1, 2, 1 pick the control with 1.
  for (int i = 0; i < ControlCount(); ++i) {
    auto* button = dynamic_cast<TWinControl*>(Controls(i));
    if (!button || (!dynamic_cast<TButton*>(button) && !dynamic_cast<TEdit*>(button))) continue;
    if (!first || (button->TabOrder() >= 0 && (first->TabOrder() < 0 || button->TabOrder() < first->TabOrder())))
      first = button;
  }
  if (first && first->Visible()) SetFocus(first->Handle());
}

void TForm::SetVisible(bool visible) {
  // Showing goes through Show, so OnShow and placement are never skipped.
  if (visible) {
    Show();
    return;
  }
  visible_ = false;
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
}

bool TForm::CloseQuery() {
  // CanClose starts true; a handler clears it to refuse.
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  // A modal form is not hidden here. closeAllowed_ tells the modal loop that OnCloseQuery has
  // already agreed.
  if (modal_) {
    closeAllowed_ = true;
    modalResult_ = mrCancel;
    return;
  }
  Hide();
  // Closing the main form ends the application.
  if (Application && Application->MainForm() == this) Application->Terminate();
}

namespace {

// keep is the modal form's window; windows lists exactly the windows this call disabled, so only
// those are enabled again.
struct DisabledWindows {
  HWND keep;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableWindow(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<DisabledWindows*>(param);
  // Hidden windows and windows that were already disabled are left alone, so restoring does not
  // enable them.
  if (window != state->keep && IsWindowVisible(window) && IsWindowEnabled(window)) {
    try {
      state->windows.push_back(window);
    } catch (...) {
      return FALSE;  // nothing may unwind through the system's enumeration
    }
    // The window is recorded before it is disabled, so a failed push leaves it enabled and
    // unrecorded.
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

}  // namespace

TModalResult TForm::ShowModal() {
  if (modal_ || (visible_ && HandleAllocated() && IsWindowVisible(Handle())))
    throw EInvalidOperation("Cannot make a visible window modal");
  AfterConstruction();
  HWND active = GetActiveWindow();
  // The modal form's own window is exempt from disabling.
  DisabledWindows disabled{Handle(), {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableWindow, reinterpret_cast<LPARAM>(&disabled));
  // Runs on both normal and exceptional exit. It enables the windows that still exist, hides the
  // form, clears modal_ and gives activation back to the window that held it before.
  auto restore = [&] {
    for (HWND window : disabled.windows)
      if (IsWindow(window)) EnableWindow(window, TRUE);
    Hide();
    modal_ = false;
    if (active && IsWindow(active)) SetActiveWindow(active);
  };
  // The state is reset before Show, so a button click during the loop can set modalResult_.
  modal_ = true;
  modalResult_ = mrNone;
  closeAllowed_ = false;
  try {
    Show();
    TApplication* app = Application;
    while (true) {
      app->HandleMessage();
      // Termination while modal ends the loop with mrCancel, without asking OnCloseQuery.
      if (app->Terminated() && modalResult_ == mrNone) {
        modalResult_ = mrCancel;
        closeAllowed_ = true;
      }
      if (modalResult_ != mrNone) {
        // A result set by a button or by SetModalResult still needs CloseQuery unless Close
        // already asked. A refusal resets it to mrNone and the loop continues.
        if (closeAllowed_ || CloseQuery()) break;
        modalResult_ = mrNone;
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return modalResult_;
}

void TForm::Dispatch(TMessage& message) {
  // WM_CLOSE goes through Close and is not passed on, so the close box hides the form or ends its
  // modal loop instead of destroying the window.
  if (message.Msg == WM_CLOSE) {
    Close();
    message.Result = 0;
    return;
  }
  TWinControl::Dispatch(message);
}

// ---- TApplication ----

TApplication::TApplication(bool ownWindow) : TComponent(nullptr), ownWindow_(ownWindow) {
  if (ownWindow_) {
    handle_ = CreateWindowExA(0, vcl_detail::ApplicationWindowClass(), "",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, nullptr, nullptr,
                              vcl_detail::ModuleInstance(), nullptr);
    vcl_detail::EnsureSyncWindow();
  }
}

TApplication::~TApplication() {
  // Its window, own or borrowed, leaves no pop-up of this application on screen.
  HidePopups();
  // Pop-ups are hidden while handle_ is still set, then the owned components (forms made with
  // CreateForm) are freed, and only then is the own window destroyed.
  DestroyComponents();
  if (ownWindow_ && handle_) DestroyWindow(handle_);
  if (Application == this) Application = nullptr;
}

void TApplication::SetTitle(const AnsiString& title) {
  title_ = title;
  if (ownWindow_ && handle_) SetWindowTextA(handle_, title.c_str());
}

void TApplication::SetHandle(HWND window) {
  if (ownWindow_ || window == handle_) return;
  // A borrowed window is only referred to (as owner of our forms and message boxes): detaching
  // leaves it as it was.
  handle_ = window;
}

void TApplication::Run() {
  vcl_detail::EnsureSyncWindow();
  // A main form that is not yet visible is shown; an exception from any message is reported and
  // the loop goes on.
  if (mainForm_ && !mainForm_->Visible()) mainForm_->Show();
  while (!terminated_) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

namespace {

// Enter and Escape click a form's default and cancel buttons.
bool IsDialogKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) return false;
  // The form is found from the root window of the key's target, so the key works from any control
  // on it.
  auto* form = dynamic_cast<TForm*>(TWinControl::FindControl(GetAncestor(msg.hwnd, GA_ROOT)));
  if (!form) return false;
  // Searches the form's owned components. The first visible match is clicked and the key is then
  // not translated or dispatched.
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* button = dynamic_cast<TButton*>(form->Components(i));
    if (!button || !button->Visible()) continue;
    if ((msg.wParam == VK_RETURN && button->Default()) || (msg.wParam == VK_ESCAPE && button->Cancel())) {
      CallGuarded(button, [button] { button->Click(); });
      return true;
    }
  }
  return false;
}

}  // namespace

bool TApplication::ProcessMessage(MSG& msg) {
  // Returns false only when the queue is empty; WM_QUIT is consumed here and never dispatched.
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  if (!IsDialogKey(msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  // Stops on the first empty queue; it never waits.
  while (ProcessMessage(msg)) {
  }
}

void TApplication::HandleMessage() {
  MSG msg;
  if (ProcessMessage(msg)) return;
  CheckSynchronize();
  // Synchronized calls run only when no message was waiting, and the wait is skipped once
  // terminated.
  if (!terminated_) WaitMessage();
}

void TApplication::Terminate() {
  terminated_ = true;
  // The flag stops this loop at once; the quit message also ends any loop that is waiting in
  // WaitMessage.
  PostQuitMessage(0);
}

void TApplication::HandleException(TObject* Sender) noexcept {
  // Outside a catch block there is no current exception, and nothing happens.
  if (!std::current_exception()) return;
  try {
    // Rethrowing is how the exception's type is found: Exception is passed on, a std::exception
    // becomes an Exception with its what() text, and anything else becomes "Unknown exception".
    throw;
  } catch (const Exception& e) {
    HandleException(Sender, e);
  } catch (const std::exception& e) {
    HandleException(Sender, Exception(AnsiString(e.what())));
  } catch (...) {
    HandleException(Sender, Exception("Unknown exception"));
  }
}

void TApplication::HandleException(TObject* Sender, const Exception& E) noexcept {
  // An exception from OnException is shown instead of the original, so nothing escapes this
  // noexcept method.
  if (OnException) {
    try {
      OnException(Sender, E);
      return;
    } catch (const Exception& inner) {
      ShowException(inner);
      return;
    } catch (...) {
      ShowException(Exception("Unknown exception"));
      return;
    }
  }
  ShowException(E);
}

void TApplication::ShowException(const Exception& E) noexcept {
  try {
    AnsiString caption = title_;
    // With no title, the executable's name is used without its directory or last extension; for
    // example, C:\tools\app.v2.exe gives "app.v2".
    if (caption.IsEmpty()) {
      char path[MAX_PATH] = {};
      GetModuleFileNameA(nullptr, path, MAX_PATH);
      const char* name = path;
      for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
      const char* dot = nullptr;
      for (const char* p = name; *p; ++p)
        if (*p == '.') dot = p;
      caption = dot ? AnsiString(name, static_cast<size_t>(dot - name)) : AnsiString(name);
    }
    HWND owner = GetActiveWindow();
    // Prefers the active window as the box's owner, else the application window.
    if (!owner) owner = handle_;
    ShowMessageBox(owner, E.Message(), caption, MB_OK | MB_ICONSTOP);
  } catch (...) {
  }
}

void TApplication::FormDestroyed(TForm* form) noexcept {
  if (mainForm_ == form) mainForm_ = nullptr;
}

namespace {

BOOL CALLBACK HideOwnedPopup(HWND window, LPARAM owner) {
  // Hides only visible windows that handle_ owns.
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner) && IsWindowVisible(window))
    ShowWindow(window, SW_HIDE);
  return TRUE;
}

}  // namespace

void TApplication::HidePopups() noexcept {
  if (handle_) EnumThreadWindows(GetCurrentThreadId(), &HideOwnedPopup, reinterpret_cast<LPARAM>(handle_));
}

void CallGuarded(TObject* Sender, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    if (Application) Application->HandleException(Sender);
  }
}

// ---- the module's own application object ----

TApplication* Application = nullptr;

namespace {

// Made before other static objects of the module, torn down after them: a program's object has a
// window of its own, a DLL's has none. At the end the module tears down whatever Application then
// holds, even another module's object that it was pointed at: that object's pop-ups are hidden,
// its components destroyed and the object freed. A plug-in that still holds its host's object
// when it is unloaded thus frees the host's; its host must have taken it back before.
struct ModuleApplication {
  // A library gets an object without a window of its own, and a program gets one with a window.
  ModuleApplication() : own(new TApplication(!vcl_detail::ModuleIsLibrary())) { Application = own; }
  ~ModuleApplication() {
    TApplication* held = Application;
    // The object held at exit is freed even when it belongs to another module.
    TearDown(held);
    // The module's own object, when another was held: its forms run this module's code.
    if (own != held) TearDown(own);
    Application = nullptr;
  }
  // Its forms report exceptions to it while they go.
  static void TearDown(TApplication* app) noexcept {
    if (!app) return;
    // Application points at the object being freed, so its forms report exceptions to it during
    // teardown.
    Application = app;
    app->Free();
  }
  TApplication* own;
};

__attribute__((init_priority(200))) ModuleApplication moduleApplication;

}  // namespace
