#include "HostLink.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr DWORD kWriteTimeoutMs = 5000;
constexpr DWORD kWritePiece = 64 * 1024;
constexpr DWORD kBodyTimeoutMs = 5000;  // rest of a message whose header has arrived
constexpr auto kSchemeExchangeTimeout = std::chrono::seconds(10);
constexpr int32_t kMaxBody = 64 * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

HANDLE MakeEvent(const std::string& name) {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (h == nullptr) Fail("CreateEvent " + name);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    SetLastError(ERROR_ALREADY_EXISTS);
    Fail("event exists already: " + name);
  }
  return h;
}

void CloseIf(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

std::string EscapeHtmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The URL is the requesting page's to choose: it is shown as text, never read as markup.
std::string DefaultSchemeAnswer(const std::string& url) {
  const std::string page = "<html><head><title>HostSim</title></head><body><p>HostSim page for " +
                           EscapeHtmlText(url) + "</p></body></html>";
  return HtmlSchemeReply(page);
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HtmlSchemeReply(std::string_view page) {
  return "{\"MimeType\":\"html\",\"StatusText\":\"OK\",\"Status\":\"200\",\"Stream\":\"" + PercentEncode(page) +
         "\"}";
}

std::string Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string LinkPipeName(const std::string& suffix) { return "\\\\.\\pipe\\tarnwel\\webrecord\\" + suffix; }
std::string LinkServerEventName(const std::string& suffix) { return "Global\\TarnwelEvent" + suffix + "server"; }
std::string LinkClientEventName(const std::string& suffix) { return "Global\\TarnwelEvent" + suffix + "client"; }
std::string LinkSchemeEventName(const std::string& suffix) { return "Global\\TarnwelEventScheme" + suffix; }

std::string AnsiToUtf8(std::string_view text) {
  if (text.empty()) return {};
  int wide = MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), n, nullptr, nullptr);
  return out;
}

// ---- transcript

TTranscript::TTranscript() : start_(std::chrono::steady_clock::now()) {}

double TTranscript::Now() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void TTranscript::Add(THostMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::vector<THostMessage> TTranscript::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::string TTranscript::Text() const {
  std::string out;
  for (const THostMessage& m : Messages()) {
    char head[96];
    if (m.IsNote) {
      std::snprintf(head, sizeof head, "%9.1f ms  host: ", m.TimeMs);
      out += head + m.Body + "\n";
      continue;
    }
    std::snprintf(head, sizeof head, "%9.1f ms  %s  cmd %3d  len %6d  ", m.TimeMs,
                  m.Outgoing ? "host -> Pellisor" : "Pellisor -> host", static_cast<int>(m.Cmd),
                  static_cast<int>(m.DataLength));
    out += head;
    out += AnsiToUtf8(m.Body.size() > 300 ? m.Body.substr(0, 300) + "..." : m.Body);
    out += '\n';
  }
  return out;
}

// ---- link

THostLink::THostLink(std::string suffix, TTranscript& transcript, THostLinkOptions options)
    : suffix_(std::move(suffix)),
      transcript_(transcript),
      options_(options),
      writeTimeoutMs_(kWriteTimeoutMs),
      schemeAnswer_(DefaultSchemeAnswer) {
  // First instance only: nobody else may have made a pipe of this name before us.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe_ = CreateNamedPipeA(LinkPipeName(suffix_).c_str(),
                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           options_.PipeBuffer, options_.PipeBuffer, 0, options_.Inheritable ? &inherit : nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) Fail("CreateNamedPipe " + LinkPipeName(suffix_));
  try {
    serverEvent_ = MakeEvent(LinkServerEventName(suffix_));
    clientEvent_ = MakeEvent(LinkClientEventName(suffix_));
    schemeEvent_ = MakeEvent(LinkSchemeEventName(suffix_));
  } catch (...) {
    CloseIf(serverEvent_);
    CloseIf(clientEvent_);
    CloseIf(schemeEvent_);
    CloseHandle(pipe_);
    throw;
  }
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  readDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  writeDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  reader_ = std::thread([this] { ReaderLoop(); });
  answerWriter_ = std::thread([this] { AnswerLoop(); });
}

