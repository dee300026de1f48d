/*
 * Runs a small subset of the page script language in a renderer context. A script is a sequence of
 * calls of global functions, whose arguments are literals or further calls. TLexer turns the whole
 * source into tokens and TParser builds a tree of TNode calls; only if both succeed does
 * CefRunScript evaluate the statements in order under a context scope. Every failure is a
 * TScriptError carrying the language's error kind and a line, logged as an uncaught error.
 */
#include "CefScript.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "CefLog.h"
#include "CefMiscFunctions.h"
#include "CefRenderer.h"

namespace {

// Deeper nesting of calls is refused, so that a hostile page cannot exhaust the thread's stack.
constexpr int kMaxNesting = 64;

// Refused date fields: far beyond any date the language can hold, and small enough to add up safely.
constexpr double kMaxDateField = 1e9;
constexpr int64_t kMaxDateMs = 8640000000000000;  // the language's range of dates, either side of 1970

// Thrown by the lexer, parser and evaluator; line is the script line the message reports.
struct TScriptError {
  std::string text;  // "<kind>: <message>"
  int line;
};

// Newline stands for one or more line breaks between two tokens; the parser needs it because a
// statement ends at a break, a ';' or the end.
enum class TTok { End, Newline, Name, String, Number, Punct };

struct TToken {
  TTok kind = TTok::End;
  ustring text;  // a name's or string's text, a punctuator
  double number = 0;
  int line = 0;
};

// Either a literal (value set, nothing to evaluate) or a call; the evaluator tests value first.
struct TNode {
  ICefv8ValueRef value;  // set for a literal
  ustring callee;        // else a call of this global
  bool member = false;   // written as window.<callee>
  std::vector<TNode> arguments;
  int line = 0;
};

bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0xA0 || c == 0xFEFF || c == 0x3000;
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
         (c >= 0x80 && !IsBlank(c) && !IsLineBreak(c));
}
bool IsNamePart(char16_t c) { return IsNameStart(c) || IsDigit(c); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::string Narrow(const ustring& text) { return CefUtf16ToUtf8(text); }

class TLexer {
 public:
  // Keeps a reference to code, so the string must outlive the lexer; startLine numbers the first
  // line.
  TLexer(const ustring& code, int startLine) : s_(code), line_(startLine) {}

  // Lexes the whole source eagerly; the End token is always the last element, which lets the
  // parser peek without bounds checks.
  std::vector<TToken> Tokens() {
    std::vector<TToken> tokens;
    for (;;) {
      TToken t = Next();
      bool end = t.kind == TTok::End;
      tokens.push_back(std::move(t));
      if (end) return tokens;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& text) const { throw TScriptError{"SyntaxError: " + text, line_}; }

  // Consumes one line break (CR LF counts once).
  void LineBreak() {
    if (s_[i_] == u'\r' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\n') ++i_;
    ++i_;
    ++line_;
  }

  TToken Make(TTok kind, ustring text = {}) const { return TToken{kind, std::move(text), 0, line_}; }

  TToken Next() {
    bool sawBreak = false;
    int breakLine = line_;
    for (;;) {
      if (i_ >= s_.size()) break;
      char16_t c = s_[i_];
      if (IsLineBreak(c)) {
        if (!sawBreak) breakLine = line_;
        sawBreak = true;
        LineBreak();
      } else if (IsBlank(c)) {
        ++i_;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
        while (i_ < s_.size() && !IsLineBreak(s_[i_])) ++i_;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
        // A break inside a block comment counts too, so a comment spanning lines still separates
        // statements; an unclosed comment fails.
        i_ += 2;
        for (;;) {
          if (i_ >= s_.size()) Fail("Invalid or unexpected token");
          if (s_[i_] == u'*' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
            i_ += 2;
            break;
          }
          if (IsLineBreak(s_[i_])) {
            if (!sawBreak) breakLine = line_;
            sawBreak = true;
            LineBreak();
          } else {
            ++i_;
          }
        }
      } else {
        break;
      }
    }
    if (sawBreak) return TToken{TTok::Newline, {}, 0, breakLine};
    if (i_ >= s_.size()) return Make(TTok::End);
    char16_t c = s_[i_];
    if (c == u'"' || c == u'\'') return String();
    // A leading dot followed by a digit, as in .5, starts a number.
    if (IsDigit(c) || (c == u'.' && i_ + 1 < s_.size() && IsDigit(s_[i_ + 1]))) return Number();
    if (IsNameStart(c)) {
      size_t start = i_;
      while (i_ < s_.size() && IsNamePart(s_[i_])) ++i_;
      return Make(TTok::Name, s_.substr(start, i_ - start));
    }
    // Only these punctuators exist; anything else, such as '=' or '*', is a syntax error.
    if (ustring(u"(){}[],;.-+").find(c) != ustring::npos) {
      ++i_;
      return Make(TTok::Punct, ustring(1, c));
    }
    Fail("Invalid or unexpected token");
  }

  // Hex literals are accumulated directly as a double; decimal ones are gathered as ASCII and
  // parsed with from_chars, which must consume every character, so '1.2.3' fails.
  TToken Number() {
    TToken t = Make(TTok::Number);
    if (s_[i_] == u'0' && i_ + 1 < s_.size() && (s_[i_ + 1] == u'x' || s_[i_ + 1] == u'X')) {
      i_ += 2;
      size_t start = i_;
      while (i_ < s_.size() && HexDigit(s_[i_]) >= 0) t.number = t.number * 16 + HexDigit(s_[i_++]);
      if (i_ == start) Fail("Invalid or unexpected token");
    } else {
      std::string ascii;
      while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == u'.')) ascii += static_cast<char>(s_[i_++]);
      if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
        ascii += 'e';
        ++i_;
        if (i_ < s_.size() && (s_[i_] == u'+' || s_[i_] == u'-')) ascii += static_cast<char>(s_[i_++]);
        if (i_ >= s_.size() || !IsDigit(s_[i_])) Fail("Invalid or unexpected token");
        while (i_ < s_.size() && IsDigit(s_[i_])) ascii += static_cast<char>(s_[i_++]);
      }
      auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), t.number);
      if (end != ascii.data() + ascii.size()) Fail("Invalid or unexpected token");
      // On overflow or underflow from_chars leaves the value unchanged, so strtod supplies the
      // result instead, for example infinity for 1e400.
      if (ec == std::errc::result_out_of_range) t.number = std::strtod(ascii.c_str(), nullptr);
    }
    // A number running straight into a name character, as in 3px, is refused.
    if (i_ < s_.size() && IsNamePart(s_[i_])) Fail("Invalid or unexpected token");
    return t;
  }

  // Reads hex digits of an escape: exactly count of them, or up to the closing brace of \u{...}.
  char32_t HexEscape(size_t count) {
    // The braced form needs at least one digit and its closing brace, and fails as soon as the
    // value passes 0x10FFFF, so it cannot overflow; the fixed form needs exactly count digits.
    char32_t value = 0;
    if (count == 0) {
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] != u'}') {
        int d = HexDigit(s_[i_++]);
        if (d < 0) Fail("Invalid hexadecimal escape sequence");
        value = value * 16 + static_cast<char32_t>(d);
        if (value > 0x10FFFF) Fail("Undefined Unicode code-point");
      }
      if (i_ >= s_.size() || i_ == start) Fail("Invalid Unicode escape sequence");
      ++i_;
      return value;
    }
    for (size_t k = 0; k < count; ++k) {
      int d = i_ < s_.size() ? HexDigit(s_[i_]) : -1;
      if (d < 0) Fail("Invalid hexadecimal escape sequence");
      value = value * 16 + static_cast<char32_t>(d);
      ++i_;
    }
    return value;
  }

  // Writes a code point as UTF-16, above 0xFFFF as a surrogate pair. Example: 0x1F600 minus
  // 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  static void Append(ustring& out, char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }

  // The token takes the line where the string opens; an unescaped line break or the end of input
  // before the closing quote fails.
  TToken String() {
    TToken t = Make(TTok::String);
    char16_t quote = s_[i_++];
    for (;;) {
      if (i_ >= s_.size() || IsLineBreak(s_[i_])) Fail("Invalid or unexpected token");
      char16_t c = s_[i_++];
      if (c == quote) return t;
      if (c != u'\\') {
        t.text += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("Invalid or unexpected token");
      char16_t e = s_[i_];
      // A backslash before a line break continues the string: nothing is added, but the line count
      // advances.
      if (IsLineBreak(e)) {
        LineBreak();
        continue;
      }
      ++i_;
      switch (e) {
        case u'n': t.text += u'\n'; break;
        case u'r': t.text += u'\r'; break;
        case u't': t.text += u'\t'; break;
        case u'b': t.text += u'\b'; break;
        case u'f': t.text += u'\f'; break;
        case u'v': t.text += u'\v'; break;
        case u'0':
          // A backslash-zero is a NUL only when no digit follows; backslash-zero-one fails.
          if (i_ < s_.size() && IsDigit(s_[i_])) Fail("Octal escape sequences are not allowed");
          t.text += u'\0';
          break;
        case u'x': Append(t.text, HexEscape(2)); break;
        case u'u':
          if (i_ < s_.size() && s_[i_] == u'{') {
            ++i_;
            Append(t.text, HexEscape(0));
          } else {
            Append(t.text, HexEscape(4));
          }
          break;
        default: t.text += e;
      }
    }
  }

  const ustring& s_;
  size_t i_ = 0;
  int line_;
};

