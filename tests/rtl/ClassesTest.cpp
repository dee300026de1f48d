/*
 * Checks the class library's list, string list, stream and small-block allocator. Index and
 * capacity checks raise exceptions whose message carries the offending number, which MessageOf
 * turns into text for comparison. Memory streams fill gaps with zeros, stop seeks at the ends of
 * the 64-bit range, refuse sizes the heap cannot give, and handle contents above 2 GiB. Two
 * further tests allocate and free small blocks across threads, so that any overlap of blocks or
 * lost free shows up.
 */
#include "Classes.h"

#include <gtest/gtest.h>

#include <utility>

#include <vector>

#include <thread>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Returns the message of the library Exception that f throws, or "(no exception)" so that a
// missing throw shows up as a failed comparison; exceptions of other types pass through.
template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message().c_str();
  }
  return "(no exception)";
}

// Only their addresses are used, as three distinct item pointers.
int a, b, c;

TEST(TList, AddInsertDeleteRemoveKeepOrder) {
  TList list;
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&c), 1);
  list.Insert(1, &b);
  // An index equal to Count (3 here) appends, so the list is a, b, c, a.
  list.Insert(3, &a);  // at Count appends
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(1), &b);
  EXPECT_EQ(list.IndexOf(&a), 0);
  // Remove returns the index it removed from; the later a moves to index 2, and a pointer not in
  // the list gives -1.
  EXPECT_EQ(list.Remove(&a), 0);  // first occurrence only
  EXPECT_EQ(list.IndexOf(&a), 2);
  EXPECT_EQ(list.Remove(&list), -1);
  list.Put(0, nullptr);
  // After Put and Delete the list is c, a, so index 0 holds c.
  list.Delete(0);
  EXPECT_EQ(list[0], &c);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TList, OutOfRangeIndexRaisesWithTheIndex) {
  TList list;
  list.Add(&a);
  EXPECT_EQ(MessageOf([&] { list.Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf([&] { list.Get(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(MessageOf([&] { list.Put(5, &b); }), "List index out of bounds (5)");
  EXPECT_EQ(MessageOf([&] { list.Delete(1); }), "List index out of bounds (1)");
  // Insert accepts Count (1) as an index, but 2 is past it.
  EXPECT_EQ(MessageOf([&] { list.Insert(2, &b); }), "List index out of bounds (2)");
  EXPECT_THROW(list.Get(1), EListError);
  EXPECT_EQ(list.Count(), 1);
}

TEST(TList, CapacityReservesAndRefusesShrinkingBelowCount) {
  TList list;
  list.SetCapacity(8);
  EXPECT_GE(list.Capacity(), 8);
  EXPECT_EQ(list.Count(), 0);
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(MessageOf([&] { list.SetCapacity(1); }), "List capacity out of bounds (1)");
}

TEST(TStringList, UnsortedWithDuplicates) {
  TStringList list;
  list.Add("b");
  list.Add("a");
  list.Add("b");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "b");
  EXPECT_EQ(list.IndexOf("b"), 0);
  // IndexOf compares case-sensitively and returns the first match.
  EXPECT_EQ(list.IndexOf("B"), -1);
  list.Put(0, "z");
  EXPECT_EQ(list.IndexOf("b"), 2);
  list.Delete(1);
  // Text puts CR LF after every item, the last one included.
  EXPECT_EQ(list.Text(), "z\r\nb\r\n");
  EXPECT_EQ(MessageOf([&] { list.Strings(2); }), "List index out of bounds (2)");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TMemoryStream, WriteSeekReadAndGrowWithZeros) {
  TMemoryStream s;
  EXPECT_EQ(s.Memory(), nullptr);
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(8);
  // Writing at position 8 of a 5-byte stream fills bytes 5 to 7 with zeros and makes the size 9.
  s.WriteBuffer("!", 1);  // the gap reads as zeros
  EXPECT_EQ(s.Size(), 9);
  EXPECT_EQ(std::memcmp(s.Memory(), "hello\0\0\0!", 9), 0);
  char buffer[16] = {};
  s.SetPosition(3);
  // From position 3, six of the nine bytes remain; a second read at the end returns 0.
  EXPECT_EQ(s.Read(buffer, 16), 6);
  EXPECT_EQ(s.Read(buffer, 16), 0);
  // soEnd counts from the size: 9 - 2 = 7; then soCurrent gives 7 + 1 = 8.
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 8);
  // Shrinking below the position (8) pulls the position back to the new size.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(-4);  // a position before the start moves nothing
  EXPECT_EQ(s.Read(buffer, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

// A seek past either end of the 64-bit range stops at that end: the position is then as
// impossible as any other beyond the heap or before the start, and reads and writes treat it so.
TEST(TMemoryStream, SeekingBeyondTheRangeStopsAtItsEnd) {
  struct SeekCase {
    int64_t start;
    int64_t offset;
    TSeekOrigin origin;
    int64_t position;
  };
  // Worked cases on a 3-byte stream: 3 + INT64_MAX would overflow, so it stops at INT64_MAX; 3 +
  // INT64_MIN does not overflow and gives INT64_MIN + 3; INT64_MAX + INT64_MIN is plainly -1.
  const SeekCase cases[] = {
      {3, INT64_MAX, TSeekOrigin::soEnd, INT64_MAX},
      {3, INT64_MAX, TSeekOrigin::soCurrent, INT64_MAX},
      {INT64_MAX, 1, TSeekOrigin::soCurrent, INT64_MAX},
      {-4, INT64_MIN, TSeekOrigin::soCurrent, INT64_MIN},
      {INT64_MIN, -1, TSeekOrigin::soCurrent, INT64_MIN},
      {0, INT64_MIN, TSeekOrigin::soEnd, INT64_MIN + 3},
      {INT64_MAX, INT64_MIN, TSeekOrigin::soCurrent, -1},
  };
  for (const SeekCase& c : cases) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(c.start);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.position) << c.start << " " << c.offset;
    EXPECT_EQ(s.Position(), c.position);
    char byte = 0;
    EXPECT_EQ(s.Read(&byte, 1), 0);
    // At a negative position a write takes nothing and returns 0; far past the end it asks the
    // heap for more than it can give and raises EOutOfMemory. Either way the size stays 3.
    if (c.position < 0) {
      EXPECT_EQ(s.Write("d", 1), 0);
    } else {
      EXPECT_THROW(s.Write("d", 1), EOutOfMemory);
    }
    EXPECT_EQ(s.Size(), 3);
  }
}

TEST(TMemoryStream, ShortReadBufferRaisesReadError) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  s.SetPosition(0);
  char buffer[4];
  // Only 2 bytes are left after position 0, so asking ReadBuffer for 3 raises EReadError.
  EXPECT_EQ(MessageOf([&] { s.ReadBuffer(buffer, 3); }), "Stream read error");
  EXPECT_THROW(s.ReadBuffer(buffer, 3), EReadError);
}

// A stream that takes nothing, as a full device would.
class FullStream : public TMemoryStream {
 public:
  // Taking no bytes makes WriteBuffer see a short write.
  int32_t Write(const void*, int32_t) override { return 0; }
};

TEST(TStream, ShortWriteBufferRaisesWriteError) {
  FullStream s;
  EXPECT_EQ(MessageOf([&] { s.WriteBuffer("a", 1); }), "Stream write error");
}

TEST(TStream, CopyFromCountOrWholeStream) {
  TMemoryStream source;
  std::string big(200000, 'q');
  // The last byte differs, so a 2-byte copy from position 199998 must give "qz".
  big[199999] = 'z';
  source.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  source.SetPosition(199998);
  TMemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 2), 2);
  EXPECT_EQ(std::memcmp(dest.Memory(), "qz", 2), 0);
  TMemoryStream whole;
  // A count of 0 copies the whole source, starting at position 0 whatever the source's position
  // was.
  EXPECT_EQ(whole.CopyFrom(source, 0), 200000);  // from position 0 whatever the position was
  EXPECT_EQ(std::memcmp(whole.Memory(), big.data(), big.size()), 0);
  source.SetPosition(199999);
  // Only 1 byte is left from 199999, so copying 5 raises EReadError.
  EXPECT_THROW(dest.CopyFrom(source, 5), EReadError);
}

TEST(TMemoryStream, LoadAndSaveReplaceWholeContent) {
  TMemoryStream source;
  source.WriteBuffer("abc", 3);
  TMemoryStream target;
  target.WriteBuffer("0123456789", 10);
  // LoadFromStream replaces the 10 old bytes with the source's 3 and leaves the position at 0,
  // while SaveToStream writes at out's position, after ">".
  target.LoadFromStream(source);
  EXPECT_EQ(target.Size(), 3);
  EXPECT_EQ(target.Position(), 0);
  EXPECT_EQ(std::memcmp(target.Memory(), "abc", 3), 0);
  TMemoryStream out;
  out.WriteBuffer(">", 1);
  target.SaveToStream(out);
  EXPECT_EQ(std::memcmp(out.Memory(), ">abc", 4), 0);
}

// Bytes that repeat every 251 positions (never a multiple of 256, so no shift of a whole block
// goes unseen), made on demand and checked on arrival, so that streams above 2 GiB need no second
// copy.
class TPatternStream : public TStream {
 public:
  explicit TPatternStream(int64_t size) : size_(size) {
    // The buffer holds 4096 whole periods starting at phase 0, so pattern_[phase + k] equals
    // At(position + k) for any k that stays inside it; bytes run from 1 to 251.
    pattern_.resize(kPeriod * 4096);
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<char>(i % kPeriod + 1);
  }
  static char At(int64_t position) { return static_cast<char>(position % kPeriod + 1); }

  int32_t Read(void* buffer, int32_t count) override {
    int32_t done = 0;
    for (; done < count && position_ < size_;) {
      const size_t phase = static_cast<size_t>(position_ % kPeriod);
      // Each chunk is capped by the remaining count, the remaining size and the pattern bytes
      // after the phase; the loop then starts again at the new phase.
      const auto n = static_cast<int32_t>(std::min<int64_t>({count - done, size_ - position_,
                                                            static_cast<int64_t>(pattern_.size() - phase)}));
      std::memcpy(static_cast<char*>(buffer) + done, pattern_.data() + phase, static_cast<size_t>(n));
      done += n;
      position_ += n;
    }
    return done;
  }
  // Takes bytes only when they continue the pattern.
  int32_t Write(const void* buffer, int32_t count) override {
    for (int32_t done = 0; done < count;) {
      const size_t phase = static_cast<size_t>(position_ % kPeriod);
      const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(pattern_.size() - phase)));
      if (std::memcmp(static_cast<const char*>(buffer) + done, pattern_.data() + phase, static_cast<size_t>(n)) != 0)
        return done;
      done += n;
      position_ += n;
    }
    // The size grows to the furthest position written, so a sink made with size 0 ends with the
    // number of bytes saved.
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // No bounds or overflow checks: the position is simply the chosen base plus the offset.
    position_ = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_) + offset;
    return position_;
  }
  void SetSize(int64_t size) override { size_ = size; }

 private:
  static constexpr int64_t kPeriod = 251;
  std::vector<char> pattern_;
  int64_t size_;
  int64_t position_ = 0;
};

