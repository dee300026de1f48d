/*
 * Turns one request into a TCefLoadResult chosen by scheme. CefLoadRequest parses the URL and,
 * when a scheme handler factory is registered, drives the handler through RunResourceHandler. It
 * follows the redirects the handler reports by rewriting the request's URL and looping up to
 * kMaxRedirects times. Otherwise data: and about:blank are answered in place and http: goes to
 * CefHttpFetch. RunResourceHandler blocks its thread on TCallbackWait while a handler answers Open
 * or ProcessRequest, then copies the response headers and reads the body in 64 KiB steps.
 */
#include "CefLoader.h"

#include <condition_variable>
#include <mutex>

#include "CefHttp.h"
#include "CefMiscFunctions.h"
#include "CefPage.h"
#include "CefRequest.h"
#include "CefResourceHandler.h"

namespace {

// The loop runs at most eleven times, so ten redirects are followed and an eleventh ends in
// ERR_TOO_MANY_REDIRECTS.
constexpr int kMaxRedirects = 10;
// How long a handler may hold a request before answering its callback.
constexpr auto kCallbackBound = std::chrono::seconds(120);

// Waits for one answer of a callback, from whatever thread the handler calls it; the state is
// shared so that a late answer after the wait gave up finds it still alive.
class TCallbackWait {
 public:
  // Each receiver holds its own copy of the shared_ptr, so the state outlives this TCallbackWait;
  // a second answer overwrites ok.
  std::function<void(bool)> Receiver() {
    return [state = state_](bool ok) {
      {
        std::lock_guard lock(state->lock);
        state->answered = true;
        state->ok = ok;
      }
      state->cv.notify_all();
    };
  }
  // False when the bound ran out or the callback was cancelled.
  bool Wait() {
    std::unique_lock lock(state_->lock);
    // The predicate covers spurious wakeups and an answer that came before the wait began; after
    // 120 seconds without an answer the result is false.
    if (!state_->cv.wait_for(lock, kCallbackBound, [&] { return state_->answered; })) return false;
    return state_->ok;
  }

