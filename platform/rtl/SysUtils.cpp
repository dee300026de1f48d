/*
 * Parses and formats integers and doubles held in AnsiStrings, and provides a small Format,
 * trimming and URL decoding. The parsers read text only up to its first zero byte. The Try
 * functions report failure as false. The StrTo functions turn that failure into an EConvertError
 * whose message Format builds from the texts in SysUtils.h. Format raises its own errors the same
 * way, including through a nested call to itself.
 */
#include "SysUtils.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

// constinit forces static initialization, so code running during other files' dynamic
// initialization already sees the settings set.
constinit TFormatSettings FormatSettings{};

namespace {

// The text as the conversions see it: up to its first zero byte.
std::string_view UpToZero(const AnsiString& text) { return std::string_view(text.c_str()); }

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts leading spaces but not trailing ones, then an optional sign, then either '$' or
// "0x"/"0X" for hexadecimal. A sign may come before a hex prefix, as in "-$FF".
template <typename S>
bool ParseInteger(std::string_view text, S& value) noexcept {
  using U = std::make_unsigned_t<S>;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Text that ends after the sign or prefix, such as "-" or "$", has no digits and is refused.
  if (i == n) return false;
  // Hexadecimal may fill the unsigned range; decimal must fit the signed one.
  const U limit = base == 16 ? std::numeric_limits<U>::max()
                             : static_cast<U>(std::numeric_limits<S>::max()) + (negative ? 1u : 0u);
  U acc = 0;
  for (; i < n; ++i) {
    int digit = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // Tests acc * base + digit <= limit without overflow. Example: for int, "2147483648" has acc
    // 214748364 and digit 8; the positive limit gives (2147483647 - 8) / 10 = 214748363, so it is
    // refused. The negative limit 2147483648 gives 214748364, so "-2147483648" is accepted.
    if (acc > (limit - static_cast<U>(digit)) / base) return false;
    acc = static_cast<U>(acc * base + static_cast<U>(digit));
  }
  // Negates in unsigned arithmetic, so the most negative value needs no signed overflow. Hex such
  // as "$FFFFFFFF" wraps to -1.
  value = static_cast<S>(negative ? static_cast<U>(0 - acc) : acc);
  return true;
}

enum class FloatParse { ok, malformed, overflow };

// Rebuilds the number with '.' as the separator and without a '+' sign, because from_chars takes
// neither another separator nor a leading plus. Only ok counts as success for TryStrToFloat.
FloatParse ParseFloat(std::string_view text, char decimalSeparator, double& value) noexcept {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::string normal;
  normal.reserve(n - i + 16);
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') normal += '-';
    ++i;
  }
  int digits = 0;
  bool point = false;
  // Decimal magnitude of the first significant digit, to tell overflow from underflow.
  int64_t leadPower = 0;
  bool seenSignificant = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      normal += c;
      if (!seenSignificant && c != '0') seenSignificant = true;
      // leadPower counts integer digits from the first significant one, or the zeros after the
      // point before it. Example: "123.4" gives 3 and "0.005" gives -2.
      if (seenSignificant && !point) ++leadPower;
      if (!seenSignificant && point) --leadPower;
    } else if (c == decimalSeparator && !point) {
      point = true;
      normal += '.';
    } else {
      break;
    }
  }
  // Catches "", "-", "." and "e5".
  if (digits == 0) return FloatParse::malformed;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == n) return FloatParse::malformed;
    for (; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return FloatParse::malformed;
      // Stops growing at a billion, far outside double range, so the int64 cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
    normal += 'e';
    normal += std::to_string(exponent);
  }
  // Also reached from the break above when an unexpected character follows the digits.
  if (i != n) return FloatParse::malformed;
  double result = 0;
  auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), result);
  if (end != normal.data() + normal.size()) return FloatParse::malformed;
  if (error == std::errc::result_out_of_range) {
    // Out of range with the leading digit above 10^0 is overflow. Example: "1e400" gives 1 + 400 >
    // 0. "1e-400" gives -399, an underflow that becomes a zero.
    if (seenSignificant && leadPower + exponent > 0) return FloatParse::overflow;
    // An underflow keeps its sign: "-1e-400" yields -0.0.
    result = normal[0] == '-' ? -0.0 : 0.0;
  } else if (error != std::errc()) {
    return FloatParse::malformed;
  }
  value = result;
  return FloatParse::ok;
}