TEST(TMemoryStream, LoadsSavesAndReadsAContentAbove2GiB) {
  // 2^31 + 5 bytes is more than one int32 count can hold. The probes sit on both sides of 2^31 and
  // of a period boundary: position 250 holds 251, position 251 holds 1.
  const int64_t size = (int64_t{1} << 31) + 5;
  TPatternStream source(size);
  TMemoryStream s;
  try {
    s.LoadFromStream(source);
  } catch (const EOutOfMemory&) {
    // A machine that cannot give 2 GiB skips the test rather than failing it.
    GTEST_SKIP() << "no room for 2 GiB here";
  }
  ASSERT_EQ(s.Size(), size);
  for (int64_t p : {int64_t{0}, int64_t{1}, int64_t{250}, int64_t{251}, (int64_t{1} << 31) - 1, int64_t{1} << 31,
                    size - 1}) {
    char byte = 0;
    s.SetPosition(p);
    s.ReadBuffer(&byte, 1);
    ASSERT_EQ(byte, TPatternStream::At(p)) << "at " << p;
  }

  s.SetPosition(size - 3);
  EXPECT_EQ(s.Position(), size - 3);
  char tail[8] = {};
  // From size - 3 only 3 bytes remain, so a read of 8 returns 3.
  EXPECT_EQ(s.Read(tail, sizeof tail), 3);
  EXPECT_EQ(tail[2], TPatternStream::At(size - 1));

  TPatternStream sink(0);
  s.SaveToStream(sink);  // raises unless every byte continues the pattern
  EXPECT_EQ(sink.Size(), size);
}

