#include "CefMiscFunctions.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {

std::mutex gSchemeLock;
// Constructed on first use; read and changed only under gSchemeLock.
std::set<ustring>& CustomStandardSchemes() {
  static std::set<ustring> schemes;
  return schemes;
}

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A parsed port equal to one of these is dropped; other schemes keep any port.
ustring DefaultPort(const ustring& scheme) {
  if (scheme == u"http" || scheme == u"ws") return u"80";
  if (scheme == u"https" || scheme == u"wss") return u"443";
  if (scheme == u"ftp") return u"21";
  return {};
}

// Blanks, controls and characters beyond ASCII are escaped as UTF-8 bytes, as the canonical form
// of a URL carries them.
ustring EscapeUnsafe(const ustring& text) {
  // Only characters from '!' to '~' other than '"', '<' and '>' pass unchanged; e.g. a space
  // becomes %20 and é becomes %C3%A9.
  ustring out;
  for (char16_t c : text) {
    if (c > u' ' && c < 0x7F && c != u'"' && c != u'<' && c != u'>') {
      out += c;
      continue;
    }
    std::string bytes = CefUtf16ToUtf8(ustring(1, c));
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  return out;
}

// Strips leading and trailing characters up to the space, controls included, and removes tabs, CR
// and LF anywhere inside; " a\tb\n" becomes "ab".
ustring Trimmed(const ustring& url) {
  size_t b = 0, e = url.size();
  while (b < e && url[b] <= u' ') ++b;
  while (e > b && url[e - 1] <= u' ') --e;
  ustring out;
  for (size_t i = b; i < e; ++i)
    if (url[i] != u'\t' && url[i] != u'\r' && url[i] != u'\n') out += url[i];
  return out;
}

// Splits "rest" into path, query and fragment; the flags tell whether "?" and "#" were there.
struct TTail {
  ustring path, query, fragment;
  bool hasQuery = false, hasFragment = false;
};
// The fragment is cut off first, so a '?' after '#' stays in it; "p?q#f?g" gives path p, query q
// and fragment f?g.
TTail SplitTail(const ustring& rest) {
  TTail t;
  size_t hash = rest.find(u'#');
  ustring beforeHash = rest.substr(0, hash);
  t.hasFragment = hash != ustring::npos;
  if (t.hasFragment) t.fragment = rest.substr(hash + 1);
  size_t q = beforeHash.find(u'?');
  t.path = beforeHash.substr(0, q);
  t.hasQuery = q != ustring::npos;
  if (t.hasQuery) t.query = beforeHash.substr(q + 1);
  return t;
}

}  // namespace

// Case-insensitive; the built-in list is checked without taking the lock.
bool CefIsStandardScheme(const ustring& scheme) {
  ustring s = CefLowerAscii(scheme);
  if (s == u"http" || s == u"https" || s == u"ws" || s == u"wss" || s == u"ftp" || s == u"file") return true;
  std::lock_guard lock(gSchemeLock);
  return CustomStandardSchemes().count(s) != 0;
}

void CefAddCustomSchemeOptions(const ustring& scheme, int options) {
  // Only the standard option is recorded; a scheme registered without it stays non-standard.
  if (!(options & CEF_SCHEME_OPTION_STANDARD)) return;
  std::lock_guard lock(gSchemeLock);
  CustomStandardSchemes().insert(CefLowerAscii(scheme));
}

void CefClearCustomSchemes() {
  std::lock_guard lock(gSchemeLock);
  CustomStandardSchemes().clear();
}

