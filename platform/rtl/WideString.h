// WideString: the system wide string (OLE string type). One pointer to UTF-16 characters, with
// their length in bytes (32 bits) just ahead of them and a zero character after them; nil is the
// empty text. On Windows the buffer is a BSTR from the system's string allocator
// (SysAllocStringLen / SysFreeString), so other modules and the OLE runtime can free it; natively
// it comes from the shared heap with the same layout. Every copy owns its own buffer.
#pragma once

#include <cstdint>
#include <string_view>

class WideString {
 public:
  WideString() noexcept = default;
  explicit WideString(std::u16string_view text);
  WideString(const char16_t* text);  // zero-terminated; nullptr is empty
  WideString(const WideString& other);
  WideString(WideString&& other) noexcept : chars_(other.chars_) { other.chars_ = nullptr; }
  WideString& operator=(const WideString& other);
  WideString& operator=(WideString&& other) noexcept;
  ~WideString();

  int Length() const noexcept;  // in characters
  bool IsEmpty() const noexcept { return Length() == 0; }
  // Zero-terminated characters; u"" for the empty text.
  const char16_t* c_str() const noexcept { return chars_ ? chars_ : u""; }
  std::u16string_view View() const noexcept { return {c_str(), static_cast<std::size_t>(Length())}; }

  // The buffer itself (nullptr when empty), still owned by this variable.
  char16_t* Raw() const noexcept { return chars_; }
#ifdef _WIN32
  wchar_t* Bstr() const noexcept { return reinterpret_cast<wchar_t*>(chars_); }
#endif
  // A copy of another module's system wide string; its length is read from ahead of it.
  static WideString FromRaw(const char16_t* raw);
  // Takes ownership of a buffer made by SysAllocWide (or the system allocator).
  static WideString Attach(char16_t* raw) noexcept;
  // Gives up ownership of the buffer; free it with SysFreeWide.
  char16_t* Detach() noexcept;

  friend bool operator==(const WideString& a, const WideString& b) noexcept { return a.View() == b.View(); }

 private:
  char16_t* chars_ = nullptr;
};

// The system string allocator, for code that holds raw buffers (such as Variant).
// SysAllocWide gives nullptr for the empty text.
char16_t* SysAllocWide(std::u16string_view text);
void SysFreeWide(char16_t* raw) noexcept;
uint32_t SysWideLength(const char16_t* raw) noexcept;  // characters; 0 for nullptr
