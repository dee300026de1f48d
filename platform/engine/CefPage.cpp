/*
 * Turns a loaded page into the parts the engine acts on. CefDecodeBody picks a code page from the
 * response charset, and ParsePage sends HTML to a single forward scan that collects visible text,
 * title, iframes and inline scripts. CefResolveUrl makes element URLs absolute against the page's
 * URL. The HTML scan keeps an ASCII lower-cased copy for finding tag names and closing tags, and
 * reads contents from the original at the same positions. Visible text is gathered raw, then
 * entity-decoded and tidied once at the end.
 */
#include "CefPage.h"

#include <windows.h>

#include "CefMiscFunctions.h"

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// Position of the closing tag </name> at or after from, without letter case; npos when absent.
size_t FindClosing(const ustring& lower, const ustring& name, size_t from) {
  // Compares only the prefix "</" plus name, so lower must already be lower-cased for the search
  // to ignore letter case.
  return lower.find(u"</" + name, from);
}

// The most characters from an entity's ampersand to its semicolon: a semicolon further away ends
// no entity, so the search for it stops there and decoding stays linear in the text.
constexpr size_t kLongestEntity = 10;

// The character that an entity's name (between its ampersand and its semicolon) stands for; 0
// when it names none.
char16_t EntityCharacter(std::u16string_view name) {
  if (name == u"lt") return u'<';
  if (name == u"gt") return u'>';
  if (name == u"amp") return u'&';
  if (name == u"quot") return u'"';
  if (name == u"apos") return u'\'';
  if (name == u"nbsp") return u' ';
  // Numeric references: "#65" is decimal and "#x41" hexadecimal, both giving 'A'; "#" or "#x" with
  // no digits leave v at 0 and so name nothing.
  if (name.size() < 2 || name[0] != u'#') return 0;
  unsigned long v = 0;
  const bool hex = name[1] == u'x' || name[1] == u'X';
  for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
    const char16_t d = name[k];
    const int digit = (d >= u'0' && d <= u'9') ? d - u'0'
                      : hex && (d >= u'a' && d <= u'f') ? d - u'a' + 10
                      : hex && (d >= u'A' && d <= u'F') ? d - u'A' + 10
                                                        : -1;
    // A non-digit ends the match; the bound checked before each multiply keeps v from growing
    // without limit on long digit runs.
    if (digit < 0 || v > 0x10FFFF) return 0;
    v = v * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
  }
  // Only values inside one UTF-16 unit are returned; zero or a code point from 0x10000 up leaves
  // the entity as written.
  return v > 0 && v < 0x10000 ? static_cast<char16_t>(v) : 0;
}

ustring DecodeEntities(const ustring& text) {
  ustring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
      continue;
    }
    // At most kLongestEntity characters after the ampersand are searched; substr clamps at the end
    // of the text.
    const std::u16string_view ahead = std::u16string_view(text).substr(i + 1, kLongestEntity);
    const size_t semi = ahead.find(u';');
    const char16_t c = semi == std::u16string_view::npos ? 0 : EntityCharacter(ahead.substr(0, semi));
    // Not an entity: only the ampersand is written, and the characters after it are copied on
    // later turns.
    if (!c) {
      out += u'&';
      continue;
    }
    out += c;
    // Skips the name and the semicolon; for "a&amp;b", i moves from 1 to 5 and the loop's
    // increment reaches 'b'. Output is never rescanned, so "&amp;lt;" gives "&lt;".
    i += semi + 1;
  }
  return out;
}

