// HostLinkWriter: the one thread that writes Pellisor's messages to the host. The host reads a
// message only once it is whole and signalled, so a message larger than the pipe holds waits for
// a host that may never read it; no thread that owns a window (the main thread, the engine's UI
// thread) may wait for that. Callers hand whole messages over and go on; they go out in the order
// given, each followed by the client event, as WriteHostMessage writes them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>  // std::lock_guard

#include "AnsiString.h"
#include "Threads.h"
#include "UnitHostLink.h"

class THostLinkWriter final : public TThread {
 public:
  // Bodies waiting to be written, at most: a message beyond this is dropped (and traced) while
  // others wait, since the host takes nothing meanwhile. One message is always taken.
  static constexpr int64_t kMaxWaitingBytes = 64 * 1024 * 1024;
  // At the end, how long a host may take nothing before what is left is cut short.
  static constexpr DWORD kFinishStallMs = 1000;

  // HostEnd: signalled once the host's process has ended (none: not watched); a write that waits
  // then is cut short.
  THostLinkWriter(HANDLE Pipe, HANDLE ClientEvent, HANDLE HostEnd);
  ~THostLinkWriter() override;

  // Any thread: hands one message over and returns at once. Reports nothing; after a message that
  // went out in part nothing more is written on the pipe, and later messages are dropped.
  void Post(int32_t Cmd, const AnsiString& Text);
  // Main thread, at the end: the host gets what waits for as long as it keeps taking messages;
  // then a pending write is cut short and the thread ends. Returns once it has ended.
  void Finish() noexcept;

 protected:
  void Execute() override;

 private:
  struct TWaiting {
    int32_t Cmd;
    AnsiString Text;
  };
  // Writer thread: drops what still waits, tracing each message.
  void DropWaiting(const char* Why);

  const HANDLE FPipe;
  const HANDLE FClientEvent;
  const HANDLE FHostEnd;
  HANDLE FStop;  // manual: cut a pending write short and end
  TCriticalSection FWriteLock;
  // The system's slim lock and condition variable: they wake the writer without a round trip to the
  // system for each message, as an event or the thread library's condition variable would take.
  struct TSlimLock {
    SRWLOCK Lock = SRWLOCK_INIT;
    void lock() noexcept { AcquireSRWLockExclusive(&Lock); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&Lock); }
  };
  TSlimLock FLock;                              // the fields below
  CONDITION_VARIABLE FWake = CONDITION_VARIABLE_INIT;  // a message waits, or the writer is to finish or stop
  bool FStopping = false;
  std::deque<TWaiting> FWaiting;
  int64_t FWaitingBytes = 0;
  uint64_t FWritten = 0;   // messages written so far
  bool FFinishing = false;
  bool FEnded = false;     // nothing more goes out: the thread has ended or a message was cut short
};
