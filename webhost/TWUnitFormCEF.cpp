#include "TWUnitFormCEF.h"

#include "AES.h"
#include "CefApplication.h"
#include "CefBrowser.h"
#include "CefCookies.h"
#include "CefMiscFunctions.h"
#include "CefRequest.h"
#include "CefResourceHandler.h"
#include "CefValues.h"
#include "CodePage.h"
#include "Dialogs.h"
#include "FloatToStr.h"
#include "JSON.h"
#include "JSONMember.h"
#include "Pellisor.h"
#include "PellisorSettings.h"
#include "SysUtils.h"
#include "TWUnitHMScheme.h"
#include "UnitCEFNativeMsg.h"
#include "UnitDebugLog.h"
#include "UnitHostLink.h"

TList* FormList = nullptr;
TTWFormCEF* TWFormCEF = nullptr;
HANDLE SchemeEvent = nullptr;
HANDLE ClosingEvent = nullptr;
AnsiString PipeSuffix;
HANDLE HostProcess = nullptr;
HWND HostWindowAtStart = nullptr;

namespace {

// How long FormDestroy waits for the reader to leave, serving its pending call meanwhile.
constexpr DWORD kReaderStopTimeoutMs = 5000;
// How often an idle reader looks whether the host is still there.
constexpr DWORD kHostCheckMs = 250;

AnsiString MessageOf(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return AnsiString(e.what());
}

// The command of a native_function call as text: digits for an integer, True/False, the general
// float text with the user's decimal separator, a string's 8-bit text, empty for no value.
AnsiString CommandText(const Variant& command) {
  switch (command.VType()) {
    case varInteger:
    case varInt64:
      return IntToStr(command.AsInt64());
    case varBoolean:
      return command.AsBool() ? "True" : "False";
    case varDouble:
      return FloatToStr(command.AsDouble(), FormatSettings);
    case varOleStr:
    case varString:
      return command.AsAnsiString();
    default:
      return AnsiString();
  }
}

}  // namespace

TTWFormCEF* FirstForm() {
  if (FormList == nullptr || FormList->Count() == 0) return nullptr;
  return static_cast<TTWFormCEF*>(FormList->Get(0));
}

int HostWindowHandle() { return StrToInt(DecryptHexText(ParamStr(2), HostWindowKey, 0)); }

void NoteHostWindowAtStart() {
  if (ParamCount() != 2) return;
  try {
    const int handle = HostWindowHandle();
    HWND host = reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
    if (handle > 0 && IsWindow(host)) HostWindowAtStart = host;
  } catch (const std::exception&) {
    // The form shows what is wrong with the handle when it tries to use it.
  }
}

// ---- reader thread

TFormCefThread::TFormCefThread(HANDLE Pipe, HANDLE ServerEvent, HANDLE ClientEvent, const AnsiString& /*Suffix*/,
                               TTWFormCEF* Form, HANDLE HostProcess)
    : FForm(Form), FPipe(Pipe), FServerEvent(ServerEvent), FClientEvent(ClientEvent), FHostProcess(HostProcess),
      FStopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // Every field is set before the thread runs.
  Start();
}

TFormCefThread::~TFormCefThread() {
  Stop();
  if (!Finished() && Handle() != nullptr) WaitForSingleObject(Handle(), INFINITE);
  CloseHandle(FStopEvent);
}

void TFormCefThread::Stop() noexcept {
  Terminate();
  SetEvent(FStopEvent);
}

bool TFormCefThread::HostEnded() const {
  return FHostProcess != nullptr && WaitForSingleObject(FHostProcess, 0) == WAIT_OBJECT_0;
}

bool TFormCefThread::FormWindowDestroyed() const {
  HWND window = FFormWindow.load();
  return window != nullptr && !IsWindow(window);
}

