#include "Classes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "SysUtils.h"

namespace {
[[noreturn]] void ListIndexError(int index) { throw EListError(Format(kSListIndexError, {index})); }
}  // namespace

// ---- Small blocks

#if defined(__SANITIZE_ADDRESS__)
#define PEL_SMALL_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEL_SMALL_BLOCK_CACHE 0
#endif
#endif
#ifndef PEL_SMALL_BLOCK_CACHE
#define PEL_SMALL_BLOCK_CACHE 1
#endif

#if PEL_SMALL_BLOCK_CACHE
namespace {

// Size classes of 16 bytes; a block of class c is always (c + 1) * 16 bytes of the shared heap,
// so any thread may give it back to the heap.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = kSmallBlockMax / kGrain;

struct TFreeBlock {
  TFreeBlock* next;
};

// Plain data, usable before the thread's destructors are registered and after they have run.
// Each class is a stack: the block freed last goes out first.
struct TBlockCache {
  TFreeBlock* heads[kClasses];
  std::size_t bytes;
  bool registered;  // the owner below will drain the cache at thread exit
  bool closed;      // drained for good: frees go straight to the heap
};
constinit thread_local TBlockCache tCache{};

struct TBlockCacheOwner {
  ~TBlockCacheOwner() {
    tCache.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (TFreeBlock* block = tCache.heads[c]) {
        tCache.heads[c] = block->next;
        SharedHeapFree(block);
      }
    }
    tCache.bytes = 0;
  }
};
thread_local TBlockCacheOwner tCacheOwner;

void Prefetch(const void* block) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(block, 1);
#else
  (void)block;
#endif
}

}  // namespace

void* SmallBlockAlloc(std::size_t size) {
  if (size == 0 || size > kSmallBlockMax) return SharedHeapAlloc(size);
  const std::size_t c = (size - 1) / kGrain;
  if (TFreeBlock* block = tCache.heads[c]) {
    tCache.heads[c] = block->next;
    tCache.bytes -= (c + 1) * kGrain;
    // Freed blocks lie anywhere: fetch the next one's line while the caller fills this one.
    if (block->next) Prefetch(block->next);
    return block;
  }
  return SharedHeapAlloc((c + 1) * kGrain);
}

void SmallBlockFree(void* block, std::size_t size) noexcept {
  if (!block) return;
  const std::size_t c = (size - 1) / kGrain;
  if (size == 0 || size > kSmallBlockMax || tCache.closed || tCache.bytes + (c + 1) * kGrain > kSmallBlockCacheBytes) {
    SharedHeapFree(block);
    return;
  }
  if (!tCache.registered) {
    tCache.registered = true;
    static_cast<void>(&tCacheOwner);  // constructs it, which registers its destructor
  }
  auto* free = static_cast<TFreeBlock*>(block);
  free->next = tCache.heads[c];
  tCache.heads[c] = free;
  tCache.bytes += (c + 1) * kGrain;
}
#else
void* SmallBlockAlloc(std::size_t size) { return SharedHeapAlloc(size); }
void SmallBlockFree(void* block, std::size_t) noexcept { SharedHeapFree(block); }
#endif

// ---- TList

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(Format(kSListCapacityError, {capacity}));
  if (capacity > Capacity()) items_.reserve(static_cast<std::size_t>(capacity));
}

void TList::IndexError(int index) { ListIndexError(index); }

void TList::Put(int index, void* item) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_[static_cast<std::size_t>(index)] = item;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) ListIndexError(index);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_.erase(items_.begin() + index);
}

int TList::IndexOf(const void* item) const noexcept {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TList::Remove(const void* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TList::Clear() noexcept {
  items_.clear();
  items_.shrink_to_fit();
}

// ---- TStringList

void TStringList::IndexError(int index) { ListIndexError(index); }

void TStringList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(Format(kSListCapacityError, {capacity}));
  if (capacity > Capacity()) items_.reserve(static_cast<std::size_t>(capacity));
}

void TStringList::Put(int index, const AnsiString& text) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_[static_cast<std::size_t>(index)] = text;
}

int TStringList::Add(const AnsiString& text) {
  items_.push_back(text);
  return Count() - 1;
}

int TStringList::Add(AnsiString&& text) {
  items_.push_back(std::move(text));
  return Count() - 1;
}

void TStringList::Insert(int index, const AnsiString& text) {
  if (index < 0 || index > Count()) ListIndexError(index);
  items_.insert(items_.begin() + index, text);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const AnsiString& text) const noexcept {
  auto it = std::find(items_.begin(), items_.end(), text);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

AnsiString TStringList::Text() const {
  AnsiString text;
  for (const AnsiString& line : items_) {
    text += line;
    text += std::string_view("\r\n");
  }
  return text;
}

// ---- TStream

int64_t TStream::Size() {
  int64_t position = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(kSReadError);
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(kSWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count <= 0) return 0;
  constexpr int32_t kChunk = 64 * 1024;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(count, kChunk)));
  for (int64_t left = count; left > 0;) {
    auto n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream

TMemoryStream::~TMemoryStream() { SharedHeapFree(memory_); }

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
  auto n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0) return 0;
  int64_t end = position_ + count;
  if (end > size_) SetSize(end);
  std::memcpy(memory_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
  }
  return position_;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  int64_t grown = std::max<int64_t>(capacity, capacity_ + capacity_ / 2);
  memory_ = static_cast<char*>(SharedHeapRealloc(memory_, static_cast<std::size_t>(grown)));
  capacity_ = grown;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  Reserve(size);
  // Bytes that appear by growing read as zeros, never as stale heap contents.
  if (size > size_) std::memset(memory_ + size_, 0, static_cast<std::size_t>(size - size_));
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() noexcept {
  SharedHeapFree(memory_);
  memory_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  SetSize(size);
  if (size > 0) source.ReadBuffer(memory_, static_cast<int32_t>(size));
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& destination) const {
  if (size_ > 0) destination.WriteBuffer(memory_, static_cast<int32_t>(size_));
}
