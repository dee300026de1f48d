// Labels and fonts: click and cursor of a label, and a font of its own versus the parent's.
#include <gtest/gtest.h>

#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

namespace {

TEST(Controls, LabelClickAndHandCursor) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  auto* link = new TLabel(form.get());
  link->SetBounds(250, 105, 48, 12);
  link->SetCaption("\xB7\xFE\xCE\xF1\xD0\xAD\xD2\xE9");  // "服务协议"
  // crHandPoint makes the label answer WM_SETCURSOR with the system hand cursor.
  link->SetCursor(crHandPoint);
  link->SetParent(form.get());
  auto* plain = new TLabel(form.get());
  plain->SetParent(form.get());
  int clicks = 0;
  link->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, link);
    ++clicks;
  };
  form->Show();
  // The button-up alone counts as a click; (2,2) lies inside the 48 by 12 label.
  SendMessageA(link->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(IsWindowVisible(form->Handle()));  // a click leaves the form open
  // HTCLIENT in the low word and WM_MOUSEMOVE in the high word describe the cursor moving over the
  // client area.
  const LPARAM overClient = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  EXPECT_EQ(SendMessageA(link->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(link->Handle()), overClient), TRUE);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
  // A label with the default cursor returns FALSE, leaving the cursor to default handling.
  EXPECT_EQ(SendMessageA(plain->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(plain->Handle()), overClient), FALSE);
}

TEST(Controls, ParentFontFollowsTheFormUntilAFontOfItsOwnIsSet) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  form->Font().SetName("\xCB\xCE\xCC\xE5");  // "宋体"
  form->Font().SetHeight(-12);
  form->Font().SetCharset(GB2312_CHARSET);
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  form->Show();
  EXPECT_TRUE(label->ParentFont());
  // While ParentFont holds, the effective font is the form's font object itself, not a copy.
  EXPECT_EQ(&label->EffectiveFont(), &form->Font());
  // The button's window reports the form font's handle.
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(button->Handle(), WM_GETFONT, 0, 0)), form->Font().Handle());

  // Changing any property of the label's own font clears ParentFont.
  label->Font().SetStyle(fsUnderline);
  label->Font().SetColor(clHighlight);
  EXPECT_FALSE(label->ParentFont());
  EXPECT_EQ(&label->EffectiveFont(), &label->Font());
  LOGFONTA lf{};
  // Reads the created GDI font back to confirm the underline reached it.
  ASSERT_NE(GetObjectA(label->Font().Handle(), sizeof lf, &lf), 0);
  EXPECT_TRUE(lf.lfUnderline);

  form->Font().SetHeight(-16);  // a new font reaches the button that follows the form
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(button->Handle(), WM_GETFONT, 0, 0)), form->Font().Handle());
}

}  // namespace
