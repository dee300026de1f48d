#include "twdebuglog.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

SRWLOCK gLock = SRWLOCK_INIT;
HMODULE gModule = nullptr;

std::string LogPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(gModule, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "twdebuglog.log";
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1) + "twdebuglog.log";
}

// Line breaks inside a text would split an entry; they are written as \r and \n.
void AppendField(std::string& line, const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return;
  for (char c : std::string_view(text, static_cast<size_t>(length))) {
    if (c == '\r') line += "\\r";
    else if (c == '\n') line += "\\n";
    else line += c;
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// Runs on any thread of the caller; the lock keeps one process's lines whole and in order, and the
// append-only handle keeps lines of several processes from overwriting each other.
TWDEBUGLOG_API int32_t __stdcall DebugLog(int32_t Level, const char* Source, const char* Place,
                                          const char* Message, int32_t SourceLength,
                                          int32_t PlaceLength, int32_t MessageLength) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char head[96];
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u pid %lu tid %lu level %d | ",
                t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                GetCurrentProcessId(), GetCurrentThreadId(), static_cast<int>(Level));
  std::string line = head;
  AppendField(line, Source, SourceLength);
  line += " | ";
  AppendField(line, Place, PlaceLength);
  line += " | ";
  AppendField(line, Message, MessageLength);
  line += "\r\n";

  AcquireSRWLockExclusive(&gLock);
  DWORD written = 0;
  HANDLE file = CreateFileA(LogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  ReleaseSRWLockExclusive(&gLock);
  return static_cast<int32_t>(written);
}