THostLink::~THostLink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  SetEvent(stopEvent_);
  if (answerWriter_.joinable()) answerWriter_.join();
  if (reader_.joinable()) reader_.join();
  CloseHandle(pipe_);
  CloseIf(serverEvent_);
  CloseIf(clientEvent_);
  CloseIf(schemeEvent_);
  CloseIf(stopEvent_);
  CloseIf(readDone_);
  CloseIf(writeDone_);
}

void THostLink::SetSchemeAnswer(TSchemeAnswer answer) {
  std::lock_guard lock(mutex_);
  schemeAnswer_ = std::move(answer);
}

void THostLink::SetWriteTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(writeMutex_);
  writeTimeoutMs_ = static_cast<DWORD>(timeout.count());
}

bool THostLink::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool THostLink::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return connected_ || disconnected_; });
  return connected_;
}

bool THostLink::Disconnected() const {
  std::lock_guard lock(mutex_);
  return disconnected_;
}

bool THostLink::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

DWORD THostLink::Unread() const {
  DWORD available = 0;
  PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
  return available;
}

int THostLink::ClientSignals() const {
  std::lock_guard lock(mutex_);
  return clientSignals_;
}

int THostLink::UnsignalledMessages() const {
  std::lock_guard lock(mutex_);
  return unsignalled_;
}

std::vector<THostMessage> THostLink::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::optional<THostMessage> THostLink::WaitFor(int32_t cmd, std::chrono::milliseconds timeout, size_t skip) {
  std::unique_lock lock(mutex_);
  std::optional<THostMessage> found;
  changed_.wait_for(lock, timeout, [&] {
    for (size_t i = skip; i < received_.size(); ++i)
      if (received_[i].Cmd == cmd) {
        found = received_[i];
        return true;
      }
    return disconnected_;
  });
  return found;
}

std::optional<THostMessage> THostLink::WaitForMatch(const std::function<bool(const THostMessage&)>& match,
                                                    std::chrono::milliseconds timeout, size_t skip) {
  std::unique_lock lock(mutex_);
  std::optional<THostMessage> found;
  changed_.wait_for(lock, timeout, [&] {
    for (size_t i = skip; i < received_.size(); ++i)
      if (match(received_[i])) {
        found = received_[i];
        return true;
      }
    return disconnected_;
  });
  return found;
}

bool THostLink::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count || disconnected_; }) &&
         received_.size() >= count;
}

void THostLink::Send(int32_t cmd, std::string_view body) {
  WaitForSchemeExchange();
  WriteMessage(cmd, body, true);
}

void THostLink::SendUnsignalled(int32_t cmd, std::string_view body) {
  WaitForSchemeExchange();
  WriteMessage(cmd, body, false);
}

void THostLink::Signal() { SetEvent(serverEvent_); }

void THostLink::WaitForSchemeExchange() {
  // The host writes nothing while a scheme request waits for its acknowledgement.
  std::unique_lock lock(mutex_);
  // A closed link ends the wait: no acknowledgement can come, and the write fails at once.
  if (!changed_.wait_for(lock, kSchemeExchangeTimeout, [&] { return schemeExchanges_ == 0 || closed_; }))
    throw std::runtime_error("scheme exchange did not finish");
}

