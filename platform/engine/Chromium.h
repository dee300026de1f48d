// Chromium: the browser component. It creates one browser inside a window host, raises the
// browser's events and carries out the operations that a form asks of its browser.
//
// Threads of the events (handlers run there, not on the main thread):
//   OnAfterCreated, OnClose, OnBeforeClose, OnBeforePopup, OnBeforeContextMenu, OnJsdialog,
//   OnLoadEnd, OnLoadError, OnProcessMessageReceived    the engine's UI thread
//   OnBeforeResourceLoad                                the engine's IO thread
// Scripts of the page and their handlers (GlobalCEFApp->OnContextCreated, TCefv8HandlerOwn) run on
// the engine's renderer thread. A script's alert, confirm and prompt raise OnJsdialog and wait for
// its callback; window.open raises OnBeforePopup (WOD_NEW_FOREGROUND_TAB, or WOD_NEW_POPUP with
// window features); a right click raises OnBeforeContextMenu, whose model is shown unless emptied.
// Events are raised one at a time; the component stops raising them when it is destroyed. The
// operations are called from the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "CefBrowser.h"
#include "CefTypes.h"
#include "Classes.h"
#include "Controls.h"

class TCEFWindowParent;

using TOnAfterCreated = std::function<void(TObject* Sender, const ICefBrowserRef& browser)>;
using TOnBeforeClose = std::function<void(TObject* Sender, const ICefBrowserRef& browser)>;
using TOnClose = std::function<void(TObject* Sender, const ICefBrowserRef& browser, TCefCloseBrowserAction& aAction)>;
using TOnBeforePopup = std::function<void(
    TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& targetUrl,
    const ustring& targetFrameName, TCefWindowOpenDisposition targetDisposition, bool userGesture,
    const TCefPopupFeatures& popupFeatures, TCefWindowInfo& windowInfo, ICefClientRef& client,
    TCefBrowserSettings& settings, ICefDictionaryValueRef& extra_info, bool& noJavascriptAccess, bool& Result)>;
using TOnBeforeContextMenu = std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                                const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model)>;
using TOnBeforeResourceLoad =
    std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                       const ICefRequestRef& request, const ICefRequestCallbackRef& callback, TCefReturnValue& Result)>;
using TOnJsdialog = std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ustring& originUrl,
                                       TCefJsDialogType dialogType, const ustring& messageText,
                                       const ustring& defaultPromptText, const ICefJsDialogCallbackRef& callback,
                                       bool& suppressMessage, bool& Result)>;
using TOnLoadEnd = std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                      int httpStatusCode)>;
using TOnLoadError = std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                        int errorCode, const ustring& errorText, const ustring& failedUrl)>;
using TOnProcessMessageReceived =
    std::function<void(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                       TCefProcessId sourceProcess, const ICefProcessMessageRef& message, bool& Result)>;

class TChromium : public TComponent, private ICefClientEvents {
 public:
  explicit TChromium(TComponent* AOwner);
  ~TChromium() override;

  TOnAfterCreated OnAfterCreated;
  TOnClose OnClose;
  TOnBeforeClose OnBeforeClose;
  TOnBeforePopup OnBeforePopup;
  TOnBeforeContextMenu OnBeforeContextMenu;
  TOnJsdialog OnJsdialog;
  TOnBeforeResourceLoad OnBeforeResourceLoad;
  TOnLoadEnd OnLoadEnd;
  TOnLoadError OnLoadError;
  TOnProcessMessageReceived OnProcessMessageReceived;

  // The page that a new browser loads first; empty loads nothing.
  ustring DefaultUrl = u"about:blank";

  // Asks the engine for a browser inside windowParent. False while the engine cannot create one
  // yet (not initialised, or the stand-in switch refuses), and while this component has or is
  // creating a browser; True when creation has started (OnAfterCreated follows).
  bool CreateBrowser(TCEFWindowParent* windowParent, const ustring& windowName = u"",
                     const ICefRequestContextRef& context = nullptr, const ICefDictionaryValueRef& extraInfo = nullptr);
  // A browser exists (between OnAfterCreated and OnBeforeClose).
  bool Initialized() const;
  ICefBrowserRef Browser() const;
  int BrowserId() const;

  // Starts the close sequence (OnClose, then OnBeforeClose); acts only while a browser exists.
  void CloseBrowser(bool forceClose);
  // Acts only while a browser exists.
  void NotifyMoveOrResizeStarted();

  // Loads url into the frame of that name (empty: the main frame); nothing without a browser.
  void LoadURL(const ustring& url, const ustring& frameName = u"");
  void Reload();
  void StopLoad();
  // Runs code in the script context of the frame of that name (empty: the main frame) on the
  // engine's renderer thread, later; scriptUrl and startLine name it in error reports. Nothing
  // without a browser or such a frame.
  void ExecuteJavaScript(const ustring& code, const ustring& scriptUrl, const ustring& frameName = u"",
                         int startLine = 1);

  // Stores a cookie; False without a running engine or for a cookie the store refuses. Not set
  // immediately, it is stored on the IO thread (callbackId names that completion) and the result
  // only says that it was accepted for storing.
  bool SetCookie(const ustring& url, const ustring& name, const ustring& value, const ustring& domain,
                 const ustring& path, bool secure, bool httponly, bool hasExpires, TDateTime creation,
                 TDateTime lastAccess, TDateTime expires, TCefCookieSameSite sameSite, TCefCookiePriority priority,
                 bool setImmediately = true, int callbackId = 0);

  // Shows the stream's bytes in the frame of that name (empty: the main frame) as the data URL
  // "data:<mimeType>;charset=<charset>;base64,<URI-encoded Base64 of the bytes>". Acts only while a
  // browser exists and the stream holds at least one byte.
  void LoadResource(TMemoryStream& stream, const ustring& mimeType, const ustring& charset,
                    const ustring& frameName = u"");
  // The data URL that LoadResource loads for bytes.
  static ustring DataUrlOf(const void* bytes, size_t size, const ustring& mimeType, const ustring& charset);

 private:
  // ICefClientEvents, on the engine's threads.
  void doOnAfterCreated(const ICefBrowserRef& browser) override;
  void doOnClose(const ICefBrowserRef& browser, TCefCloseBrowserAction& action) override;
  void doOnBeforeClose(const ICefBrowserRef& browser) override;
  void doOnLoadEnd(const ICefBrowserRef& browser, const ICefFrameRef& frame, int httpStatusCode) override;
  void doOnLoadError(const ICefBrowserRef& browser, const ICefFrameRef& frame, int errorCode, const ustring& errorText,
                     const ustring& failedUrl) override;
  TCefReturnValue doOnBeforeResourceLoad(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                         const ICefRequestRef& request,
                                         const ICefRequestCallbackRef& callback) override;
  bool doOnBeforePopup(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& targetUrl,
                       const ustring& targetFrameName, TCefWindowOpenDisposition disposition, bool userGesture) override;
  void doOnBeforeContextMenu(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                             const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) override;
  bool doOnJsdialog(const ICefBrowserRef& browser, const ustring& originUrl, TCefJsDialogType dialogType,
                    const ustring& messageText, const ustring& defaultPromptText,
                    const ICefJsDialogCallbackRef& callback, bool& suppressMessage) override;
  bool doOnProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                  TCefProcessId sourceProcess, const ICefProcessMessageRef& message) override;

  TCefClientLinkRef link_;
  mutable std::mutex lock_;
  ICefBrowserRef browser_;
  bool creating_ = false;
};