// Reader thread.
void TFormCefThread::Execute() {
  // The stop first; the host's process wakes the reader as soon as it ends, whatever handles of
  // the link live on in other processes (a child that inherited them, say).
  HANDLE waits[3] = {FStopEvent};
  DWORD count = 1;
  if (FHostProcess != nullptr) waits[count++] = FHostProcess;
  const DWORD serverAt = count;
  if (FServerEvent != nullptr) waits[count++] = FServerEvent;
  bool hostGone = false;
  try {
    while (!Terminated()) {
      const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, kHostCheckMs);
      if (woke == WAIT_FAILED || woke == WAIT_OBJECT_0 || Terminated()) return;  // stopped, or the wait failed
      if (!hostGone && serverAt < count && woke == WAIT_OBJECT_0 + serverAt) {
        ResetEvent(FServerEvent);
        // Every message that waits, and only those: a message written close behind another may
        // have lost its signal to the reset, and its signal may come after it has been read.
        while (!FBroken && !Terminated() && HostHeaderWaiting(FPipe)) ReadMsg();
      }
      if (Terminated()) return;
      // No close message can reach a form whose window has gone: the program must end by itself.
      if (FormWindowDestroyed()) {
        ReportEnd(TEndReason::FormWindowDestroyed);
        return;
      }
      if (!hostGone && (HostEnded() || FBroken || HostPipeBroken(FPipe))) {
        hostGone = true;
        ReportEnd(TEndReason::HostGone);
        count = 1;  // nothing more to read; the form's window is still watched while it closes
      }
    }
  } catch (...) {
    // A failure while reading ends the reader; nothing further is read.
  }
}

void TFormCefThread::ReportEnd(TEndReason Reason) {
  Synchronize([this, Reason] {
    if (!Terminated()) FForm->EndProgram(Reason);  // not while the form is being destroyed
  });
}

// Reader thread; DealMessage runs on the main thread while this thread waits.
void TFormCefThread::ReadMsg() {
  if (FPipe == INVALID_HANDLE_VALUE) return;
  int32_t cmd = 0;
  AnsiString data;
  switch (ReadHostMessage(FPipe, cmd, data, FStopEvent, FHostProcess)) {
    case TReadResult::Broken:
      FBroken = true;
      return;
    case TReadResult::Stopped:
      return;
    case TReadResult::Delivered:
      break;
  }
  if (Terminated()) return;
  Synchronize([this, cmd, &data] {
    if (Terminated()) return;  // the form is being destroyed
    FForm->FData = data;
    FForm->FCmd = cmd;
    FForm->DealMessage();
  });
}

// ---- form description

TTWFormCEF::TTWFormCEF(TComponent* AOwner) : TForm(AOwner) {
  SetName("TWFormCEF");
  SetPosition(poDesigned);
  SetBorderStyle(bsNone);
  SetBounds(0, 0, 857, 639);
  SetClientWidth(857);
  SetClientHeight(639);
  SetCaption("FormCEF");
  SetColor(clWindow);
  Font().SetName("Tahoma");
  Font().SetHeight(-11);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };

  CEFWindowParent = new TCEFWindowParent(this);
  CEFWindowParent->SetName("CEFWindowParent");
  CEFWindowParent->SetParent(this);
  CEFWindowParent->SetAlign(alClient);
  CEFWindowParent->SetDoubleBuffered(false);
  CEFWindowParent->SetTabOrder(0);

  Chromium = new TChromium(this);
  Chromium->SetName("Chromium");
  using namespace std::placeholders;
  Chromium->OnAfterCreated = [this](TObject* s, const ICefBrowserRef& b) { ChromiumAfterCreated(s, b); };
  Chromium->OnClose = [this](TObject* s, const ICefBrowserRef& b, TCefCloseBrowserAction& a) { ChromiumClose(s, b, a); };
  Chromium->OnBeforeClose = [this](TObject* s, const ICefBrowserRef& b) { ChromiumBeforeClose(s, b); };
  Chromium->OnBeforePopup = std::bind(&TTWFormCEF::ChromiumBeforePopup, this, _1, _2, _3, _4, _5, _6, _7, _8, _9,
                                      _10, _11, _12, _13, _14);
  Chromium->OnBeforeContextMenu = std::bind(&TTWFormCEF::ChromiumBeforeContextMenu, this, _1, _2, _3, _4, _5);
  Chromium->OnBeforeResourceLoad = std::bind(&TTWFormCEF::ChromiumBeforeResourceLoad, this, _1, _2, _3, _4, _5, _6);
  Chromium->OnJsdialog = std::bind(&TTWFormCEF::ChromiumJsdialog, this, _1, _2, _3, _4, _5, _6, _7, _8, _9);
  Chromium->OnLoadEnd = std::bind(&TTWFormCEF::ChromiumLoadEnd, this, _1, _2, _3, _4);
  Chromium->OnLoadError = std::bind(&TTWFormCEF::ChromiumLoadError, this, _1, _2, _3, _4, _5, _6);
  Chromium->OnProcessMessageReceived =
      std::bind(&TTWFormCEF::ChromiumProcessMessageReceived, this, _1, _2, _3, _4, _5, _6);

  TimerChromiunInit = new TTimer(this);
  TimerChromiunInit->SetName("TimerChromiunInit");
  TimerChromiunInit->SetEnabled(false);
  TimerChromiunInit->SetInterval(300);
  TimerChromiunInit->OnTimer = [this](TObject* s) { TimerChromiunInitTimer(s); };

  OnMessage(MSG_BROWSER_CREATED, [this](TMessage& m) { HandleBrowserReady(m); });
  OnMessage(MSG_BROWSER_DESTROY, [this](TMessage& m) { HandleBrowserDestroy(m); });
  OnMessage(MSG_JS_DIALOG, [this](TMessage& m) { HandleJsDialog(m); });
  OnMessage(MSG_HOST_RESIZE, [this](TMessage& m) { HandleHostResize(m); });
  OnMessage(WM_MOVE, [this](TMessage& m) { HandleMove(m); });
  OnMessage(WM_MOVING, [this](TMessage& m) { HandleMoving(m); });
  OnMessage(WM_ENTERMENULOOP, [this](TMessage& m) { HandleEnterMenuLoop(m); });
  OnMessage(WM_EXITMENULOOP, [this](TMessage& m) { HandleExitMenuLoop(m); });
  OnMessage(WM_DESTROY, [this](TMessage& m) { HandleDestroy(m); });
}

