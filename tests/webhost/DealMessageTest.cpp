// The host command dispatcher on a form made as the program makes it, without a browser engine:
// what it logs, what it stores, and what it sends back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSON.h"
#include "JSONMember.h"
#include "WebhostTestSupport.h"

namespace {

using Places = std::vector<std::string>;
// What the stored scheme tree must be after a reply: a new tree, the previous one kept, or none.
enum class TTree { Stored, Kept, None };

}  // namespace

TEST(JSONMemberText, GivesStringsAsTheyAreAndOtherValuesAsTheirJSONText) {
  const struct {
    const char* json;
    const char* text;  // nullptr: raises
  } cases[] = {
      {R"j({"m":"x y"})j", "x y"}, {R"j({"m":12})j", "12"}, {R"j({"m":-1.5})j", "-1.5"}, {R"j({"m":true})j", "true"},
      {R"j({"m":"a","m":"b"})j", "b"}, {R"j({"m":null})j", nullptr}, {R"j({"m":[1]})j", nullptr},
      {R"j({"m":{}})j", nullptr}, {R"j({"n":1})j", nullptr}, {R"j([1])j", nullptr}, {R"j([])j", nullptr},
  };
  // For member "m", a duplicate gives its last value; null, arrays, objects, a missing member and
  // a non-object root all raise.
  for (const auto& c : cases) {
    auto root = ParseJSON(c.json);
    if (c.text)
      EXPECT_EQ(JSONMemberText(root.get(), "m"), AnsiString(c.text)) << c.json;
    else
      EXPECT_THROW(JSONMemberText(root.get(), "m"), Exception) << c.json;
  }
  // A null root raises as well.
  EXPECT_THROW(JSONMemberText(nullptr, "m"), Exception);
}

class DealMessageTest : public FormOnLinkTest {};

TEST_F(DealMessageTest, CommandsWithoutABrowserLogOnlyTheirFailures) {
  const struct {
    int32_t cmd;
    const char* body;
    Places places;
    const char* message;  // part of the one entry's message
  } cases[] = {
      {3, R"j({"value":"v","name":"n"})j", {"DealMessage"}, "错误信息：缺少成员url"},
      {3, R"j({"value":"v","name":"n","url":"http://127.0.0.1/"})j", {}, nullptr},
      {3, "", {"DealMessage"}, "错误信息："},
      {3, "[1]", {"DealMessage"}, "错误信息："},
      {3, "{bad", {"DealMessage"}, "错误信息："},
      {4, "", {"DealMessage"}, "错误信息："},
      {6, R"j({"url":"not parsed"})j", {}, nullptr},
      {7, R"j({"code":"f()","scriptUrl":"u","startLine":"12"})j", {}, nullptr},
      {7, R"j({"code":"f()","scriptUrl":"u","startLine":12})j", {}, nullptr},
      {7, R"j({"code":"f()","scriptUrl":"u","startLine":"abc"})j", {"DealMessage"},
       "错误信息：'abc' is not a valid integer value"},
      {7, R"j({"code":["f()"],"scriptUrl":"u","startLine":1})j", {"DealMessage"}, "错误信息：TJSONlist does not"},
      {5, "anything", {}, nullptr},
      {0, "", {}, nullptr},
      {42, "{}", {}, nullptr},
      {CMD_SCHEME_ACK, "", {}, nullptr},
  };
  for (const auto& c : cases) {
    // Every case runs inside this one test, so the trace names the command and body of a failing
    // case.
    SCOPED_TRACE(std::to_string(c.cmd) + " " + c.body);
    // A fresh log tail for each case, so a case sees only its own entries.
    TDebugLogTail log;
    // Records how many messages the host has received, so that WrittenSince returns only what this
    // delivery sends back.
    const size_t mark = ReceivedCount();
    Deliver(c.cmd, c.body);
    // None of these commands answers the host; among the commands tested here, only
    // CMD_SCHEME_REPLY is acknowledged.
    EXPECT_TRUE(WrittenSince(mark).empty()) << "nothing goes back to the host";
    EXPECT_EQ(log.Places(), c.places);
    if (c.message) {
      auto entries = log.Entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].Source, "Pellisor");
      // rfind from position 0 tests that the message starts with the expected text, which may be
      // only its beginning.
      EXPECT_EQ(entries[0].Message.rfind(c.message, 0), 0u) << entries[0].Message;
    }
  }
}

