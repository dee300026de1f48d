/*
 * Checks the string-to-number parsers, IntToStr, Format, Trim and HTTPDecode against exact
 * results. Rejected inputs are checked through the text of the EConvertError they raise, which
 * ConvertMessage captures. Each case therefore pins both that the routine throws and the exact
 * message, quoted input included. StrToFloat with explicit settings must leave the global
 * FormatSettings as it was.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Returns the message of the EConvertError that f raises, or "(no exception)", so a call that
// wrongly succeeds shows up as a string mismatch. An exception of any other type propagates and
// fails the test.
template <typename F>
std::string ConvertMessage(F&& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message().c_str();
  }
  return "(no exception)";
}

// Leading blanks, a sign and either a $ or 0x prefix are accepted. Hexadecimal covers 32 unsigned
// bits and is reinterpreted as int32, so $FFFFFFFF gives -1 while $100000000, with 33 bits, is
// refused.
TEST(StrToInt, AcceptedForms) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0", 0},          {"42", 42},          {"  -17", -17},         {"+5", 5},
      {"$1F", 31},       {"0x1f", 31},        {"0X10", 16},           {"-$10", -16},
      {"007", 7},        {"2147483647", 2147483647}, {"-2147483648", -2147483648LL},
      {"$FFFFFFFF", -1},  // hexadecimal fills the unsigned range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
  EXPECT_EQ(StrToInt(AnsiString("12\0" "99", 4)), 12);  // the text ends at its first zero byte
}

// Only leading blanks are skipped, so "12 " is refused and so is the tab in "\t1". The decimal
// range is signed 32-bit: 2147483648 is one too many. The message quotes the text exactly as
// given.
TEST(StrToInt, RefusedFormsCarryTheText) {
  const char* cases[] = {"", " ", "-", "+", "$", "0x", "12 ", "1.5", "abc", "--1", "- 1", "0x-1",
                         "2147483648", "-2147483649", "$100000000", "\t1"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ConvertMessage([&] { StrToInt(text); }), "'" + std::string(text) + "' is not a valid integer value");
  }
  // On failure TryStrToInt leaves its output untouched, so the 99 set beforehand survives.
  int value = 99;
  EXPECT_FALSE(TryStrToInt("x", value));
  EXPECT_EQ(value, 99);
}

// The same grammar over 64 bits: "$FFFFFFFFFFFFFFFF" wraps to -1, and a twenty-digit number
// overflows and is refused.
TEST(StrToInt64, FullRangeAndOneBeyond) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64(" 0x7fffffffffffffff"), std::numeric_limits<int64_t>::max());
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "99999999999999999999", "-"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ConvertMessage([&] { StrToInt64(text); }), "'" + std::string(text) + "' is not a valid integer value");
  }
}

// Digits are optional on one side of the point ("-.5", "5."), the exponent takes an optional sign,
// and blanks are allowed on both ends, unlike StrToInt. Underflow gives zero rather than an error,
// and a zero mantissa stays zero whatever the exponent.
TEST(StrToFloat, AcceptedForms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0", 0},       {"1.5", 1.5},     {"-.5", -0.5},  {"5.", 5},         {"1E2", 100},
      {"1e+2", 100},  {"2.5e-3", 0.0025}, {" +3 ", 3},  {"007.25", 7.25},  {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0},  // too small: zero
      {"0e99999", 0}, {"0.1", 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToFloat(c.text), c.value);
  }
  // -0.0 compares equal to 0, so the sign bit is checked to show that negative underflow keeps its
  // sign.
  EXPECT_TRUE(std::signbit(StrToFloat("-1e-400")));
}

// Overflow raises even though underflow does not: "1e99999" and "-1e400" are refused. No thousands
// separator, hexadecimal, inf or nan is accepted, and neither is a point or exponent without
// digits.
TEST(StrToFloat, RefusedFormsCarryTheText) {
  const char* cases[] = {"", "-", ".", "-e5", "e5", "1e", "1e+", "1.5.2", "1,5", "1,000", "0x10",
                         "inf", "nan", "1e99999", "-1e400", "1 2"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ConvertMessage([&] { StrToFloat(text); }),
              "'" + std::string(text) + "' is not a valid floating point value");
  }
}

// With settings passed in, the comma acts as the decimal separator and a point is refused. The
// global FormatSettings still has '.' afterwards.
TEST(StrToFloat, UsesTheGivenDecimalSeparator) {
  TFormatSettings comma{',', '.'};
  EXPECT_EQ(StrToFloat("1,25", comma), 1.25);
  EXPECT_THROW(StrToFloat("1.25", comma), EConvertError);
  EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
}

// The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
// Negating it would reach a wider overload.
TEST(IntToStr, BothWidths) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// %.3s truncates to three characters, while a precision longer than the string adds nothing. %d
// takes a 64-bit argument. Zero bytes in both the format and an AnsiString argument survive, so
// the result has 5 bytes.
TEST(Format, Specifiers) {
  EXPECT_EQ(Format("Index (%d) is outside the array (%d)", {3, 3}), "Index (3) is outside the array (3)");
  EXPECT_EQ(Format("%s|%.3s|%.20s|%%", {"abc", "abcdef", "ab"}), "abc|abc|ab|%");
  EXPECT_EQ(Format("%d", {int64_t{-9000000000}}), "-9000000000");
  EXPECT_EQ(Format(AnsiString("[%s]"), {AnsiString("a\0b", 3)}).View(), std::string_view("[a\0b]", 5));
}

// A type mismatch, the unsupported %x and a trailing lone % all give the same message with the
// format quoted. Too few arguments gives a different message.
TEST(Format, BadFormatsRaise) {
  EXPECT_EQ(ConvertMessage([] { Format("%d", {"x"}); }), "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(ConvertMessage([] { Format("%s", {1}); }), "Format '%s' invalid or incompatible with argument");
  EXPECT_EQ(ConvertMessage([] { Format("%x", {1}); }), "Format '%x' invalid or incompatible with argument");
  EXPECT_EQ(ConvertMessage([] { Format("50%", {}); }), "Format '50%' invalid or incompatible with argument");
  EXPECT_EQ(ConvertMessage([] { Format("%d %d", {1}); }), "No argument for format '%d %d'");
}

// Every byte up to and including the space is stripped from the ends, tab, CR, LF and zero bytes
// among them. When nothing is removed, the result shares the input's buffer, as the equal RawChars
// pointers show.
TEST(Trim, ControlCharactersAndBlanks) {
  EXPECT_EQ(Trim(AnsiString("\x01\t a b \r\n\0", 9)), "a b");
  EXPECT_EQ(Trim(" \x20"), "");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
  EXPECT_EQ(Trim("\xA1\xA1"), "\xA1\xA1");  // bytes above 127 stay
  AnsiString clean("clean");
  EXPECT_EQ(Trim(clean).RawChars(), clean.RawChars());
}

// '+' becomes a space and %XX takes hexadecimal digits of either case. "%%" yields one '%', so
// "%%41" stays the literal "%41". Bytes above 127 pass through unchanged.
TEST(HTTPDecode, Decodes) {
  struct Case {
    const char* text;
    std::string_view decoded;
  } cases[] = {
      {"a=b+c", "a=b c"},   {"a=x%26y", "a=x&y"},  {"%%41", "%41"},   {"%41%6a", "Aj"},
      {"%C0", "\xC0"},      {"%00z", std::string_view("\0z", 2)},   {"", ""},
      {"\xCC\xE1", "\xCC\xE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HTTPDecode(c.text).View(), c.decoded);
  }
  EXPECT_EQ(HTTPDecode(AnsiString("a+b\0%zz", 7)), "a b");  // decoding ends at the first zero byte
}

// The position is the 1-based index of the '%', and the message quotes it with up to two following
// characters: "ab%4" reports "%4" at position 3.
TEST(HTTPDecode, BadEscapesRaise) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"%zz", "Invalid URL encoded character (%zz) at position 1"},
      {"ab%4", "Invalid URL encoded character (%4) at position 3"},
      {"ab%", "Invalid URL encoded character (%) at position 3"},
      {"%4g", "Invalid URL encoded character (%4g) at position 1"},
      {"%+1", "Invalid URL encoded character (%+1) at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConvertMessage([&] { HTTPDecode(c.text); }), c.message);
  }
}

}  // namespace

namespace {
// These check the long long, long and short overloads of IntToStr, and std::string and long long
// arguments to Format.
TEST(IntToStr, OtherSignedWidths) {
  EXPECT_EQ(IntToStr(-5LL), "-5");
  EXPECT_EQ(IntToStr(static_cast<long>(-6)), "-6");
  EXPECT_EQ(IntToStr(static_cast<short>(7)), "7");
  EXPECT_EQ(Format("%s=%d", {std::string("k"), 8LL}), "k=8");
}
}  // namespace