TTWFormCEF::~TTWFormCEF() {
  StopReader();
  FWriter.reset();
}

// ---- host link

void TTWFormCEF::EndProgram(TEndReason Reason) {
  HWND window = FWindow.load();
  if (Reason == TEndReason::HostGone) {
    FHostGone = true;
    if (window == nullptr) return;  // not shown yet: FormShow closes it
    if (IsWindow(window)) {
      PostToForm(WM_CLOSE);
      return;
    }
    // It went with the host's window, and no message told the form.
  }
  // The engine closes the browser as it stops, after the loop.
  FWindow = nullptr;
  FClosing = true;
  SetEvent(ClosingEvent);
  TimerChromiunInit->SetEnabled(false);
  Application->Terminate();
}

void TTWFormCEF::HandleDestroy(TMessage& Message) {
  // A parent window takes its children with it: the host's window, destroyed by the host.
  if (!FDestroying && FWindow.load() != nullptr) EndProgram(TEndReason::FormWindowDestroyed);
  DefaultHandler(Message);
}

void TTWFormCEF::WriteMsg(int32_t cmd, const AnsiString& text) {
  if (FWriter) FWriter->Post(cmd, text);
}

// ---- host command dispatcher (main thread)

void TTWFormCEF::DealMessage() {
  const int32_t cmd = FCmd;
  if (cmd == CMD_SCHEME_REPLY) StoreSchemeReply();
  try {
    if (cmd == CMD_SET_COOKIE) SetCookieFromHost();
    if (cmd == CMD_RELOAD) ReloadFromHost();
    // The body is the URL as it stands, never parsed.
    if (cmd == CMD_LOAD_URL) Chromium->LoadURL(AnsiToWide(FData), u"");
    if (cmd == CMD_EXECUTE_JS) ExecuteJavaScriptFromHost();
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "DealMessage", "错误信息：" + MessageOf(e));
  }
  if (cmd == CMD_SCHEME_REPLY) WriteMsg(CMD_SCHEME_ACK, AnsiString());
}

void TTWFormCEF::StoreSchemeReply() {
  try {
    (void)ParseJSON(FData.c_str());  // a check only
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "ReadFile 1eror", MessageOf(e));
  }
  bool parsed = false;
  std::unique_ptr<TJSONarray> tree;
  try {
    tree = ParseJSON(FData.c_str());
    parsed = true;
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "ReadFile 2eror", MessageOf(e));
  }
  std::lock_guard lock(FSchemeLock);
  // A reply that no request is owed (the host answered more often than asked, or after it was
  // given up) is matched to none.
  const uint64_t reply = FSchemeOwed;
  FSchemeOwed = 0;
  if (parsed) {
    FSchemeJson = std::move(tree);
    FSchemeJsonReply = reply;
  }
}

