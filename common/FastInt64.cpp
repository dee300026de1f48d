#include "FastInt64.h"

#include <bit>

// The helpers are forced inline: a call costs as much as the digits, and every entry point is
// then a single frame.
namespace {

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[gnu::always_inline]] inline void PutPair(char* p, uint32_t n) noexcept {
  p[0] = kDigitPairs[2 * n];
  p[1] = kDigitPairs[2 * n + 1];
}

// The buffer of Text, exactly Length characters long and referenced by Text alone.
[[gnu::always_inline]] inline char* PrepareTarget(AnsiString& Text, int Length) {
  if (Text.IsUniqueRef()) {
    if (Text.Length() != Length) Text.SetLength(Length);
  } else {
    Text = AnsiString::Allocate(Length);
  }
  return Text.Unique();
}

// Fills the Count places ending at End with the digits of M (M below 10^9 when Count < 10).
[[gnu::always_inline]] inline void WriteDigits(char* End, uint32_t M, int Count) noexcept {
  while (Count > 2) {
    // M div 100, exact for every M below 10^9.
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(M) * 42949673u) >> 32);
    End -= 2;
    PutPair(End, M - q * 100);
    M = q;
    Count -= 2;
  }
  if (Count == 2)
    PutPair(End - 2, M);
  else
    End[-1] = static_cast<char>('0' + M);
}

// 10^t, and 0 in place of 10^0 so that zero counts one digit.
constexpr uint64_t kTens[20] = {0,                   10u,                  100u,
                                1000u,               10000u,               100000u,
                                1000000u,            10000000u,            100000000u,
                                1000000000u,         10000000000ull,       100000000000ull,
                                1000000000000ull,    10000000000000ull,    100000000000000ull,
                                1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                1000000000000000000ull, 10000000000000000000ull};

[[gnu::always_inline]] inline int DigitCount32(uint32_t M) noexcept {
  return 10 - (M < 10) - (M < 100) - (M < 1000) - (M < 10000) - (M < 100000) - (M < 1000000) -
         (M < 10000000) - (M < 100000000) - (M < 1000000000);
}

// From the bit length: Bits * 1233 / 4096 is log10(2^Bits) rounded down, then one comparison
// with the power of ten says whether M reaches the next digit.
[[gnu::always_inline]] inline int DigitCount64(uint64_t M) noexcept {
  const int t = (64 - std::countl_zero(M | 1u)) * 1233 >> 12;
  return t + (M >= kTens[t]);
}

// Sign and digits of a magnitude below 2^31 (Digits of them) from P on.
[[gnu::always_inline]] inline void WriteInt32(char* p, uint32_t M, int D, bool negative) noexcept {
  if (negative) *p++ = '-';
  int remaining = D;
  if (D == 10) {
    if (M >= 2000000000u) {
      *p++ = '2';
      M -= 2000000000u;
    } else {
      *p++ = '1';
      M -= 1000000000u;
    }
    remaining = 9;
  }
  WriteDigits(p + remaining, M, remaining);
}

// Exactly eight digits of R (below 10^8) from P on.
[[gnu::always_inline]] inline void WriteEight(char* p, uint32_t R) noexcept {
  // Two halves of four digits, then two pairs each: short chains of dependent divisions.
  const uint32_t high = R / 10000, low = R - high * 10000;
  const uint32_t a = high / 100, c = low / 100;
  PutPair(p, a);
  PutPair(p + 2, high - a * 100);
  PutPair(p + 4, c);
  PutPair(p + 6, low - c * 100);
}

// Sign and digits of a magnitude of 2^31 or more (D digits, 10 to 19) from P on: the low eight
// digits, eight more when D exceeds 16, and the leading ones.
[[gnu::always_inline]] inline void WriteInt64(char* p, uint64_t M, int D, bool negative) noexcept {
  if (negative) *p++ = '-';
  char* end = p + D;
  WriteEight(end - 8, static_cast<uint32_t>(M % 100000000u));
  M /= 100000000u;
  end -= 8;
  if (D > 16) {
    WriteEight(end - 8, static_cast<uint32_t>(M % 100000000u));
    M /= 100000000u;
    end -= 8;
  }
  WriteDigits(end, static_cast<uint32_t>(M), static_cast<int>(end - p));
}

uint32_t Magnitude32(int32_t Value) noexcept { return Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value); }
uint64_t Magnitude64(int64_t Value) noexcept { return Value < 0 ? 0ull - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value); }

}  // namespace

void FastIntToStr(int32_t Value, AnsiString& Text) {
  const uint32_t M = Magnitude32(Value);
  const int D = DigitCount32(M);
  WriteInt32(PrepareTarget(Text, D + (Value < 0)), M, D, Value < 0);
}

void FastInt64ToStr(int64_t Value, AnsiString& Text) {
  const uint64_t M = Magnitude64(Value);
  const bool negative = Value < 0;
  if (M < 0x80000000ull) {
    const int D = DigitCount32(static_cast<uint32_t>(M));
    WriteInt32(PrepareTarget(Text, D + negative), static_cast<uint32_t>(M), D, negative);
    return;
  }
  const int D = DigitCount64(M);
  WriteInt64(PrepareTarget(Text, D + negative), M, D, negative);
}

int FastInt64ToChars(int64_t Value, char* Buffer) noexcept {
  const uint64_t M = Magnitude64(Value);
  if (M < 0x80000000ull) {
    const int D = DigitCount32(static_cast<uint32_t>(M));
    WriteInt32(Buffer, static_cast<uint32_t>(M), D, Value < 0);
    return D + (Value < 0);
  }
  const int D = DigitCount64(M);
  WriteInt64(Buffer, M, D, Value < 0);
  return D + (Value < 0);
}
