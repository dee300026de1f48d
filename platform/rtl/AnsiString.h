// AnsiString: the reference-counted 8-bit string shared by every module of a process.
//
// A value is one pointer to its characters (nil is the empty text). Ahead of the characters lie
// the code page, the element size, the reference count (-1 marks a constant that is never counted
// or freed) and the length; a terminating zero follows them. Copies share the buffer; writing
// through a shared or constant buffer first makes a private copy. Buffers come from the process
// heap on Windows, so one module may free what another allocated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Heap shared by every module of the process (the process heap on Windows).
void* SharedHeapAlloc(std::size_t size);
void* SharedHeapRealloc(void* block, std::size_t size);
void SharedHeapFree(void* block) noexcept;
// Bytes that the block can hold (at least as many as last asked for).
std::size_t SharedHeapBlockSize(const void* block) noexcept;

struct AnsiStrRec {
  uint16_t codePage;
  uint16_t elemSize;
  int32_t refCnt;
  int32_t length;
};
static_assert(sizeof(AnsiStrRec) == 12);

// A constant text laid out like a counted one, for AnsiString literals without allocation.
template <std::size_t N>
struct AnsiConstText {
  AnsiStrRec rec;
  char chars[N];
};

template <std::size_t N>
constexpr AnsiConstText<N> MakeAnsiConst(const char (&text)[N]) {
  AnsiConstText<N> c{{936, 1, -1, static_cast<int32_t>(N - 1)}, {}};
  for (std::size_t i = 0; i < N; ++i) c.chars[i] = text[i];
  return c;
}

class AnsiString {
 public:
  AnsiString() noexcept = default;
  AnsiString(const char* text);  // copies up to the first zero byte; nullptr is empty
  AnsiString(const char* bytes, std::size_t count);
  explicit AnsiString(std::string_view bytes) : AnsiString(bytes.data(), bytes.size()) {}
  template <std::size_t N>
  AnsiString(const AnsiConstText<N>& constant) noexcept : chars_(const_cast<char*>(constant.chars)) {}

  AnsiString(const AnsiString& other) noexcept;
  AnsiString(AnsiString&& other) noexcept : chars_(other.chars_) { other.chars_ = nullptr; }
  AnsiString& operator=(const AnsiString& other) noexcept;
  AnsiString& operator=(AnsiString&& other) noexcept;
  ~AnsiString();

  int Length() const noexcept { return chars_ ? Rec()->length : 0; }
  bool IsEmpty() const noexcept { return chars_ == nullptr; }
  // Zero-terminated characters; "" for the empty text.
  const char* c_str() const noexcept { return chars_ ? chars_ : ""; }
  const char* Data() const noexcept { return c_str(); }
  std::string_view View() const noexcept { return {c_str(), static_cast<std::size_t>(Length())}; }
  char operator[](std::size_t i) const noexcept { return chars_[i]; }

  // Characters that this variable alone owns, copied first when shared or constant.
  char* Unique() { return !chars_ || SharedCount() == 1 ? chars_ : UniqueCopy(); }
  // The new length; resized in place only when the buffer is unique, otherwise copied. A unique
  // buffer keeps its heap block when the block has room and would keep at most kKeptSlack bytes
  // to spare, so that a variable rewritten with texts of varying length (numbers) stops moving.
  void SetLength(int length) {
    if (length > 0 && chars_ && SharedCount() == 1) {
      const std::size_t need = sizeof(AnsiStrRec) + static_cast<std::size_t>(length) + 1;
      const std::size_t room = SharedHeapBlockSize(Rec());
      if (need <= room && room - need <= kKeptSlack) {
        Rec()->length = length;
        chars_[length] = 0;
        return;
      }
    }
    Reallocate(length);
  }
  static constexpr std::size_t kKeptSlack = 64;

  // Reference count of the buffer: 0 for the empty text, -1 for a constant.
  int RefCount() const noexcept { return chars_ ? SharedCount() : 0; }
  bool IsUniqueRef() const noexcept { return chars_ && SharedCount() == 1; }
  uint16_t CodePage() const noexcept { return chars_ ? Rec()->codePage : 0; }

  AnsiString& operator+=(const AnsiString& tail);
  AnsiString& operator+=(std::string_view tail);
  AnsiString& operator+=(const char* tail) { return *this += std::string_view(tail ? tail : ""); }
  AnsiString& operator+=(char c);
  friend AnsiString operator+(const AnsiString& a, const AnsiString& b);
  friend AnsiString operator+(const AnsiString& a, const char* b);
  friend AnsiString operator+(const char* a, const AnsiString& b);

  friend bool operator==(const AnsiString& a, const AnsiString& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const AnsiString& a, const char* b) noexcept { return a.View() == std::string_view(b ? b : ""); }
  friend auto operator<=>(const AnsiString& a, const AnsiString& b) noexcept { return a.View() <=> b.View(); }

  // Interchange with other modules, which hand over bare character pointers.
  // Takes a reference on a counted text, or copies a constant one; nullptr is empty.
  static AnsiString FromCharsAddRef(const char* chars);
  // The character pointer itself (nullptr for the empty text), owned by this variable.
  const char* RawChars() const noexcept { return chars_; }
  // A new text of the given length, its characters uninitialised but the terminator set.
  static AnsiString Allocate(int length);
  // Takes over one reference that the caller holds on chars (as Detach gives it); nullptr is empty.
  static AnsiString Adopt(const char* chars) noexcept;
  // Gives up this variable's reference without releasing it; the text becomes empty.
  const char* Detach() noexcept;
  // References in bulk, for code that shares one text among many holders in a row: AddRefs takes
  // count more references on a counted text (nothing for the empty or a constant text), each handed
  // to a holder later through Adopt(RawChars()) or given back with ReleaseRefs. One atomic step
  // instead of one per holder. ReleaseRefs never gives up this variable's own reference.
  void AddRefs(int count) const noexcept;
  void ReleaseRefs(int count) const noexcept;

 private:
  AnsiStrRec* Rec() const noexcept { return reinterpret_cast<AnsiStrRec*>(chars_) - 1; }
  // The count of a counted or constant buffer: other threads holding it may change it meanwhile.
  // Acquire, so that a holder found alone also sees every use the others made before they let go.
  int32_t SharedCount() const noexcept {
    return std::atomic_ref<int32_t>(Rec()->refCnt).load(std::memory_order_acquire);
  }
  static char* NewBuffer(int length);
  char* UniqueCopy();
  // SetLength's moves and copies.
  void Reallocate(int length);
  static void Release(char* chars) noexcept;
  static void AddRef(char* chars) noexcept;

  char* chars_ = nullptr;
};

