/*
 * Unit tests for the request, response, post-data and callback objects that handlers and events
 * pass around. Header maps are multimaps whose keys match in any letter case and keep insertion
 * order; GetHeaderMap replaces the target's content and SetHeaderMap copies in, so later changes
 * on either side stay separate. Adding post data turns the method into POST, and each callback
 * acts on its first answer only.
 */
#include <gtest/gtest.h>

#include "CefRequest.h"
#include "EngineTestSupport.h"

namespace {

TEST(RequestTest, HeaderMapKeepsRepeatedKeysAndIsCopiedBothWays) {
  auto request = ICefRequest::New();
  request->SetHeaderByName(u"Accept", u"a", false);
  auto map = ICefStringMultimap::New();
  request->GetHeaderMap(map);
  map->Append(u"User-Agent", u"one");
  map->Append(u"user-agent", u"HMPC");
  request->SetHeaderMap(map);
  map->Clear();  // the request holds its own copy
  auto back = ICefStringMultimap::New();
  // The stale entry shows that GetHeaderMap empties the target first: three entries come back, not
  // four.
  back->Append(u"stale", u"x");
  request->GetHeaderMap(back);
  ASSERT_EQ(back->GetSize(), 3u);
  EXPECT_EQ(back->FindCount(u"USER-AGENT"), 2u);
  EXPECT_EQ(U8(back->GetEnumerate(u"User-Agent", 1)), "HMPC");
  EXPECT_EQ(U8(back->GetKey(0)), "Accept");
  // GetHeaderByName matches the key in any case and returns its first value.
  EXPECT_EQ(U8(request->GetHeaderByName(u"user-agent")), "one");
  // With no post data the method stays GET.
  EXPECT_EQ(U8(request->GetMethod()), "GET");
}

TEST(RequestTest, PostDataHoldsEmptyBytesAndFileElements) {
  auto request = ICefRequest::New();
  auto post = ICefPostData::New();
  auto empty = ICefPostDataElement::New();
  auto bytes = ICefPostDataElement::New();
  // The count excludes the string's terminator, so exactly the 7 characters are stored.
  bytes->SetToBytes(7, "a=1&b=2");
  auto file = ICefPostDataElement::New();
  file->SetToFile(u"C:\\x.bin");
  post->AddElement(empty);
  post->AddElement(bytes);
  post->AddElement(file);
  // Setting post data switches the method to POST.
  request->SetPostData(post);
  EXPECT_EQ(U8(request->GetMethod()), "POST");
  auto elements = request->GetPostData()->GetElements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0]->GetType(), PDE_TYPE_EMPTY);
  EXPECT_EQ(elements[1]->GetType(), PDE_TYPE_BYTES);
  EXPECT_EQ(elements[2]->GetType(), PDE_TYPE_FILE);
  // A file element reports no byte count; only its path is kept.
  EXPECT_EQ(elements[2]->GetBytesCount(), 0u);
  EXPECT_EQ(U8(elements[2]->GetFile()), "C:\\x.bin");
  char buffer[4];
  EXPECT_EQ(elements[1]->GetBytesCount(), 7u);
  // GetBytes copies at most the buffer size and returns how many bytes it copied; it adds no
  // terminator, so the check reads exactly four.
  EXPECT_EQ(elements[1]->GetBytes(sizeof buffer, buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "a=1&");
}

// Without overwrite, a second set of the same name in another case keeps the first value; with
// overwrite the value is replaced and the map still holds one entry. A missing header reads as
// empty.
TEST(ResponseTest, HeaderByNameOverwritesOnlyWhenAsked) {
  auto response = ICefResponse::New();
  response->SetHeaderByName(u"Access-Control-Allow-Origin", u"old", false);
  response->SetHeaderByName(u"access-control-allow-origin", u"kept?", false);
  EXPECT_EQ(U8(response->GetHeaderByName(u"Access-Control-Allow-Origin")), "old");
  response->SetHeaderByName(u"Access-Control-Allow-Origin", u"*", true);
  EXPECT_EQ(U8(response->GetHeaderByName(u"ACCESS-CONTROL-ALLOW-ORIGIN")), "*");
  auto map = ICefStringMultimap::New();
  response->GetHeaderMap(map);
  EXPECT_EQ(map->GetSize(), 1u);
  EXPECT_EQ(U8(response->GetHeaderByName(u"Missing")), "");
}

// Cont reports true and Cancel false to the function; only the first answer reaches it, so the
// plain callback gives true and ignores Cancel, and the request callback gives false and ignores
// Cont(true).
TEST(CallbackTest, OnlyTheFirstAnswerCounts) {
  std::vector<bool> answers;
  ICefCallback callback([&](bool ok) { answers.push_back(ok); });
  callback.Cont();
  callback.Cancel();
  ICefRequestCallback requestCallback([&](bool ok) { answers.push_back(ok); });
  requestCallback.Cont(false);
  requestCallback.Cont(true);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

}  // namespace
