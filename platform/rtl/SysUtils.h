// SysUtils: the run-time library's conversions, formatting and message texts.
//
// Integers: StrToInt / StrToInt64 accept leading blanks, one sign, and "$", "0x" or "0X" for
// hexadecimal; the text ends at its first zero byte. Anything else, or a decimal value outside the
// type, raises EConvertError "'%s' is not a valid integer value". Hexadecimal fills the unsigned
// range of the type, so "$FFFFFFFF" reads as -1 through StrToInt.
// Floats: StrToFloat accepts blanks around the number, one sign, digits with at most one decimal
// separator (at least one digit overall) and an exponent "e"/"E" with an optional sign and at least
// one digit. No thousands separators, no "INF"/"NAN". A value too large for a double raises
// EConvertError "'%s' is not a valid floating point value"; a value too small becomes 0 with its sign.
// Format: %d (integer), %s (whole text), %.Ns (at most N bytes of the text) and %%.
// HTTPDecode: "+" becomes a blank, "%%" a "%", "%" with two hex digits that byte; decoding stops at
// the first zero byte. A "%" with fewer than two characters after it, or non-hex ones, raises
// EConvertError "Invalid URL encoded character (%s) at position %d" with the bad escape and the
// 1-based position of its "%".
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "AnsiString.h"
#include "Exception.h"

inline constexpr char kSInvalidInteger[] = "'%s' is not a valid integer value";
inline constexpr char kSInvalidFloat[] = "'%s' is not a valid floating point value";
inline constexpr char kSReadError[] = "Stream read error";
inline constexpr char kSWriteError[] = "Stream write error";
inline constexpr char kSListIndexError[] = "List index out of bounds (%d)";
inline constexpr char kSListCapacityError[] = "List capacity out of bounds (%d)";
inline constexpr char kSOutOfMemory[] = "Out of memory";
inline constexpr char kSInvalidFormat[] = "Format '%s' invalid or incompatible with argument";
inline constexpr char kSArgumentMissing[] = "No argument for format '%s'";
inline constexpr char kSInvalidURLEncodedChar[] = "Invalid URL encoded character (%s) at position %d";

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';  // 0 for none
};

// The process-wide default settings: "." and "," (those of the locale served), constant from the
// start so that any module may read them during its own start-up.
extern constinit TFormatSettings FormatSettings;

int StrToInt(const AnsiString& text);
int64_t StrToInt64(const AnsiString& text);
bool TryStrToInt(const AnsiString& text, int& value) noexcept;
bool TryStrToInt64(const AnsiString& text, int64_t& value) noexcept;

double StrToFloat(const AnsiString& text, const TFormatSettings& settings = FormatSettings);
// False for malformed text and for overflow; underflow gives a zero and true.
bool TryStrToFloat(const AnsiString& text, double& value, const TFormatSettings& settings = FormatSettings) noexcept;

AnsiString IntToStr(int value);
AnsiString IntToStr(int64_t value);
template <std::signed_integral T>
  requires(!std::same_as<T, int> && !std::same_as<T, int64_t>)
AnsiString IntToStr(T value) {
  return IntToStr(static_cast<int64_t>(value));
}

// One argument of Format: an integer or a text (viewed, not copied: valid for the call).
class TFormatArg {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TFormatArg(T value) noexcept : isText_(false), number_(static_cast<int64_t>(value)) {}
  TFormatArg(const char* text) noexcept : isText_(true), text_(text ? text : "") {}
  TFormatArg(const AnsiString& text) noexcept : isText_(true), text_(text.View()) {}
  TFormatArg(std::string_view text) noexcept : isText_(true), text_(text) {}
  TFormatArg(const std::string& text) noexcept : isText_(true), text_(text) {}

  bool IsText() const noexcept { return isText_; }
  int64_t Number() const noexcept { return number_; }
  std::string_view Text() const noexcept { return text_; }

 private:
  bool isText_;
  int64_t number_ = 0;
  std::string_view text_;
};

// Raises EConvertError kSInvalidFormat for an unknown or mismatched specifier and
// kSArgumentMissing when the arguments run out.
AnsiString Format(const char* format, std::initializer_list<TFormatArg> args);
AnsiString Format(const AnsiString& format, std::initializer_list<TFormatArg> args);

// Characters 0 to 32 removed at both ends (Trim) or one end.
AnsiString Trim(const AnsiString& text);
AnsiString TrimLeft(const AnsiString& text);
AnsiString TrimRight(const AnsiString& text);

AnsiString HTTPDecode(const AnsiString& text);
