// Graphics: device-independent bitmaps and pictures.
//
// TBitmap  a DIB section read from packed DIB bytes (a bitmap resource) or a .bmp stream;
//          uncompressed 1/4/8/16/24/32 bits per pixel, else EInvalidGraphic.
// TPicture holds one bitmap; OnChange tells its image to repaint.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "AnsiString.h"
#include "Classes.h"
#include "Exception.h"

class EInvalidGraphic : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };
inline constexpr char kSInvalidBitmap[] = "Bitmap image is not valid";

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Empty() const noexcept { return handle_ == nullptr; }
  HBITMAP Handle() const noexcept { return handle_.get(); }

  // The bitmap resource (RT_BITMAP) named name in module (0: the program); raises EResNotFound.
  void LoadFromResourceName(HMODULE module, const AnsiString& name);
  // A .bmp file's bytes (with BITMAPFILEHEADER) or packed DIB bytes (a resource's).
  void LoadFromStream(TStream& stream);
  void Clear() noexcept;

  std::function<void()> OnChange;

 private:
  void LoadPackedDib(const char* bytes, size_t size, size_t bitsOffset);

  std::unique_ptr<std::remove_pointer_t<HBITMAP>, decltype(&::DeleteObject)> handle_{nullptr, &::DeleteObject};
  int width_ = 0;
  int height_ = 0;
};

class TPicture {
 public:
  TBitmap& Bitmap() noexcept { return bitmap_; }
  const TBitmap& Bitmap() const noexcept { return bitmap_; }
  int Width() const noexcept { return bitmap_.Width(); }
  int Height() const noexcept { return bitmap_.Height(); }

 private:
  TBitmap bitmap_;
};
