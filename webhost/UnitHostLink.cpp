#include "UnitHostLink.h"

#include <algorithm>
#include <memory>

#include "SysUtils.h"
#include "Threads.h"

namespace {

constexpr auto kEmptyData = MakeAnsiConst("EmptyData");
constexpr int kMaxReadRetries = 20;
constexpr DWORD kRetryPauseMs = 50;
constexpr DWORD kMaxPollPauseMs = 16;
constexpr DWORD kDrainChunk = 64 * 1024;

AnsiString Str(int64_t value) { return IntToStr(value); }

bool IsBroken(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE ||
         error == ERROR_NO_DATA || error == ERROR_OPERATION_ABORTED;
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

// Reads up to count bytes of a message, but only bytes that the pipe already holds: a read left
// waiting on the synchronous handle would hold up every write of the program, and could not be
// stopped while the host stalls. A failed read is retried within a bound (Failed once it runs out).
TSome ReadSome(HANDLE pipe, HANDLE stop, void* buffer, DWORD count, DWORD& got) {
  DWORD pause = 1;
  for (int failures = 0;;) {
    DWORD available = 0;
    got = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (available == 0) {
        // Nothing yet: wait a little longer each time, and see a stop at once.
        if (StopWithin(stop, pause)) return TSome::Stopped;
        pause = std::min(pause * 2, kMaxPollPauseMs);
        continue;
      }
      if (ReadFile(pipe, buffer, std::min(count, available), &got, nullptr) && got > 0) return TSome::Got;
    }
    if (IsBroken(GetLastError())) return TSome::Broken;
    if (++failures > kMaxReadRetries) return TSome::Failed;
    Sleep(kRetryPauseMs);
  }
}

// A header field: 4 bytes; the field stays 0 when nothing could be read.
TSome ReadField(HANDLE pipe, HANDLE stop, int32_t& field) {
  field = 0;
  char bytes[4] = {};
  for (DWORD have = 0, got = 0; have < 4; have += got) {
    const TSome some = ReadSome(pipe, stop, bytes + have, 4 - have, got);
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
  // act as us.
  h.Pipe = CreateFileA(HostPipeName(Suffix).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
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
    DWORD written = 0;
    WriteFile(Pipe, &Cmd, 4, &written, nullptr);
    TraceDebug("写入cmd成功 " + Str(Cmd) + ";" + Str(written));
    written = 0;
    WriteFile(Pipe, &n, 4, &written, nullptr);
    TraceDebug("写入DataLength成功 " + Str(Cmd) + ";" + Str(written));
    if (written == 4) {
      written = 0;
      WriteFile(Pipe, body.c_str(), static_cast<DWORD>(n), &written, nullptr);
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
  // A header field that received nothing stays 0; only a broken pipe or a stop ends the reading.
  if (TSome some = ReadField(Pipe, StopEvent, Cmd); some == TSome::Broken || some == TSome::Stopped)
    return Ended(some);
  TraceDebug("ReadMsg cmd=" + Str(Cmd));
  if (TSome some = ReadField(Pipe, StopEvent, length); some == TSome::Broken || some == TSome::Stopped)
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
          ReadSome(Pipe, StopEvent, chunk.get(), static_cast<DWORD>(std::min<int64_t>(left, kDrainChunk)), got);
      if (some != TSome::Got) return Ended(some);
      left -= got;
    }
    return TReadResult::Delivered;
  }

  AnsiString collected = AnsiString::Allocate(length);
  char* out = collected.Unique();
  for (int32_t received = 0; received < length;) {
    DWORD got = 0;
    const TSome some = ReadSome(Pipe, StopEvent, out + received, static_cast<DWORD>(length - received), got);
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
