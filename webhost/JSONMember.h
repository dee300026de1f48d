// JSONMember: a member of a host message's JSON object as 8-bit text, as the dispatcher and the
// scheme handler read them.
#pragma once

#include "AnsiString.h"

class TJSONbase;

// The value of member Name of Root as text. A string gives its bytes; a number or a Boolean its
// JSON text (12, 1.5, true). Raises Exception for no root and a missing or null member, and the
// node model's TJSONError for a root that is a non-empty list and for a list or object value.
AnsiString JSONMemberText(const TJSONbase* Root, const AnsiString& Name);
