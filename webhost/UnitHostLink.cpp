#include "UnitHostLink.h"

#include <algorithm>
#include <memory>

#include "SysUtils.h"
#include "Threads.h"

namespace {

constexpr auto kEmptyData = MakeAnsiConst("EmptyData");
constexpr int kMaxReadRetries = 20;
constexpr DWORD kRetryPauseMs = 50;
constexpr DWORD kDrainChunk = 64 * 1024;

AnsiString Str(int64_t value) { return IntToStr(value); }

bool IsBroken(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE ||
         error == ERROR_NO_DATA || error == ERROR_OPERATION_ABORTED;
}

struct TCloseHandle {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
// Signals the end of a read or write on the pipe. One serves a whole message: its reads (or its
// writes) come one after the other, each waited for to its end. Not one per thread: an event kept
// by a thread_local left Pellisor hanging at its end now and then under Wine.
using TIoDoneEvent = std::unique_ptr<void, TCloseHandle>;

TIoDoneEvent NewIoDoneEvent() {
  TIoDoneEvent event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event) throw Exception("Cannot create an event for the host link");
  return event;
}

enum class TSome { Got, Failed, Broken, Stopped };

enum class TWoke { Done, Stopped, HostEnded };

// Waits until done is set or one of ends is; the stop first, so that it wins over bytes that keep
// coming. A wait that fails counts as the host's end: nothing more can be awaited.
TWoke WaitFor(HANDLE done, const THostLinkEnds& ends, DWORD ms = INFINITE) {
  HANDLE waits[3];
  TWoke kinds[3];
  DWORD count = 0;
  if (ends.Stop != nullptr) waits[count] = ends.Stop, kinds[count++] = TWoke::Stopped;
  if (ends.HostEnd != nullptr) waits[count] = ends.HostEnd, kinds[count++] = TWoke::HostEnded;
  if (done != nullptr) waits[count] = done, kinds[count++] = TWoke::Done;
  if (count == 0) {
    Sleep(ms);
    return TWoke::Done;
  }
  const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, ms);
  if (woke == WAIT_TIMEOUT) return TWoke::Done;
  return woke < WAIT_OBJECT_0 + count ? kinds[woke - WAIT_OBJECT_0] : TWoke::HostEnded;
}

