#include "TWUnitHMScheme.h"

#include <windows.h>

#include <algorithm>

#include "Base64.h"
#include "CefBrowser.h"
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

// Whether the system takes name for a device (NUL, COM1, CON and the like in any folder and with
// any extension): it then resolves it into the device namespace.
bool IsDeviceName(const AnsiString& name) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return true;  // not a name the loader could use either
  const std::string_view resolved(full, length);
  return resolved.starts_with("\\\\.\\") || resolved.starts_with("\\\\?\\");
}

// The identity (volume and file index) of a regular disk file, read through a handle that may
// neither read nor write, so that the look reads nothing and waits on nothing; false for a
// directory, a device, a pipe or a console, and for a name that cannot be opened.
bool IdentifyDiskFile(const AnsiString& name, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
                  (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  CloseHandle(h);
  return ok;
}

bool IsVexalUrl(const ustring& url) {
  TUrlParts parts;
  return cef_parse_url(url, parts) && parts.scheme == u"vexal";
}

// The page behind a request, for the log: its referrer, else the URL its frame shows.
ustring RequesterOf(const ICefFrameRef& frame, const ICefRequestRef& request) {
  const ustring referrer = request->GetReferrerUrl();
  if (!referrer.empty() || !frame) return referrer;
  return frame->GetUrl();
}

// What is left of the bound of a page that began waiting for the host at Start (GetTickCount).
DWORD ReplyTimeLeft(DWORD Start) {
  const DWORD elapsed = GetTickCount() - Start;
  return elapsed < SchemeReplyTimeoutMs ? SchemeReplyTimeoutMs - elapsed : 0;
}

}  // namespace

bool IsHostPageRequest(const ICefFrameRef& Frame, const ICefRequestRef& Request) {
  if (!Request) return false;
  const ustring referrer = Request->GetReferrerUrl();
  if (!referrer.empty()) return IsVexalUrl(referrer);
  const TCefTransitionType transition = Request->GetTransitionType();
  return Frame && Frame->IsMain() && (transition == TT_EXPLICIT || transition == TT_RELOAD);
}

bool IsServableLocalFile(const AnsiString& Name) {
  const std::string_view name = Name.View();
  // An absolute path on a drive: no UNC share (which would also hand out the user's credentials),
  // no device namespace, no path relative to the program's folder, no alternate data stream.
  if (!IsDrivePath(name) || name.find(':', 2) != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // A read from a device can block the IO thread, and with it every load, without limit: devices
  // are refused by name before anything is opened.
  if (IsDeviceName(Name)) return false;
  // A regular disk file only; and not the settings file (which holds the host's key), told by
  // volume and file index, so that no spelling of its path (short names, "..", letter case)
  // reaches it.
  BY_HANDLE_FILE_INFORMATION file{}, settings{};
  if (!IdentifyDiskFile(Name, file)) return false;
  return !(IdentifyDiskFile(PellisorIniPath(), settings) && file.dwVolumeSerialNumber == settings.dwVolumeSerialNumber &&
           file.nFileIndexHigh == settings.nFileIndexHigh && file.nFileIndexLow == settings.nFileIndexLow);
}

bool LoadLocalFile(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext) {
  Ext = PathExtension(Parts.path);
  std::string name(WideToAnsi(Parts.path).View());
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (!name.empty() && !IsServableLocalFile(AnsiString(std::string_view(name)))) name.clear();
  if (name.empty()) return false;

  TFileStream file(AnsiString(std::string_view(name)), fmOpenRead | fmShareExclusive);  // a failed open raises
  // The name may lead elsewhere since it was looked at: still only a disk file's bytes are served.
  if (GetFileType(file.Handle()) != FILE_TYPE_DISK) return false;
  try {
    file.SetPosition(0);
    Stream.LoadFromStream(file);
  } catch (const EOutOfMemory&) {
    // A file that memory cannot hold is not served at all, never as a 200 with part of it: the
    // failure leaves, as a failed open does.
    Stream.Clear();
    throw;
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
        if (!result) result = ServeLocalFileOrResource(Request, parts);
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
  if (!SettleOwedReply(Form, start)) return;
  const uint64_t request = Form.BeginSchemeRequest();
  Form.WriteMsg(CMD_SCHEME_REQUEST, WideToAnsi(Request->GetUrl()));
  for (;;) {
    const DWORD wait = ReplyTimeLeft(start);
    if (wait == 0 || SchemeEvent == nullptr || WaitForSingleObject(SchemeEvent, wait) != WAIT_OBJECT_0)
      return;  // no reply; the event is left as it is
    ResetEvent(SchemeEvent);
    std::shared_ptr<TJSONarray> reply;
    if (!Form.SchemeReplyFor(request, reply)) continue;  // the event of an earlier exchange
    if (Form.FCmd == CMD_SCHEME_REPLY) ReadHostReply(reply.get());
    return;
  }
}

bool TTWHMScheme::SettleOwedReply(TTWFormCEF& Form, DWORD Start) {
  // The host answers in order, so while an earlier page's reply is owed the next reply is that
  // one's: this page asks only once it has come (and is dropped) or has been given up. A reply
  // owed for two bounds is given up as lost; a host that answered even later would have its reply
  // taken for the page then waiting.
  for (;;) {
    DWORD sentAt = 0;
    const uint64_t owed = Form.OwedSchemeRequest(sentAt);
    if (owed == 0 || SchemeEvent == nullptr) return ReplyTimeLeft(Start) > 0;
    const DWORD age = GetTickCount() - sentAt;
    if (age >= 2 * SchemeReplyTimeoutMs) {
      Form.ForgetSchemeRequest(owed);
      return ReplyTimeLeft(Start) > 0;
    }
    const DWORD wait = std::min(ReplyTimeLeft(Start), 2 * SchemeReplyTimeoutMs - age);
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

bool TTWHMScheme::ServeLocalFileOrResource(const ICefRequestRef& Request, TUrlParts& Parts) {
  // The file name is the Base64 text between the path's first "/" and its first ".".
  const ustring path = Parts.path;
  const size_t slash = path.find(u'/');
  const size_t dot = path.find(u'.');
  if (slash == ustring::npos || dot == ustring::npos) return false;
  const ustring encoded = dot > slash ? path.substr(slash + 1, dot - slash - 1) : ustring();
  const AnsiString name = Base64Decode(WideToAnsi(encoded));
  if (IsServableLocalFile(name)) {
    if (IsHostPageRequest(frame_, Request)) {
      TUrlParts fileParts = Parts;
      fileParts.path = AnsiToWide(name);
      AnsiString ext;  // dropped: the type stays the URL's extension
      return LoadLocalFile(fileParts, *FStream, ext);
    }
    WriteDebugLog(1, "Pellisor", "THMScheme.ProcessRequest",
                  "local file not served to " + WideToAnsi(RequesterOf(frame_, Request)) + ": " +
                      WideToAnsi(Request->GetUrl()));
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
