// CodePage: 8-bit text in the system ANSI code page to UTF-16 and back, and a strict UTF-8 decoder.
//
// On Windows the conversions are MultiByteToWideChar / WideCharToMultiByte with CP_ACP (936 on the
// systems served); characters without a mapping become the code page's default character "?".
// Natively they use code page 936 through iconv with the same results for every character of the
// code page's tables; Windows' best-fit substitutes and its private-use mappings are not
// reproduced there. An invalid double-byte sequence reads as one "?" on both sides: a lead byte
// with a byte after it takes that byte along, a lone lead byte at the end stands alone. Each UTF-16
// unit without a mapping (a lone surrogate, each half of an unmapped pair) becomes one "?".
// Zero bytes and zero characters are converted like any other.
#pragma once

#include <string>
#include <string_view>

#include "AnsiString.h"

std::u16string AnsiToWide(std::string_view text);
std::u16string AnsiToWide(const AnsiString& text);
AnsiString WideToAnsi(std::u16string_view text);

// Decodes UTF-8 into out. Refuses (false, out emptied) overlong forms, bad lead or continuation
// bytes, a sequence cut off at the end, encoded surrogates and values above U+10FFFF.
bool Utf8ToWide(std::string_view bytes, std::u16string& out);
