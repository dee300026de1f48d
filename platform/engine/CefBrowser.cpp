/*
 * Implements browsers and their frames, with the work split over the engine's threads. A frame's
 * navigation is posted to the UI thread and fetched on the IO thread after the client's
 * OnBeforeResourceLoad. It is then committed back on the UI thread, where the page is stored and
 * repainted, its iframes become child frames with their own navigations, and its scripts go to the
 * renderer thread. Each frame's navigation counter decides which result is still wanted, so an
 * aborted or superseded load is dropped. A process-wide registry holds every browser until its
 * window is destroyed or the engine shuts down.
 */
#include "CefBrowser.h"

#include <algorithm>
#include <future>

#include "CefMiscFunctions.h"
#include "CefRenderer.h"
#include "CefRequest.h"
#include "CefThreads.h"
#include "CefValues.h"

namespace {

// CefIsBrowserWindow recognises browser windows by this class name.
constexpr wchar_t kBrowserWindowClass[] = L"PelEngineBrowserWindow";
// How long OnBeforeResourceLoad may keep a request waiting with RV_CONTINUE_ASYNC.
constexpr auto kBeforeLoadBound = std::chrono::seconds(60);

std::mutex gRegistryLock;
// Guarded by gRegistryLock. Its references keep each browser alive after its creator drops its
// own, until FinishClose or Shutdown erases it.
std::vector<ICefBrowserRef>& Registry() {
  static std::vector<ICefBrowserRef> browsers;
  return browsers;
}

// Ids start at 1 and are shared by all browsers of the process, so frame identifiers are unique
// across browsers.
std::atomic<int> gNextBrowserId{1};
std::atomic<int64_t> gNextFrameId{1};

void RegisterBrowserWindowClass(WNDPROC proc) {
  // The class is registered once per process, with the window procedure of the first call.
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kBrowserWindowClass;
    RegisterClassW(&wc);
  });
}

