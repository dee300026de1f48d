// The compact text writer of the JSON nodes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "AddressSpace.h"
#include "FastInt64.h"
#include "FloatToStr.h"
#include "JSON.h"

// Constant from the start, so that other modules may write and parse during their own start-up.
constinit const TFormatSettings JSONFormatSettings{.DecimalSeparator = '.', .ThousandSeparator = 0};

namespace {

// The second byte of each escape, 'u' for the control bytes written as \u00XX; 0 for bytes written
// as they are.
constexpr auto kEscapes = [] {
  struct Table {
    char at[256] = {};
  } table;
  // The parser refuses raw control bytes: the writer's text must read back.
  for (int c = 0; c < 0x20; ++c) table.at[c] = 'u';
  table.at[static_cast<unsigned char>('\b')] = 'b';
  table.at[static_cast<unsigned char>('\t')] = 't';
  table.at[static_cast<unsigned char>('\n')] = 'n';
  table.at[static_cast<unsigned char>('\f')] = 'f';
  table.at[static_cast<unsigned char>('\r')] = 'r';
  table.at[static_cast<unsigned char>('"')] = '"';
  table.at[static_cast<unsigned char>('/')] = '/';
  table.at[static_cast<unsigned char>('\\')] = '\\';
  return table;
}();

char EscapeOf(char c) noexcept { return kEscapes.at[static_cast<unsigned char>(c)]; }

// The longest escape, \u00XX.
constexpr std::size_t kMaxEscape = 6;

// Writes the escape of c (whose EscapeOf is Escape) at Out and returns the end.
char* PutEscape(char* Out, char c, char Escape) noexcept {
  Out[0] = '\\';
  Out[1] = Escape;
  if (Escape != 'u') return Out + 2;
  constexpr char kHex[] = "0123456789ABCDEF";
  Out[2] = '0';
  Out[3] = '0';
  Out[4] = kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
  Out[5] = kHex[c & 0xF];
  return Out + kMaxEscape;
}

// Frees the buffer of one GetText call however it ends.
struct TWriteBufferGuard {
  TJSONWriteBuffer& buffer;
  ~TWriteBufferGuard() { FreeWriteBuffer(buffer); }
};

}  // namespace