TEST_F(DealMessageTest, ASchemeReplyIsStoredAndAcknowledgedWhateverItsBody) {
  const struct {
    const char* body;
    Places places;
    TTree tree;
  } cases[] = {
      {R"j({"MimeType":"html"})j", {}, TTree::Stored},
      {"not json", {"ReadFile 1eror", "ReadFile 2eror"}, TTree::Kept},
      {"", {}, TTree::None},
      {"  \r\n", {}, TTree::None},
      {"[]", {}, TTree::Stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const size_t before = ReceivedCount();
    // A valid reply first gives every case a known previous tree to compare with.
    Deliver(CMD_SCHEME_REPLY, R"j({"previous":1})j");
    WrittenSince(before);  // its acknowledgement is in
    auto previous = form_->FSchemeJson;
    TDebugLogTail log;
    const size_t mark = ReceivedCount();
    Deliver(CMD_SCHEME_REPLY, c.body);
    // Whatever the body, exactly one acknowledgement goes back, with the body "EmptyData".
    auto written = WrittenSince(mark);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].Cmd, CMD_SCHEME_ACK);
    EXPECT_EQ(written[0].Body, "EmptyData");
    EXPECT_EQ(log.Places(), c.places);
    // An unparsable body logs both read failures and keeps the earlier tree, an empty or blank
    // body drops the tree, and "[]" is stored as a new tree even though it is not an object.
    switch (c.tree) {
      case TTree::Stored:
        ASSERT_TRUE(form_->FSchemeJson);
        EXPECT_NE(form_->FSchemeJson, previous);
        EXPECT_EQ(form_->FSchemeJson->Text(), AnsiString(c.body));
        break;
      case TTree::Kept:
        EXPECT_EQ(form_->FSchemeJson, previous);
        break;
      case TTree::None:
        EXPECT_FALSE(form_->FSchemeJson);
        break;
    }
  }
}

TEST_F(DealMessageTest, AReplyIsMatchedToTheOwedRequestAndAnUnaskedOneToNone) {
  std::shared_ptr<TJSONarray> reply;
  // No request is outstanding yet, so this reply matches none, and the request begun next does not
  // see it.
  Deliver(CMD_SCHEME_REPLY, R"j({"n":0})j");  // nobody asked
  const uint64_t first = form_->BeginSchemeRequest();
  EXPECT_FALSE(form_->SchemeReplyFor(first, reply));

  // This reply still answers the first request even though it cannot be parsed.
  Deliver(CMD_SCHEME_REPLY, "not json");  // the first request's reply, unreadable
  ASSERT_TRUE(form_->SchemeReplyFor(first, reply));
  EXPECT_FALSE(reply) << "an unreadable reply answers with no tree, not with an older one";

  const uint64_t second = form_->BeginSchemeRequest();
  DWORD sentAt = 0;
  // OwedSchemeRequest names the request that still awaits a reply and fills sentAt; it returns 0
  // once that reply has arrived.
  EXPECT_EQ(form_->OwedSchemeRequest(sentAt), second);
  Deliver(CMD_SCHEME_REPLY, R"j({"n":2})j");
  EXPECT_EQ(form_->OwedSchemeRequest(sentAt), 0u);
  ASSERT_TRUE(form_->SchemeReplyFor(second, reply));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), AnsiString(R"j({"n":2})j"));

  // A request given up is answered by none, also when its reply comes after all.
  const uint64_t third = form_->BeginSchemeRequest();
  form_->ForgetSchemeRequest(third);
  Deliver(CMD_SCHEME_REPLY, R"j({"n":3})j");
  std::shared_ptr<TJSONarray> none;
  ASSERT_TRUE(form_->SchemeReplyFor(third, none));
  EXPECT_FALSE(none);
  EXPECT_EQ(reply->Text(), AnsiString(R"j({"n":2})j")) << "the reader's copy outlives the next reply";
}

TEST_F(DealMessageTest, ALoadEndIsReportedAsObjectWithStatusTextAndFrameUrl) {
  const size_t mark = ReceivedCount();
  // With a null browser and frame, frameUrl is empty; the status code is sent as a string, one
  // message per call, in call order.
  form_->ChromiumLoadEnd(nullptr, nullptr, nullptr, 404);
  form_->ChromiumLoadEnd(nullptr, nullptr, nullptr, 200);
  auto written = WrittenSince(mark);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].Cmd, CMD_LOAD_END);
  EXPECT_EQ(written[0].Body, R"j({"httpStatusCode":"404","frameUrl":""})j");
  EXPECT_EQ(written[1].Body, R"j({"httpStatusCode":"200","frameUrl":""})j");
}
