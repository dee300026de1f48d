// HostWindow: the host's own top-level window, in which Pellisor embeds its form. It lives on a
// thread of its own with its own message loop, so that the window answers while the caller waits.
#pragma once

#include <windows.h>

#include <thread>

class THostWindow {
 public:
  THostWindow(int clientWidth = 1100, int clientHeight = 840);
  ~THostWindow();  // destroys the window and ends its thread
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;

  HWND Handle() const { return handle_; }

 private:
  void Run(int width, int height, HANDLE ready);
  std::thread thread_;
  HWND handle_ = nullptr;
  DWORD threadId_ = 0;
};
