// FloatToStr: a double as text in the run-time library's general format with 15 significant digits.
//
// The value is rounded to 18 significant digits (to nearest, ties to even) and then to 15 (a 16th
// digit of 5 or more rounds up); trailing zeros are dropped. Decimal exponents from -3 to 15 give
// fixed notation ("0.0001", "999999999999999"), others scientific ("1E20", "1.5E-7", no plus sign,
// no leading zeros in the exponent). NaN gives "NAN", infinities "INF" and "-INF", zeros "0".
// Only the decimal separator of the settings is used; no thousands separator is written.
#pragma once

#include <cstddef>

#include "AnsiString.h"
#include "SysUtils.h"

// Longest text FloatToText can produce, without a terminating zero.
inline constexpr std::size_t kMaxFloatTextLength = 24;

// Writes the text into Buffer (at least kMaxFloatTextLength bytes, not zero-terminated) and
// returns its length.
std::size_t FloatToText(char* Buffer, double Value, const TFormatSettings& Settings) noexcept;

AnsiString FloatToStr(double Value, const TFormatSettings& Settings);