// Views the UTF-16 text as wchar_t; the pointer is valid only while the text lives unchanged.
const wchar_t* Wide(const ustring& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ICefFrame

ICefFrame::ICefFrame(const ICefBrowserRef& browser, const ICefFrameRef& parent, ustring name, ustring url)
    : browser_(browser), parent_(parent), isMain_(!parent), identifier_(gNextFrameId++), name_(std::move(name)),
      url_(std::move(url)) {}

// Name, URL and page are copied out under the frame's lock, because CommitLoad writes them on the
// UI thread while other threads read them.
ustring ICefFrame::GetName() const {
  std::lock_guard lock(lock_);
  return name_;
}

ustring ICefFrame::GetUrl() const {
  std::lock_guard lock(lock_);
  return url_;
}

TCefPageContent ICefFrame::GetPage() const {
  std::lock_guard lock(lock_);
  return page_;
}

void ICefFrame::LoadUrl(const ustring& url) {
  auto request = ICefRequest::New();
  request->SetUrl(url);
  LoadRequest(request);
}

void ICefFrame::LoadRequest(const ICefRequestRef& request) {
  auto browser = GetBrowser();
  if (!browser || !request || !IsValid()) return;
  // The task holds the browser, frame and request, so they live until the UI thread runs the
  // navigation.
  CefPostTask(TID_UI, [browser, frame = shared_from_this(), request] { browser->Navigate(frame, request); });
}

void ICefFrame::ExecuteJavaScript(const ustring& code, const ustring& scriptUrl, int startLine) {
  if (!IsValid() || !GetBrowser()) return;
  CefPostTask(TID_RENDERER, [frame = shared_from_this(), code, scriptUrl, startLine] {
    CefRendererExecute(frame, code, scriptUrl, startLine);
  });
}

void ICefFrame::SendProcessMessage(TCefProcessId targetProcess, const ICefProcessMessageRef& message) {
  auto browser = GetBrowser();
  // Only messages for the browser process are taken; they reach the client on the UI thread as
  // messages from the renderer.
  if (!browser || !message || targetProcess != PID_BROWSER) return;
  CefPostTask(TID_UI, [browser, frame = shared_from_this(), copy = message->Copy()] {
    browser->DeliverProcessMessage(frame, copy);
  });
}

// ---------------------------------------------------------------------------------------------
// ICefBrowser

ICefBrowser::ICefBrowser(TCefClientLinkRef client, HWND parentWindow)
    : identifier_(gNextBrowserId++), client_(std::move(client)), parentWindow_(parentWindow) {}

ICefBrowser::~ICefBrowser() = default;

std::vector<ICefBrowserRef> ICefBrowser::AllBrowsers() {
  std::lock_guard lock(gRegistryLock);
  // Returns a copy, so callers can iterate without the lock and may close or shut down browsers,
  // which erase themselves from the registry, while they iterate.
  return Registry();
}

bool ICefBrowser::IsLoading() const {
  for (const auto& f : GetFrames())
    if (f->loading_) return true;
  return false;
}

ICefFrameRef ICefBrowser::GetMainFrame() const {
  std::lock_guard lock(lock_);
  // Start pushes the main frame first, and RemoveSubFrames removes only descendants, so the front
  // of the list is the main frame.
  return frames_.empty() ? nullptr : frames_.front();
}

ICefFrameRef ICefBrowser::GetFrame(const ustring& name) const {
  std::lock_guard lock(lock_);
  if (frames_.empty()) return nullptr;
  // An empty name stands for the main frame.
  if (name.empty()) return frames_.front();
  for (const auto& f : frames_)
    if (f->GetName() == name) return f;
  return nullptr;
}

ICefFrameRef ICefBrowser::GetFrameByIdentifier(int64_t identifier) const {
  std::lock_guard lock(lock_);
  for (const auto& f : frames_)
    if (f->GetIdentifier() == identifier) return f;
  return nullptr;
}

std::vector<ICefFrameRef> ICefBrowser::GetFrames() const {
  std::lock_guard lock(lock_);
  return frames_;
}

std::vector<ustring> ICefBrowser::GetFrameNames() const {
  std::vector<ustring> names;
  for (const auto& f : GetFrames()) names.push_back(f->GetName());
  return names;
}

void ICefBrowser::Reload() {
  auto main = GetMainFrame();
  if (!main) return;
  auto self = shared_from_this();
  CefPostTask(TID_UI, [self, main] {
    // While a load is under way, the URL being loaded is reloaded; otherwise the committed one is.
    // A frame with neither does nothing.
    ustring url = main->loading_ ? main->pendingUrl_ : main->GetUrl();
    if (url.empty()) return;
    auto request = ICefRequest::New();
    request->SetUrl(url);
    request->SetTransitionType(TT_RELOAD);
    self->Navigate(main, request);
  });
}

void ICefBrowser::StopLoad() {
  auto self = shared_from_this();
  CefPostTask(TID_UI, [self] {
    // Every loading frame is aborted and reported to the client as ERR_ABORTED.
    for (const auto& f : self->GetFrames()) self->AbortLoad(f, true);
  });
}

void ICefBrowser::Start(const ustring& initialUrl, const ICefFrameRef& opener) {
  RegisterBrowserWindowClass(&WindowProc);
  // A browser with a parent gets a child window that fills the parent's client area at 0,0. One
  // without a parent, such as a popup, gets its own 800 by 600 top-level window.
  if (parentWindow_) {
    RECT r{};
    GetClientRect(parentWindow_, &r);
    window_ = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kBrowserWindowClass, L"",
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, r.right - r.left,
                              r.bottom - r.top, parentWindow_, nullptr, GetModuleHandleW(nullptr), nullptr);
  } else {
    window_ = CreateWindowExW(0, kBrowserWindowClass, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  }
  // WindowProc finds the browser through this pointer. Messages sent during CreateWindowExW,
  // before it is set, go to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  auto self = shared_from_this();
  // The main frame is added first so that it stays at the front of frames_.
  auto main = std::make_shared<ICefFrame>(self, nullptr, ustring());
  {
    std::lock_guard lock(lock_);
    frames_.push_back(main);
  }
  {
    std::lock_guard lock(gRegistryLock);
    Registry().push_back(self);
  }
  // The client hears of the browser before its first navigation starts, and navigation is skipped
  // if a close has already begun.
  client_->Call([&](ICefClientEvents& c) { c.doOnAfterCreated(self); });
  if (!initialUrl.empty() && !closing_) {
    auto request = ICefRequest::New();
    request->SetUrl(initialUrl);
    // A popup's first request carries the opener frame's URL as referrer, as a link would.
    if (opener) {
      request->SetReferrer(opener->GetUrl());
      request->SetTransitionType(TT_LINK);
    }
    Navigate(main, request);
  }
}

void ICefBrowser::Navigate(const ICefFrameRef& frame, const ICefRequestRef& request) {
  if (closing_ || !frame->IsValid()) return;
  // Aborting the running load first reports it as ERR_ABORTED. Say navigation_ is 4 and a load is
  // running: AbortLoad raises it to 5, the next line raises it to 6, and only a result tagged 6
  // may commit.
  AbortLoad(frame, true);
  uint64_t navigation = ++frame->navigation_;
  frame->currentNavigation_ = navigation;
  frame->loading_ = true;
  frame->pendingUrl_ = request->GetUrl();
  auto self = shared_from_this();
  // The fetch runs on the IO thread, and its result returns to the UI thread with the same
  // navigation number, which CommitLoad checks.
  CefPostTask(TID_IO, [self, frame, request, navigation] {
    TCefLoadResult result = self->Fetch(frame, request, navigation);
    CefPostTask(TID_UI, [self, frame, navigation, result = std::move(result)] {
      self->CommitLoad(frame, navigation, result);
    });
  });
}

TCefLoadResult ICefBrowser::Fetch(const ICefFrameRef& frame, const ICefRequestRef& request, uint64_t navigation) {
  // A navigation superseded before the IO thread reached it fails as aborted without asking the
  // client.
  if (frame->currentNavigation_ != navigation || closing_) return CefFailure(ERR_ABORTED, request->GetUrl());
  auto decision = std::make_shared<std::promise<bool>>();
  auto decided = decision->get_future();
  // For RV_CONTINUE_ASYNC the client answers later through this callback; the promise carries its
  // answer to this IO thread.
  auto callback = std::make_shared<ICefRequestCallback>([decision](bool allow) { decision->set_value(allow); });
  TCefReturnValue rv = RV_CONTINUE;
  auto self = shared_from_this();
  client_->Call([&](ICefClientEvents& c) { rv = c.doOnBeforeResourceLoad(self, frame, request, callback); });
  if (rv == RV_CANCEL) return CefFailure(ERR_ABORTED, request->GetUrl());
  // Waits up to 60 seconds; no answer in time, or a refusal, aborts the load.
  if (rv == RV_CONTINUE_ASYNC &&
      (decided.wait_for(kBeforeLoadBound) != std::future_status::ready || !decided.get()))
    return CefFailure(ERR_ABORTED, request->GetUrl());
  // Checked again, because a new navigation or an abort may have arrived while the client decided.
  if (frame->currentNavigation_ != navigation) return CefFailure(ERR_ABORTED, request->GetUrl());
  return CefLoadRequest(self, frame, request);
}

void ICefBrowser::AbortLoad(const ICefFrameRef& frame, bool report) {
  // Only a loading frame is aborted. The counter bump makes any fetch or commit still under way
  // for the old navigation drop its result. Without report no event is raised, as during a close.
  if (!frame->loading_) return;
  frame->loading_ = false;
  frame->currentNavigation_ = ++frame->navigation_;
  if (!report) return;
  auto self = shared_from_this();
  ustring url = frame->pendingUrl_;
  client_->Call([&](ICefClientEvents& c) { c.doOnLoadError(self, frame, ERR_ABORTED, CefErrorText(ERR_ABORTED), url); });
}

void ICefBrowser::RemoveSubFrames(const ICefFrameRef& frame) {
  std::vector<ICefFrameRef> removed;
  {
    std::lock_guard lock(lock_);
    // A frame is removed when the given frame appears anywhere among its ancestors, so all
    // descendants go but the frame itself stays.
    auto isBelow = [&](const ICefFrameRef& f) {
      for (auto p = f->GetParent(); p; p = p->GetParent())
        if (p == frame) return true;
      return false;
    };
    for (const auto& f : frames_)
      if (isBelow(f)) removed.push_back(f);
    std::erase_if(frames_, isBelow);
  }
  // Aborting and invalidating happen after the lock is released, so the client's OnLoadError
  // handlers run without the frame list locked.
  for (const auto& f : removed) {
    AbortLoad(f, true);
    f->valid_ = false;
  }
}

void ICefBrowser::CommitLoad(const ICefFrameRef& frame, uint64_t navigation, const TCefLoadResult& result) {
  // Drops the result when the browser is closing, the frame is gone, a newer navigation has
  // started, or the load was aborted.
  if (closing_ || !frame->IsValid() || frame->navigation_ != navigation || !frame->loading_) return;
  frame->loading_ = false;
  auto self = shared_from_this();
  // A failed load is reported and leaves the frame's URL and page as they were.
  if (result.error != ERR_NONE) {
    client_->Call([&](ICefClientEvents& c) {
      c.doOnLoadError(self, frame, result.error, result.errorText, result.url);
    });
    return;
  }

  TCefPageContent page = ParsePage(CefDecodeBody(result.body, result.charset), result.mimeType);
  {
    std::lock_guard lock(frame->lock_);
    frame->url_ = result.url;
    frame->page_ = page;
  }
  // Only the main frame's title becomes the window's caption.
  if (frame->IsMain()) SetWindowTextW(window_, Wide(page.title));
  InvalidateRect(window_, nullptr, TRUE);

  // The page's iframes replace the frame's sub-frames.
  RemoveSubFrames(frame);
  std::vector<std::pair<ICefFrameRef, ustring>> children;
  for (const auto& element : page.frames) {
    auto child = std::make_shared<ICefFrame>(self, frame, element.name);
    // An iframe without src loads about:blank; any other src is resolved by CefResolveUrl against
    // the committed URL.
    children.emplace_back(child, element.src.empty() ? u"about:blank" : CefResolveUrl(result.url, element.src));
    std::lock_guard lock(lock_);
    frames_.push_back(child);
  }

  // A new script context for the page, and its scripts, on the renderer thread.
  CefPostTask(TID_RENDERER, [frame, url = result.url, scripts = page.scripts] {
    CefRendererPageCommitted(frame, url, scripts);
  });

  // Load end for this frame is raised before its children's navigations start, so a parent's
  // OnLoadEnd comes before its iframes' events.
  client_->Call([&](ICefClientEvents& c) { c.doOnLoadEnd(self, frame, result.status); });

  for (const auto& [child, url] : children) {
    auto request = ICefRequest::New();
    request->SetUrl(url);
    request->SetReferrer(result.url);
    request->SetTransitionType(TT_AUTO_SUBFRAME);
    Navigate(child, request);
  }
}

// forceClose is not used; every close goes through DoClose on the UI thread.
void ICefBrowser::CloseBrowser(bool /*forceClose*/) {
  auto self = shared_from_this();
  CefPostTask(TID_UI, [self] { self->DoClose(); });
}

void ICefBrowser::NotifyMoveOrResizeStarted() {
  // Counts move or resize starts only until the browser is closed.
  if (!closed_) ++moveOrResizeStarted_;
}

void ICefBrowser::DoClose() {
  if (closing_ || closed_) return;
  TCefCloseBrowserAction action = cbaClose;
  auto self = shared_from_this();
  // The client may change the action: cbaCancel keeps the browser open, and cbaDelay leaves the
  // window for its owner to destroy.
  client_->Call([&](ICefClientEvents& c) { c.doOnClose(self, action); });
  if (action == cbaCancel) return;
  closing_ = true;
  for (const auto& f : GetFrames()) AbortLoad(f, false);
  // Closing a child browser also asks its top-level window to close. Destroying the browser window
  // leads through WM_DESTROY to FinishClose.
  if (action == cbaClose) {
    HWND root = GetAncestor(window_, GA_ROOT);
    if (root && root != window_) PostMessageW(root, WM_CLOSE, 0, 0);
    DestroyWindow(window_);
  }
  // cbaDelay: the owner destroys the browser's window (through its window host), which ends the close.
}

void ICefBrowser::FinishClose() {
  // The exchange makes FinishClose run once, whichever path reaches it.
  if (closed_.exchange(true)) return;
  closing_ = true;
  for (const auto& f : GetFrames()) {
    AbortLoad(f, false);
    f->valid_ = false;
  }
  auto self = shared_from_this();
  client_->Call([&](ICefClientEvents& c) { c.doOnBeforeClose(self); });
  // Erasing may drop the registry's reference; self keeps the browser alive until this method
  // returns.
  std::lock_guard lock(gRegistryLock);
  std::erase(Registry(), self);
}

void ICefBrowser::Shutdown() {
  auto self = shared_from_this();
  EndMenu();  // a context menu still open on this thread would keep the thread from ending
  closing_ = true;
  // closed_ is set before the window is destroyed, so the FinishClose that WM_DESTROY calls
  // returns at once and the client gets no OnBeforeClose.
  closed_ = true;
  for (const auto& f : GetFrames()) {
    AbortLoad(f, false);
    f->valid_ = false;
  }
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  std::lock_guard lock(gRegistryLock);
  std::erase(Registry(), self);
}

void ICefBrowser::RaiseJsDialog(const ustring& originUrl, TCefJsDialogType type, const ustring& message,
                                const ustring& defaultPromptText, const ICefJsDialogCallbackRef& callback) {
  if (closing_) return;  // the dropped callback answers False
  bool handled = false;
  bool suppress = false;
  auto self = shared_from_this();
  // The handler returns whether it will answer through the callback; when it does not, the
  // callback is answered False with empty text.
  client_->Call([&](ICefClientEvents& c) {
    handled = c.doOnJsdialog(self, originUrl, type, message, defaultPromptText, callback, suppress);
  });
  // The stand-in has no dialog of its own: a dialog that no handler takes is suppressed.
  if (!handled) callback->Cont(false, u"");
}

bool ICefBrowser::OpenPopup(const ICefFrameRef& frame, const ustring& url, const ustring& targetFrameName,
                            TCefWindowOpenDisposition disposition) {
  if (closing_) return false;
  bool cancel = false;
  auto self = shared_from_this();
  client_->Call([&](ICefClientEvents& c) {
    cancel = c.doOnBeforePopup(self, frame, url, targetFrameName, disposition, false);
  });
  // Checked again, because the client's handler may have started a close.
  if (cancel || closing_) return false;
  // The popup has no client handler and no parent window, so Start gives it a top-level window.
  // The registry keeps it alive after this reference goes.
  auto popup = std::make_shared<ICefBrowser>(std::make_shared<TCefClientLink>(nullptr), nullptr);
  popup->Start(url, frame);
  return true;
}

void ICefBrowser::DeliverProcessMessage(const ICefFrameRef& frame, const ICefProcessMessageRef& message) {
  // Messages for a closed browser are dropped.
  if (closed_) return;
  auto self = shared_from_this();
  client_->Call([&](ICefClientEvents& c) { c.doOnProcessMessageReceived(self, frame, PID_RENDERER, message); });
}

void ICefBrowser::ShowContextMenu(POINT screenPoint) {
  if (closing_) return;
  POINT point = screenPoint;
  // WM_CONTEXTMENU carries -1,-1 when the menu is asked for from the keyboard; the menu then opens
  // at the window's client corner. Otherwise the screen point is converted to client coordinates
  // for the parameters.
  if (screenPoint.x == -1 && screenPoint.y == -1) {  // from the keyboard: the window's corner
    point = {0, 0};
    screenPoint = point;
    ClientToScreen(window_, &screenPoint);
  } else {
    ScreenToClient(window_, &point);
  }
  auto model = ICefMenuModel::New();
  model->AddItem(MENU_ID_BACK, u"Back");
  model->AddItem(MENU_ID_FORWARD, u"Forward");
  model->AddItem(MENU_ID_RELOAD, u"Reload");
  model->AddSeparator();
  model->AddItem(MENU_ID_SELECT_ALL, u"Select all");
  auto params = std::make_shared<ICefContextMenuParams>();
  params->XCoord = point.x;
  params->YCoord = point.y;
  auto main = GetMainFrame();
  if (main) params->PageUrl = params->FrameUrl = main->GetUrl();
  auto self = shared_from_this();
  client_->Call([&](ICefClientEvents& c) { c.doOnBeforeContextMenu(self, main, params, model); });
  auto items = model->Items();
  // The client may empty the model; an empty model or a destroyed window shows no menu.
  if (items.empty() || !window_) return;
  HMENU menu = CreatePopupMenu();
  for (const auto& item : items) {
    // Command id -1 marks a separator.
    if (item.commandId == -1)
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.commandId), Wide(item.label));
  }
  // Modal on this thread; the engine's tasks still arrive through the menu's message loop.
  int command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screenPoint.x, screenPoint.y, 0,
                               window_, nullptr);
  // With TPM_RETURNCMD, TrackPopupMenu returns the chosen id, or 0 when nothing is chosen, instead
  // of posting WM_COMMAND.
  DestroyMenu(menu);
  // The stand-in keeps no history, so back and forward have nowhere to go.
  if (command == MENU_ID_RELOAD) Reload();
}

