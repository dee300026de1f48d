#include "Classes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "SysUtils.h"

namespace {
[[noreturn]] void ListIndexError(int index) { throw EListError(Format(kSListIndexError, {index})); }
}  // namespace

// ---- TList

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError(Format(kSListCapacityError, {capacity}));
  if (capacity > Capacity()) items_.reserve(static_cast<std::size_t>(capacity));
}

void* TList::Get(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<std::size_t>(index)];
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_[static_cast<std::size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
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

const AnsiString& TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const AnsiString& text) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  items_[static_cast<std::size_t>(index)] = text;
}

int TStringList::Add(const AnsiString& text) {
  items_.push_back(text);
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
