/*
 * Keeps the log state, namely path, minimum severity and open flag, in globals under one mutex.
 * CefLogOpen and CefLogClose set that state, and cef_log appends one stamped line by opening,
 * writing and closing the file for each entry, so no file handle stays open between entries.
 * CustomExceptionHandler sends a caught exception to the debugger output and the log, then may
 * rethrow it.
 */
#include "CefLog.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "CefApplication.h"

namespace {

std::mutex gLogLock;
std::wstring gLogPath;
int gMinSeverity = LOGSEVERITY_INFO;
bool gLogOpen = false;

const char* SeverityName(int severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE: return "VERBOSE";
    case LOGSEVERITY_INFO: return "INFO";
    case LOGSEVERITY_WARNING: return "WARNING";
    case LOGSEVERITY_ERROR: return "ERROR";
    case LOGSEVERITY_FATAL: return "FATAL";
    // Unknown values below VERBOSE print as VERBOSE, all others as ERROR.
    default: return severity < LOGSEVERITY_VERBOSE ? "VERBOSE" : "ERROR";
  }
}

}  // namespace

void CefLogOpen(const std::wstring& absolutePath, int minSeverity) {
  std::lock_guard lock(gLogLock);
  gLogPath = absolutePath;
  // DEFAULT becomes INFO; an empty path or DISABLE leaves the log closed.
  gMinSeverity = minSeverity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : minSeverity;
  gLogOpen = !absolutePath.empty() && gMinSeverity != LOGSEVERITY_DISABLE;
  if (!gLogOpen) return;
  std::error_code ec;
  // A failure to create the parent directories is ignored here and shows up later as _wfopen
  // failing, which drops the entry.
  std::filesystem::create_directories(std::filesystem::path(absolutePath).parent_path(), ec);
}

void CefLogClose() {
  std::lock_guard lock(gLogLock);
  gLogOpen = false;
}

bool CefLogIsOpen() {
  std::lock_guard lock(gLogLock);
  return gLogOpen;
}

void cef_log(const char* /*file*/, int /*line*/, int severity, const char* message) {
  std::lock_guard lock(gLogLock);
  if (!gLogOpen || severity < gMinSeverity) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04u-%02u-%02u %02u:%02u:%02u.%03u %s] ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, SeverityName(severity));
  FILE* f = _wfopen(gLogPath.c_str(), L"ab");
  if (!f) return;
  std::fputs(stamp, f);
  std::fputs(message ? message : "", f);
  std::fputs("\r\n", f);
  std::fclose(f);
}

void CustomExceptionHandler(const AnsiString& place, const std::exception& e) {
  AnsiString text = place + " error : " + e.what();
  OutputDebugStringA(text.c_str());
  cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, text.c_str());
  // A bare throw rethrows the exception being handled, so this must run inside a catch block; with
  // no active exception it ends the program.
  if (GlobalCEFApp && GlobalCEFApp->ReRaiseExceptions) throw;
}
