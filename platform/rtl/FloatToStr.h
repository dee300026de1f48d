// FloatToStr: a double as text in the run-time library's general format with 15 significant digits.
//
// The value is rounded to 18 significant digits (to nearest, ties to even) and then to 15 (a 16th
// digit of 5 or more rounds up); trailing zeros are dropped. Decimal exponents from -3 to 15 give
// fixed notation ("0.0001", "999999999999999"), others scientific ("1E20", "1.5E-7", no plus sign,
// no leading zeros in the exponent). NaN gives "NAN", infinities "INF" and "-INF", zeros "0".
// Only the decimal separator of the settings is used; no thousands separator is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AnsiString.h"
#include "SysUtils.h"

// Longest text FloatToText can produce, without a terminating zero.
inline constexpr std::size_t kMaxFloatTextLength = 24;

// Writes the text into Buffer (at least kMaxFloatTextLength bytes, not zero-terminated) and
// returns its length.
std::size_t FloatToText(char* Buffer, double Value, const TFormatSettings& Settings) noexcept;

AnsiString FloatToStr(double Value, const TFormatSettings& Settings);

// Whether the x87 unit rounds to 64 bits, as the extended-precision shortcuts need. Windows starts
// threads with it rounding every result to 53 bits; a caller may change it at any time.
bool ExtendedPrecisionInForce() noexcept;

// The double nearest to Mantissa x 10^Exponent10, for the decimals that extended precision reads
// exactly (exponents from -26 to 26, nearly every mantissa); false for the others, which need an
// exact conversion. Only while ExtendedPrecisionInForce.
bool DecimalToDouble(uint64_t Mantissa, int Exponent10, double& Value) noexcept;