// A buffer starts as a heap block laid out as the block of a counted 8-bit string: a string
// header ahead of Start and room for a terminating zero after Stop, so that GetText hands the text
// over as its result instead of copying it once more. It grows on the heap, a step at a time, up to
// kLargestHeapGrowth. Beyond, it moves once into a range of address space reserved ahead and grows
// there in place, committing each step as it comes; GetText copies its text out at the end. Where
// no range can be had, the heap block doubles each time it is full; where that fails too, the text
// moves to a range or heap block just as large as it needs. Unless it comes to that, a long text is
// thus copied a number of times that grows with the logarithm of its length at most.
namespace {
constexpr std::size_t kHeader = sizeof(AnsiStrRec);
// The largest capacity: the largest multiple of the step that the 32-bit Capacity holds.
constexpr int32_t kMaxCapacity = INT32_MAX / kJSONWriteBufferStep * kJSONWriteBufferStep;
// Ranges are reserved in whole units of the systems' allocation granularity.
constexpr std::size_t kRangeUnit = std::size_t{1} << 16;
// 32-bit address space is scarce and may be fragmented: ranges there start at this size.
constexpr std::size_t kFirstRange32 = std::size_t{16} << 20;

std::size_t RoundUpToRangeUnit(std::size_t Size) noexcept { return (Size + kRangeUnit - 1) / kRangeUnit * kRangeUnit; }

// The range to reserve for a buffer of Capacity bytes. With 64-bit addresses, room for the largest
// buffer at once. With 32-bit ones, twice Capacity and at least kFirstRange32: a text that
// outgrows its range moves to one twice as large, so that it is copied less than twice in all.
std::size_t RangeFor(int32_t Capacity) noexcept {
  if (sizeof(void*) >= 8) return RoundUpToRangeUnit(kMaxCapacity);
  const int64_t twice = std::min<int64_t>(int64_t{2} * Capacity, kMaxCapacity);
  return RoundUpToRangeUnit(std::max(static_cast<std::size_t>(twice), kFirstRange32));
}

void* HeapBlockOf(const TJSONWriteBuffer& Buffer) noexcept { return Buffer.Start ? Buffer.Start - kHeader : nullptr; }

// Gives back the buffer's heap block or range; the fields are left as they were.
void ReleaseBlock(const TJSONWriteBuffer& Buffer) noexcept {
  if (Buffer.InRange)
    ReleaseAddressSpace(Buffer.Start, Buffer.Room);
  else
    SharedHeapFree(HeapBlockOf(Buffer));
}

// The buffer's Written bytes of text now lie at Start, in a block of Room bytes; Capacity stays.
void SetBlock(TJSONWriteBuffer& Buffer, char* Start, std::size_t Written, std::size_t Room, bool InRange) noexcept {
  Buffer.Start = Start;
  Buffer.Stop = Buffer.Start + Buffer.Capacity;
  Buffer.Cur = Buffer.Start + Written;
  Buffer.Room = Room;
  Buffer.InRange = InRange;
}

std::size_t WrittenOf(const TJSONWriteBuffer& Buffer) noexcept { return static_cast<std::size_t>(Buffer.Cur - Buffer.Start); }

// Moves the text into a new range of Reserved bytes with Capacity bytes usable; false when no range
// that large can be reserved.
bool MoveToNewRange(TJSONWriteBuffer& Buffer, std::size_t Reserved, int32_t Capacity) {
  void* range = ReserveAddressSpace(Reserved);
  if (!range) return false;
  if (!CommitAddressSpace(range, 0, static_cast<std::size_t>(Capacity))) {
    ReleaseAddressSpace(range, Reserved);
    throw EOutOfMemory();
  }
  const std::size_t written = WrittenOf(Buffer);
  std::memcpy(range, Buffer.Start, written);
  ReleaseBlock(Buffer);
  SetBlock(Buffer, static_cast<char*>(range), written, Reserved, true);
  return true;
}

// Gives the text a heap block of Room bytes: its own block resized, or a new one when it lies in a
// range.
void ResizeHeapBlock(TJSONWriteBuffer& Buffer, std::size_t Room) {
  const std::size_t written = WrittenOf(Buffer);
  const std::size_t size = kHeader + Room + 1;
  if (!HeapBlockAllowed(size)) throw EOutOfMemory();
  if (!Buffer.InRange) {
    SetBlock(Buffer, static_cast<char*>(SharedHeapRealloc(HeapBlockOf(Buffer), size)) + kHeader, written, Room, false);
    return;
  }
  char* const block = static_cast<char*>(SharedHeapAlloc(size));
  std::memcpy(block + kHeader, Buffer.Start, written);
  ReleaseBlock(Buffer);
  SetBlock(Buffer, block + kHeader, written, Room, false);
}

// As ResizeHeapBlock; false, with the buffer as it was, when the heap has no block that large.
bool TryResizeHeapBlock(TJSONWriteBuffer& Buffer, std::size_t Room) {
  try {
    ResizeHeapBlock(Buffer, Room);
    return true;
  } catch (const EOutOfMemory&) {
    return false;
  }
}

// Finds the buffer a block where Capacity bytes fit, moving its text when need be.
void GrowBlock(TJSONWriteBuffer& Buffer, int32_t Capacity) {
  if (static_cast<std::size_t>(Capacity) <= kLargestHeapGrowth) {
    ResizeHeapBlock(Buffer, static_cast<std::size_t>(Capacity));
    return;
  }
  if (MoveToNewRange(Buffer, RangeFor(Capacity), Capacity)) return;
  // No range to be had (32-bit address space may be fragmented): room for twice Capacity, so that
  // the text moves again only once it has doubled.
  if (TryResizeHeapBlock(Buffer, static_cast<std::size_t>(std::min<int64_t>(int64_t{2} * Capacity, kMaxCapacity)))) return;
  // A heap block that large lies in a range of its own and may fail alike: a block that just
  // holds Capacity may still be had, a range or else a heap block.
  if (MoveToNewRange(Buffer, RoundUpToRangeUnit(static_cast<std::size_t>(Capacity)), Capacity)) return;
  ResizeHeapBlock(Buffer, static_cast<std::size_t>(Capacity));
}

// Turns the buffer into the text written so far and leaves the buffer empty.
AnsiString TakeText(TJSONWriteBuffer& Buffer) {
  const std::size_t length = WrittenOf(Buffer);
  if (Buffer.InRange) {
    AnsiString text(Buffer.Start, length);
    FreeWriteBuffer(Buffer);
    return text;
  }
  auto* rec = static_cast<AnsiStrRec*>(SharedHeapRealloc(HeapBlockOf(Buffer), kHeader + length + 1));
  Buffer = TJSONWriteBuffer{};
  rec->codePage = 936;
  rec->elemSize = 1;
  rec->length = static_cast<int32_t>(length);
  char* chars = reinterpret_cast<char*>(rec + 1);
  chars[length] = 0;
  // Nobody holds the block yet: the reference taken here is its only one.
  rec->refCnt = 0;
  return AnsiString::FromCharsAddRef(chars);
}
}  // namespace

