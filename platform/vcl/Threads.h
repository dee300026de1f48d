// Threads: worker threads and locks.
//
// TThread  derive and override Execute; construct, then Start() (a base constructor cannot start
//          the thread: Execute would run before the derived object exists; a final class may call
//          Start() at the end of its own constructor). FreeOnTerminate frees the object when
//          Execute has returned. Synchronize(fn) runs fn on the main thread while the caller
//          waits: the call is queued, a message posted to the module's hidden utility window wakes
//          the main thread, and the main thread runs queued calls when it handles that message or
//          goes idle, also inside modal loops such as an open message box. An exception raised by
//          fn is raised again in the calling thread.
// TCriticalSection  Enter/Leave (Acquire/Release), lock/unlock for std::lock_guard, and Guard.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "Controls.h"

// The main thread: the one that started the module (loaded the DLL, or ran the program).
extern DWORD MainThreadID;

// Runs every queued synchronized call; main thread only. Returns whether one ran.
bool CheckSynchronize() noexcept;

class TThread : public TObject {
 public:
  TThread();
  // A thread that has not ended is told to terminate and awaited (never for FreeOnTerminate).
  ~TThread() override;

  void Start();
  void Terminate() noexcept { terminated_ = true; }
  bool Terminated() const noexcept { return terminated_; }
  bool FreeOnTerminate() const noexcept { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool value) noexcept { freeOnTerminate_ = value; }
  bool Finished() const noexcept { return finished_; }
  // Waits until Execute has returned; returns ReturnValue. Not for FreeOnTerminate threads.
  int WaitFor();
  DWORD ThreadID() const noexcept { return threadId_; }
  HANDLE Handle() const noexcept { return handle_; }

  // From any thread; on the main thread fn runs at once.
  static void Synchronize(const std::function<void()>& fn);

  // Runs on the main thread (through Synchronize) after Execute has returned.
  TNotifyEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  int ReturnValue = 0;

 private:
  static DWORD WINAPI ThreadProc(void* self);

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool freeOnTerminate_ = false;
  bool started_ = false;
  HANDLE handle_ = nullptr;
  DWORD threadId_ = 0;
};

class TCriticalSection {
 public:
  TCriticalSection() { InitializeCriticalSection(&section_); }
  ~TCriticalSection() { DeleteCriticalSection(&section_); }
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() noexcept { EnterCriticalSection(&section_); }
  void Leave() noexcept { LeaveCriticalSection(&section_); }
  void Acquire() noexcept { Enter(); }
  void Release() noexcept { Leave(); }
  void lock() noexcept { Enter(); }
  void unlock() noexcept { Leave(); }

  class Guard {
   public:
    explicit Guard(TCriticalSection& section) noexcept : section_(section) { section_.Enter(); }
    ~Guard() { section_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TCriticalSection& section_;
  };

 private:
  CRITICAL_SECTION section_;
};