// Reads the attributes of a tag's text (after its name).
std::vector<std::pair<ustring, ustring>> Attributes(const ustring& tag) {
  std::vector<std::pair<ustring, ustring>> attrs;
  size_t i = 0;
  // Each turn reads one attribute: blanks and slashes before it are skipped, and a name ends at a
  // blank, "=" or "/", so "a=1 b/c" gives a, b and c.
  while (i < tag.size()) {
    while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == u'/')) ++i;
    size_t nameStart = i;
    while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != u'=' && tag[i] != u'/') ++i;
    ustring name = CefLowerAscii(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    ustring value;
    if (i < tag.size() && tag[i] == u'=') {
      ++i;
      while (i < tag.size() && IsSpace(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
        char16_t quote = tag[i++];
        size_t end = tag.find(quote, i);
        // An unclosed quote takes the rest of the tag as the value; i then passes the end and the
        // outer loop stops.
        if (end == ustring::npos) end = tag.size();
        value = tag.substr(i, end - i);
        i = end + 1;
      } else {
        // An unquoted value runs to the next blank, keeping any "/" or quote inside it.
        size_t start = i;
        while (i < tag.size() && !IsSpace(tag[i])) ++i;
        value = tag.substr(start, i - start);
      }
    }
    // A name-less "=value" is read and dropped; duplicate names are all kept, so Attribute finds
    // the first one.
    if (!name.empty()) attrs.emplace_back(name, DecodeEntities(value));
  }
  return attrs;
}

ustring Attribute(const std::vector<std::pair<ustring, ustring>>& attrs, const ustring& name) {
  for (const auto& a : attrs)
    if (a.first == name) return a.second;
  return {};
}

bool HasAttribute(const std::vector<std::pair<ustring, ustring>>& attrs, const ustring& name) {
  for (const auto& a : attrs)
    if (a.first == name) return true;
  return false;
}

// Collapses blanks inside lines, trims lines and drops empty ones.
ustring TidyText(const ustring& raw) {
  ustring out, line;
  bool blank = false;
  auto flush = [&] {
    while (!line.empty() && line.back() == u' ') line.pop_back();
    if (!line.empty()) {
      if (!out.empty()) out += u'\n';
      out += line;
    }
    line.clear();
    blank = false;
  };
  // A blank is remembered only once the line has text and becomes one space before the next
  // character, so "  a \t b \n\n c " gives "a b\nc".
  for (char16_t c : raw) {
    if (c == u'\n') {
      flush();
    } else if (IsSpace(c)) {
      blank = !line.empty();
    } else {
      if (blank) line += u' ';
      blank = false;
      line += c;
    }
  }
  flush();
  return out;
}

bool IsBlockTag(const ustring& name) {
  static const char16_t* kBlocks[] = {u"br", u"p", u"div", u"li", u"ul", u"ol", u"tr", u"table", u"h1", u"h2",
                                      u"h3", u"h4", u"h5", u"h6", u"hr", u"pre", u"section", u"header",
                                      u"footer", u"article", u"body", u"form", u"blockquote"};
  for (const char16_t* b : kBlocks)
    if (name == b) return true;
  return false;
}

TCefPageContent ParseHtml(const ustring& html) {
  TCefPageContent page;
  // Every position found in lower is used to index html.
  ustring lower = CefLowerAscii(html);
  ustring raw;
  bool haveTitle = false;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find(u'<', i);
    // Text between tags goes to raw as written; entities are decoded once, at the end.
    raw += html.substr(i, (lt == ustring::npos ? html.size() : lt) - i);
    if (lt == ustring::npos) break;
    if (lower.compare(lt, 4, u"<!--") == 0) {
      size_t end = html.find(u"-->", lt + 4);
      // An unclosed comment hides the rest of the page.
      i = end == ustring::npos ? html.size() : end + 3;
      continue;
    }
    size_t gt = html.find(u'>', lt);
    // A "<" with no ">" after it ends the scan, so the text after it is dropped.
    if (gt == ustring::npos) break;
    ustring tag = html.substr(lt + 1, gt - lt - 1);
    bool closing = !tag.empty() && tag[0] == u'/';
    size_t nameStart = closing ? 1 : 0;
    size_t nameEnd = nameStart;
    while (nameEnd < tag.size() && !IsSpace(tag[nameEnd]) && tag[nameEnd] != u'/') ++nameEnd;
    // The name stops at a blank or "/", so "<br/>" gives "br" and "</p>" gives "p".
    ustring name = CefLowerAscii(tag.substr(nameStart, nameEnd - nameStart));
    i = gt + 1;
    // Opening and closing block tags both break the line; TidyText later drops the empty lines
    // this makes.
    if (IsBlockTag(name)) raw += u'\n';
    if (closing) continue;
    auto attrs = Attributes(tag.substr(nameEnd));
    // These elements' content is read up to their closing tag without looking for tags inside it,
    // and only a textarea's reaches the visible text.
    if (name == u"script" || name == u"style" || name == u"title" || name == u"iframe" || name == u"textarea") {
      size_t close = FindClosing(lower, name, i);
      size_t contentEnd = close == ustring::npos ? html.size() : close;
      ustring content = html.substr(i, contentEnd - i);
      // i resumes after the ">" ending the closing tag; when the closing tag or its ">" is
      // missing, the rest of the page is consumed.
      size_t closeEnd = close == ustring::npos ? html.size() : html.find(u'>', close);
      i = closeEnd == ustring::npos ? html.size() : closeEnd + 1;
      // A script with a src attribute is skipped even when that src is empty.
      if (name == u"script" && !HasAttribute(attrs, u"src")) page.scripts.push_back(content);
      if (name == u"title" && !haveTitle) {
        page.title = TidyText(DecodeEntities(content));
        haveTitle = true;
      }
      if (name == u"iframe") {
        page.frames.push_back({Attribute(attrs, u"src"), Attribute(attrs, u"name")});
        raw += u'\n';
      }
      if (name == u"textarea") raw += DecodeEntities(content);
    }
  }
  page.text = TidyText(DecodeEntities(raw));
  return page;
}

}  // namespace

