// ExtCtrls: image control and timer.
//
// TImage  shows its picture's bitmap at the top-left corner, unscaled and cut off at its edges;
//         AutoSize makes the control take the bitmap's size.
// TTimer  raises OnTimer every Interval milliseconds while Enabled, on the main thread. It starts
//         ticking when Enabled or Interval is set (the defaults alone start nothing).
#pragma once

#include "Controls.h"
#include "Graphics.h"

class TImage : public TWinControl {
 public:
  explicit TImage(TComponent* AOwner);

  TPicture& Picture() noexcept { return picture_; }
  bool AutoSize() const noexcept { return autoSize_; }
  void SetAutoSize(bool value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint(HDC dc, const RECT& clientRect) override;

 private:
  void PictureChanged();

  TPicture picture_;
  bool autoSize_ = false;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool value);
  unsigned Interval() const noexcept { return interval_; }
  void SetInterval(unsigned milliseconds);

  TNotifyEvent OnTimer;

 private:
  void UpdateTimer();

  bool enabled_ = true;
  unsigned interval_ = 1000;
  HWND window_ = nullptr;  // made when the timer first runs
  std::function<bool(TMessage&)> windowProc_;
};
