/*
 * Keeps the process-wide table of scheme handler factories and gives the resource handler base its
 * default answers. Registration and lookup both lower-case scheme and domain in ASCII and work on
 * one vector under gFactoryLock, so a lookup sees a registration made on any thread. The
 * custom-scheme registrar keeps its own list without that lock.
 */
#include "CefResourceHandler.h"

#include <mutex>

#include "CefApplication.h"
#include "CefMiscFunctions.h"

namespace {

// One registration; an empty domain serves every host of the scheme.
struct TFactoryEntry {
  ustring scheme;
  ustring domain;
  TCefResourceHandlerClass handlerClass;
};

std::mutex gFactoryLock;
// Function-local static, built on first use; every caller here touches it only while holding
// gFactoryLock.
std::vector<TFactoryEntry>& Factories() {
  static std::vector<TFactoryEntry> factories;
  return factories;
}

}  // namespace

TCefResourceHandlerOwn::TCefResourceHandlerOwn(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                               const ustring& schemeName, const ICefRequestRef& /*request*/)
    : browser_(browser), frame_(frame), schemeName_(schemeName) {}

bool TCefResourceHandlerOwn::Open(const ICefRequestRef&, bool& handleRequest, const ICefCallbackRef&) {
  handleRequest = false;
  return false;
}

bool TCefResourceHandlerOwn::ProcessRequest(const ICefRequestRef&, const ICefCallbackRef&) { return false; }

void TCefResourceHandlerOwn::GetResponseHeaders(const ICefResponseRef&, int64_t& responseLength, ustring& redirectUrl) {
  responseLength = -1;
  redirectUrl.clear();
}

bool TCefResourceHandlerOwn::Skip(int64_t, int64_t& bytesSkipped, const ICefCallbackRef&) {
  bytesSkipped = -2;
  return false;
}

bool TCefResourceHandlerOwn::Read(void*, int, int& bytesRead, const ICefCallbackRef&) {
  bytesRead = -1;
  return false;
}

bool TCefResourceHandlerOwn::ReadResponse(void*, int, int& bytesRead, const ICefCallbackRef&) {
  bytesRead = 0;
  return false;
}

bool CefRegisterSchemeHandlerFactory(const ustring& schemeName, const ustring& domainName,
                                     TCefResourceHandlerClass handlerClass) {
  if (!GlobalCEFApp || !GlobalCEFApp->GlobalContextInitialized() || schemeName.empty() || !handlerClass) return false;
  ustring scheme = CefLowerAscii(schemeName);
  ustring domain = CefLowerAscii(domainName);
  std::lock_guard lock(gFactoryLock);
  // At most one entry exists per scheme and domain pair, because a matching entry is updated in
  // place here instead of being appended again.
  for (auto& f : Factories())
    if (f.scheme == scheme && f.domain == domain) {
      f.handlerClass = std::move(handlerClass);
      return true;
    }
  Factories().push_back({scheme, domain, std::move(handlerClass)});
  return true;
}

bool CefClearSchemeHandlerFactories() {
  std::lock_guard lock(gFactoryLock);
  Factories().clear();
  return true;
}

// An entry for the exact host returns at once; otherwise the scheme's catch-all entry (empty
// domain) is used. Example: with 'app' registered for '' and for 'docs', host 'DOCS' finds the
// second and host 'img' the first; a scheme without entries gives an empty function.
TCefResourceHandlerClass CefFindSchemeHandlerFactory(const ustring& scheme, const ustring& host) {
  ustring s = CefLowerAscii(scheme);
  ustring h = CefLowerAscii(host);
  std::lock_guard lock(gFactoryLock);
  const TFactoryEntry* any = nullptr;
  for (const auto& f : Factories()) {
    if (f.scheme != s) continue;
    if (!f.domain.empty() && f.domain == h) return f.handlerClass;
    if (f.domain.empty()) any = &f;
  }
  return any ? any->handlerClass : TCefResourceHandlerClass{};
}

// Names compare after lower-casing, so 'App' after 'app' is refused; the scheme is recorded here
// before its options are passed on.
bool TCefSchemeRegistrarRef::AddCustomScheme(const ustring& schemeName, int options) {
  if (schemeName.empty()) return false;
  ustring scheme = CefLowerAscii(schemeName);
  for (const auto& e : entries_)
    if (e.schemeName == scheme) return false;
  entries_.push_back({scheme, options});
  CefAddCustomSchemeOptions(scheme, options);
  return true;
}
