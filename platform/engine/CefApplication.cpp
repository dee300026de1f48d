/*
 * Holds the engine's settings and brings the engine up and down. StartMainProcess checks the
 * locale files, opens the log, lets the host register custom schemes, starts the UI, IO and
 * renderer task threads and hands them to the engine, and opens the debugging endpoint when a port
 * is set. Only when all of that has run is the engine marked initialised. Shutdown, run by the
 * destructor, releases waiting scripts, shuts the browsers down on the UI thread, stops and drops
 * the threads, then clears sockets, schemes, cookies and the log.
 */
#include "CefApplication.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "CefBrowser.h"
#include "CefCookies.h"
#include "CefDevTools.h"
#include "CefHttp.h"
#include "CefLog.h"
#include "CefMiscFunctions.h"
#include "CefRenderer.h"
#include "CefResourceHandler.h"
#include "CefThreads.h"

std::unique_ptr<TCefApplication> GlobalCEFApp;

namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  // A null module gives the path of the program's own executable, whose folder is taken.
  GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::filesystem::path(path).parent_path().wstring();
}

std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetCurrentDirectoryW(static_cast<DWORD>(std::size(path)), path);
  return path;
}

// Copies each UTF-16 unit into a wchar_t, which is also 16 bits on Windows.
std::wstring ToWide(const ustring& text) { return std::wstring(text.begin(), text.end()); }

// Restores the current directory when the start-up leaves, however it leaves.
class TCurrentDirGuard {
 public:
  // The current folder is saved before any change, and the destructor restores it even when change
  // is false.
  explicit TCurrentDirGuard(bool change) : saved_(CurrentFolder()) {
    if (change) SetCurrentDirectoryW(ProgramFolder().c_str());
  }
  ~TCurrentDirGuard() { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

}  // namespace

TCefApplication::TCefApplication() = default;

TCefApplication::~TCefApplication() { Shutdown(); }

std::wstring TCefApplication::CommandLineSwitches() const {
  std::wstring s;
  if (SingleProcess) s += L" --single-process";
  if (!EnableGPU) s += L" --disable-gpu --disable-gpu-compositing";
  if (DisableExtensions) s += L" --disable-extensions";
  if (!Locale.empty()) s += L" --lang=" + ToWide(Locale);
  if (RemoteDebuggingPort != 0) s += L" --remote-debugging-port=" + std::to_wstring(RemoteDebuggingPort);
  // Each switch is added with a leading space, and substr(1) drops the first one. SingleProcess
  // with port 9222 gives "--single-process --remote-debugging-port=9222".
  return s.empty() ? s : s.substr(1);
}

bool TCefApplication::CheckFiles(const std::wstring& programFolder) {
  ustring list = LocalesRequired;
  size_t start = 0;
  // Splits the list at commas and trims spaces, so "en-US, zh-CN" checks locales\en-US.pak and
  // then locales\zh-CN.pak. Empty entries, as from an empty list or a trailing comma, are skipped.
  // The first missing file stops the check with a message box.
  while (start <= list.size()) {
    size_t comma = list.find(u',', start);
    ustring name = list.substr(start, comma == ustring::npos ? ustring::npos : comma - start);
    while (!name.empty() && name.front() == u' ') name.erase(0, 1);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    if (!name.empty()) {
      std::wstring file = programFolder + L"\\locales\\" + ToWide(name) + L".pak";
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::wstring text = L"The engine cannot start: a required file is missing.\n\n" + file;
        MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TOPMOST);
        return false;
      }
    }
    if (comma == ustring::npos) break;
    start = comma + 1;
  }
  return true;
}

