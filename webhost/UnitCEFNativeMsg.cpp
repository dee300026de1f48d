#include "UnitCEFNativeMsg.h"

#include "CefApplication.h"
#include "CefResourceHandler.h"
#include "PellisorSettings.h"

void InitGlobalCEFApp() {
  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->OnRegCustomSchemes = RegisterCustomSchemes;
  GlobalCEFApp->SingleProcess = true;
  GlobalCEFApp->EnableGPU = false;
  GlobalCEFApp->DisableExtensions = true;
  GlobalCEFApp->Locale = u"zh-CN";
  GlobalCEFApp->AcceptLanguageList = u"zh-CN";
  GlobalCEFApp->LocalesRequired = u"zh-CN";
  GlobalCEFApp->EnableHighDPISupport = true;
  GlobalCEFApp->SetCurrentDir = true;
  GlobalCEFApp->LogFile = u"../Log/webview_debug.log";
  GlobalCEFApp->LogSeverity = LOGSEVERITY_INFO;
  GlobalCEFApp->RemoteDebuggingPort = DebuggingPort;
}

void RegisterCustomSchemes(TCefSchemeRegistrarRef& Registrar) {
  Registrar.AddCustomScheme(u"vexal", CEF_SCHEME_OPTION_STANDARD);
}
