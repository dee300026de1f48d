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

// Whether the open handle h is a regular disk file: not a directory, a device, a pipe or a
// console; info is then its identity (volume and file index).
bool IsDiskFileHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The identity of the regular disk file named name, read through a handle that may neither read
// nor write, so that the look reads nothing and waits on nothing; false for anything else, and for
// a name that cannot be opened.
bool IdentifyDiskFile(const AnsiString& name, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IsDiskFileHandle(h, info);
  CloseHandle(h);
  return ok;
}

// Whether the file of identity file is the settings file (which holds the host's key), so that no
// spelling of its path (short names, "..", letter case, links, another drive letter that leads to
// the same disk) reaches it. Told by file index, size and last write: the volume's serial number
// differs between two drive letters that lead to one disk. One that cannot be looked at (held
// open without sharing, perhaps through the very handle about to be read) counts as it unless
// there is no settings file at all.
bool IsSettingsFile(const BY_HANDLE_FILE_INFORMATION& file) {
  const AnsiString path = PellisorIniPath();
  BY_HANDLE_FILE_INFORMATION settings{};
  if (!IdentifyDiskFile(path, settings)) return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  return file.nFileIndexHigh == settings.nFileIndexHigh && file.nFileIndexLow == settings.nFileIndexLow &&
         file.nFileSizeHigh == settings.nFileSizeHigh && file.nFileSizeLow == settings.nFileSizeLow &&
         CompareFileTime(&file.ftLastWriteTime, &settings.ftLastWriteTime) == 0;
}

// Whether the open handle h may be served: a regular disk file, and not the settings file.
bool IsServableFileHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION file{};
  return IsDiskFileHandle(h, file) && !IsSettingsFile(file);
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

// What is left of Bound (ms) since Start (GetTickCount).
DWORD TimeLeft(DWORD Start, DWORD Bound) {
  const DWORD elapsed = GetTickCount() - Start;
  return elapsed < Bound ? Bound - elapsed : 0;
}

enum class TWake { SchemeEvent, Timeout, Closing };

// Engine IO thread: waits up to Ms for the scheme event. A form that begins to close ends the wait
// at once, so that a waiting page gives up as if its bound had passed and the engine can stop.
TWake WaitForSchemeEvent(DWORD Ms) {
  HANDLE waits[] = {SchemeEvent, ClosingEvent};
  switch (WaitForMultipleObjects(ClosingEvent != nullptr ? 2 : 1, waits, FALSE, Ms)) {
    case WAIT_OBJECT_0:
      return TWake::SchemeEvent;
    case WAIT_TIMEOUT:
      return TWake::Timeout;
    default:
      return TWake::Closing;  // closing, or a wait that failed: no reply will be had
  }
}

bool Closing() { return ClosingEvent != nullptr && WaitForSingleObject(ClosingEvent, 0) == WAIT_OBJECT_0; }

}  // namespace

bool IsHostPageRequest(const ICefFrameRef& Frame, const ICefRequestRef& Request) {
  if (!Request) return false;
  const ustring referrer = Request->GetReferrerUrl();
  if (!referrer.empty()) {
    // A host page framed by a page that is not the host's does not keep the host's rights.
    if (!IsVexalUrl(referrer)) return false;
    for (ICefFrameRef above = Frame ? Frame->GetParent() : nullptr; above; above = above->GetParent())
      if (!IsVexalUrl(above->GetUrl())) return false;
    return true;
  }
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
  HANDLE h = CreateFileA(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool servable = IsServableFileHandle(h);
  CloseHandle(h);
  return servable;
}

bool LoadLocalFile(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext) {
  Ext = PathExtension(Parts.path);
  std::string name(WideToAnsi(Parts.path).View());
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (!name.empty() && !IsServableLocalFile(AnsiString(std::string_view(name)))) name.clear();
  if (name.empty()) return false;

  TFileStream file(AnsiString(std::string_view(name)), fmOpenRead | fmShareExclusive);  // a failed open raises
  // The name may lead elsewhere since it was looked at (a link flipped in between): what counts is
  // the file behind the handle that is read.
  if (!IsServableFileHandle(file.Handle())) return false;
  try {
    file.SetPosition(0);
    Stream.LoadFromStream(file);
  } catch (const EOutOfMemory&) {
    Stream.Clear();
    throw;
  } catch (const std::exception& e) {
    // Served whole or not at all: a read that falls short (a file cut while it is read, or one
    // that gives fewer bytes than its size) leaves, as a failed open does, never as zeros.
    WriteDebugLog(0, "MiniProgram", "TFormMiniAdmin.ProcessRequestNativeOnlyLocalFile", MessageOf(e));
    Stream.Clear();
    throw;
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
  if (!SettleOwedReply(Form)) return;
  const uint64_t request = Form.BeginSchemeRequest();
  Form.WriteMsg(CMD_SCHEME_REQUEST, WideToAnsi(Request->GetUrl()));
  // Bounded from its own request on: this thread serves every load of the browser.
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD wait = TimeLeft(start, SchemeReplyTimeoutMs);
    if (wait == 0 || SchemeEvent == nullptr || WaitForSchemeEvent(wait) != TWake::SchemeEvent)
      return;  // no reply; the event is left as it is
    ResetEvent(SchemeEvent);
    // The request's match decides, not the host's last command: the host may send others once it
    // has set the event, before this thread wakes.
    std::shared_ptr<TJSONarray> reply;
    if (!Form.SchemeReplyFor(request, reply)) continue;  // the event of an earlier exchange
    ReadHostReply(reply.get());
    return;
  }
}

bool TTWHMScheme::SettleOwedReply(TTWFormCEF& Form) {
  // The host answers in order, so while an earlier page's reply is owed the next reply is that
  // one's: this page asks only once it has come (and is dropped) or has been given up. A reply is
  // given up once it is owed for two bounds, and a page waits for it one bound at most; a host
  // that answered even later would have its reply taken for the page then waiting.
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD sentAt = 0;
    const uint64_t owed = Form.OwedSchemeRequest(sentAt);
    if (owed == 0 || SchemeEvent == nullptr) return !Closing();
    const DWORD wait =
        std::min(TimeLeft(start, SchemeReplyTimeoutMs), TimeLeft(sentAt, 2 * SchemeReplyTimeoutMs));
    if (wait == 0) {
      Form.ForgetSchemeRequest(owed);
      return !Closing();
    }
    switch (WaitForSchemeEvent(wait)) {
      case TWake::SchemeEvent:
        ResetEvent(SchemeEvent);  // the owed reply's exchange, or an older one's
        break;
      case TWake::Timeout:
        break;
      case TWake::Closing:
        return false;
    }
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
