#include "FloatToStr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <limits>

namespace {

struct FloatCase {
  double value;
  const char* text;
};

const TFormatSettings kDot{'.', 0};

TEST(FloatToStr, GeneralFormatWithFifteenDigits) {
  const FloatCase cases[] = {
      {0.5, "0.5"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {1e15, "1E15"},
      {1e15 - 1, "999999999999999"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {9007199254740992.0, "9.00719925474099E15"},
      {-0.0, "0"},
      {0.0, "0"},
      {std::nan(""), "NAN"},
      {-std::nan(""), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {123456.789, "123456.789"},
      {0.00012345, "0.00012345"},
      {-1.25e-300, "-1.25E-300"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {0.999999999999999944, "1"},
      {99999999999999.99, "100000000000000"},
      // 0.50983715892566749960...: rounds to 18 digits first (...7500), then the sixteenth digit 5 rounds up.
      {0.5098371589256675, "0.509837158925668"},
      {1e100, "1E100"},
      {12345678901234567890.0, "1.23456789012346E19"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value, kDot), c.text) << c.value;
}

// The digits and exponent of FloatToStr's text, with the point and sign taken away.
std::pair<std::string, int> DigitsOf(const std::string& text) {
  std::string digits;
  int exponent = 0;
  const std::size_t e = text.find('E');
  const std::string mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  int intDigits = static_cast<int>(point == std::string::npos ? mantissa.size() : point);
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  if (mantissa[0] == '-') --intDigits;
  if (e != std::string::npos) exponent = std::stoi(text.substr(e + 1));
  // Leading zeros of a fixed text such as 0.000123.
  std::size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, intDigits - static_cast<int>(lead) + exponent};
}

// The reference: 18 exact digits, then half up to 15; checks FloatToStr's digits, exponent and
// sign against it.
void ExpectExactRounding(double value) {
  char exact[40];
  char* end = std::to_chars(exact, exact + sizeof exact, std::fabs(value), std::chars_format::scientific, 17).ptr;
  std::string digits;
  for (const char* p = exact; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  *end = 0;
  int exponent = std::atoi(std::find(exact, end, 'e') + 1) + 1;
  std::string rounded = digits.substr(0, 15);
  if (digits[15] >= '5') {
    int k = 14;
    while (k >= 0 && rounded[static_cast<std::size_t>(k)] == '9') rounded[static_cast<std::size_t>(k--)] = '0';
    if (k >= 0) {
      ++rounded[static_cast<std::size_t>(k)];
    } else {
      rounded = "1";
      ++exponent;
    }
  }
  while (rounded.size() > 1 && rounded.back() == '0') rounded.pop_back();
  const std::string text = FloatToStr(value, kDot).c_str();
  const auto [gotDigits, gotExponent] = DigitsOf(text);
  ASSERT_EQ(gotDigits, rounded) << text << " exact " << exact;
  ASSERT_EQ(gotExponent, exponent) << text << " exact " << exact;
  ASSERT_EQ(text[0] == '-', value < 0) << text;
}

TEST(FloatToStr, AgreesWithExactRoundingOnRandomValues) {
  // Neither the shortest round-trip digits nor the extended-precision shortcut may give anything
  // but what the exact two-step rounding gives.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    if (i % 4 == 0) bits &= 0x800FFFFFFFFFFFFFull | (uint64_t{random() % 64 + 990} << 52);  // near 1
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value) || value == 0) continue;
    ExpectExactRounding(value);
  }
}

// Values whose digits after the fifteenth lie at or around the places where the two rounding
// steps turn (…4995, …5, …9995), and decimals of 15 to 17 digits as coordinates are written, at
// every scale.
TEST(FloatToStr, AgreesWithExactRoundingNearTheTurningPoints) {
  std::mt19937_64 random(11);
  const char* const tails[] = {"4995", "49949", "499499999", "4995000001", "4994", "49951", "5", "49999",
                               "50001", "9995", "99949", "99951", "0001", "9999", "", "0"};
  for (int i = 0; i < 20000; ++i) {
    std::string text = std::to_string(100000000000000 + random() % 900000000000000);
    if (i % 3 == 0) text.resize(15 - random() % 4);
    else text += tails[random() % std::size(tails)];
    if (i % 5 == 0) text += std::to_string(random() % 100);
    text += "e" + std::to_string(static_cast<int>(random() % 640) - 320 - static_cast<int>(text.size()));
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (!std::isfinite(value) || value == 0) continue;
    ExpectExactRounding(i % 2 ? value : -value);
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Windows starts threads with the x87 unit rounding every result to 53 bits: the digits must not
// depend on it.
TEST(FloatToStr, AgreesWithExactRoundingWhenTheX87RoundsTo53Bits) {
  uint16_t saved;
  asm volatile("fnstcw %0" : "=m"(saved));
  const uint16_t double53 = static_cast<uint16_t>((saved & ~0x0300) | 0x0200);
  asm volatile("fldcw %0" : : "m"(double53));
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000 && !testing::Test::HasFatalFailure(); ++i) {
    // Coordinates as a map writes them: 17 significant digits.
    const double value = static_cast<double>(random() % 100000000000000000ull) * 1e-15 - 50;
    if (value != 0) ExpectExactRounding(value);
  }
  asm volatile("fldcw %0" : : "m"(saved));
}
#endif

// DecimalToDouble gives the nearest double whenever it gives one: random decimals of up to 19
// digits at every exponent it takes, and the large integers that lie at or next to the halfway
// point between two doubles, also with zeros after a decimal point.
TEST(DecimalToDouble, GivesTheNearestDouble) {
  if (!ExtendedPrecisionInForce()) GTEST_SKIP() << "no 64-bit x87 rounding here";
  std::mt19937_64 random(3);
  struct Decimal {
    uint64_t mantissa;
    int exponent;
  };
  std::vector<Decimal> decimals;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t mantissa = random() >> (random() % 64);
    decimals.push_back({mantissa % 10000000000000000000ull, static_cast<int>(random() % 53) - 26});
  }
  for (int i = 0; i < 20000; ++i) {
    const uint64_t halfway53 = (uint64_t{1} << 53) + 2 * (random() % (uint64_t{1} << 52)) + 1;
    const uint64_t halfway61 = (uint64_t{1} << 60) + (random() % (uint64_t{1} << 52)) * 256 + 128;
    for (const uint64_t h : {halfway53, halfway53 - 1, halfway53 + 1, halfway61, halfway61 - 1, halfway61 + 1}) {
      decimals.push_back({h, 0});
      if (h < 100000000000000000ull) decimals.push_back({h * 100, -2});
    }
  }
  std::size_t decided = 0;  // of the random ones
  for (std::size_t i = 0; i < decimals.size(); ++i) {
    const Decimal& d = decimals[i];
    double value;
    if (!DecimalToDouble(d.mantissa, d.exponent, value)) continue;
    if (i < 100000) ++decided;
    const std::string text = std::to_string(d.mantissa) + "e" + std::to_string(d.exponent);
    double nearest = 0;
    std::from_chars(text.data(), text.data() + text.size(), nearest);
    ASSERT_EQ(value, nearest) << text;
  }
  EXPECT_GT(decided, 99000u);
}

TEST(FloatToStr, UsesTheDecimalSeparatorOfTheSettings) {
  EXPECT_EQ(FloatToStr(2.5, TFormatSettings{',', '.'}), "2,5");
  EXPECT_EQ(FloatToStr(1.5e-7, TFormatSettings{',', '.'}), "1,5E-7");
  EXPECT_EQ(FloatToStr(1234567.0, TFormatSettings{',', '.'}), "1234567");
}

}  // namespace
