/*
 * Checks the wide string wrapper against its raw buffer: a 32-bit byte count sits just before the
 * characters and a zero follows them, and every empty string is a null pointer. Copies get their
 * own buffers and moves leave the source empty. FromRaw, Attach and Detach pass raw buffers in and
 * out, and the length comes from the stored count rather than from a search for zero.
 */
#include "WideString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(WideString, LengthLiesAheadInBytesAndZeroFollows) {
  WideString s(u"ab\u63D0");
  ASSERT_NE(s.Raw(), nullptr);
  uint32_t bytes;
  // Three two-byte characters give 6 in the prefix; memcpy reads it without assuming the address
  // is aligned.
  std::memcpy(&bytes, reinterpret_cast<const char*>(s.Raw()) - 4, 4);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(s.Raw()[3], u'\0');
  EXPECT_EQ(s.Length(), 3);
  EXPECT_EQ(SysWideLength(s.Raw()), 3u);
}

TEST(WideString, EmptyIsNil) {
  EXPECT_EQ(WideString().Raw(), nullptr);
  EXPECT_EQ(WideString(u"").Raw(), nullptr);
  EXPECT_EQ(WideString(static_cast<const char16_t*>(nullptr)).Length(), 0);
  EXPECT_EQ(std::u16string_view(WideString().c_str()), u"");
}

TEST(WideString, CopiesOwnTheirBuffers) {
  WideString a(u"text");
  WideString b = a;
  EXPECT_NE(a.Raw(), b.Raw());
  EXPECT_EQ(a, b);
  WideString c = std::move(b);
  EXPECT_EQ(b.Raw(), nullptr);
  EXPECT_EQ(c.View(), u"text");
  c = a;
  const WideString& self = c;
  c = self;
  EXPECT_EQ(c, a);
}

TEST(WideString, ZeroCharactersAndRawInterchange) {
  WideString a(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(a.Length(), 3);  // the length is held, not searched
  // The embedded zero survives the copy, so FromRaw takes the length from the prefix.
  WideString copy = WideString::FromRaw(a.Raw());
  EXPECT_EQ(copy.View(), std::u16string_view(u"a\0b", 3));
  char16_t* raw = SysAllocWide(u"owned");
  WideString owner = WideString::Attach(raw);
  EXPECT_EQ(owner.Raw(), raw);
  // Detach hands back ownership and empties owner, so the buffer is freed exactly once below.
  char16_t* back = owner.Detach();
  EXPECT_TRUE(owner.IsEmpty());
  SysFreeWide(back);
}

}  // namespace
