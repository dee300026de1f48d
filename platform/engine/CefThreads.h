// CefThreads: the engine's UI, IO and renderer threads, each a Win32 thread with a message loop of its own
// and a queue of tasks served in order. The UI thread raises the browser events and owns the
// browsers' windows; the IO thread runs the request-header event, the resource handlers and the
// loaders. Tasks posted before a thread starts or after it stopped are dropped.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "CefTypes.h"

class TCefTaskThread {
 public:
  explicit TCefTaskThread(const char* name);
  TCefTaskThread(const TCefTaskThread&) = delete;
  TCefTaskThread& operator=(const TCefTaskThread&) = delete;
  ~TCefTaskThread();

  // Starts the thread and returns once its message loop runs.
  void Start();
  // Runs the queued tasks, then ends the loop and waits for the thread. While waiting, the caller
  // still answers messages sent to its own windows, so a window of this thread may talk to it.
  void Stop();
  bool PostTask(std::function<void()> task);
  bool IsCurrent() const { return GetCurrentThreadId() == threadId_; }
  DWORD ThreadId() const { return threadId_; }
  HWND TaskWindow() const { return window_; }

 private:
  static DWORD WINAPI ThreadMain(void* self);
  static LRESULT CALLBACK TaskWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void RunTasks();

  const char* name_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  HANDLE ready_ = nullptr;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  bool accepting_ = false;
};

// True when the calling thread is the engine's thread id.
bool CefCurrentlyOn(TCefThreadId id);
// Queues task on the engine's thread id; False when the engine does not run.
bool CefPostTask(TCefThreadId id, std::function<void()> task);

// Used by the engine's start-up and shutdown.
void CefSetThreads(TCefTaskThread* ui, TCefTaskThread* io);
void CefSetRendererThread(TCefTaskThread* renderer);

// Waits for handle while answering messages sent to the calling thread's windows; False when
// timeoutMs ran out first.
bool CefWaitPumpingSent(HANDLE handle, DWORD timeoutMs);
