// CefMiscFunctions: the engine's free functions for URLs, MIME types and encodings, plus the
// text conversions that the engine uses internally. Every function here may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "CefTypes.h"

// Parses url into its ten parts. For a standard scheme (http, https, ws, wss, ftp, file and every
// custom scheme registered as standard) the scheme and the host are lower-cased, the host comes
// without its port, a default port is dropped, the path starts with "/" and keeps its case and its
// escapes, the query comes without "?" and the fragment without "#". Other schemes keep everything
// after the ":" as their path. False for text that is no URL (no scheme, a standard URL without a
// host, a bad port); parts is then left empty.
bool cef_parse_url(const ustring& url, TUrlParts& parts);
// The URL made of parts: scheme, host, port, path, query and fragment.
bool cef_create_url(const TUrlParts& parts, ustring& url);

// The MIME type for a file extension (without the dot, any letter case); empty when unknown.
ustring cef_get_mime_type(const ustring& extension);

// Base64 with "+", "/" and "=" fill.
ustring cef_base64encode(const void* data, size_t dataSize);
// Skips characters outside the alphabet; stops at the first "=".
std::string cef_base64decode(const ustring& data);

// Escapes every byte of the UTF-8 form of text except letters, digits and -_.!~*'(); a blank
// becomes "+" when usePlus is set, otherwise "%20".
ustring cef_uriencode(const ustring& text, bool usePlus);
// Undoes "%XX" escapes (malformed ones stay as they are); "+" becomes a blank when convertPlus is set.
std::string CefUriDecodeBytes(std::string_view text, bool convertPlus);

// True for http, https, ws, wss, ftp, file and the custom schemes registered as standard.
bool CefIsStandardScheme(const ustring& scheme);
// Called by the scheme registrar while the engine starts.
void CefAddCustomSchemeOptions(const ustring& scheme, int options);
void CefClearCustomSchemes();

// Text conversions at the engine's edges.
std::string CefUtf16ToUtf8(const ustring& text);
ustring CefUtf8ToUtf16(std::string_view bytes);
// Bytes in code page cp (936, 65001, ...) to UTF-16, replacing what cannot be decoded.
ustring CefBytesToUtf16(std::string_view bytes, unsigned codePage);
std::string CefUtf16ToCodePage(const ustring& text, unsigned codePage);
ustring CefAsciiToUtf16(std::string_view ascii);
ustring CefLowerAscii(ustring text);