void THostLink::WriteMessage(int32_t cmd, std::string_view body, bool signal) {
  if (body.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("message too large");
  const int32_t length = static_cast<int32_t>(body.size());
  char header[8];
  memcpy(header, &cmd, 4);
  memcpy(header + 4, &length, 4);

  std::lock_guard writeLock(writeMutex_);
  bool begun = false;  // from here on part of the message may be in the pipe
  try {
    if (Closed()) throw std::runtime_error("the link is closed: an earlier message went out in part");
    transcript_.Add({transcript_.Now(), true, cmd, length, std::string(body)});
    WriteFrame(header, body, signal, begun);
  } catch (const std::exception& e) {
    transcript_.Add({transcript_.Now(), true, 0, 0,
                     "(send of cmd " + std::to_string(cmd) + " failed: " + e.what() + ")", true});
    // Pellisor would read the next message's bytes as the rest of this one.
    if (begun) CloseLink();
    throw;
  }
}

void THostLink::SendRaw(std::string_view bytes) {
  std::lock_guard writeLock(writeMutex_);
  transcript_.Add({transcript_.Now(), true, 0, 0, "(" + std::to_string(bytes.size()) + " bytes without framing)", true});
  bool begun = false;
  WriteExact(bytes.data(), static_cast<DWORD>(bytes.size()), begun);
}

// Runs with writeMutex_ held.
void THostLink::WriteFrame(const char (&header)[8], std::string_view body, bool signal, bool& begun) {
  if (body.size() + 8 <= kWritePiece) {
    // Fits the pipe's buffer: one write, then the signal, as a host writes.
    std::string frame(header, 8);
    frame.append(body);
    WriteExact(frame.data(), static_cast<DWORD>(frame.size()), begun);
    if (signal) SetEvent(serverEvent_);
    return;
  }
  // Pellisor reads once signalled and only when a whole header waits; a body beyond the pipe's
  // buffer can only go out while it reads.
  WriteExact(header, 8, begun);
  if (signal) SetEvent(serverEvent_);
  for (size_t done = 0; done < body.size(); done += kWritePiece)
    WriteExact(body.data() + done, static_cast<DWORD>(std::min<size_t>(kWritePiece, body.size() - done)), begun);
}

// Runs with writeMutex_ held. Disconnecting rather than closing the handle breaks Pellisor's end
// and drops what waits unread, while the handle stays valid for the reader thread, whose next
// read or peek then fails.
void THostLink::CloseLink() {
  DisconnectNamedPipe(pipe_);
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    disconnected_ = true;
  }
  changed_.notify_all();
  transcript_.Add({transcript_.Now(), true, 0, 0, "(link closed: a message went out in part)", true});
}

// Sets begun once the pipe has taken the write.
void THostLink::WriteExact(const char* bytes, DWORD count, bool& begun) {
  OVERLAPPED ov{};
  ov.hEvent = writeDone_;  // reset by the call itself
  DWORD written = 0;
  if (!WriteFile(pipe_, bytes, count, nullptr, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) Fail("WriteFile to the pipe");  // refused: none of it went out
    begun = true;
    HANDLE waits[] = {writeDone_, stopEvent_};
    if (WaitForMultipleObjects(2, waits, FALSE, writeTimeoutMs_) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &ov);
      GetOverlappedResult(pipe_, &ov, &written, TRUE);
      throw std::runtime_error("write to the pipe timed out");
    }
  }
  begun = true;
  if (!GetOverlappedResult(pipe_, &ov, &written, FALSE) || written != count) Fail("WriteFile to the pipe");
}

bool THostLink::ReadExact(void* buffer, DWORD count, DWORD timeoutMs) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    OVERLAPPED ov{};
    ov.hEvent = readDone_;  // reset by the call itself
    DWORD got = 0;
    if (!ReadFile(pipe_, p, count, nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      HANDLE waits[] = {readDone_, stopEvent_};
      if (WaitForMultipleObjects(2, waits, FALSE, timeoutMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        GetOverlappedResult(pipe_, &ov, &got, TRUE);
        return false;
      }
    }
    if (!GetOverlappedResult(pipe_, &ov, &got, FALSE) || got == 0) return false;
    p += got;
    count -= got;
  }
  return true;
}

bool THostLink::ReadWaiting(DWORD available, bool signalled) {
  // Everything that waits in one read; a message whose header is whole is then read to its end.
  const size_t had = inbox_.size();
  inbox_.resize(had + available);
  if (!ReadExact(inbox_.data() + had, available, kBodyTimeoutMs)) return false;
  size_t at = 0;
  while (inbox_.size() - at >= 8) {
    int32_t header[2];
    memcpy(header, inbox_.data() + at, 8);
    if (header[1] > kMaxBody) return false;
    const size_t length = header[1] > 0 ? static_cast<size_t>(header[1]) : 0;
    const size_t have = inbox_.size() - at - 8;
    if (have < length) {
      inbox_.resize(inbox_.size() + (length - have));
      if (!ReadExact(inbox_.data() + inbox_.size() - (length - have), static_cast<DWORD>(length - have),
                     kBodyTimeoutMs))
        return false;
    }
    THostMessage message{transcript_.Now(), false, header[0], header[1], inbox_.substr(at + 8, length)};
    at += 8 + length;
    transcript_.Add(message);
    {
      std::lock_guard lock(mutex_);
      if (!signalled) ++unsignalled_;
    }
    OnMessage(message);
  }
  inbox_.erase(0, at);  // a header not yet whole waits for the next wake-up
  return true;
}

