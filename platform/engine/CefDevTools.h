// CefDevTools: the engine's debugging endpoint, an HTTP server on 127.0.0.1 only. It answers
//   GET /json/version   the engine's name and protocol version
//   GET /json/list      one entry per frame of every browser: id, browser id, type (page or
//                       iframe), parent id, name, URL and title
//   GET /json/cookies   the cookie store, every field of every cookie
// with JSON in UTF-8; any other path gets 404, any other method 405. Its own thread accepts and
// answers one connection at a time.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <string>

class TCefDevToolsServer {
 public:
  TCefDevToolsServer() = default;
  TCefDevToolsServer(const TCefDevToolsServer&) = delete;
  TCefDevToolsServer& operator=(const TCefDevToolsServer&) = delete;
  ~TCefDevToolsServer() { Stop(); }

  // False when the port cannot be opened.
  bool Start(int port);
  void Stop();

  // The body that a GET of path gets, and its status; exposed for the server thread.
  static std::string Answer(const std::string& path, int& status);

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Serve(SOCKET client);

  SOCKET listener_ = INVALID_SOCKET;
  HANDLE thread_ = nullptr;
  std::atomic<bool> stopping_{false};
};
