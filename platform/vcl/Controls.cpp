/*
 * Implements an ownership tree of components, a parent tree of controls, and the Win32 windows
 * behind windowed controls. Owners free what they own through Free, newest first. Parents only
 * track children for layout, fonts and window creation. A TWinControl's window is made on demand:
 * CreateHandle makes the parent's window first, builds TCreateParams, creates the window with this
 * object as creation data, then creates child windows in tab order and realigns them. Every
 * message passes through StdWndProc, which finds the control by a window property and runs WndProc
 * (a registered handler, or Dispatch ending in DefaultHandler); exceptions that escape go to
 * Application.
 */
#include "Controls.h"

#include <algorithm>
#include <climits>

#include "Forms.h"
#include "VclModule.h"

namespace {

// Window property that leads from a window to its control; the same name in every module, so a
// form of one module finds the controls that another module parented into it.
constexpr char kControlProp[] = "PelVclControl";

}  // namespace

COLORREF ColorToRGB(TColor color) {
  // A system colour keeps its COLOR_xxx index in the low byte, so clBtnFace becomes
  // GetSysColor(COLOR_BTNFACE). Any other value keeps only its low 24 bits, red in the low byte as
  // COLORREF expects.
  if ((color & clSystemColor) == clSystemColor) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color) & 0xFFFFFF;
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) {
  // Registers with the owner at once, so freeing the owner later frees this component too.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Owned components are freed first, while this object is still whole.
  DestroyComponents();
  // owner_ is already null when the owner's DestroyComponents frees this component, so the owner's
  // list is not searched during its own loop.
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::Free() noexcept {
  // BeforeDestruction runs while the most derived object still exists, before any destructor.
  CallGuarded(this, [this] { BeforeDestruction(); });
  delete this;
}

void TComponent::DestroyComponents() noexcept {
  // Pops the newest entry and clears its owner_ before Free, so that component's destructor does
  // not edit this vector while the loop runs.
  while (!components_.empty()) {
    TComponent* component = components_.back();
    components_.pop_back();
    component->owner_ = nullptr;
    component->Free();
  }
}

void TComponent::InsertComponent(TComponent* component) {
  // A component has at most one owner, so it leaves the old list first. Inserting into the same
  // owner again leaves one entry, moved to the end.
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) noexcept {
  // An absent component is ignored, but its owner_ is cleared anyway.
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it != components_.end()) components_.erase(it);
  component->owner_ = nullptr;
}

// ---- TFont ----

void TFont::SetName(const AnsiString& name) { name_ = name; Changed(); }
void TFont::SetHeight(int height) { height_ = height; Changed(); }
void TFont::SetCharset(int charset) { charset_ = charset; Changed(); }
void TFont::SetColor(TColor color) { color_ = color; Changed(); }
void TFont::SetStyle(TFontStyles style) { style_ = style; Changed(); }

