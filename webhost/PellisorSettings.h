// PellisorSettings: the two values that Pellisor reads when it starts, from section [Pellisor] of
// Pellisor.ini beside the program. No key is built in; the key is never logged or traced.
#pragma once

#include <cstdint>

#include "AnsiString.h"

// The text shared with the host; its first 16 bytes, zero-filled, are the AES-128 key of the
// encrypted window handle. Empty when the file gives none.
extern AnsiString HostWindowKey;
// The engine's remote-debugging port; 0 (also for a missing or malformed value) opens none.
extern int32_t DebuggingPort;

AnsiString PellisorIniPath();  // folder of the program + "Pellisor.ini"
void LoadPellisorSettings(const AnsiString& IniPath);