// An integral number in the signed 32-bit range (not -0) is an int, any other a double.
ICefv8ValueRef NumberValue(double n) {
  // Example: 3.0 becomes int 3, while 2147483648, 0.5 and -0 stay doubles; -0 stays a double
  // because an int cannot keep its sign.
  if (std::isfinite(n) && n == std::trunc(n) && n >= -2147483648.0 && n <= 2147483647.0 && !(n == 0 && std::signbit(n)))
    return ICefv8Value::CreateInt(static_cast<int32_t>(n));
  return ICefv8Value::CreateDouble(n);
}

// Division rounding toward minus infinity: FloorDiv(-7, 2) is -3 minus 1, that is -4, where plain
// division gives -3.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to a proleptic Gregorian date, counting years from March so the leap day
// falls last; m is 1-12. Example: (1970, 1, 1) shifts to year 1969, era 4, year of era 369, day of
// year 306, and the sum comes to 719468 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The inverse of DaysFromCivil: turns a day count since 1970-01-01 back into year, month 1-12 and
// day 1-31.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

class TParser {
 public:
  explicit TParser(std::vector<TToken> tokens) : t_(std::move(tokens)) {}

  // Each statement must start with a name and is parsed as a call; it must end at a line break, a
  // ';' or the end, so 'a() b()' fails at b. Empty statements are skipped.
  std::vector<TNode> Script() {
    std::vector<TNode> statements;
    for (;;) {
      while (Is(TTok::Newline) || IsPunct(u";")) ++p_;
      if (Is(TTok::End)) return statements;
      if (!Is(TTok::Name)) Unexpected();
      statements.push_back(Call(0));
      if (!Is(TTok::End) && !Is(TTok::Newline) && !IsPunct(u";")) Unexpected();
    }
  }

