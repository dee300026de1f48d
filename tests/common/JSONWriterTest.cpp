#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "AddressSpace.h"
#include "JSON.h"

namespace {

std::string TextOf(const TJSONbase& node) { return std::string(node.Text().View()); }

TEST(JSONWriter, LeavesAndEmptyContainers) {
  TJSONbase leaf;
  EXPECT_EQ(TextOf(leaf), "null");
  EXPECT_EQ(TextOf(TJSONlist()), "[]");
  EXPECT_EQ(TextOf(TJSONobject()), "{}");
  leaf.SetValue(Variant(AnsiString()));
  EXPECT_EQ(TextOf(leaf), "\"\"");
  leaf.SetValue(Variant(false));
  EXPECT_EQ(TextOf(leaf), "false");
}

TEST(JSONWriter, CompactListAndObject) {
  TJSONlist list;
  list.Add("cmd");
  list.Add(int64_t{1});
  list.Add(true);
  list.Add(2.5);
  list.Add("x");
  EXPECT_EQ(TextOf(list), R"(["cmd",1,true,2.5,"x"])");

  TJSONobject object;
  object.Add("httpStatusCode", "200");
  object.Add("frameUrl", "vexal://res/otherTip.html");
  EXPECT_EQ(TextOf(object), R"({"httpStatusCode":"200","frameUrl":"vexal:\/\/res\/otherTip.html"})");

  TJSONlist outer;
  auto member = std::make_unique<TJSONobject>(&outer);
  auto numbers = std::make_unique<TJSONlist>(member.get());
  numbers->Add(int32_t{1});
  numbers->Add(int32_t{2});
  member->Add("a", std::move(numbers));
  outer.Add(std::move(member));
  EXPECT_EQ(TextOf(outer), R"([{"a":[1,2]}])");

  TJSONobject twice;
  twice.Add("k", "1");
  twice.Add("k", "2");
  EXPECT_EQ(TextOf(twice), R"({"k":"1","k":"2"})");
}

TEST(JSONWriter, StringBytes) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {"a\tb\"c\\d", R"("a\tb\"c\\d")"},
      {"\b\f\n\r/", R"("\b\f\n\r\/")"},
      // Control bytes without a short escape as \u00XX, so that the parser reads them back.
      {"\x01\x7F\x0B\x1F\x1B", "\"\\u0001\x7F\\u000B\\u001F\\u001B\""},
      // A double-byte character whose second byte is a backslash.
      {"\x95\x5C", "\"\x95\\\\\""},
      // Every byte comes back, also after a zero byte.
      {std::string("a\0b", 3), R"("a\u0000b")"},
  };
  for (const auto& c : cases) {
    TJSONbase leaf;
    leaf.SetValue(Variant(AnsiString(c.value)));
    EXPECT_EQ(TextOf(leaf), c.text);
  }
  TJSONobject object;
  object.Add(AnsiString(std::string_view("n\0m", 3)), "v");
  EXPECT_EQ(TextOf(object), R"({"n\u0000m":"v"})");
}

// Every byte value, in a string and in a name, reads back as itself, and the text read back is
// written the same.
TEST(JSONWriter, TextReadsBack) {
  std::string every;
  for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
  TJSONobject object;
  object.Add(AnsiString(every), AnsiString(every));
  const AnsiString text = object.Text();
  std::unique_ptr<TJSONarray> again = ParseJSON(text.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->GetName(0).View()), every);
  EXPECT_EQ(std::string(again->GetItem(0)->GetValue().AsAnsiString().View()), every);
  EXPECT_EQ(again->Text(), text);
}

// Fifteen digits round the largest doubles up past the range of doubles; what the writer writes
// for them still reads back.
TEST(JSONWriter, TheLargestFloatsReadBack) {
  const double largest = std::numeric_limits<double>::max();
  for (double value : {largest, -largest, std::nextafter(largest, 0.0), 1.797693134862315e308}) {
    TJSONlist list;
    list.Add(value);
    const AnsiString text = list.Text();
    std::unique_ptr<TJSONarray> again;
    ASSERT_NO_THROW(again = ParseJSON(text.c_str())) << text.c_str();
    EXPECT_EQ(again->Text(), text);
  }
}

