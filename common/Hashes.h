// Hashes: a fixed 128-bucket hash table keyed by UTF-16 strings, used by TJSONobject to find a
// member's item index by name.
//
// THash owns the buckets and hands out value indexes; a derived class keeps the values. The table
// never grows, never re-hashes and removes keys only all at once (Clear). A key's bucket is the low
// 7 bits of HashOfKey; a bucket's entries stand in the order in which they were added, and FindKey
// compares keys exactly in that order.
//
// Memory: the entries of all buckets lie in one array in order of addition, each linked to the
// next entry of its bucket. The 128 bucket heads (4 bytes each) are made only once the table holds
// more than kDirectScan keys; until then a lookup walks the few entries and skips those of other
// buckets, which visits a bucket's entries in the same order. An empty table holds no block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The word-sum hash of a run of bytes (little-endian 32-bit words); 0 for no data.
uint32_t HashOfData(const void* Data, std::size_t Length) noexcept;
// HashOfData over the key's code units as little-endian bytes.
uint32_t HashOfKey(std::u16string_view Key) noexcept;

struct THashRecord {
  uint32_t Hash;       // HashOfKey(Key); its low bits name the bucket
  int32_t Index;       // the value index of this key
  std::u16string Key;
  int32_t Next;        // the next entry of the same bucket, -1 for none
};

class THash {
 public:
  THash();
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;
  virtual ~THash();

  // Bucket is always set; Position (the entry's place within its bucket) only when found.
  bool FindKey(std::u16string_view Key, int32_t& Bucket, int32_t& Position) const noexcept;
  int32_t AllocValueIndex();
  // Removes every key and value; the table can be filled again.
  void Clear();

  int32_t BucketCount() const noexcept { return FBucketCount; }
  int32_t BucketLength(int32_t Bucket) const noexcept;

  virtual void DeleteValue(int32_t Index) = 0;
  virtual void MoveValue(int32_t FromIndex, int32_t ToIndex) = 0;
  virtual void SetValueCount(int32_t Count) = 0;
  virtual void ClearValues() = 0;
  virtual int32_t HighValue() const = 0;

  // Up to this many keys a lookup walks the entries instead of a bucket chain.
  static constexpr int32_t kDirectScan = 8;

 protected:
  void SetupSize() noexcept;
  void AllocBuckets();
  // The entry of Key, or -1; Bucket is set either way.
  int32_t FindRecord(std::u16string_view Key, uint32_t Hash, int32_t& Bucket, int32_t* Position) const noexcept;
  // Appends Key at the end of its bucket.
  void AddEntry(std::u16string_view Key, uint32_t Hash, int32_t Index);

  std::vector<THashRecord> FRecords;
  std::unique_ptr<int32_t[]> FHeads;  // first entry of each bucket, -1 when empty; see above
  int32_t FBits = 0;
  int32_t FBucketCount = 0;
  int32_t FMask = 0;
  int32_t FHighBucket = -1;
  std::vector<int32_t> FFreeIndexes;
  bool FCreated = false;

 private:
  void LinkBuckets();
  void Link(int32_t Record);
};

class TIntegerHash : public THash {
 public:
  // The key's value, -1 when the key is absent.
  int32_t GetItem(std::u16string_view Key) const noexcept;
  // Gives a present key the new value, or adds the key with it.
  void SetItem(std::u16string_view Key, int32_t Value);

  void DeleteValue(int32_t Index) override { FValues[static_cast<std::size_t>(Index)] = 0; }
  void MoveValue(int32_t FromIndex, int32_t ToIndex) override {
    FValues[static_cast<std::size_t>(ToIndex)] = FValues[static_cast<std::size_t>(FromIndex)];
  }
  void SetValueCount(int32_t Count) override { FValues.resize(static_cast<std::size_t>(Count)); }
  void ClearValues() override { FValues.clear(); }
  int32_t HighValue() const override { return static_cast<int32_t>(FValues.size()) - 1; }

 private:
  std::vector<int32_t> FValues;
};
