/*
 * Tests the hex decoding and block decryption in AES.h against known answers and against the
 * host-side encryption from HostCrypto.h. Hex and CountingKey build expected bytes and keys, and
 * MessageOf returns the message of the exception of type E that a call raises, so the tests can
 * compare exact texts. The input to DecryptHexText is hex text whose first 16 digits form a
 * header, followed by the ciphertext; keySize 0, 1 or 2 selects a 16-, 24- or 32-byte key.
 */
#include "AES.h"

#include <gtest/gtest.h>

#include "HostCrypto.h"
#include "SysUtils.h"

namespace {


// Lowercase hex, two digits per byte, high digit first: byte 0xAB gives "ab".
std::string Hex(std::string_view bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += k[b >> 4];
    out += k[b & 15];
  }
  return out;
}

// 00 01 02 ... n-1
AnsiString CountingKey(int n) {
  std::string key;
  for (int i = 0; i < n; ++i) key += static_cast<char>(i);
  // Passing a string_view keeps the key's zero byte, which a C string would end at.
  return AnsiString(std::string_view(key));
}

template <class E>
std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.Message().c_str();
  }
  // Returned when fn raises nothing, so a missing exception shows up as a mismatch; an exception
  // of any other type passes through.
  return "(nothing raised)";
}

}  // namespace

TEST(HexTextToBytes, DecodesPairsAndAnOddLastDigit) {
  struct Case {
    const char* hex;
    std::string_view bytes;
  } cases[] = {
      {"", ""},
      {"00ff7F", std::string_view("\x00\xff\x7f", 3)},
      {"abc", std::string_view("\xab\x0c", 2)},
      {"A", std::string_view("\x0a", 1)},
  };
  // An odd last digit becomes a byte of its own: "abc" gives 0xab and then 0x0c.
  for (const Case& c : cases) EXPECT_EQ(HexTextToBytes(c.hex).View(), c.bytes) << c.hex;
}

TEST(HexTextToBytes, ABadPairRaisesTheConversionErrorNamingIt) {
  // The message quotes the bad pair with a 0x prefix.
  EXPECT_EQ(MessageOf<EConvertError>([] { HexTextToBytes("000g"); }), "'0x0g' is not a valid integer value");
  EXPECT_EQ(MessageOf<EConvertError>([] { HexTextToBytes("zz"); }), "'0xzz' is not a valid integer value");
}

// Known answers of the standard (FIPS-197, appendix C) for the three key sizes.
TEST(DecryptHexText, DecryptsTheStandardVectorsForEachKeySize) {
  const std::string header = "0011223344556677";
  struct Case {
    uint8_t keySize;
    int keyLength;
    const char* cipher;
  } cases[] = {
      {0, 16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {1, 24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {2, 32, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    // The header followed by one 16-byte block; every key size must give the same plaintext block.
    AnsiString plain = DecryptHexText((header + c.cipher).c_str(), CountingKey(c.keyLength), c.keySize);
    EXPECT_EQ(Hex(plain.View()), "00112233445566778899aabbccddeeff") << int(c.keySize);
  }
}

TEST(DecryptHexText, TurnsTheHostsCiphertextBackIntoTheHandleText) {
  // The host pads the handle text with zero bytes to a single 16-byte block.
  AnsiString plain = DecryptHexText(EncryptWindowHandle("123", "0123456789abcdef").c_str(), "0123456789abcdef", 0);
  EXPECT_EQ(plain.Length(), 16);  // trailing zero bytes stay
  EXPECT_EQ(plain.View(), std::string_view("123\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(StrToInt(plain), 123);
}

TEST(DecryptHexText, ShortKeysAreZeroFilledAndLongOnesCut) {
  // A 10-character key is those bytes and six zeros; a 20-character one its first 16 bytes.
  const std::string tenWithZeros("0123456789\0\0\0\0\0\0", 16);
  EXPECT_EQ(StrToInt(DecryptHexText(EncryptWindowHandle("77", tenWithZeros).c_str(), "0123456789", 0)), 77);
  EXPECT_EQ(StrToInt(DecryptHexText(EncryptWindowHandle("88", "ABCDEFGHIJKLMNOP").c_str(), "ABCDEFGHIJKLMNOPQRST", 0)),
            88);
}

TEST(DecryptHexText, RejectsWrongSizesWithTheExactMessages) {
  const AnsiString key = "0123456789abcdef";
  // 14 digits are 7 bytes, fewer than the 8-byte header, so reading the header fails; the empty
  // text fails the same way.
  EXPECT_EQ(MessageOf<EReadError>([&] { DecryptHexText("00112233445566", key, 0); }), "Stream read error");
  EXPECT_EQ(MessageOf<EReadError>([&] { DecryptHexText("", key, 0); }), "Stream read error");
  // None of these leaves a whole block after the header. The first has no body; the second's odd
  // last digit still makes the eighth header byte, so it has no body either; the third has a
  // 15-byte body.
  for (const char* hex : {"0011223344556677", "001122334455667", "0011223344556677" "00112233445566778899aabbccddee"})
    EXPECT_EQ(MessageOf<EAESError>([&] { DecryptHexText(hex, key, 0); }), "Invalid buffer size for decryption") << hex;
}

TEST(DecryptHexText, AnUnknownKeySizeDecryptsNothingAfterReadingTheHeader) {
  // With keySize 3 the header is still read, so a short input raises the read error, but nothing
  // is decrypted and the result is empty.
  EXPECT_TRUE(DecryptHexText("0011223344556677", "k", 3).IsEmpty());
  EXPECT_EQ(MessageOf<EReadError>([] { DecryptHexText("0011", "k", 3); }), "Stream read error");
}
