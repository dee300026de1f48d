/*
 * Decodes Base64 by packing 6-bit values into a bit buffer and taking a byte whenever 8 bits are
 * ready.
 */
#include "Base64.h"

#include <string>

namespace {

int SextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

AnsiString Base64Decode(const AnsiString& Text) {
  std::string out;
  uint32_t bits = 0;
  int bitCount = 0;
  for (unsigned char c : Text.View()) {
    if (c == '=') break;
    const int sextet = SextetOf(c);
    if (sextet < 0) continue;
    // For "QQ": 16, then 16<<6|16 = 1040 with 12 bits; 4 remain, so (1040>>4)&0xFF = 65, "A".
    // Older bits stay but are masked.
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return AnsiString(std::string_view(out));
}
