/*
 * Wraps the shared heap so that every failure raises EOutOfMemory, and manages AnsiString buffers:
 * a 12-byte AnsiStrRec header sits right before the characters, and its reference count is read
 * and changed through atomic_ref. A negative count marks a constant that is never counted or
 * freed. Writers get a private buffer through UniqueCopy or Reallocate, which copy when the buffer
 * is shared or constant and drop one reference on the old one.
 */
#include "AnsiString.h"

#include <atomic>
#include <cstring>

#include "Exception.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>

#include <cstdlib>
#endif

void* SharedHeapAlloc(std::size_t size) {
#ifdef _WIN32
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
#else
  void* block = std::malloc(size);
#endif
  // Raises instead of returning null, so callers never test the result.
  if (!block) throw EOutOfMemory();
  return block;
}

void* SharedHeapRealloc(void* block, std::size_t size) {
  // A null block is a plain allocation, as with realloc.
  if (!block) return SharedHeapAlloc(size);
#ifdef _WIN32
  void* moved = HeapReAlloc(GetProcessHeap(), 0, block, size);
#else
  void* moved = std::realloc(block, size);
#endif
  if (!moved) throw EOutOfMemory();
  return moved;
}

std::size_t SharedHeapBlockSize(const void* block) noexcept {
#ifdef _WIN32
  const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
  // HeapSize reports failure as (SIZE_T)-1; 0 instead makes SetLength's room test fail, so it
  // takes the reallocating path.
  return size == static_cast<SIZE_T>(-1) ? 0 : size;
#else
  return malloc_usable_size(const_cast<void*>(block));
#endif
}

void SharedHeapFree(void* block) noexcept {
  if (!block) return;
#ifdef _WIN32
  HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}

namespace {
// The count in the header just before chars; the pointer must lie in a counted or constant buffer.
std::atomic_ref<int32_t> Count(char* chars) { return std::atomic_ref<int32_t>((reinterpret_cast<AnsiStrRec*>(chars) - 1)->refCnt); }
}  // namespace

char* AnsiString::NewBuffer(int length) {
  auto* rec = static_cast<AnsiStrRec*>(SharedHeapAlloc(sizeof(AnsiStrRec) + static_cast<std::size_t>(length) + 1));
  rec->codePage = 936;
  rec->elemSize = 1;
  rec->refCnt = 1;
  rec->length = length;
  char* chars = reinterpret_cast<char*>(rec + 1);
  chars[length] = 0;
  return chars;
}

void AnsiString::AddRef(char* chars) noexcept {
  if (chars && Count(chars).load(std::memory_order_relaxed) >= 0) Count(chars).fetch_add(1, std::memory_order_relaxed);
}

void AnsiString::Release(char* chars) noexcept {
  if (!chars) return;
  const int32_t count = Count(chars).load(std::memory_order_acquire);
  if (count < 0) return;
  // The last reference needs no atomic step: no other holder is left to take or drop one. Most
  // texts of a parsed document have a single holder.
  if (count == 1 || Count(chars).fetch_sub(1, std::memory_order_acq_rel) == 1)
    SharedHeapFree(reinterpret_cast<AnsiStrRec*>(chars) - 1);
}

AnsiString::AnsiString(const char* text) : AnsiString(text, text ? std::strlen(text) : 0) {}

AnsiString::AnsiString(const char* bytes, std::size_t count) {
  // Zero bytes give the empty text, nullptr, never a buffer of length 0.
  if (count == 0) return;
  chars_ = NewBuffer(static_cast<int>(count));
  std::memcpy(chars_, bytes, count);
}

AnsiString AnsiString::Allocate(int length) {
  AnsiString s;
  if (length > 0) s.chars_ = NewBuffer(length);
  return s;
}

AnsiString AnsiString::FromCharsAddRef(const char* chars) {
  AnsiString s;
  if (!chars) return s;
  auto* mutableChars = const_cast<char*>(chars);
  // A constant carries no count to take, so its characters are copied instead.
  if (Count(mutableChars).load(std::memory_order_relaxed) < 0) {
    auto* rec = reinterpret_cast<const AnsiStrRec*>(chars) - 1;
    return AnsiString(chars, static_cast<std::size_t>(rec->length));
  }
  AddRef(mutableChars);
  s.chars_ = mutableChars;
  return s;
}

// No AddRef: the caller's reference passes to the result.
AnsiString AnsiString::Adopt(const char* chars) noexcept {
  AnsiString s;
  s.chars_ = const_cast<char*>(chars);
  return s;
}

