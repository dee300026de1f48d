/*
 * Connects one engine browser to this component. The constructor hands the engine a TCefClientLink
 * that forwards each ICefClientEvents call to the do* methods here, which pass it to the matching
 * On* handler and supply defaults for any result the handler leaves alone. lock_ guards browser_
 * and creating_: CreateBrowser sets creating_ and posts the browser's start to the UI thread,
 * doOnAfterCreated records the browser and doOnBeforeClose forgets it. Each operation copies the
 * browser pointer out under the lock and acts on that copy unlocked.
 */
#include "Chromium.h"

#include "CEFWindowParent.h"
#include "CefApplication.h"
#include "CefCookies.h"
#include "CefMiscFunctions.h"
#include "CefThreads.h"

// The cast picks the private ICefClientEvents base, so the link's events reach the do* overrides.
TChromium::TChromium(TComponent* AOwner) : TComponent(AOwner), link_(std::make_shared<TCefClientLink>(static_cast<ICefClientEvents*>(this))) {}

TChromium::~TChromium() {
  // A browser left behind goes without events and without closing the host's window.
  link_->Detach();
  // The lambda holds its own reference, keeping the browser alive until Shutdown runs after this
  // component is gone.
  if (ICefBrowserRef browser = Browser()) CefPostTask(TID_UI, [browser] { browser->Shutdown(); });
}

bool TChromium::CreateBrowser(TCEFWindowParent* windowParent, const ustring& /*windowName*/,
                              const ICefRequestContextRef& /*context*/, const ICefDictionaryValueRef& /*extraInfo*/) {
  if (!windowParent || !GlobalCEFApp || !GlobalCEFApp->GlobalContextInitialized()) return false;
  {
    std::lock_guard lock(lock_);
    // Refused while a browser exists or one is still starting, so this component drives one
    // browser at a time.
    if (browser_ || creating_) return false;
  }
  if (!GlobalCEFApp->TakeBrowserCreation()) return false;
  HWND parent = windowParent->Handle();
  auto browser = std::make_shared<ICefBrowser>(link_, parent);
  {
    std::lock_guard lock(lock_);
    // Set before posting, so a second call is refused until doOnAfterCreated clears it.
    creating_ = true;
  }
  // Copied now, so later changes to DefaultUrl do not reach this start.
  ustring url = DefaultUrl;
  // If the task cannot be posted, the mark is cleared so a later call may retry.
  if (!CefPostTask(TID_UI, [browser, url] { browser->Start(url); })) {
    std::lock_guard lock(lock_);
    creating_ = false;
    return false;
  }
  return true;
}

bool TChromium::Initialized() const {
  std::lock_guard lock(lock_);
  return browser_ != nullptr;
}

// A copy of the pointer stays usable even if doOnBeforeClose resets browser_ meanwhile.
ICefBrowserRef TChromium::Browser() const {
  std::lock_guard lock(lock_);
  return browser_;
}

int TChromium::BrowserId() const {
  auto browser = Browser();
  // 0 stands for no browser.
  return browser ? browser->GetIdentifier() : 0;
}

void TChromium::CloseBrowser(bool forceClose) {
  if (auto browser = Browser()) browser->CloseBrowser(forceClose);
}

void TChromium::NotifyMoveOrResizeStarted() {
  if (auto browser = Browser()) browser->NotifyMoveOrResizeStarted();
}

void TChromium::LoadURL(const ustring& url, const ustring& frameName) {
  auto browser = Browser();
  if (!browser) return;
  if (auto frame = browser->GetFrame(frameName)) frame->LoadUrl(url);
}

void TChromium::ExecuteJavaScript(const ustring& code, const ustring& scriptUrl, const ustring& frameName,
                                  int startLine) {
  auto browser = Browser();
  if (!browser) return;
  if (auto frame = browser->GetFrame(frameName)) frame->ExecuteJavaScript(code, scriptUrl, startLine);
}

void TChromium::Reload() {
  if (auto browser = Browser()) browser->Reload();
}

void TChromium::StopLoad() {
  if (auto browser = Browser()) browser->StopLoad();
}

bool TChromium::SetCookie(const ustring& url, const ustring& name, const ustring& value, const ustring& domain,
                          const ustring& path, bool secure, bool httponly, bool hasExpires, TDateTime creation,
                          TDateTime lastAccess, TDateTime expires, TCefCookieSameSite sameSite,
                          TCefCookiePriority priority, bool setImmediately, int /*callbackId*/) {
  if (!GlobalCEFApp || !GlobalCEFApp->GlobalContextInitialized()) return false;
  TCefCookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = domain;
  cookie.path = path;
  cookie.secure = secure;
  cookie.httponly = httponly;
  cookie.has_expires = hasExpires;
  cookie.creation = creation;
  cookie.last_access = lastAccess;
  cookie.expires = expires;
  cookie.same_site = sameSite;
  cookie.priority = priority;
  // Stored on the calling thread, returning the store's own answer.
  if (setImmediately) return CefCookieStoreSet(url, cookie);
  TUrlParts parts;
  // The deferred path checks the URL and name before posting, since the store's later answer
  // cannot be returned.
  if (!cef_parse_url(url, parts) || name.empty()) return false;
  return CefPostTask(TID_IO, [url, cookie] { CefCookieStoreSet(url, cookie); });
}

