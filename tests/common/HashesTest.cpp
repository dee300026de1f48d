/*
 * Tests the word-sum hash behind HashOfData and HashOfKey against exact values, and TIntegerHash,
 * which maps UTF-16 keys to int32 values in 128 buckets chosen by the low seven bits of the hash.
 * The TIntegerHash tests add, find, update and clear keys, with "a", "ab" and "ac" used because
 * they collide in one bucket. Within a bucket, keys keep their order of arrival, and FindKey
 * reports both the bucket and the position. GetItem answers -1 for a missing key, and Clear
 * empties every bucket and restarts value indexes.
 */
#include "Hashes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Masking with 127 keeps the low seven bits, one of the table's 128 buckets.
int32_t BucketOf(std::u16string_view key) { return static_cast<int32_t>(HashOfKey(key) & 127); }

TEST(HashOfData, WordSumHash) {
  EXPECT_EQ(HashOfData(nullptr, 0), 0u);
  EXPECT_EQ(HashOfKey(u""), 0u);
  // 0x014700C4 & 127 = 0x44 = 68, the bucket checked next.
  EXPECT_EQ(HashOfKey(u"abc"), 0x014700C4u);
  EXPECT_EQ(BucketOf(u"abc"), 68);
  // Matches the tail rule checked at the end of the next test: the two-byte tail 0x0061 gives
  // (0x0061 << 16) ^ 0x0061 = 0x00610061.
  EXPECT_EQ(HashOfKey(u"a"), 0x00610061u);
  EXPECT_EQ(HashOfKey(u"ab"), 0x00A00061u);
  EXPECT_EQ(BucketOf(u"a"), 97);
  EXPECT_EQ(BucketOf(u"ab"), 97);
  // "ab" and "ac" differ in hash but both end in 0x61, so all three keys share bucket 97.
  EXPECT_NE(HashOfKey(u"ab"), HashOfKey(u"ac"));
  EXPECT_EQ(BucketOf(u"ac"), 97);
}

TEST(HashOfData, KeyHashEqualsHashOfItsLittleEndianBytes) {
  // 16-byte blocks, whole words and a tail all take part.
  const std::u16string key = u"seatCategoryId\u4E2D";
  // The key's UTF-16 units written low byte first.
  std::string bytes;
  for (char16_t c : key) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(HashOfKey(key), HashOfData(bytes.data(), bytes.size()));
  // A three-byte tail is zero-extended.
  EXPECT_EQ(HashOfData("\x01\x02\x03", 3), (0x00030201u << 16) ^ 0x00030201u);
}

TEST(TIntegerHash, AddsFindsAndUpdates) {
  // A new table has 128 buckets, HighValue -1 and no keys.
  TIntegerHash hash;
  EXPECT_EQ(hash.BucketCount(), 128);
  EXPECT_EQ(hash.HighValue(), -1);
  EXPECT_EQ(hash.GetItem(u"Name"), -1);

  // "a", "ab" and "ac" share bucket 97 and still get indexes in order of arrival.
  for (const char16_t* key : {u"a", u"ab", u"ac"}) hash.SetItem(key, 10 * (hash.HighValue() + 1));
  // The values are 0, 10 and 20 because each argument 10 * (HighValue + 1) is computed before its
  // SetItem, while HighValue goes -1, 0, 1.
  EXPECT_EQ(hash.BucketLength(97), 3);
  int32_t bucket = 0, position = -1;
  ASSERT_TRUE(hash.FindKey(u"ac", bucket, position));
  EXPECT_EQ(bucket, 97);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(hash.GetItem(u"a"), 0);
  EXPECT_EQ(hash.GetItem(u"ab"), 10);
  EXPECT_EQ(hash.GetItem(u"ac"), 20);
  EXPECT_EQ(hash.HighValue(), 2);

  // Case matters.
  hash.SetItem(u"Name", 7);
  EXPECT_EQ(hash.GetItem(u"name"), -1);
  EXPECT_EQ(hash.GetItem(u"Name"), 7);

  // Updating a present key adds no entry and no value index.
  hash.SetItem(u"ab", 99);
  EXPECT_EQ(hash.GetItem(u"ab"), 99);
  // HighValue went to 3 with "Name" and stays there after the update.
  EXPECT_EQ(hash.HighValue(), 3);
  EXPECT_EQ(hash.BucketLength(97), 3);
  ASSERT_TRUE(hash.FindKey(u"ab", bucket, position));
  EXPECT_EQ(position, 1);

  // A stored -1 cannot be told from absence.
  hash.SetItem(u"minus", -1);
  // GetItem signals absence with -1, so a stored -1 reads the same.
  EXPECT_EQ(hash.GetItem(u"minus"), -1);

  EXPECT_FALSE(hash.FindKey(u"zz", bucket, position));
  // FindKey sets bucket even on failure, to the bucket the key would belong to.
  EXPECT_EQ(bucket, BucketOf(u"zz"));
}

