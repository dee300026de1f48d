// UnitDebugLog: the program's one sink for caught exceptions, the debug-log library's DebugLog.
#pragma once

#include <cstdint>

#include "AnsiString.h"

// Level 0 marks an error. Forwards the three texts with their byte lengths; returns DebugLog's
// result. No lock: DebugLog itself accepts calls from several threads.
int32_t WriteDebugLog(int32_t Level, const AnsiString& Source, const AnsiString& Place, const AnsiString& Message);