void InitWriteBuffer(TJSONWriteBuffer& Buffer) {
  char* const block = static_cast<char*>(SharedHeapAlloc(kHeader + kJSONWriteBufferStep + 1));
  Buffer.Capacity = kJSONWriteBufferStep;
  SetBlock(Buffer, block + kHeader, 0, kJSONWriteBufferStep, false);
}

void GrowWriteBuffer(TJSONWriteBuffer& Buffer) {
  if (Buffer.Capacity > kMaxCapacity - kJSONWriteBufferStep) throw EOutOfMemory();
  const int32_t capacity = Buffer.Capacity + kJSONWriteBufferStep;
  if (static_cast<std::size_t>(capacity) > Buffer.Room) {
    GrowBlock(Buffer, capacity);
  } else if (Buffer.InRange) {
    if (!CommitAddressSpace(Buffer.Start, static_cast<std::size_t>(Buffer.Capacity), static_cast<std::size_t>(capacity)))
      throw EOutOfMemory();
  }
  Buffer.Capacity = capacity;
  Buffer.Stop = Buffer.Start + capacity;
}

void FreeWriteBuffer(TJSONWriteBuffer& Buffer) noexcept {
  ReleaseBlock(Buffer);
  Buffer = TJSONWriteBuffer{};
}

void WriteTextChunks(std::string_view Text, TJSONWriteBuffer& Buffer) {
  while (!Text.empty()) {
    if (Buffer.Cur >= Buffer.Stop) GrowWriteBuffer(Buffer);
    const std::size_t room = static_cast<std::size_t>(Buffer.Stop - Buffer.Cur);
    const std::size_t chunk = Text.size() < room ? Text.size() : room;
    std::memcpy(Buffer.Cur, Text.data(), chunk);
    Buffer.Cur += chunk;
    Text.remove_prefix(chunk);
  }
}

void WriteQuotedString(std::string_view Text, TJSONWriteBuffer& Buffer) {
  // With room for the worst case (two quotes, every byte escaped) the bytes go straight in.
  const auto room = static_cast<std::size_t>(Buffer.Stop - Buffer.Cur);
  if (room >= 2 && Text.size() <= (room - 2) / kMaxEscape) {
    char* out = Buffer.Cur;
    *out++ = '"';
    for (char c : Text) {
      const char escape = EscapeOf(c);
      if (!escape)
        *out++ = c;
      else
        out = PutEscape(out, c, escape);
    }
    *out++ = '"';
    Buffer.Cur = out;
    return;
  }
  WriteChar('"', Buffer);
  const char* p = Text.data();
  const char* const end = p + Text.size();
  while (p < end) {
    // Runs of bytes that need no escape go over in one copy.
    const char* run = p;
    while (p < end && !EscapeOf(*p)) ++p;
    WriteText(std::string_view(run, static_cast<std::size_t>(p - run)), Buffer);
    if (p == end) break;
    char escape[kMaxEscape];
    WriteText(std::string_view(escape, static_cast<std::size_t>(PutEscape(escape, *p, EscapeOf(*p)) - escape)), Buffer);
    ++p;
  }
  WriteChar('"', Buffer);
}

