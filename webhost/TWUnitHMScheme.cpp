#include "TWUnitHMScheme.h"

#include <windows.h>

#include <algorithm>

#include "Base64.h"
#include "CefLog.h"
#include "CefMiscFunctions.h"
#include "CefRequest.h"
#include "CodePage.h"
#include "JSON.h"
#include "JSONMember.h"
#include "PellisorSettings.h"
#include "RequestParams.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TWUnitFormCEF.h"
#include "UnitCEFNativeMsg.h"
#include "UnitDebugLog.h"

unsigned SchemeReplyTimeoutMs = 10000;

namespace {

AnsiString MessageOf(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return AnsiString(e.what());
}

bool IsDrivePath(std::string_view name) {
  return name.size() >= 3 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// Whether two names lead to the same file (same volume and file index), so that no spelling of a
// path (short names, "..", other letter case) reaches a refused file.
bool SameFile(const AnsiString& a, const AnsiString& b) {
  auto identify = [](const AnsiString& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identify(a, x) && identify(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

bool IsServableLocalFile(const AnsiString& Name) {
  const std::string_view name = Name.View();
  // An absolute path on a drive: no UNC share (which would also hand out the user's credentials),
  // no device namespace, no path relative to the program's folder, no alternate data stream.
  if (!IsDrivePath(name) || name.find(':', 2) != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  const DWORD attributes = GetFileAttributesA(Name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return false;
  return !SameFile(Name, PellisorIniPath());  // holds the host's key
}

bool LoadLocalFile(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext) {
  Ext = PathExtension(Parts.path);
  std::string name(WideToAnsi(Parts.path).View());
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (!name.empty() && !IsServableLocalFile(AnsiString(std::string_view(name)))) name.clear();
  if (name.empty()) return false;

  TFileStream file(AnsiString(std::string_view(name)), fmOpenRead | fmShareExclusive);  // a failed open raises
  try {
    file.SetPosition(0);
    Stream.LoadFromStream(file);
  } catch (const std::exception& e) {
    WriteDebugLog(0, "MiniProgram", "TFormMiniAdmin.ProcessRequestNativeOnlyLocalFile", MessageOf(e));
  }
  return true;
}

bool StringToStream(const AnsiString& Text, TMemoryStream& Stream) {
  try {
    Stream.SetSize(0);
    Stream.SetPosition(0);
    if (Text.Length() > 0) Stream.WriteBuffer(Text.c_str(), Text.Length());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- TTWHMScheme (engine IO thread)

TTWHMScheme::TTWHMScheme(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName,
                         const ICefRequestRef& request)
    : TCefResourceHandlerOwn(browser, frame, schemeName, request) {}

TTWHMScheme::~TTWHMScheme() = default;

void TTWHMScheme::AfterConstruction() {
  TCefResourceHandlerOwn::AfterConstruction();
  FStream = std::make_unique<TMemoryStream>();
}

bool TTWHMScheme::ProcessRequest(const ICefRequestRef& Request, const ICefCallbackRef& Callback) {
  const AnsiString url = Request ? WideToAnsi(Request->GetUrl()) : AnsiString();
  cef_log(__FILE__, __LINE__, LOGSEVERITY_INFO, ("PellisorProcessRequest-1 " + url).c_str());
  bool result = false;
  FStatus = 200;
  FStatusText = "OK";
  FMimeType = AnsiString();
  if (FStream) FStream->Clear();
  try {
    if (Request) {
      TUrlParts parts;
      if (cef_parse_url(Request->GetUrl(), parts)) {
        result = ServeFromFormAndHost(Request, parts);
        if (!result) result = ServeLocalFileOrResource(parts);
        if (result) {
          FMimeType = WideToAnsi(cef_get_mime_type(AnsiToWide(FMimeType)));
          // Whatever a host reply said, a served response is 200 "OK".
          FStatus = 200;
          FStatusText = "OK";
        }
      }
      if (FStream) FStream->SetPosition(0);
    }
  } catch (const std::exception& e) {
    CustomExceptionHandler("THMScheme.ProcessRequest", e);
  }
  if (Callback) Callback->Cont();
  return result;
}

bool TTWHMScheme::ServeFromFormAndHost(const ICefRequestRef& Request, TUrlParts& Parts) {
  TTWFormCEF* form = FirstForm();
  if (form == nullptr) return false;
  FStream->Clear();
  ReadRequestParams(form->FParams.get(), Request, WideToAnsi(Parts.query));
  LoadUrlResource(Parts, *FStream, FMimeType);
  if (FMimeType == "html") AskHost(*form, Request);
  return FMimeType == "html";
}

void TTWHMScheme::AskHost(TTWFormCEF& Form, const ICefRequestRef& Request) {
  // Bounded: this thread serves every load of the browser.
  const DWORD start = GetTickCount();
  auto left = [&]() -> DWORD {
    const DWORD elapsed = GetTickCount() - start;
    return elapsed < SchemeReplyTimeoutMs ? SchemeReplyTimeoutMs - elapsed : 0;
  };
  if (!SettleOwedReply(Form, left)) return;
  const uint64_t request = Form.BeginSchemeRequest();
  Form.WriteMsg(CMD_SCHEME_REQUEST, WideToAnsi(Request->GetUrl()));
  for (;;) {
    const DWORD wait = left();
    if (wait == 0 || SchemeEvent == nullptr || WaitForSingleObject(SchemeEvent, wait) != WAIT_OBJECT_0)
      return;  // no reply; the event is left as it is
    ResetEvent(SchemeEvent);
    std::shared_ptr<TJSONarray> reply;
    if (!Form.SchemeReplyFor(request, reply)) continue;  // the event of an earlier exchange
    if (Form.FCmd == CMD_SCHEME_REPLY) ReadHostReply(reply.get());
    return;
  }
}

bool TTWHMScheme::SettleOwedReply(TTWFormCEF& Form, const std::function<DWORD()>& Left) {
  // The host answers in order, so while an earlier page's reply is owed the next reply is that
  // one's: this page asks only once it has come (and is dropped) or has been given up. A reply
  // owed for two bounds is given up as lost; a host that answered even later would have its reply
  // taken for the page then waiting.
  for (;;) {
    DWORD sentAt = 0;
    const uint64_t owed = Form.OwedSchemeRequest(sentAt);
    if (owed == 0 || SchemeEvent == nullptr) return Left() > 0;
    const DWORD age = GetTickCount() - sentAt;
    if (age >= 2 * SchemeReplyTimeoutMs) {
      Form.ForgetSchemeRequest(owed);
      return Left() > 0;
    }
    const DWORD wait = std::min(Left(), 2 * SchemeReplyTimeoutMs - age);
    if (wait == 0) return false;
    const DWORD woke = WaitForSingleObject(SchemeEvent, wait);
    if (woke == WAIT_OBJECT_0)
      ResetEvent(SchemeEvent);  // the owed reply's exchange, or an older one's
    else if (woke != WAIT_TIMEOUT)
      return false;
  }
}

void TTWHMScheme::ReadHostReply(const TJSONarray* Reply) {
  try {
    FMimeType = JSONMemberText(Reply, "MimeType");
    FStatusText = JSONMemberText(Reply, "StatusText");
    FStatus = StrToInt(JSONMemberText(Reply, "Status"));
    StringToStream(HTTPDecode(JSONMemberText(Reply, "Stream")), *FStream);
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "ProcessRequest error", MessageOf(e));
  }
}

bool TTWHMScheme::ServeLocalFileOrResource(TUrlParts& Parts) {
  // The file name is the Base64 text between the path's first "/" and its first ".".
  const ustring path = Parts.path;
  const size_t slash = path.find(u'/');
  const size_t dot = path.find(u'.');
  if (slash == ustring::npos || dot == ustring::npos) return false;
  const ustring encoded = dot > slash ? path.substr(slash + 1, dot - slash - 1) : ustring();
  const AnsiString name = Base64Decode(WideToAnsi(encoded));
  if (IsServableLocalFile(name)) {
    TUrlParts fileParts = Parts;
    fileParts.path = AnsiToWide(name);
    AnsiString ext;  // dropped: the type stays the URL's extension
    return LoadLocalFile(fileParts, *FStream, ext);
  }
  FStream->Clear();
  return LoadUrlResource(Parts, *FStream, FMimeType);
}

void TTWHMScheme::GetResponseHeaders(const ICefResponseRef& Response, int64_t& ResponseLength,
                                     ustring& RedirectUrl) {
  RedirectUrl.clear();
  if (Response) {
    Response->SetStatus(FStatus);
    Response->SetStatusText(AnsiToWide(FStatusText));
    Response->SetMimeType(AnsiToWide(FMimeType));
    Response->SetHeaderByName(u"Access-Control-Allow-Origin", u"*", true);
  }
  ResponseLength = FStream ? FStream->Size() : 0;
}

bool TTWHMScheme::ReadResponse(void* DataOut, int BytesToRead, int& BytesRead, const ICefCallbackRef&) {
  if (!FStream || DataOut == nullptr) return false;
  BytesRead = FStream->Read(DataOut, BytesToRead);
  return BytesRead > 0;
}
