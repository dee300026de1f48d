// CefCookies: the engine's cookie store, shared by every browser of the process. Any thread.
#pragma once

#include <string>
#include <vector>

#include "CefTypes.h"

struct TCefCookie {
  ustring name;
  ustring value;
  ustring domain;  // the URL's host for a host-only cookie; ".example.com" form otherwise
  ustring path;
  bool secure = false;
  bool httponly = false;
  bool hostOnly = true;
  bool has_expires = false;
  TDateTime creation = 0;
  TDateTime last_access = 0;
  TDateTime expires = 0;
  TCefCookieSameSite same_site = CEF_COOKIE_SAME_SITE_UNSPECIFIED;
  TCefCookiePriority priority = CEF_COOKIE_PRIORITY_MEDIUM;
};

// Stores cookie for url (which gives the host when cookie.domain is empty, and the path when
// cookie.path is empty); replaces a cookie of the same name, domain and path. False for a URL
// that is not http(s) or of a standard scheme, an empty name, or a domain that does not match the
// URL's host.
bool CefCookieStoreSet(const ustring& url, TCefCookie cookie);
// The cookies to send with a request for url, in the order of their creation; updates their last
// access. Secure cookies go only to https and to the loopback host, which counts as secure.
std::vector<TCefCookie> CefCookieStoreMatching(const ustring& url);
std::vector<TCefCookie> CefCookieStoreAll();
void CefCookieStoreClear();

TDateTime CefNow();
