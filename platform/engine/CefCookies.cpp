/*
 * Keeps every cookie of the process in one vector guarded by gCookieLock. CefCookieStoreSet
 * normalizes a cookie's domain and path against its URL, then adds it or replaces an existing one.
 * CefCookieStoreMatching picks the cookies for a request URL by expiry, secure flag, domain and
 * path. The remaining functions copy or empty the whole store, and CefNow supplies the clock for
 * expiry and access times.
 */
#include "CefCookies.h"

#include <windows.h>

#include <mutex>

#include "CefMiscFunctions.h"

namespace {

std::mutex gCookieLock;
// Function-local static, so the vector exists from first use; every access below holds
// gCookieLock.
std::vector<TCefCookie>& Store() {
  static std::vector<TCefCookie> cookies;
  return cookies;
}

bool EndsWith(const ustring& text, const ustring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool DomainMatches(const TCefCookie& c, const ustring& host) {
  if (c.hostOnly) return c.domain == host;
  // The stored domain starts with "." for a domain cookie; a host matches it or lies below it.
  ustring bare = c.domain[0] == u'.' ? c.domain.substr(1) : c.domain;
  return host == bare || EndsWith(host, c.domain[0] == u'.' ? c.domain : ustring(1, u'.').append(bare));
}

// The cookie path must be a prefix that ends at a '/' boundary: "/docs" matches "/docs" and
// "/docs/a" but not "/docsx".
bool PathMatches(const ustring& cookiePath, const ustring& path) {
  if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return path.size() == cookiePath.size() || cookiePath.back() == u'/' || path[cookiePath.size()] == u'/';
}

bool IsLoopback(const ustring& host) {
  return host == u"localhost" || host == u"[::1]" || host.rfind(u"127.", 0) == 0;
}

}  // namespace

// Local time as a count of days since 1899-12-30, with the time of day as the fraction; noon of
// 1899-12-31 gives 1.5.
TDateTime CefNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  FILETIME ft;
  SystemTimeToFileTime(&t, &ft);
  ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
  // 100 ns ticks since 1601-01-01; 1899-12-30 lies 109205 days after that.
  return static_cast<double>(u.QuadPart) / 864000000000.0 - 109205.0;
}

bool CefCookieStoreSet(const ustring& url, TCefCookie cookie) {
  TUrlParts parts;
  if (!cef_parse_url(url, parts) || !CefIsStandardScheme(parts.scheme) || parts.host.empty() || cookie.name.empty())
    return false;
  if (cookie.domain.empty()) {
    cookie.domain = parts.host;
    cookie.hostOnly = true;
  } else {
    cookie.domain = CefLowerAscii(cookie.domain);
    cookie.hostOnly = false;
    if (cookie.domain[0] != u'.') cookie.domain.insert(cookie.domain.begin(), u'.');
    if (!DomainMatches(cookie, parts.host)) return false;
  }
  // A path that is empty or does not start with '/' becomes "/".
  if (cookie.path.empty() || cookie.path[0] != u'/') cookie.path.assign(1, u'/');
  std::lock_guard lock(gCookieLock);
  for (auto& c : Store())
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) {
      // A replaced cookie keeps its slot and its first creation time, so the store stays in
      // creation order.
      cookie.creation = c.creation;
      c = cookie;
      return true;
    }
  Store().push_back(cookie);
  return true;
}

std::vector<TCefCookie> CefCookieStoreMatching(const ustring& url) {
  std::vector<TCefCookie> out;
  TUrlParts parts;
  if (!cef_parse_url(url, parts)) return out;
  bool secureChannel = parts.scheme == u"https" || parts.scheme == u"wss" || IsLoopback(parts.host);
  TDateTime now = CefNow();
  std::lock_guard lock(gCookieLock);
  for (auto& c : Store()) {
    // Expired cookies are skipped here but stay in the store; c is a reference, so last_access
    // changes in the store itself.
    if (c.has_expires && c.expires < now) continue;
    if (c.secure && !secureChannel) continue;
    if (!DomainMatches(c, parts.host) || !PathMatches(c.path, parts.path)) continue;
    c.last_access = now;
    out.push_back(c);
  }
  return out;
}

std::vector<TCefCookie> CefCookieStoreAll() {
  std::lock_guard lock(gCookieLock);
  return Store();
}

void CefCookieStoreClear() {
  std::lock_guard lock(gCookieLock);
  Store().clear();
}
