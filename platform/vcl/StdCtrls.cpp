/*
 * Implements the label, push button and edit controls on top of TWinControl. The label paints its
 * own caption and treats a left button release as a click. The button and the edit are system
 * window classes chosen in CreateParams. BN_CLICKED reaches Click, which runs OnClick through the
 * base class and then passes a non-mrNone ModalResult to the nearest enclosing form. The edit
 * reads its text from the window once it exists, and from Caption before that.
 */
#include "StdCtrls.h"

#include "Forms.h"

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TWinControl(AOwner) {}

void TLabel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // Labels have no children, so the clip flag from the base class is dropped.
  params.Style &= ~WS_CLIPCHILDREN;
}

void TLabel::Dispatch(TMessage& message) {
  if (message.Msg == WM_LBUTTONUP) {
    Click();
    return;
  }
  TWinControl::Dispatch(message);
}

void TLabel::Paint(HDC dc, const RECT& clientRect) {
  // The background is the parent's colour, which hides the label's own colour when it has a
  // parent.
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Parent() ? Parent()->Color() : Color()));
  FillRect(dc, &clientRect, brush);
  DeleteObject(brush);
  const TFont& font = EffectiveFont();
  HGDIOBJ previous = SelectObject(dc, font.Handle());
  SetTextColor(dc, ColorToRGB(font.Color()));
  SetBkMode(dc, TRANSPARENT);
  RECT rc = clientRect;
  DrawTextA(dc, Caption().c_str(), Caption().Length(), &rc, DT_LEFT | DT_TOP | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, previous);
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 75, 25); }

void TButton::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.ClassName = "BUTTON";
  // BS_DEFPUSHBUTTON is chosen only when the window is created, from default_ at that moment.
  params.Style = (params.Style & ~WS_CLIPCHILDREN) | WS_TABSTOP | (default_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
}

void TButton::CommandNotify(WORD code) {
  if (code == BN_CLICKED) Click();
}

void TButton::Click() {
  TWinControl::Click();
  if (modalResult_ == mrNone) return;
  // The form that the button lies on ends its modal showing with the button's result.
  for (TWinControl* parent = Parent(); parent; parent = parent->Parent()) {
    if (auto* form = dynamic_cast<TForm*>(parent)) {
      form->SetModalResult(modalResult_);
      break;
    }
  }
}

// ---- TEdit ----

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
}

void TEdit::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.ClassName = "EDIT";
  params.Style = (params.Style & ~WS_CLIPCHILDREN) | WS_TABSTOP | ES_AUTOHSCROLL;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

AnsiString TEdit::Text() {
  // Before the window exists, the caption given through SetText is the text.
  if (!HandleAllocated()) return Caption();
  const int length = GetWindowTextLengthA(Handle());
  if (length <= 0) return AnsiString();
  AnsiString text = AnsiString::Allocate(length);
  // The buffer length includes room for the terminator; the string is then cut to what was
  // actually copied.
  const int copied = GetWindowTextA(Handle(), text.Unique(), length + 1);
  text.SetLength(copied);
  return text;
}
