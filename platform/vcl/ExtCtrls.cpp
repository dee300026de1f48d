/*
 * Provides an image control that paints a bitmap over its parent's colour, and a timer that raises
 * OnTimer from a hidden window. The bitmap's change callback resizes the image when AutoSize is on
 * and repaints it. The timer makes its window only when first enabled with a nonzero interval, and
 * kills its timer before each change.
 */
#include "ExtCtrls.h"

#include "Forms.h"
#include "VclModule.h"

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 105, 105);
  picture_.Bitmap().OnChange = [this] { PictureChanged(); };
}

void TImage::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Style &= ~WS_CLIPCHILDREN;
}

void TImage::SetAutoSize(bool value) {
  autoSize_ = value;
  if (autoSize_) PictureChanged();
}

void TImage::PictureChanged() {
  // An empty bitmap keeps the current size.
  if (autoSize_ && !picture_.Bitmap().Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  Invalidate();
}

void TImage::Paint(HDC dc, const RECT& clientRect) {
  // The area the bitmap does not cover shows the parent's colour when there is a parent.
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Parent() ? Parent()->Color() : Color()));
  FillRect(dc, &clientRect, brush);
  DeleteObject(brush);
  const TBitmap& bitmap = picture_.Bitmap();
  if (bitmap.Empty()) return;
  // At the top-left corner, unscaled: the window clips what does not fit.
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory, bitmap.Handle());
  BitBlt(dc, 0, 0, bitmap.Width(), bitmap.Height(), memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
}

// ---- TTimer ----

namespace {
constexpr UINT_PTR kTimerId = 1;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  windowProc_ = [this](TMessage& message) {
    // Handles only WM_TIMER; true marks it handled.
    if (message.Msg != WM_TIMER) return false;
    CallGuarded(this, [this] {
      if (OnTimer) OnTimer(this);
    });
    return true;
  };
}

TTimer::~TTimer() {
  if (window_) KillTimer(window_, kTimerId);
  vcl_detail::DeallocateHWnd(window_);
}

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // The old timer is killed first, so disabling or a zero interval stops it. The hidden window is
  // kept for a later start.
  if (window_) KillTimer(window_, kTimerId);
  if (!enabled_ || interval_ == 0) return;
  if (!window_) window_ = vcl_detail::AllocateHWnd(&windowProc_);
  SetTimer(window_, kTimerId, interval_, nullptr);
}