void TFont::Assign(const TFont& other) {
  name_ = other.name_;
  height_ = other.height_;
  charset_ = other.charset_;
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

void TFont::Changed() {
  // Drops the cached GDI font; Handle builds a new one from the current fields on its next call.
  handle_.reset();
  if (OnChange) OnChange();
}

HFONT TFont::Handle() const {
  if (!handle_) {
    // Width 0 lets GDI derive the width from the height; the style bits select weight, italic,
    // underline and strike-out.
    HFONT font = CreateFontA(height_, 0, 0, 0, (style_ & fsBold) ? FW_BOLD : FW_NORMAL, (style_ & fsItalic) != 0,
                             (style_ & fsUnderline) != 0, (style_ & fsStrikeOut) != 0, static_cast<DWORD>(charset_),
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, name_.c_str());
    // When CreateFontA fails, the stock GUI font is cached in its place, so callers still get a
    // usable font.
    handle_.reset(font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  }
  return handle_.get();
}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // Giving a control a font of its own ends its following the parent's.
  font_.OnChange = [this] {
    parentFont_ = false;
    FontChanged();
  };
}

TControl::~TControl() {
  // Leaves the parent's child list so the parent never reaches a freed control; ownership is
  // undone separately by ~TComponent.
  if (parent_) parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
  // Setting the current parent again does nothing, so a control is never listed twice.
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  // Forgets the old parent's size, so the first ParentResized from the new parent only records
  // that size and moves no edge.
  lastParentWidth_ = lastParentHeight_ = -1;
  if (parent_) parent_->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  // Before the parent's window exists nothing is realigned; CreateHandle realigns once the window
  // is made.
  if (parent_ && parent_->HandleAllocated()) parent_->Realign();
}

void TControl::SetAnchors(TAnchors anchors) { anchors_ = anchors; }

void TControl::SetVisible(bool visible) { visible_ = visible; }

void TControl::SetCaption(const AnsiString& caption) {
  caption_ = caption;
  Invalidate();
}

void TControl::SetParentFont(bool value) {
  parentFont_ = value;
  FontChanged();
}

const TFont& TControl::EffectiveFont() const {
  // Recurses up while each level follows its parent; the first control with its own font, or the
  // topmost, supplies it.
  if (parentFont_ && parent_) return parent_->EffectiveFont();
  return font_;
}

void TControl::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::ParentResized(int clientWidth, int clientHeight) {
  // alClient always fills the client area. Right or bottom anchors act only once a previous size
  // is known. Example: akLeft|akRight, width 100, parent grows from 400 to 450: dx = 50 and width
  // becomes 150; with akRight alone, left grows by 50 instead.
  if (align_ == alClient) {
    SetBounds(0, 0, clientWidth, clientHeight);
  } else if (lastParentWidth_ >= 0 && (anchors_ & (akRight | akBottom))) {
    int left = left_, top = top_, width = width_, height = height_;
    const int dx = clientWidth - lastParentWidth_, dy = clientHeight - lastParentHeight_;
    if (anchors_ & akRight) (anchors_ & akLeft) ? void(width += dx) : void(left += dx);
    if (anchors_ & akBottom) (anchors_ & akTop) ? void(height += dy) : void(top += dy);
    if (left != left_ || top != top_ || width != width_ || height != height_) SetBounds(left, top, width, height);
  }
  // Recorded in every case, alClient too, so later anchor moves start from this size.
  lastParentWidth_ = clientWidth;
  lastParentHeight_ = clientHeight;
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Owned components are freed while this object is still a TWinControl and its window still
  // exists.
  DestroyComponents();
  for (TControl* control : controls_) control->parent_ = nullptr;  // their windows go with ours
  controls_.clear();
  DestroyHandle();
}

HWND TWinControl::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

void TWinControl::CreateParams(TCreateParams& params) {
  // A control with a parent becomes a child window and one without becomes a popup. Only child
  // windows start visible here.
  params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (parent_ ? WS_CHILD : WS_POPUP);
  if (visible_ && parent_) params.Style |= WS_VISIBLE;
  params.WndParent = parent_ ? parent_->handle_ : nullptr;  // made first by CreateHandle
  params.X = left_;
  params.Y = top_;
  params.Width = width_;
  params.Height = height_;
}

void TWinControl::CreateHandle() {
  // creating_ blocks re-entry while CreateWindowExA sends the window its first messages.
  if (handle_ || creating_) return;
  // Making the parent's window creates this one among its children, which is why handle_ is
  // checked again.
  if (parent_ && !parent_->handle_) {
    parent_->Handle();  // creates ours among its children
    if (handle_) return;
  }
  // alClient takes the parent's client size before creation, so the window is born at its final
  // size.
  if (align_ == alClient && parent_) {
    left_ = top_ = 0;
    width_ = parent_->ClientWidth();
    height_ = parent_->ClientHeight();
  }
  TCreateParams params;
  CreateParams(params);
  // A derived class naming a system class (button, edit) gets that class and is subclassed below.
  // Otherwise the library's class is used, whose procedure is StdWndProc from the first message.
  systemClass_ = params.ClassName != nullptr;
  const char* className = systemClass_ ? params.ClassName : vcl_detail::ControlWindowClass(&StdWndProc);
  creating_ = true;
  // this is passed as the creation parameter; StdWndProc reads it at WM_NCCREATE to bind the
  // window to this object.
  HWND window = CreateWindowExA(params.ExStyle, className, Caption().c_str(), params.Style, params.X, params.Y,
                                params.Width, params.Height, params.WndParent, nullptr, vcl_detail::ModuleInstance(),
                                this);
  creating_ = false;
  if (!window) throw EInvalidOperation("Error creating window");
  // A system class never sees this object at WM_NCCREATE, so the handle and property are set here.
  // Its own procedure is kept in defWndProc_ for DefaultHandler while StdWndProc takes over.
  if (systemClass_) {
    handle_ = window;
    SetPropA(window, kControlProp, this);
    defWndProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StdWndProc)));
  }
  ApplyFont();
  CreateWnd();
  // Sorted on a copy, so controls_ keeps insertion order. Negative tab orders go last and ties
  // keep insertion order: orders -1, 2, 0 create 0, 2, -1. Creation order sets the windows'
  // sibling order.
  std::vector<TControl*> children = controls_;
  std::stable_sort(children.begin(), children.end(),
                   [](TControl* a, TControl* b) { return (a->tabOrder_ < 0 ? INT_MAX : a->tabOrder_) < (b->tabOrder_ < 0 ? INT_MAX : b->tabOrder_); });
  for (TControl* child : children)
    if (auto* win = dynamic_cast<TWinControl*>(child)) win->CreateHandle();
  // Places alClient and anchored children now that the client size is real.
  Realign();
}