 private:
  const TToken& Peek() const { return t_[p_]; }
  bool Is(TTok kind) const { return Peek().kind == kind; }
  bool IsPunct(const char16_t* text) const { return Is(TTok::Punct) && Peek().text == text; }
  bool IsName(const char16_t* text) const { return Is(TTok::Name) && Peek().text == text; }
  void SkipBreaks() {
    while (Is(TTok::Newline)) ++p_;
  }

  // Names the token where parsing stopped, e.g. "SyntaxError: Unexpected token ')'" or
  // "SyntaxError: Unexpected end of input".
  [[noreturn]] void Unexpected() const {
    const TToken& t = Peek();
    std::string what = t.kind == TTok::End       ? "end of input"
                       : t.kind == TTok::String  ? "string"
                       : t.kind == TTok::Number  ? "number"
                       : t.kind == TTok::Newline ? "line break"
                                                 : "token '" + Narrow(t.text) + "'";
    throw TScriptError{"SyntaxError: Unexpected " + what, t.line};
  }

  // Line breaks are allowed before any expected punctuator or name, so argument lists may span
  // lines.
  void Expect(const char16_t* punct) {
    SkipBreaks();
    if (!IsPunct(punct)) Unexpected();
    ++p_;
  }

  ustring ExpectName() {
    SkipBreaks();
    if (!Is(TTok::Name)) Unexpected();
    return t_[p_++].text;
  }