ustring TChromium::DataUrlOf(const void* bytes, size_t size, const ustring& mimeType, const ustring& charset) {
  // For mimeType text/html and charset utf-8 the URL begins data:text/html;charset=utf-8;base64,
  // followed by the URI-encoded Base64.
  return u"data:" + mimeType + u";charset=" + charset + u";base64," +
         cef_uriencode(cef_base64encode(bytes, size), false);
}

void TChromium::LoadResource(TMemoryStream& stream, const ustring& mimeType, const ustring& charset,
                             const ustring& frameName) {
  auto browser = Browser();
  // Size() is known positive before the cast to size_t below.
  if (!browser || stream.Size() <= 0) return;
  auto frame = browser->GetFrame(frameName);
  if (!frame || !frame->IsValid()) return;
  frame->LoadUrl(DataUrlOf(stream.Memory(), static_cast<size_t>(stream.Size()), mimeType, charset));
}

void TChromium::doOnAfterCreated(const ICefBrowserRef& browser) {
  {
    std::lock_guard lock(lock_);
    // Recorded before the handler runs, so OnAfterCreated already sees Initialized() true; the
    // handler runs outside the lock because the operations take lock_, which is not recursive.
    browser_ = browser;
    creating_ = false;
  }
  if (OnAfterCreated) OnAfterCreated(this, browser);
}

void TChromium::doOnClose(const ICefBrowserRef& browser, TCefCloseBrowserAction& action) {
  if (OnClose) OnClose(this, browser, action);
}

void TChromium::doOnBeforeClose(const ICefBrowserRef& browser) {
  {
    std::lock_guard lock(lock_);
    // Only the recorded browser is forgotten, and the handler then sees Initialized() false.
    if (browser_ == browser) browser_.reset();
  }
  if (OnBeforeClose) OnBeforeClose(this, browser);
}

void TChromium::doOnLoadEnd(const ICefBrowserRef& browser, const ICefFrameRef& frame, int httpStatusCode) {
  if (OnLoadEnd) OnLoadEnd(this, browser, frame, httpStatusCode);
}

void TChromium::doOnLoadError(const ICefBrowserRef& browser, const ICefFrameRef& frame, int errorCode,
                              const ustring& errorText, const ustring& failedUrl) {
  if (OnLoadError) OnLoadError(this, browser, frame, errorCode, errorText, failedUrl);
}

TCefReturnValue TChromium::doOnBeforeResourceLoad(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                                  const ICefRequestRef& request,
                                                  const ICefRequestCallbackRef& callback) {
  // RV_CONTINUE stands unless the handler changes Result.
  TCefReturnValue result = RV_CONTINUE;
  if (OnBeforeResourceLoad) OnBeforeResourceLoad(this, browser, frame, request, callback, result);
  return result;
}

bool TChromium::doOnBeforePopup(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& targetUrl,
                                const ustring& targetFrameName, TCefWindowOpenDisposition disposition,
                                bool userGesture) {
  // Without a handler the result is False. The features, window, client, settings and extra-info
  // values start at their defaults on each call, and only Result is returned.
  bool result = false;
  if (!OnBeforePopup) return result;
  TCefPopupFeatures features;
  TCefWindowInfo windowInfo;
  ICefClientRef client;
  TCefBrowserSettings settings;
  ICefDictionaryValueRef extraInfo;
  bool noJavascriptAccess = false;
  OnBeforePopup(this, browser, frame, targetUrl, targetFrameName, disposition, userGesture, features, windowInfo,
                client, settings, extraInfo, noJavascriptAccess, result);
  return result;
}

void TChromium::doOnBeforeContextMenu(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                      const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) {
  if (OnBeforeContextMenu) OnBeforeContextMenu(this, browser, frame, params, model);
}

bool TChromium::doOnJsdialog(const ICefBrowserRef& browser, const ustring& originUrl, TCefJsDialogType dialogType,
                             const ustring& messageText, const ustring& defaultPromptText,
                             const ICefJsDialogCallbackRef& callback, bool& suppressMessage) {
  bool result = false;
  // Cleared first, so the caller sees False whenever no handler sets it.
  suppressMessage = false;
  if (OnJsdialog) OnJsdialog(this, browser, originUrl, dialogType, messageText, defaultPromptText, callback,
                             suppressMessage, result);
  return result;
}

bool TChromium::doOnProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                           TCefProcessId sourceProcess, const ICefProcessMessageRef& message) {
  // False unless the handler sets Result.
  bool result = false;
  if (OnProcessMessageReceived) OnProcessMessageReceived(this, browser, frame, sourceProcess, message, result);
  return result;
}
