/*
 * Implements both ends of the bare link. The echo end runs in a child process and answers each
 * framed message with command CMD_SCHEME_ACK and a 9-byte body. TRawServer owns the named pipe and
 * the two named events. In one trip, the server writes the frame and sets the server event. The
 * echo wakes, drains every whole message, answers, and sets the client event. The server then
 * either reads the answer itself after waiting on that event, or receives it from its reader
 * thread through a mutex-guarded deque and a condition variable. EchoArguments builds the echo's
 * options and RunEcho parses them. WaitForClient must run before any Trip.
 */
#include "RawLink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "HostCommands.h"
#include "HostLink.h"
#include "Threads.h"
#include "UnitHostLink.h"

namespace {

constexpr DWORD kWaitMs = 10000;
// A 16 MiB body goes out as the header followed by 256 pieces of this size.
constexpr DWORD kHostPiece = 64 * 1024;  // what the host writes at a time, as THostLink does
constexpr UINT WM_ECHO_ANSWER = WM_APP + 1;

// Appends the thread's last Windows error code to the message.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// ---- echo end (child process)

struct TEcho {
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  HANDLE ServerEvent = nullptr;
  HANDLE ClientEvent = nullptr;
  TEchoModel Model;
};

// A pipe read may return fewer bytes than asked for, so it loops. A failed read or a zero-byte
// read returns false, which the callers take to mean the server has gone.
bool ReadAll(HANDLE pipe, void* buffer, DWORD count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, p, count, &got, nullptr) || got == 0) return false;
    p += got;
    count -= got;
  }
  return true;
}

// Exactly one WriteFile per call, so SplitWrites appears on the pipe as three separate writes.
void WriteAll(HANDLE pipe, const void* data, DWORD count) {
  DWORD written = 0;
  WriteFile(pipe, data, count, &written, nullptr);
}

// Answers with 8 "EmptyData", as Pellisor acknowledges a -1.
void Answer(const TEcho& echo) {
  static const char kBody[] = "EmptyData";
  // The header is the command, then the length: here {CMD_SCHEME_ACK, 9}, because the terminator
  // is not sent.
  const int32_t header[2] = {CMD_SCHEME_ACK, static_cast<int32_t>(sizeof kBody - 1)};
  // The debug strings go out before the answer, so their cost falls inside the trip.
  for (int i = 0; i < echo.Model.Traces; ++i) OutputDebugStringA("link bench trace");
  if (echo.Model.SplitWrites) {
    WriteAll(echo.Pipe, &header[0], 4);
    WriteAll(echo.Pipe, &header[1], 4);
    WriteAll(echo.Pipe, kBody, sizeof kBody - 1);
  } else {
    // One frame of 8 + 9 = 17 bytes, sent in a single write.
    char frame[8 + sizeof kBody - 1];
    memcpy(frame, header, 8);
    memcpy(frame + 8, kBody, sizeof kBody - 1);
    WriteAll(echo.Pipe, frame, sizeof frame);
  }
  // Set only after the whole answer is written, so a server that reads after its wait finds every
  // byte.
  SetEvent(echo.ClientEvent);
}

// Reads every whole message that waits, on each server signal; returns when the server has gone.
template <class OnMessage>
void ReadLoop(const TEcho& echo, OnMessage onMessage) {
  for (;;) {
    // Resetting before draining means a signal that arrives during the drain wakes the next wait.
    // The one-second timeout lets a broken pipe be noticed even when no signal comes.
    if (WaitForSingleObject(echo.ServerEvent, 1000) == WAIT_OBJECT_0) ResetEvent(echo.ServerEvent);
    for (;;) {
      DWORD available = 0;
      // PeekNamedPipe fails once the server has closed its end, and that ends the echo.
      if (!PeekNamedPipe(echo.Pipe, nullptr, 0, nullptr, &available, nullptr)) return;
      // Only whole headers are read. The body may arrive later, and ReadAll blocks until it does.
      if (available < 8) break;
      int32_t header[2] = {0, 0};
      if (!ReadAll(echo.Pipe, header, 8)) return;
      // Left unfilled, as Pellisor's reader leaves its buffer: the floor does no work of its own.
      const DWORD length = header[1] > 0 ? static_cast<DWORD>(header[1]) : 0;
      // A zero or negative length gives an empty allocation and no body read.
      std::unique_ptr<char[]> body(new char[length]);
      if (length > 0 && !ReadAll(echo.Pipe, body.get(), length)) return;
      body.reset();  // within the trip, so that freeing a large body does not fall on the next row's
      onMessage();
    }
  }
}