void TWinControl::DestroyHandle() noexcept {
  if (handle_) DestroyWindow(handle_);  // WM_NCDESTROY clears handle_, ours and our children's
  handle_ = nullptr;
}

// The window's client area; before the window exists, the stored size less the frame its styles add.
SIZE TWinControl::ClientExtent() {
  RECT rc{0, 0, 0, 0};
  if (handle_) {
    GetClientRect(handle_, &rc);
    return {rc.right - rc.left, rc.bottom - rc.top};
  }
  TCreateParams params;
  CreateParams(params);
  // Adjusting an empty rectangle yields only the frame; if the styles add 16 by 39, a 400 by 300
  // control has a 384 by 261 client area.
  AdjustWindowRectEx(&rc, params.Style, FALSE, params.ExStyle);
  return {width_ - (rc.right - rc.left), height_ - (rc.bottom - rc.top)};
}

int TWinControl::ClientWidth() { return ClientExtent().cx; }

int TWinControl::ClientHeight() { return ClientExtent().cy; }

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  TControl::SetParent(parent);
  if (handle_) {
    if (parent && parent->handle_) {
      // An existing window is moved under the new parent's window, its style changed from popup to
      // child.
      SetWindowLongPtrA(handle_, GWL_STYLE, (GetWindowLongPtrA(handle_, GWL_STYLE) & ~WS_POPUP) | WS_CHILD);
      ::SetParent(handle_, parent->handle_);
    } else {
      DestroyHandle();  // made again, with the right style, when next needed
    }
  } else if (parent && parent->handle_) {
    // No window yet but the new parent has one: this window is created now, as it would have been
    // among the parent's children.
    CreateHandle();
  }
  // A control following its parent's font takes the new parent's font.
  if (parentFont_) FontChanged();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  // SWP_NOZORDER keeps the sibling order set at creation; the WM_MOVE and WM_SIZE that follow
  // write the same bounds back through UpdateBoundsFromWindow.
  if (handle_) SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::SetVisible(bool visible) {
  TControl::SetVisible(visible);
  // SW_SHOWNA shows the window without activating it.
  if (handle_) ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::SetCaption(const AnsiString& caption) {
  TControl::SetCaption(caption);
  if (handle_) SetWindowTextA(handle_, caption.c_str());
}

void TWinControl::OnMessage(UINT msg, TMessageHandler handler) {
  // An empty handler erases the entry, so the message returns to Dispatch.
  if (handler)
    handlers_[msg] = std::move(handler);
  else
    handlers_.erase(msg);
}

void TWinControl::DefaultHandler(TMessage& message) {
  // Without a window nothing is processed and Result stays as it was.
  if (!handle_) return;
  message.Result = CallWindowProcA(defWndProc_ ? defWndProc_ : DefWindowProcA, handle_, message.Msg, message.WParam,
                                   message.LParam);
}

void TWinControl::Repaint() {
  // RDW_UPDATENOW paints the window and its children before returning; Invalidate only queues a
  // paint.
  if (handle_) RedrawWindow(handle_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TWinControl::ApplyFont() {
  // Only system-class windows get WM_SETFONT; TRUE asks them to redraw.
  if (handle_ && systemClass_) SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(EffectiveFont().Handle()), TRUE);
}

void TWinControl::FontChanged() {
  ApplyFont();
  Invalidate();
  // Passes the change only to children that follow this control's font; each of them passes it on
  // in turn.
  for (TControl* child : controls_)
    if (child->parentFont_) child->FontChanged();
}

void TWinControl::Realign() {
  if (!handle_) return;
  const int width = ClientWidth(), height = ClientHeight();
  // Iterated on a copy, so resize handlers that change controls_ do not break the loop.
  std::vector<TControl*> children = controls_;
  for (TControl* child : children) child->ParentResized(width, height);
}

TWinControl* TWinControl::FindControl(HWND window) noexcept {
  return window ? static_cast<TWinControl*>(GetPropA(window, kControlProp)) : nullptr;
}

void TWinControl::InsertControl(TControl* control) { controls_.push_back(control); }

void TWinControl::RemoveControl(TControl* control) noexcept {
  auto it = std::find(controls_.begin(), controls_.end(), control);
  if (it != controls_.end()) controls_.erase(it);
}

void TWinControl::UpdateBoundsFromWindow() {
  RECT rc;
  GetWindowRect(handle_, &rc);
  HWND parent = GetParent(handle_);
  // GetWindowRect gives screen coordinates; a child window's bounds are converted to its parent's
  // client area, and a popup keeps screen coordinates. Two points map both corners.
  if (parent && (GetWindowLongPtrA(handle_, GWL_STYLE) & WS_CHILD)) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rc), 2);
  left_ = rc.left;
  top_ = rc.top;
  width_ = rc.right - rc.left;
  height_ = rc.bottom - rc.top;
}

