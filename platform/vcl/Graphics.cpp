/*
 * Loads device-independent bitmaps from resources or streams. LoadFromStream reads every remaining
 * byte. It recognises a .bmp file by its file header and repacks the file into header, colour
 * table and bits, with the bits' offset taken from the file. It then hands the bytes to
 * LoadPackedDib, which checks the header and every size against the buffer. It creates a DIB
 * section and copies the pixel rows into it. The object keeps the handle, width and height, and
 * OnChange fires after a successful stream load.
 */
#include "Graphics.h"

#include <cstring>
#include <vector>

#include "Streams.h"

void TBitmap::Clear() noexcept {
  handle_.reset();
  width_ = height_ = 0;
}

void TBitmap::LoadFromResourceName(HMODULE module, const AnsiString& name) {
  TResourceStream stream(module, name, RT_BITMAP);
  LoadFromStream(stream);
}

void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t available = stream.Size() - stream.Position();
  // An empty remainder, or one too large for a single 32-bit read, is rejected before anything is
  // allocated.
  if (available <= 0 || available > INT32_MAX) throw EInvalidGraphic(kSInvalidBitmap);
  std::vector<char> bytes(static_cast<size_t>(available));
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (bytes.size() >= sizeof(BITMAPFILEHEADER) && bytes[0] == 'B' && bytes[1] == 'M') {
    BITMAPFILEHEADER file;
    std::memcpy(&file, bytes.data(), sizeof file);
    const size_t offBits = file.bfOffBits;
    if (offBits < sizeof file || offBits > bytes.size()) throw EInvalidGraphic(kSInvalidBitmap);
    // Header and palette follow the file header; the bits lie where the file header says.
    std::vector<char> packed(bytes.begin() + sizeof file, bytes.begin() + static_cast<ptrdiff_t>(offBits));
    const size_t headerPart = packed.size();
    packed.insert(packed.end(), bytes.begin() + static_cast<ptrdiff_t>(offBits), bytes.end());
    LoadPackedDib(packed.data(), packed.size(), headerPart);
  } else {
    LoadPackedDib(bytes.data(), bytes.size(), 0);
  }
  if (OnChange) OnChange();
}

// bytes: BITMAPINFOHEADER, colour table, bits. bitsOffset: where the bits start, 0 to compute.
void TBitmap::LoadPackedDib(const char* bytes, size_t size, size_t bitsOffset) {
  BITMAPINFOHEADER header;
  if (size < sizeof header) throw EInvalidGraphic(kSInvalidBitmap);
  std::memcpy(&header, bytes, sizeof header);
  // Only top-down or bottom-up uncompressed data with positive width and one plane is accepted;
  // biSize may be larger than the basic header.
  if (header.biSize < sizeof header || header.biSize > size || header.biWidth <= 0 || header.biHeight == 0 ||
      header.biPlanes != 1 || (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS))
    throw EInvalidGraphic(kSInvalidBitmap);
  const int bits = header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) throw EInvalidGraphic(kSInvalidBitmap);
  // With biClrUsed 0, a depth of 8 bits or less gets a full table; for example, 8 bits gives 256
  // entries and 1024 bytes.
  size_t colours = header.biClrUsed ? header.biClrUsed : (bits <= 8 ? (size_t{1} << bits) : 0);
  if (colours > 256) throw EInvalidGraphic(kSInvalidBitmap);
  size_t tableBytes = colours * sizeof(RGBQUAD);
  // A basic 40-byte header with BI_BITFIELDS is followed by three DWORD colour masks, which add 12
  // bytes.
  if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof header) tableBytes += 3 * sizeof(DWORD);
  const size_t infoBytes = header.biSize + tableBytes;
  if (bitsOffset == 0) bitsOffset = infoBytes;
  // A negative height marks top-down rows; the row count is its absolute value.
  const int64_t rows = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  // Rows are padded to 4 bytes; for example, width 10 at 24 bits gives (240+31)/32 = 8 DWORDs, so
  // a 32-byte stride.
  const int64_t stride = ((int64_t{header.biWidth} * bits + 31) / 32) * 4;
  const int64_t imageBytes = stride * rows;
  if (infoBytes > size || bitsOffset > size || imageBytes > int64_t(size - bitsOffset)) throw EInvalidGraphic(kSInvalidBitmap);

  // The header as CreateDIBSection wants it: header and table, aligned.
  std::vector<char> info(std::max(infoBytes, sizeof(BITMAPINFO)));
  std::memcpy(info.data(), bytes, infoBytes);
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bitmap || !pixels) {
    if (bitmap) DeleteObject(bitmap);
    throw EOutOfResources("Out of system resources");
  }
  std::memcpy(pixels, bytes + bitsOffset, static_cast<size_t>(imageBytes));
  // GdiFlush completes any pending GDI work on the section before the handle is stored.
  GdiFlush();
  handle_.reset(bitmap);
  width_ = header.biWidth;
  height_ = static_cast<int>(rows);
}