 private:
  struct TState {
    std::mutex lock;
    std::condition_variable cv;
    bool answered = false;
    bool ok = false;
  };
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

TCefLoadResult RunResourceHandler(const TCefResourceHandlerClass& handlerClass, const ICefBrowserRef& browser,
                                  const ICefFrameRef& frame, const ICefRequestRef& request, const TUrlParts& parts,
                                  ustring& redirect) {
  ustring url = request->GetUrl();
  // The factory may return null, which is reported as an unknown scheme.
  TCefResourceHandlerRef handler = handlerClass(browser, frame, parts.scheme, request);
  if (!handler) return CefFailure(ERR_UNKNOWN_URL_SCHEME, url);
  handler->AfterConstruction();

  // Open: True with handleRequest goes on at once, True without it waits for the callback, False
  // with handleRequest cancels, and False without it (the base's answer) falls back to ProcessRequest.
  TCallbackWait openWait;
  bool handleRequest = false;
  // The handler may call this callback from any thread; it is waited on only when Open returns
  // true without setting handleRequest.
  bool opened = handler->Open(request, handleRequest, std::make_shared<ICefCallback>(openWait.Receiver()));
  bool ready = opened && handleRequest;
  if (opened && !handleRequest) ready = openWait.Wait();
  if (!opened && !handleRequest) {
    TCallbackWait processWait;
    auto callback = std::make_shared<ICefCallback>(processWait.Receiver());
    // ProcessRequest returning false skips the wait; otherwise ready is the value the callback was
    // called with.
    ready = handler->ProcessRequest(request, callback) && processWait.Wait();
  }
  // Cancel runs on every path that did not become ready, a timed-out wait included; a callback
  // answered later only writes into the shared state.
  if (!ready) {
    handler->Cancel();
    return CefFailure(ERR_ABORTED, url);
  }

  auto response = ICefResponse::New();
  int64_t length = -1;
  // A non-empty redirect ends this attempt with an empty result; CefLoadRequest then resolves the
  // redirect against the current URL and loads again.
  handler->GetResponseHeaders(response, length, redirect);
  if (!redirect.empty()) return {};

  TCefLoadResult result;
  result.url = url;
  // A status left at 0 by the handler is reported as 200.
  result.status = response->GetStatus() == 0 ? 200 : response->GetStatus();
  result.statusText = response->GetStatusText();
  result.mimeType = response->GetMimeType();
  result.charset = response->GetCharset();
  auto headerMap = ICefStringMultimap::New();
  response->GetHeaderMap(headerMap);
  result.headers = headerMap->Entries();

  auto readCallback = std::make_shared<ICefCallback>([](bool) {});
  char buffer[65536];
  bool legacyRead = false;
  // Read is tried first; when it returns false with bytesRead set to -1, the loop switches to
  // ReadResponse for the rest of the body. The read callback does nothing, so no read is ever
  // waited for.
  for (;;) {
    int bytesRead = 0;
    bool more = legacyRead ? handler->ReadResponse(buffer, sizeof buffer, bytesRead, readCallback)
                           : handler->Read(buffer, sizeof buffer, bytesRead, readCallback);
    if (!legacyRead && !more && bytesRead == -1) {
      legacyRead = true;
      continue;
    }
    // A handler that reports success without bytes would keep the engine reading forever; the
    // stand-in serves only data that is ready, so it takes that as the end of the body.
    if (!more || bytesRead <= 0) break;
    // bytesRead is clamped to the size of buffer before appending.
    result.body.append(buffer, static_cast<size_t>(std::min<int>(bytesRead, sizeof buffer)));
  }
  return result;
}

// data:[<type>][;charset=<c>][;base64],<data>; the data may be percent-escaped.
TCefLoadResult LoadDataUrl(const ustring& url) {
  // Everything after the first colon is split at the first comma into metadata and data; a
  // fragment after '#' is cut from the data.
  ustring rest = url.substr(url.find(u':') + 1);
  size_t comma = rest.find(u',');
  if (comma == ustring::npos) return CefFailure(ERR_INVALID_URL, url);
  ustring meta = rest.substr(0, comma);
  ustring data = rest.substr(comma + 1);
  size_t hash = data.find(u'#');
  if (hash != ustring::npos) data.resize(hash);
  TCefLoadResult result;
  result.url = url;
  result.status = 200;
  result.statusText = u"OK";
  bool base64 = false;
  size_t start = 0;
  bool first = true;
  // The first ';'-separated item, lowercased, is the MIME type even when empty; later items set
  // base64 or a charset kept in its own case, and others are ignored.
  // "text/html;charset=UTF-8;base64" gives text/html, charset UTF-8 and base64 on.
  while (start <= meta.size()) {
    size_t semi = meta.find(u';', start);
    ustring item = meta.substr(start, semi == ustring::npos ? ustring::npos : semi - start);
    ustring lower = CefLowerAscii(item);
    if (first) result.mimeType = lower;
    else if (lower == u"base64") base64 = true;
    else if (lower.rfind(u"charset=", 0) == 0) result.charset = item.substr(8);
    first = false;
    if (semi == ustring::npos) break;
    start = semi + 1;
  }
  // An empty type, as in "data:,hi", becomes text/plain with no charset.
  if (result.mimeType.empty()) result.mimeType = u"text/plain";
  std::string escaped = CefUtf16ToUtf8(data);
  // Percent-escapes are undone first with plus signs kept, then base64 is decoded from that
  // result, so escaped base64 text also decodes.
  std::string bytes = CefUriDecodeBytes(escaped, false);
  result.body = base64 ? cef_base64decode(CefUtf8ToUtf16(bytes)) : bytes;
  return result;
}

}  // namespace

// Codes not listed, ERR_NONE among them, give the ERR_FAILED text.
ustring CefErrorText(int error) {
  switch (error) {
    case ERR_FAILED: return u"ERR_FAILED";
    case ERR_ABORTED: return u"ERR_ABORTED";
    case ERR_INVALID_ARGUMENT: return u"ERR_INVALID_ARGUMENT";
    case ERR_TIMED_OUT: return u"ERR_TIMED_OUT";
    case ERR_CONNECTION_RESET: return u"ERR_CONNECTION_RESET";
    case ERR_CONNECTION_REFUSED: return u"ERR_CONNECTION_REFUSED";
    case ERR_NAME_NOT_RESOLVED: return u"ERR_NAME_NOT_RESOLVED";
    case ERR_INVALID_URL: return u"ERR_INVALID_URL";
    case ERR_UNKNOWN_URL_SCHEME: return u"ERR_UNKNOWN_URL_SCHEME";
    case ERR_TOO_MANY_REDIRECTS: return u"ERR_TOO_MANY_REDIRECTS";
    case ERR_INVALID_RESPONSE: return u"ERR_INVALID_RESPONSE";
    case ERR_EMPTY_RESPONSE: return u"ERR_EMPTY_RESPONSE";
    default: return u"ERR_FAILED";
  }
}

// Only error, errorText and url are set; status stays 0 and headers and body stay empty.
TCefLoadResult CefFailure(int error, const ustring& url) {
  TCefLoadResult result;
  result.error = error;
  result.errorText = CefErrorText(error);
  result.url = url;
  return result;
}

// The type is the text before the first ';' with trailing spaces removed, lowercased. The charset
// is found case-insensitively after that ';', ends at ';' or a space, and loses surrounding
// quotes; "Text/HTML; Charset=\"utf-8\"" gives text/html and utf-8.
void CefSplitContentType(const ustring& contentType, ustring& mimeType, ustring& charset) {
  size_t semi = contentType.find(u';');
  mimeType = contentType.substr(0, semi);
  while (!mimeType.empty() && mimeType.back() == u' ') mimeType.pop_back();
  mimeType = CefLowerAscii(mimeType);
  charset.clear();
  if (semi == ustring::npos) return;
  ustring lower = CefLowerAscii(contentType);
  size_t cs = lower.find(u"charset=", semi);
  if (cs == ustring::npos) return;
  charset = contentType.substr(cs + 8);
  size_t end = charset.find_first_of(u"; ");
  if (end != ustring::npos) charset.resize(end);
  if (!charset.empty() && charset.front() == u'"') charset = charset.substr(1, charset.find(u'"', 1) - 1);
}

TCefLoadResult CefLoadRequest(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefRequestRef& request) {
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    ustring url = request->GetUrl();
    TUrlParts parts;
    if (!cef_parse_url(url, parts)) return CefFailure(ERR_INVALID_URL, url);
    // A factory found for the scheme and host is used before any built-in loader is tried.
    if (auto handlerClass = CefFindSchemeHandlerFactory(parts.scheme, parts.host)) {
      ustring redirect;
      TCefLoadResult result = RunResourceHandler(handlerClass, browser, frame, request, parts, redirect);
      if (redirect.empty()) return result;
      // The redirect may be relative, so it is resolved against the URL just loaded and written
      // into the request itself, which then holds the final URL.
      request->SetUrl(CefResolveUrl(url, redirect));
      continue;
    }
    if (parts.scheme == u"data") return LoadDataUrl(url);
    if (parts.scheme == u"about") {
      // about: accepts only the path blank, in any case; the result has an empty body.
      if (CefLowerAscii(parts.path) != u"blank") return CefFailure(ERR_INVALID_URL, url);
      TCefLoadResult blank;
      blank.url = url;
      blank.status = 200;
      blank.statusText = u"OK";
      blank.mimeType = u"text/html";
      return blank;
    }
    if (parts.scheme == u"http") return CefHttpFetch(parts, request);
    return CefFailure(ERR_UNKNOWN_URL_SCHEME, url);
  }
  // Reached only when the handler redirected on every pass.
  return CefFailure(ERR_TOO_MANY_REDIRECTS, request->GetUrl());
}
