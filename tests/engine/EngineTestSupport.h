// Helpers of the engine tests: bounded waits that keep the calling thread's windows answering, a
// thread-safe event record, and a loopback HTTP server that records what it receives.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CefTypes.h"

// Handles the thread's messages until pred holds or timeoutMs ran out; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

class TEventRecord {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  size_t Count(const std::string& prefix) const;
  bool Has(const std::string& entry) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

std::string U8(const ustring& text);

// Serves each connection with the reply that Respond gives for the raw request.
class TTestHttpServer {
 public:
  explicit TTestHttpServer(std::function<std::string(const std::string& request)> respond);
  ~TTestHttpServer();
  int Port() const { return port_; }
  std::vector<std::string> Requests() const;

 private:
  void Run();
  std::function<std::string(const std::string&)> respond_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A GET of path on 127.0.0.1:port; the whole reply, or empty when nothing answers.
std::string RawHttpGet(int port, const std::string& path);

class TForm;
class TCEFWindowParent;
class TChromium;

// A borderless 640x480 form, not yet shown, holding a browser host (alClient) and a TChromium
// with no default URL and no browser yet; the caller frees Form, which owns the other two.
struct TTestBrowserForm {
  TForm* Form;
  TCEFWindowParent* Host;
  TChromium* Chromium;
};
TTestBrowserForm NewTestBrowserForm();

// Finds a top-level window of the process with that caption within timeoutMs.
HWND FindProcessWindow(const wchar_t* caption, int timeoutMs);
