#include "RequestParams.h"

#include <memory>
#include <string>

#include "CefLog.h"
#include "CefRequest.h"
#include "Classes.h"
#include "CodePage.h"
#include "SysUtils.h"

void ReadRequestParams(TStringList* Params, const ICefRequestRef& Request, const AnsiString& Query) {
  if (Params == nullptr) return;
  Params->Clear();
  HandlePostData(Params, Request);
  if (!Trim(Query).IsEmpty()) ParseRequestParams(Params, Query);
}

void HandlePostData(TStringList* Params, const ICefRequestRef& Request) {
  try {
    ICefPostDataRef postData = Request ? Request->GetPostData() : nullptr;
    if (!postData || postData->GetElementCount() == 0) return;
    for (const ICefPostDataElementRef& element : postData->GetElements())
      if (element && element->GetType() == PDE_TYPE_BYTES) HandlePostDataBytes(Params, element);
  } catch (const std::exception& e) {
    CustomExceptionHandler("TFormCEF.HandlePostData", e);
  }
}

void HandlePostDataBytes(TStringList* Params, const ICefPostDataElementRef& Element) {
  try {
    if (!Element) return;
    const size_t count = Element->GetBytesCount();
    if (count == 0) return;
    auto buffer = std::make_unique<char[]>(count);
    const size_t got = Element->GetBytes(count, buffer.get());
    if (got == 0) return;
    ParseRequestParams(Params, AnsiString(buffer.get(), got));
  } catch (const std::exception& e) {
    CustomExceptionHandler("TFormCEF.HandlePostDataBytes", e);
  }
}

void ParseRequestParams(TStringList* Params, const AnsiString& Text) {
  const AnsiString decoded = HTTPDecode(Text);
  std::u16string wide;
  if (!Utf8ToWide(decoded.View(), wide)) return;  // bad UTF-8: no parameter at all
  AnsiString rest = Trim(WideToAnsi(wide));
  for (;;) {
    const size_t amp = rest.View().find('&');
    if (amp == std::string_view::npos) break;
    const AnsiString piece = Trim(AnsiString(rest.View().substr(0, amp)));
    rest = Trim(AnsiString(rest.View().substr(amp + 1)));
    if (!piece.IsEmpty()) Params->Add(piece);
  }
  if (!rest.IsEmpty()) Params->Add(rest);
}
