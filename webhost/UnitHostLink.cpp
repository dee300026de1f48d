#include "UnitHostLink.h"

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

// Reads up to count bytes; retried after a failure that is not a broken pipe, within a bound.
// Returns the bytes read (> 0), or 0 when the pipe is broken or the retries ran out.
DWORD ReadSome(HANDLE pipe, void* buffer, DWORD count) {
  for (int attempt = 0; attempt <= kMaxReadRetries; ++attempt) {
    DWORD got = 0;
    if (ReadFile(pipe, buffer, count, &got, nullptr) && got > 0) return got;
    if (IsBroken(GetLastError())) return 0;
    Sleep(kRetryPauseMs);
  }
  return 0;
}

// A header field: 4 bytes, the field stays 0 when nothing could be read.
bool ReadField(HANDLE pipe, int32_t& field) {
  field = 0;
  char bytes[4] = {};
  DWORD have = 0;
  while (have < 4) {
    DWORD got = ReadSome(pipe, bytes + have, 4 - have);
    if (got == 0) return false;
    have += got;
  }
  memcpy(&field, bytes, 4);
  return true;
}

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

TReadResult ReadHostMessage(HANDLE Pipe, int32_t& Cmd, AnsiString& Data) {
  Cmd = 0;
  Data = AnsiString();
  int32_t length = 0;
  // A header field that received nothing stays 0; only a broken pipe stops the reader.
  if (!ReadField(Pipe, Cmd) && IsBroken(GetLastError())) return TReadResult::Broken;
  TraceDebug("ReadMsg cmd=" + Str(Cmd));
  if (!ReadField(Pipe, length) && IsBroken(GetLastError())) return TReadResult::Broken;
  TraceDebug("ReadMsg DataLength=" + Str(length));
  if (length <= 0) return TReadResult::Delivered;

  if (length > kMaxHostDataLength) {
    // Read off and delivered without its body: the host still waits for what the command asks.
    TraceDebug("ReadMsg DataLength>" + Str(kMaxHostDataLength) + ", body dropped");
    auto chunk = std::make_unique<char[]>(kDrainChunk);
    for (int64_t left = length; left > 0;) {
      DWORD got = ReadSome(Pipe, chunk.get(), static_cast<DWORD>(std::min<int64_t>(left, kDrainChunk)));
      if (got == 0) return TReadResult::Broken;
      left -= got;
    }
    return TReadResult::Delivered;
  }

  AnsiString collected = AnsiString::Allocate(length);
  char* out = collected.Unique();
  int32_t received = 0;
  while (received < length) {
    DWORD got = ReadSome(Pipe, out + received, static_cast<DWORD>(length - received));
    if (got == 0) return TReadResult::Broken;  // the rest will not come: the message is dropped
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