uint64_t TTWFormCEF::BeginSchemeRequest() {
  std::lock_guard lock(FSchemeLock);
  FSchemeOwed = ++FSchemeRequests;
  FSchemeOwedSince = GetTickCount();
  return FSchemeOwed;
}

uint64_t TTWFormCEF::OwedSchemeRequest(DWORD& SentAt) {
  std::lock_guard lock(FSchemeLock);
  SentAt = FSchemeOwedSince;
  return FSchemeOwed;
}

void TTWFormCEF::ForgetSchemeRequest(uint64_t Request) {
  std::lock_guard lock(FSchemeLock);
  if (FSchemeOwed == Request) FSchemeOwed = 0;
}

bool TTWFormCEF::SchemeReplyFor(uint64_t Request, std::shared_ptr<TJSONarray>& Reply) {
  std::lock_guard lock(FSchemeLock);
  if (FSchemeOwed == Request) return false;
  Reply = FSchemeJsonReply == Request ? FSchemeJson : nullptr;
  return true;
}

void TTWFormCEF::SetCookieFromHost() {
  const std::unique_ptr<TJSONarray> root = ParseJSON(FData.c_str());
  const ustring value = AnsiToWide(JSONMemberText(root.get(), "value"));
  const ustring name = AnsiToWide(JSONMemberText(root.get(), "name"));
  const ustring url = AnsiToWide(JSONMemberText(root.get(), "url"));
  if (!Chromium->Initialized()) return;
  const TDateTime now = CefNow();
  // No expiry: a session cookie. Stored later on the engine's IO thread, completion 0 unobserved.
  Chromium->SetCookie(url, name, value, u"", u"/", true, true, false, now, now, now,
                      CEF_COOKIE_SAME_SITE_NO_RESTRICTION, CEF_COOKIE_PRIORITY_MEDIUM, false, 0);
}

void TTWFormCEF::ReloadFromHost() {
  ICefBrowserRef browser = Chromium->Browser();
  if (!browser) throw Exception("浏览器不存在");
  browser->Reload();
}

void TTWFormCEF::ExecuteJavaScriptFromHost() {
  const std::unique_ptr<TJSONarray> root = ParseJSON(FData.c_str());
  const int startLine = StrToInt(JSONMemberText(root.get(), "startLine"));
  const ustring scriptUrl = AnsiToWide(JSONMemberText(root.get(), "scriptUrl"));
  const ustring code = AnsiToWide(JSONMemberText(root.get(), "code"));
  if (!Chromium->Initialized()) return;
  Chromium->ExecuteJavaScript(code, scriptUrl, u"", startLine);
}

// ---- form events

void TTWFormCEF::FormCreate(TObject* /*Sender*/) {
  if (FormList == nullptr) FormList = new TList();
  FormList->Add(this);
  FCanClose = false;
  FClosing = false;
  FBrowserCreated = false;
  FParams = std::make_unique<TStringList>();
  FDialogLock = std::make_unique<TCriticalSection>();
  FDialogMessage.clear();
  FDialogDefaultPrompt.clear();
  FDialogPending = false;
  FDialogType = 0;
  FDialogCallback.reset();

  // One per process and never closed: the engine's IO thread may still wait on it as the form goes.
  if (ClosingEvent == nullptr)
    ClosingEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  else
    ResetEvent(ClosingEvent);

  const THostLinkHandles link = OpenHostLink(PipeSuffix);
  FPipe = link.Pipe;
  FServerEvent = link.ServerEvent;
  FClientEvent = link.ClientEvent;
  SchemeEvent = link.SchemeEvent;

  if (CefRegisterSchemeHandlerFactory<TTWHMScheme>(u"vexal", u""))
    TraceDebug("CefRegisterSchemeHandlerFactory=注册成功");
  else
    TraceDebug("CefRegisterSchemeHandlerFactory= 注册失败");

  FWriter = std::make_unique<THostLinkWriter>(FPipe, FClientEvent, HostProcess);
  FReaderThread = std::make_unique<TFormCefThread>(FPipe, FServerEvent, FClientEvent, PipeSuffix, this, HostProcess);
}

