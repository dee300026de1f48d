/*
 * Sets up the engine's global application and its scheme, carries native_function calls from a
 * renderer script context to the browser side and reads them back there, and maps "vexal" URLs to
 * RCDATA resources. InitGlobalCEFApp hooks RegisterNativeFunction and RegisterCustomSchemes into
 * the engine. Execute fills one list entry per script argument and ParseNativeMessage reads the
 * same entries back as Variants, so the two must agree on the value kinds. LoadUrlResource builds
 * its resource name with UrlToResourceName and its extension with PathExtension, which ends in
 * CleanExtension.
 */
#include "UnitCEFNativeMsg.h"

#include <windows.h>

#include "CefApplication.h"
#include "CefBrowser.h"
#include "CefResourceHandler.h"
#include "CefValues.h"
#include "Classes.h"
#include "CodePage.h"
#include "PellisorSettings.h"
#include "Streams.h"
#include "WideString.h"

void InitGlobalCEFApp() {
  GlobalCEFApp = std::make_unique<TCefApplication>();
  GlobalCEFApp->OnContextCreated = RegisterNativeFunction;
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
  // As a standard scheme its URLs are parsed into host and path, the parts LoadUrlResource builds
  // resource names from.
  Registrar.AddCustomScheme(u"vexal", CEF_SCHEME_OPTION_STANDARD);
}

// ---- JavaScript bridge

void RegisterNativeFunction(const ICefBrowserRef&, const ICefFrameRef&, const ICefv8ContextRef& context) {
  auto handler = std::make_shared<TMyV8Handler>();
  ICefv8ValueRef function = ICefv8Value::CreateFunction(u"native_function", handler);
  // No attributes: a page may replace or delete the function.
  context->GetGlobal()->SetValueByKey(u"native_function", function, V8_PROPERTY_ATTRIBUTE_NONE);
}

bool TMyV8Handler::Execute(const ustring& name, const ICefv8ValueRef&, const TCefv8ValueArray& arguments,
                           ICefv8ValueRef&, ustring&) {
  const AnsiString name8 = WideToAnsi(name);
  // An empty name declines the call and sends nothing.
  if (name8.IsEmpty()) return false;
  ICefProcessMessageRef message = ICefProcessMessage::New(AnsiToWide(name8));
  if (!arguments.empty()) {
    ICefListValueRef list = message->GetArgumentList();
    // Sized to the argument count so that entry i stays argument i; an argument of another kind
    // (undefined, null, object, array, function) leaves its entry without a value, which
    // ParseNativeMessage skips.
    list->SetSize(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      const ICefv8ValueRef& value = arguments[i];
      if (!value) continue;
      if (value->IsString())
        list->SetString(i, value->GetStringValue());
      else if (value->IsBool())
        list->SetBool(i, value->GetBoolValue());
      else if (value->IsInt())
        list->SetInt(i, value->GetIntValue());
      else if (value->IsDouble())
        list->SetDouble(i, value->GetDoubleValue());
      else if (value->IsDate())
        list->SetDouble(i, CefTimeToDateTime(value->GetDateValue()));
    }
  }
  // The bridge assumes a browser with a main frame; without one the call is simply dropped.
  ICefv8ContextRef context = ICefv8Context::Current();
  ICefBrowserRef browser = context ? context->GetBrowser() : nullptr;
  ICefFrameRef mainFrame = browser ? browser->GetMainFrame() : nullptr;
  if (mainFrame) mainFrame->SendProcessMessage(PID_BROWSER, message);
  return true;
}

