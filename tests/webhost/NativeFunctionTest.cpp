// The browser half of the JavaScript bridge: a "native_function" process message becomes a JSON
// array sent to the host as command 9.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CefValues.h"
#include "UnitCEFNativeMsg.h"
#include "WebhostTestSupport.h"

namespace {

// A message whose entries the filler sets; entries it leaves alone stay without a value.
ICefProcessMessageRef Message(size_t count, const std::function<void(ICefListValue&)>& fill,
                              const ustring& name = u"native_function") {
  auto message = ICefProcessMessage::New(name);
  // SetSize runs only for a non-zero count, so Message(0, ...) gives an empty argument list;
  // entries that fill skips stay valueless.
  if (count) message->GetArgumentList()->SetSize(count);
  fill(*message->GetArgumentList());
  return message;
}

class NativeFunctionTest : public FormOnLinkTest {
 protected:
  // What the host gets for message: the body of command 9, or nothing.
  std::optional<std::string> Sent(const ICefProcessMessageRef& message, bool* handled = nullptr) {
    // The mark lets WrittenSince return only what this one message sent to the host, not earlier
    // traffic on the shared link.
    const size_t mark = ReceivedCount();
    // result starts true, so a false in handled shows that the handler itself cleared it.
    bool result = true;
    form_->ChromiumProcessMessageReceived(nullptr, nullptr, nullptr, PID_RENDERER, message, result);
    if (handled) *handled = result;
    auto written = WrittenSince(mark);
    if (written.empty()) return std::nullopt;
    // One process message is expected to send at most one command 9.
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].Cmd, CMD_NATIVE_CALL);
    return written[0].Body;
  }
};

}  // namespace

TEST(ParseNativeMessage, ReadsValuedEntriesIntoCommandAndArgumentsWithinTheArray) {
  auto message = Message(4, [](ICefListValue& l) {
    l.SetString(0, u"cmd");
    l.SetInt(1, 7);
    l.SetNull(2);
    l.SetBool(3, true);
  });
  Variant command;
  std::vector<Variant> arguments(2);
  // With an array of two, entry 1 (the int) lands in arguments[0] and entry 2 (null) leaves
  // arguments[1] empty; entry 3 has no slot and is not read.
  ASSERT_TRUE(ParseNativeMessage(message, command, arguments));
  EXPECT_EQ(command.AsAnsiString(), AnsiString("cmd"));
  EXPECT_EQ(arguments[0].AsInt64(), 7);
  EXPECT_TRUE(arguments[1].IsEmpty());  // null carries no value; entry 3 lies beyond the array

  // A null message, a name differing only in case, and an empty argument list each make parsing
  // fail.
  EXPECT_FALSE(ParseNativeMessage(nullptr, command, arguments));
  EXPECT_FALSE(ParseNativeMessage(Message(1, [](ICefListValue& l) { l.SetString(0, u"x"); }, u"Native_function"),
                                  command, arguments));
  EXPECT_FALSE(ParseNativeMessage(Message(0, [](ICefListValue&) {}), command, arguments));
}

// The body is a JSON array holding the command first, always as a string (5 gives "5", true gives
// "True", 2.5 gives "2.5"). Then come the valued arguments in their own JSON types. Null entries
// are left out, and a valueless command becomes "".
TEST_F(NativeFunctionTest, SendsTheCommandAsTextAndTheValuedArgumentsInOrder) {
  const struct {
    const char* what;
    size_t count;
    std::function<void(ICefListValue&)> fill;
    const char* body;
  } cases[] = {
      {"command only", 1, [](ICefListValue& l) { l.SetString(0, u"open"); }, R"j(["open"])j"},
      {"c, null, 2", 4,
       [](ICefListValue& l) {
         l.SetString(0, u"c");
         l.SetString(1, u"s");
         l.SetNull(2);
         l.SetInt(3, 2);
       },
       R"j(["c","s",2])j"},
      {"kinds", 5,
       [](ICefListValue& l) {
         l.SetString(0, u"k");
         l.SetBool(1, false);
         l.SetDouble(2, 2.5);
         l.SetInt(3, -3);
         // The body is code page 936 text, so the first character becomes two bytes and the second
         // a '?'.
         l.SetString(4, u"\u4F60\u263A");  // the second has no code page 936 form
       },
       "[\"k\",false,2.5,-3,\"\xC4\xE3?\"]"},
      {"number command", 1, [](ICefListValue& l) { l.SetInt(0, 5); }, R"j(["5"])j"},
      {"Boolean command", 1, [](ICefListValue& l) { l.SetBool(0, true); }, R"j(["True"])j"},
      {"double command", 1, [](ICefListValue& l) { l.SetDouble(0, 2.5); }, R"j(["2.5"])j"},
      {"no command", 2, [](ICefListValue& l) { l.SetInt(1, 1); }, R"j(["",1])j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool handled = false;
    // Each case is delivered through the form's process-message handler as coming from the
    // renderer.
    auto body = Sent(Message(c.count, c.fill), &handled);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, c.body);
    EXPECT_TRUE(handled);
  }
}

TEST_F(NativeFunctionTest, NoArgumentsAnotherNameOrNoMessageSendNothing) {
  bool handled = true;
  EXPECT_FALSE(Sent(Message(0, [](ICefListValue&) {}), &handled));
  EXPECT_FALSE(handled);
  EXPECT_FALSE(Sent(Message(1, [](ICefListValue& l) { l.SetString(0, u"x"); }, u"other"), &handled));
  EXPECT_FALSE(handled);

  // A null message is logged under a single place and still leaves handled false.
  TDebugLogTail log;
  EXPECT_FALSE(Sent(nullptr, &handled));
  EXPECT_FALSE(handled);
  EXPECT_EQ(log.Places(), std::vector<std::string>{"事件ChromiumProcessMessageReceived异常"});
}
