// The recursive-descent parser of JSON text into nodes.
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FloatToStr.h"
#include "JSON.h"

namespace {

constexpr char kSUnexpected[] = "Unexpected character at position %d - %.20s";
constexpr char kSEmptyElement[] = "Empty element at position %d";
constexpr char kSMissingBracket[] = "Missing closing bracket for array";
constexpr char kSUnterminated[] = "Unterminated string at position %d";
constexpr char kSMissingDelimiter[] = "Missing property name/value delimiter (:) at position %d";
constexpr char kSMissingValue[] = "Missing property value at position %d";
constexpr char kSMissingFraction[] = "Missing fractional part of a floating-point number at position %d";
constexpr char kSBadExponent[] = "Exponent of the number is not integer at position %d";
constexpr char kSUnquotedName[] = "Unquoted property name at position %d";
constexpr char kSEmptyName[] = "Empty property name at position %d";
constexpr char kSControlChar[] = "Control character (%d) encountered at position %d in %s";
constexpr char kSBadUnicode[] = "Invalid UNICODE escape sequence at position %d in \"%s\"";
constexpr char kSBadEscape[] = "Unrecognized escape sequence at position %d in \"%s\"";

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The run of digits that starts the eight bytes at P: its length (8 when all eight are digits)
// and, in Value, its decimal value. Little-endian machines only: the first byte is the word's
// lowest, and the most significant digit.
int LeadingDigits(const char* p, uint64_t& Value) noexcept {
  uint64_t word;
  std::memcpy(&word, p, 8);
  // Zero in each byte from 0x30 to 0x39: high nibble 3, and adding 6 carries out of no low nibble.
  // A carry between bytes starts only above a byte that is no digit, so the first such byte is
  // found right.
  const uint64_t other = ((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
                         0x3333333333333333ull;
  const int count = other ? std::countr_zero(other) / 8 : 8;
  if (count == 0) {
    Value = 0;
    return 0;
  }
  // The digits' values, moved up so that the bytes below them read as leading zeros (a borrow from
  // the bytes after the run only reaches bytes that are shifted out).
  word = (word - 0x3030303030303030ull) << (8 * (8 - count));
  // Pairs, then fours, then all eight.
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
  word = (word * 10000 + (word >> 32)) & 0x00000000FFFFFFFFull;
  Value = word;
  return count;
}

constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the quick scan of a string: zero, control bytes, the quote and the backslash.
constexpr auto kStringStops = [] {
  struct Table {
    bool at[256] = {};
  } table;
  for (int c = 0; c < 32; ++c) table.at[c] = true;
  table.at[static_cast<unsigned char>('"')] = true;
  table.at[static_cast<unsigned char>('\\')] = true;
  return table;
}();

// The decoding of UnescapeString, straight from the text: the parser needs no copy of the raw
// bytes.
AnsiString Unescaped(std::string_view source);

}  // namespace

// One parse: the text, the cursor and the nesting depth. A container's items (and an object's
// names) wait on the parser's stacks until its closing bracket, then move into room of exactly
// their number: no list grows step by step, no pair of numbers takes room for eight. Nodes under
// construction are held in unique_ptrs or on the stacks, so an error frees every node made so far
// exactly once.
class TJSONParser {
 public:
  explicit TJSONParser(const char* Text) noexcept
      : start_(Text), end_(Text + std::strlen(Text)), cur_(Text), extended_(ExtendedPrecisionInForce()) {}
  TJSONParser(const TJSONParser&) = delete;
  TJSONParser& operator=(const TJSONParser&) = delete;
  ~TJSONParser() {
    for (TSharedName& slot : names_) slot.text.ReleaseRefs(slot.spare);
    for (TJSONbase* item : pendingItems_) delete item;
  }

  std::unique_ptr<TJSONarray> Parse() {
    std::unique_ptr<TJSONarray> root = ParseContainer(nullptr);
    SkipBlanks();
    if (*cur_) throw Unexpected();
    return root;
  }

 private:
  int Offset(const char* p) const noexcept { return static_cast<int>(p - start_); }
  int Offset() const noexcept { return Offset(cur_); }

  TJSONError Error(const char* message, int position) const { return TJSONError(Format(message, {position})); }
  TJSONError Unexpected() const {
    return TJSONError(Format(kSUnexpected, {Offset(), std::string_view(cur_, strnlen(cur_, 20))}));
  }

  void SkipBlanks() noexcept {
    const char* p = cur_;  // a local cursor: the compiler need not store it byte by byte
    while (IsBlank(*p)) {
      ++p;
      // Indented text is mostly runs of spaces: take them eight at a time while the text lasts.
      constexpr uint64_t kSpaces = 0x2020202020202020ull;
      while (end_ - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t other = word ^ kSpaces;  // non-zero in the bytes that are not spaces
        if (other) {
          p += (std::endian::native == std::endian::little ? std::countr_zero(other) : std::countl_zero(other)) / 8;
          break;
        }
        p += 8;
      }
    }
    cur_ = p;
  }

  std::unique_ptr<TJSONarray> ParseContainer(TJSONarray* Parent) {
    SkipBlanks();
    const char c = *cur_;
    if (!c) return nullptr;
    if (c != '[' && c != '{') throw Unexpected();
    // Each level costs a few stack frames; refuse text nested deeper than any message needs.
    if (depth_ == kJSONMaxDepth) throw Error(kSJSONTooDeep, Offset());
    ++cur_;
    ++depth_;
    std::unique_ptr<TJSONarray> container;
    if (c == '[')
      container = ParseArray(Parent);
    else
      container = ParseObject(Parent);
    --depth_;
    return container;
  }

  // Reads a container's entries up to its Closing bracket: ParseEntry reads one entry at the
  // cursor into Container; commas must stand between entries only.
  template <typename Container, typename ParseEntry, typename Adopt>
  std::unique_ptr<TJSONarray> ParseEntries(std::unique_ptr<Container> Items, char Closing, ParseEntry&& Entry,
                                           Adopt&& adopt) {
    const std::size_t first = pendingItems_.size();
    int32_t count = 0;
    bool commaPending = false;
    for (;;) {
      SkipBlanks();
      const char c = *cur_;
      if (!c) throw TJSONError(kSMissingBracket);
      if (c == ',') {
        if (commaPending || count == 0) throw Error(kSEmptyElement, Offset());
        ++cur_;
        commaPending = true;
        continue;
      }
      if (c == Closing) {
        if (commaPending) throw Error(kSEmptyElement, Offset());
        ++cur_;
        if (count > 0) {
          adopt(*Items, first, count);
          pendingItems_.resize(first);
        }
        return Items;
      }
      Entry(*Items);
      ++count;
      commaPending = false;
    }
  }

  // Reads an item of Container onto the stack.
  void ParseItemValue(TJSONarray& Container) {
    std::unique_ptr<TJSONbase> value = ParseValue(&Container);
    if (!value) throw Error(kSEmptyElement, Offset());
    pendingItems_.push_back(value.get());
    value.release();
  }

  std::unique_ptr<TJSONarray> ParseArray(TJSONarray* Parent) {
    return ParseEntries(
        std::make_unique<TJSONlist>(Parent), ']', [this](TJSONlist& list) { ParseItemValue(list); },
        [this](TJSONlist& list, std::size_t first, int32_t count) { list.AdoptItems(&pendingItems_[first], count); });
  }

  std::unique_ptr<TJSONarray> ParseObject(TJSONarray* Parent) {
    const std::size_t firstName = pendingNames_.size();
    auto adopt = [this, firstName](TJSONobject& object, std::size_t first, int32_t count) {
      object.AdoptMembers(&pendingNames_[firstName], &pendingItems_[first], count);
      pendingNames_.resize(firstName);
    };
    return ParseEntries(std::make_unique<TJSONobject>(Parent), '}', [this](TJSONobject& object) { ParseMember(object); },
                        adopt);
  }

  void ParseMember(TJSONobject& Object) {
    TPropertyName name = ParsePropertyName();
    SkipBlanks();
    if (*cur_ != ':') throw Error(kSMissingDelimiter, Offset());
    ++cur_;
    SkipBlanks();
    if (*cur_ == ',' || *cur_ == '}') throw Error(kSMissingValue, Offset());
    pendingNames_.push_back(name.plain ? SharedName(name.raw) : std::move(name.decoded));
    ParseItemValue(Object);
  }

  // The first byte from P on that ends the quick scan of a string (kStringStops), eight bytes at a
  // time while the text lasts.
  const char* SkipPlainBytes(const char* p) const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      while (end_ - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // A high bit in each byte below 0x20, equal to the quote or equal to the backslash; bytes
        // above the first such byte may be marked wrongly, so only the first mark counts.
        const uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
        const uint64_t stops = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
        const uint64_t marks = stops & kHighs;
        if (marks) return p + std::countr_zero(marks) / 8;
        p += 8;
      }
    }
    while (!kStringStops.at[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // Moves the cursor past the closing quote of the string whose content starts at the cursor and
  // returns the content's end; Plain tells whether it holds no escape and no control byte.
  const char* ScanString(bool& Plain) {
    const char* const content = cur_;
    const char* p = cur_;
    Plain = true;
    for (;;) {
      p = SkipPlainBytes(p);
      const char c = *p;
      if (c == '"') break;
      if (!c) throw Error(kSUnterminated, Offset(content));
      Plain = false;
      if (c == '\\') {
        if (!p[1]) throw Error(kSUnterminated, Offset(content));
        p += 2;
      } else {
        ++p;
      }
    }
    cur_ = p + 1;
    return p;
  }

  // The decoded content of the string whose opening quote the cursor has just passed.
  AnsiString ReadString() {
    const char* const content = cur_;
    bool plain;
    const char* const end = ScanString(plain);
    const std::string_view raw(content, static_cast<std::size_t>(end - content));
    return plain ? AnsiString(raw) : Unescaped(raw);
  }

  // A member name as read. A plain one stays a view of the text until the member is stored.
  struct TPropertyName {
    std::string_view raw;
    bool plain;
    AnsiString decoded;
  };

  TPropertyName ParsePropertyName() {
    if (*cur_ != '"') throw Error(kSUnquotedName, Offset());
    ++cur_;
    const char* const content = cur_;
    TPropertyName name;
    const char* const end = ScanString(name.plain);
    if (end == content) throw Error(kSEmptyName, Offset(content));
    name.raw = std::string_view(content, static_cast<std::size_t>(end - content));
    if (!name.plain) name.decoded = Unescaped(name.raw);
    return name;
  }

  std::unique_ptr<TJSONbase> ParseValue(TJSONarray* Parent) {
    if (!*cur_) return nullptr;
    SkipBlanks();
    const char c = *cur_;
    if (c == '"') {
      ++cur_;
      return std::unique_ptr<TJSONbase>(new TJSONbase(Parent, jtString, Variant(ReadString())));
    }
    if (c == '-' || IsDigit(c)) return ParseNumber(Parent);
    switch (c | 0x20) {
      case 't':
        return ParseLiteral(Parent, "true", jtBoolean, true);
      case 'f':
        return ParseLiteral(Parent, "false", jtBoolean, false);
      case 'n':
        return ParseLiteral(Parent, "null", jtNull, false);
    }
    return ParseContainer(Parent);
  }

  // Letters compared in either case; none when they match only in part.
  std::unique_ptr<TJSONbase> ParseLiteral(TJSONarray* Parent, std::string_view Letters, uint8_t Type, bool Value) {
    for (std::size_t i = 0; i < Letters.size(); ++i)
      if ((cur_[i] | 0x20) != Letters[i]) return nullptr;
    cur_ += Letters.size();
    if (Type == jtBoolean) return std::unique_ptr<TJSONbase>(new TJSONbase(Parent, jtBoolean, Variant(Value)));
    return std::make_unique<TJSONbase>(Parent);
  }

  // The digits of a number as they are read: the value of the first 19 (more wrap around) and
  // their count.
  struct TDigits {
    uint64_t value = 0;
    int count = 0;
  };

  // Reads the run of digits at P into Digits, up to eight at a time while the text lasts; returns
  // its end.
  const char* ReadDigits(const char* p, TDigits& Digits) const noexcept {
    while (std::endian::native == std::endian::little && end_ - p >= 8) {
      uint64_t value;
      const int count = LeadingDigits(p, value);
      Digits.value = Digits.value * kPowersOfTen[count] + value;
      Digits.count += count;
      p += count;
      if (count < 8) return p;
    }
    for (; IsDigit(*p); ++p, ++Digits.count) Digits.value = Digits.value * 10 + static_cast<uint64_t>(*p - '0');
    return p;
  }

  std::unique_ptr<TJSONbase> ParseNumber(TJSONarray* Parent) {
    const char* const first = cur_;
    const bool negative = *first == '-';
    TDigits digits;
    const char* p = ReadDigits(first + negative, digits);
    bool isFloat = false;
    int fractionDigits = 0;
    if (*p == '.') {
      isFloat = true;
      if (!IsDigit(p[1])) throw Error(kSMissingFraction, Offset(first));
      const int before = digits.count;
      p = ReadDigits(p + 1, digits);
      fractionDigits = digits.count - before;
    }
    const char* exponent = nullptr;
    if (*p == 'e' || *p == 'E') {
      isFloat = true;
      exponent = ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!IsDigit(*p)) throw Error(kSBadExponent, Offset(first));
      while (IsDigit(*p)) ++p;
    }
    cur_ = p;
    const std::string_view text(first, static_cast<std::size_t>(p - first));
    // The conversion may raise: it comes before the node.
    if (!isFloat) {
      // Up to 18 digits always fit; longer texts (and the lone "-") go to StrToInt64 for its
      // range checks and errors.
      const auto magnitude = static_cast<int64_t>(digits.value);
      const int64_t value = digits.count >= 1 && digits.count <= 18 ? (negative ? -magnitude : magnitude)
                                                                    : StrToInt64(AnsiString(text));
      return std::unique_ptr<TJSONbase>(new TJSONbase(Parent, jtInteger, Variant(value)));
    }
    double value;
    if (extended_ && ShortDecimal(digits, fractionDigits, exponent, p, value)) {
      if (negative) value = -value;
    } else {
      value = ToDouble(text);
    }
    return std::unique_ptr<TJSONbase>(new TJSONbase(Parent, jtFloat, Variant(value)));
  }

  // A float of at most 19 digits and an exponent of at most 4 digits (from Exponent, the byte
  // after the e, up to End), through the extended-precision shortcut; false when it does not
  // decide it, and for a text without digits (as -e5, an error of StrToFloat).
  static bool ShortDecimal(const TDigits& Digits, int FractionDigits, const char* Exponent, const char* End,
                           double& Value) noexcept {
    if (Digits.count == 0 || Digits.count > 19) return false;
    int power = 0;
    if (Exponent) {
      const bool below = *Exponent == '-';
      if (*Exponent == '-' || *Exponent == '+') ++Exponent;
      if (End - Exponent > 4) return false;
      for (; Exponent < End; ++Exponent) power = power * 10 + (*Exponent - '0');
      if (below) power = -power;
    }
    return DecimalToDouble(Digits.value, power - FractionDigits, Value);
  }

  // StrToFloat's result and errors; what converts cleanly is converted here without a string.
  static double ToDouble(std::string_view text) {
    double value;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end == text.data() + text.size()) {
      if (error == std::errc()) return value;
      if (WrittenForTheLargest(text, value)) return value;  // out of range
    }
    return StrToFloat(AnsiString(text), JSONFormatSettings);
  }

  // The writer's fifteen digits round the largest doubles up past their range (the largest is
  // written 1.79769313486232E308): a number above the range but not above that text reads as the
  // largest double of its sign, so that every finite value written reads back. The comparison is
  // made on the digits, as no wider type than a double holds such a number on every target: a text
  // above 1.79769313486232E308 by however little stays out of range.
  static bool WrittenForTheLargest(std::string_view text, double& Value) {
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t e = text.find_first_of("eE");
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exponentText = text.substr(e + 1);
      if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
      auto [end, error] = std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
      if (error != std::errc() || end != exponentText.data() + exponentText.size()) return false;
      if (exponent > INT32_MAX || exponent < INT32_MIN) return false;
    }
    // The number is 0.digits times ten to the power scale, digits without leading or trailing zeros.
    std::string digits;
    int64_t scale = exponent;
    bool fraction = false;
    for (const char c : text.substr(0, e)) {
      if (c == '.') {
        fraction = true;
      } else if (digits.empty() && c == '0') {
        if (fraction) --scale;
      } else {
        digits += c;
        if (!fraction) ++scale;
      }
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    constexpr std::string_view kLargestDigits = "179769313486232";
    constexpr int64_t kLargestScale = 309;
    if (digits.empty() || scale != kLargestScale || digits > kLargestDigits) return false;
    Value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return true;
  }

  // Member names repeat across the objects of a message: the last name seen in each slot is kept
  // and shared (counted) by the members that carry it. A slot takes references a batch at a time
  // and gives back those it did not hand out when its name changes or the parse ends.
  struct TSharedName {
    AnsiString text;
    int spare = 0;  // references taken on text and not yet handed out
  };

  AnsiString SharedName(std::string_view Name) {
    const auto first = static_cast<unsigned char>(Name.front()), last = static_cast<unsigned char>(Name.back());
    TSharedName& slot = names_[(Name.size() * 7 + first * 3 + last) & (kNameSlots - 1)];
    if (slot.text.View() != Name) {
      slot.text.ReleaseRefs(slot.spare);
      slot.spare = 0;
      slot.text = AnsiString(Name);
    }
    if (slot.spare == 0) {
      slot.text.AddRefs(kNameBatch);
      slot.spare = kNameBatch;
    }
    --slot.spare;
    return AnsiString::Adopt(slot.text.RawChars());
  }

  static constexpr std::size_t kNameSlots = 64;
  static constexpr int kNameBatch = 64;

  const char* const start_;
  const char* const end_;  // the terminating zero
  const char* cur_;
  // Whether floats may be read through the extended-precision shortcut (the x87 unit rounds to 64
  // bits); nothing in a parse changes it.
  const bool extended_;
  int depth_ = 0;
  TSharedName names_[kNameSlots];
  // Items and names read for the containers still open, the innermost one's last.
  std::vector<TJSONbase*> pendingItems_;
  std::vector<AnsiString> pendingNames_;
};

std::unique_ptr<TJSONarray> ParseJSON(const char* Text) {
  if (!Text) return nullptr;
  return TJSONParser(Text).Parse();
}

namespace {

AnsiString Unescaped(std::string_view source) {
  const int length = static_cast<int>(source.size());
  AnsiString out = AnsiString::Allocate(length);
  char* const begin = out.Unique();
  char* q = begin;
  // i is the 1-based position of the byte in Source, as the messages count.
  for (int i = 1; i <= length; ++i) {
    const char c = source[static_cast<std::size_t>(i - 1)];
    if (static_cast<unsigned char>(c) < 32) throw TJSONError(Format(kSControlChar, {static_cast<int>(c), i, source}));
    if (c != '\\') {
      *q++ = c;
      continue;
    }
    ++i;
    const char e = i <= length ? source[static_cast<std::size_t>(i - 1)] : '\0';
    switch (e) {
      case '"':
      case '/':
      case '\\':
        *q++ = e;
        break;
      case 'b':
        *q++ = '\b';
        break;
      case 'f':
        *q++ = '\f';
        break;
      case 'n':
        *q++ = '\n';
        break;
      case 'r':
        *q++ = '\r';
        break;
      case 't':
        *q++ = '\t';
        break;
      case 'u': {
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = i + k <= length ? HexValue(source[static_cast<std::size_t>(i + k - 1)]) : -1;
          if (digit < 0) throw TJSONError(Format(kSBadUnicode, {i, source}));
          value = value * 16 + digit;
        }
        // The escape yields one byte: the low 8 bits of its value.
        *q++ = static_cast<char>(value & 0xFF);
        i += 4;
        break;
      }
      default:
        throw TJSONError(Format(kSBadEscape, {i, source}));
    }
  }
  out.SetLength(static_cast<int>(q - begin));
  return out;
}

}  // namespace

void UnescapeString(const AnsiString& Source, AnsiString& Dest) { Dest = Unescaped(Source.View()); }
