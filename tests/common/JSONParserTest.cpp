#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>

#include "JSON.h"

namespace {

// The error message of parsing text, or its written text when it parses.
std::string Outcome(const std::string& text) {
  try {
    std::unique_ptr<TJSONarray> root = ParseJSON(text.c_str());
    return root ? std::string(root->Text().View()) : "(none)";
  } catch (const TJSONError& e) {
    return std::string("TJSONError: ") + e.what();
  } catch (const EConvertError& e) {
    return std::string("EConvertError: ") + e.what();
  }
}

struct Case {
  std::string text;
  std::string outcome;
};

void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST(ParseJSON, Accepted) {
  EXPECT_EQ(ParseJSON(nullptr), nullptr);
  Check({
      {"", "(none)"},
      {" \t\r\n", "(none)"},
      {" [ ] ", "[]"},
      {"\n{}\t", "{}"},
      {"[1 2]", "[1,2]"},
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})"},
      {"[TRUE, Null, fAlSe]", "[true,null,false]"},
      {"[007,-.5,1E2,-0]", "[7,-0.5,100,0]"},
      {"[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]"},
      {R"([""])", R"([""])"},
      {R"({"k":1,"k":2})", R"({"k":1,"k":2})"},
      {R"({ "a" : [ {"b": null} ] })", R"({"a":[{"b":null}]})"},
      {"[1e400]", "EConvertError: '1e400' is not a valid floating point value"},
      // Up to the writer's text of the largest double, a number reads as that double.
      {"[1.79769313486232E308, -1.797693134862320e+308]", "[1.79769313486232E308,-1.79769313486232E308]"},
      {"[1.79769313486233E308]", "EConvertError: '1.79769313486233E308' is not a valid floating point value"},
      {"[1e-400, -1e-400]", "[0,0]"},
      {"[1.5e+3]", "[1500]"},
  });
  // Nothing after a zero byte is read.
  EXPECT_EQ(Outcome(std::string("[1]\0garbage", 11)), "[1]");
}

// The writer's text of the largest double (fifteen digits, rounded up past the range) reads as that
// double; any text above it, by however little, is out of range.
TEST(ParseJSON, TheLargestDoubleReadsUpToItsWrittenText) {
  const std::string largest = "1.79769313486232E308";
  for (const char* text : {"1.79769313486232E308", "-1.797693134862320e+308", "179769313486232E294",
                           "0.0000179769313486232e313", "1797693134862320000.0e290",
                           "1.7976931348623200000000000000E308", "1.797693134862319999E308"}) {
    const std::string sign = text[0] == '-' ? "-" : "";
    EXPECT_EQ(Outcome(std::string("[") + text + "]"), "[" + sign + largest + "]") << text;
  }
  for (const char* text : {"1.79769313486232012394E308", "-1.7976931348623200001e308", "17976931348623201E292",
                           "1.79769313486232000000000000000000001E308", "1.79769313486233E308", "1.8e308",
                           "1E309", "0.1797693134862321e309"}) {
    EXPECT_EQ(Outcome(std::string("[") + text + "]"),
              std::string("EConvertError: '") + text + "' is not a valid floating point value");
  }
}

TEST(ParseJSON, TreeShape) {
  std::unique_ptr<TJSONarray> root = ParseJSON(R"({"s":"x","i":-3,"f":0.25,"b":true,"n":null,"l":[1],"o":{}})");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetJSONType(), jtObject);
  EXPECT_EQ(root->GetParent(), nullptr);
  const char* names[] = {"s", "i", "f", "b", "n", "l", "o"};
  const uint8_t types[] = {jtString, jtInteger, jtFloat, jtBoolean, jtNull, jtList, jtObject};
  for (int i = 0; i < 7; ++i) {
    TJSONbase* item = root->GetItemByName(names[i]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetJSONType(), types[i]) << names[i];
    EXPECT_EQ(item->GetParent(), root.get());
  }
  EXPECT_EQ(root->GetItemByName("i")->GetValue().VType(), varInt64);
  EXPECT_EQ(root->GetItemByName("f")->GetValue().VType(), varDouble);
  EXPECT_EQ(root->GetItemByName("s")->GetValue().VType(), varString);
  EXPECT_EQ(root->GetItemByName("l")->GetItem(0)->GetParent(), root->GetItemByName("l"));
}

