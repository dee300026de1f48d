#include "Classes.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <cstring>
#include <string>

#include "SysUtils.h"

namespace {
[[noreturn]] void ListIndexError(int index) { throw EListError(Format(kSListIndexError, {index})); }
}  // namespace

// ---- Small blocks

#if defined(__SANITIZE_ADDRESS__)
#define PEL_SMALL_BLOCK_SLABS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEL_SMALL_BLOCK_SLABS 0
#endif
#endif
#ifndef PEL_SMALL_BLOCK_SLABS
#define PEL_SMALL_BLOCK_SLABS 1
#endif

#if PEL_SMALL_BLOCK_SLABS
namespace {

// Every small block is preceded by a word naming its slab (null: a block of its own from the
// shared heap). A slab counts its blocks not yet freed, plus kReserve while a thread still carves
// from it; whoever brings the count to zero gives the slab back to the heap.
struct TSlab {
  std::atomic<int64_t> live;
};
// The slab's address, padded to the blocks' alignment.
constexpr std::size_t kWord = kSmallBlockAlign;
static_assert(sizeof(void*) <= kWord);
constexpr std::size_t kSlabHead = (sizeof(TSlab) + kWord - 1) / kWord * kWord;
constexpr int64_t kReserve = int64_t{1} << 40;

// A thread's state. Plain data, usable before the thread's destructors are registered and after
// they have run.
struct TSlabThread {
  // Carving.
  char* cur;
  char* end;
  TSlab* slab;
  int64_t carved;  // blocks handed out from slab
  // Frees of one slab are counted here and subtracted at once when the thread frees a block of
  // another slab or ends: a tree is freed mostly slab by slab, so this saves an atomic operation
  // per block, and keeps at most one slab a little longer.
  TSlab* freeing;
  int64_t freed;
  bool registered;  // the owner below will settle both at thread exit
  bool closed;      // the thread is ending: blocks come from the heap one by one
};
constinit thread_local TSlabThread tSlabs{};

void Release(TSlab* slab, int64_t count) noexcept {
  if (slab->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    slab->~TSlab();
    SharedHeapFree(slab);
  }
}

// The thread no longer carves from its slab: only its blocks still alive keep it.
void Retire(TSlabThread& thread) noexcept {
  if (thread.slab) Release(thread.slab, kReserve - thread.carved);
  thread.slab = nullptr;
  thread.cur = thread.end = nullptr;
  thread.carved = 0;
}

void SettleFrees(TSlabThread& thread) noexcept {
  if (thread.freeing) Release(thread.freeing, thread.freed);
  thread.freeing = nullptr;
  thread.freed = 0;
}

struct TSlabThreadOwner {
  ~TSlabThreadOwner() {
    tSlabs.closed = true;
    SettleFrees(tSlabs);
    Retire(tSlabs);
  }
};
thread_local TSlabThreadOwner tSlabThreadOwner;

void Register(TSlabThread& thread) noexcept {
  if (thread.registered) return;
  thread.registered = true;
  static_cast<void>(&tSlabThreadOwner);  // constructs it, which registers its destructor
}

void* Stamp(char* at, TSlab* slab) noexcept {
  std::memcpy(at, &slab, sizeof slab);
  return at + kWord;
}

[[gnu::noinline]] void* CarveSlow(std::size_t need) {
  TSlabThread& thread = tSlabs;
  if (thread.closed) return Stamp(static_cast<char*>(SharedHeapAlloc(need)), nullptr);
  Register(thread);
  char* memory = static_cast<char*>(SharedHeapAlloc(kSmallBlockSlabBytes));
  Retire(thread);
  thread.slab = new (memory) TSlab{kReserve};
  thread.cur = memory + kSlabHead + need;
  thread.end = memory + kSmallBlockSlabBytes;
  thread.carved = 1;
  return Stamp(memory + kSlabHead, thread.slab);
}

[[gnu::noinline]] void FreeSlow(TSlab* slab) noexcept {
  TSlabThread& thread = tSlabs;
  if (thread.closed) {
    Release(slab, 1);
    return;
  }
  Register(thread);
  SettleFrees(thread);
  thread.freeing = slab;
  thread.freed = 1;
}

}  // namespace

void* SmallBlockAlloc(std::size_t size) {
  if (size > kSmallBlockMax) return SharedHeapAlloc(size);
  const std::size_t need = kWord + (size + kWord - 1) / kWord * kWord + (size == 0 ? kWord : 0);
  TSlabThread& thread = tSlabs;
  if (static_cast<std::size_t>(thread.end - thread.cur) >= need) {
    char* at = thread.cur;
    thread.cur += need;
    ++thread.carved;
    return Stamp(at, thread.slab);
  }
  return CarveSlow(need);
}

void SmallBlockFree(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (size > kSmallBlockMax) {
    SharedHeapFree(block);
    return;
  }
  char* at = static_cast<char*>(block) - kWord;
  TSlab* slab;
  std::memcpy(&slab, at, sizeof slab);
  if (!slab) {
    SharedHeapFree(at);
    return;
  }
  TSlabThread& thread = tSlabs;
  if (slab == thread.freeing) {
    ++thread.freed;
    return;
  }
  FreeSlow(slab);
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

namespace {
// Streams move at most this much per Read or Write call, whose counts are 32-bit.
constexpr int64_t kTransferChunk = int64_t{1} << 30;
}  // namespace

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
  if (position_ > kMaxMemoryStreamSize) throw EOutOfMemory();
  int64_t end = position_ + count;
  if (end > size_) SetSize(end);
  std::memcpy(memory_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

namespace {
// base + offset, stopped at the ends of the 64-bit range: a position beyond them is as impossible
// as any other beyond the heap or before the start, and Read and Write treat it so.
int64_t PositionAt(int64_t base, int64_t offset) noexcept {
  if (offset > 0 && base > INT64_MAX - offset) return INT64_MAX;
  if (offset < 0 && base < INT64_MIN - offset) return INT64_MIN;
  return base + offset;
}
}  // namespace

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ = PositionAt(position_, offset); break;
    case TSeekOrigin::soEnd: position_ = PositionAt(size_, offset); break;
  }
  return position_;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  // A size the address space cannot hold must fail here, not shrink in the cast to size_t.
  if (capacity > kMaxMemoryStreamSize) throw EOutOfMemory();
  int64_t grown = std::max<int64_t>(capacity, capacity_ + capacity_ / 2);
  if (grown > kMaxMemoryStreamSize) grown = capacity;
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
  const int64_t size = source.Size();
  SetSize(size);
  for (int64_t done = 0; done < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, kTransferChunk));
    source.ReadBuffer(memory_ + done, n);
    done += n;
  }
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& destination) const {
  for (int64_t done = 0; done < size_;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size_ - done, kTransferChunk));
    destination.WriteBuffer(memory_ + done, n);
    done += n;
  }
}
