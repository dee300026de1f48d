/*
 * Lets engine tests wait without stalling the calling thread's windows, share events between
 * threads, and serve or fetch HTTP over loopback. PumpUntil polls a predicate while dispatching
 * messages. TEventRecord guards one list of strings with a mutex so engine callbacks and the test
 * thread can both use it. TTestHttpServer answers connections on its own thread and records each
 * raw request before replying. RawHttpGet is a client that reads until the server closes.
 */
#include "EngineTestSupport.h"

#include <ws2tcpip.h>

#include "CEFWindowParent.h"
#include "CefMiscFunctions.h"
#include "Chromium.h"
#include "Forms.h"

// Each pass sleeps at most 20 ms for input, then dispatches everything queued, so this thread's
// windows keep answering. The unsigned tick subtraction stays right across a GetTickCount wrap. On
// timeout pred is asked once more, so a late change still counts.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return pred();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

void TEventRecord::Add(std::string entry) {
  std::lock_guard lock(lock_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> TEventRecord::Entries() const {
  std::lock_guard lock(lock_);
  return entries_;
}

// rfind from position 0 matches only at the start: "context @renderer" counts "context @renderer
// current" but not "context sub@renderer". An empty prefix counts every entry.
size_t TEventRecord::Count(const std::string& prefix) const {
  std::lock_guard lock(lock_);
  size_t n = 0;
  for (const auto& e : entries_) n += e.rfind(prefix, 0) == 0;
  return n;
}

bool TEventRecord::Has(const std::string& entry) const {
  std::lock_guard lock(lock_);
  for (const auto& e : entries_)
    if (e == entry) return true;
  return false;
}

void TEventRecord::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

std::string U8(const ustring& text) { return CefUtf16ToUtf8(text); }

// The address keeps port 0, so the system picks a free loopback port and getsockname reads it
// back. The thread starts last because Run reads listener_ and port_.
TTestHttpServer::TTestHttpServer(std::function<std::string(const std::string&)> respond) : respond_(std::move(respond)) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 8);
  int len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// Run looks at stop_ between connections, at least every 50 ms while idle. The listener is closed
// only after join, so Run never uses a closed socket.
TTestHttpServer::~TTestHttpServer() {
  stop_ = true;
  thread_.join();
  closesocket(listener_);
  WSACleanup();
}

std::vector<std::string> TTestHttpServer::Requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

void TTestHttpServer::Run() {
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    timeval wait{0, 50000};
    // Winsock ignores the first argument of select; the 50 ms wait lets the loop see stop_ when no
    // client comes.
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    DWORD timeout = 5000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string request;
    char buffer[4096];
    // Reads only up to the blank line ending the headers, or until the client closes, fails or is
    // silent for 5 s; a body is not awaited.
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(lock_);
      requests_.push_back(request);
    }
    std::string reply = respond_(request);
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    // Ending the sending side marks the reply complete, which is what stops a reader such as
    // RawHttpGet.
    shutdown(client, SD_SEND);
    closesocket(client);
  }
}

std::string RawHttpGet(int port, const std::string& path) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  DWORD timeout = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string reply;
  // On a failed connect the reply stays empty; otherwise it collects data until the server closes
  // or 5 s pass without any.
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    int n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  closesocket(s);
  WSACleanup();
  return reply;
}

namespace {
struct TFind {
  const wchar_t* caption;
  HWND found;
};
// Returning FALSE ends EnumWindows at the first visible window of this process whose caption
// matches exactly; captions are cut to 255 characters first.
BOOL CALLBACK FindByCaption(HWND window, LPARAM param) {
  auto* f = reinterpret_cast<TFind*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  if (pid == GetCurrentProcessId() && std::wstring_view(text) == f->caption && IsWindowVisible(window)) {
    f->found = window;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

// Sleeps between 20 ms polls, so unlike PumpUntil it dispatches none of this thread's messages;
// returns null on timeout.
HWND FindProcessWindow(const wchar_t* caption, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    TFind f{caption, nullptr};
    EnumWindows(&FindByCaption, reinterpret_cast<LPARAM>(&f));
    if (f.found || GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return f.found;
    Sleep(20);
  }
}

TTestBrowserForm NewTestBrowserForm() {
  TTestBrowserForm browser{};
  browser.Form = NewForm<TForm>(nullptr);
  browser.Form->SetBorderStyle(bsNone);
  browser.Form->SetClientWidth(640);
  browser.Form->SetClientHeight(480);
  browser.Host = new TCEFWindowParent(browser.Form);
  browser.Host->SetParent(browser.Form);
  browser.Host->SetAlign(alClient);
  // Host and Chromium receive the form as their owner argument.
  browser.Chromium = new TChromium(browser.Form);
  browser.Chromium->DefaultUrl = u"";
  return browser;
}