// The class library's Synchronize, step for step: an event per call, the library's own wake-up
// event, a message posted to the main thread's window, and a wait for the call to be done.
struct THop {
  // A manual-reset event that the main thread sets once it has written the answer.
  HANDLE Done = nullptr;
};

// Runs on the main thread through DispatchMessageA. The TEcho and THop pointers stay valid because
// the reader thread waits on Done before its hop leaves scope.
LRESULT CALLBACK HopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_ECHO_ANSWER) return DefWindowProcA(window, message, wParam, lParam);
  Answer(*reinterpret_cast<const TEcho*>(wParam));
  SetEvent(reinterpret_cast<THop*>(lParam)->Done);
  return 0;
}

void RunWithMainThreadHop(const TEcho& echo) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = HopWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "LinkBenchHop";
  RegisterClassA(&windowClass);
  // A message-only window: it receives posted messages and is never shown.
  HWND window = CreateWindowExA(0, "LinkBenchHop", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) Fail("CreateWindowEx");
  // Set on every trip only to pay the cost of the wake-up signal; nothing here waits on it.
  HANDLE wakeMain = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DWORD mainThread = GetCurrentThreadId();

  std::thread reader([&] {
    ReadLoop(echo, [&] {
      THop hop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
      SetEvent(wakeMain);
      PostMessageA(window, WM_ECHO_ANSWER, reinterpret_cast<WPARAM>(&echo), reinterpret_cast<LPARAM>(&hop));
      WaitForSingleObject(hop.Done, INFINITE);
      CloseHandle(hop.Done);
    });
    // ReadLoop has returned because the server is gone. WM_QUIT ends the main thread's GetMessageA
    // loop, and the join follows.
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
  });
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  reader.join();
  CloseHandle(wakeMain);
  DestroyWindow(window);
}

// Pellisor's reader and writer on a link opened as Pellisor opens it, in the loop of its reader
// thread (with a stop event that nothing sets); returns when the server has gone.
int RunHostLinkEcho(const std::string& suffix) {
  const THostLinkHandles link = OpenHostLink(suffix.c_str());
  // Exit code 2, as in RunEcho, when any of the three handles is missing.
  if (link.Pipe == INVALID_HANDLE_VALUE || link.ServerEvent == nullptr || link.ClientEvent == nullptr) return 2;
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE waits[] = {link.ServerEvent, stop};
  TCriticalSection writeLock;
  for (;;) {
    // Either handle may end the wait, but only a server signal is reset.
    if (WaitForMultipleObjects(2, waits, FALSE, 1000) == WAIT_OBJECT_0) ResetEvent(link.ServerEvent);
    while (HostHeaderWaiting(link.Pipe)) {
      int32_t cmd = 0;
      AnsiString data;
      // Any result other than Delivered ends the echo with exit code 0.
      if (ReadHostMessage(link.Pipe, cmd, data, stop) != TReadResult::Delivered) return 0;
      data = AnsiString();  // as in ReadLoop
      WriteHostMessage(link.Pipe, link.ClientEvent, writeLock, CMD_SCHEME_ACK, AnsiString());
    }
    // Checked at least once a second, so a closed server ends the loop even when no message
    // arrives.
    if (HostPipeBroken(link.Pipe)) return 0;
  }
}

}  // namespace

// For example, suffix s with SplitWrites and Traces 7 gives --echo s --split --traces 7.
std::vector<std::string> EchoArguments(const std::string& suffix, const TEchoModel& model) {
  std::vector<std::string> args = {"--echo", suffix};
  if (model.SplitWrites) args.push_back("--split");
  if (model.MainThreadHop) args.push_back("--hop");
  if (model.Traces > 0) args.insert(args.end(), {"--traces", std::to_string(model.Traces)});
  if (model.HostLinkReader) args.push_back("--host-link");
  return args;
}