TEST(JSONWriter, Numbers) {
  struct IntCase {
    int64_t value;
    const char* text;
  };
  for (const auto& c : {IntCase{0, "0"}, IntCase{-42, "-42"}, IntCase{std::numeric_limits<int64_t>::min(), "-9223372036854775808"}}) {
    TJSONlist list;
    list.Add(c.value);
    EXPECT_EQ(TextOf(list), std::string("[") + c.text + "]");
  }
  struct FloatCase {
    double value;
    const char* text;
  };
  const FloatCase floats[] = {
      {0.5, "0.5"},          {100, "100"},        {-2.5, "-2.5"},
      {1e20, "1E20"},        {1.5e-7, "1.5E-7"},  {1e15, "1E15"},
      {1e15 - 1, "999999999999999"},              {0.0001, "0.0001"},
      {0.00001, "1E-5"},     {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},             {0.1 + 0.2, "0.3"},
      {9007199254740992.0, "9.00719925474099E15"}, {-0.0, "0"},
      {std::nan(""), "NAN"}, {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : floats) {
    TJSONlist list;
    list.Add(c.value);
    EXPECT_EQ(TextOf(list), std::string("[") + c.text + "]") << c.value;
  }
}

TEST(JSONWriter, LongStringGrowsTheBuffer) {
  const std::string letters(120000, 'q');
  TJSONlist list;
  list.Add(AnsiString(letters));
  EXPECT_EQ(TextOf(list), "[\"" + letters + "\"]");

  TJSONWriteBuffer buffer;
  InitWriteBuffer(buffer);
  WriteQuotedString(letters, buffer);
  EXPECT_EQ(buffer.Capacity, 150000);
  EXPECT_EQ(buffer.Cur - buffer.Start, 120002);
  EXPECT_EQ(buffer.Stop - buffer.Start, buffer.Capacity);
  FreeWriteBuffer(buffer);
}

// Writes Length bytes in pieces into a new buffer and counts the times the text moves once the
// buffer has outgrown kLargestHeapGrowth (the sanitizer build's heap moves a block at every
// resize); fails as soon as it has moved more than MaxMoves times. Every byte must arrive.
void WriteMovingAtMost(std::size_t Length, int MaxMoves) {
  TJSONWriteBuffer buffer;
  InitWriteBuffer(buffer);
  struct TFree {
    TJSONWriteBuffer& buffer;
    ~TFree() { FreeWriteBuffer(buffer); }
  } free{buffer};
  std::string expected;
  const char* start = buffer.Start;
  int moves = 0;
  for (int piece = 0; expected.size() < Length; ++piece) {
    const std::string text(7001, static_cast<char>('a' + piece % 26));
    WriteText(text, buffer);
    expected += text;
    if (buffer.Start != start && static_cast<std::size_t>(buffer.Capacity) > kLargestHeapGrowth) ++moves;
    start = buffer.Start;
    ASSERT_LE(moves, MaxMoves) << "moved at capacity " << buffer.Capacity;
  }
  EXPECT_EQ(buffer.Capacity, (expected.size() + kJSONWriteBufferStep - 1) / kJSONWriteBufferStep * kJSONWriteBufferStep);
  EXPECT_EQ(buffer.Stop - buffer.Start, buffer.Capacity);
  ASSERT_EQ(static_cast<std::size_t>(buffer.Cur - buffer.Start), expected.size());
  EXPECT_EQ(std::memcmp(buffer.Start, expected.data(), expected.size()), 0);
}

const std::size_t kLongText = kLargestHeapGrowth + (std::size_t{16} << 20);

// Lifts the test limits on ranges and heap blocks however the test ends.
struct TLiftLimits {
  ~TLiftLimits() {
    LimitAddressSpaceReservations(SIZE_MAX);
    LimitHeapBlocks(SIZE_MAX);
  }
};

// A long text is not moved as the buffer grows: past the heap's share, the buffer moves once into
// a range and grows there in place, so that a long text costs no more per byte than a short one.
TEST(JSONWriter, GrowingLeavesTheTextWhereItIs) { WriteMovingAtMost(kLongText, 1); }

// Where no range can be had ahead, or only one just as large as the text (address space
// fragmented, as it may be in a 32-bit process), a long text still moves only each time it has
// doubled, not at every step.
TEST(JSONWriter, WithoutRangesALongTextMovesOncePerDoubling) {
  TLiftLimits lift;
  const int doublings = static_cast<int>(std::ceil(std::log2(static_cast<double>(kLongText) / kLargestHeapGrowth)));
  for (const std::size_t largest : {std::size_t{0}, 4 * kLargestHeapGrowth}) {
    SCOPED_TRACE(testing::Message() << "no range above " << largest << " bytes");
    LimitAddressSpaceReservations(largest);
    WriteMovingAtMost(kLongText, doublings + 1);
  }
}

// Where neither a range nor a heap block twice the text's size can be had, the text still gets
// a block just as large as it needs: a range, or else a heap block. A few steps past the heap's
// share suffice, since each step past it moves the text then.
TEST(JSONWriter, WithoutRoomToDoubleALongTextIsStillWritten) {
  TLiftLimits lift;
  const std::size_t length = kLargestHeapGrowth + 4 * kJSONWriteBufferStep;
  std::string letters(length, 0);
  for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 23);
  const std::string expected = "[\"" + letters + "\"]";
  TJSONlist list;
  list.Add(AnsiString(letters));
  struct Case {
    const char* what;
    std::size_t largestRange;
    std::size_t largestHeapBlock;
  };
  const Case cases[] = {
      {"ranges as large as the text, heap blocks only as large as the heap's share", length + (std::size_t{1} << 20),
       kLargestHeapGrowth + kJSONWriteBufferStep},
      {"no ranges, heap blocks as large as the text", 0, length + 2 * kJSONWriteBufferStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LimitAddressSpaceReservations(c.largestRange);
    LimitHeapBlocks(c.largestHeapBlock);
    std::string text;
    EXPECT_NO_THROW(text = TextOf(list));
    EXPECT_TRUE(text == expected) << text.size() << " bytes written";
  }
}

// A string that starts with the buffer all but full: every byte lands inside the buffer and
// the buffer grows (the sanitizer build checks the bounds).
TEST(JSONWriter, StringAtTheEndOfTheBuffer) {
  for (int room = 0; room <= 6; ++room) {
    // "[" + quoted filler + "," leaves exactly room bytes of the first buffer.
    const std::string filler(static_cast<std::size_t>(kJSONWriteBufferStep - 4 - room), 'f');
    TJSONlist list;
    list.Add(AnsiString(filler));
    list.Add("a\tb");
    EXPECT_EQ(TextOf(list), "[\"" + filler + "\",\"a\\tb\"]") << room;
  }
}

TEST(JSONWriter, LeafWrappingAContainerIsRefused) {
  TJSONlist outer;
  auto wrapper = std::make_unique<TJSONbase>(&outer);
  wrapper->SetValue(Variant::ByRef(static_cast<TJSONbase*>(new TJSONlist)));
  outer.Add(std::move(wrapper));
  try {
    outer.GetText();
    FAIL() << "no error";
  } catch (const TJSONError& e) {
    EXPECT_STREQ(e.what(), "Unsupported data type in TJSONbase.Text");
  }
}

}  // namespace
