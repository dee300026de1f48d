// LoopbackHttp: a tiny HTTP/1.1 client and server on 127.0.0.1, for reading Pellisor's debugging
// endpoint and for serving pages with chosen status codes to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct THttpReply {
  int Status = 0;    // 0: no answer
  std::string Body;
};

// GET path from 127.0.0.1:port; every step bounded by timeoutMs.
THttpReply HttpGet(int port, const std::string& path, int timeoutMs = 5000);

// A port that was free a moment ago.
int FreeLoopbackPort();

// Answers each GET on its own thread with the status and HTML body that Respond gives for the path.
class TLoopbackHttpServer {
 public:
  using TRespond = std::function<THttpReply(const std::string& path)>;
  explicit TLoopbackHttpServer(TRespond respond);
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  int Port() const { return port_; }

 private:
  void Serve();

  TRespond respond_;
  uintptr_t listener_ = ~uintptr_t{0};  // a SOCKET
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
