/*
 * Unit tests for the engine's URL parsing, MIME lookup, base64 and URI encoding, body decoding and
 * the page scanner that pulls title, text, frames and scripts out of markup. ParseUrlTest
 * registers vexal as a standard scheme before each test and clears custom schemes after it, so
 * vexal URLs split into host and path only inside that fixture. The other tests either need no
 * scheme or register and clear it themselves. Table-driven tests attach the input to each failure
 * through SCOPED_TRACE or a streamed message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "CefMiscFunctions.h"
#include "CefPage.h"
#include "Chromium.h"
#include "EngineTestSupport.h"

namespace {

// One expected parse: ok is the return value of cef_parse_url, and the six strings are the
// components as UTF-8. A failing row expects all of them empty, so a failed parse must also leave
// parts blank.
struct TUrlCase {
  const char16_t* url;
  bool ok;
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* fragment;
};

class ParseUrlTest : public ::testing::Test {
 protected:
  // Standard registration makes vexal URLs parse like http: with an authority, a lowercased host
  // and a port.
  void SetUp() override { CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD); }
  // Clearing keeps the registration from leaking into tests that expect vexal to be unknown.
  void TearDown() override { CefClearCustomSchemes(); }
};

TEST_F(ParseUrlTest, StandardAndOtherSchemes) {
  // Scheme and host are lowercased, but path, query and fragment keep their case and escapes; a
  // default port (80 for http) becomes empty; a backslash in an http(s) path becomes a slash;
  // about: and data: have no authority, so all after the colon is the path. Failing rows cover an
  // empty string, no scheme, a relative path, a scheme starting with a digit, no host, a port
  // above 65535 and a non-digit port.
  const TUrlCase cases[] = {
      {u"vexal://res/otherTip.html", true, "vexal", "res", "", "/otherTip.html", "", ""},
      {u"VEXAL://Res:8080/A%20b/Page.HTML?x=1&y=2#Top", true, "vexal", "res", "8080", "/A%20b/Page.HTML", "x=1&y=2", "Top"},
      {u"vexal://app/js/main-app.min.js?x=1", true, "vexal", "app", "", "/js/main-app.min.js", "x=1", ""},
      {u"vexal://res", true, "vexal", "res", "", "/", "", ""},
      {u"vexal://file/QzpcYS5wbmc=.png", true, "vexal", "file", "", "/QzpcYS5wbmc=.png", "", ""},
      {u"http://LocalHost:80/a?b", true, "http", "localhost", "", "/a", "b", ""},
      {u"http://127.0.0.1:8123/", true, "http", "127.0.0.1", "8123", "/", "", ""},
      {u"https://h/a\\b", true, "https", "h", "", "/a/b", "", ""},
      {u"about:blank", true, "about", "", "", "blank", "", ""},
      {u"data:text/html,<b>x</b>", true, "data", "", "", "text/html,<b>x</b>", "", ""},
      {u"", false, "", "", "", "", "", ""},
      {u"no url at all", false, "", "", "", "", "", ""},
      {u"/relative/path", false, "", "", "", "", "", ""},
      {u"1abc://x", false, "", "", "", "", "", ""},
      {u"http://", false, "", "", "", "", "", ""},
      {u"http://h:99999/", false, "", "", "", "", "", ""},
      {u"http://h:8x/", false, "", "", "", "", "", ""},
  };
  // ASSERT ends the test at the first wrong return value, because the parts would then mean
  // nothing; the field checks use EXPECT, so every mismatch in a row is reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.url));
    TUrlParts parts;
    ASSERT_EQ(cef_parse_url(c.url, parts), c.ok);
    EXPECT_EQ(U8(parts.scheme), c.scheme);
    EXPECT_EQ(U8(parts.host), c.host);
    EXPECT_EQ(U8(parts.port), c.port);
    EXPECT_EQ(U8(parts.path), c.path);
    EXPECT_EQ(U8(parts.query), c.query);
    EXPECT_EQ(U8(parts.fragment), c.fragment);
  }
}

// User and password come out of the authority and are left out of origin; origin is scheme,
// lowercased host and non-default port with a trailing slash; spec is the whole URL with only the
// host case changed.
TEST_F(ParseUrlTest, UserInfoOriginAndSpec) {
  TUrlParts parts;
  ASSERT_TRUE(cef_parse_url(u"http://u:p@Example.COM:8080/x?q#f", parts));
  EXPECT_EQ(U8(parts.username), "u");
  EXPECT_EQ(U8(parts.password), "p");
  EXPECT_EQ(U8(parts.origin), "http://example.com:8080/");
  EXPECT_EQ(U8(parts.spec), "http://u:p@example.com:8080/x?q#f");
}

// Once vexal is unregistered it parses like about: or data:, with no host and both slashes kept at
// the front of the path.
TEST_F(ParseUrlTest, UnregisteredCustomSchemeKeepsItsSlashesInThePath) {
  CefClearCustomSchemes();
  TUrlParts parts;
  ASSERT_TRUE(cef_parse_url(u"vexal://res/a.html", parts));
  EXPECT_EQ(U8(parts.host), "");
  EXPECT_EQ(U8(parts.path), "//res/a.html");
}

// Lookup ignores letter case, as HTML shows; an empty, slash-containing or unknown extension gives
// an empty type rather than a fallback.
TEST(MimeTypeTest, TableAndUnknown) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"html", "text/html"}, {u"htm", "text/html"}, {u"HTML", "text/html"}, {u"js", "text/javascript"},
      {u"mjs", "text/javascript"}, {u"css", "text/css"}, {u"json", "application/json"}, {u"txt", "text/plain"},
      {u"xml", "text/xml"}, {u"svg", "image/svg+xml"}, {u"png", "image/png"}, {u"jpg", "image/jpeg"},
      {u"jpeg", "image/jpeg"}, {u"gif", "image/gif"}, {u"webp", "image/webp"}, {u"ico", "image/x-icon"},
      {u"wasm", "application/wasm"}, {u"woff", "font/woff"}, {u"woff2", "font/woff2"}, {u"mp4", "video/mp4"},
      {u"mp3", "audio/mpeg"}, {u"pdf", "application/pdf"}, {u"", ""}, {u"old/page", ""}, {u"xyz", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(U8(cef_get_mime_type(ext)), type) << U8(ext);
}

// Base64 pads to a multiple of four characters: one input byte gives two characters plus two '=',
// four bytes give six plus two.
TEST(EncodingTest, Base64AndUriEncodeMakeADataUrlThatDecodesBack) {
  EXPECT_EQ(U8(cef_base64encode("", 0)), "");
  EXPECT_EQ(U8(cef_base64encode("f", 1)), "Zg==");
  EXPECT_EQ(U8(cef_base64encode("foob", 4)), "Zm9vYg==");
  // Non-form encoding escapes +, / and = and turns a space into %20; non-ASCII text is written as
  // percent-escaped UTF-8 bytes. Form mode (true) writes a space as +.
  EXPECT_EQ(U8(cef_uriencode(u"a+b/c=d e", false)), "a%2Bb%2Fc%3Dd%20e");
  EXPECT_EQ(U8(cef_uriencode(u"a b", true)), "a+b");
  EXPECT_EQ(U8(cef_uriencode(u"\u4E2D", false)), "%E4%B8%AD");
  // page holds non-UTF-8 bytes; DataUrlOf base64-encodes them as they are, URI-encodes the base64
  // so + and = become %2B and %3D, and names the charset in the URL instead of converting the
  // bytes.
  const char page[] = "<p>\xCC\xE1\xCA\xBE</p>";
  EXPECT_EQ(U8(TChromium::DataUrlOf(page, sizeof page - 1, u"text/html", u"GB2312")),
            "data:text/html;charset=GB2312;base64,PHA%2BzOHKvjwvcD4%3D");
  // Round trip: URI-decode to bytes, convert to UTF-16 and base64-decode, which must give back
  // exactly the original bytes.
  EXPECT_EQ(cef_base64decode(CefUtf8ToUtf16(CefUriDecodeBytes("PHA%2BzOHKvjwvcD4%3D", false))), page);
}

// Title and text are entity-decoded; the title is trimmed; the text drops head, style, comments,
// tags and scripts, collapses runs of spaces and starts a new line after the h1 and at the br.
// Iframes are found in any letter case with double, single or no quotes; only inline script bodies
// are collected, so the src-only script adds nothing.
TEST(PageTest, TitleTextFramesAndScripts) {
  TCefPageContent page = ParsePage(
      u"<html><head><title> My &amp; Page </title><style>p{color:red}</style></head>"
      u"<body><h1>Hello</h1><p>first   line<br>second &lt;line&gt;</p><!-- hidden -->"
      u"<iframe src=\"a.html\" name='left'></iframe><IFRAME SRC=/b.html></IFRAME>"
      u"<script>native_function('x');</script><script src=\"lib.js\"></script></body></html>",
      u"text/html");
  EXPECT_EQ(U8(page.title), "My & Page");
  EXPECT_EQ(U8(page.text), "Hello\nfirst line\nsecond <line>");
  ASSERT_EQ(page.frames.size(), 2u);
  EXPECT_EQ(U8(page.frames[0].src), "a.html");
  EXPECT_EQ(U8(page.frames[0].name), "left");
  EXPECT_EQ(U8(page.frames[1].src), "/b.html");
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(U8(page.scripts[0]), "native_function('x');");
  // Only HTML is scanned for markup: text/plain keeps the tags as text, and an image type gives no
  // text at all.
  EXPECT_EQ(U8(ParsePage(u"plain <b>text</b>", u"text/plain").text), "plain <b>text</b>");
  EXPECT_EQ(U8(ParsePage(u"\x89PNG", u"image/png").text), "");
}

// An entity decodes only when it is whole (a semicolon within ten characters of its ampersand),
// named among the few known, in their letter case, or numeric below 0x10000 and above zero; any
// other ampersand stays as it is, and decoding never runs twice over its own output.
TEST(PageTest, EntitiesDecodeOnlyWhenWholeAndKnown) {
  struct TEntityCase {
    const char16_t* text;
    const char16_t* decoded;
  };
  // Worked rows: &amp;amp; decodes once, to &amp;. In &#x0000041; the semicolon is ten characters
  // after the ampersand, so it decodes; one more zero puts it at eleven and the entity stays. In
  // &abcdefghijk&lt; the scan restarts at the next ampersand, so &lt; still decodes. &#65535; is
  // the highest value that decodes, &#xD800; gives that lone code unit, and &#x10000; stays as
  // written.
  const TEntityCase cases[] = {
      {u"a &amp; b", u"a & b"},
      {u"&lt;&gt;&quot;&apos;", u"<>\"'"},
      {u"x&nbsp;y", u"x y"},
      {u"&amp;amp; &amp;lt;", u"&amp; &lt;"},
      {u"&AMP; &Lt; &unknown; &; &#; &#x; & x;", u"&AMP; &Lt; &unknown; &; &#; &#x; & x;"},
      {u"a & b &amp", u"a & b &amp"},
      {u"tail &", u"tail &"},
      {u"&&amp;&&", u"&&&&"},
      {u"&a&amp;", u"&a&"},
      {u"&amp &lt;", u"&amp <"},
      {u"&#65;&#x42;&#X43;&#x4e2d;&#20013;", u"ABC\u4E2D\u4E2D"},
      {u"&#0; &#x0; &#65536; &#x10000; &#x110000; &#99999999; &#1a; &#xg1; &#-1;",
       u"&#0; &#x0; &#65536; &#x10000; &#x110000; &#99999999; &#1a; &#xg1; &#-1;"},
      {u"&#65535;&#xD800;", u"\uFFFF\xD800"},
      // At most ten characters from the ampersand to the semicolon.
      {u"&#x0000041; &#x00000041; &#00000065; &#000000065;", u"A &#x00000041; A &#000000065;"},
      {u"&abcdefghijk&lt; &x;&lt; &lt;gt;", u"&abcdefghijk< &x;< <gt;"},
      {u"&amp;&#60;&gt", u"&<&gt"},
  };
  // Each row is wrapped in a paragraph so that only text extraction and decoding act on it; the
  // check compares UTF-16 strings directly, so the lone surrogate row is compared code unit by
  // code unit.
  for (const TEntityCase& c : cases) {
    const ustring text(c.text);
    EXPECT_EQ(ParsePage(u"<p>" + text + u"</p>", u"text/html").text, ustring(c.decoded)) << U8(text);
  }
  // Titles and attribute values decode the same way.
  const TCefPageContent page =
      ParsePage(u"<title>&lt;t&gt; &x</title><iframe src=\"a?b=1&amp;c=2&d\" name='&#65;&'></iframe>", u"text/html");
  EXPECT_EQ(U8(page.title), "<t> &x");
  ASSERT_EQ(page.frames.size(), 1u);
  EXPECT_EQ(U8(page.frames[0].src), "a?b=1&c=2&d");
  EXPECT_EQ(U8(page.frames[0].name), "A&");
}

// A relative reference replaces the last path segment of the base, a root-relative one keeps only
// scheme and host, a protocol-relative one keeps only the scheme, and an absolute URL comes back
// unchanged. The vexal registration is needed for the first two to resolve against a host.
TEST(PageTest, ResolvesFrameUrlsAndDecodesBodies) {
  CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD);
  EXPECT_EQ(U8(CefResolveUrl(u"vexal://res/dir/page.html", u"a.html")), "vexal://res/dir/a.html");
  EXPECT_EQ(U8(CefResolveUrl(u"vexal://res/dir/page.html", u"/b.html")), "vexal://res/b.html");
  EXPECT_EQ(U8(CefResolveUrl(u"http://127.0.0.1:81/x/y", u"//other/z")), "http://other/z");
  EXPECT_EQ(U8(CefResolveUrl(u"vexal://res/p.html", u"data:text/plain,hi")), "data:text/plain,hi");
  CefClearCustomSchemes();
  // A named charset converts the bytes to UTF-8; with no charset, valid UTF-8 passes through
  // unchanged, while bytes that are not valid UTF-8 are still converted and give the same UTF-8 as
  // the first two bytes of the GB2312 case.
  EXPECT_EQ(U8(CefDecodeBody("\xCC\xE1\xCA\xBE", u"GB2312")), "\xE6\x8F\x90\xE7\xA4\xBA");
  EXPECT_EQ(U8(CefDecodeBody("\xE6\x8F\x90", u"")), "\xE6\x8F\x90");
  EXPECT_EQ(U8(CefDecodeBody("\xCC\xE1", u"")), "\xE6\x8F\x90");
}

}  // namespace