void TTWFormCEF::FormShow(TObject* /*Sender*/) {
  FWindow = Handle();
  if (FReaderThread) FReaderThread->WatchFormWindow(FWindow);
  if (FHostGone) PostToForm(WM_CLOSE);
  if (Chromium->CreateBrowser(CEFWindowParent))
    FBrowserRequested = true;
  else
    TimerChromiunInit->SetEnabled(true);

  // The timer's retries, MSG_BROWSER_CREATED and host commands arrive through this loop; a close
  // request before the browser exists ends it too.
  while (!FBrowserCreated && !FCanClose && !Application->Terminated()) Application->HandleMessage();
  if (FClosing) return;
  if (ParamCount() == 2) EmbedInHostWindow();
}

void TTWFormCEF::EmbedInHostWindow() {
  const int handle = HostWindowHandle();
  if (handle <= 0) return;
  HWND host = reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
  HWND window = FWindow.load();
  ::SetParent(window, host);
  // Checked after the attempt: a window that goes while the form joins it may leave the form on the
  // desktop, or as the child of a window that no longer is.
  if (host == HostWindowAtStart && !IsWindow(host)) EndProgram(TEndReason::FormWindowDestroyed);
}

void TTWFormCEF::TimerChromiunInitTimer(TObject* /*Sender*/) {
  TimerChromiunInit->SetEnabled(false);
  if (FClosing) return;
  if (Chromium->CreateBrowser(CEFWindowParent))
    FBrowserRequested = true;
  else if (!Chromium->Initialized())
    TimerChromiunInit->SetEnabled(true);
}

void TTWFormCEF::FormCloseQuery(TObject* /*Sender*/, bool& CanClose) {
  CanClose = FCanClose;
  if (FClosing) return;
  FClosing = true;
  // A page that waits for the host's reply gives up now, as if its bound had passed.
  SetEvent(ClosingEvent);
  Hide();
  if (Chromium->Initialized()) {
    Chromium->CloseBrowser(true);
  } else if (!FBrowserRequested) {
    // No browser and none coming: nothing will close, so the form may go at once.
    TimerChromiunInit->SetEnabled(false);
    FCanClose = true;
    PostToForm(WM_CLOSE);
  }
  // Otherwise the browser is being created; HandleBrowserReady closes it once it exists.
}

void TTWFormCEF::StopReader() noexcept {
  if (!FReaderThread) return;
  FReaderThread->Stop();
  // The reader may be waiting for the main thread to run its call: serve it while waiting.
  const DWORD start = GetTickCount();
  while (!FReaderThread->Finished() && GetTickCount() - start < kReaderStopTimeoutMs) {
    CheckSynchronize();
    WaitForSingleObject(FReaderThread->Handle(), 10);
  }
  if (FReaderThread->Finished()) {
    FReaderThread.reset();
  } else {
    // Not ended within the bound (a cancelled read that the system has not ended yet): it is
    // terminated, and it reaches the form only through calls that check that first, so it is
    // left to the end of the process.
    (void)FReaderThread.release();
  }
}

void TTWFormCEF::FormDestroy(TObject* /*Sender*/) {
  FDestroying = true;
  try {
    SetEvent(ClosingEvent);
    StopReader();
    // Before the client event closes: the host gets what waits while it takes it.
    if (FWriter) FWriter->Finish();
    FParams.reset();
    FDialogLock.reset();
    if (FServerEvent != nullptr) CloseHandle(FServerEvent);
    if (FClientEvent != nullptr) CloseHandle(FClientEvent);
    if (SchemeEvent != nullptr) CloseHandle(SchemeEvent);
    FServerEvent = FClientEvent = SchemeEvent = nullptr;
    if (FormList != nullptr) {
      FormList->Remove(this);
      delete FormList;
      FormList = nullptr;
    }
  } catch (const Exception& e) {
    WriteDebugLog(0, "Pellisor", "TTWFormCEF.FormDestroy", e.Message());
  }
}

// ---- browser events (engine UI thread unless noted)

void TTWFormCEF::PostToForm(UINT msg) {
  if (HWND window = FWindow.load()) PostMessageA(window, msg, 0, 0);
}

void TTWFormCEF::ChromiumAfterCreated(TObject*, const ICefBrowserRef&) { PostToForm(MSG_BROWSER_CREATED); }

void TTWFormCEF::ChromiumClose(TObject*, const ICefBrowserRef&, TCefCloseBrowserAction& aAction) {
  PostToForm(MSG_BROWSER_DESTROY);
  aAction = cbaDelay;
}

