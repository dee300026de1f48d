// Dialogs: message box, confirmation and input box. Texts are code page 936 (system ANSI) text.
// Each runs a modal loop on the calling (main) thread; synchronized calls are served meanwhile.
#pragma once

#include <windows.h>

#include "AnsiString.h"
#include "Controls.h"

// The system message box; flags are MB_ICONxxx | MB_xxx buttons. Returns the button's ID.
int ShowMessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, UINT flags);

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;  // a set of TMsgDlgBtn bits

// A message with an icon by type and the given buttons, owned by the active window; returns
// mrYes, mrNo, mrOk or mrCancel. A box closed without a choice gives mrCancel, or mrNo when it
// offers no Cancel.
TModalResult MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons);

// A dialog with a prompt, an edit box holding defaultText, OK and Cancel. Returns the edit's text
// after OK, defaultText when cancelled or closed.
AnsiString InputBox(const AnsiString& caption, const AnsiString& prompt, const AnsiString& defaultText);