bool cef_parse_url(const ustring& url, TUrlParts& parts) {
  parts = TUrlParts{};
  ustring text = Trimmed(url);
  size_t colon = text.find(u':');
  // A scheme needs at least one character, begins with a letter and continues with letters,
  // digits, '+', '-' or '.'; on any failure parts stays empty.
  if (colon == ustring::npos || colon == 0 || !IsAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char16_t c = text[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  TUrlParts p;
  p.scheme = CefLowerAscii(text.substr(0, colon));
  ustring rest = text.substr(colon + 1);

  // Non-standard schemes get no host or port: path, query and fragment are kept unescaped, and
  // spec is the trimmed text with only the scheme lowercased.
  if (!CefIsStandardScheme(p.scheme)) {
    TTail tail = SplitTail(rest);
    p.path = tail.path;
    p.query = tail.query;
    p.fragment = tail.fragment;
    p.spec = p.scheme + u":" + rest;
    parts = p;
    return true;
  }

  size_t i = 0;
  while (i < rest.size() && (rest[i] == u'/' || rest[i] == u'\\')) ++i;
  size_t authEnd = rest.find_first_of(u"/\\?#", i);
  if (authEnd == ustring::npos) authEnd = rest.size();
  ustring authority = rest.substr(i, authEnd - i);
  // The last '@' separates user info, so an '@' inside the password stays there; the first ':' of
  // the user info splits user name from password.
  size_t at = authority.rfind(u'@');
  if (at != ustring::npos) {
    ustring userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t c = userinfo.find(u':');
    p.username = userinfo.substr(0, c);
    if (c != ustring::npos) p.password = userinfo.substr(c + 1);
  }
  size_t portColon = authority.rfind(u':');
  // A colon counts as the port separator only when no ']' follows it, so an IPv6 literal such as
  // [::1] keeps its colons and brackets in the host.
  if (portColon != ustring::npos && authority.find(u']', portColon) == ustring::npos) {
    p.port = authority.substr(portColon + 1);
    authority = authority.substr(0, portColon);
    // The port must be one to five digits and at most 65535; it is rewritten without leading
    // zeros, so "00080" becomes 80 and is then cleared for http as the default. A colon with
    // nothing after it leaves the port empty.
    if (!p.port.empty()) {
      if (p.port.size() > 5 || !std::all_of(p.port.begin(), p.port.end(), IsDigit)) return false;
      int value = 0;
      for (char16_t c : p.port) value = value * 10 + (c - u'0');
      if (value > 65535) return false;
      p.port = CefAsciiToUtf16(std::to_string(value));
      if (p.port == DefaultPort(p.scheme)) p.port.clear();
    }
  }
  p.host = CefLowerAscii(authority);
  // Only file URLs may have an empty host; a host with blanks, controls, '%' or the listed
  // delimiters fails.
  if (p.host.empty() && p.scheme != u"file") return false;
  for (char16_t c : p.host)
    if (c <= u' ' || c == u'%' || c == u'<' || c == u'>' || c == u'"' || c == u'^' || c == u'|') return false;

  TTail tail = SplitTail(rest.substr(authEnd));
  // Backslashes in the path become slashes; an empty path becomes "/", while the fragment is never
  // escaped.
  std::replace(tail.path.begin(), tail.path.end(), u'\\', u'/');
  p.path = tail.path.empty() ? u"/" : EscapeUnsafe(tail.path);
  p.query = EscapeUnsafe(tail.query);
  p.fragment = tail.fragment;

  ustring hostPort = p.host + (p.port.empty() ? u"" : u":" + p.port);
  p.origin = p.scheme + u"://" + hostPort + u"/";
  ustring userinfo = p.username.empty() ? u"" : p.username + (p.password.empty() ? u"" : u":" + p.password) + u"@";
  p.spec = p.scheme + u"://" + userinfo + hostPort + p.path;
  if (tail.hasQuery) p.spec += u"?" + p.query;
  if (tail.hasFragment) p.spec += u"#" + p.fragment;
  parts = p;
  return true;
}

// Unlike the parsed spec, this omits user name and password and leaves out '?' or '#' when query
// or fragment is empty; non-standard schemes join as scheme:path.
bool cef_create_url(const TUrlParts& parts, ustring& url) {
  url.clear();
  if (parts.scheme.empty()) return false;
  if (!CefIsStandardScheme(parts.scheme)) {
    url = parts.scheme + u":" + parts.path;
  } else {
    if (parts.host.empty() && CefLowerAscii(parts.scheme) != u"file") return false;
    url = parts.scheme + u"://" + parts.host + (parts.port.empty() ? u"" : u":" + parts.port) +
          (parts.path.empty() ? u"/" : parts.path);
  }
  if (!parts.query.empty()) url += u"?" + parts.query;
  if (!parts.fragment.empty()) url += u"#" + parts.fragment;
  return true;
}

ustring cef_get_mime_type(const ustring& extension) {
  static const std::map<ustring, ustring> kTypes = {
      {u"html", u"text/html"},        {u"htm", u"text/html"},          {u"shtml", u"text/html"},
      {u"shtm", u"text/html"},        {u"xhtml", u"application/xhtml+xml"},
      {u"js", u"text/javascript"},    {u"mjs", u"text/javascript"},    {u"css", u"text/css"},
      {u"json", u"application/json"}, {u"txt", u"text/plain"},         {u"text", u"text/plain"},
      {u"xml", u"text/xml"},          {u"svg", u"image/svg+xml"},      {u"svgz", u"image/svg+xml"},
      {u"png", u"image/png"},         {u"jpg", u"image/jpeg"},         {u"jpeg", u"image/jpeg"},
      {u"jfif", u"image/jpeg"},       {u"gif", u"image/gif"},          {u"webp", u"image/webp"},
      {u"bmp", u"image/bmp"},         {u"ico", u"image/x-icon"},       {u"wasm", u"application/wasm"},
      {u"woff", u"font/woff"},        {u"woff2", u"font/woff2"},       {u"mp4", u"video/mp4"},
      {u"m4v", u"video/mp4"},         {u"webm", u"video/webm"},        {u"ogg", u"audio/ogg"},
      {u"oga", u"audio/ogg"},         {u"ogv", u"video/ogg"},          {u"mp3", u"audio/mpeg"},
      {u"wav", u"audio/wav"},         {u"flac", u"audio/flac"},        {u"m4a", u"audio/x-m4a"},
      {u"pdf", u"application/pdf"},   {u"zip", u"application/zip"},    {u"gz", u"application/gzip"},
      {u"tgz", u"application/gzip"},  {u"wbn", u"application/webbundle"},
  };
  // Matched case-insensitively; the keys carry no dot, so the extension must be passed without
  // one, and an unknown extension gives an empty string.
  auto it = kTypes.find(CefLowerAscii(extension));
  return it == kTypes.end() ? ustring() : it->second;
}

// Base64 with '=' padding: each 3 bytes become 4 characters, and a last group of 1 or 2 bytes gets
// two or one '='; the 2 bytes "hi" give "aGk=".
ustring cef_base64encode(const void* data, size_t dataSize) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const unsigned char*>(data);
  ustring out;
  out.reserve((dataSize + 2) / 3 * 4);
  for (size_t i = 0; i < dataSize; i += 3) {
    uint32_t n = bytes[i] << 16;
    if (i + 1 < dataSize) n |= bytes[i + 1] << 8;
    if (i + 2 < dataSize) n |= bytes[i + 2];
    out += static_cast<char16_t>(kAlphabet[(n >> 18) & 63]);
    out += static_cast<char16_t>(kAlphabet[(n >> 12) & 63]);
    out += i + 1 < dataSize ? static_cast<char16_t>(kAlphabet[(n >> 6) & 63]) : u'=';
    out += i + 2 < dataSize ? static_cast<char16_t>(kAlphabet[n & 63]) : u'=';
  }
  return out;
}

// Accepts both the standard and the URL-safe alphabet, skips any other character such as
// whitespace, and stops at the first '='. Bits gather six at a time and a byte is written whenever
// eight are available, so leftover bits at the end are dropped.
std::string cef_base64decode(const ustring& data) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char16_t c : data) {
    int v;
    if (c >= u'A' && c <= u'Z') v = c - u'A';
    else if (c >= u'a' && c <= u'z') v = c - u'a' + 26;
    else if (c >= u'0' && c <= u'9') v = c - u'0' + 52;
    else if (c == u'+' || c == u'-') v = 62;
    else if (c == u'/' || c == u'_') v = 63;
    else if (c == u'=') break;
    else continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Encodes the UTF-8 bytes: letters, digits and -_.!~*'() stay as they are, a space becomes '+'
// only when usePlus is set, and every other byte becomes %XX in upper-case hex.
ustring cef_uriencode(const ustring& text, bool usePlus) {
  static const char kHex[] = "0123456789ABCDEF";
  ustring out;
  for (unsigned char b : CefUtf16ToUtf8(text)) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(b)) != std::string_view::npos) {
      out += static_cast<char16_t>(b);
    } else if (b == ' ' && usePlus) {
      out += u'+';
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  return out;
}

// A '%' is decoded only when two hex digits follow it and is otherwise kept literally; the output
// is raw bytes, not checked as UTF-8.
std::string CefUriDecodeBytes(std::string_view text, bool convertPlus) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (c == '+' && convertPlus) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string CefUtf16ToUtf8(const ustring& text) { return CefUtf16ToCodePage(text, CP_UTF8); }

ustring CefUtf8ToUtf16(std::string_view bytes) { return CefBytesToUtf16(bytes, CP_UTF8); }

// The first call measures and the second fills; empty input or a failed measurement gives an empty
// string.
ustring CefBytesToUtf16(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  ustring out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string CefUtf16ToCodePage(const ustring& text, unsigned codePage) {
  if (text.empty()) return {};
  // The cast relies on wchar_t being a 16-bit UTF-16 unit on Windows, the same as char16_t.
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  int n = WideCharToMultiByte(codePage, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Widens each byte as it is, so only ASCII input gives the matching characters.
ustring CefAsciiToUtf16(std::string_view ascii) { return ustring(ascii.begin(), ascii.end()); }

// Only A to Z change; all other characters, non-ASCII letters included, are left as they are.
ustring CefLowerAscii(ustring text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}