void TTWFormCEF::ChromiumBeforeClose(TObject*, const ICefBrowserRef&) {
  FCanClose = true;
  PostToForm(WM_CLOSE);
}

void TTWFormCEF::ChromiumBeforePopup(TObject*, const ICefBrowserRef&, const ICefFrameRef&, const ustring&,
                                     const ustring&, TCefWindowOpenDisposition targetDisposition, bool,
                                     const TCefPopupFeatures&, TCefWindowInfo&, ICefClientRef&, TCefBrowserSettings&,
                                     ICefDictionaryValueRef&, bool&, bool& Result) {
  Result = targetDisposition == WOD_NEW_FOREGROUND_TAB || targetDisposition == WOD_NEW_BACKGROUND_TAB ||
           targetDisposition == WOD_NEW_POPUP || targetDisposition == WOD_NEW_WINDOW;
}

void TTWFormCEF::ChromiumBeforeContextMenu(TObject*, const ICefBrowserRef&, const ICefFrameRef&,
                                           const ICefContextMenuParamsRef&, const ICefMenuModelRef& model) {
  if (model) model->Clear();
}

// Engine IO thread.
void TTWFormCEF::ChromiumBeforeResourceLoad(TObject*, const ICefBrowserRef&, const ICefFrameRef&,
                                            const ICefRequestRef& request, const ICefRequestCallbackRef& callback,
                                            TCefReturnValue& Result) {
  ICefStringMultimapRef headers = ICefStringMultimap::New();
  request->GetHeaderMap(headers);
  headers->Append(u"User-Agent", u"HMPC");
  request->SetHeaderMap(headers);
  if (callback) callback->Cont(true);
  Result = RV_CONTINUE;
}

void TTWFormCEF::ChromiumJsdialog(TObject*, const ICefBrowserRef&, const ustring&, TCefJsDialogType dialogType,
                                  const ustring& messageText, const ustring& defaultPromptText,
                                  const ICefJsDialogCallbackRef& callback, bool& suppressMessage, bool& Result) {
  TCriticalSection::Guard guard(*FDialogLock);
  if (FDialogPending) {
    Result = false;
    suppressMessage = true;
    return;
  }
  FDialogMessage = messageText;
  FDialogDefaultPrompt = defaultPromptText;
  FDialogType = dialogType;
  FDialogCallback = callback;
  FDialogPending = true;
  Result = true;
  suppressMessage = false;
  PostToForm(MSG_JS_DIALOG);
}

// ---- window messages (main thread)

void TTWFormCEF::HandleBrowserReady(TMessage&) {
  CEFWindowParent->UpdateSize();
  FBrowserCreated = true;
  WriteMsg(CMD_WINDOW_HANDLE, IntToStr(static_cast<int64_t>(static_cast<uint32_t>(
                                  reinterpret_cast<uintptr_t>(FWindow.load())))));
  // A close request came while the browser was being made: close it now that it exists.
  if (FClosing && !FCanClose) Chromium->CloseBrowser(true);
}

void TTWFormCEF::HandleBrowserDestroy(TMessage&) {
  if (CEFWindowParent != nullptr) {
    CEFWindowParent->Free();
    CEFWindowParent = nullptr;
  }
}

void TTWFormCEF::HandleJsDialog(TMessage&) {
  bool pending;
  int32_t type;
  ustring message, defaultText;
  ICefJsDialogCallbackRef callback;
  {
    TCriticalSection::Guard guard(*FDialogLock);
    pending = FDialogPending;
    type = FDialogType;
    message = FDialogMessage;
    defaultText = FDialogDefaultPrompt;
    callback = FDialogCallback;
  }
  if (pending) {
    const AnsiString text = WideToAnsi(message);
    if (type == JSDIALOGTYPE_ALERT) {
      ShowMessageBox(FWindow.load(), text, "提示", MB_ICONINFORMATION | MB_OK);
    } else if (type == JSDIALOGTYPE_CONFIRM) {
      const bool yes = MessageDlg(text, mtConfirmation, mbYes | mbNo) == mrYes;
      if (callback) callback->Cont(yes, u"");
    } else if (type == JSDIALOGTYPE_PROMPT) {
      const AnsiString answer = InputBox("提示", text, WideToAnsi(defaultText));
      if (callback) callback->Cont(true, AnsiToWide(answer));
    }
  }
  TCriticalSection::Guard guard(*FDialogLock);
  FDialogMessage.clear();
  FDialogPending = false;
  FDialogType = 0;
  FDialogCallback.reset();
}

