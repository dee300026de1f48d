// CefLoader: fetches one request on the engine's IO thread. The loaders by scheme:
//   registered scheme factory  the resource-handler sequence of CefResourceHandler.h
//   data:                      the URL's own bytes (base64 or percent-escaped), status 200
//   about:blank                an empty HTML page, status 200
//   http: on a loopback host   HTTP/1.1 over Winsock (CefHttp.h)
// Anything else fails with ERR_UNKNOWN_URL_SCHEME; an http host other than the loopback one with
// ERR_NAME_NOT_RESOLVED, since the stand-in never leaves the machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CefTypes.h"

struct TCefLoadResult {
  int error = ERR_NONE;  // a TCefErrorCode; ERR_NONE when a response arrived
  ustring errorText;
  ustring url;           // the URL finally loaded (after redirects)
  int status = 0;
  ustring statusText;
  ustring mimeType;
  ustring charset;
  std::vector<std::pair<ustring, ustring>> headers;
  std::string body;
};

TCefLoadResult CefFailure(int error, const ustring& url);
ustring CefErrorText(int error);

// Loads request for frame of browser; the request has passed OnBeforeResourceLoad. IO thread.
TCefLoadResult CefLoadRequest(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefRequestRef& request);

// Splits "type/sub; charset=x" into the type and the charset.
void CefSplitContentType(const ustring& contentType, ustring& mimeType, ustring& charset);
