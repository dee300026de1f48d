#include "CodePage.h"

#include <gtest/gtest.h>

namespace {

// Code page 936 as on the systems served: the same expectations natively and under Wine.
TEST(CodePage, RoundTripOfChineseText) {
  const AnsiString ansi("\xCC\xE1\xCA\xBE: ok \x80");  // "提示: ok €"
  const std::u16string wide = u"\u63D0\u793A: ok \u20AC";
  EXPECT_EQ(AnsiToWide(ansi), wide);
  EXPECT_EQ(WideToAnsi(wide), ansi);
  EXPECT_EQ(AnsiToWide(WideToAnsi(u"\u00E9")), u"\u00E9");  // é is in the code page
}

TEST(CodePage, UnmappedCharactersBecomeTheDefaultCharacter) {
  struct Case {
    std::u16string_view wide;
    const char* ansi;
  } cases[] = {
      {u"a\U0001F600b", "a??b"},            // each half of an unmapped pair
      {u"x\u30FBy", "x?y"},                 // katakana middle dot is not in 936
      {u"\u0E01", "?"},                     // Thai
      {std::u16string_view(u"\xD83D" u"z", 2), "?z"},  // lone surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
  }
  EXPECT_EQ(AnsiToWide(WideToAnsi(u"\u63D0\U0001F600")), u"\u63D0??");
}

TEST(CodePage, InvalidDoubleByteSequencesReadAsOneDefaultCharacter) {
  EXPECT_EQ(AnsiToWide(std::string_view("a\x81", 2)), u"a?");       // cut off at the end
  EXPECT_EQ(AnsiToWide(std::string_view("\x81\x20z", 3)), u"?z");    // bad trail byte goes with it
  EXPECT_EQ(AnsiToWide(std::string_view("\x81\x7F", 2)), u"?");
}

TEST(CodePage, ZeroBytesAndEmptyText) {
  EXPECT_EQ(AnsiToWide(AnsiString("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(WideToAnsi(std::u16string_view(u"a\0b", 3)).View(), std::string_view("a\0b", 3));
  EXPECT_TRUE(AnsiToWide(AnsiString()).empty());
  EXPECT_TRUE(WideToAnsi(u"").IsEmpty());
}

TEST(Utf8ToWide, AcceptsWellFormedText) {
  std::u16string out;
  ASSERT_TRUE(Utf8ToWide("a=\xE6\x8F\x90\xC3\xA9\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, u"a=\u63D0\u00E9\U0001F600");
  ASSERT_TRUE(Utf8ToWide("\xF4\x8F\xBF\xBF\xEF\xBF\xBF", out));  // U+10FFFF, U+FFFF
  EXPECT_EQ(out, u"\U0010FFFF\uFFFF");
  ASSERT_TRUE(Utf8ToWide("", out));
  EXPECT_TRUE(out.empty());
}

TEST(Utf8ToWide, RefusesMalformedText) {
  const char* cases[] = {
      "a=1&b=\xC0",          // lead byte at the end
      "\xC0\xAF",            // overlong "/"
      "\xE0\x80\xAF",        // overlong, three bytes
      "\xF0\x80\x80\xAF",    // overlong, four bytes
      "\xED\xA0\x80",        // encoded surrogate
      "\xF4\x90\x80\x80",    // above U+10FFFF
      "\x80",                // stray continuation
      "\xC3(",               // bad continuation
      "\xE6\x8F",            // cut off
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::u16string out = u"stale";
    EXPECT_FALSE(Utf8ToWide(text, out));
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
