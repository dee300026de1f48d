// CefApplication: the engine's global application object. Create it, give it its settings, then
// StartMainProcess on the main thread; destroying it shuts the engine down (its UI and IO threads,
// its browsers without further events, the debugging endpoint and the log).
//
// Stand-in switch: the environment variable PEL_ENGINE_REFUSE_CREATE=N makes the engine refuse
// the first N requests to create a browser, as an engine that is not ready yet would.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CefTypes.h"
#include "CefV8.h"

class TCefTaskThread;
class TCefDevToolsServer;
class TCefSchemeRegistrarRef;

class TCefApplication {
 public:
  TCefApplication();
  TCefApplication(const TCefApplication&) = delete;
  TCefApplication& operator=(const TCefApplication&) = delete;
  ~TCefApplication();

  // Settings, read by StartMainProcess.
  bool SingleProcess = false;        // "--single-process"
  bool EnableGPU = true;             // off: "--disable-gpu", "--disable-gpu-compositing"
  bool DisableExtensions = false;    // "--disable-extensions"
  ustring Locale;
  ustring AcceptLanguageList;        // sent as Accept-Language
  ustring LocalesRequired;           // comma-separated; each needs locales\<name>.pak beside the program
  bool EnableHighDPISupport = false;
  bool SetCurrentDir = false;        // the program's folder is the current directory while starting
  ustring LogFile;                   // relative to the current directory while starting
  int LogSeverity = LOGSEVERITY_DEFAULT;
  int RemoteDebuggingPort = 0;       // 0: no debugging endpoint
  bool ReRaiseExceptions = false;    // CustomExceptionHandler raises again

  // Runs on the renderer thread for each new script context (one per page shown in a frame), with
  // that context current; set it before StartMainProcess.
  std::function<void(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefv8ContextRef& context)>
      OnContextCreated;
  // Runs inside StartMainProcess with the registrar of custom schemes.
  std::function<void(TCefSchemeRegistrarRef& registrar)> OnRegCustomSchemes;

  // Checks the engine's files and starts the engine. A missing file is reported in an error
  // message box and gives False. Main thread; once only.
  bool StartMainProcess();
  bool GlobalContextInitialized() const { return initialized_; }
  // The command-line switches that the settings stand for, for the log and the curious.
  std::wstring CommandLineSwitches() const;

  // The operating-system modal-loop flag; set only once the engine is initialised.
  bool OsmodalLoop() const { return osmodalLoop_; }
  void SetOsmodalLoop(bool value);

  // Engine side: False while the stand-in switch still refuses browser creation.
  bool TakeBrowserCreation();

 private:
  bool CheckFiles(const std::wstring& programFolder);
  void Shutdown();

  std::atomic<bool> initialized_{false};
  bool started_ = false;
  std::atomic<bool> osmodalLoop_{false};
  std::atomic<int> refusalsLeft_{0};
  std::unique_ptr<TCefTaskThread> uiThread_;
  std::unique_ptr<TCefTaskThread> ioThread_;
  std::unique_ptr<TCefTaskThread> rendererThread_;
  std::unique_ptr<TCefDevToolsServer> devTools_;
  bool socketsStarted_ = false;
};

// The one application object of the process; nullptr while no engine is set up.
extern std::unique_ptr<TCefApplication> GlobalCEFApp;
