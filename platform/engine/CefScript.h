// CefScript: the engine's tiny script language, just enough for pages and hosts that call global
// functions with literal arguments. It is not a general-purpose language.
//
//   script     := statement { (";" | line break) statement }     empty statements are allowed
//   statement  := call
//   call       := name "(" [ expression { "," expression } [","] ] ")"
//               | "window" "." name "(" ... ")"
//   expression := string | number | "-" number | "+" number | "true" | "false" | "null" | "undefined"
//               | "NaN" | "Infinity" | "new" "Date" "(" number "," number { "," number } ")"
//               | "{" "}" | "[" "]" | "function" [name] "(" [names] ")" "{" "}" | call
//
// Strings take single or double quotes and the usual escapes (\n \r \t \b \f \v \0 \xHH \uHHHH
// \u{H...}, a backslash before a line break continues the line). A number that is an integer in the
// signed 32-bit range is an int, any other number a double. A date's arguments are year, month
// (0 = January), day, hours, minutes, seconds, milliseconds; fields out of range carry over.
// Comments (// and /* */) are skipped.
//
// A call looks the name up on the context's global object and calls the function's handler with
// the global object as receiver; the call's value is the handler's result. A syntax error runs
// nothing of the script; an unknown name, a call of something that is no function or an exception
// raised by a handler stops the script there. Each is written to the engine log as
//   "<script url>:<line>: Uncaught <kind>: <text>".
#pragma once

#include "CefTypes.h"
#include "CefV8.h"

// Runs code in context on the renderer thread. False when the script stopped before its end.
bool CefRunScript(const ICefv8ContextRef& context, const ustring& code, const ustring& scriptUrl, int startLine);

// The text of value as the language converts it to a string.
ustring CefScriptToString(const ICefv8ValueRef& value);