void Append(std::string& out, std::string_view text) { out.append(text.data(), text.size()); }

}  // namespace

bool TryStrToInt(const AnsiString& text, int& value) noexcept { return ParseInteger(UpToZero(text), value); }
bool TryStrToInt64(const AnsiString& text, int64_t& value) noexcept { return ParseInteger(UpToZero(text), value); }

int StrToInt(const AnsiString& text) {
  int value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError(Format(kSInvalidInteger, {UpToZero(text)}));
  return value;
}

int64_t StrToInt64(const AnsiString& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) throw EConvertError(Format(kSInvalidInteger, {UpToZero(text)}));
  return value;
}

bool TryStrToFloat(const AnsiString& text, double& value, const TFormatSettings& settings) noexcept {
  return ParseFloat(UpToZero(text), settings.DecimalSeparator, value) == FloatParse::ok;
}

double StrToFloat(const AnsiString& text, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(text, value, settings)) throw EConvertError(Format(kSInvalidFloat, {UpToZero(text)}));
  return value;
}

AnsiString IntToStr(int value) { return IntToStr(static_cast<int64_t>(value)); }

AnsiString IntToStr(int64_t value) {
  // 24 bytes hold the 20 characters of the most negative int64.
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  return AnsiString(buffer, static_cast<std::size_t>(end - buffer));
}

// Supports %%, %d and %s, and %.Ns to cut text to N characters. %d needs a number and %s text.
// Arguments left unused after the format ends are not checked. A null format reads as empty.
AnsiString Format(const char* format, std::initializer_list<TFormatArg> args) {
  std::string_view fmt(format ? format : "");
  std::string out;
  auto arg = args.begin();
  auto invalid = [&] { return EConvertError(Format(kSInvalidFormat, {fmt})); };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    // A lone '%' at the end of the format is invalid.
    if (++i == fmt.size()) throw invalid();
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    std::size_t precision = std::string_view::npos;
    if (fmt[i] == '.') {
      std::size_t p = 0;
      bool any = false;
      while (++i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        any = true;
        // Stops growing past a million so the count cannot overflow; substr clamps it to the text
        // length anyway.
        if (p < 1'000'000) p = p * 10 + static_cast<std::size_t>(fmt[i] - '0');
      }
      // "%." without digits, or a format ending right after them, has no conversion letter.
      if (!any || i == fmt.size()) throw invalid();
      precision = p;
    }
    char kind = fmt[i];
    if (kind != 'd' && kind != 's') throw invalid();
    if (arg == args.end()) throw EConvertError(Format(kSArgumentMissing, {fmt}));
    if (kind == 'd') {
      if (arg->IsText() || precision != std::string_view::npos) throw invalid();
      Append(out, IntToStr(arg->Number()).View());
    } else {
      if (!arg->IsText()) throw invalid();
      Append(out, arg->Text().substr(0, precision));
    }
    ++arg;
  }
  return AnsiString(std::string_view(out));
}

AnsiString Format(const AnsiString& format, std::initializer_list<TFormatArg> args) {
  return Format(format.c_str(), args);
}

AnsiString TrimLeft(const AnsiString& text) {
  std::string_view v = text.View();
  std::size_t i = 0;
  while (i < v.size() && static_cast<unsigned char>(v[i]) <= ' ') ++i;
  // Returns the argument itself when nothing was trimmed.
  return i == 0 ? text : AnsiString(v.substr(i));
}

AnsiString TrimRight(const AnsiString& text) {
  std::string_view v = text.View();
  std::size_t n = v.size();
  while (n > 0 && static_cast<unsigned char>(v[n - 1]) <= ' ') --n;
  return n == v.size() ? text : AnsiString(v.substr(0, n));
}

AnsiString Trim(const AnsiString& text) { return TrimLeft(TrimRight(text)); }

AnsiString HTTPDecode(const AnsiString& text) {
  std::string_view in = UpToZero(text);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < in.size() && in[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      // A missing or non-hex digit throws, citing up to three characters and the 1-based position.
      // Example: "a%2" reports "%2" at position 2.
      int high = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
      int low = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
      if (high < 0 || low < 0) {
        throw EConvertError(
            Format(kSInvalidURLEncodedChar, {in.substr(i, 3), static_cast<int64_t>(i + 1)}));
      }
      // Example: "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return AnsiString(std::string_view(out));
}
