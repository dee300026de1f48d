// twdebuglog: the debug-log library. One export, DebugLog (stdcall, seven arguments), which
// appends one line per call to "twdebuglog.log" in the folder of twdebuglog.dll. Safe to call from
// several threads (and processes) at once. Texts are 8-bit text in code page 936 with their byte
// lengths; an empty text is a pointer to "" with length 0.
#pragma once

#include <cstdint>

#ifdef TWDEBUGLOG_BUILD
#define TWDEBUGLOG_API extern "C" __declspec(dllexport)
#else
#define TWDEBUGLOG_API extern "C" __declspec(dllimport)
#endif

// Returns the number of bytes appended to the log, or 0 when nothing could be written.
TWDEBUGLOG_API int32_t __stdcall DebugLog(int32_t Level, const char* Source, const char* Place,
                                          const char* Message, int32_t SourceLength,
                                          int32_t PlaceLength, int32_t MessageLength);
