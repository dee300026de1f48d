// UnitCEFNativeMsg: set-up of the engine's global application object, the renderer half of the
// JavaScript bridge (native_function), and the lookup of "vexal" URLs in the resource libraries.
#pragma once

#include <vector>

#include "AnsiString.h"
#include "CefTypes.h"
#include "CefV8.h"
#include "Variant.h"

class TCefSchemeRegistrarRef;
class TMemoryStream;

// Creates GlobalCEFApp with the program's engine settings and its two handlers.
void InitGlobalCEFApp();
// Registers "vexal" as a standard scheme; called by the engine while it starts each process.
void RegisterCustomSchemes(TCefSchemeRegistrarRef& Registrar);

// ---- JavaScript bridge, renderer half (engine renderer thread)

// Installs the global function native_function in a new script context.
void RegisterNativeFunction(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                            const ICefv8ContextRef& context);

// Turns each native_function call into the process message "native_function" with one typed
// entry per argument, sent from the main frame to the browser side. The call returns undefined.
class TMyV8Handler : public TCefv8HandlerOwn {
 public:
  bool Execute(const ustring& name, const ICefv8ValueRef& object, const TCefv8ValueArray& arguments,
               ICefv8ValueRef& retval, ustring& exception) override;
};

// Browser half: reads entry 0 of a "native_function" message into Command and entry i >= 1 into
// Arguments[i - 1] (an entry without a Boolean, integer, double or string value writes nothing;
// reading stops at the end of Arguments). False for another message or an empty argument list.
bool ParseNativeMessage(const ICefProcessMessageRef& Message, Variant& Command, std::vector<Variant>& Arguments);

// ---- resources of the "vexal" scheme (any thread)

// Host followed by path to a resource name: one trailing "/" dropped, ":" removed, "//" made "/"
// once from left to right, "/", "." and "-" made "_", a-z upper-cased.
AnsiString UrlToResourceName(const AnsiString& Text);
// ".ext?query" to "ext"; a text that does not start with "." comes back unchanged.
AnsiString CleanExtension(const AnsiString& Ext);
// The extension of a URL path: after its last "." unless a "\" or ":" comes later ("/" is no
// separator), then CleanExtension.
AnsiString PathExtension(const ustring& Path);
// Copies the RT_RCDATA resource named after Parts' host and path from HmRes.dll (else HMLRes.dll)
// into Stream. Ext is always set to the path's extension. False when there is no such resource;
// Stream then stays as it was.
bool LoadUrlResource(TUrlParts Parts, TMemoryStream& Stream, AnsiString& Ext);
