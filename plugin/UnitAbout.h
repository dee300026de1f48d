// UnitAbout: the About box of the library, shown modally by ShowForm. It shows three bitmaps that
// the host supplies in a module of its own, the publisher's contact lines, a copyright line that
// ends with the current year, and a link to the service agreement.
#pragma once

#include <windows.h>

#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"

// The publisher's details, all in one place. Neutral values: no real company.
inline constexpr char kPublisherTelephone[] = "555-0100";
inline constexpr char kPublisherWebAddress[] = "www.example.com";
inline constexpr char kServiceAgreementAddress[] = "https://www.example.com/service-agreement.html";
// The copyright line is prefix + current year + suffix; the design-time caption has a fixed year.
inline constexpr char kCopyrightPrefix[] = "Copyright (C) 2009-";
inline constexpr char kCopyrightSuffix[] = " 示例软件有限公司 版权所有";
inline constexpr char kCopyrightDesignCaption[] = "Copyright (C) 2009-2021 示例软件有限公司 版权所有";

class TFormAbout : public TForm {
 public:
  explicit TFormAbout(TComponent* AOwner);

  TImage* ImageTW;
  TImage* ImageTitle;
  TImage* ImageLogo;
  TButton* Button;
  TLabel* Label1;
  TLabel* LabelCopyright;
  TLabel* Label3;
  // The module holding "LOGO", "MAINTITLE" and "LOGINLOGOC"; 0 stands for the program.
  HMODULE ResourceModule = nullptr;

  void ButtonClick(TObject* Sender);
  void FormShow(TObject* Sender);
  void Label3Click(TObject* Sender);
};

// The About box while ShowForm shows it, otherwise nil.
extern TFormAbout* FormAbout;
