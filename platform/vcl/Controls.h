// Controls: components and windowed controls of the class library.
//
// TObject      root of everything that is a Sender of an event.
// TComponent   ownership: an owner frees what it owns, newest first, when it is freed itself.
// TFont        a font description; its GDI font is made on demand.
// TControl     position, size, alignment, anchors, visibility, caption, font, colour, cursor.
// TWinControl  a control with a real Win32 window, created on demand by Handle(); it is also the
//              window host that other layers derive from (Align = alClient follows the parent).
//
// Everything here belongs to the thread that runs the message loop (the main thread). Exceptions
// raised by event handlers or message handlers are caught at the window procedure and handed to
// Application->HandleException; none unwinds through Win32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "AnsiString.h"
#include "Exception.h"
#include "System.h"

using TObject = System::TObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;

class EInvalidOperation : public Exception { using Exception::Exception; };

// A window message as the window procedure received it; a handler sets Result.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using TMessageHandler = std::function<void(TMessage& Message)>;

// Colours: an RGB value (red in the low byte), or a system colour as 0xFF000000 | COLOR_xxx.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
inline constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
inline constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
inline constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
inline constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
inline constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
COLORREF ColorToRGB(TColor color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;  // a set of TFontStyle bits

enum TAlign { alNone, alClient };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;  // a set of TAnchorKind bits

enum TCursor : int { crDefault = 0, crArrow = -2, crHandPoint = -21 };

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = IDOK;
inline constexpr TModalResult mrCancel = IDCANCEL;
inline constexpr TModalResult mrAbort = IDABORT;
inline constexpr TModalResult mrRetry = IDRETRY;
inline constexpr TModalResult mrIgnore = IDIGNORE;
inline constexpr TModalResult mrYes = IDYES;
inline constexpr TModalResult mrNo = IDNO;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const noexcept { return owner_; }
  const AnsiString& Name() const noexcept { return name_; }
  void SetName(const AnsiString& name) { name_ = name; }
  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

  // The way to destroy a component: BeforeDestruction (a form's OnDestroy runs there, while the
  // derived object is still whole), then delete. A plain delete skips BeforeDestruction.
  void Free() noexcept;
  virtual void BeforeDestruction() {}
  // Frees the owned components, newest first.
  void DestroyComponents() noexcept;

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component) noexcept;

 private:
  TComponent* owner_ = nullptr;
  AnsiString name_;
  std::vector<TComponent*> components_;
};

// For call sites that own a component: frees it with Free().
struct TComponentDeleter {
  void operator()(TComponent* component) const noexcept {
    if (component) component->Free();
  }
};
template <class T>
using TOwnedPtr = std::unique_ptr<T, TComponentDeleter>;

class TFont {
 public:
  const AnsiString& Name() const noexcept { return name_; }
  int Height() const noexcept { return height_; }  // negative: character height in pixels
  int Charset() const noexcept { return charset_; }
  TColor Color() const noexcept { return color_; }
  TFontStyles Style() const noexcept { return style_; }
  void SetName(const AnsiString& name);
  void SetHeight(int height);
  void SetCharset(int charset);
  void SetColor(TColor color);
  void SetStyle(TFontStyles style);
  void Assign(const TFont& other);

  // The GDI font, made on first use and remade after a change; owned by this object.
  HFONT Handle() const;
  std::function<void()> OnChange;

 private:
  void Changed();