  TNode Literal(ICefv8ValueRef value) {
    TNode node;
    node.value = std::move(value);
    node.line = Peek().line;
    ++p_;
    return node;
  }

  // Dispatches on the first token of an argument; a name that is no keyword is a nested call at
  // the same depth, which Call checks.
  TNode Expression(int depth) {
    SkipBreaks();
    const TToken& t = Peek();
    if (t.kind == TTok::String) return Literal(ICefv8Value::CreateString(t.text));
    if (t.kind == TTok::Number) return Literal(NumberValue(t.number));
    // A sign is only accepted before a number, Infinity or NaN; the sign of NaN is dropped.
    // Example: '- 5' gives int -5.
    if (IsPunct(u"-") || IsPunct(u"+")) {
      double sign = IsPunct(u"-") ? -1 : 1;
      ++p_;
      SkipBreaks();
      if (Is(TTok::Number)) return Literal(NumberValue(sign * Peek().number));
      if (IsName(u"Infinity")) return Literal(ICefv8Value::CreateDouble(sign * std::numeric_limits<double>::infinity()));
      if (IsName(u"NaN")) return Literal(ICefv8Value::CreateDouble(std::numeric_limits<double>::quiet_NaN()));
      Unexpected();
    }
    if (IsPunct(u"{")) {
      TNode node = Literal(ICefv8Value::CreateObject());
      Expect(u"}");
      return node;
    }
    if (IsPunct(u"[")) {
      TNode node = Literal(ICefv8Value::CreateArray(0));
      Expect(u"]");
      return node;
    }
    if (t.kind != TTok::Name) Unexpected();
    if (t.text == u"true") return Literal(ICefv8Value::CreateBool(true));
    if (t.text == u"false") return Literal(ICefv8Value::CreateBool(false));
    if (t.text == u"null") return Literal(ICefv8Value::CreateNull());
    if (t.text == u"undefined") return Literal(ICefv8Value::CreateUndefined());
    if (t.text == u"NaN") return Literal(ICefv8Value::CreateDouble(std::numeric_limits<double>::quiet_NaN()));
    if (t.text == u"Infinity") return Literal(ICefv8Value::CreateDouble(std::numeric_limits<double>::infinity()));
    if (t.text == u"new") return Date();
    if (t.text == u"function") return Function();
    return Call(depth);
  }

  // Accepts 'new Date(' followed by two to seven signed numbers; a comma may trail the last one,
  // and an empty list fails at ')'.
  TNode Date() {
    int line = Peek().line;
    ++p_;
    if (ExpectName() != u"Date") {
      --p_;
      Unexpected();
    }
    Expect(u"(");
    std::vector<double> fields;
    for (;;) {
      SkipBreaks();
      if (IsPunct(u")") && !fields.empty()) break;
      double sign = 1;
      if (IsPunct(u"-") || IsPunct(u"+")) {
        sign = IsPunct(u"-") ? -1 : 1;
        ++p_;
        SkipBreaks();
      }
      if (!Is(TTok::Number)) Unexpected();
      fields.push_back(sign * t_[p_++].number);
      SkipBreaks();
      if (IsPunct(u")")) break;
      if (fields.size() == 7) Unexpected();
      Expect(u",");
    }
    ++p_;
    if (fields.size() < 2) throw TScriptError{"SyntaxError: new Date needs a year and a month", line};
    TNode node;
    node.value = MakeDate(fields, line);
    node.line = line;
    return node;
  }

