/*
 * Hashes keys with a running word sum and keeps them in a 128-bucket table whose entries lie in
 * one array in order of addition. Lookups scan that array and skip entries of other buckets until
 * the ninth key arrives. At that point AddEntry builds bucket heads and chains every entry, and
 * later keys are linked at their chain's end, so both paths visit a bucket in the same order.
 * THash hands out value indexes, and TIntegerHash stores int32 values at them.
 */
#include "Hashes.h"

#include <algorithm>

namespace {
uint32_t ReadWord(const unsigned char* p) noexcept {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Room made for the first keys of a table: most objects have a handful of members.
constexpr std::size_t kFirstRoom = 2;
}  // namespace

uint32_t HashOfData(const void* Data, std::size_t Length) noexcept {
  if (Length == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(Data);
  uint32_t a = 0, b = 0;
  for (std::size_t words = Length / 4; words > 0; --words, p += 4) {
    a += ReadWord(p);
    b += a;
  }
  // The last one to three bytes form one zero-padded little-endian word; when Length is a multiple
  // of four that word is 0, but b still takes a once more.
  uint32_t tail = 0;
  for (std::size_t i = 0; i < Length % 4; ++i) tail |= static_cast<uint32_t>(p[i]) << (8 * i);
  a += tail;
  b += a;
  return (b << 16) ^ a;
}

uint32_t HashOfKey(std::u16string_view Key) noexcept {
  const std::size_t n = Key.size();
  if (n == 0) return 0;
  // Two code units make one little-endian word whatever the byte order of the machine.
  uint32_t a = 0, b = 0;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    a += static_cast<uint32_t>(Key[i]) | static_cast<uint32_t>(Key[i + 1]) << 16;
    b += a;
  }
  // An odd last unit is added alone, as HashOfData's two-byte tail would be. Example "ab": a =
  // 0x00620061, b doubles it to 0x00C400C2, hash 0x00C20000 ^ 0x00620061 = 0x00A00061, bucket 97.
  a += i < n ? static_cast<uint32_t>(Key[i]) : 0u;
  b += a;
  return (b << 16) ^ a;
}

THash::THash() {
  // Seven bits give 128 buckets and mask 127; SetupSize derives both from FBits.
  FBits = 7;
  SetupSize();
  AllocBuckets();
  FCreated = true;
}

THash::~THash() = default;

void THash::SetupSize() noexcept {
  FBucketCount = 1 << FBits;
  FMask = FBucketCount - 1;
  FHighBucket = FBucketCount - 1;
}

void THash::AllocBuckets() {
  // All buckets start empty; their heads are made when the table first needs them.
  FHeads.reset();
}

void THash::LinkBuckets() {
  FHeads = std::make_unique<int32_t[]>(static_cast<std::size_t>(FBucketCount));
  // Entries were pushed with Next -1 and never chained, so linking them in array order rebuilds
  // each chain in addition order.
  std::fill_n(FHeads.get(), FBucketCount, -1);
  for (int32_t i = 0, n = static_cast<int32_t>(FRecords.size()); i < n; ++i) Link(i);
}

// Puts the record at the end of its bucket's chain.
void THash::Link(int32_t Record) {
  // Walking to the chain's end keeps addition order, which the Position reported by FindKey relies
  // on.
  const auto bucket = static_cast<int32_t>(FRecords[static_cast<std::size_t>(Record)].Hash & static_cast<uint32_t>(FMask));
  int32_t* next = &FHeads[bucket];
  while (*next >= 0) next = &FRecords[static_cast<std::size_t>(*next)].Next;
  *next = Record;
}

int32_t THash::FindRecord(std::u16string_view Key, uint32_t Hash, int32_t& Bucket, int32_t* Position) const noexcept {
  Bucket = static_cast<int32_t>(Hash & static_cast<uint32_t>(FMask));
  int32_t place = 0;
  if (FHeads) {
    for (int32_t i = FHeads[Bucket]; i >= 0; i = FRecords[static_cast<std::size_t>(i)].Next, ++place) {
      if (FRecords[static_cast<std::size_t>(i)].Key == Key) {
        if (Position) *Position = place;
        return i;
      }
    }
    return -1;
  }
  // Without heads, only entries of Bucket advance place, so Position matches the chain walk.
  for (int32_t i = 0, n = static_cast<int32_t>(FRecords.size()); i < n; ++i) {
    const THashRecord& record = FRecords[static_cast<std::size_t>(i)];
    if (static_cast<int32_t>(record.Hash & static_cast<uint32_t>(FMask)) != Bucket) continue;
    if (record.Key == Key) {
      if (Position) *Position = place;
      return i;
    }
    ++place;
  }
  return -1;
}

bool THash::FindKey(std::u16string_view Key, int32_t& Bucket, int32_t& Position) const noexcept {
  return FindRecord(Key, HashOfKey(Key), Bucket, &Position) >= 0;
}

int32_t THash::BucketLength(int32_t Bucket) const noexcept {
  int32_t length = 0;
  // Scans every entry, so the count is right with or without heads.
  for (const THashRecord& record : FRecords)
    if (static_cast<int32_t>(record.Hash & static_cast<uint32_t>(FMask)) == Bucket) ++length;
  return length;
}

int32_t THash::AllocValueIndex() {
  // Freed indexes are reused last-in first-out; otherwise the next index is one past the highest
  // value slot.
  if (!FFreeIndexes.empty()) {
    int32_t index = FFreeIndexes.back();
    FFreeIndexes.pop_back();
    return index;
  }
  return HighValue() + 1;
}

void THash::AddEntry(std::u16string_view Key, uint32_t Hash, int32_t Index) {
  // The first key reserves room for two entries instead of the vector's default growth.
  if (FRecords.capacity() == 0) FRecords.reserve(kFirstRoom);
  const auto added = static_cast<int32_t>(FRecords.size());
  FRecords.push_back(THashRecord{Hash, Index, std::u16string(Key), -1});
  if (FHeads) {
    Link(added);
  } else if (added + 1 > kDirectScan) {
    LinkBuckets();
  }
}

void THash::Clear() {
  // Values go first through the derived class; dropping the heads makes the next keys use the
  // direct scan again.
  ClearValues();
  FFreeIndexes.clear();
  FRecords.clear();
  AllocBuckets();
}

int32_t TIntegerHash::GetItem(std::u16string_view Key) const noexcept {
  int32_t bucket;
  const int32_t record = FindRecord(Key, HashOfKey(Key), bucket, nullptr);
  // The entry stores only the value index; the value itself lives in FValues.
  return record < 0 ? -1 : FValues[static_cast<std::size_t>(FRecords[static_cast<std::size_t>(record)].Index)];
}

void TIntegerHash::SetItem(std::u16string_view Key, int32_t Value) {
  const uint32_t hash = HashOfKey(Key);
  int32_t bucket;
  const int32_t record = FindRecord(Key, hash, bucket, nullptr);
  if (record >= 0) {
    FValues[static_cast<std::size_t>(FRecords[static_cast<std::size_t>(record)].Index)] = Value;
    return;
  }
  const int32_t index = AllocValueIndex();
  // A fresh index past the end grows FValues to reach it; a reused index already has a slot.
  if (index > HighValue()) {
    if (FValues.capacity() == 0) FValues.reserve(kFirstRoom);
    FValues.resize(static_cast<std::size_t>(index) + 1);
  }
  FValues[static_cast<std::size_t>(index)] = Value;
  AddEntry(Key, hash, index);
}