ustring CefDecodeBody(std::string_view body, const ustring& charset) {
  ustring cs = CefLowerAscii(charset);
  // Known charsets choose a code page without looking at the bytes: Chinese names 936, UTF-8 names
  // 65001, Latin-1 and ASCII names 1252.
  if (cs == u"gb2312" || cs == u"gbk" || cs == u"gb18030" || cs == u"cp936") return CefBytesToUtf16(body, 936);
  if (cs == u"utf-8" || cs == u"utf8") return CefBytesToUtf16(body, CP_UTF8);
  if (cs == u"iso-8859-1" || cs == u"latin1" || cs == u"us-ascii") return CefBytesToUtf16(body, 1252);
  if (body.empty()) return {};
  // MB_ERR_INVALID_CHARS makes the count 0 on any invalid sequence, so only a fully valid body is
  // read as UTF-8.
  bool validUtf8 = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(), static_cast<int>(body.size()),
                                       nullptr, 0) > 0;
  return CefBytesToUtf16(body, validUtf8 ? CP_UTF8 : 936);
}

TCefPageContent ParsePage(const ustring& text, const ustring& mimeType) {
  ustring type = CefLowerAscii(mimeType);
  if (type == u"text/html" || type == u"application/xhtml+xml") return ParseHtml(text);
  TCefPageContent page;
  // rfind at position 0 is a prefix test, so "Text/CSV" (once lowered) keeps its text; other types
  // give an empty page.
  if (type.rfind(u"text/", 0) == 0 || type == u"application/json" || type == u"application/javascript")
    page.text = text;
  return page;
}

ustring CefResolveUrl(const ustring& base, const ustring& reference) {
  TUrlParts ref;
  size_t colon = reference.find(u':');
  size_t slash = reference.find(u'/');
  // A colon before any slash, in text that parses as a URL, marks reference absolute: "mailto:x"
  // stays, while "a/b:c" is relative.
  if (colon != ustring::npos && (slash == ustring::npos || colon < slash) && cef_parse_url(reference, ref))
    return reference;
  TUrlParts b;
  // With a base that fails to parse or has a non-standard scheme, no resolving is done.
  if (!cef_parse_url(base, b) || !CefIsStandardScheme(b.scheme)) return reference;
  if (reference.rfind(u"//", 0) == 0) return b.scheme + u":" + reference;
  // The port is empty when it was missing or the scheme's default, which cef_parse_url drops.
  ustring root = b.scheme + u"://" + b.host + (b.port.empty() ? u"" : u":" + b.port);
  if (!reference.empty() && reference[0] == u'/') return root + reference;
  ustring dir = b.path.substr(0, b.path.rfind(u'/') + 1);
  return root + dir + reference;
}
