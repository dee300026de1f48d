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

// Waits ms, or less when stop is set: true then.
bool StopWithin(HANDLE stop, DWORD ms) {
  if (stop == nullptr) {
    Sleep(ms);
    return false;
  }
  return WaitForSingleObject(stop, ms) == WAIT_OBJECT_0;
}

// One read of up to count bytes on the overlapped pipe; it ends as soon as any bytes are there.
// While it waits, writes on the handle go on (a synchronous handle would hold them up), and a stop
// cancels it. False when it failed or was stopped (GetLastError tells why; stopped tells a stop).
bool ReadOnce(HANDLE pipe, HANDLE done, HANDLE stop, void* buffer, DWORD count, DWORD& got, bool& stopped) {
  OVERLAPPED ov{};
  ov.hEvent = done;  // reset by ReadFile
  got = 0;
  stopped = false;
  if (!ReadFile(pipe, buffer, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return false;
  // The stop first, so that it wins over bytes that keep coming.
  HANDLE waits[] = {stop, ov.hEvent};
  const DWORD handles = stop != nullptr ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(handles, waits + 2 - handles, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0 + handles - 1) return GetOverlappedResult(pipe, &ov, &got, FALSE) != FALSE;
  stopped = handles == 2 && woke == WAIT_OBJECT_0;
  CancelIoEx(pipe, &ov);
  // The buffer and ov are the read's until it has ended, cancelled or done; its bytes are dropped.
  GetOverlappedResult(pipe, &ov, &got, TRUE);
  got = 0;
  SetLastError(ERROR_OPERATION_ABORTED);
  return false;
}

// Reads up to count bytes of a message, taking them as they arrive. A failed read is retried
// within a bound (Failed once it runs out).
TSome ReadSome(HANDLE pipe, HANDLE done, HANDLE stop, void* buffer, DWORD count, DWORD& got) {
  for (int failures = 0;;) {
    bool stopped = false;
    if (ReadOnce(pipe, done, stop, buffer, count, got, stopped)) {
      if (got > 0) return TSome::Got;
    } else if (stopped) {
      return TSome::Stopped;
    } else if (IsBroken(GetLastError())) {
      return TSome::Broken;
    }
    if (++failures > kMaxReadRetries) return TSome::Failed;
    if (StopWithin(stop, kRetryPauseMs)) return TSome::Stopped;
  }
}

// Writes count bytes and waits until they are written; the count the system reports for the
// write, 0 when it failed.
DWORD WriteOnce(HANDLE pipe, HANDLE done, const void* bytes, DWORD count) {
  OVERLAPPED ov{};
  ov.hEvent = done;  // reset by WriteFile
  DWORD written = 0;
  if (!WriteFile(pipe, bytes, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return 0;
  return GetOverlappedResult(pipe, &ov, &written, TRUE) ? written : 0;
}

// A header field: 4 bytes; the field stays 0 when nothing could be read.
TSome ReadField(HANDLE pipe, HANDLE done, HANDLE stop, int32_t& field) {
  field = 0;
  char bytes[4] = {};
  for (DWORD have = 0, got = 0; have < 4; have += got) {
    const TSome some = ReadSome(pipe, done, stop, bytes + have, 4 - have, got);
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

void WriteHostMessage(HANDLE Pipe, HANDLE ClientEvent, TCriticalSection& WriteLock, int32_t Cmd,
                      const AnsiString& Text) {
  const AnsiString body = Text.IsEmpty() ? AnsiString(kEmptyData) : Text;
  const int32_t n = body.Length();
  TraceDebug("开始写操作 " + Str(Cmd) + ";" + Str(n));
  if (Pipe == INVALID_HANDLE_VALUE) return;

  TCriticalSection::Guard guard(WriteLock);
  try {
    const TIoDoneEvent done = NewIoDoneEvent();
    DWORD written = WriteOnce(Pipe, done.get(), &Cmd, 4);
    TraceDebug("写入cmd成功 " + Str(Cmd) + ";" + Str(written));
    written = WriteOnce(Pipe, done.get(), &n, 4);
    TraceDebug("写入DataLength成功 " + Str(Cmd) + ";" + Str(written));
    if (written == 4) {
      written = WriteOnce(Pipe, done.get(), body.c_str(), static_cast<DWORD>(n));
      TraceDebug("写入MSG成功 " + Str(Cmd) + ";" + Str(n) + ";" + Str(written));
    }
  } catch (const Exception& e) {
    TraceDebug("写入操作异常" + e.Message());
  } catch (const std::exception& e) {
    TraceDebug(AnsiString("写入操作异常") + e.what());
  }
  TraceDebug("写入操作完成" + Str(Cmd) + ";" + body);
  SetEvent(ClientEvent);
}

TReadResult ReadHostMessage(HANDLE Pipe, int32_t& Cmd, AnsiString& Data, HANDLE StopEvent) {
  Cmd = 0;
  Data = AnsiString();
  int32_t length = 0;
  const TIoDoneEvent done = NewIoDoneEvent();
  // A header field that received nothing stays 0; only a broken pipe or a stop ends the reading.
  if (TSome some = ReadField(Pipe, done.get(), StopEvent, Cmd); some == TSome::Broken || some == TSome::Stopped)
    return Ended(some);
  TraceDebug("ReadMsg cmd=" + Str(Cmd));
  if (TSome some = ReadField(Pipe, done.get(), StopEvent, length); some == TSome::Broken || some == TSome::Stopped)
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
          ReadSome(Pipe, done.get(), StopEvent, chunk.get(), static_cast<DWORD>(std::min<int64_t>(left, kDrainChunk)), got);
      if (some != TSome::Got) return Ended(some);
      left -= got;
    }
    return TReadResult::Delivered;
  }

  AnsiString collected = AnsiString::Allocate(length);
  char* out = collected.Unique();
  for (int32_t received = 0; received < length;) {
    DWORD got = 0;
    const TSome some = ReadSome(Pipe, done.get(), StopEvent, out + received, static_cast<DWORD>(length - received), got);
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
