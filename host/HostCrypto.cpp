/*
 * Produces a random key text and turns a decimal window handle into upper-case hexadecimal text.
 * The text is an 8-byte system-time header followed by the AES-128 ECB encryption of the
 * zero-filled number under the key's first 16 bytes. All cipher work goes through the system's
 * bcrypt provider, and any failing step surfaces as std::runtime_error.
 */
#include "HostCrypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

void Check(NTSTATUS status, const char* step) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string("AES ") + step + " failed");
}

std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  Check(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG), "random");
  return bytes;
}

}  // namespace

std::string GenerateHostKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  // Each of the 16 random bytes picks a character by its value mod 62: byte 200 gives index 14,
  // 'O'.
  for (unsigned char b : RandomBytes(16)) key += kAlphabet[b % 62];
  return key;
}

std::string EncryptWindowHandle(const std::string& plainDecimal, const std::string& key) {
  std::vector<unsigned char> data(plainDecimal.begin(), plainDecimal.end());
  // Rounding up past the length always adds padding, so 4 digits become 16 bytes and 16 digits
  // become 32, keeping a zero byte after the number.
  data.resize((data.size() / 16 + 1) * 16, 0);  // at least one zero byte ends the number
  unsigned char keyBytes[16] = {};
  memcpy(keyBytes, key.data(), std::min<size_t>(16, key.size()));

  BCRYPT_ALG_HANDLE alg = nullptr;
  Check(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), "open");
  BCRYPT_KEY_HANDLE k = nullptr;
  NTSTATUS status = BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                                      reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                      sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
  // Each step runs only if the one before succeeded, and the key and provider are released before
  // Check can throw.
  if (BCRYPT_SUCCESS(status)) status = BCryptGenerateSymmetricKey(alg, &k, nullptr, 0, keyBytes, 16, 0);
  ULONG done = 0;
  if (BCRYPT_SUCCESS(status))
    status = BCryptEncrypt(k, data.data(), static_cast<ULONG>(data.size()), nullptr, nullptr, 0, data.data(),
                           static_cast<ULONG>(data.size()), &done, 0);
  if (k != nullptr) BCryptDestroyKey(k);
  BCryptCloseAlgorithmProvider(alg, 0);
  Check(status, "encrypt");

  // The header carries the time of encryption; Pellisor skips it.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::vector<unsigned char> all(8);
  // The FILETIME's raw bytes, in memory order, form the header.
  memcpy(all.data(), &now, 8);
  all.insert(all.end(), data.begin(), data.end());
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Each byte becomes two hex digits, high nibble first, so 0xA5 gives "A5". A 4-digit handle
  // yields 24 bytes, or 48 characters.
  for (unsigned char b : all) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string EncryptWindowHandle(uint32_t handle, const std::string& key) {
  return EncryptWindowHandle(std::to_string(handle), key);
}
