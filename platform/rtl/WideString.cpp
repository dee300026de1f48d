/*
 * Provides the system wide string allocator and the WideString class built on it. On Windows the
 * buffers come from the OLE string functions; elsewhere each is one shared-heap block holding a
 * 32-bit byte length, the UTF-16 characters and a zero, and the pointer handed out addresses the
 * characters. Each WideString owns one such pointer, every copy allocates its own buffer, and
 * Attach and Detach move a buffer in and out without copying.
 */
#include "WideString.h"

#include <cstring>

#include "AnsiString.h"
#include "Exception.h"

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

char16_t* SysAllocWide(std::u16string_view text) {
  // The empty text is never allocated, so every function here treats nullptr as empty.
  if (text.empty()) return nullptr;
#ifdef _WIN32
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  if (!s) throw EOutOfMemory();
  return reinterpret_cast<char16_t*>(s);
#else
  // [byte length][characters][zero], like the system's own layout.
  auto* block = static_cast<char*>(SharedHeapAlloc(sizeof(uint32_t) + (text.size() + 1) * sizeof(char16_t)));
  // For 3 characters the block is 4 + 4 * 2 = 12 bytes and the stored length is 6 bytes.
  auto bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  std::memcpy(chars, text.data(), bytes);
  chars[text.size()] = 0;
  return chars;
#endif
}

void SysFreeWide(char16_t* raw) noexcept {
  if (!raw) return;
#ifdef _WIN32
  SysFreeString(reinterpret_cast<BSTR>(raw));
#else
  // The block starts at the length field, 4 bytes before the pointer that was handed out.
  SharedHeapFree(reinterpret_cast<char*>(raw) - sizeof(uint32_t));
#endif
}

uint32_t SysWideLength(const char16_t* raw) noexcept {
  if (!raw) return 0;
#ifdef _WIN32
  return SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(raw)));
#else
  uint32_t bytes;
  // The length is read from the 4 bytes before the characters; 6 bytes gives 3 characters.
  std::memcpy(&bytes, reinterpret_cast<const char*>(raw) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(char16_t);
#endif
}

WideString::WideString(std::u16string_view text) : chars_(SysAllocWide(text)) {}

WideString::WideString(const char16_t* text) : WideString(text ? std::u16string_view(text) : std::u16string_view()) {}

WideString::WideString(const WideString& other) : chars_(SysAllocWide(other.View())) {}

WideString& WideString::operator=(const WideString& other) {
  if (this != &other) {
    // The copy is made before the old buffer is freed, so a raise leaves the old text in place.
    char16_t* copy = SysAllocWide(other.View());
    SysFreeWide(chars_);
    chars_ = copy;
  }
  return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept {
  if (this != &other) {
    SysFreeWide(chars_);
    chars_ = other.chars_;
    other.chars_ = nullptr;
  }
  return *this;
}

WideString::~WideString() { SysFreeWide(chars_); }

int WideString::Length() const noexcept { return static_cast<int>(SysWideLength(chars_)); }

WideString WideString::FromRaw(const char16_t* raw) {
  // The length comes from the prefix rather than from a zero, so embedded zero characters are
  // kept.
  return WideString(std::u16string_view(raw ? raw : u"", SysWideLength(raw)));
}

WideString WideString::Attach(char16_t* raw) noexcept {
  WideString s;
  s.chars_ = raw;
  return s;
}

char16_t* WideString::Detach() noexcept {
  char16_t* raw = chars_;
  chars_ = nullptr;
  return raw;
}
