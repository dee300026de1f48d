// ChildProcess: starts a program as a child process, optionally under the Win32 debugging API so
// that its debugger output (OUTPUT_DEBUG_STRING_EVENT) is collected with times.
#pragma once

#include <windows.h>

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TDebugString {
  double TimeMs = 0;  // since Start
  std::string Text;   // 8-bit text as the program wrote it
};

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();  // ends a child that still runs and waits for it (bounded)
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts exe with the arguments (each quoted when it holds a blank or is empty) in folder
  // workDir; with inheritHandles the child gets this process's inheritable handles. Throws
  // std::runtime_error when the process cannot be created.
  void Start(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir, bool debug,
             bool inheritHandles = false);

  DWORD ProcessId() const { return processId_; }
  // The exit code once the process has ended within the timeout.
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout);
  void Kill();

  std::vector<TDebugString> DebugStrings() const;
  // Waits until a debug string containing `part` has been collected (from index `from` on).
  bool WaitForDebugString(const std::string& part, std::chrono::milliseconds timeout, size_t from = 0);

 private:
  void DebugLoop(std::string commandLine, std::string workDir, bool inheritHandles);
  void Collect(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info);

  std::chrono::steady_clock::time_point start_;
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
  std::thread debugger_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TDebugString> strings_;
  bool started_ = false;
  bool ended_ = false;
  std::optional<DWORD> exitCode_;
  std::string startError_;
};
