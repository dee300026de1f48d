/*
 * Turns hexadecimal text into bytes, skips an 8-byte header and decrypts the rest with AES in ECB
 * mode through the Windows cryptography API. DecryptHexText reads the header, picks the key
 * length, checks for whole blocks and hands them to DecryptEcb. DecryptEcb holds its handles in
 * unique_ptr deleters, so they are released even when Check raises EAESError.
 */
#include "AES.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"

namespace {

constexpr int kBlockSize = 16;

struct AlgorithmCloser {
  void operator()(void* h) const { BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(h), 0); }
};
struct KeyDestroyer {
  void operator()(void* h) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(h)); }
};

void Check(NTSTATUS status, const char* step) {
  if (!BCRYPT_SUCCESS(status))
    throw EAESError(Format("AES %s failed (status %d)", {step, static_cast<int32_t>(status)}));
}

// Decrypts whole 16-byte blocks, each on its own (ECB, no padding).
std::vector<unsigned char> DecryptEcb(const std::vector<unsigned char>& key, std::vector<unsigned char> data) {
  BCRYPT_ALG_HANDLE rawAlg = nullptr;
  Check(BCryptOpenAlgorithmProvider(&rawAlg, BCRYPT_AES_ALGORITHM, nullptr, 0), "open");
  std::unique_ptr<void, AlgorithmCloser> alg(rawAlg);
  // sizeof the wide literal counts its terminating zero, as the property expects.
  Check(BCryptSetProperty(rawAlg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                          sizeof(BCRYPT_CHAIN_MODE_ECB), 0),
        "mode");
  BCRYPT_KEY_HANDLE rawKey = nullptr;
  Check(BCryptGenerateSymmetricKey(rawAlg, &rawKey, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                   static_cast<ULONG>(key.size()), 0),
        "key");
  // Declared after alg, so the key is destroyed before its provider is closed.
  std::unique_ptr<void, KeyDestroyer> keyHolder(rawKey);
  ULONG done = 0;
  Check(BCryptDecrypt(rawKey, data.data(), static_cast<ULONG>(data.size()), nullptr, nullptr, 0, data.data(),
                      static_cast<ULONG>(data.size()), &done, 0),
        "decrypt");
  data.resize(done);
  return data;
}

}  // namespace

AnsiString HexTextToBytes(const AnsiString& HexText) {
  AnsiString result;
  const std::string_view text = HexText.View();
  for (size_t i = 0; i < text.size(); i += 2) {
    // Each pair is read as "0x" plus the pair: "4a" gives 74, "J"; an odd last "f" alone gives 15.
    AnsiString pair = AnsiString("0x") + AnsiString(text.substr(i, 2));
    result += static_cast<char>(StrToInt(pair));
  }
  return result;
}

AnsiString DecryptHexText(const AnsiString& HexText, const AnsiString& KeyText, uint8_t KeySize) {
  const AnsiString bytes = HexTextToBytes(HexText);
  auto source = std::make_unique<TMemoryStream>();
  auto plain = std::make_unique<TMemoryStream>();
  source->WriteBuffer(bytes.c_str(), bytes.Length());
  source->SetPosition(0);

  unsigned char header[8];
  source->ReadBuffer(header, sizeof header);

  size_t keyLength = 0;
  // Chosen after the header read, so a text under 8 bytes raises even for an unknown KeySize.
  // KeySize 1 with KeyText "abc" gives "abc" and 21 zero bytes; a longer KeyText is cut.
  switch (KeySize) {
    case 0: keyLength = 16; break;
    case 1: keyLength = 24; break;
    case 2: keyLength = 32; break;
    default: return AnsiString();
  }
  std::vector<unsigned char> key(keyLength, 0);
  std::memcpy(key.data(), KeyText.c_str(), std::min<size_t>(keyLength, static_cast<size_t>(KeyText.Length())));

  const int64_t rest = source->Size() - source->Position();
  // 48 hex digits are 24 bytes, leaving 16: one block. 40 digits leave 12 and raise.
  if (rest == 0 || rest % kBlockSize != 0) throw EAESError(kSInvalidBufferSize);
  std::vector<unsigned char> cipher(static_cast<size_t>(rest));
  source->ReadBuffer(cipher.data(), static_cast<int32_t>(rest));
  const std::vector<unsigned char> clear = DecryptEcb(key, std::move(cipher));
  plain->WriteBuffer(clear.data(), static_cast<int32_t>(clear.size()));

  // Unique gives a writable buffer; an empty result skips the read.
  AnsiString result = AnsiString::Allocate(static_cast<int>(plain->Size()));
  plain->SetPosition(0);
  if (plain->Size() > 0) plain->ReadBuffer(result.Unique(), static_cast<int32_t>(plain->Size()));
  return result;
}
