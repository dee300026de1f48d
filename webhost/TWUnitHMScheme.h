// TWUnitHMScheme: the resource handler of the "vexal" scheme, made by the engine once per request
// on its IO thread, and the loaders it uses for local files and texts.
//
// An "html" page is asked of the host (command 1, then a bounded wait on the scheme event for its
// reply); any other URL is a local file whose name the path carries in Base64 (to the host's own
// pages only), else a resource of HmRes/HMLRes. Every response is 200 "OK" with "Access-Control-Allow-Origin: *".
#pragma once

#include <windows.h>

#include <memory>

#include "AnsiString.h"
#include "CefResourceHandler.h"
#include "Classes.h"

class TJSONarray;
class TTWFormCEF;

// How long a page request waits for the host's reply before it is served without one (10 s).
extern unsigned SchemeReplyTimeoutMs;

// Whether Name may be served as a local file: a regular disk file, named by an absolute drive
// path. UNC paths, device names (C:\NUL, C:\COM1.txt, ...), directories, pipes, consoles,
// alternate data streams and the program's own settings file are refused.
bool IsServableLocalFile(const AnsiString& Name);

// Whether a request comes from the host's own pages, the only ones that local files are served to:
// a page of the "vexal" scheme started it (the page of an iframe, the opener of a popup) and every
// frame above the requested one shows a "vexal" page too, or the host itself loaded it into the
// main frame (its load and reload commands), with no page behind it.
bool IsHostPageRequest(const ICefFrameRef& Frame, const ICefRequestRef& Request);

// Copies the file named by Parts.path (one leading and one trailing "/" dropped) into Stream. Ext
// is always the path's extension. False when no servable file has that name, or when the file
// opened is not one (the name was swapped after it was looked at); a failed open raises
// EFOpenError, a file that memory cannot hold EOutOfMemory, a read that falls short EReadError
// (logged first); Stream is then empty. The checks and the read use one handle.
bool LoadLocalFile(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext);
// Replaces Stream's content with Text's bytes; False when writing raised.
bool StringToStream(const AnsiString& Text, TMemoryStream& Stream);

class TTWHMScheme : public TCefResourceHandlerOwn {
 public:
  TTWHMScheme(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName,
              const ICefRequestRef& request);
  ~TTWHMScheme() override;

  void AfterConstruction() override;
  bool ProcessRequest(const ICefRequestRef& Request, const ICefCallbackRef& Callback) override;
  void GetResponseHeaders(const ICefResponseRef& Response, int64_t& ResponseLength, ustring& RedirectUrl) override;
  bool ReadResponse(void* DataOut, int BytesToRead, int& BytesRead, const ICefCallbackRef& Callback) override;

  std::unique_ptr<TMemoryStream> FStream;
  AnsiString FMimeType;
  AnsiString FStatusText;
  int32_t FStatus = 0;

 private:
  // Steps of ProcessRequest, each on the IO thread.
  bool ServeFromFormAndHost(const ICefRequestRef& Request, TUrlParts& Parts);
  // Command 1, then the bounded wait for its reply, which is read when it comes.
  void AskHost(TTWFormCEF& Form, const ICefRequestRef& Request);
  // Waits (one bound at most) until no earlier page's reply is owed, giving up one that is owed
  // for two bounds; False when the form began to close meanwhile.
  static bool SettleOwedReply(TTWFormCEF& Form);
  void ReadHostReply(const TJSONarray* Reply);
  bool ServeLocalFileOrResource(const ICefRequestRef& Request, TUrlParts& Parts);
};