// One read of up to count bytes on the overlapped pipe; it ends as soon as any bytes are there.
// While it waits, writes on the handle go on (a synchronous handle would hold them up), and a stop
// or the host's end cancels it. False when it failed or was cut short (GetLastError tells why;
// stopped tells a stop).
bool ReadOnce(HANDLE pipe, HANDLE done, const THostLinkEnds& ends, void* buffer, DWORD count, DWORD& got,
              bool& stopped) {
  OVERLAPPED ov{};
  ov.hEvent = done;  // reset by ReadFile
  got = 0;
  stopped = false;
  if (!ReadFile(pipe, buffer, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return false;
  const TWoke woke = WaitFor(ov.hEvent, ends);
  if (woke == TWoke::Done) return GetOverlappedResult(pipe, &ov, &got, FALSE) != FALSE;
  stopped = woke == TWoke::Stopped;
  CancelIoEx(pipe, &ov);
  // The buffer and ov are the read's until it has ended, cancelled or done; its bytes are dropped.
  GetOverlappedResult(pipe, &ov, &got, TRUE);
  got = 0;
  SetLastError(stopped ? ERROR_OPERATION_ABORTED : ERROR_BROKEN_PIPE);
  return false;
}

// Reads up to count bytes of a message, taking them as they arrive. A failed read is retried
// within a bound (Failed once it runs out).
TSome ReadSome(HANDLE pipe, HANDLE done, const THostLinkEnds& ends, void* buffer, DWORD count, DWORD& got) {
  for (int failures = 0;;) {
    bool stopped = false;
    if (ReadOnce(pipe, done, ends, buffer, count, got, stopped)) {
      if (got > 0) return TSome::Got;
    } else if (stopped) {
      return TSome::Stopped;
    } else if (IsBroken(GetLastError())) {
      return TSome::Broken;
    }
    if (++failures > kMaxReadRetries) return TSome::Failed;
    switch (WaitFor(nullptr, ends, kRetryPauseMs)) {
      case TWoke::Stopped:
        return TSome::Stopped;
      case TWoke::HostEnded:
        return TSome::Broken;
      case TWoke::Done:
        break;
    }
  }
}

// Writes count bytes and waits until they are written or one of ends cuts the write short; the
// count the system reports for the write, 0 when it failed or was cut short.
DWORD WriteOnce(HANDLE pipe, HANDLE done, const THostLinkEnds& ends, const void* bytes, DWORD count) {
  OVERLAPPED ov{};
  ov.hEvent = done;  // reset by WriteFile
  DWORD written = 0;
  if (!WriteFile(pipe, bytes, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return 0;
  if (WaitFor(ov.hEvent, ends) != TWoke::Done) CancelIoEx(pipe, &ov);
  // The bytes and ov are the write's until it has ended, cancelled or done.
  return GetOverlappedResult(pipe, &ov, &written, TRUE) ? written : 0;
}

// A header field: 4 bytes; the field stays 0 when nothing could be read.
TSome ReadField(HANDLE pipe, HANDLE done, const THostLinkEnds& ends, int32_t& field) {
  field = 0;
  char bytes[4] = {};
  for (DWORD have = 0, got = 0; have < 4; have += got) {
    const TSome some = ReadSome(pipe, done, ends, bytes + have, 4 - have, got);
    if (some != TSome::Got) return some;
  }
  memcpy(&field, bytes, 4);
  return TSome::Got;
}

// What a failure part-way through a message means for the reader.
TReadResult Ended(TSome some) { return some == TSome::Stopped ? TReadResult::Stopped : TReadResult::Broken; }

}  // namespace

AnsiString HostPipeName(const AnsiString& Suffix) { return "\\\\.\\pipe\\tarnwel\\webrecord\\" + Suffix; }
AnsiString HostServerEventName(const AnsiString& Suffix) { return "Global\\TarnwelEvent" + Suffix + "server"; }
AnsiString HostClientEventName(const AnsiString& Suffix) { return "Global\\TarnwelEvent" + Suffix + "client"; }
AnsiString HostSchemeEventName(const AnsiString& Suffix) { return "Global\\TarnwelEventScheme" + Suffix; }

void TraceDebug(const AnsiString& Text) { OutputDebugStringA(Text.c_str()); }

THostLinkHandles OpenHostLink(const AnsiString& Suffix) {
  THostLinkHandles h;
  // SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: the host may learn who we are, but cannot
  // act as us. Overlapped, so that the reader can wait for a body together with its stop event
  // while the program's writes go on: the system carries out reads and writes on a synchronous
  // handle one after the other.
  h.Pipe = CreateFileA(HostPipeName(Suffix).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h.Pipe == INVALID_HANDLE_VALUE) TraceDebug("连接命名管道失败！");

  h.ServerEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, HostServerEventName(Suffix).c_str());
  if (h.ServerEvent == nullptr) TraceDebug("打开父进程事件失败！");
  h.ClientEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, HostClientEventName(Suffix).c_str());
  if (h.ClientEvent == nullptr) TraceDebug("PellisorFormCreate打开父进程事件失败！");
  h.SchemeEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, HostSchemeEventName(Suffix).c_str());
  if (h.SchemeEvent == nullptr) TraceDebug("创建子进程命名事件失败 ");
  TraceDebug("Scheme事件handle： " + Str(reinterpret_cast<uintptr_t>(h.SchemeEvent)));
  return h;
}

AnsiString HostMessageBody(const AnsiString& Text) { return Text.IsEmpty() ? AnsiString(kEmptyData) : Text; }

void DropHostMessage(int32_t Cmd, const AnsiString& Text, const char* Why) {
  TraceDebug("开始写操作 " + Str(Cmd) + ";" + Str(HostMessageBody(Text).Length()));
  TraceDebug(AnsiString("写入操作异常") + Why);
}

