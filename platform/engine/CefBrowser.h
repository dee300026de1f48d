// CefBrowser: the engine's browser and its frames, the browser's window, and the link through which
// a browser raises its owner's events.
//
// Threads: a browser is created, navigated, committed and closed on the engine's UI thread, which
// also owns its window and raises every event except OnBeforeResourceLoad, raised on the IO thread
// before each request. The public operations below may be called from any thread; those that act
// post their work to the UI thread.
//
// The load pipeline of one frame:
//   Navigate (UI): a running load of the frame is aborted first (OnLoadError ERR_ABORTED), then the
//     request goes to the IO thread;
//   Fetch (IO): OnBeforeResourceLoad, which may rewrite the request's headers or cancel it, then the
//     loader for the URL's scheme (CefLoader.h);
//   CommitLoad (UI): a failure raises OnLoadError; a response becomes the frame's page
//     (ParsePage, CefPage.h): its title and text go to the window, its iframe elements replace the
//     frame's sub-frames, each then navigated the same way, its script elements go to the renderer
//     thread, which gives the frame a new script context and runs them there (CefRenderer.h);
//     finally OnLoadEnd with the HTTP status.
//
// A browser made for a popup (window.open) has a top-level window of its own and no owner: its
// events reach nobody, and it goes when its window is closed or the engine shuts down.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "CefLoader.h"
#include "CefPage.h"
#include "CefTypes.h"

// What a browser reports to its owner (TChromium implements it); the thread of each call is named.
class ICefClientEvents {
 public:
  virtual ~ICefClientEvents() = default;
  virtual void doOnAfterCreated(const ICefBrowserRef& browser) = 0;                            // UI
  virtual void doOnClose(const ICefBrowserRef& browser, TCefCloseBrowserAction& action) = 0;    // UI
  virtual void doOnBeforeClose(const ICefBrowserRef& browser) = 0;                             // UI
  virtual void doOnLoadEnd(const ICefBrowserRef& browser, const ICefFrameRef& frame, int httpStatusCode) = 0;  // UI
  virtual void doOnLoadError(const ICefBrowserRef& browser, const ICefFrameRef& frame, int errorCode,
                             const ustring& errorText, const ustring& failedUrl) = 0;  // UI
  virtual TCefReturnValue doOnBeforeResourceLoad(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                                 const ICefRequestRef& request,
                                                 const ICefRequestCallbackRef& callback) = 0;  // IO
  // True cancels the popup.
  virtual bool doOnBeforePopup(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& targetUrl,
                               const ustring& targetFrameName, TCefWindowOpenDisposition disposition,
                               bool userGesture) = 0;  // UI
  virtual void doOnBeforeContextMenu(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                     const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) = 0;  // UI
  // True when the handler answers through callback; suppressMessage asks the engine to drop the dialog.
  virtual bool doOnJsdialog(const ICefBrowserRef& browser, const ustring& originUrl, TCefJsDialogType dialogType,
                            const ustring& messageText, const ustring& defaultPromptText,
                            const ICefJsDialogCallbackRef& callback, bool& suppressMessage) = 0;  // UI
  virtual bool doOnProcessMessageReceived(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                          TCefProcessId sourceProcess, const ICefProcessMessageRef& message) = 0;  // UI
};

// Shared by a browser and its owner. The owner detaches before it goes; an event raised after that
// reaches nobody. Events are raised one at a time.
class TCefClientLink {
 public:
  explicit TCefClientLink(ICefClientEvents* target) : target_(target) {}
  void Detach() {
    std::lock_guard lock(lock_);
    target_ = nullptr;
  }
  template <class F>
  void Call(F&& f) {
    std::lock_guard lock(lock_);
    if (target_) f(*target_);
  }

 private:
  std::recursive_mutex lock_;
  ICefClientEvents* target_;
};
using TCefClientLinkRef = std::shared_ptr<TCefClientLink>;

class ICefFrame : public std::enable_shared_from_this<ICefFrame> {
 public:
  // url: the page it shows before any load of its own (for a frame made apart from a browser).
  ICefFrame(const ICefBrowserRef& browser, const ICefFrameRef& parent, ustring name, ustring url = {});

  bool IsValid() const { return valid_; }
  bool IsMain() const { return parent_.expired() && isMain_; }
  ustring GetName() const;
  ustring GetUrl() const;
  int64_t GetIdentifier() const { return identifier_; }
  ICefFrameRef GetParent() const { return parent_.lock(); }
  ICefBrowserRef GetBrowser() const { return browser_.lock(); }
  // The page that the frame shows (title, text, iframes, scripts), as its last load committed it.
  TCefPageContent GetPage() const;

  void LoadUrl(const ustring& url);
  void LoadRequest(const ICefRequestRef& request);

  // Runs code in the frame's script context on the renderer thread; startLine numbers its first
  // line in error reports. Any thread; nothing once the frame has gone.
  void ExecuteJavaScript(const ustring& code, const ustring& scriptUrl, int startLine);
  // Sends a copy of message to the browser side (PID_BROWSER), where OnProcessMessageReceived gets
  // it on the UI thread, later, with this frame and PID_RENDERER as its source. The stand-in has no
  // receiver on the renderer side: a message for PID_RENDERER is dropped. Any thread.
  void SendProcessMessage(TCefProcessId targetProcess, const ICefProcessMessageRef& message);

