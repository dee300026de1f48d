// Collection of a request's parameters: body elements first, then the query; decoding before
// splitting; bad UTF-8 adds nothing; a bad escape fails the query but only skips a body element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CefRequest.h"
#include "Classes.h"
#include "RequestParams.h"
#include "SysUtils.h"

namespace {

// Copies the list's strings in order so whole lists can be compared with EXPECT_EQ.
std::vector<std::string> Entries(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i].View());
  return out;
}

ICefPostDataElementRef BytesElement(const std::string& bytes) {
  auto element = ICefPostDataElement::New();
  element->SetToBytes(bytes.size(), bytes.data());
  return element;
}

// Elements are added in the given order, which the collected entries keep.
ICefRequestRef RequestWithBody(std::vector<ICefPostDataElementRef> elements) {
  auto request = ICefRequest::New();
  request->SetUrl(u"vexal://res/form.html");
  auto body = ICefPostData::New();
  for (auto& e : elements) body->AddElement(e);
  request->SetPostData(body);
  return request;
}

using V = std::vector<std::string>;

}  // namespace

// Decoding comes first, so %26 splits like a literal ampersand and + becomes a space. Each piece
// is then trimmed of bytes 0 to 32 and dropped if empty; "%%" yields one '%', so "a=%25%%" gives
// "a=%%".
TEST(ParseRequestParams, DecodesThenSplitsAtAmpersands) {
  const struct {
    const char* text;
    V entries;
  } cases[] = {
      {"a=1&&b=2", {"a=1", "b=2"}},
      {"  a=1 &  b=2  & ", {"a=1", "b=2"}},
      {"a=b+c", {"a=b c"}},
      {"a=x%26y", {"a=x", "y"}},
      {"a=%25%%", {"a=%%"}},
      {"n=%E4%BD%A0", {"n=\xC4\xE3"}},     // UTF-8 in, code page 936 out
      {"a=1&b=%C0", {}},                  // not UTF-8 anywhere: nothing at all
      {"a=1%00&b=2", {"a=1", "b=2"}},     // a decoded zero byte is trimmed like a blank
      {"", {}},
      {"&&", {}},
      {"a", {"a"}},
      {" & a & ", {"a"}},
      {"\ta=1\x1f&\x01 b=2 \x7f&c", {"a=1", "b=2 \x7f", "c"}},  // 127 is no blank
      {"%20a%20b%20&%09", {"a b"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    ParseRequestParams(&list, c.text);
    EXPECT_EQ(Entries(list), c.entries) << c.text;
  }
}

TEST(ParseRequestParams, AQueryOfManyPiecesGivesEachPieceOnceInOrder) {
  std::string query;
  constexpr int kPieces = 200000;
  // Every third piece starts with a blank and every value decodes to a trailing space, both
  // trimmed away, so piece i must read exactly k<i>=v.
  for (int i = 0; i < kPieces; ++i) query += (i % 3 == 0 ? " k" : "k") + std::to_string(i) + "=v%20&";
  TStringList list;
  ParseRequestParams(&list, AnsiString(std::string_view(query)));
  ASSERT_EQ(list.Count(), kPieces);
  for (int i : {0, 1, 2, 99999, kPieces - 1}) EXPECT_EQ(std::string(list[i].View()), "k" + std::to_string(i) + "=v") << i;
}

TEST(ParseRequestParams, ABadEscapeRaises) {
  // A non-hex escape, an escape cut to one digit, and a lone '%' all raise EConvertError.
  for (const char* text : {"a=%zz", "a=%2", "a=%"}) {
    TStringList list;
    EXPECT_THROW(ParseRequestParams(&list, text), EConvertError) << text;
  }
}

// The list is cleared first; the file element and the empty element add nothing; body entries
// precede the query's. A blank query on a request without a body leaves the list empty.
TEST(ReadRequestParams, TakesBodyElementsInOrderThenTheQueryAndReplacesEarlierEntries) {
  TStringList list;
  list.Add("from an earlier request");
  auto file = ICefPostDataElement::New();
  file->SetToFile(u"C:\\x.txt");
  auto request = RequestWithBody({BytesElement("a=1&b=2"), file, ICefPostDataElement::New(), BytesElement("c=3")});
  ReadRequestParams(&list, request, "q=4");
  EXPECT_EQ(Entries(list), (V{"a=1", "b=2", "c=3", "q=4"}));

  ReadRequestParams(&list, ICefRequest::New(), "   ");
  EXPECT_EQ(Entries(list), V{});
}

TEST(ReadRequestParams, ABadEscapeSkipsOnlyItsBodyElementButFailsTheQuery) {
  TStringList list;
  auto request = RequestWithBody({BytesElement("a=%zz"), BytesElement("b=2")});
  // The first element's bad escape costs only that element, so b=2 alone is collected.
  ReadRequestParams(&list, request, "");
  EXPECT_EQ(Entries(list), V{"b=2"});

  // The query is read after the body, so its failure comes once the body's entries are in.
  EXPECT_THROW(ReadRequestParams(&list, request, "q=%zz"), EConvertError);
  EXPECT_EQ(Entries(list), V{"b=2"});  // the body's entries stay
}

TEST(ReadRequestParams, WithoutAListDoesNothing) {
  // With a null list, even a query with a bad escape raises nothing.
  EXPECT_NO_THROW(ReadRequestParams(nullptr, ICefRequest::New(), "q=%zz"));
}