TEST(TIntegerHash, ManyKeysKeepBucketOrderAndIndexes) {
  // Past the first few keys the table links its buckets; nothing visible changes.
  TIntegerHash hash;
  // "a" and "ab" go first so that they lead bucket 97 before the 300 keys arrive; "ac", added
  // last, must land at the end of that bucket.
  hash.SetItem(u"a", 0);
  hash.SetItem(u"ab", 1);
  std::vector<std::u16string> keys;
  // Keys are "key", one of 50 consecutive characters from 'A', then i / 50 copies of 'x': 50
  // characters times six lengths give 300 distinct keys.
  for (int i = 0; i < 300; ++i) keys.push_back(u"key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 50)) + std::u16string(static_cast<std::size_t>(i / 50), u'x'));
  for (std::size_t i = 0; i < keys.size(); ++i) hash.SetItem(keys[i], static_cast<int32_t>(i) + 2);
  hash.SetItem(u"ac", 302);
  int32_t bucket = 0, position = -1;
  ASSERT_TRUE(hash.FindKey(u"ab", bucket, position));
  EXPECT_EQ(position, 1);
  ASSERT_TRUE(hash.FindKey(u"ac", bucket, position));
  EXPECT_EQ(bucket, 97);
  EXPECT_EQ(position, hash.BucketLength(97) - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(hash.GetItem(keys[i]), static_cast<int32_t>(i) + 2);
  EXPECT_EQ(hash.HighValue(), 302);
  int32_t total = 0;
  for (int32_t b = 0; b < 128; ++b) total += hash.BucketLength(b);
  // 2 + 300 + 1 keys, each counted once across all buckets.
  EXPECT_EQ(total, 303);
  hash.Clear();
  // After Clear the table takes keys again.
  EXPECT_EQ(hash.GetItem(keys[200]), -1);
  hash.SetItem(keys[200], 5);
  EXPECT_EQ(hash.GetItem(keys[200]), 5);
}

TEST(TIntegerHash, ClearEmptiesAndRestartsIndexes) {
  TIntegerHash hash;
  for (const char16_t* key : {u"x", u"y", u"z"}) hash.SetItem(key, 5);
  hash.Clear();
  EXPECT_EQ(hash.HighValue(), -1);
  for (const char16_t* key : {u"x", u"y", u"z"}) EXPECT_EQ(hash.GetItem(key), -1);
  for (int32_t b = 0; b < 128; ++b) EXPECT_EQ(hash.BucketLength(b), 0);
  hash.SetItem(u"y", 42);
  // Value indexes restart from zero: "y" took 0, so the next one allocated is 1.
  EXPECT_EQ(hash.AllocValueIndex(), 1);
  EXPECT_EQ(hash.HighValue(), 0);
  EXPECT_EQ(hash.GetItem(u"y"), 42);
}

}  // namespace