bool WriteHostMessage(HANDLE Pipe, HANDLE ClientEvent, TCriticalSection& WriteLock, int32_t Cmd,
                      const AnsiString& Text, const THostLinkEnds& Ends) {
  const AnsiString body = HostMessageBody(Text);
  const int32_t n = body.Length();
  TraceDebug("开始写操作 " + Str(Cmd) + ";" + Str(n));
  if (Pipe == INVALID_HANDLE_VALUE) return false;

  TCriticalSection::Guard guard(WriteLock);
  int64_t sent = 0;  // bytes of the message that the pipe took
  try {
    const TIoDoneEvent done = NewIoDoneEvent();
    DWORD written = WriteOnce(Pipe, done.get(), Ends, &Cmd, 4);
    TraceDebug("写入cmd成功 " + Str(Cmd) + ";" + Str(written));
    sent += written;
    written = WriteOnce(Pipe, done.get(), Ends, &n, 4);
    TraceDebug("写入DataLength成功 " + Str(Cmd) + ";" + Str(written));
    sent += written;
    if (written == 4) {
      written = WriteOnce(Pipe, done.get(), Ends, body.c_str(), static_cast<DWORD>(n));
      TraceDebug("写入MSG成功 " + Str(Cmd) + ";" + Str(n) + ";" + Str(written));
      sent += written;
    }
  } catch (const Exception& e) {
    TraceDebug("写入操作异常" + e.Message());
  } catch (const std::exception& e) {
    TraceDebug(AnsiString("写入操作异常") + e.what());
  }
  TraceDebug("写入操作完成" + Str(Cmd) + ";" + body);
  SetEvent(ClientEvent);
  return sent == 0 || sent == kHostHeaderSize + n;
}

TReadResult ReadHostMessage(HANDLE Pipe, int32_t& Cmd, AnsiString& Data, HANDLE StopEvent, HANDLE HostEnd) {
  Cmd = 0;
  Data = AnsiString();
  int32_t length = 0;
  const TIoDoneEvent done = NewIoDoneEvent();
  const THostLinkEnds ends{StopEvent, HostEnd};
  // A header field that received nothing stays 0; only a broken pipe or a stop ends the reading.
  if (TSome some = ReadField(Pipe, done.get(), ends, Cmd); some == TSome::Broken || some == TSome::Stopped)
    return Ended(some);
  TraceDebug("ReadMsg cmd=" + Str(Cmd));
  if (TSome some = ReadField(Pipe, done.get(), ends, length); some == TSome::Broken || some == TSome::Stopped)
    return Ended(some);
  TraceDebug("ReadMsg DataLength=" + Str(length));
  if (length <= 0) return TReadResult::Delivered;

  if (length > kMaxHostDataLength) {
    // Read off and delivered without its body: the host still waits for what the command asks.
    TraceDebug("ReadMsg DataLength>" + Str(kMaxHostDataLength) + ", body dropped");
    auto chunk = std::make_unique<char[]>(kDrainChunk);
    for (int64_t left = length; left > 0;) {
      DWORD got = 0;
      const TSome some =
          ReadSome(Pipe, done.get(), ends, chunk.get(), static_cast<DWORD>(std::min<int64_t>(left, kDrainChunk)), got);
      if (some != TSome::Got) return Ended(some);
      left -= got;
    }
    return TReadResult::Delivered;
  }

  AnsiString collected = AnsiString::Allocate(length);
  char* out = collected.Unique();
  for (int32_t received = 0; received < length;) {
    DWORD got = 0;
    const TSome some = ReadSome(Pipe, done.get(), ends, out + received, static_cast<DWORD>(length - received), got);
    if (some != TSome::Got) return Ended(some);  // the rest will not come: the message is dropped
    received += static_cast<int32_t>(got);
  }
  Data = std::move(collected);
  return TReadResult::Delivered;
}

bool HostHeaderWaiting(HANDLE Pipe) {
  DWORD available = 0;
  return Pipe != INVALID_HANDLE_VALUE && PeekNamedPipe(Pipe, nullptr, 0, nullptr, &available, nullptr) &&
         available >= kHostHeaderSize;
}

bool HostPipeBroken(HANDLE Pipe) {
  DWORD available = 0;
  return Pipe != INVALID_HANDLE_VALUE && !PeekNamedPipe(Pipe, nullptr, 0, nullptr, &available, nullptr) &&
         IsBroken(GetLastError());
}