bool IsEchoCommandLine(int argc, char** argv) { return argc >= 3 && std::string(argv[1]) == "--echo"; }

int RunEcho(int argc, char** argv) {
  const std::string suffix = argv[2];
  TEcho echo;
  // Flags may come in any order and unknown ones are ignored; --traces consumes the next argument.
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--split") echo.Model.SplitWrites = true;
    if (arg == "--hop") echo.Model.MainThreadHop = true;
    if (arg == "--traces" && i + 1 < argc) echo.Model.Traces = std::stoi(argv[++i]);
    if (arg == "--host-link") echo.Model.HostLinkReader = true;
  }
  // This path opens its own link, so the handles of echo stay unset.
  if (echo.Model.HostLinkReader) return RunHostLinkEcho(suffix);
  echo.Pipe = CreateFileA(LinkPipeName(suffix).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  echo.ServerEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, LinkServerEventName(suffix).c_str());
  echo.ClientEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, LinkClientEventName(suffix).c_str());
  if (echo.Pipe == INVALID_HANDLE_VALUE || echo.ServerEvent == nullptr || echo.ClientEvent == nullptr) return 2;
  if (echo.Model.MainThreadHop) {
    RunWithMainThreadHop(echo);
  } else {
    ReadLoop(echo, [&] { Answer(echo); });
  }
  return 0;
}

// ---- server end

TRawServer::TRawServer(const std::string& suffix, bool readerThread) : readerThread_(readerThread) {
  // One instance, created with FIRST_PIPE_INSTANCE, so a second server on the same suffix fails
  // here. The pipe has 64 KiB buffers in each direction, and is overlapped so every wait can be
  // bounded.
  pipe_ = CreateNamedPipeA(LinkPipeName(suffix).c_str(),
                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                           65536, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) Fail("CreateNamedPipe " + LinkPipeName(suffix));
  // Manual-reset, initially unsignalled, and named so that the echo end can open them.
  serverEvent_ = CreateEventA(nullptr, TRUE, FALSE, LinkServerEventName(suffix).c_str());
  clientEvent_ = CreateEventA(nullptr, TRUE, FALSE, LinkClientEventName(suffix).c_str());
  // Unnamed events that complete overlapped writes and reads, kept apart so the reader thread's
  // reads and the caller's writes never share one.
  writeDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  readDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE h : {serverEvent_, clientEvent_, writeDone_, readDone_, stopEvent_})
    if (h == nullptr) Fail("CreateEvent");
}

TRawServer::~TRawServer() {
  // Stop is set first so the reader thread leaves its wait and the join returns.
  SetEvent(stopEvent_);
  if (reader_.joinable()) reader_.join();
  CloseHandle(pipe_);
  for (HANDLE h : {serverEvent_, clientEvent_, writeDone_, readDone_, stopEvent_})
    if (h != nullptr) CloseHandle(h);
}

void TRawServer::WaitForClient(DWORD timeoutMs) {
  OVERLAPPED ov{};
  ov.hEvent = readDone_;
  ResetEvent(readDone_);
  // ERROR_PIPE_CONNECTED means the client connected before this call, which counts as success.
  if (!ConnectNamedPipe(pipe_, &ov) && GetLastError() != ERROR_PIPE_CONNECTED) {
    if (GetLastError() != ERROR_IO_PENDING) Fail("ConnectNamedPipe");
    if (WaitForSingleObject(readDone_, timeoutMs) != WAIT_OBJECT_0) {
      // Cancels, then waits for the cancellation to finish, so the stack OVERLAPPED is no longer
      // in use when the function throws.
      CancelIoEx(pipe_, &ov);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
      throw std::runtime_error("the echo end did not connect");
    }
  }
  // The reader thread starts only once a client is connected, because it reads from the pipe.
  if (readerThread_) reader_ = std::thread([this] { ReaderLoop(); });
}

