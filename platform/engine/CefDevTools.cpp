/*
 * Serves a small read-only JSON endpoint on the loopback interface. Start binds the port and
 * launches a thread that polls the listening socket, accepts one client at a time and hands it to
 * Serve. Serve reads one HTTP request head, routes GET targets through Answer and replies on a
 * connection it then closes. Answer builds its bodies from the live browsers' frames and the
 * cookie store, formatting values with Quote, Bool and Number. Stop ends the thread before closing
 * the listener.
 */
#include "CefDevTools.h"

#include <ws2tcpip.h>

#include <cstdio>

#include "CefBrowser.h"
#include "CefCookies.h"
#include "CefHttp.h"
#include "CefMiscFunctions.h"

namespace {

// Reading a request head stops once it reaches kMaxRequest bytes; kClientTimeoutMs bounds each
// recv from a client.
constexpr size_t kMaxRequest = 16384;
constexpr DWORD kClientTimeoutMs = 5000;

std::string Quote(const ustring& text) {
  std::string out = "\"";
  for (unsigned char c : CefUtf16ToUtf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// Ten significant digits: a day count such as 45000.123456789 is written as 45000.12346, about
// one-second resolution.
std::string Number(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", d);
  return buf;
}

// One entry per valid frame of every live browser. Frame ids are written as JSON strings, and
// parentId is an empty string for a frame without a parent.
std::string FrameList() {
  std::string out = "[";
  bool first = true;
  for (const auto& browser : ICefBrowser::AllBrowsers())
    for (const auto& frame : browser->GetFrames()) {
      auto parent = frame->GetParent();
      out += first ? "" : ",";
      first = false;
      out += "{\"id\":\"" + std::to_string(frame->GetIdentifier()) + "\"";
      out += ",\"browserId\":" + std::to_string(browser->GetIdentifier());
      out += std::string(",\"type\":") + (frame->IsMain() ? "\"page\"" : "\"iframe\"");
      out += ",\"parentId\":\"" + (parent ? std::to_string(parent->GetIdentifier()) : std::string()) + "\"";
      out += ",\"name\":" + Quote(frame->GetName());
      out += ",\"url\":" + Quote(frame->GetUrl());
      out += ",\"title\":" + Quote(frame->GetPage().title) + "}";
    }
  return out + "]";
}

std::string CookieList() {
  std::string out = "[";
  bool first = true;
  for (const auto& c : CefCookieStoreAll()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"name\":" + Quote(c.name) + ",\"value\":" + Quote(c.value) + ",\"domain\":" + Quote(c.domain) +
           ",\"path\":" + Quote(c.path) + ",\"secure\":" + Bool(c.secure) + ",\"httponly\":" + Bool(c.httponly) +
           ",\"host_only\":" + Bool(c.hostOnly) + ",\"has_expires\":" + Bool(c.has_expires) +
           ",\"expires\":" + Number(c.expires) + ",\"creation\":" + Number(c.creation) +
           ",\"last_access\":" + Number(c.last_access) + ",\"same_site\":" + std::to_string(c.same_site) +
           ",\"priority\":" + std::to_string(c.priority) + "}";
  }
  return out + "]";
}

}  // namespace

std::string TCefDevToolsServer::Answer(const std::string& path, int& status) {
  status = 200;
  // The query is ignored, so "/json/list?x=1" routes like "/json/list".
  std::string p = path.substr(0, path.find('?'));
  if (p == "/json/version")
    return "{\"Browser\":\"PellisorEngine/1.0\",\"Protocol-Version\":\"1.0\",\"User-Agent\":\"PellisorEngine/1.0\"}";
  if (p == "/json/list" || p == "/json") return FrameList();
  if (p == "/json/cookies") return CookieList();
  status = 404;
  return "{\"error\":\"not found\"}";
}

bool TCefDevToolsServer::Start(int port) {
  if (port <= 0 || port > 65535) return false;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return false;
  }
  // Reset before the thread starts, so a Start that follows a Stop gets a running loop again.
  stopping_ = false;
  thread_ = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
  return thread_ != nullptr;
}

void TCefDevToolsServer::Stop() {
  if (!thread_) return;
  stopping_ = true;
  // Returns within about one select period, because the thread checks stopping_ every 100 ms. The
  // listener is closed only after the thread has ended and can no longer select on it.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

DWORD WINAPI TCefDevToolsServer::ThreadMain(void* param) {
  auto* self = static_cast<TCefDevToolsServer*>(param);
  while (!self->stopping_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(self->listener_, &readable);
    timeval wait{0, 100000};  // checks for Stop ten times a second
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(self->listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    // Clients are served one after another on this thread, so a slow client holds back the next
    // ones by up to the receive timeout per recv.
    self->Serve(client);
    closesocket(client);
  }
  return 0;
}

void TCefDevToolsServer::Serve(SOCKET client) {
  DWORD timeout = kClientTimeoutMs;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    int n = recv(client, buffer, sizeof buffer, 0);
    // A connection that closes, fails or times out before the head is complete gets no reply.
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The method is the text before the first space, and the target lies between the first and
  // second spaces: "GET /json HTTP/1.1" gives "/json". A line without two spaces, or any other
  // method, keeps the 405 answer.
  size_t sp1 = request.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  int status = 405;
  std::string body = "{\"error\":\"method not allowed\"}";
  if (sp2 != std::string::npos && request.compare(0, sp1, "GET") == 0)
    body = Answer(request.substr(sp1 + 1, sp2 - sp1 - 1), status);
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Method Not Allowed";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  CefSendAll(client, head + body);
  // Ends the sending side, so the client sees the end of the reply before ThreadMain closes the
  // socket.
  shutdown(client, SD_SEND);
}