void TWinControl::Resize() {
  // Children are placed first, so OnResize sees the final layout.
  Realign();
  if (OnResize) OnResize(this);
}

void TWinControl::Paint(HDC dc, const RECT& clientRect) {
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Color()));
  FillRect(dc, &clientRect, brush);
  DeleteObject(brush);
}

void TWinControl::CommandNotify(WORD) {}

LRESULT CALLBACK TWinControl::StdWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWinControl* control = nullptr;
  if (msg == WM_NCCREATE) {
    // lpCreateParams is the this passed by CreateHandle; a window of the class created without it
    // is left to DefWindowProcA.
    control = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    if (control) {
      // Bound at the first message, so handlers already see handle_ during creation.
      control->handle_ = window;
      control->defWndProc_ = DefWindowProcA;
      SetPropA(window, kControlProp, control);
    }
  } else {
    // Messages sent before WM_NCCREATE find no property and go to DefWindowProcA.
    control = FindControl(window);
  }
  if (!control) return DefWindowProcA(window, msg, wParam, lParam);

  TMessage message{msg, wParam, lParam, 0};
  if (msg == WM_NCDESTROY) {
    // Last message of the window: let the class finish, then forget the window.
    WNDPROC proc = control->defWndProc_ ? control->defWndProc_ : DefWindowProcA;
    RemovePropA(window, kControlProp);
    // A subclassed system window gets its own procedure back before its last message.
    if (control->systemClass_) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    // Clearing handle_ makes HandleAllocated false, and Handle makes a new window on its next
    // call.
    control->handle_ = nullptr;
    return CallWindowProcA(proc, window, msg, wParam, lParam);
  }
  try {
    // Exceptions stop here and never unwind through Win32; Result keeps whatever was set before
    // the throw.
    control->WndProc(message);
  } catch (...) {
    if (Application) Application->HandleException(control);
  }
  return message.Result;
}

void TWinControl::WndProc(TMessage& message) {
  switch (message.Msg) {
    case WM_SIZE:
    case WM_MOVE:
      // Bounds are refreshed before handlers run, so the handlers read the window's new position
      // and size.
      if (handle_) UpdateBoundsFromWindow();
      break;
  }
  if (auto it = handlers_.find(message.Msg); it != handlers_.end()) {
    TMessageHandler handler = it->second;  // the handler may replace itself
    handler(message);
  } else {
    Dispatch(message);
  }
  // Resize runs after the message has been handled, and only while the window still exists.
  if (message.Msg == WM_SIZE && handle_) Resize();
}

void TWinControl::Dispatch(TMessage& message) {
  // Own-class windows do all their painting in Paint; system classes keep their own painting.
  if (!systemClass_) {
    switch (message.Msg) {
      case WM_ERASEBKGND:
        message.Result = 1;  // WM_PAINT paints everything
        return;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(handle_, &ps);
        RECT rc;
        GetClientRect(handle_, &rc);
        // EndPaint runs on both paths before the exception goes on to StdWndProc.
        try {
          Paint(dc, rc);
        } catch (...) {
          EndPaint(handle_, &ps);
          throw;
        }
        EndPaint(handle_, &ps);
        return;
      }
    }
  }
  switch (message.Msg) {
    case WM_COMMAND:
      if (message.LParam) {
        // A control notification carries the sender's window in LParam and goes to that control's
        // CommandNotify. Menu and accelerator commands have LParam 0 and get default processing.
        if (TWinControl* child = FindControl(reinterpret_cast<HWND>(message.LParam)); child && child != this) {
          child->CommandNotify(HIWORD(message.WParam));
          return;
        }
      }
      break;
    case WM_SETCURSOR:
      // Applies only over the client area. Any non-default cursor other than crHandPoint shows the
      // arrow.
      if (Cursor() != crDefault && LOWORD(message.LParam) == HTCLIENT) {
        ::SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(Cursor() == crHandPoint ? IDC_HAND : IDC_ARROW)));
        // TRUE stops the system from setting the class cursor afterwards.
        message.Result = TRUE;
        return;
      }
      break;
  }
  DefaultHandler(message);
}
