// CefResourceHandler: the base class of resource handlers, the registry of scheme handler
// factories and the custom-scheme registrar.
//
// For every request of a scheme with a registered factory the engine, on its IO thread:
//   1. creates the handler through the factory (the class's constructor: browser, frame, scheme
//      name, request), then calls AfterConstruction;
//   2. calls Open; the base reports the request as not handled, so the engine goes on with
//   3. ProcessRequest(request, callback): False cancels the request (load error ERR_ABORTED); True
//      waits for callback->Cont() (or Cancel()), which the handler may call at once or later;
//   4. GetResponseHeaders(response, responseLength, redirectUrl): a redirect restarts the load;
//   5. Read, which the base answers with -1 bytes and False, so the engine falls back to
//   6. ReadResponse until it returns False (or reports no bytes);
//   7. drops its reference; the handler is destroyed with the last one.
// A refused request (ProcessRequest False, or the callback cancelled) gets Cancel.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CefTypes.h"

class TCefResourceHandlerOwn : public std::enable_shared_from_this<TCefResourceHandlerOwn> {
 public:
  TCefResourceHandlerOwn(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName,
                         const ICefRequestRef& request);
  TCefResourceHandlerOwn(const TCefResourceHandlerOwn&) = delete;
  TCefResourceHandlerOwn& operator=(const TCefResourceHandlerOwn&) = delete;
  virtual ~TCefResourceHandlerOwn() = default;

  // The class library's step after the constructor; the engine calls it before Open.
  virtual void AfterConstruction() {}

  // Virtual operations in the order of the engine's table.
  virtual bool Open(const ICefRequestRef& request, bool& handleRequest, const ICefCallbackRef& callback);
  virtual bool ProcessRequest(const ICefRequestRef& request, const ICefCallbackRef& callback);
  virtual void GetResponseHeaders(const ICefResponseRef& response, int64_t& responseLength, ustring& redirectUrl);
  virtual bool Skip(int64_t bytesToSkip, int64_t& bytesSkipped, const ICefCallbackRef& callback);
  virtual bool Read(void* dataOut, int bytesToRead, int& bytesRead, const ICefCallbackRef& callback);
  virtual bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, const ICefCallbackRef& callback);
  virtual void Cancel() {}

 protected:
  ICefBrowserRef browser_;
  ICefFrameRef frame_;
  ustring schemeName_;
};

using TCefResourceHandlerRef = std::shared_ptr<TCefResourceHandlerOwn>;

// A handler class as the factory registration takes it: makes one handler per request.
using TCefResourceHandlerClass = std::function<TCefResourceHandlerRef(
    const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName, const ICefRequestRef& request)>;

template <class THandler>
TCefResourceHandlerClass ResourceHandlerClassOf() {
  return [](const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& schemeName,
            const ICefRequestRef& request) -> TCefResourceHandlerRef {
    return std::make_shared<THandler>(browser, frame, schemeName, request);
  };
}

// Serves schemeName (and, when domainName is not empty, only that host) with handlerClass; a later
// registration for the same scheme and domain replaces an earlier one. False while the engine does
// not run, for an empty scheme name or without a class. Any thread.
bool CefRegisterSchemeHandlerFactory(const ustring& schemeName, const ustring& domainName,
                                     TCefResourceHandlerClass handlerClass);
template <class THandler>
bool CefRegisterSchemeHandlerFactory(const ustring& schemeName, const ustring& domainName) {
  return CefRegisterSchemeHandlerFactory(schemeName, domainName, ResourceHandlerClassOf<THandler>());
}
bool CefClearSchemeHandlerFactories();

// The factory for a URL's scheme and host, or none.
TCefResourceHandlerClass CefFindSchemeHandlerFactory(const ustring& scheme, const ustring& host);

// The registrar that OnRegCustomSchemes gets while the engine starts; it records each scheme with
// its options (CEF_SCHEME_OPTION_*).
class TCefSchemeRegistrarRef {
 public:
  struct TEntry {
    ustring schemeName;
    int options;
  };
  // False for an empty name or a scheme added before.
  bool AddCustomScheme(const ustring& schemeName, int options);
  const std::vector<TEntry>& Entries() const { return entries_; }

 private:
  std::vector<TEntry> entries_;
};
