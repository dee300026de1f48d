// Base64: the decoder that turns the Base64 part of a local-file URL into a file name.
#pragma once

#include "AnsiString.h"

// Standard alphabet with "+" and "/"; "=" ends the data (fill). Characters outside the alphabet
// are skipped, a lone trailing character (6 bits) gives no byte, and zero bytes at the end of the
// result are dropped.
AnsiString Base64Decode(const AnsiString& Text);
