// CEFWindowParent: the window host of a browser. Its window is the parent of the browser's window
// (which belongs to the engine's UI thread); it keeps that window sized to its own client area and
// destroys it when it is freed. Main thread.
#pragma once

#include "Controls.h"

class TCEFWindowParent : public TWinControl {
 public:
  explicit TCEFWindowParent(TComponent* AOwner);
  ~TCEFWindowParent() override;

  // Sizes the browser's window to this control's client area, at 0,0, Z order unchanged.
  void UpdateSize();
  // The browser's window inside this host, or 0.
  HWND ChildWindowHandle();

 protected:
  void Resize() override;

 private:
  void DestroyBrowserWindows() noexcept;
};