// The handle is overlapped only so that every wait has a bound; a read waits for bytes that the
// client event has announced, so it completes at once.
void TRawServer::Transfer(HANDLE done, bool write, void* buffer, DWORD count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    OVERLAPPED ov{};
    ov.hEvent = done;  // reset by the call itself
    DWORD moved = 0;
    const BOOL ok = write ? WriteFile(pipe_, p, count, nullptr, &ov) : ReadFile(pipe_, p, count, nullptr, &ov);
    if (!ok) {
      if (GetLastError() != ERROR_IO_PENDING) Fail(write ? "WriteFile" : "ReadFile");
      if (WaitForSingleObject(done, kWaitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        // Waits for the cancelled operation to finish before ov leaves scope.
        GetOverlappedResult(pipe_, &ov, &moved, TRUE);
        throw std::runtime_error(write ? "write timed out" : "read timed out");
      }
    }
    // A transfer that moves zero bytes is a failure, so the loop cannot spin without progress.
    if (!GetOverlappedResult(pipe_, &ov, &moved, FALSE) || moved == 0) Fail(write ? "WriteFile" : "ReadFile");
    p += moved;
    count -= moved;
  }
}

int32_t TRawServer::ReadAnswer(HANDLE done) {
  int32_t header[2] = {0, 0};
  Transfer(done, false, header, 8);
  // A zero or negative length means no body. The member is reused, so its capacity carries over
  // between trips.
  answer_.resize(header[1] > 0 ? static_cast<size_t>(header[1]) : 0);
  if (!answer_.empty()) Transfer(done, false, answer_.data(), static_cast<DWORD>(answer_.size()));
  return header[0];
}

// Reader thread: one answer per client signal, as the ping-pong has one message in flight.
void TRawServer::ReaderLoop() {
  HANDLE waits[] = {clientEvent_, stopEvent_};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
    // Reset before reading, so a client signal that arrives after this read starts the next pass.
    ResetEvent(clientEvent_);
    int32_t cmd = 0;
    try {
      cmd = ReadAnswer(readDone_);
    } catch (const std::exception&) {
      return;  // the caller's wait runs out and says so
    }
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(cmd);
    }
    // Trip pops the deque under the same mutex.
    answered_.notify_one();
  }
}

void TRawServer::Write(const void* bytes, DWORD count) {
  Transfer(writeDone_, true, const_cast<void*>(bytes), count);
}

namespace {

double NowUs() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1e6 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Busy, as a host is while it makes the next piece: no sleep, whose length the system would round.
void WorkFor(double us) {
  for (const double end = NowUs() + us; NowUs() < end;) {
  }
}

}  // namespace

int32_t TRawServer::Trip(int32_t cmd, std::string_view body, double pieceWorkUs) {
  const int32_t header[2] = {cmd, static_cast<int32_t>(body.size())};
  // For example, a page-sized body goes out as one write and then the signal. A 16 MiB body goes
  // out as the header, the signal, then 256 writes, so the reader starts while the body is still
  // arriving.
  if (8 + body.size() <= kHostPiece) {
    frame_.resize(8 + body.size());
    memcpy(frame_.data(), header, 8);
    memcpy(frame_.data() + 8, body.data(), body.size());
    Write(frame_.data(), static_cast<DWORD>(frame_.size()));
    SetEvent(serverEvent_);
  } else {
    Write(header, 8);
    SetEvent(serverEvent_);
    for (size_t done = 0; done < body.size(); done += kHostPiece) {
      if (pieceWorkUs > 0) WorkFor(pieceWorkUs);
      Write(body.data() + done, static_cast<DWORD>(std::min<size_t>(kHostPiece, body.size() - done)));
    }
  }

  if (readerThread_) {
    std::unique_lock lock(mutex_);
    // The predicate wait also covers an answer queued before the wait began, and spurious wakeups.
    if (!answered_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !answers_.empty(); }))
      throw std::runtime_error("no answer");
    const int32_t answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // Without a reader thread, the caller waits, resets the event, and reads the answer on its own
  // thread.
  if (WaitForSingleObject(clientEvent_, kWaitMs) != WAIT_OBJECT_0) throw std::runtime_error("no answer");
  ResetEvent(clientEvent_);
  return ReadAnswer(readDone_);
}
