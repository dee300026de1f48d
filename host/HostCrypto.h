// HostCrypto: what the host does with the shared key: a fresh key text, and the encrypted window
// handle that Pellisor takes as its second argument (8-byte header, then AES-128-ECB of the
// decimal handle zero-filled to whole blocks, as upper-case hexadecimal text).
#pragma once

#include <cstdint>
#include <string>

// 16 random letters and digits.
std::string GenerateHostKey();

// Key: its first 16 bytes, zero-filled when shorter. Throws std::runtime_error when the system's
// cipher fails.
std::string EncryptWindowHandle(const std::string& plainDecimal, const std::string& key);
std::string EncryptWindowHandle(uint32_t handle, const std::string& key);