TEST(TMemoryStream, ASizeTheHeapCannotGiveRaisesAndKeepsTheContent) {
  // For each size the heap cannot give, SetSize raises and keeps the old 3 bytes; a write at that
  // position raises too.
  for (int64_t size : {kMaxMemoryStreamSize + 1, INT64_MAX}) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    EXPECT_THROW(s.SetSize(size), EOutOfMemory) << size;
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(std::memcmp(s.Memory(), "abc", 3), 0);
    s.SetPosition(size);
    EXPECT_THROW(s.Write("d", 1), EOutOfMemory) << size;
    EXPECT_EQ(s.Size(), 3);
  }
}

TEST(TStringList, CapacityReservesAndRefusesShrinkingBelowCount) {
  TStringList list;
  list.SetCapacity(8);
  EXPECT_GE(list.Capacity(), 8);
  list.Add("a");
  AnsiString moved("b");
  // A moved text is stored as well as a copied one.
  list.Add(std::move(moved));
  EXPECT_EQ(list[1], "b");
  EXPECT_EQ(MessageOf([&] { list.SetCapacity(1); }), "List capacity out of bounds (1)");
  EXPECT_EQ(list.Count(), 2);
}

// Blocks of many sizes, each filled with its own byte, must not overlap, whether carved from a
// slab or taken from the heap; then blocks that cross threads both ways, and a thread that ends
// while its blocks live on. The sanitizer build checks the bytes and leaks.
TEST(SmallBlock, DistinctAcrossSizesAndThreads) {
  const std::size_t sizes[] = {1, 7, 8, 16, 17, 48, 64, 100, 127, 128, 129, 4096};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (int i = 0; i < 600; ++i) {
      const std::size_t size = sizes[static_cast<std::size_t>(i) % std::size(sizes)];
      auto* block = static_cast<unsigned char*>(SmallBlockAlloc(size));
      // Each block is filled with its index's low byte, so any overlap between blocks shows up as
      // a wrong byte in the count below.
      std::memset(block, i & 0xFF, size);
      blocks.emplace_back(block, size);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      auto [block, size] = blocks[i];
      EXPECT_EQ(std::count(block, block + size, static_cast<unsigned char>(i & 0xFF)), static_cast<std::ptrdiff_t>(size)) << i;
      SmallBlockFree(block, size);
    }
  }
  // Freeing nullptr must be accepted.
  SmallBlockFree(nullptr, 16);

  std::vector<void*> mine;
  for (int i = 0; i < 100; ++i) mine.push_back(SmallBlockAlloc(64));
  std::vector<void*> theirs;
  // The worker frees 100 blocks that the main thread allocated and allocates 100 of its own, which
  // the main thread frees after the worker has ended.
  std::thread worker([&] {
    for (void* block : mine) SmallBlockFree(block, 64);
    for (int i = 0; i < 100; ++i) theirs.push_back(SmallBlockAlloc(64));
  });
  worker.join();
  for (void* block : theirs) SmallBlockFree(block, 64);
}

// Blocks carved on one thread, freed by several at once while it carves more: every slab's count
// must stay exact (a lost or doubled free crashes or leaks here).
TEST(SmallBlock, FreedConcurrently) {
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<void*> blocks;
  // Sizes cycle through 24 to 87 bytes.
  for (int i = 0; i < kThreads * kPerThread; ++i) blocks.push_back(SmallBlockAlloc(24 + i % 64));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Interleaved, so that every slab is freed by all threads together.
      for (int i = t; i < kThreads * kPerThread; i += kThreads) SmallBlockFree(blocks[static_cast<std::size_t>(i)], 24 + i % 64);
    });
  }
  std::vector<void*> more;
  // The main thread keeps allocating 40-byte blocks while the other threads free theirs.
  for (int i = 0; i < kPerThread; ++i) more.push_back(SmallBlockAlloc(40));
  for (std::thread& thread : threads) thread.join();
  for (void* block : more) SmallBlockFree(block, 40);
}

}  // namespace