bool TCefApplication::StartMainProcess() {
  // started_ is set before anything can fail, so a second call never retries a failed start; it
  // returns whether the first call succeeded.
  if (started_) return initialized_;
  started_ = true;
  // The guard restores the current folder on every return below. A relative LogFile is therefore
  // resolved against the program folder only when SetCurrentDir is set.
  TCurrentDirGuard currentDir(SetCurrentDir);
  if (!CheckFiles(ProgramFolder())) return false;
  if (EnableHighDPISupport) SetProcessDPIAware();

  if (!LogFile.empty()) {
    std::error_code ec;
    auto path = std::filesystem::absolute(std::filesystem::path(ToWide(LogFile)), ec).lexically_normal();
    CefLogOpen(path.wstring(), LogSeverity);
  }
  std::wstring switches = CommandLineSwitches();
  std::string switchesText = CefUtf16ToUtf8(ustring(switches.begin(), switches.end()));
  cef_log(__FILE__, __LINE__, LOGSEVERITY_INFO, ("Engine starting: " + switchesText).c_str());

  if (OnRegCustomSchemes) {
    TCefSchemeRegistrarRef registrar;
    try {
      OnRegCustomSchemes(registrar);
    } catch (const std::exception& e) {
      // An exception from the host's handler goes to CustomExceptionHandler instead of ending the
      // start-up.
      CustomExceptionHandler("TCefApplication.OnRegCustomSchemes", e);
    }
  }

  CefHttpSetAcceptLanguage(AcceptLanguageList);
  socketsStarted_ = CefSocketsStartup();
  uiThread_ = std::make_unique<TCefTaskThread>("PelEngineUI");
  ioThread_ = std::make_unique<TCefTaskThread>("PelEngineIO");
  rendererThread_ = std::make_unique<TCefTaskThread>("PelEngineRenderer");
  // The context-created handler is handed to the renderer before any thread starts.
  CefRendererStart(OnContextCreated);
  uiThread_->Start();
  ioThread_->Start();
  rendererThread_->Start();
  CefSetThreads(uiThread_.get(), ioThread_.get());
  CefSetRendererThread(rendererThread_.get());

  if (RemoteDebuggingPort != 0) {
    devTools_ = std::make_unique<TCefDevToolsServer>();
    // A port that cannot be opened is only logged; the engine still starts.
    if (!devTools_->Start(RemoteDebuggingPort))
      cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, "Cannot open the debugging endpoint");
  }
  // A number N here makes the first N browser-creation requests fail; text that is not a number
  // gives 0.
  if (const char* refuse = std::getenv("PEL_ENGINE_REFUSE_CREATE")) refusalsLeft_ = std::atoi(refuse);
  // Set last, so TakeBrowserCreation and SetOsmodalLoop do nothing, and Shutdown does nothing,
  // unless every step above ran.
  initialized_ = true;
  cef_log(__FILE__, __LINE__, LOGSEVERITY_INFO, "Engine started");
  return true;
}

void TCefApplication::SetOsmodalLoop(bool value) {
  if (initialized_) osmodalLoop_ = value;
}

bool TCefApplication::TakeBrowserCreation() {
  if (!initialized_) return false;
  int left = refusalsLeft_.load();
  // Each successful compare-exchange takes one refusal, and a failed one reloads left and retries.
  // With N = 2, the first two calls give False and all later ones give True, even when several
  // threads ask at once.
  while (left > 0)
    if (refusalsLeft_.compare_exchange_weak(left, left - 1)) return false;
  return true;
}

void TCefApplication::Shutdown() {
  // The exchange lets only the first call after a successful start do the work; after a failed
  // start it returns at once.
  if (!initialized_.exchange(false)) return;
  cef_log(__FILE__, __LINE__, LOGSEVERITY_INFO, "Engine shutting down");
  if (devTools_) devTools_->Stop();
  // Scripts waiting for a dialog or a popup stop waiting, and no further script runs.
  CefRendererReleaseWaits();
  // Posted before the UI thread stops, so each browser is shut down on the thread that owns its
  // window, with no close events.
  uiThread_->PostTask([] {
    for (const auto& browser : ICefBrowser::AllBrowsers()) browser->Shutdown();
  });
  uiThread_->Stop();
  ioThread_->Stop();
  rendererThread_->Stop();
  // The engine forgets the threads before they are destroyed.
  CefSetThreads(nullptr, nullptr);
  CefSetRendererThread(nullptr);
  uiThread_.reset();
  ioThread_.reset();
  rendererThread_.reset();
  devTools_.reset();
  if (socketsStarted_) CefSocketsCleanup();
  CefClearSchemeHandlerFactories();
  CefClearCustomSchemes();
  CefCookieStoreClear();
  CefLogClose();
}
