// Forms: the form and the application object of the class library.
//
// TForm         a top-level window built from a form description: the derived class's constructor
//               creates the components and sets their properties and events. Create forms with
//               NewForm<T>(owner, ...) or Application->CreateForm, which run OnCreate once the
//               object is whole; free them with Free() (or through their owner) so that OnDestroy
//               runs while the derived object is still whole.
// TApplication  one per module (a DLL has its own, with no window of its own); the global
//               Application may be pointed at another module's object. Run, ProcessMessages,
//               HandleMessage, Terminate, the Handle property and exception reporting.
//
// Main thread only.
#pragma once

#include <concepts>
#include <functional>
#include <utility>

#include "Controls.h"

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
// poMainFormCenter: centred over Application->MainForm, on the screen when there is none; either
// way moved so that the top-left corner lies on the desktop.
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  TFormBorderStyle BorderStyle() const noexcept { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  // Setting the client size before the window exists keeps it through a later border change.
  void SetClientWidth(int width);
  void SetClientHeight(int height);

  // Runs OnShow (exceptions go to Application->HandleException), places the form by Position on
  // its first showing, then makes the window visible.
  void Show();
  void Hide() { SetVisible(false); }
  // Asks OnCloseQuery; a modal form then ends its modal loop with mrCancel, another form hides,
  // and the main form terminates the application.
  void Close();
  // Shows the form and runs a modal loop (other windows of the thread disabled) until ModalResult
  // is set and OnCloseQuery allows it; returns the result. Close, the close box and SC_CLOSE give
  // mrCancel.
  TModalResult ShowModal();
  TModalResult ModalResult() const noexcept { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }
  bool Modal() const noexcept { return modal_; }
  bool CloseQuery();

  void SetVisible(bool visible) override;

  // Runs OnCreate once; NewForm and CreateForm call it, Show and ShowModal as a fallback.
  void AfterConstruction();
  // Runs OnDestroy once; Free() calls it.
  void BeforeDestruction() override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnDestroy;

 protected:
  void CreateParams(TCreateParams& params) override;
  void Dispatch(TMessage& message) override;

 private:
  DWORD StyleFor(DWORD* exStyle) const;
  void ApplyPosition();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TPosition position_ = poDesigned;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool closeAllowed_ = false;  // Close has already asked OnCloseQuery
  bool created_ = false;
  bool destroyed_ = false;
  bool positioned_ = false;
};

template <std::derived_from<TForm> T, class... Args>
T* NewForm(TComponent* owner, Args&&... args) {
  T* form = new T(owner, std::forward<Args>(args)...);
  form->AfterConstruction();
  return form;
}

using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

class TApplication : public TComponent {
 public:
  // ownWindow: the object makes a hidden window of its own (a program's object does; a DLL's
  // does not).
  explicit TApplication(bool ownWindow);
  // Hides the pop-ups of its window (its own or a borrowed one), then frees its components.
  ~TApplication() override;

  void Initialize() {}
  bool MainFormOnTaskbar() const noexcept { return mainFormOnTaskbar_; }
  void SetMainFormOnTaskbar(bool value) { mainFormOnTaskbar_ = value; }
  const AnsiString& Title() const noexcept { return title_; }
  void SetTitle(const AnsiString& title);

  // The application window: its own, or one it was attached to (0 for none).
  HWND Handle() const noexcept { return handle_; }
  // Does nothing when the object made a window of its own or the handle is unchanged; otherwise
  // detaches from the previous window and attaches to this one (0: none).
  void SetHandle(HWND window);
  bool OwnsWindow() const noexcept { return ownWindow_; }

  TForm* MainForm() const noexcept { return mainForm_; }

  template <std::derived_from<TForm> T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    form->AfterConstruction();
    if (!mainForm_) mainForm_ = form;
  }

  // Shows the main form and handles messages until Terminate (the main form closing terminates).
  void Run();
  // Handles every waiting message, then returns.
  void ProcessMessages();
  // Handles one message; when none waits, runs queued synchronized calls and waits for one.
  void HandleMessage();
  void Terminate();
  bool Terminated() const noexcept { return terminated_; }

  // To be called inside a catch block: hands the current exception to OnException, or shows the
  // standard error box with its message. Never raises.
  void HandleException(TObject* Sender) noexcept;
  void HandleException(TObject* Sender, const Exception& E) noexcept;
  void ShowException(const Exception& E) noexcept;
  TExceptionEvent OnException;

  // Called by a form that is being destroyed.
  void FormDestroyed(TForm* form) noexcept;

 private:
  bool ProcessMessage(MSG& msg);
  void HidePopups() noexcept;

  bool ownWindow_;
  HWND handle_ = nullptr;
  bool mainFormOnTaskbar_ = false;
  AnsiString title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

// This module's application object, or another module's that it was pointed at. Made when the
// module starts. When the module ends, the object that it then holds is torn down, another
// module's too: its pop-ups hidden, its components destroyed, the object freed.
extern TApplication* Application;

// Runs fn; an exception it raises goes to Application->HandleException(Sender).
void CallGuarded(TObject* Sender, const std::function<void()>& fn) noexcept;
