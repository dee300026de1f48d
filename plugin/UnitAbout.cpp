#include "UnitAbout.h"

#include <shellapi.h>

#include "SysUtils.h"

TFormAbout* FormAbout = nullptr;

namespace {

template <class T>
T* Place(TFormAbout* form, const char* name, int left, int top, int width, int height) {
  T* control = new T(form);
  control->SetName(name);
  control->SetParent(form);
  control->SetBounds(left, top, width, height);
  return control;
}

AnsiString CurrentLocalYear() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return IntToStr(static_cast<int>(now.wYear));
}

}  // namespace

// The form description, designed at 96 pixels per inch.
TFormAbout::TFormAbout(TComponent* AOwner) : TForm(AOwner) {
  SetName("FormAbout");
  SetBorderStyle(bsDialog);
  SetCaption("关于");
  SetClientWidth(452);
  SetClientHeight(227);
  SetColor(16644080);
  Font().SetName("宋体");
  Font().SetHeight(-12);
  Font().SetCharset(GB2312_CHARSET);
  Font().SetColor(clWindowText);
  Font().SetStyle(0);
  SetPosition(poMainFormCenter);
  OnShow = [this](TObject* Sender) { FormShow(Sender); };

  ImageTW = Place<TImage>(this, "ImageTW", 8, 8, 82, 19);
  ImageTitle = Place<TImage>(this, "ImageTitle", 28, 33, 348, 36);
  ImageTitle->SetAutoSize(true);
  ImageLogo = Place<TImage>(this, "ImageLogo", 382, 33, 62, 64);

  Label1 = Place<TLabel>(this, "Label1", 28, 81, 192, 36);
  Label1->SetCaption(AnsiString("联系电话：") + kPublisherTelephone + "\r\n\r\n" + "公司网址：" + kPublisherWebAddress);

  LabelCopyright = Place<TLabel>(this, "LabelCopyright", 28, 154, 384, 12);
  LabelCopyright->SetCaption(kCopyrightDesignCaption);

  Label3 = Place<TLabel>(this, "Label3", 250, 105, 48, 12);
  Label3->SetCaption("服务协议");
  Label3->SetCursor(crHandPoint);
  Label3->SetParentFont(false);
  Label3->Font().SetName("宋体");
  Label3->Font().SetHeight(-12);
  Label3->Font().SetCharset(GB2312_CHARSET);
  Label3->Font().SetColor(clHighlight);
  Label3->Font().SetStyle(fsUnderline);
  Label3->OnClick = [this](TObject* Sender) { Label3Click(Sender); };

  Button = Place<TButton>(this, "Button", 369, 194, 75, 25);
  Button->SetCaption("确定");
  Button->SetAnchors(akRight | akBottom);
  Button->SetTabOrder(0);
  Button->OnClick = [this](TObject* Sender) { ButtonClick(Sender); };
}

void TFormAbout::ButtonClick(TObject*) { Close(); }

// Runs before the box becomes visible. A missing bitmap raises EResNotFound, which skips the rest;
// the class library reports it through the held application object and the box opens all the same.
void TFormAbout::FormShow(TObject*) {
  ImageTW->Picture().Bitmap().LoadFromResourceName(ResourceModule, "LOGO");
  ImageTitle->Picture().Bitmap().LoadFromResourceName(ResourceModule, "MAINTITLE");
  ImageLogo->Picture().Bitmap().LoadFromResourceName(ResourceModule, "LOGINLOGOC");
  LabelCopyright->SetCaption(kCopyrightPrefix + CurrentLocalYear() + kCopyrightSuffix);
}

// The owner window is the held application object's: the host's once it is adopted or lent.
void TFormAbout::Label3Click(TObject*) {
  ShellExecuteA(Application->Handle(), nullptr, kServiceAgreementAddress, nullptr, nullptr, SW_SHOWNORMAL);
}