void TTWFormCEF::HandleHostResize(TMessage& Message) {
  const int width = static_cast<int32_t>(Message.WParam);
  const int height = static_cast<int32_t>(Message.LParam);
  // At 0,0 of the parent (the screen while there is none); CEFWindowParent follows by alignment.
  SetWindowPos(Handle(), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  Repaint();
}

void TTWFormCEF::HandleMove(TMessage& Message) {
  if (Chromium != nullptr) Chromium->NotifyMoveOrResizeStarted();
  DefaultHandler(Message);
}

void TTWFormCEF::HandleMoving(TMessage& Message) {
  if (Chromium != nullptr) Chromium->NotifyMoveOrResizeStarted();
  DefaultHandler(Message);
}

void TTWFormCEF::HandleEnterMenuLoop(TMessage& Message) {
  if (Message.WParam == 0 && GlobalCEFApp) GlobalCEFApp->SetOsmodalLoop(true);
  DefaultHandler(Message);
}

void TTWFormCEF::HandleExitMenuLoop(TMessage& Message) {
  if (Message.WParam == 0 && GlobalCEFApp) GlobalCEFApp->SetOsmodalLoop(false);
  DefaultHandler(Message);
}

// ---- load reporting (engine UI thread)

void TTWFormCEF::ShowBuiltInPage(const ustring& Url) {
  TMemoryStream stream;
  TUrlParts parts;
  if (!cef_parse_url(Url, parts)) return;
  AnsiString ext;
  LoadUrlResource(parts, stream, ext);  // a missing page leaves the stream empty: nothing is shown
  Chromium->LoadResource(stream, cef_get_mime_type(AnsiToWide(ext)), u"GB2312", u"");
}

void TTWFormCEF::ChromiumLoadEnd(TObject*, const ICefBrowserRef&, const ICefFrameRef& frame, int httpStatusCode) {
  // No exception may go back into the engine: a failure is logged and the event ends.
  try {
    {
      TJSONobject report;
      report.Add("httpStatusCode", IntToStr(httpStatusCode));
      report.Add("frameUrl", frame ? WideToAnsi(frame->GetUrl()) : AnsiString());
      WriteMsg(CMD_LOAD_END, report.Text());
    }
    if (httpStatusCode >= 400) ShowBuiltInPage(kOtherTipUrl);
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "ChromiumLoadEnd", MessageOf(e));
  }
}

void TTWFormCEF::ChromiumLoadError(TObject*, const ICefBrowserRef&, const ICefFrameRef&, int errorCode, const ustring&,
                                   const ustring&) {
  if (errorCode == ERR_ABORTED) return;
  try {
    ShowBuiltInPage(kNetworkErrorUrl);
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "ChromiumLoadError", MessageOf(e));
  }
}

// ---- JavaScript bridge, browser half (engine UI thread)

void TTWFormCEF::ChromiumProcessMessageReceived(TObject*, const ICefBrowserRef&, const ICefFrameRef&, TCefProcessId,
                                                const ICefProcessMessageRef& message, bool& Result) {
  Result = false;
  try {
    if (!message) throw Exception("进程消息为空");
    const size_t count = message->GetArgumentList()->GetSize();
    if (count == 0) return;
    Variant command;
    std::vector<Variant> arguments(count - 1);
    if (!ParseNativeMessage(message, command, arguments)) return;

    TJSONlist list;
    list.Add(CommandText(command));
    for (const Variant& argument : arguments) {
      switch (argument.VType()) {
        case varInteger:
          list.Add(static_cast<int64_t>(argument.AsInt64()));
          break;
        case varBoolean:
          list.Add(argument.AsBool());
          break;
        case varDouble:
          list.Add(argument.AsDouble());
          break;
        case varOleStr:
          list.Add(argument.AsAnsiString());
          break;
        default:
          break;  // no value: left out, the next one moves up
      }
    }
    WriteMsg(CMD_NATIVE_CALL, list.Text());
    Result = true;
  } catch (const std::exception& e) {
    WriteDebugLog(0, "Pellisor", "事件ChromiumProcessMessageReceived异常", MessageOf(e));
  }
}
