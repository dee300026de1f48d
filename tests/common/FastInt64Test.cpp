/*
 * Tests FastInt64ToStr and FastIntToStr against known texts at the digit-count boundaries and at
 * the 32-bit and 64-bit extremes, checking each result's length and terminating zero. The
 * remaining tests check what happens to the target AnsiString's buffer: another holder of a shared
 * buffer keeps its text, a constant target is left unchanged, and a unique buffer is reused when
 * the new text fits. The last test uses one variable for texts of every length from 1 to 19
 * digits, growing and shrinking, as a writer would.
 */
#include "FastInt64.h"

#include <gtest/gtest.h>

#include <charconv>

#include <cstring>
#include <limits>

namespace {

struct IntCase {
  int64_t value;
  const char* text;
};

TEST(FastInt64ToStr, DigitTable) {
  // Cases sit where the digit count changes (9/10, 99/100, 999999999/1000000000) and at both int64
  // extremes; the minimum's magnitude has no positive int64, so it needs its own case.
  const IntCase cases[] = {
      {0, "0"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {-12345, "-12345"},
      {999999999, "999999999"},
      {1000000000, "1000000000"},
      {1999999999, "1999999999"},
      {2000000000, "2000000000"},
      {2147483647, "2147483647"},
      {-2147483647, "-2147483647"},
      {-2147483648LL, "-2147483648"},
      {2147483648LL, "2147483648"},
      {9999999999LL, "9999999999"},
      {123456789012LL, "123456789012"},
      {-100000000000000LL, "-100000000000000"},
      {1234567890123456LL, "1234567890123456"},
      {10000000000000000LL, "10000000000000000"},
      {10000000000000001LL, "10000000000000001"},
      {99999999999999999LL, "99999999999999999"},
      {999999999999999999LL, "999999999999999999"},
      {1000000000000000000LL, "1000000000000000000"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    AnsiString text;
    FastInt64ToStr(c.value, text);
    EXPECT_EQ(text, c.text) << c.value;
    EXPECT_EQ(text.Length(), static_cast<int>(std::strlen(c.text)));
    // The text must end with a zero right after its last character.
    EXPECT_EQ(text.c_str()[text.Length()], '\0');
  }
}

TEST(FastIntToStr, ExtremesOfThirtyTwoBits) {
  AnsiString text;
  FastIntToStr(std::numeric_limits<int32_t>::min(), text);
  EXPECT_EQ(text, "-2147483648");
  FastIntToStr(std::numeric_limits<int32_t>::max(), text);
  EXPECT_EQ(text, "2147483647");
  FastIntToStr(-7, text);
  EXPECT_EQ(text, "-7");
}

TEST(FastInt64ToStr, SharedTargetGetsANewBuffer) {
  AnsiString text("12345");
  // other now holds the same text, so writing 67890 must not change what other reads.
  AnsiString other = text;
  FastInt64ToStr(67890, text);
  EXPECT_EQ(text, "67890");
  EXPECT_EQ(other, "12345");
  EXPECT_NE(text.RawChars(), other.RawChars());
  EXPECT_TRUE(text.IsUniqueRef());
  EXPECT_TRUE(other.IsUniqueRef());
}

TEST(FastInt64ToStr, ConstantTargetIsLeftAlone) {
  static constexpr auto kConst = MakeAnsiConst("55555");
  // text refers to a constant string, which the call must not write into.
  AnsiString text = kConst;
  FastInt64ToStr(-4, text);
  EXPECT_EQ(text, "-4");
  EXPECT_EQ(AnsiString(kConst), "55555");
}

TEST(FastInt64ToStr, UniqueTargetKeepsItsBufferWhenTheLengthFits) {
  AnsiString text("abcde");
  const char* before = text.RawChars();
  FastInt64ToStr(54321, text);
  EXPECT_EQ(text, "54321");
  // Five digits fit the five-character buffer, so the same buffer is kept.
  EXPECT_EQ(text.RawChars(), before);
  // Nineteen digits do not fit; the test checks only the text and that text still holds its buffer
  // alone.
  FastInt64ToStr(9000000000000000000LL, text);
  EXPECT_EQ(text, "9000000000000000000");
  EXPECT_TRUE(text.IsUniqueRef());
}

// One variable given every length in turn, growing and shrinking, as a writer uses it.
TEST(FastInt64ToStr, VaryingLengthsInOneVariable) {
  AnsiString text;
  // magnitude gains one digit per round, the new digit being digits % 10: 7, 71, 712, up to
  // 7123456789012345678 at 19 digits.
  int64_t magnitude = 7;
  for (int digits = 1; digits <= 19; ++digits) {
    for (int64_t value : {magnitude, -magnitude}) {
      char expected[24];
      *std::to_chars(expected, expected + sizeof expected, value).ptr = 0;
      // before shares the previous text, so the first call must leave it intact and give text a
      // buffer of its own.
      AnsiString before = text;  // a holder of the previous text keeps it
      FastInt64ToStr(value, text);
      EXPECT_EQ(text, expected);
      EXPECT_EQ(text.c_str()[text.Length()], '\0');
      EXPECT_TRUE(text.IsUniqueRef());
      before = AnsiString();
      FastInt64ToStr(value, text);  // unique now: reused or resized in place
      EXPECT_EQ(text, expected);
      // Odd rounds shrink text to one character and even rounds grow it to thirteen with a sign,
      // so the next round starts from a different length.
      FastInt64ToStr(digits % 2 ? 5 : -123456789012LL, text);
      EXPECT_EQ(text, digits % 2 ? "5" : "-123456789012");
    }
    // The update stops after 19 digits, the most that fit below the int64 maximum.
    if (digits < 19) magnitude = magnitude * 10 + digits % 10;
  }
}

}  // namespace
