// CefPage: what the engine takes from a loaded page. This is the one place where a page's text is
// read; the frame that commits a load (CefBrowser.cpp, ICefFrame::CommitLoad) calls ParsePage and
// then acts on the result in this order: title and text to the browser's window, iframes to
// sub-frames, scripts to the script runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CefTypes.h"

struct TCefPageFrame {
  ustring src;   // as written in the element (resolve it with CefResolveUrl)
  ustring name;  // the element's name attribute, or empty
};

struct TCefPageContent {
  ustring title;                      // text of the first title element
  ustring text;                       // the visible text: tags stripped, blanks collapsed, one line per block
  std::vector<TCefPageFrame> frames;  // iframe elements in document order
  std::vector<ustring> scripts;       // contents of script elements without src, in document order
};

// Decodes body by charset (any letter case: utf-8, gb2312, gbk, gb18030, ...); an empty or unknown
// charset means UTF-8 when the bytes are valid UTF-8, code page 936 otherwise.
ustring CefDecodeBody(std::string_view body, const ustring& charset);

// Parses text of mimeType: HTML for text/html and application/xhtml+xml, the text itself for other
// text/ types and JSON and script types, nothing for anything else.
TCefPageContent ParsePage(const ustring& text, const ustring& mimeType);

// Resolves reference against the URL base: absolute URLs stay, "//host/..." takes base's scheme,
// "/path" base's origin, anything else base's directory.
ustring CefResolveUrl(const ustring& base, const ustring& reference);
