// Classes: the class library's pointer list, string list and byte streams.
//
// TList        a growable list of untyped pointers; it owns the slots, never what they point to.
// TStringList  an unsorted list of 8-bit strings; duplicates allowed.
// TStream      abstract byte stream; derive from it and implement Read, Write, Seek and SetSize.
// TMemoryStream a growable stream held in memory.
// SmallBlockAlloc / SmallBlockFree  blocks of up to kSmallBlockMax bytes for structures made and
//              freed by the ten thousand (list slots, document nodes); see below.
//
// An index outside the list raises EListError "List index out of bounds (%d)" with the index;
// a stream that cannot move all bytes asked of ReadBuffer / WriteBuffer raises EReadError
// "Stream read error" / EWriteError "Stream write error". Nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AnsiString.h"
#include "Exception.h"

// Small blocks are carved one after another from slabs of kSmallBlockSlabBytes that the calling
// thread takes from the shared heap; a slab goes back to the heap once every block carved from it
// has been freed and its thread has moved on to another slab (or ended). Freed blocks are not
// reused one by one: building and freeing trees of ten thousand nodes then costs a few heap calls
// per slab instead of two per node, and the heap sees only whole slabs. The price: a block that
// lives long keeps its whole slab, so the slab is kept small. A block may be freed on any thread,
// with the size it was asked for; it is aligned to kSmallBlockAlign bytes. Under AddressSanitizer
// every call goes straight to the heap, so that misuse stays visible.
inline constexpr std::size_t kSmallBlockMax = 128;
inline constexpr std::size_t kSmallBlockSlabBytes = 8192;
inline constexpr std::size_t kSmallBlockAlign = 8;
void* SmallBlockAlloc(std::size_t size);
void SmallBlockFree(void* block, std::size_t size) noexcept;

template <typename T>
struct TSmallBlockAllocator {
  using value_type = T;
  TSmallBlockAllocator() noexcept = default;
  template <typename U>
  TSmallBlockAllocator(const TSmallBlockAllocator<U>&) noexcept {}
  static_assert(alignof(T) <= kSmallBlockAlign);
  T* allocate(std::size_t count) { return static_cast<T*>(SmallBlockAlloc(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept { SmallBlockFree(block, count * sizeof(T)); }
  template <typename U>
  friend bool operator==(const TSmallBlockAllocator&, const TSmallBlockAllocator<U>&) noexcept {
    return true;
  }
};

class TList {
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  virtual ~TList() = default;

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  int Capacity() const noexcept { return static_cast<int>(items_.capacity()); }
  // Reserves room; a capacity below Count raises EListError "List capacity out of bounds (%d)".
  void SetCapacity(int capacity);

  void* Get(int index) const {
    if (static_cast<unsigned>(index) >= items_.size()) IndexError(index);
    return items_[static_cast<std::size_t>(index)];
  }
  void Put(int index, void* item);
  void* Items(int index) const { return Get(index); }
  void* operator[](int index) const { return Get(index); }

  int Add(void* item) {
    items_.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, void* item);  // index == Count appends
  void Delete(int index);
  int IndexOf(const void* item) const noexcept;  // -1 when absent
  int Remove(const void* item);                  // index it had, -1 when absent
  void Clear() noexcept;

 private:
  [[noreturn]] static void IndexError(int index);

  std::vector<void*, TSmallBlockAllocator<void*>> items_;
};

class TStringList {
 public:
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  int Capacity() const noexcept { return static_cast<int>(items_.capacity()); }
  // Reserves room; a capacity below Count raises EListError "List capacity out of bounds (%d)".
  void SetCapacity(int capacity);
  const AnsiString& Get(int index) const {
    if (static_cast<unsigned>(index) >= items_.size()) IndexError(index);
    return items_[static_cast<std::size_t>(index)];
  }
  void Put(int index, const AnsiString& text);
  const AnsiString& Strings(int index) const { return Get(index); }
  const AnsiString& operator[](int index) const { return Get(index); }

  int Add(const AnsiString& text);
  int Add(AnsiString&& text);
  void Insert(int index, const AnsiString& text);  // index == Count appends
  void Delete(int index);
  int IndexOf(const AnsiString& text) const noexcept;  // exact, first match, -1 when absent
  void Clear() noexcept { items_.clear(); }
  // Every entry followed by CR LF.
  AnsiString Text() const;

 private:
  [[noreturn]] static void IndexError(int index);

  std::vector<AnsiString, TSmallBlockAllocator<AnsiString>> items_;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Copies up to count bytes from the position into buffer and advances; returns the bytes read
  // (0 at the end). Never raises for a short read.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes up to count bytes at the position and advances; returns the bytes written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position relative to origin and returns the new position from the beginning.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Makes the stream size bytes long; the position stays unless it lay beyond the new end.
  virtual void SetSize(int64_t size) = 0;
  // Total length; by default found by seeking to the end and back.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, int32_t count);         // all or EReadError
  void WriteBuffer(const void* buffer, int32_t count);  // all or EWriteError
  // Copies count bytes from source's position; count 0 copies the whole source from position 0.
  // A negative count copies nothing. Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// The largest size a memory stream asks of the heap: what a pointer difference can hold, and no
// more than the 47 bits of address space that 64-bit Windows and Linux give a process.
inline constexpr int64_t kMaxMemoryStreamSize =
    sizeof(void*) < 8 ? int64_t{PTRDIFF_MAX} : int64_t{1} << 47;

// Sizes and positions are 64-bit throughout; growing beyond what the heap gives raises
// EOutOfMemory and leaves the content as it was.
class TMemoryStream : public TStream {
 public:
  ~TMemoryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return size_; }

  // The bytes, valid until the stream grows or is cleared; nullptr while empty.
  void* Memory() const noexcept { return memory_; }
  void Clear() noexcept;
  // Replaces the content with the whole of source (read from its position 0).
  void LoadFromStream(TStream& source);
  // Writes the whole content at destination's position.
  void SaveToStream(TStream& destination) const;

 private:
  void Reserve(int64_t capacity);

  char* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};