TEST(ParseJSON, StructureErrors) {
  Check({
      {"1", "TJSONError: Unexpected character at position 0 - 1"},
      {"  \"s\"", "TJSONError: Unexpected character at position 2 - \"s\""},
      {"[1,2", "TJSONError: Missing closing bracket for array"},
      {"[1,2 ", "TJSONError: Missing closing bracket for array"},
      {"[", "TJSONError: Missing closing bracket for array"},
      {R"({"a":1)", "TJSONError: Missing closing bracket for array"},
      {"[,1]", "TJSONError: Empty element at position 1"},
      {"[1,,2]", "TJSONError: Empty element at position 3"},
      {"[1,]", "TJSONError: Empty element at position 3"},
      {"{,}", "TJSONError: Empty element at position 1"},
      {"[tru]", "TJSONError: Empty element at position 1"},
      {"[truex]", "TJSONError: Unexpected character at position 5 - x]"},
      {"[.5]", "TJSONError: Unexpected character at position 1 - .5]"},
      {"[+1]", "TJSONError: Unexpected character at position 1 - +1]"},
      {"[] x", "TJSONError: Unexpected character at position 3 - x"},
      {"[]]", "TJSONError: Unexpected character at position 2 - ]"},
      {"[]123456789012345678901234567890", "TJSONError: Unexpected character at position 2 - 12345678901234567890"},
      {"[\"abc", "TJSONError: Unterminated string at position 2"},
      {"[\"ab\\\"", "TJSONError: Unterminated string at position 2"},
      {"{\"ab", "TJSONError: Unterminated string at position 2"},
  });
}

TEST(ParseJSON, NumberErrors) {
  Check({
      {"[-]", "EConvertError: '-' is not a valid integer value"},
      {"[1.]", "TJSONError: Missing fractional part of a floating-point number at position 1"},
      {"[1e]", "TJSONError: Exponent of the number is not integer at position 1"},
      {"[ 1e+]", "TJSONError: Exponent of the number is not integer at position 2"},
      {"[-e5]", "EConvertError: '-e5' is not a valid floating point value"},
      {"[9223372036854775808]", "EConvertError: '9223372036854775808' is not a valid integer value"},
      {"[-9223372036854775809]", "EConvertError: '-9223372036854775809' is not a valid integer value"},
  });
}

// Every float text reads as the double nearest to it, by whichever way it is converted: short
// decimals, coordinates of 17 digits, 19 and 20 digits, exponents at and past the short range,
// halfway points between two doubles, signed zeros.
TEST(ParseJSON, FloatsReadAsTheNearestDouble) {
  const char* const texts[] = {
      "0.1", "-65.613616999999977", "43.420273000000009", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014E-308",
      "1234567890123456789.5", "12345678901234567890.5", "0.30000000000000004", "9007199254740993.0", "9007199254740995e0",
      "1e26", "1e27", "1e-26", "1e-27", "123.456e-26", "123.456E+26", "-0.0", "0e5", "00012.5000", "1152921504606847104.0",
      "1152921504606847103e0", "-.5", "5.0e-0000001",
  };
  for (const char* text : texts) {
    const std::string json = std::string("[") + text + "]";
    std::unique_ptr<TJSONarray> root = ParseJSON(json.c_str());
    ASSERT_EQ(root->GetItem(0)->GetJSONType(), jtFloat) << text;
    const double value = root->GetItem(0)->GetValue().AsDouble();
    std::string plain = text;
    if (plain.rfind("-.", 0) == 0) plain.insert(1, "0");
    double nearest = 0;
    std::from_chars(plain.data(), plain.data() + plain.size(), nearest);
    EXPECT_EQ(std::memcmp(&value, &nearest, sizeof value), 0) << text << " read as " << value;
  }
}

// Digits are read up to eight at a time: runs of every length, starting anywhere in a word and
// ended by each kind of byte that may follow a number.
TEST(ParseJSON, DigitRunsOfEveryLength) {
  const std::string digits = "9876543210123456789";
  for (std::size_t length = 1; length <= 18; ++length) {
    for (const char* lead : {"", " ", "  ", "       "}) {
      for (const char* tail : {"]", ",0]", " ]", "\n]"}) {
        const std::string number = digits.substr(0, length);
        const std::string json = std::string("[") + lead + number + tail;
        std::unique_ptr<TJSONarray> root = ParseJSON(json.c_str());
        EXPECT_EQ(root->GetItem(0)->GetValue().AsInt64(), std::stoll(number)) << json;
        const std::string fraction = "[-" + digits.substr(0, 1) + "." + number + tail;
        root = ParseJSON(fraction.c_str());
        double nearest = 0;
        const std::string plain = fraction.substr(1, 3 + length);
        std::from_chars(plain.data(), plain.data() + plain.size(), nearest);
        const double value = root->GetItem(0)->GetValue().AsDouble();
        EXPECT_EQ(std::memcmp(&value, &nearest, sizeof value), 0) << fraction;
      }
    }
  }
}

TEST(ParseJSON, ObjectErrors) {
  Check({
      {"{a:1}", "TJSONError: Unquoted property name at position 1"},
      {R"({"":1})", "TJSONError: Empty property name at position 2"},
      {R"({"a" 1})", "TJSONError: Missing property name/value delimiter (:) at position 5"},
      {R"({"a")", "TJSONError: Missing property name/value delimiter (:) at position 4"},
      {R"({"a": })", "TJSONError: Missing property value at position 6"},
      {R"({"a":,})", "TJSONError: Missing property value at position 5"},
      {R"({"a":)", "TJSONError: Empty element at position 5"},
      {R"({"a":tr})", "TJSONError: Empty element at position 5"},
  });
}