  // The frame's current script context; renderer thread only.
  ICefv8ContextRef GetV8Context() const { return v8Context_; }
  void SetV8Context(const ICefv8ContextRef& context) { v8Context_ = context; }

 private:
  friend class ICefBrowser;

  std::weak_ptr<ICefBrowser> browser_;
  std::weak_ptr<ICefFrame> parent_;
  bool isMain_ = false;
  const int64_t identifier_;
  std::atomic<bool> valid_{true};
  mutable std::mutex lock_;
  ustring name_;
  ustring url_;
  TCefPageContent page_;
  // UI thread only.
  uint64_t navigation_ = 0;
  std::atomic<bool> loading_{false};
  ustring pendingUrl_;
  // Read on the IO thread to skip loads that a newer navigation has replaced.
  std::atomic<uint64_t> currentNavigation_{0};
  ICefv8ContextRef v8Context_;  // renderer thread
};

class ICefBrowser : public std::enable_shared_from_this<ICefBrowser> {
 public:
  // Creates a browser whose window will be a child of parentWindow, or a top-level window of its
  // own when parentWindow is 0 (a popup); call Start on the UI thread.
  ICefBrowser(TCefClientLinkRef client, HWND parentWindow);
  ~ICefBrowser();

  int GetIdentifier() const { return identifier_; }
  bool IsValid() const { return !closed_; }
  bool IsPopup() const { return parentWindow_ == nullptr; }
  bool IsLoading() const;
  ICefFrameRef GetMainFrame() const;
  // The frame of that name; an empty name is the main frame. None when absent.
  ICefFrameRef GetFrame(const ustring& name) const;
  ICefFrameRef GetFrameByIdentifier(int64_t identifier) const;
  // Every valid frame, the main frame first, then sub-frames in the order they were created.
  std::vector<ICefFrameRef> GetFrames() const;
  size_t GetFrameCount() const { return GetFrames().size(); }
  std::vector<ustring> GetFrameNames() const;
  HWND GetWindowHandle() const { return window_; }
  void Reload();
  void StopLoad();

  // Engine side.
  // UI: makes the window, raises OnAfterCreated, loads initialUrl; opener: the frame whose page
  // opened a popup (its load is then a link with that page as referrer), none for the
  // application's own browser.
  void Start(const ustring& initialUrl, const ICefFrameRef& opener = nullptr);
  void Navigate(const ICefFrameRef& frame, const ICefRequestRef& request);  // UI
  void CloseBrowser(bool forceClose);                 // any thread
  void NotifyMoveOrResizeStarted();                   // any thread
  int MoveOrResizeStartedCount() const { return moveOrResizeStarted_; }
  void Shutdown();                                    // UI: the engine stops; no events
  const TCefClientLinkRef& Client() const { return client_; }

  // Renderer requests, carried out on the UI thread.
  // OnJsdialog; a handler that returns False suppresses the dialog, which answers (False, "").
  void RaiseJsDialog(const ustring& originUrl, TCefJsDialogType type, const ustring& message,
                     const ustring& defaultPromptText, const ICefJsDialogCallbackRef& callback);
  // OnBeforePopup; unless cancelled, url opens in a popup browser. True when it opened.
  bool OpenPopup(const ICefFrameRef& frame, const ustring& url, const ustring& targetFrameName,
                 TCefWindowOpenDisposition disposition);
  // OnProcessMessageReceived from frame.
  void DeliverProcessMessage(const ICefFrameRef& frame, const ICefProcessMessageRef& message);

  // Every browser alive in the process, for the debugging endpoint.
  static std::vector<ICefBrowserRef> AllBrowsers();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Paint(HDC dc, const RECT& client);
  TCefLoadResult Fetch(const ICefFrameRef& frame, const ICefRequestRef& request, uint64_t navigation);  // IO
  void CommitLoad(const ICefFrameRef& frame, uint64_t navigation, const TCefLoadResult& result);         // UI
  void AbortLoad(const ICefFrameRef& frame, bool report);                                              // UI
  void RemoveSubFrames(const ICefFrameRef& frame);                                                     // UI
  void DoClose();                                                                                      // UI
  void FinishClose();                                                                                  // UI
  // A right click: OnBeforeContextMenu with the default items, then the menu when any item is left.
  void ShowContextMenu(POINT screenPoint);                                                             // UI

  const int identifier_;
  TCefClientLinkRef client_;
  HWND parentWindow_;
  std::atomic<HWND> window_{nullptr};
  mutable std::mutex lock_;
  std::vector<ICefFrameRef> frames_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int> moveOrResizeStarted_{0};
};

// The message that asks a browser's window to destroy itself (sent by its window host, whose thread
// may not destroy another thread's window), and the test for such a window.
UINT CefBrowserDestroyWindowMessage();
bool CefIsBrowserWindow(HWND window);