const char* AnsiString::Detach() noexcept {
  char* chars = chars_;
  chars_ = nullptr;
  return chars;
}

void AnsiString::AddRefs(int count) const noexcept {
  if (chars_ && count > 0 && Count(chars_).load(std::memory_order_relaxed) >= 0) Count(chars_).fetch_add(count, std::memory_order_relaxed);
}

void AnsiString::ReleaseRefs(int count) const noexcept {
  // No free check: this variable's own reference keeps the count above zero.
  if (chars_ && count > 0 && Count(chars_).load(std::memory_order_relaxed) >= 0) Count(chars_).fetch_sub(count, std::memory_order_release);
}

AnsiString::AnsiString(const AnsiString& other) noexcept : chars_(other.chars_) { AddRef(chars_); }

AnsiString& AnsiString::operator=(const AnsiString& other) noexcept {
  // AddRef comes first so that a = a with count 1 goes to 2 and back to 1, rather than freeing the
  // buffer it then keeps.
  AddRef(other.chars_);
  Release(chars_);
  chars_ = other.chars_;
  return *this;
}

AnsiString& AnsiString::operator=(AnsiString&& other) noexcept {
  if (this != &other) {
    Release(chars_);
    chars_ = other.chars_;
    other.chars_ = nullptr;
  }
  return *this;
}

AnsiString::~AnsiString() { Release(chars_); }

char* AnsiString::UniqueCopy() {
  // Copies Length bytes into a fresh buffer with count 1 and drops one reference on the old; for a
  // constant that Release does nothing.
  char* copy = NewBuffer(Length());
  std::memcpy(copy, chars_, static_cast<std::size_t>(Length()));
  Release(chars_);
  chars_ = copy;
  return chars_;
}

void AnsiString::Reallocate(int length) {
  if (length <= 0) {
    Release(chars_);
    chars_ = nullptr;
    return;
  }
  // As sole owner, resizes the block itself; realloc keeps the header and leading characters,
  // though the block may move.
  if (chars_ && SharedCount() == 1) {
    auto* rec = static_cast<AnsiStrRec*>(SharedHeapRealloc(Rec(), sizeof(AnsiStrRec) + static_cast<std::size_t>(length) + 1));
    rec->length = length;
    chars_ = reinterpret_cast<char*>(rec + 1);
    chars_[length] = 0;
    return;
  }
  char* fresh = NewBuffer(length);
  // Keeps the shorter length: shrinking 10 to 4 copies 4 bytes; growing 4 to 10 copies 4 and
  // leaves bytes 4..9 unset.
  int kept = Length() < length ? Length() : length;
  if (kept > 0) std::memcpy(fresh, chars_, static_cast<std::size_t>(kept));
  Release(chars_);
  chars_ = fresh;
}

AnsiString& AnsiString::operator+=(std::string_view tail) {
  if (tail.empty()) return *this;
  int old = Length();
  // The tail may lie inside this very buffer, which SetLength can move or free.
  if (chars_ && tail.data() >= chars_ && tail.data() < chars_ + old) {
    // keep makes the buffer shared (a constant already is), so SetLength copies into a fresh
    // buffer, and the old one, holding the tail, lives until keep is destroyed.
    AnsiString keep(*this);
    SetLength(old + static_cast<int>(tail.size()));
    std::memcpy(chars_ + old, tail.data(), tail.size());
    return *this;
  }
  SetLength(old + static_cast<int>(tail.size()));
  std::memcpy(chars_ + old, tail.data(), tail.size());
  return *this;
}

AnsiString& AnsiString::operator+=(const AnsiString& tail) {
  // An empty left side takes tail's buffer by reference, with no copy.
  if (IsEmpty()) return *this = tail;
  return *this += tail.View();
}

AnsiString& AnsiString::operator+=(char c) { return *this += std::string_view(&c, 1); }

AnsiString operator+(const AnsiString& a, const AnsiString& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  AnsiString r = AnsiString::Allocate(a.Length() + b.Length());
  // The fresh buffer has count 1, so Unique returns it without copying.
  char* out = r.Unique();
  std::memcpy(out, a.c_str(), static_cast<std::size_t>(a.Length()));
  std::memcpy(out + a.Length(), b.c_str(), static_cast<std::size_t>(b.Length()));
  return r;
}

AnsiString operator+(const AnsiString& a, const char* b) { return a + AnsiString(b); }
AnsiString operator+(const char* a, const AnsiString& b) { return AnsiString(a) + b; }