void ICefBrowser::Paint(HDC dc, const RECT& client) {
  RECT area = client;
  InflateRect(&area, -8, -8);
  SetBkMode(dc, TRANSPARENT);
  HFONT titleFont = CreateFontW(-18, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  HGDIOBJ old = SelectObject(dc, titleFont);
  bool first = true;
  for (const auto& frame : GetFrames()) {
    TCefPageContent page = frame->GetPage();
    // The main frame is always drawn; a later frame with neither title nor text is skipped.
    if (!first && page.title.empty() && page.text.empty()) continue;
    if (!first) {
      MoveToEx(dc, area.left, area.top + 2, nullptr);
      LineTo(dc, area.right, area.top + 2);
      area.top += 8;
    }
    if (!page.title.empty()) {
      SelectObject(dc, titleFont);
      RECT r = area;
      // DrawTextW returns the height it drew, which moves the next text down: a title 22 pixels
      // high moves the top by 28.
      area.top += DrawTextW(dc, Wide(page.title), -1, &r, DT_WORDBREAK | DT_NOPREFIX) + 6;
    }
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT r = area;
    area.top += DrawTextW(dc, Wide(page.text), -1, &r, DT_WORDBREAK | DT_NOPREFIX) + 10;
    first = false;
  }
  // The old font is selected back before the created font is deleted, so the font is no longer
  // selected into the DC when it is deleted.
  SelectObject(dc, old);
  DeleteObject(titleFont);
}

LRESULT CALLBACK ICefBrowser::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* raw = reinterpret_cast<ICefBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!raw) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A strong reference keeps the browser alive for this message, even if FinishClose drops the
  // registry's reference.
  ICefBrowserRef self = raw->shared_from_this();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      self->Paint(dc, client);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CONTEXTMENU:
      // The short casts keep negative coordinates, such as those on monitors left of or above the
      // primary one, and keep -1,-1 as the keyboard mark.
      self->ShowContextMenu({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_DESTROY:
      // Clearing the pointer sends later messages for this window straight to DefWindowProcW.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->window_ = nullptr;
      self->FinishClose();
      return 0;
    default:
      // Another thread cannot destroy this window, so the window host sends this message and the
      // window destroys itself on its own thread.
      if (msg == CefBrowserDestroyWindowMessage()) {
        DestroyWindow(hwnd);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

UINT CefBrowserDestroyWindowMessage() {
  // Registered once; the same name gives the same message id in every module and process of the
  // session.
  static const UINT msg = RegisterWindowMessageW(L"PelEngineDestroyBrowserWindow");
  return msg;
}

bool CefIsBrowserWindow(HWND window) {
  wchar_t name[64] = {};
  // A class name longer than 63 characters is cut short and so never matches.
  GetClassNameW(window, name, 64);
  return std::wstring_view(name) == kBrowserWindowClass;
}