AnsiString TJSONbase::GetText() const {
  TJSONWriteBuffer buffer;
  InitWriteBuffer(buffer);
  TWriteBufferGuard guard{buffer};
  WriteTo(buffer);
  // Every byte written, also past a zero byte inside a string.
  return TakeText(buffer);
}

void TJSONbase::WriteTo(TJSONWriteBuffer& Buffer) const { WriteLeaf(Buffer); }

void TJSONbase::WriteLeaf(TJSONWriteBuffer& Buffer) const {
  switch (FType) {
    case jtNull:
      WriteText("null", Buffer);
      break;
    case jtBoolean:
      WriteText(FValue.AsBool() ? "true" : "false", Buffer);
      break;
    case jtInteger: {
      // FastInt64ToStr's digits, written without a temporary string.
      const int64_t value = FValue.AsInt64();
      if (Buffer.Stop - Buffer.Cur >= kMaxInt64Text) {
        Buffer.Cur += FastInt64ToChars(value, Buffer.Cur);
      } else {
        char text[kMaxInt64Text];
        WriteText(std::string_view(text, static_cast<std::size_t>(FastInt64ToChars(value, text))), Buffer);
      }
      break;
    }
    case jtFloat: {
      const double value = FValue.AsDouble();
      if (static_cast<std::size_t>(Buffer.Stop - Buffer.Cur) >= kMaxFloatTextLength) {
        Buffer.Cur += FloatToText(Buffer.Cur, value, JSONFormatSettings);
      } else {
        char text[kMaxFloatTextLength];
        WriteText(std::string_view(text, FloatToText(text, value, JSONFormatSettings)), Buffer);
      }
      break;
    }
    case jtString:
      WriteQuotedString(FValue.AsAnsiString().View(), Buffer);
      break;
    default:
      throw TJSONError(kSJSONUnsupportedText);
  }
}

// The next item's node is fetched from memory while the current one is written: a tree's nodes
// lie scattered over the heap, and writing is mostly waiting for them.
static void PrefetchNode(const TJSONbase* Node) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(Node);
  __builtin_prefetch(reinterpret_cast<const char*>(Node) + 64);
#else
  (void)Node;
#endif
}

template <typename WriteName>
void TJSONarray::WriteItems(char Open, char Close, WriteName&& writeName, TJSONWriteBuffer& Buffer) const {
  // Each level costs a few stack frames; nothing deeper could be parsed again anyway.
  if (Buffer.Depth == kJSONMaxDepth) throw TJSONError(kSJSONTextTooDeep);
  ++Buffer.Depth;
  WriteChar(Open, Buffer);
  const int32_t count = FItems.Count();
  TJSONbase* next = count > 0 ? ItemAt(0) : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    TJSONbase* item = next;
    if (i + 1 < count) PrefetchNode(next = ItemAt(i + 1));
    if (i > 0) WriteChar(',', Buffer);
    writeName(i);
    item->WriteTo(Buffer);
  }
  WriteChar(Close, Buffer);
  --Buffer.Depth;
}

void TJSONlist::WriteTo(TJSONWriteBuffer& Buffer) const {
  WriteItems('[', ']', [](int32_t) {}, Buffer);
}

void TJSONobject::WriteTo(TJSONWriteBuffer& Buffer) const {
  WriteItems('{', '}', [&](int32_t i) {
    WriteQuotedString(FNames[i].View(), Buffer);
    WriteChar(':', Buffer);
  }, Buffer);
}
