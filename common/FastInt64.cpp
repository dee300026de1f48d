#include "FastInt64.h"

namespace {

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void PutPair(char* p, uint32_t n) noexcept {
  p[0] = kDigitPairs[2 * n];
  p[1] = kDigitPairs[2 * n + 1];
}

// The buffer of Text, exactly Length characters long and referenced by Text alone.
char* PrepareTarget(AnsiString& Text, int Length) {
  if (Text.IsUniqueRef()) {
    if (Text.Length() != Length) Text.SetLength(Length);
  } else {
    Text = AnsiString::Allocate(Length);
  }
  return Text.Unique();
}

// Fills the Count places ending at End with the digits of M (M below 10^9 when Count < 10).
void WriteDigits(char* End, uint32_t M, int Count) noexcept {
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

int DigitCount32(uint32_t M) noexcept {
  return 10 - (M < 10) - (M < 100) - (M < 1000) - (M < 10000) - (M < 100000) - (M < 1000000) -
         (M < 10000000) - (M < 100000000) - (M < 1000000000);
}

int DigitCount64(uint64_t M) noexcept {
  if (M < 100000000000000ull) {
    if (M < 1000000000000ull) return M < 10000000000ull ? 10 : M < 100000000000ull ? 11 : 12;
    return M < 10000000000000ull ? 13 : 14;
  }
  if (M < 10000000000000000ull) return M < 1000000000000000ull ? 15 : 16;
  if (M < 1000000000000000000ull) return M < 100000000000000000ull ? 17 : 18;
  return 19;
}

// Sign and digits of a magnitude below 2^31 (Digits of them) from P on.
void WriteInt32(char* p, uint32_t M, int D, bool negative) noexcept {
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

// Sign and digits of a magnitude of 2^31 or more (D digits, 10 to 19) from P on.
void WriteInt64(char* p, uint64_t M, int D, bool negative) noexcept {
  if (negative) *p++ = '-';
  // Leading digits beyond the sixteenth by repeated subtraction: at most nine per power.
  static constexpr uint64_t kPowers[] = {1000000000000000000ull, 100000000000000000ull, 10000000000000000ull};
  for (int k = 19 - D; D > 16; ++k, --D) {
    char digit = '0';
    while (M >= kPowers[k]) {
      M -= kPowers[k];
      ++digit;
    }
    *p++ = digit;
  }
  const uint32_t H = static_cast<uint32_t>(M / 100000000u);
  uint32_t R = static_cast<uint32_t>(M % 100000000u);
  char* end = p + D;
  for (int i = 0; i < 4; ++i) {
    const uint32_t q = R / 100;
    end -= 2;
    PutPair(end, R - q * 100);
    R = q;
  }
  WriteDigits(end, H, D - 8);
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
  if (M < 0x80000000ull) {
    FastIntToStr(static_cast<int32_t>(Value), Text);
    return;
  }
  const int D = DigitCount64(M);
  WriteInt64(PrepareTarget(Text, D + (Value < 0)), M, D, Value < 0);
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
