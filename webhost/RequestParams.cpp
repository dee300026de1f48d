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

namespace {

// The text without the characters 0 to 32 at both ends, as Trim cuts them.
std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

void ParseRequestParams(TStringList* Params, const AnsiString& Text) {
  const AnsiString decoded = HTTPDecode(Text);
  std::u16string wide;
  if (!Utf8ToWide(decoded.View(), wide)) return;  // bad UTF-8: no parameter at all
  const AnsiString text = WideToAnsi(wide);
  // One pass that looks at each piece once: a query of a million pieces must not hold up the IO
  // thread, which every other load of the browser waits for. Trimming each piece is trimming the
  // whole text and then every piece.
  std::string_view rest = text.View();
  for (;;) {
    const size_t amp = rest.find('&');
    const std::string_view piece = TrimmedView(rest.substr(0, amp));
    if (!piece.empty()) Params->Add(AnsiString(piece));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}
