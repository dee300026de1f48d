// StdCtrls: label, push button and single-line edit box.
//
// TLabel   paints its caption (line breaks allowed) with its font on the parent's colour; OnClick
//          on a left click; Cursor over it.
// TButton  a system push button; a click runs OnClick, then sets the form's ModalResult when the
//          button has one. Default / Cancel: Enter / Escape in the form click it.
// TEdit    a system edit box; Text.
#pragma once

#include "Controls.h"

class TLabel : public TWinControl {
 public:
  explicit TLabel(TComponent* AOwner);

 protected:
  void CreateParams(TCreateParams& params) override;
  void Dispatch(TMessage& message) override;
  void Paint(HDC dc, const RECT& clientRect) override;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);

  TModalResult ModalResult() const noexcept { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }
  bool Default() const noexcept { return default_; }
  void SetDefault(bool value) { default_ = value; }
  bool Cancel() const noexcept { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }

  void Click() override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CommandNotify(WORD code) override;

 private:
  TModalResult modalResult_ = mrNone;
  bool default_ = false;
  bool cancel_ = false;
};

class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);

  AnsiString Text();
  void SetText(const AnsiString& text) { SetCaption(text); }

 protected:
  void CreateParams(TCreateParams& params) override;
};
