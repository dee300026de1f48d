#include "FloatToStr.h"

#include <charconv>
#include <cmath>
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
