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
#include <mutex>

#include "AnsiString.h"
#include "CEFWindowParent.h"
#include "CefTypes.h"
#include "Chromium.h"
#include "Classes.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "HostCommands.h"
#include "HostLinkWriter.h"
#include "Threads.h"

class TJSONarray;
class TTWFormCEF;

inline constexpr UINT MSG_BROWSER_CREATED = WM_APP + 0xA03;
inline constexpr UINT MSG_BROWSER_DESTROY = WM_APP + 0xA06;
inline constexpr UINT MSG_JS_DIALOG = WM_APP + 0x110;


// Why the program ends without a close request of the host's.
enum class TEndReason {
  HostGone,             // the host's process or its end of the link: the form closes as on WM_CLOSE
  FormWindowDestroyed,  // no close message can reach the form any more: the program ends at once
};

// The host-link reader: waits on the server event, reads one message (and any that wait behind
// it) and runs the form's DealMessage on the main thread. Between messages, and inside them, it
// watches for the host's end; between messages also for the form's window going. Owned by the
// form, which stops it before it closes the handles that the thread copied. It touches the form
// only through calls on the main thread that check the stop first.
class TFormCefThread final : public TThread {
 public:
  // HostProcess: signalled once the host's process has ended; none when it is not known.
  TFormCefThread(HANDLE Pipe, HANDLE ServerEvent, HANDLE ClientEvent, const AnsiString& Suffix, TTWFormCEF* Form,
                 HANDLE HostProcess);
  ~TFormCefThread() override;

  // Any thread: ends the wait; a message being delivered is dropped.
  void Stop() noexcept;
  // Main thread: the form's window, to be watched from now on.
  void WatchFormWindow(HWND Window) noexcept { FFormWindow = Window; }
  void ReadMsg();

 protected:
  void Execute() override;

 private:
  // Reader thread: hands the end to the form on the main thread, unless the form is going.
  void ReportEnd(TEndReason Reason);
  bool HostEnded() const;
  bool FormWindowDestroyed() const;

  TTWFormCEF* FForm;
  HANDLE FPipe;
  HANDLE FServerEvent;
  HANDLE FClientEvent;  // kept, never used
  HANDLE FHostProcess;
  HANDLE FStopEvent;
  std::atomic<HWND> FFormWindow{nullptr};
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
  // The last scheme reply's tree: none before the first reply and after an empty one; kept when a
  // reply does not parse. Written by DealMessage, read by the scheme handler through
  // SchemeReplyFor; a replaced tree goes when the last reader lets it go. Guarded by FSchemeLock.
  std::shared_ptr<TJSONarray> FSchemeJson;
  bool FBrowserCreated = false;
  std::unique_ptr<TStringList> FParams;

  // Any thread: one framed message to the host, then the client event.
  void WriteMsg(int32_t cmd, const AnsiString& text);
  // Main thread: the host command in FCmd/FData.
  void DealMessage();
  // Main thread: the program ends for Reason. The host's end closes the form as WM_CLOSE does (once
  // it is shown), or ends the program at once when the form's window went with the host's.
  void EndProgram(TEndReason Reason);

  // Engine IO thread: numbers a scheme request (command 1) about to be sent; its reply is owed
  // from now on. The host answers requests in order, and one at a time is owed (the handler asks
  // only once no earlier reply is owed), so the next reply belongs to it.
  uint64_t BeginSchemeRequest();
  // Engine IO thread: the request whose reply is still owed (0: none), and the tick it was sent.
  uint64_t OwedSchemeRequest(DWORD& SentAt);
  // Engine IO thread: gives up on a request's reply; one that comes after all is matched to none
  // or, once another request is owed, taken for that one's.
  void ForgetSchemeRequest(uint64_t Request);
  // Engine IO thread, after the scheme event: True once the reply to request Request has come (or
  // it was forgotten); Reply is then its tree, or none when the reply had none (an empty body, one
  // above the link's bound, or one that did not parse). False while its reply is owed.
  bool SchemeReplyFor(uint64_t Request, std::shared_ptr<TJSONarray>& Reply);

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
  void ChromiumLoadEnd(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                       int httpStatusCode);
  void ChromiumLoadError(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame, int errorCode,
                         const ustring& errorText, const ustring& failedUrl);
  void ChromiumProcessMessageReceived(TObject* Sender, const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                      TCefProcessId sourceProcess, const ICefProcessMessageRef& message,
                                      bool& Result);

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
  // Main thread, steps of DealMessage.
  void StoreSchemeReply();
  void SetCookieFromHost();
  void ReloadFromHost();
  void ExecuteJavaScriptFromHost();
  // Engine UI thread: a built-in page of the resource libraries in the main frame.
  void ShowBuiltInPage(const ustring& Url);
  void StopReader() noexcept;
  // Main thread: the form's window is made a child of the host's; a host window that was there at
  // start-up and has gone by now took the form's place with it.
  void EmbedInHostWindow();
  void HandleDestroy(TMessage& Message);

  std::atomic<HWND> FWindow{nullptr};  // the form's window, for posting from the engine's threads
  bool FDestroying = false;            // main thread: the form's own destruction has begun
  bool FHostGone = false;              // main thread
  bool FBrowserRequested = false;      // the engine has accepted a CreateBrowser
  std::unique_ptr<THostLinkWriter> FWriter;  // every message to the host goes through it
  std::mutex FSchemeLock;              // FSchemeJson and the scheme requests' state below
  uint64_t FSchemeRequests = 0;        // command 1 messages numbered so far
  uint64_t FSchemeOwed = 0;            // the request whose reply has not come (0: none)
  DWORD FSchemeOwedSince = 0;          // when it was sent (GetTickCount)
  uint64_t FSchemeJsonReply = 0;       // the request that FSchemeJson answers (0: none)
};

extern TList* FormList;
extern TTWFormCEF* TWFormCEF;
extern HANDLE SchemeEvent;
// Set once the form begins to close (manual reset); the scheme handler's waits end on it.
extern HANDLE ClosingEvent;
extern AnsiString PipeSuffix;
// The host as found at start-up, before the engine starts: its process (signalled once it has
// ended; none when it cannot be known), and its window from the command line when that was a
// window then (none otherwise).
extern HANDLE HostProcess;
extern HWND HostWindowAtStart;

// Main thread: the host's window handle that the second argument holds; raises what the
// decryption and the conversion raise.
int HostWindowHandle();
// Main thread, at start-up: notes HostWindowAtStart. Raises nothing: the form reports a bad handle.
void NoteHostWindowAtStart();

// The first form of FormList, or none; any thread.
TTWFormCEF* FirstForm();
// The built-in pages shown over failed loads.
inline constexpr char16_t kOtherTipUrl[] = u"vexal://res/otherTip.html";
inline constexpr char16_t kNetworkErrorUrl[] = u"vexal://res/networkError.html";
