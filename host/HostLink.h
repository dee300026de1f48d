// HostLink: the host's side of the link with Pellisor: one duplex named pipe (one instance) and the
// server, client and scheme events, framed messages in both directions, the scheme-request
// answering order (-1, wait for 8, then the scheme event) and a transcript with times.
//
// Threads: the constructor, Send and the waits run on any thread; one reader thread of the link's
// own reads every incoming message and answers scheme requests.
#pragma once

#include <windows.h>

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HostCommands.h"

// What a host needs to answer Pellisor: the percent-encoded "Stream" of a scheme reply, the whole
// reply for an html page, and the Base64 text that names a local file in a vexal URL.
std::string PercentEncode(std::string_view text);
std::string HtmlSchemeReply(std::string_view page);
std::string Base64Encode(std::string_view bytes);

std::string LinkPipeName(const std::string& suffix);
std::string LinkServerEventName(const std::string& suffix);
std::string LinkClientEventName(const std::string& suffix);
std::string LinkSchemeEventName(const std::string& suffix);

// One message of the transcript. Text entries (Cmd unset) are the host's own notes.
struct THostMessage {
  double TimeMs = 0;      // since the transcript began
  bool Outgoing = false;  // host to Pellisor
  int32_t Cmd = 0;
  int32_t DataLength = 0;
  std::string Body;       // 8-bit text as on the pipe
  bool IsNote = false;    // a note of the host's (a window message sent), not a pipe message
};

class TTranscript {
 public:
  TTranscript();
  double Now() const;
  void Add(THostMessage message);
  std::vector<THostMessage> Messages() const;
  // One line per message: time, direction, command, length and the body as UTF-8.
  std::string Text() const;

 private:
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<THostMessage> messages_;
};

// Code page 936 text to UTF-8, for people reading a transcript or trace.
std::string AnsiToUtf8(std::string_view text);

// How the host makes and reads its link; the defaults suit most tests. The others are hosts that
// stay within what the host's side may do but do it in other ways.
struct THostLinkOptions {
  DWORD PipeBuffer = 65536;   // of each direction of the pipe
  bool ReadOnSignal = false;  // one message per client event and only then, never what merely waits
  bool Inheritable = false;   // a child started with inherited handles gets the pipe's server end
};

class THostLink {
 public:
  // Body of the -1 reply for a scheme request's URL; none: the request goes unanswered, as when a
  // host's handler fails.
  using TSchemeAnswer = std::function<std::optional<std::string>(const std::string& url)>;

  // Creates the pipe and the three events; throws std::runtime_error when one exists already or
  // cannot be created.
  THostLink(std::string suffix, TTranscript& transcript, THostLinkOptions options = {});
  ~THostLink();
  THostLink(const THostLink&) = delete;
  THostLink& operator=(const THostLink&) = delete;

  const std::string& Suffix() const { return suffix_; }
  HANDLE SchemeEvent() const { return schemeEvent_; }

  // Writes one message and sets the server event once its header is in the pipe, so that Pellisor
  // takes in bodies larger than the pipe's buffer while they are written. While a scheme request
  // is being answered it first waits (bounded) for that exchange to finish. Throws
  // std::runtime_error on failure, after noting it in the transcript. A message that went out in
  // part closes the link for good (Pellisor's end breaks): every later Send fails at once.
  void Send(int32_t cmd, std::string_view body);
  // The same without the server event, and the event alone: for hosts that signal late or twice.
  void SendUnsignalled(int32_t cmd, std::string_view body);
  void Signal();
  // Bytes as they stand, without framing: a host that writes a message in parts, slowly or not to
  // its end. Noted in the transcript; throws std::runtime_error when the write fails, and leaves
  // the link open either way.
  void SendRaw(std::string_view bytes);

  // Waits for the client to connect, then for the first message with cmd received after the
  // first `skip` messages. Empty when the wait ran out.
  std::optional<THostMessage> WaitFor(int32_t cmd, std::chrono::milliseconds timeout, size_t skip = 0);
  // Waits for the first message received (from index `skip` on) that match accepts.
  std::optional<THostMessage> WaitForMatch(const std::function<bool(const THostMessage&)>& match,
                                           std::chrono::milliseconds timeout, size_t skip = 0);
  // Waits until at least count messages have been received.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout);
  std::vector<THostMessage> Received() const;
  bool Connected() const;
  // Waits until the client has connected (true) or the link has ended or the time run out.
  bool WaitConnected(std::chrono::milliseconds timeout);
  bool Disconnected() const;  // the client has closed its end, or the link is closed
  bool Closed() const;        // a message went out in part and the link was closed
  DWORD Unread() const;       // bytes of Pellisor's that wait in the pipe
  // Wake-ups by the client event, and messages read without a preceding signal.
  int ClientSignals() const;
  int UnsignalledMessages() const;

  void SetSchemeAnswer(TSchemeAnswer answer);
  // Bound of each write of a message (5 s unless set): a reader that takes nothing for this long
  // is stuck.
  void SetWriteTimeout(std::chrono::milliseconds timeout);

 private:
  void ReaderLoop();
  void AnswerLoop();
  bool ReadExact(void* buffer, DWORD count, DWORD timeoutMs);
  bool ReadWaiting(DWORD available, bool signalled);
  void ReadEverythingWaiting();
  void ReadOnePerSignal();
  void WaitForSchemeExchange();
  void WriteMessage(int32_t cmd, std::string_view body, bool signal);
  void WriteFrame(const char (&header)[8], std::string_view body, bool signal, bool& begun);
  void WriteExact(const char* bytes, DWORD count, bool& begun);
  void CloseLink();
  void OnMessage(const THostMessage& message);

  std::string suffix_;
  TTranscript& transcript_;
  THostLinkOptions options_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE serverEvent_ = nullptr;
  HANDLE clientEvent_ = nullptr;
  HANDLE schemeEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  HANDLE readDone_ = nullptr;
  HANDLE writeDone_ = nullptr;

  std::mutex writeMutex_;  // one whole message and its server event at a time
  DWORD writeTimeoutMs_;   // under writeMutex_
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<THostMessage> received_;
  bool connected_ = false;
  bool disconnected_ = false;
  bool closed_ = false;  // by the host, after a message that went out in part; never undone
  int schemeExchanges_ = 0;     // scheme requests being answered, until their acknowledgement
  bool replyInFlight_ = false;  // a reply is written and its acknowledgement has not come
  int clientSignals_ = 0;
  int unsignalled_ = 0;
  TSchemeAnswer schemeAnswer_;
  std::string inbox_;                // reader thread: bytes read, not yet a whole message
  std::deque<std::string> answers_;  // scheme replies for the answer writer, in request order
  bool stopping_ = false;
  std::thread reader_;
  std::thread answerWriter_;  // writes scheme replies, so that the reader keeps reading meanwhile
};
