// CefTypes: the plain types, constants and counted-reference aliases of the engine stand-in.
//
// Conventions of the whole engine interface:
// - Engine objects (browser, frame, request, response, callbacks, handlers) are C++ classes held by
//   std::shared_ptr; the aliases below (ICefBrowserRef, ...) name those counted references. An
//   object lives while anyone holds a reference; the engine drops its own when it is done.
// - Wide text at the engine's interface is UTF-16 in std::u16string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ICefBrowser;
class ICefFrame;
class ICefRequest;
class ICefResponse;
class ICefPostData;
class ICefPostDataElement;
class ICefStringMultimap;
class ICefCallback;
class ICefRequestCallback;
class ICefJsDialogCallback;
class ICefMenuModel;
class ICefContextMenuParams;
class ICefProcessMessage;
class ICefListValue;
class ICefDictionaryValue;
class ICefClient;
class ICefv8Context;
class ICefRequestContext;
class TCefResourceHandlerOwn;

using ICefBrowserRef = std::shared_ptr<ICefBrowser>;
using ICefFrameRef = std::shared_ptr<ICefFrame>;
using ICefRequestRef = std::shared_ptr<ICefRequest>;
using ICefResponseRef = std::shared_ptr<ICefResponse>;
using ICefPostDataRef = std::shared_ptr<ICefPostData>;
using ICefPostDataElementRef = std::shared_ptr<ICefPostDataElement>;
using ICefStringMultimapRef = std::shared_ptr<ICefStringMultimap>;
using ICefCallbackRef = std::shared_ptr<ICefCallback>;
using ICefRequestCallbackRef = std::shared_ptr<ICefRequestCallback>;
using ICefJsDialogCallbackRef = std::shared_ptr<ICefJsDialogCallback>;
using ICefMenuModelRef = std::shared_ptr<ICefMenuModel>;
using ICefContextMenuParamsRef = std::shared_ptr<ICefContextMenuParams>;
using ICefProcessMessageRef = std::shared_ptr<ICefProcessMessage>;
using ICefListValueRef = std::shared_ptr<ICefListValue>;
using ICefDictionaryValueRef = std::shared_ptr<ICefDictionaryValue>;
using ICefClientRef = std::shared_ptr<ICefClient>;
using ICefv8ContextRef = std::shared_ptr<ICefv8Context>;
using ICefRequestContextRef = std::shared_ptr<ICefRequestContext>;

using ustring = std::u16string;

// The ten parts of a URL as the engine's parser gives them.
struct TUrlParts {
  ustring spec;
  ustring scheme;
  ustring username;
  ustring password;
  ustring host;
  ustring port;
  ustring origin;
  ustring path;
  ustring query;
  ustring fragment;
};

// Threads of the engine, for CefCurrentlyOn and CefPostTask. The renderer thread runs the page
// scripts and their handlers (the engine's renderer, which here is a thread of the program).
enum TCefThreadId { TID_UI = 0, TID_IO = 1, TID_RENDERER = 2 };

enum TCefCloseBrowserAction { cbaClose = 0, cbaDelay = 1, cbaCancel = 2 };

enum TCefReturnValue { RV_CANCEL = 0, RV_CONTINUE = 1, RV_CONTINUE_ASYNC = 2 };

enum TCefWindowOpenDisposition {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB = 1,
  WOD_SINGLETON_TAB = 2,
  WOD_NEW_FOREGROUND_TAB = 3,
  WOD_NEW_BACKGROUND_TAB = 4,
  WOD_NEW_POPUP = 5,
  WOD_NEW_WINDOW = 6,
  WOD_SAVE_TO_DISK = 7,
  WOD_OFF_THE_RECORD = 8,
  WOD_IGNORE_ACTION = 9,
};

using TCefJsDialogType = int32_t;
inline constexpr TCefJsDialogType JSDIALOGTYPE_ALERT = 0;
inline constexpr TCefJsDialogType JSDIALOGTYPE_CONFIRM = 1;
inline constexpr TCefJsDialogType JSDIALOGTYPE_PROMPT = 2;

enum TCefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

// How a navigation came about, in the engine's numbering: the application's own load of a URL, a
// page's link or window.open, an iframe of a page, a reload.
enum TCefTransitionType { TT_LINK = 0, TT_EXPLICIT = 1, TT_AUTO_SUBFRAME = 3, TT_RELOAD = 8 };

// Severities of the engine log; LOGSEVERITY_DEFAULT means the information level.
inline constexpr int LOGSEVERITY_DEFAULT = 0;
inline constexpr int LOGSEVERITY_VERBOSE = 1;
inline constexpr int LOGSEVERITY_INFO = 2;
inline constexpr int LOGSEVERITY_WARNING = 3;
inline constexpr int LOGSEVERITY_ERROR = 4;
inline constexpr int LOGSEVERITY_FATAL = 5;
inline constexpr int LOGSEVERITY_DISABLE = 99;

// Options of a custom scheme, as bits.
inline constexpr int CEF_SCHEME_OPTION_NONE = 0;
inline constexpr int CEF_SCHEME_OPTION_STANDARD = 1;
inline constexpr int CEF_SCHEME_OPTION_LOCAL = 2;
inline constexpr int CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 4;
inline constexpr int CEF_SCHEME_OPTION_SECURE = 8;
inline constexpr int CEF_SCHEME_OPTION_CORS_ENABLED = 16;
inline constexpr int CEF_SCHEME_OPTION_CSP_BYPASSING = 32;
inline constexpr int CEF_SCHEME_OPTION_FETCH_ENABLED = 64;

// Post-data element types.
enum TCefPostDataElementType { PDE_TYPE_EMPTY = 0, PDE_TYPE_BYTES = 1, PDE_TYPE_FILE = 2 };

// Cookie attributes.
enum TCefCookieSameSite {
  CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0,
  CEF_COOKIE_SAME_SITE_NO_RESTRICTION = 1,
  CEF_COOKIE_SAME_SITE_LAX_MODE = 2,
  CEF_COOKIE_SAME_SITE_STRICT_MODE = 3,
};
using TCefCookiePriority = int32_t;
inline constexpr TCefCookiePriority CEF_COOKIE_PRIORITY_LOW = -1;
inline constexpr TCefCookiePriority CEF_COOKIE_PRIORITY_MEDIUM = 0;
inline constexpr TCefCookiePriority CEF_COOKIE_PRIORITY_HIGH = 1;

// Load error codes that the engine reports (negative, as the network layer numbers them).
enum TCefErrorCode {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_TIMED_OUT = -7,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INVALID_URL = -300,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_INVALID_RESPONSE = -320,
  ERR_EMPTY_RESPONSE = -324,
};

// Date-time as the engine's cookie interface carries it: days since 30 December 1899, with the
// time of day as the fraction (local time).
using TDateTime = double;

// Settings records handed to popup events; the stand-in keeps them as plain data.
struct TCefPopupFeatures {
  int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
  int menuBarVisible = 1, statusBarVisible = 1, toolBarVisible = 1, scrollbarsVisible = 1;
};
struct TCefWindowInfo {
  void* parent_window = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t style = 0;
};
struct TCefBrowserSettings {
  int size = 0;
};
