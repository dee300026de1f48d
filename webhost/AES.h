// AES: decryption of the host window handle that the host passes as hexadecimal text.
// The cipher is the Windows cryptography API's AES in ECB mode.
#pragma once

#include <cstdint>

#include "AnsiString.h"
#include "Exception.h"

class EAESError : public Exception { using Exception::Exception; };

inline constexpr char kSInvalidBufferSize[] = "Invalid buffer size for decryption";

// Two hex digits per byte (either case); an odd last digit alone is the last byte. A pair that is
// no hexadecimal number raises EConvertError "'0x<pair>' is not a valid integer value".
AnsiString HexTextToBytes(const AnsiString& HexText);

// Skips the 8-byte header (fewer raise EReadError "Stream read error") and decrypts the rest block
// by block. KeySize 0, 1, 2 select a 16-, 24-, 32-byte key made of KeyText's first bytes, zero-filled;
// any other KeySize returns the empty text. A rest that is empty or not whole 16-byte blocks raises
// EAESError "Invalid buffer size for decryption". Trailing zero bytes stay in the result.
AnsiString DecryptHexText(const AnsiString& HexText, const AnsiString& KeyText, uint8_t KeySize);