  // Builds the date from year, month (0-based), day, hours, minutes, seconds and milliseconds,
  // with a missing day as 1 and other missing fields as 0; out-of-range fields carry over.
  // Example: (2020, 13, 1) becomes February 2021, and (2020, -1) becomes December 2019.
  static ICefv8ValueRef MakeDate(const std::vector<double>& f, int line) {
    int64_t v[7] = {0, 0, 1, 0, 0, 0, 0};
    for (size_t k = 0; k < f.size(); ++k) {
      // The negated test also refuses NaN, because every comparison with NaN is false.
      if (!(std::fabs(f[k]) <= kMaxDateField)) throw TScriptError{"RangeError: Invalid time value", line};
      v[k] = static_cast<int64_t>(std::trunc(f[k]));
    }
    int64_t year = v[0] + FloorDiv(v[1], 12);
    int64_t month = v[1] - FloorDiv(v[1], 12) * 12;  // 0-11
    int64_t days = DaysFromCivil(year, month + 1, 1) + v[2] - 1;
    int64_t ms = days * 86400000 + v[3] * 3600000 + v[4] * 60000 + v[5] * 1000 + v[6];
    if (ms > kMaxDateMs || ms < -kMaxDateMs) throw TScriptError{"RangeError: Invalid time value", line};
    // Splits the count into whole days and the milliseconds of the day with floor division, so a
    // time before 1970 still gets an hour from 0 to 23.
    int64_t dayMs = ms - FloorDiv(ms, 86400000) * 86400000;
    int64_t y, m, d;
    CivilFromDays(FloorDiv(ms, 86400000), y, m, d);
    TCefTime time;
    time.year = static_cast<int>(y);
    time.month = static_cast<int>(m);
    time.day_of_month = static_cast<int>(d);
    time.hour = static_cast<int>(dayMs / 3600000);
    time.minute = static_cast<int>(dayMs / 60000 % 60);
    time.second = static_cast<int>(dayMs / 1000 % 60);
    time.millisecond = static_cast<int>(dayMs % 1000);
    return ICefv8Value::CreateDate(time);
  }

  // Takes an optional name and parameter names, but only an empty body; the value has no handler.
  TNode Function() {
    int line = Peek().line;
    ++p_;
    SkipBreaks();
    ustring name;
    if (Is(TTok::Name)) name = t_[p_++].text;
    Expect(u"(");
    SkipBreaks();
    while (!IsPunct(u")")) {
      ExpectName();
      SkipBreaks();
      if (IsPunct(u")")) break;
      Expect(u",");
      SkipBreaks();
    }
    ++p_;
    Expect(u"{");
    SkipBreaks();
    if (!IsPunct(u"}")) throw TScriptError{"SyntaxError: Function bodies are not supported", Peek().line};
    ++p_;
    TNode node;
    node.value = ICefv8Value::CreateFunction(name, nullptr);
    node.line = line;
    return node;
  }

  // Depth grows by one for each argument level, so a chain of 66 nested calls, whose innermost is
  // at depth 65, is refused.
  TNode Call(int depth) {
    if (depth > kMaxNesting) throw TScriptError{"RangeError: Calls nested too deeply", Peek().line};
    TNode node;
    node.line = Peek().line;
    node.callee = ExpectName();
    // 'window.' selects the member form; a plain 'window(...)' stays a call of a global named
    // window.
    if (node.callee == u"window" && (SkipBreaks(), IsPunct(u"."))) {
      ++p_;
      node.callee = ExpectName();
      node.member = true;
    }
    Expect(u"(");
    SkipBreaks();
    while (!IsPunct(u")")) {
      node.arguments.push_back(Expression(depth + 1));
      SkipBreaks();
      if (IsPunct(u")")) break;
      Expect(u",");
      SkipBreaks();
    }
    ++p_;
    return node;
  }

  std::vector<TToken> t_;
  size_t p_ = 0;
};

std::string Shown(const TNode& call) { return Narrow(call.member ? u"window." + call.callee : call.callee); }

// Evaluates depth first: arguments left to right, then the call; a literal's stored value object
// is returned as it is.
ICefv8ValueRef Evaluate(const TNode& node, const ICefv8ContextRef& context) {
  if (node.value) return node.value;
  ICefv8ValueRef global = context->GetGlobal();
  // As in the language: an unknown plain name fails before the arguments are evaluated, an unknown
  // member of window only when it is called.
  ICefv8ValueRef function = global->GetValueByKey(node.callee);
  if (!function && !node.member) throw TScriptError{"ReferenceError: " + Shown(node) + " is not defined", node.line};
  TCefv8ValueArray arguments;
  for (const auto& argument : node.arguments) arguments.push_back(Evaluate(argument, context));
  // A member of window that does not exist, or any value that is no function, fails only now,
  // after its arguments ran.
  if (!function || !function->IsFunction())
    throw TScriptError{"TypeError: " + Shown(node) + " is not a function", node.line};
  ICefv8HandlerRef handler = function->GetFunctionHandler();
  // A function without a handler, such as one made by a function literal, yields undefined.
  if (!handler) return ICefv8Value::CreateUndefined();
  ICefv8ValueRef result;
  ustring exception;
  bool handled = false;
  try {
    // A std::exception from the handler becomes an Error at this call's line; other exceptions
    // pass on to the caller.
    handled = handler->Execute(function->GetFunctionName(), global, arguments, result, exception);
  } catch (const std::exception& e) {
    throw TScriptError{std::string("Error: ") + e.what(), node.line};
  }
  if (!exception.empty()) throw TScriptError{"Error: " + Narrow(exception), node.line};
  return handled && result ? result : ICefv8Value::CreateUndefined();
}

