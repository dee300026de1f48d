/*
 * Runs a host window on a thread of its own. The constructor starts the thread and waits up to 10
 * s for it to try creating the window, throwing when no handle came. The thread pumps messages
 * until WM_DESTROY quits its loop; the destructor posts WM_CLOSE and joins.
 */
#include "HostWindow.h"

#include <stdexcept>

namespace {

constexpr char kClassName[] = "HostSimWindow";

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    // Each window has its own thread, so quitting ends only that window's loop.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

THostWindow::THostWindow(int clientWidth, int clientHeight) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, clientWidth, clientHeight, ready] { Run(clientWidth, clientHeight, ready); });
  WaitForSingleObject(ready, 10000);
  CloseHandle(ready);
  // No handle means creation failed, where the thread has already returned, or the 10 s ran out;
  // posting WM_QUIT ends a loop that may have started late, so the join does not hang.
  if (handle_ == nullptr) {
    if (threadId_ != 0) PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    throw std::runtime_error("the host window could not be created");
  }
}

THostWindow::~THostWindow() {
  // The window belongs to its own thread: ask it to go, then wait for the loop to end.
  PostMessageA(handle_, WM_CLOSE, 0, 0);
  thread_.join();
}

// Host window thread.
void THostWindow::Run(int width, int height, HANDLE ready) {
  threadId_ = GetCurrentThreadId();
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);  // a second window of the process finds the class registered

  RECT r{0, 0, width, height};
  // Grows the rectangle by the frame so that the client area, not the whole window, has the
  // requested size.
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FALSE);
  HWND window = CreateWindowExA(0, kClassName, "HostSim", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOWNOACTIVATE);
  handle_ = window;
  // Set whether or not creation succeeded, so the constructor never waits out the full 10 s on a
  // failure.
  SetEvent(ready);
  if (window == nullptr) return;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
