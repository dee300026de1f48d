/*
 * Each TCefTaskThread runs a Win32 thread that owns a message-only window. PostTask adds to a
 * locked deque and wakes that window with kRunTasks, whose procedure then works through the queue
 * on the thread. Start blocks until the thread has its window and accepts tasks. Stop refuses new
 * tasks, then posts kQuit so the queue is emptied before the loop ends. The free functions map the
 * three engine thread ids to the threads set by CefSetThreads and CefSetRendererThread, all under
 * one global lock.
 */
#include "CefThreads.h"

#include <atomic>

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr char kTaskWindowClass[] = "PelEngineTaskWindow";

std::mutex gThreadsLock;
TCefTaskThread* gUi = nullptr;
TCefTaskThread* gIo = nullptr;
TCefTaskThread* gRenderer = nullptr;

TCefTaskThread* ThreadOf(TCefThreadId id) {
  switch (id) {
    case TID_UI: return gUi;
    case TID_IO: return gIo;
    case TID_RENDERER: return gRenderer;
  }
  return nullptr;
}

void RegisterTaskWindowClass(WNDPROC proc) {
  static std::once_flag once;
  // Every task thread shares this class, which is registered once per process; all threads pass
  // the same TaskWindowProc.
  std::call_once(once, [proc] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kTaskWindowClass;
    RegisterClassA(&wc);
  });
}

}  // namespace

TCefTaskThread::TCefTaskThread(const char* name) : name_(name) {}

TCefTaskThread::~TCefTaskThread() { Stop(); }

void TCefTaskThread::Start() {
  if (thread_) return;
  RegisterTaskWindowClass(&TaskWindowProc);
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &ThreadMain, this, 0, &threadId_);
  // Because of this wait, a PostTask right after Start finds window_ set and accepting_ true
  // instead of being dropped.
  WaitForSingleObject(ready_, INFINITE);
  CloseHandle(ready_);
  ready_ = nullptr;
}

void TCefTaskThread::Stop() {
  if (!thread_) return;
  {
    std::lock_guard lock(lock_);
    accepting_ = false;
  }
  PostMessageA(window_, kQuit, 0, 0);
  CefWaitPumpingSent(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  threadId_ = 0;
}

bool TCefTaskThread::PostTask(std::function<void()> task) {
  std::lock_guard lock(lock_);
  if (!accepting_) return false;
  tasks_.push_back(std::move(task));
  // Only the post that makes the queue non-empty wakes the thread, since one RunTasks call runs
  // tasks until it finds the queue empty.
  if (tasks_.size() == 1) PostMessageA(window_, kRunTasks, 0, 0);
  return true;
}

void TCefTaskThread::RunTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(lock_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so it may post further tasks to this thread without a
    // deadlock.
    task();
  }
}

DWORD WINAPI TCefTaskThread::ThreadMain(void* param) {
  auto* self = static_cast<TCefTaskThread*>(param);
  self->window_ = CreateWindowExA(0, kTaskWindowClass, self->name_, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  // Messages handled inside CreateWindowExA arrive before this pointer is stored, which is why
  // TaskWindowProc tests self for null.
  SetWindowLongPtrA(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  {
    std::lock_guard lock(self->lock_);
    self->accepting_ = true;
  }
  SetEvent(self->ready_);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Runs any tasks still queued after the quit message ended the loop.
  self->RunTasks();
  DestroyWindow(self->window_);
  self->window_ = nullptr;
  return 0;
}

LRESULT CALLBACK TCefTaskThread::TaskWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TCefTaskThread*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self && msg == kRunTasks) {
    self->RunTasks();
    return 0;
  }
  if (self && msg == kQuit) {
    self->RunTasks();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CefSetThreads(TCefTaskThread* ui, TCefTaskThread* io) {
  std::lock_guard lock(gThreadsLock);
  gUi = ui;
  gIo = io;
}

void CefSetRendererThread(TCefTaskThread* renderer) {
  std::lock_guard lock(gThreadsLock);
  gRenderer = renderer;
}

bool CefCurrentlyOn(TCefThreadId id) {
  std::lock_guard lock(gThreadsLock);
  TCefTaskThread* t = ThreadOf(id);
  return t && t->IsCurrent();
}

bool CefPostTask(TCefThreadId id, std::function<void()> task) {
  std::lock_guard lock(gThreadsLock);
  TCefTaskThread* t = ThreadOf(id);
  return t && t->PostTask(std::move(task));
}

bool CefWaitPumpingSent(HANDLE handle, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    // Unsigned subtraction keeps elapsed right across a tick-count wraparound; with timeoutMs 100
    // and 40 elapsed, 60 are left.
    DWORD elapsed = GetTickCount() - start;
    DWORD left = timeoutMs == INFINITE ? INFINITE : (elapsed >= timeoutMs ? 0 : timeoutMs - elapsed);
    DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // answers sent messages
  }
}