  AnsiString name_ = "Tahoma";
  int height_ = -11;
  int charset_ = DEFAULT_CHARSET;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
  mutable std::unique_ptr<std::remove_pointer_t<HFONT>, decltype(&::DeleteObject)> handle_{nullptr, &::DeleteObject};
};

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const noexcept { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const noexcept { return left_; }
  int Top() const noexcept { return top_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  virtual void SetBounds(int left, int top, int width, int height);

  TAlign Align() const noexcept { return align_; }
  void SetAlign(TAlign align);
  // A control anchored right or bottom keeps its distance to that edge when the parent's client
  // area changes size after its window exists; alClient fills the parent's client area.
  TAnchors Anchors() const noexcept { return anchors_; }
  void SetAnchors(TAnchors anchors);

  bool Visible() const noexcept { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  const AnsiString& Caption() const noexcept { return caption_; }
  virtual void SetCaption(const AnsiString& caption);

  // Font: the control's own; while ParentFont is on, it follows the parent's font.
  TFont& Font() noexcept { return font_; }
  const TFont& Font() const noexcept { return font_; }
  bool ParentFont() const noexcept { return parentFont_; }
  void SetParentFont(bool value);
  // The font in use: the parent's while ParentFont is on and a parent exists.
  const TFont& EffectiveFont() const;

  TColor Color() const noexcept { return color_; }
  void SetColor(TColor color);
  TCursor Cursor() const noexcept { return cursor_; }
  void SetCursor(TCursor cursor) { cursor_ = cursor; }
  int TabOrder() const noexcept { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }

  TNotifyEvent OnClick;
  TNotifyEvent OnResize;

  virtual void Click();

 protected:
  // Called after a property that the window shows has changed.
  virtual void Invalidate() {}
  virtual void FontChanged() { Invalidate(); }
  // Called by the parent when its client area has a new size.
  void ParentResized(int clientWidth, int clientHeight);

  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TWinControl* parent_ = nullptr;
  bool visible_ = true;

 private:
  friend class TWinControl;

  TAlign align_ = alNone;
  TAnchors anchors_ = akLeft | akTop;
  // The parent's client size at the last realignment; anchored edges move by its change.
  int lastParentWidth_ = -1, lastParentHeight_ = -1;
  AnsiString caption_;
  TFont font_;
  bool parentFont_ = true;
  TColor color_ = clBtnFace;
  TCursor cursor_ = crDefault;
  int tabOrder_ = -1;
};

// Parameters of the Win32 window that a control creates; derived classes adjust them.
struct TCreateParams {
  const char* ClassName = nullptr;  // nullptr: the library's own window class
  DWORD Style = 0;
  DWORD ExStyle = 0;
  HWND WndParent = nullptr;
  int X = 0, Y = 0, Width = 0, Height = 0;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  // The window, created on first use (the parent's first); 0 only before that.
  HWND Handle();
  bool HandleAllocated() const noexcept { return handle_ != nullptr; }
  // Destroys the window; Handle() makes a new one.
  void DestroyHandle() noexcept;

  int ControlCount() const noexcept { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }

  int ClientWidth();
  int ClientHeight();

  void SetParent(TWinControl* parent) override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool visible) override;
  void SetCaption(const AnsiString& caption) override;
  bool DoubleBuffered() const noexcept { return doubleBuffered_; }
  void SetDoubleBuffered(bool value) { doubleBuffered_ = value; }

  // A handler by message number (any number: system messages, WM_USER and WM_APP ranges). It
  // replaces the library's default processing of that message; call DefaultHandler for it.
  void OnMessage(UINT msg, TMessageHandler handler);
  // Default processing: the window class's own procedure.
  void DefaultHandler(TMessage& message);

  void Repaint();
  // Sizes and places the alClient and anchored children after the client area changed.
  void Realign();

  // The control behind a window of this library (any module), or nullptr.
  static TWinControl* FindControl(HWND window) noexcept;

 protected:
  virtual void CreateParams(TCreateParams& params);
  // Runs after the window exists, before its children are created.
  virtual void CreateWnd() {}
  // Every message of the window: the library's bookkeeping, then a registered handler for the
  // number or else Dispatch.
  virtual void WndProc(TMessage& message);
  // The library's processing of a message without a registered handler; ends in DefaultHandler.
  virtual void Dispatch(TMessage& message);
  // The client area has a new size: realigns children and raises OnResize.
  virtual void Resize();
  // Paints the client area; the default fills it with Color.
  virtual void Paint(HDC dc, const RECT& clientRect);
  // A WM_COMMAND notification from this control's own system window (button, edit).
  virtual void CommandNotify(WORD code);
  void Invalidate() override;
  void FontChanged() override;

 private:
  friend class TControl;
  SIZE ClientExtent();
  static LRESULT CALLBACK StdWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateHandle();
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control) noexcept;
  void UpdateBoundsFromWindow();
  void ApplyFont();

  HWND handle_ = nullptr;
  WNDPROC defWndProc_ = nullptr;  // the class's procedure: DefWindowProcA, or a system class's
  bool systemClass_ = false;
  bool creating_ = false;
  bool doubleBuffered_ = false;
  std::vector<TControl*> controls_;
  std::map<UINT, TMessageHandler> handlers_;
};
