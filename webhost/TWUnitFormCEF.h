// TWUnitFormCEF: the browser form TTWFormCEF (the program's one window: it hosts the browser,
// embeds itself in the host's window and owns the host link) and its reader thread TFormCefThread.
//
// Threads: the form's events, window messages, timer and host commands run on the main thread.
// The Chromium* handlers run on the engine's UI thread (ChromiumBeforeResourceLoad on its IO
// thread); they touch the form only by posting messages, under FDialogLock, or through WriteMsg.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "AnsiString.h"
#include "CEFWindowParent.h"
#include "CefTypes.h"
#include "Chromium.h"
#include "Classes.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Threads.h"

class TJSONbase;
class TTWFormCEF;

inline constexpr UINT MSG_BROWSER_CREATED = WM_APP + 0xA03;
inline constexpr UINT MSG_BROWSER_DESTROY = WM_APP + 0xA06;
inline constexpr UINT MSG_JS_DIALOG = WM_APP + 0x110;
inline constexpr UINT MSG_HOST_RESIZE = WM_USER + 0x401;

inline constexpr int32_t CMD_SCHEME_REPLY = -1;
inline constexpr int32_t CMD_SCHEME_REQUEST = 1;
inline constexpr int32_t CMD_WINDOW_HANDLE = 2;
inline constexpr int32_t CMD_SCHEME_ACK = 8;
inline constexpr int32_t CMD_NATIVE_CALL = 9;
inline constexpr int32_t CMD_LOAD_END = 10;

// The host-link reader: waits on the server event, reads one message (and any that wait behind
// it) and runs the form's DealMessage on the main thread. Owned by the form, which stops it before
// it closes the handles that the thread copied.
class TFormCefThread final : public TThread {
 public:
  TFormCefThread(HANDLE Pipe, HANDLE ServerEvent, HANDLE ClientEvent, const AnsiString& Suffix, TTWFormCEF* Form);
  ~TFormCefThread() override;

  // Any thread: ends the wait; a message being delivered is dropped.
  void Stop() noexcept;
  void ReadMsg();

 protected:
  void Execute() override;

 private:
  TTWFormCEF* FForm;
  HANDLE FPipe;
  HANDLE FServerEvent;
  HANDLE FClientEvent;  // kept, never used
  HANDLE FStopEvent;
  bool FBroken = false;
};

class TTWFormCEF : public TForm {
 public:
  // The form description: borderless at 0,0, client 857 x 639, with CEFWindowParent, Chromium and
  // TimerChromiunInit.
  explicit TTWFormCEF(TComponent* AOwner);
  ~TTWFormCEF() override;

  TCEFWindowParent* CEFWindowParent = nullptr;
  TChromium* Chromium = nullptr;
  TTimer* TimerChromiunInit = nullptr;

  HANDLE FPipe = INVALID_HANDLE_VALUE;
  std::atomic<bool> FCanClose{false};
  bool FClosing = false;
  std::unique_ptr<TCriticalSection> FDialogLock;
  bool FDialogPending = false;
  ustring FDialogMessage;
  ustring FDialogDefaultPrompt;
  int32_t FDialogType = 0;
  ICefJsDialogCallbackRef FDialogCallback;
  std::unique_ptr<TFormCefThread> FReaderThread;
  HANDLE FServerEvent = nullptr;
  HANDLE FClientEvent = nullptr;
  std::atomic<int32_t> FCmd{0};
  AnsiString FData;
  TJSONbase* FSchemeJson = nullptr;
  bool FBrowserCreated = false;
  std::unique_ptr<TStringList> FParams;

  // Any thread: one framed message to the host, then the client event.
  void WriteMsg(int32_t cmd, const AnsiString& text);
  // Main thread: the host command in FCmd/FData.
  void DealMessage();

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormDestroy(TObject* Sender);
  void TimerChromiunInitTimer(TObject* Sender);

  // Engine UI thread (ChromiumBeforeResourceLoad: IO thread).
  void ChromiumAfterCreated(TObject* Sender, const ICefBrowserRef& browser);
  void ChromiumClose(TObject* Sender, const ICefBrowserRef& browser, TCefCloseBrowserAction& aAction);
  void ChromiumBeforeClose(TObject* Sender, const ICefBrowserRef& browser);
  void ChromiumBeforePopup(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                           const ustring& targetUrl, const ustring& targetFrameName,
                           TCefWindowOpenDisposition targetDisposition, bool userGesture,
                           const TCefPopupFeatures& popupFeatures, TCefWindowInfo& windowInfo, ICefClientRef& client,
                           TCefBrowserSettings& settings, ICefDictionaryValueRef& extra_info, bool& noJavascriptAccess,
                           bool& Result);
  void ChromiumBeforeContextMenu(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                 const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model);
  void ChromiumBeforeResourceLoad(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                  const ICefRequestRef& request, const ICefRequestCallbackRef& callback,
                                  TCefReturnValue& Result);
  void ChromiumJsdialog(TObject* Sender, const ICefBrowserRef& browser, const ustring& originUrl,
                        TCefJsDialogType dialogType, const ustring& messageText, const ustring& defaultPromptText,
                        const ICefJsDialogCallbackRef& callback, bool& suppressMessage, bool& Result);

  // Main thread.
  void HandleBrowserReady(TMessage& Message);
  void HandleBrowserDestroy(TMessage& Message);
  void HandleJsDialog(TMessage& Message);
  void HandleHostResize(TMessage& Message);
  void HandleMove(TMessage& Message);
  void HandleMoving(TMessage& Message);
  void HandleEnterMenuLoop(TMessage& Message);
  void HandleExitMenuLoop(TMessage& Message);

 private:
  void PostToForm(UINT msg);
  void StopReader() noexcept;

  std::atomic<HWND> FWindow{nullptr};  // the form's window, for posting from the engine's threads
  bool FBrowserRequested = false;      // the engine has accepted a CreateBrowser
  TCriticalSection FWriteLock;         // one whole message at a time on the pipe
};

extern TList* FormList;
extern TTWFormCEF* TWFormCEF;
extern HANDLE SchemeEvent;
extern AnsiString PipeSuffix;
