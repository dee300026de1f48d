/*
 * Starts a child program either directly or, in debug mode, from a dedicated thread that both
 * creates it under the Win32 debugging API and pumps its debug events. In debug mode Start blocks
 * on changed_ until DebugLoop publishes either the new process or a creation error. DebugLoop then
 * stores each 8-bit debug string with its milliseconds since Start, and finally the exit code.
 * mutex_ guards the fields shared with that thread, and changed_ wakes WaitExit and
 * WaitForDebugString. The destructor kills a child that is still running and joins the thread
 * before the handle is closed.
 */
#include "ChildProcess.h"

#include <stdexcept>

namespace {

std::string Quote(const std::string& arg) {
  // An empty argument, or one holding a space, tab or double quote, is wrapped in quotes. For
  // example, a b becomes "a b", and an empty argument becomes a pair of quotes so it still counts
  // as an argument.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  return "\"" + arg + "\"";
}

}  // namespace

TChildProcess::~TChildProcess() {
  if (process_ != nullptr || debugger_.joinable()) {
    // A zero-timeout WaitExit returns empty in both modes while the child is not yet seen to have
    // ended, and only then is it killed.
    if (!WaitExit(std::chrono::milliseconds(0))) {
      Kill();
      WaitExit(std::chrono::seconds(10));
    }
  }
  // The handle is closed only after the join, because DebugLoop waits on and reads the exit code
  // from the same process handle.
  if (debugger_.joinable()) debugger_.join();
  if (process_ != nullptr) CloseHandle(process_);
}

void TChildProcess::Start(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                          bool debug, bool inheritHandles) {
  std::string commandLine = Quote(exe);
  for (const std::string& arg : args) commandLine += " " + Quote(arg);
  // Taken before creation, so every debug string time counts from this moment.
  start_ = std::chrono::steady_clock::now();

  if (!debug) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // exe is passed as the application name, so no search path applies. CreateProcessA may write
    // into its command-line buffer, which is why it gets data() of a local copy. An empty workDir
    // leaves the child in this process's current folder.
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi))
      throw std::runtime_error("CreateProcess " + exe + " failed (error " + std::to_string(GetLastError()) + ")");
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    processId_ = pi.dwProcessId;
    return;
  }

  // A debugger's events go to the thread that created the process, so that thread does both.
  debugger_ = std::thread(
      [this, commandLine, workDir, inheritHandles] { DebugLoop(commandLine, workDir, inheritHandles); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_ || !startError_.empty(); });
  if (!startError_.empty()) {
    // Joining before the throw leaves debugger_ unjoinable and process_ null, so the destructor
    // then has nothing to wait for or close.
    lock.unlock();
    debugger_.join();
    throw std::runtime_error(startError_);
  }
}

// Debugger thread: runs until the child has ended.
void TChildProcess::DebugLoop(std::string commandLine, std::string workDir, bool inheritHandles) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no application name, the first token of the command line names the program.
  // DEBUG_ONLY_THIS_PROCESS leaves the child's own children undebugged.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    std::lock_guard lock(mutex_);
    startError_ = "CreateProcess " + commandLine + " failed (error " + std::to_string(GetLastError()) + ")";
    changed_.notify_all();
    return;
  }
  CloseHandle(pi.hThread);
  {
    std::lock_guard lock(mutex_);
    process_ = pi.hProcess;
    processId_ = pi.dwProcessId;
    started_ = true;
  }
  changed_.notify_all();

  bool firstBreakpoint = true;
  for (;;) {
    DEBUG_EVENT event{};
    // The 200 ms timeout lets the loop notice a process that has ended.
    if (!WaitForDebugEvent(&event, 200)) {
      // A debuggee that ended without a last event (it should not) must not keep us here.
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
      continue;
    }
    DWORD status = DBG_CONTINUE;
    bool exited = false;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugging API hands the image file handle to the debugger, which must close it.
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        Collect(pi.hProcess, event.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is ours to swallow; every other exception is the
        // program's own to handle.
        if (firstBreakpoint && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
          firstBreakpoint = false;
        } else {
          // The program's own handlers then get the exception, as they would without a debugger.
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exited = event.dwProcessId == pi.dwProcessId;
        break;
      default:
        break;
    }
    // Every event must be continued, or the debuggee's threads stay suspended.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (exited) break;
  }
  // Waiting up to 10 s lets the process object finish, so the exit code read next is final.
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::lock_guard lock(mutex_);
  ended_ = true;
  exitCode_ = code;
  changed_.notify_all();
}

void TChildProcess::Collect(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  if (info.fUnicode || info.nDebugStringLength == 0) return;
  // nDebugStringLength counts the terminator: "hi" arrives as 3 bytes and is trimmed back to 2.
  std::string text(info.nDebugStringLength, '\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &got)) return;
  text.resize(got);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  std::lock_guard lock(mutex_);
  strings_.push_back({ms, std::move(text)});
  changed_.notify_all();
}

std::optional<DWORD> TChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  // In debug mode, the result is exitCode_ even after a timeout, and it stays empty until
  // DebugLoop sets ended_.
  if (debugger_.joinable() || started_) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return ended_; });
    return exitCode_;
  }
  if (process_ == nullptr) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void TChildProcess::Kill() {
  std::lock_guard lock(mutex_);
  if (process_ != nullptr) TerminateProcess(process_, 1);
}

std::vector<TDebugString> TChildProcess::DebugStrings() const {
  std::lock_guard lock(mutex_);
  return strings_;
}

bool TChildProcess::WaitForDebugString(const std::string& part, std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock lock(mutex_);
  // The predicate also stops on ended_, so the second pass decides the result: if the child ended
  // without a match, the call returns false at once.
  return changed_.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < strings_.size(); ++i)
      if (strings_[i].Text.find(part) != std::string::npos) return true;
    return ended_;
  }) && [&] {
    for (size_t i = from; i < strings_.size(); ++i)
      if (strings_[i].Text.find(part) != std::string::npos) return true;
    return false;
  }();
}
