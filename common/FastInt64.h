// FastInt64: signed integers as decimal text, written two digits at a time straight into the
// caller's string variable.
//
// The target keeps its buffer when this variable alone references it and the length fits, is
// resized in place when it is unique but of another length, and gets a new buffer when it is
// empty, shared or constant (other holders keep their text). At most one allocation per call.
#pragma once

#include <cstdint>

#include "AnsiString.h"

void FastIntToStr(int32_t Value, AnsiString& Text);
void FastInt64ToStr(int64_t Value, AnsiString& Text);

// The same text written into Buffer (at least kMaxInt64Text bytes, no terminating zero); returns
// its length. For writers that already own a buffer.
inline constexpr int kMaxInt64Text = 20;
int FastInt64ToChars(int64_t Value, char* Buffer) noexcept;
