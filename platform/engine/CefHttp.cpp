/*
 * Fetches an http URL from a loopback host over a plain Winsock TCP connection, one request per
 * connection. CefHttpFetch checks the host with LoopbackAddress, opens a TSocket with send and
 * receive timeouts, and sends the text BuildRequest makes. That text combines the request's
 * method, headers and post bytes with the cookie store's matching cookies and the shared
 * Accept-Language value. The response is read until the peer closes, an error occurs, the size
 * bound is passed, or BodyComplete sees a full Content-Length body. ParseResponse then splits
 * status line, headers and body, undoing chunked encoding with DecodeChunked, and each failure
 * becomes a CefFailure with a network error code.
 */
#include "CefHttp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "CefCookies.h"
#include "CefMiscFunctions.h"
#include "CefRequest.h"

namespace {

// Applied to both SO_RCVTIMEO and SO_SNDTIMEO, so a silent peer makes recv or send fail with
// WSAETIMEDOUT after 15 seconds.
constexpr DWORD kReceiveTimeoutMs = 15000;
// 256 shifted left by 20 is 256 MiB; a response that grows past this while being read fails with
// ERR_INVALID_RESPONSE.
constexpr size_t kMaxResponse = 256u << 20;

std::mutex gAcceptLanguageLock;
std::string gAcceptLanguage;

// Returns a copy taken under the lock, so BuildRequest can use it while another thread sets a new
// value.
std::string AcceptLanguage() {
  std::lock_guard lock(gAcceptLanguageLock);
  return gAcceptLanguage;
}

bool LoopbackAddress(const ustring& host, in_addr& addr) {
  if (host == u"localhost") {
    addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  std::string ascii = CefUtf16ToUtf8(host);
  if (inet_pton(AF_INET, ascii.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

// Owns one TCP socket and closes it on destruction, so every early return in CefHttpFetch releases
// it; a failed socket() call shows as INVALID_SOCKET through get().
class TSocket {
 public:
  TSocket() : s_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~TSocket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Concatenates the bytes of every post data element in order; a request without post data gives an
// empty string, and each chunk is shrunk to the count GetBytes reports.
std::string RequestBytes(const ICefRequestRef& request) {
  std::string body;
  if (auto post = request->GetPostData())
    for (const auto& e : post->GetElements()) {
      std::string chunk(e->GetBytesCount(), '\0');
      chunk.resize(e->GetBytes(chunk.size(), chunk.data()));
      body += chunk;
    }
  return body;
}

// Writes the request line, then a Host header carrying any non-default port, then the caller's
// headers except Host, Content-Length and Connection, which this function writes itself.
// User-Agent, Accept-Language and Cookie are added only when the caller gave none, and Connection:
// close makes the server end the response by closing.
std::string BuildRequest(const TUrlParts& parts, const ICefRequestRef& request, const std::string& body) {
  std::string out = CefUtf16ToUtf8(request->GetMethod()) + " " + CefUtf16ToUtf8(parts.path) +
                    (parts.query.empty() ? "" : "?" + CefUtf16ToUtf8(parts.query)) + " HTTP/1.1\r\n";
  out += "Host: " + CefUtf16ToUtf8(parts.host) + (parts.port.empty() ? "" : ":" + CefUtf16ToUtf8(parts.port)) + "\r\n";
  auto headers = ICefStringMultimap::New();
  request->GetHeaderMap(headers);
  for (const auto& [key, value] : headers->Entries()) {
    if (CefSameHeaderName(key, u"Host") || CefSameHeaderName(key, u"Content-Length") ||
        CefSameHeaderName(key, u"Connection"))
      continue;
    out += CefUtf16ToUtf8(key) + ": " + CefUtf16ToUtf8(value) + "\r\n";
  }
  if (headers->FindCount(u"User-Agent") == 0) out += "User-Agent: PellisorEngine/1.0\r\n";
  std::string languages = AcceptLanguage();
  if (headers->FindCount(u"Accept-Language") == 0 && !languages.empty())
    out += "Accept-Language: " + languages + "\r\n";
  ustring url;
  // The cookie store is matched against the URL rebuilt from parts, which carries no user name or
  // password.
  cef_create_url(parts, url);
  std::string cookies;
  for (const auto& c : CefCookieStoreMatching(url))
    cookies += (cookies.empty() ? "" : "; ") + CefUtf16ToUtf8(c.name) + "=" + CefUtf16ToUtf8(c.value);
  if (!cookies.empty() && headers->FindCount(u"Cookie") == 0) out += "Cookie: " + cookies + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

// Reads a hex size line and copies that many bytes, then skips the CRLF after the chunk; e.g.
// "5\r\nhello\r\n0\r\n\r\n" yields "hello" with ok true. A missing size line or a chunk running
// past the data returns what was decoded so far with ok false, and strtoul stops at the first
// non-hex character, so chunk extensions are ignored.
std::string DecodeChunked(const std::string& data, bool& ok) {
  std::string out;
  size_t i = 0;
  ok = false;
  for (;;) {
    size_t eol = data.find("\r\n", i);
    if (eol == std::string::npos) return out;
    size_t size = std::strtoul(data.substr(i, eol - i).c_str(), nullptr, 16);
    i = eol + 2;
    if (size == 0) {
      ok = true;
      return out;
    }
    if (i + size > data.size()) return out;
    out.append(data, i, size);
    i += size + 2;
  }
}

// Needs raw to start with HTTP/ and to contain the blank line ending the head. Status is the
// number after the first space and must lie in 100..999, and the text after the second space
// becomes statusText. Each later head line with a colon is stored in order, duplicates kept, with
// leading spaces stripped from the value; lines without a colon are skipped.
bool ParseResponse(const std::string& raw, TCefLoadResult& result) {
  size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) return false;
  std::string head = raw.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  size_t sp = statusLine.find(' ');
  if (sp == std::string::npos) return false;
  result.status = std::atoi(statusLine.c_str() + sp + 1);
  size_t sp2 = statusLine.find(' ', sp + 1);
  result.statusText = sp2 == std::string::npos ? ustring() : CefUtf8ToUtf16(statusLine.substr(sp2 + 1));
  if (result.status < 100 || result.status > 999) return false;
  bool chunked = false;
  long long contentLength = -1;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    ustring key = CefUtf8ToUtf16(line.substr(0, colon));
    result.headers.emplace_back(key, CefUtf8ToUtf16(value));
    // A later Content-Type header overwrites the mimeType and charset an earlier one set.
    if (CefSameHeaderName(key, u"Content-Type")) CefSplitContentType(CefUtf8ToUtf16(value), result.mimeType, result.charset);
    if (CefSameHeaderName(key, u"Transfer-Encoding") && value.find("chunked") != std::string::npos) chunked = true;
    if (CefSameHeaderName(key, u"Content-Length")) contentLength = std::atoll(value.c_str());
  }
  // The body is everything after the head; chunked decoding wins over Content-Length, and
  // Content-Length only truncates a longer body, while a shorter one is kept as it is.
  result.body = raw.substr(headEnd + 4);
  if (chunked) {
    bool ok;
    result.body = DecodeChunked(result.body, ok);
  } else if (contentLength >= 0 && static_cast<size_t>(contentLength) < result.body.size()) {
    result.body.resize(static_cast<size_t>(contentLength));
  }
  return true;
}

// True once the headers and as many body bytes as Content-Length gives have arrived.
bool BodyComplete(const std::string& raw) {
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::string head = raw.substr(0, headEnd);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The head copy was lowercased so names match in any case; the pattern begins with CRLF so only
  // a name at a line start counts, and 17 is the length of "\r\ncontent-length:". Without
  // Content-Length, or with any Transfer-Encoding, this stays false and reading goes on until the
  // peer closes.
  size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos || head.find("\r\ntransfer-encoding:") != std::string::npos) return false;
  long long length = std::atoll(head.c_str() + at + 17);
  return length >= 0 && raw.size() - headEnd - 4 >= static_cast<size_t>(length);
}

}  // namespace

// Stored as UTF-8; an empty value makes BuildRequest add no Accept-Language header.
void CefHttpSetAcceptLanguage(const ustring& languages) {
  std::lock_guard lock(gAcceptLanguageLock);
  gAcceptLanguage = CefUtf16ToUtf8(languages);
}

// send may accept fewer bytes than asked, so this loops from the offset reached; a return of zero
// or SOCKET_ERROR ends it with false.
bool CefSendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Requests Winsock 2.2, which must be initialised before any socket here is created.
bool CefSocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void CefSocketsCleanup() { WSACleanup(); }

TCefLoadResult CefHttpFetch(const TUrlParts& parts, const ICefRequestRef& request) {
  ustring url;
  cef_create_url(parts, url);
  in_addr addr{};
  // Only http on a loopback host is served; every other scheme or host is reported as an
  // unresolved name.
  if (parts.scheme != u"http" || !LoopbackAddress(parts.host, addr)) return CefFailure(ERR_NAME_NOT_RESOLVED, url);
  TSocket sock;
  if (sock.get() == INVALID_SOCKET) return CefFailure(ERR_FAILED, url);
  DWORD timeout = kReceiveTimeoutMs;
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = addr;
  // An empty port means 80; cef_parse_url clears a port equal to the http default, so an explicit
  // :80 also arrives empty.
  target.sin_port = htons(static_cast<u_short>(parts.port.empty() ? 80 : std::stoi(CefUtf16ToUtf8(parts.port))));
  // connect blocks; a timeout maps to ERR_TIMED_OUT and every other failure to
  // ERR_CONNECTION_REFUSED.
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
    return CefFailure(WSAGetLastError() == WSAETIMEDOUT ? ERR_TIMED_OUT : ERR_CONNECTION_REFUSED, url);
  if (!CefSendAll(sock.get(), BuildRequest(parts, request, RequestBytes(request))))
    return CefFailure(ERR_CONNECTION_RESET, url);

  std::string raw;
  char buffer[16384];
  for (;;) {
    int n = recv(sock.get(), buffer, sizeof buffer, 0);
    // Zero means the server closed its side, the normal end of a response sent after Connection:
    // close.
    if (n == 0) break;
    if (n < 0) {
      int err = WSAGetLastError();
      if (err == WSAETIMEDOUT) return CefFailure(ERR_TIMED_OUT, url);
      // An error after some bytes arrived keeps those bytes and still tries to parse them.
      if (raw.empty()) return CefFailure(ERR_CONNECTION_RESET, url);
      break;
    }
    raw.append(buffer, static_cast<size_t>(n));
    if (raw.size() > kMaxResponse) return CefFailure(ERR_INVALID_RESPONSE, url);
    if (BodyComplete(raw)) break;  // a server that keeps the connection open
  }
  if (raw.empty()) return CefFailure(ERR_EMPTY_RESPONSE, url);
  TCefLoadResult result;
  result.url = url;
  if (!ParseResponse(raw, result)) return CefFailure(ERR_INVALID_RESPONSE, url);
  return result;
}