TEST(ParseJSON, StringContent) {
  Check({
      {R"(["\u0041\u00E9"])", "[\"A\xE9\"]"},
      {R"(["\u4E2D"])", "[\"-\"]"},
      {R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\\/\b\f\n\r\t"])"},
      {R"(["\q"])", R"(TJSONError: Unrecognized escape sequence at position 2 in "\q")"},
      {R"(["\u12"])", R"(TJSONError: Invalid UNICODE escape sequence at position 2 in "\u12")"},
      {R"(["ab\u12G4"])", R"(TJSONError: Invalid UNICODE escape sequence at position 4 in "ab\u12G4")"},
      {"[\"ab\tc\"]", "TJSONError: Control character (9) encountered at position 3 in ab\tc"},
      {"{\"a\x01\":1}", "TJSONError: Control character (1) encountered at position 2 in a\x01"},
      // Bytes from 0x80 up pass as they are.
      {"[\"\xD6\xD0\xCE\xC4\"]", "[\"\xD6\xD0\xCE\xC4\"]"},
  });
}

TEST(UnescapeString, PositionsCountWithinTheContent) {
  AnsiString out;
  UnescapeString("x\\n\\u0041", out);
  EXPECT_EQ(out, "x\nA");
  // A backslash at the very end has no byte to escape.
  try {
    UnescapeString("ab\\", out);
    FAIL();
  } catch (const TJSONError& e) {
    EXPECT_STREQ(e.what(), "Unrecognized escape sequence at position 4 in \"ab\\\"");
  }
}

TEST(ParseJSON, NestingDepthIsBounded) {
  const std::string deepest = std::string(512, '[') + std::string(512, ']');
  EXPECT_EQ(Outcome(deepest), deepest);
  // One level more, under an object and a list: refused, and every node made so far is freed
  // (the leak checker of the sanitizer build watches this).
  std::string tooDeep = "{\"a\":[1," + std::string(511, '[');
  EXPECT_EQ(Outcome(tooDeep + "]"), "TJSONError: Nesting deeper than 512 levels at position 518");
  EXPECT_EQ(Outcome(std::string(100000, '[')), "TJSONError: Nesting deeper than 512 levels at position 512");
}

TEST(ParseJSON, ErrorDeepInsideFreesEverything) {
  // Runs under LeakSanitizer natively: a leak fails the test program.
  Check({
      {R"({"a":[1,{"b":[true,"x",{"c":[1,2,)", "TJSONError: Missing closing bracket for array"},
      {R"([{"a":[{"b":[1,2,3,"\x"]}]}])", R"(TJSONError: Unrecognized escape sequence at position 2 in "\x")"},
      {R"([{"a":[{"b":[1,2,3,99999999999999999999]}]}])",
       "EConvertError: '99999999999999999999' is not a valid integer value"},
  });
}

// Indentation is skipped in whole words of spaces: runs of every length up to the end of the
// text, mixed with the other blanks, and the positions reported after them.
TEST(ParseJSON, BlankRuns) {
  for (int n = 0; n <= 20; ++n) {
    const std::string spaces(static_cast<std::size_t>(n), ' ');
    EXPECT_EQ(Outcome("[" + spaces + "1," + spaces + "\n\t" + spaces + "2" + spaces + "]" + spaces), "[1,2]") << n;
    EXPECT_EQ(Outcome(spaces + "{" + spaces + "\"a\"" + spaces + "\r\n" + spaces + "x}"),
              "TJSONError: Missing property name/value delimiter (:) at position " + std::to_string(4 * n + 6))
        << n;
  }
}

// Names repeated across many objects share one text; after the parse each holds exactly its
// member's references, also when names push each other out of the parser's table.
TEST(ParseJSON, RepeatedNamesAreSharedAndCounted) {
  std::string text = "[";
  for (int i = 0; i < 150; ++i) text += std::string(i ? "," : "") + R"({"name":1,"n\u0061me2":2,"k)" + std::to_string(i % 3) + R"(":3})";
  text += "]";
  std::unique_ptr<TJSONarray> root = ParseJSON(text.c_str());
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Count(), 150);
  const AnsiString name = root->GetItem(0)->GetName(0);
  EXPECT_EQ(name, "name");
  EXPECT_EQ(name.RefCount(), 151);  // 150 members and this copy
  EXPECT_EQ(root->GetItem(149)->GetName(0).RawChars(), name.RawChars());
  EXPECT_EQ(root->GetItem(7)->GetName(1), "name2");
  EXPECT_EQ(root->GetItem(7)->GetName(1).RefCount(), 2);  // decoded, not shared
  EXPECT_EQ(root->GetItem(4)->GetName(2).RefCount(), 51);
  root.reset();
  EXPECT_TRUE(name.IsUniqueRef());
}

}  // namespace