bool ParseNativeMessage(const ICefProcessMessageRef& Message, Variant& Command, std::vector<Variant>& Arguments) {
  if (!Message) return false;
  const ustring name = Message->GetName();
  if (name.empty() || name != u"native_function") return false;
  ICefListValueRef list = Message->GetArgumentList();
  const size_t count = list ? list->GetSize() : 0;
  if (count == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    Variant value;
    switch (list->GetType(i)) {
      case VTYPE_BOOL:
        value = Variant(list->GetBool(i));
        break;
      case VTYPE_INT:
        value = Variant(static_cast<int32_t>(list->GetInt(i)));
        break;
      case VTYPE_DOUBLE:
        value = Variant(list->GetDouble(i));
        break;
      case VTYPE_STRING:
        value = Variant(WideString(list->GetString(i)));
        break;
      default:
        // The target keeps whatever the caller put there.
        continue;  // no value: nothing written
    }
    if (i == 0) {
      Command = value;
    } else {
      // Arguments is never resized, so the caller's size is the limit: with four entries and
      // Arguments of size 2, entries 1 and 2 are written and entry 3 ends the loop, still
      // returning true.
      if (i - 1 >= Arguments.size()) break;
      Arguments[i - 1] = value;
    }
  }
  return true;
}

// ---- resources

AnsiString UrlToResourceName(const AnsiString& Text) {
  std::string s(Text.View());
  if (!s.empty() && s.back() == '/') s.pop_back();
  std::erase(s, ':');
  std::string once;
  for (size_t i = 0; i < s.size(); ++i) {
    once += s[i];
    // Example: "a///b" becomes "a//b", since only the second slash of each pair is skipped. With
    // host "www" and path "/index.html/", "www/index.html/" ends as "WWW_INDEX_HTML".
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') ++i;  // "//" -> "/", not scanned again
  }
  for (char& c : once) {
    if (c == '/' || c == '.' || c == '-') c = '_';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return AnsiString(std::string_view(once));
}

AnsiString CleanExtension(const AnsiString& Ext) {
  if (Ext.IsEmpty() || Ext[0] != '.') return Ext;
  const std::string_view text = Ext.View();
  const size_t question = text.find('?');
  // Example: ".png?v=2" finds "?" at 4, and substr(1, 3) gives "png".
  if (question == std::string_view::npos) return AnsiString(text.substr(1));
  return AnsiString(text.substr(1, question - 1));
}

AnsiString PathExtension(const ustring& Path) {
  const AnsiString path = WideToAnsi(Path);
  if (path.IsEmpty()) return AnsiString();
  // The last ".", "\" or ":" that is a character of its own, not the trail byte of a double-byte one.
  const std::string_view text = path.View();
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A trail byte can have the value of "\", so skipping it keeps it from being taken for a
    // separator.
    if (IsDBCSLeadByte(c) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (c == '.' || c == '\\' || c == ':') last = i;
  }
  // Example: "/lib/x.js" gives "js"; "/a.b\c" gives nothing, because "\" is the last separator
  // found.
  if (last == std::string_view::npos || text[last] != '.') return AnsiString();
  return CleanExtension(AnsiString(text.substr(last)));
}

bool LoadUrlResource(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext) {
  // Set before any check, so Ext holds the extension even when false is returned.
  Ext = PathExtension(Parts.path);
  if (Parts.path.empty()) return false;
  const AnsiString name = UrlToResourceName(WideToAnsi(Parts.host + Parts.path));
  if (name.IsEmpty()) return false;

  // Loaded on every call and never released: a library stays loaded once loaded.
  HMODULE module = LoadLibraryA("HmRes.dll");
  // HMLRes.dll is tried only when HmRes.dll cannot be loaded, not when it lacks the resource; with
  // neither, FindResourceA is given a null module and searches the program's own image.
  if (module == nullptr) module = LoadLibraryA("HMLRes.dll");
  // Looked up first so that a missing resource returns false before Stream is touched.
  if (FindResourceA(module, name.c_str(), reinterpret_cast<LPCSTR>(RT_RCDATA)) == nullptr) return false;
  TResourceStream resource(module, name, reinterpret_cast<const char*>(RT_RCDATA));
  resource.SetPosition(0);
  Stream.LoadFromStream(resource);
  return true;
}
