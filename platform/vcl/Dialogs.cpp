/*
 * Wraps the system message box and builds a small modal input form from the library's controls.
 * MessageDlg turns a button set and type into MB_ flags and a caption, shows the box over the
 * active window, and maps the chosen ID back to a TModalResult. InputBox lays out a label, an edit
 * and two buttons on a dialog form and reads the edit after OK.
 */
#include "Dialogs.h"

#include "Forms.h"
#include "StdCtrls.h"

int ShowMessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, UINT flags) {
  return MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

TModalResult MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  UINT flags = MB_OK;
  // Yes with No takes precedence over OK. Any other set, such as OK alone or Cancel alone, shows
  // just OK.
  if ((buttons & mbYes) && (buttons & mbNo))
    flags = (buttons & mbCancel) ? MB_YESNOCANCEL : MB_YESNO;
  else if ((buttons & mbOK) && (buttons & mbCancel))
    flags = MB_OKCANCEL;
  const char* caption = "";
  switch (type) {
    case mtWarning: flags |= MB_ICONWARNING; caption = "Warning"; break;
    case mtError: flags |= MB_ICONERROR; caption = "Error"; break;
    case mtInformation: flags |= MB_ICONINFORMATION; caption = "Information"; break;
    case mtConfirmation: flags |= MB_ICONQUESTION; caption = "Confirm"; break;
    case mtCustom: break;
  }
  const int result = ShowMessageBox(GetActiveWindow(), text, caption, flags);
  switch (result) {
    case IDYES: return mrYes;
    case IDNO: return mrNo;
    case IDOK: return mrOk;
    default: return (flags & 0xF) == MB_YESNO ? mrNo : mrCancel;
  }
}

AnsiString InputBox(const AnsiString& caption, const AnsiString& prompt, const AnsiString& defaultText) {
  // The owning pointer frees the form with Free on every return, and the form frees the controls
  // it owns.
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  form->SetBorderStyle(bsDialog);
  form->SetCaption(caption);
  form->SetPosition(poScreenCenter);
  form->SetClientWidth(300);
  form->SetClientHeight(104);

  auto* label = new TLabel(form.get());
  label->SetBounds(8, 8, 284, 32);
  label->SetCaption(prompt);
  label->SetParent(form.get());

  auto* edit = new TEdit(form.get());
  edit->SetBounds(8, 42, 284, 21);
  edit->SetText(defaultText);
  edit->SetTabOrder(0);
  edit->SetParent(form.get());

  auto* ok = new TButton(form.get());
  // OK ends at 211 and Cancel starts 6 pixels later, ending at 292. This leaves the same 8-pixel
  // margin as the label and edit in the 300-wide client area.
  ok->SetBounds(136, 72, 75, 25);
  ok->SetCaption("OK");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  ok->SetTabOrder(1);
  ok->SetParent(form.get());

  auto* cancel = new TButton(form.get());
  cancel->SetBounds(217, 72, 75, 25);
  cancel->SetCaption("Cancel");
  cancel->SetModalResult(mrCancel);
  cancel->SetCancel(true);
  cancel->SetTabOrder(2);
  cancel->SetParent(form.get());

  if (form->ShowModal() == mrOk) return edit->Text();
  return defaultText;
}