void LogError(const ustring& scriptUrl, const TScriptError& e) {
  // Example: 'page.js:3: Uncaught ReferenceError: foo is not defined'.
  std::string text = Narrow(scriptUrl) + ":" + std::to_string(e.line) + ": Uncaught " + e.text;
  cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, text.c_str());
}

// Shortest round-trip text from to_chars; zero, -0 included, is written '0', and an exponent made
// only of zeros becomes a single 0.
ustring NumberText(double n) {
  if (std::isnan(n)) return u"NaN";
  if (std::isinf(n)) return n > 0 ? u"Infinity" : u"-Infinity";
  if (n == 0) return u"0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  std::string text(buffer, end);
  size_t e = text.find('e');
  if (e != std::string::npos) {  // "1e-07" is written "1e-7", "1e+21" stays
    std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    char sign = exponent[0] == '-' ? '-' : '+';
    size_t digits = exponent.find_first_not_of("+-0");
    text = mantissa + "e" + sign + (digits == std::string::npos ? "0" : exponent.substr(digits));
  }
  return CefAsciiToUtf16(text);
}

}  // namespace

// Text of a value for display: an empty reference reads 'undefined', and integers use the same
// number formatter as doubles.
ustring CefScriptToString(const ICefv8ValueRef& value) {
  if (!value) return u"undefined";
  switch (value->Kind()) {
    case ICefv8Value::TKind::Undefined: return u"undefined";
    case ICefv8Value::TKind::Null: return u"null";
    case ICefv8Value::TKind::Bool: return value->GetBoolValue() ? u"true" : u"false";
    case ICefv8Value::TKind::Int:
    case ICefv8Value::TKind::UInt:
    case ICefv8Value::TKind::Double: return NumberText(value->GetDoubleValue());
    case ICefv8Value::TKind::String: return value->GetStringValue();
    case ICefv8Value::TKind::Date: {
      TCefTime t = value->GetDateValue();
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day_of_month, t.hour,
                    t.minute, t.second);
      return CefAsciiToUtf16(buffer);
    }
    // Elements join with commas, undefined and null as empty text, nested arrays recursively: [1,
    // null, [2, 3]] gives '1,,2,3'.
    case ICefv8Value::TKind::Array: {
      ustring text;
      for (int i = 0; i < value->GetArrayLength(); ++i) {
        if (i) text += u',';
        ICefv8ValueRef element = value->GetValueByIndex(i);
        if (!element->IsUndefined() && !element->IsNull()) text += CefScriptToString(element);
      }
      return text;
    }
    case ICefv8Value::TKind::Function: return u"function " + value->GetFunctionName() + u"() {}";
    case ICefv8Value::TKind::Object: return u"[object Object]";
  }
  return {};
}

// Parses the whole script before running anything, so a syntax error anywhere runs no statement.
// Returns False on a null context, a syntax or run-time error (logged), an abort or a released
// renderer; statements already run keep their effects.
bool CefRunScript(const ICefv8ContextRef& context, const ustring& code, const ustring& scriptUrl, int startLine) {
  if (!context) return false;
  std::vector<TNode> statements;
  try {
    statements = TParser(TLexer(code, startLine < 1 ? 1 : startLine).Tokens()).Script();
  } catch (const TScriptError& e) {
    LogError(scriptUrl, e);
    return false;
  }
  TCefv8ContextScope scope(context);
  for (const auto& statement : statements) {
    // Checked before each statement, so the remaining statements are skipped once the renderer is
    // released.
    if (CefRendererReleased()) return false;
    try {
      Evaluate(statement, context);
    } catch (const TScriptError& e) {
      LogError(scriptUrl, e);
      return false;
    } catch (const TCefScriptAbort&) {
      return false;
    }
  }
  return true;
}
