#include <winsock2.h>

#include "LoopbackHttp.h"

#include <stdexcept>

namespace {

struct TWinsock {
  TWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TWinsock() { WSACleanup(); }
};

// The static is built on the first call only, so WSAStartup runs once per process and WSACleanup
// runs at exit.
void EnsureWinsock() { static TWinsock winsock; }

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

// Bounds each recv and send on the socket to timeoutMs, so a silent peer ends a read with an error
// instead of blocking forever.
void SetTimeouts(SOCKET s, int timeoutMs) {
  DWORD t = static_cast<DWORD>(timeoutMs);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

// Only the status codes used here get their usual reason phrase; any other code goes out with the
// word Status.
const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

THttpReply HttpGet(int port, const std::string& path, int timeoutMs) {
  EnsureWinsock();
  THttpReply reply;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // A socket that cannot be made gives the empty reply, with Status 0.
  if (s == INVALID_SOCKET) return reply;
  SetTimeouts(s, timeoutMs);
  sockaddr_in addr = Loopback(port);
  std::string raw;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    // Reads until the peer closes (recv gives 0), an error occurs or a timeout expires.
    // Connection: close makes the server end the stream after one reply.
    for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<size_t>(n));
  }
  closesocket(s);
  // The code starts at offset 9: in "HTTP/1.1 404 Not Found" that is the 4, so atoi gives 404. A
  // reply that does not start with HTTP/1. keeps Status 0.
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) reply.Status = std::atoi(raw.c_str() + 9);
  const size_t bodyStart = raw.find("\r\n\r\n");
  // The body is everything after the first blank line; Content-Length is not consulted.
  if (bodyStart != std::string::npos) reply.Body = raw.substr(bodyStart + 4);
  return reply;
}

// Binding port 0 lets the system pick a free port. The socket is closed again, so another program
// may take the port before the caller binds it.
int FreeLoopbackPort() {
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = Loopback(0);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    int size = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  closesocket(s);
  return port;
}

TLoopbackHttpServer::TLoopbackHttpServer(TRespond respond) : respond_(std::move(respond)) {
  EnsureWinsock();
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = Loopback(0);
  if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0)
    throw std::runtime_error("cannot open a loopback HTTP server");
  // With port 0 bound, getsockname tells which port the system gave.
  int size = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  // Set before the listener is closed, so the serving loop, woken by the failing accept, sees it
  // and ends before the join.
  stopping_ = true;
  closesocket(listener_);  // ends the accept
  if (thread_.joinable()) thread_.join();
}

void TLoopbackHttpServer::Serve() {
  while (!stopping_) {
    SOCKET client = accept(listener_, nullptr, nullptr);
    // A failed accept ends the thread, and that includes the one caused by closing the listener.
    if (client == INVALID_SOCKET) return;
    SetTimeouts(client, 5000);
    std::string request;
    char buffer[4096];
    // Reads only up to the end of the headers; a request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string path = "/";
    const size_t space = request.find(' ');
    // The path is the text between the first and second space, so "GET /a?b HTTP/1.1" gives
    // "/a?b". Without a second space the rest of the request is taken; without any space the path
    // stays "/".
    if (space != std::string::npos) path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    const THttpReply reply = respond_(path);
    const std::string response = "HTTP/1.1 " + std::to_string(reply.Status) + " " + ReasonOf(reply.Status) +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(reply.Body.size()) + "\r\nConnection: close\r\n\r\n" + reply.Body;
    send(client, response.data(), static_cast<int>(response.size()), 0);
    // Shutting down the send side before closing lets the client's recv see the end of the stream
    // after the whole reply.
    shutdown(client, SD_SEND);
    closesocket(client);
  }
}
