// CefLog: the engine's own log file and the component layer's exception reporter.
//
// The log is open only while the engine runs (between a successful StartMainProcess and the
// shutdown); entries written at other times are dropped. Each entry is one line:
//   [YYYY-MM-DD hh:mm:ss.mmm SEVERITY] text
// with the text's bytes unchanged. Entries below the configured severity are dropped. Any thread.
#pragma once

#include <exception>
#include <string>

#include "AnsiString.h"
#include "CefTypes.h"

// Writes one entry; file and line name the caller's source place and are not written.
void cef_log(const char* file, int line, int severity, const char* message);

// Reports an exception caught at place: "<place> error : <message>" to the debugger output and, at
// error severity, to the engine log. Call it inside the catch block: when GlobalCEFApp has
// ReRaiseExceptions on, it raises the caught exception again.
void CustomExceptionHandler(const AnsiString& place, const std::exception& e);

// Used by the engine's start-up and shutdown.
void CefLogOpen(const std::wstring& absolutePath, int minSeverity);
void CefLogClose();
bool CefLogIsOpen();
