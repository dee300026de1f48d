/*
 * Implements the control that parents a browser's window. It finds browser windows among its
 * direct children by their class, sizes the first one to its own client area on each resize, and
 * on destruction asks each of them to destroy itself on its own thread.
 */
#include "CEFWindowParent.h"

#include <vector>

#include "CefBrowser.h"

namespace {

// A host may not destroy a window of another thread; it asks the engine's UI thread, and waits
// at most this long for it.
constexpr UINT kDestroyTimeoutMs = 5000;

std::vector<HWND> BrowserWindowsOf(HWND parent) {
  std::vector<HWND> windows;
  // Only direct children are checked, and only those of the browser window class count.
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (CefIsBrowserWindow(child)) windows.push_back(child);
  return windows;
}

}  // namespace

TCEFWindowParent::TCEFWindowParent(TComponent* AOwner) : TWinControl(AOwner) {}

TCEFWindowParent::~TCEFWindowParent() { DestroyBrowserWindows(); }

void TCEFWindowParent::DestroyBrowserWindows() noexcept {
  // Without a handle there are no child windows to find.
  if (!HandleAllocated()) return;
  for (HWND child : BrowserWindowsOf(Handle())) {
    DWORD_PTR result = 0;
    // The browser's window answers this registered message by destroying itself. The timeout keeps
    // a hung engine UI thread from stalling the destructor for more than five seconds per window.
    SendMessageTimeoutW(child, CefBrowserDestroyWindowMessage(), 0, 0, SMTO_NORMAL, kDestroyTimeoutMs, &result);
  }
}

HWND TCEFWindowParent::ChildWindowHandle() {
  if (!HandleAllocated()) return nullptr;
  auto windows = BrowserWindowsOf(Handle());
  return windows.empty() ? nullptr : windows.front();
}

void TCEFWindowParent::UpdateSize() {
  HWND child = ChildWindowHandle();
  if (!child) return;
  RECT r{};
  GetClientRect(Handle(), &r);
  SetWindowPos(child, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCEFWindowParent::Resize() {
  // The browser window is sized before the base Resize runs.
  UpdateSize();
  TWinControl::Resize();
}
