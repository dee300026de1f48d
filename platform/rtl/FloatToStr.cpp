#include "FloatToStr.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Significant digits of a finite non-zero magnitude, without trailing zeros, with the exponent E
// for which the magnitude is 0.d1d2...dn x 10^E.
struct Digits {
  char d[20];
  int n;
  int exponent;
};

// Splits the scientific text "d[.ddd]e[+-]xx" of std::to_chars into digits and exponent.
void ReadScientific(const char* first, const char* last, Digits& out) noexcept {
  out.n = 0;
  const char* p = first;
  for (; p < last && *p != 'e'; ++p)
    if (*p != '.') out.d[out.n++] = *p;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), last, exp);
  out.exponent = exp + 1;
}

void DropTrailingZeros(Digits& digits) noexcept {
  while (digits.n > 1 && digits.d[digits.n - 1] == '0') --digits.n;
}

// Rounds exactly to 18 digits, then half up to 15.
void RoundExactly(double magnitude, Digits& out) noexcept {
  char text[40];
  auto exact = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 17);
  ReadScientific(text, exact.ptr, out);
  out.n = 15;
  if (out.d[15] >= '5') {
    int i = 14;
    while (i >= 0 && out.d[i] == '9') out.d[i--] = '0';
    if (i >= 0) {
      ++out.d[i];
    } else {
      out.d[0] = '1';
      out.n = 1;
      ++out.exponent;
    }
  }
  DropTrailingZeros(out);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes Count digits of Value (below 10^Count), leading zeros included, ending at End.
void WriteDigits(uint32_t Value, int Count, char* End) noexcept {
  for (; Count >= 2; Count -= 2, Value /= 100) {
    End -= 2;
    std::memcpy(End, kDigitPairs + 2 * (Value % 100), 2);
  }
  if (Count) *--End = static_cast<char>('0' + Value);
}

// The fifteen digits of a Value below 10^15.
void WriteFifteenDigits(uint64_t Value, char* Out) noexcept {
  WriteDigits(static_cast<uint32_t>(Value / 100000000), 7, Out + 7);
  WriteDigits(static_cast<uint32_t>(Value % 100000000), 8, Out + 15);
}

// The x87 extended format: a 64-bit significand with its leading one, stored in the low 8 bytes.
constexpr bool kExtendedPrecision =
    std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384;

// 10^0 to 10^26 are exact in 64 bits; the others are a product of one of them and a power 10^27j.
constexpr int kPowerStep = 27;
constexpr long double kSmallPowers[kPowerStep] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,
                                                  1e9L,  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L,
                                                  1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L};
constexpr long double kSmallInversePowers[kPowerStep] = {
    1e-0L,  1e-1L,  1e-2L,  1e-3L,  1e-4L,  1e-5L,  1e-6L,  1e-7L,  1e-8L,  1e-9L,  1e-10L, 1e-11L, 1e-12L, 1e-13L,
    1e-14L, 1e-15L, 1e-16L, 1e-17L, 1e-18L, 1e-19L, 1e-20L, 1e-21L, 1e-22L, 1e-23L, 1e-24L, 1e-25L, 1e-26L};
constexpr int kLowestStep = -11;
constexpr long double kStepPowers[] = {1e-297L, 1e-270L, 1e-243L, 1e-216L, 1e-189L, 1e-162L, 1e-135L, 1e-108L,
                                       1e-81L,  1e-54L,  1e-27L,  1e0L,    1e27L,   1e54L,   1e81L,   1e108L,
                                       1e135L,  1e162L,  1e189L,  1e216L,  1e243L,  1e270L,  1e297L,  1e324L};

// magnitude x 10^k for k from -297 to 350.
long double ScaleByPowerOfTen(double magnitude, int k) noexcept {
  const int step = (k - kLowestStep * kPowerStep) / kPowerStep;
  const int rest = k - (step + kLowestStep) * kPowerStep;
  return static_cast<long double>(magnitude) * kSmallPowers[rest] * kStepPowers[step];
}

// The fast way to the 15 digits, in extended precision: t = magnitude x 10^(15-E) lies in
// [10^14, 10^15), and the digits are its whole part, plus one when the rounding to 18 digits and
// then to 15 rounds up. That happens exactly when the fraction of t is 0.4995 or more (the 18-digit
// rounding turns .4995 into .500, which rounds up). t carries an error of less than 2^-12; near
// 0.4995 the fraction cannot be told from it, and the value goes the exact way (false).
// The whole part may be off by one where the fraction is near 0 or 1, but both sides of an integer
// give the same 15 digits: D - tiny rounds up to D, D + tiny rounds down to D.
bool RoundFast(double magnitude, Digits& out) noexcept {
  if (!ExtendedPrecisionInForce()) return false;
  // magnitude lies in [2^e, 2^(e+1)): E is floor(e log10 2) + 1, or one more.
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int e = static_cast<int>(bits >> 52) - 1023;
  // floor(e log10 2), or one more for a few negative e (t is then too small, and refused below).
  int exponent = ((e * 78913) >> 18) + 1;
  long double t = ScaleByPowerOfTen(magnitude, 15 - exponent);
  if (t >= 1e15L) t = ScaleByPowerOfTen(magnitude, 15 - ++exponent);
  if (!(t >= 1e14L && t < 1e15L)) return false;
  // Adding 2^63 leaves no bits for a fraction: the sum's significand is 2^63 + t rounded to an
  // integer, read without a conversion (which would switch the x87 rounding mode).
  const long double rounded = t + 0x1p63L - 0x1p63L;
  const long double shifted = t + 0x1p63L;
  uint64_t whole;
  std::memcpy(&whole, &shifted, sizeof whole);
  whole -= uint64_t{1} << 63;
  long double fraction = t - rounded;
  if (fraction < 0) {
    --whole;
    fraction += 1;
  }
  constexpr long double kDoubt = 1.0L / 1024;
  if (fraction > 0.4995L - kDoubt && fraction < 0.4995L + kDoubt) return false;
  if (fraction > 0.4995L) ++whole;
  if (whole == 1000000000000000) {
    whole = 100000000000000;
    ++exponent;
  }
  WriteFifteenDigits(whole, out.d);
  out.n = 15;
  out.exponent = exponent;
  DropTrailingZeros(out);
  return true;
}