// Reader thread: scheme requests are answered by the answer writer, so that commands 2, 9 and 10
// that arrive between a request and its acknowledgement, or while a long reply is written, are
// read as they come.
void THostLink::OnMessage(const THostMessage& message) {
  TSchemeAnswer answer;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(message);
    if (message.Cmd == CMD_SCHEME_ACK && replyInFlight_) {
      replyInFlight_ = false;
      --schemeExchanges_;
      SetEvent(schemeEvent_);
    }
    if (message.Cmd == CMD_SCHEME_REQUEST && schemeAnswer_) {
      answer = schemeAnswer_;
      ++schemeExchanges_;  // from here on the host's own messages wait for the exchange
    }
  }
  changed_.notify_all();
  if (!answer) return;
  std::optional<std::string> reply = answer(message.Body);
  {
    std::lock_guard lock(mutex_);
    if (reply)
      answers_.push_back(std::move(*reply));
    else
      --schemeExchanges_;
  }
  changed_.notify_all();
}

// Answer writer thread.
void THostLink::AnswerLoop() {
  for (;;) {
    std::string reply;
    {
      std::unique_lock lock(mutex_);
      // One exchange at a time: nothing of the host's between a reply and its scheme event.
      changed_.wait(lock, [&] { return stopping_ || (!answers_.empty() && !replyInFlight_); });
      if (stopping_) return;
      reply = std::move(answers_.front());
      answers_.pop_front();
      replyInFlight_ = true;
    }
    try {
      WriteMessage(CMD_SCHEME_REPLY, reply, true);
    } catch (const std::exception&) {
      // Noted in the transcript; no acknowledgement will come for it.
      std::lock_guard lock(mutex_);
      replyInFlight_ = false;
      --schemeExchanges_;
    }
    changed_.notify_all();
  }
}

void THostLink::ReaderLoop() {
  // Wait for the client to connect.
  OVERLAPPED ov{};
  ov.hEvent = readDone_;
  ResetEvent(readDone_);
  bool connected = ConnectNamedPipe(pipe_, &ov) != 0;
  if (!connected) {
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      HANDLE waits[] = {readDone_, stopEvent_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        DWORD ignored = 0;
        GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
        return;
      }
      DWORD ignored = 0;
      connected = GetOverlappedResult(pipe_, &ov, &ignored, FALSE) != 0;
    }
  }
  {
    std::lock_guard lock(mutex_);
    connected_ = connected;
    if (!connected) disconnected_ = true;
  }
  changed_.notify_all();
  if (!connected) return;

  if (options_.ReadOnSignal)
    ReadOnePerSignal();
  else
    ReadEverythingWaiting();
  {
    std::lock_guard lock(mutex_);
    disconnected_ = true;
  }
  changed_.notify_all();
}

// Reader thread: on each client signal, read every message that is waiting; a short poll also
// picks up bytes that came without a signal, so that nothing stays unread. Returns once the client
// has gone or the link stops.
void THostLink::ReadEverythingWaiting() {
  for (;;) {
    HANDLE waits[] = {clientEvent_, stopEvent_};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 100);
    if (woke == WAIT_OBJECT_0 + 1) return;
    bool signalled = woke == WAIT_OBJECT_0;
    if (signalled) {
      ResetEvent(clientEvent_);
      std::lock_guard lock(mutex_);
      ++clientSignals_;
    }
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return;  // the client has gone
    if (available > 0 && !ReadWaiting(available, signalled)) return;
  }
}

// Reader thread: waits for the client event, resets it and reads one message, to its end, as the
// host's side of the link is described; what waits unsignalled stays in the pipe.
void THostLink::ReadOnePerSignal() {
  for (;;) {
    HANDLE waits[] = {clientEvent_, stopEvent_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
    ResetEvent(clientEvent_);
    {
      std::lock_guard lock(mutex_);
      ++clientSignals_;
    }
    int32_t header[2];
    if (!ReadExact(header, 8, INFINITE)) return;
    if (header[1] > kMaxBody) return;
    std::string body(header[1] > 0 ? static_cast<size_t>(header[1]) : 0, '\0');
    if (!body.empty() && !ReadExact(body.data(), static_cast<DWORD>(body.size()), INFINITE)) return;
    THostMessage message{transcript_.Now(), false, header[0], header[1], std::move(body)};
    transcript_.Add(message);
    OnMessage(message);
  }
}
