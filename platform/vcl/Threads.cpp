/*
 * Runs worker threads and carries calls from them onto the main thread. Synchronize queues a
 * SyncCall that lives on the caller's stack, signals SyncEvent, and wakes the main thread with
 * WM_VCL_SYNC on the sync window, or with a thread message when there is no such window.
 * CheckSynchronize then takes each queued call, runs it, stores any exception and sets the call's
 * done event; the caller, waiting on that event, then raises the exception again. ThreadProc runs
 * Execute, then OnTerminate through Synchronize, and only then marks the thread finished.
 */
#include "Threads.h"

#include <deque>
#include <exception>
#include <mutex>

#include "Forms.h"
#include "VclModule.h"

DWORD MainThreadID = 0;

namespace {

// Before the module's application object, which may already need MainThreadID.
struct MainThreadInit {
  MainThreadInit() { MainThreadID = GetCurrentThreadId(); }
};
__attribute__((init_priority(150))) MainThreadInit mainThreadInit;

constexpr UINT WM_VCL_SYNC = WM_USER + 1;

struct SyncCall {
  const std::function<void()>* fn;
  std::exception_ptr error;
  HANDLE done;
};

std::mutex syncLock;
std::deque<SyncCall*> syncQueue;
HWND syncWindow = nullptr;

// Set whenever a call is queued: WaitFor on the main thread watches it.
HANDLE SyncEvent() {
  // Auto-reset, so each wait consumes one signal. CheckSynchronize drains the whole queue, so
  // several calls signalled together are served by one wake.
  static HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

vcl_detail::TUtilHandler& SyncHandler() {
  static vcl_detail::TUtilHandler handler = [](TMessage& message) {
    if (message.Msg != WM_VCL_SYNC) return false;
    CheckSynchronize();
    return true;
  };
  return handler;
}

}  // namespace

void vcl_detail::EnsureSyncWindow() noexcept {
  // Only the main thread makes the window, because a window's messages are dispatched on the
  // thread that created it. A failure leaves syncWindow null, and Synchronize then falls back to a
  // thread message.
  if (syncWindow || GetCurrentThreadId() != MainThreadID) return;
  try {
    syncWindow = AllocateHWnd(&SyncHandler());
  } catch (...) {
  }
}

bool CheckSynchronize() noexcept {
  if (GetCurrentThreadId() != MainThreadID) return false;
  bool ran = false;
  while (true) {
    SyncCall* call;
    {
      // The lock covers only the pop, so fn runs unlocked and workers can keep queueing meanwhile.
      std::lock_guard<std::mutex> guard(syncLock);
      if (syncQueue.empty()) break;
      call = syncQueue.front();
      syncQueue.pop_front();
    }
    try {
      (*call->fn)();
    } catch (...) {
      call->error = std::current_exception();
    }
    // Once done is set, the caller may return and its stack-held call is gone, so call must not be
    // touched after this.
    SetEvent(call->done);
    ran = true;
  }
  return ran;
}

void TThread::Synchronize(const std::function<void()>& fn) {
  if (GetCurrentThreadId() == MainThreadID) {
    fn();
    return;
  }
  // Manual-reset, so the signal stays set until the wait below sees it. That wait also keeps this
  // stack-held call alive while it is queued.
  SyncCall call{&fn, nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (!call.done) throw EOutOfMemory();
  {
    std::lock_guard<std::mutex> guard(syncLock);
    syncQueue.push_back(&call);
  }
  SetEvent(SyncEvent());
  if (!syncWindow || !PostMessageA(syncWindow, WM_VCL_SYNC, 0, 0))
    PostThreadMessageA(MainThreadID, WM_NULL, 0, 0);  // served when the main thread goes idle
  WaitForSingleObject(call.done, INFINITE);
  CloseHandle(call.done);
  if (call.error) std::rethrow_exception(call.error);
}

TThread::TThread() = default;

TThread::~TThread() {
  // A thread that deletes itself must not wait on its own handle, which never signals while the
  // thread runs.
  if (started_ && !finished_ && GetCurrentThreadId() != threadId_) {
    Terminate();
    WaitFor();
  }
  if (handle_) CloseHandle(handle_);
}

void TThread::Start() {
  if (started_) throw EInvalidOperation("Cannot call Start on a running or suspended thread");
  vcl_detail::EnsureSyncWindow();
  // Set before CreateThread so that a second Start throws. It is cleared again on failure so that
  // Start can be retried.
  started_ = true;
  handle_ = CreateThread(nullptr, 0, &ThreadProc, this, 0, &threadId_);
  if (!handle_) {
    started_ = false;
    throw EInvalidOperation("Thread creation error");
  }
}

DWORD WINAPI TThread::ThreadProc(void* self) {
  auto* thread = static_cast<TThread*>(self);
  try {
    thread->Execute();
  } catch (...) {
    // An exception that ends Execute ends the thread; nobody is there to report it to.
  }
  if (thread->OnTerminate) {
    try {
      Synchronize([thread] { thread->OnTerminate(thread); });
    } catch (...) {
    }
  }
  // This is read before finished_ is set: once finished_ is true, the destructor no longer waits
  // and another thread may free the object.
  const bool freeIt = thread->freeOnTerminate_;
  thread->finished_ = true;
  if (freeIt) delete thread;
  return 0;
}

int TThread::WaitFor() {
  // A thread that was never started, or whose creation failed, has no handle, so ReturnValue is
  // returned at once.
  if (!handle_) return ReturnValue;
  if (GetCurrentThreadId() == MainThreadID) {
    // The thread may be waiting in Synchronize: serve it meanwhile.
    HANDLE handles[2] = {handle_, SyncEvent()};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) CheckSynchronize();
  } else {
    WaitForSingleObject(handle_, INFINITE);
  }
  return ReturnValue;
}
