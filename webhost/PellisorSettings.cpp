/*
 * Loads HostWindowKey and DebuggingPort from section [Pellisor] of the ini file beside the
 * executable into process-wide globals.
 */
#include "PellisorSettings.h"

#include <windows.h>

#include "SysUtils.h"

AnsiString HostWindowKey;
int32_t DebuggingPort = 0;

AnsiString PellisorIniPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string_view full(path, n);
  // Keeps the trailing slash; without one, npos + 1 wraps to 0, leaving just the file name.
  return AnsiString(full.substr(0, full.find_last_of("\\/") + 1)) + "Pellisor.ini";
}

void LoadPellisorSettings(const AnsiString& IniPath) {
  char text[256] = {};
  GetPrivateProfileStringA("Pellisor", "HostWindowKey", "", text, sizeof text, IniPath.c_str());
  HostWindowKey = AnsiString(text);
  GetPrivateProfileStringA("Pellisor", "DebuggingPort", "0", text, sizeof text, IniPath.c_str());
  int port = 0;
  // Text that is not an integer, such as "abc", leaves the port at 0.
  DebuggingPort = TryStrToInt(AnsiString(text), port) ? port : 0;
}