// The 15 significant digits of the two-step rounding.
void RoundTo15(double magnitude, Digits& out) noexcept {
  char text[40];
  // The shortest text that reads back as the value has at most 17 digits. When it has 15 or fewer,
  // the value lies so close to it that both rounding steps give it back; this is the common case
  // and costs no exact conversion. Subnormals carry fewer digits than that and always take the
  // exact path.
  if (magnitude < std::numeric_limits<double>::min()) {
    RoundExactly(magnitude, out);
    return;
  }
  if (RoundFast(magnitude, out)) return;
  auto shortest = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  ReadScientific(text, shortest.ptr, out);
  if (out.n > 15) RoundExactly(magnitude, out);
}

char* WriteUnsigned(char* p, unsigned value) noexcept { return std::to_chars(p, p + 12, value).ptr; }

}  // namespace

std::size_t FloatToText(char* Buffer, double Value, const TFormatSettings& Settings) noexcept {
  char* p = Buffer;
  if (std::isnan(Value)) {
    std::memcpy(p, "NAN", 3);
    return 3;
  }
  if (std::isinf(Value)) {
    if (Value < 0) *p++ = '-';
    std::memcpy(p, "INF", 3);
    return static_cast<std::size_t>(p + 3 - Buffer);
  }
  if (Value == 0) {
    *p = '0';
    return 1;
  }
  if (std::signbit(Value)) *p++ = '-';

  Digits digits;
  RoundTo15(std::fabs(Value), digits);
  const int n = digits.n, e = digits.exponent;

  if (e >= -3 && e <= 15) {
    if (e > 0) {
      const int whole = n < e ? n : e;
      std::memcpy(p, digits.d, static_cast<std::size_t>(whole));
      p += whole;
      for (int i = n; i < e; ++i) *p++ = '0';
      if (n > e) {
        *p++ = Settings.DecimalSeparator;
        std::memcpy(p, digits.d + e, static_cast<std::size_t>(n - e));
        p += n - e;
      }
    } else {
      *p++ = '0';
      *p++ = Settings.DecimalSeparator;
      for (int i = 0; i < -e; ++i) *p++ = '0';
      std::memcpy(p, digits.d, static_cast<std::size_t>(n));
      p += n;
    }
  } else {
    *p++ = digits.d[0];
    if (n > 1) {
      *p++ = Settings.DecimalSeparator;
      std::memcpy(p, digits.d + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'E';
    const int shown = e - 1;
    if (shown < 0) *p++ = '-';
    p = WriteUnsigned(p, static_cast<unsigned>(shown < 0 ? -shown : shown));
  }
  return static_cast<std::size_t>(p - Buffer);
}

AnsiString FloatToStr(double Value, const TFormatSettings& Settings) {
  char text[kMaxFloatTextLength];
  return AnsiString(text, FloatToText(text, Value, Settings));
}

bool ExtendedPrecisionInForce() noexcept {
  if constexpr (!kExtendedPrecision) {
    return false;
  } else {
    volatile long double tiny = 0x1p-63L;
    return 1.0L + tiny != 1.0L;
  }
}

bool DecimalToDouble(uint64_t Mantissa, int Exponent10, double& Value) noexcept {
  if (Exponent10 < -(kPowerStep - 1) || Exponent10 > kPowerStep - 1) return false;
  // Mantissa and the positive powers are exact, the negative ones rounded (a multiplication costs
  // a fraction of a division); the product is off the exact value by less than two units of its
  // last (64th) bit. Rounding it to a double's 53 bits rounds the exact value the same way, unless
  // the 11 bits below them lie within two units of the halfway point 10000000000.
  const long double power = Exponent10 < 0 ? kSmallInversePowers[-Exponent10] : kSmallPowers[Exponent10];
  const long double t = static_cast<long double>(Mantissa) * power;
  uint64_t significand;
  std::memcpy(&significand, &t, sizeof significand);
  const unsigned below = static_cast<unsigned>(significand & 0x7FF);
  if (below >= 0x400 - 2 && below <= 0x400 + 2) return false;
  Value = static_cast<double>(t);
  return true;
}
