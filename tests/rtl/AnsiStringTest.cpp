/*
 * Checks the counted text type from the outside: an empty text holds no buffer, a text made by
 * MakeAnsiConst reports a count of -1 and is copied before any write, a shared buffer is copied
 * before it is written, and SetLength keeps the terminator and reuses a block with room. Counts
 * can also be raised or lowered in bulk, and they stay exact when copies are made and dropped on
 * several threads at once.
 */
#include "AnsiString.h"

#include <gtest/gtest.h>

#include <string>

#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr auto kHello = MakeAnsiConst("hello");
}

TEST(AnsiString, EmptyIsNil) {
  AnsiString s;
  EXPECT_EQ(s.RawChars(), nullptr);
  EXPECT_EQ(s.Length(), 0);
  EXPECT_STREQ(s.c_str(), "");
  // An empty literal gives the same nil buffer as default construction, so RawChars is nullptr in
  // both cases.
  EXPECT_EQ(AnsiString("").RawChars(), nullptr);
}

TEST(AnsiString, ConstantIsNeverCountedNorWrittenThrough) {
  AnsiString a = kHello;
  EXPECT_EQ(a.RawChars(), kHello.chars);
  EXPECT_EQ(a.RefCount(), -1);
  AnsiString b = a;
  EXPECT_EQ(b.RefCount(), -1);
  // Unique on a constant copies it into a fresh buffer with a count of 1, so b becomes "jello"
  // while a and kHello's own bytes still read "hello".
  b.Unique()[0] = 'j';
  EXPECT_EQ(b, "jello");
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(b.RefCount(), 1);
  AnsiString c = a;
  c.SetLength(2);
  EXPECT_EQ(c, "he");
  EXPECT_STREQ(kHello.chars, "hello");
}

TEST(AnsiString, SharedBufferIsCopiedBeforeWriting) {
  AnsiString a("abc");
  AnsiString b = a;
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_EQ(a.RawChars(), b.RawChars());
  // With a count of 2, Unique copies before the write; a is then alone on the old buffer, so its
  // count drops back to 1.
  b.Unique()[1] = 'X';
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "aXc");
  EXPECT_EQ(a.RefCount(), 1);
  AnsiString c = a;
  c.SetLength(5);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(c.Length(), 5);
  EXPECT_EQ(std::memcmp(c.c_str(), "abc", 3), 0);
  EXPECT_EQ(c.c_str()[5], 0);
}

TEST(AnsiString, SetLengthOnUniqueResizesAndKeepsTerminator) {
  AnsiString a("abcdef");
  a.SetLength(3);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(a.c_str()[3], 0);
  a.SetLength(0);
  EXPECT_TRUE(a.IsEmpty());
}

TEST(AnsiString, ConcatenationAndZeroBytes) {
  AnsiString a("ab");
  a += AnsiString("\0c", 2);
  EXPECT_EQ(a.Length(), 4);
  EXPECT_EQ(a.View(), std::string_view("ab\0c", 4));
  // The appended view points into a's own buffer, which the append may move; the expected result
  // is still "ab\0cab".
  a += a.View().substr(0, 2);  // appending a part of itself
  EXPECT_EQ(a.View(), std::string_view("ab\0cab", 6));
  EXPECT_EQ(AnsiString("x") + "y" + AnsiString("z"), "xyz");
  EXPECT_LT(AnsiString("a"), AnsiString("b"));
}

TEST(AnsiString, FromCharsAddRefCountsOrCopiesConstants) {
  AnsiString host("host text");
  {
    // On a counted buffer FromCharsAddRef shares it and adds one reference (1 to 2, back to 1 when
    // mirror goes); on a constant's chars it makes a counted copy; nullptr gives an empty text.
    AnsiString mirror = AnsiString::FromCharsAddRef(host.RawChars());
    EXPECT_EQ(host.RefCount(), 2);
    EXPECT_EQ(mirror.RawChars(), host.RawChars());
  }
  EXPECT_EQ(host.RefCount(), 1);
  AnsiString copied = AnsiString::FromCharsAddRef(kHello.chars);
  EXPECT_NE(copied.RawChars(), kHello.chars);
  EXPECT_EQ(copied, "hello");
  EXPECT_EQ(copied.RefCount(), 1);
  EXPECT_TRUE(AnsiString::FromCharsAddRef(nullptr).IsEmpty());
}

TEST(AnsiString, CountsAreAtomicAcrossThreads) {
  AnsiString shared("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 2000; ++i) {
        AnsiString copy = shared;
        AnsiString other = copy;
        other += "!";  // a private copy; the shared buffer stays as it was
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.RefCount(), 1);
  EXPECT_EQ(shared, "shared between threads");
}

TEST(AnsiString, SetLengthKeepsABlockThatHasRoom) {
  AnsiString a("abcdefghijklmnopqrst");
  const char* const chars = a.RawChars();
  a.SetLength(3);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(a.c_str()[3], 0);
  // The block was sized for 20 characters, so growing back to 20 after shrinking to 3 keeps the
  // same pointer.
  a.SetLength(20);  // back to the length the block was made for
  EXPECT_EQ(a.RawChars(), chars);
  EXPECT_EQ(a.View().substr(0, 3), "abc");
  EXPECT_EQ(a.c_str()[20], 0);
  // Far shorter: the text is right whether or not the block moved.
  AnsiString b(std::string(1000, 'x'));
  b.SetLength(2);
  EXPECT_EQ(b, "xx");
  b.SetLength(2000);
  EXPECT_EQ(b.View().substr(0, 2), "xx");
  EXPECT_EQ(b.Length(), 2000);
}

TEST(AnsiString, ReferencesInBulk) {
  AnsiString a("bulk");
  a.AddRefs(3);
  EXPECT_EQ(a.RefCount(), 4);
  {
    // AddRefs(3) took the count from 1 to 4; Adopt takes over one of those references without
    // adding one, so the count stays 4, ReleaseRefs(2) leaves 2, and holder's destruction leaves
    // 1.
    AnsiString holder = AnsiString::Adopt(a.RawChars());
    EXPECT_EQ(a.RefCount(), 4);
    a.ReleaseRefs(2);
    EXPECT_EQ(holder.RefCount(), 2);
  }
  EXPECT_EQ(a.RefCount(), 1);
  a.ReleaseRefs(0);
  EXPECT_TRUE(a.IsUniqueRef());
  AnsiString constant = kHello;
  // On a constant, bulk changes leave the count at -1; on an empty text AddRefs has no buffer to
  // count and must not fault.
  constant.AddRefs(5);
  constant.ReleaseRefs(5);
  EXPECT_EQ(constant.RefCount(), -1);
  AnsiString().AddRefs(1);
}
