/*
 * Reads one named member of a parsed JSON node as 8-bit text, raising on no root, a missing member
 * or a null value.
 */
#include "JSONMember.h"

#include "JSON.h"
#include "SysUtils.h"

AnsiString JSONMemberText(const TJSONbase* Root, const AnsiString& Name) {
  if (Root == nullptr) throw Exception("没有JSON数据");
  const TJSONbase* member = Root->GetItemByName(Name);
  if (member == nullptr) throw Exception(Format("缺少成员%s", {Name}));
  const Variant value = member->GetValue();  // a list or an object raises here
  if (value.IsNull() || value.IsEmpty()) throw Exception(Format("成员%s为null", {Name}));
  // A string yields its raw value; a number or Boolean yields its JSON text, such as 1.5.
  if (member->GetJSONType() == jtString) return value.AsAnsiString();
  return member->Text();
}
