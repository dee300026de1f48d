/*
 * Queues host messages from any thread and writes them in order on one writer thread. Post appends
 * to a deque bounded by body bytes, under the slim lock, and wakes the writer. Execute copies the
 * front, writes it without the lock, then pops and counts it. Finish lets the queue drain while
 * the host keeps taking messages, then signals FStop. Whatever is left is dropped with a trace.
 */
#include "HostLinkWriter.h"

namespace {

constexpr char kCutShort[] = "a message before it went out in part: nothing more is written";
constexpr char kHostTakesNothing[] = "the host takes no messages and too many wait: dropped";

}  // namespace

THostLinkWriter::THostLinkWriter(HANDLE Pipe, HANDLE ClientEvent, HANDLE HostEnd)
    : FPipe(Pipe), FClientEvent(ClientEvent), FHostEnd(HostEnd), FStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (FStop == nullptr) throw Exception("Cannot create an event for the host link");
  Start();
}

THostLinkWriter::~THostLinkWriter() {
  Finish();
  CloseHandle(FStop);
}

void THostLinkWriter::Post(int32_t Cmd, const AnsiString& Text) {
  // Without a pipe nothing waits: only the start of the write is traced.
  if (FPipe == INVALID_HANDLE_VALUE) {
    WriteHostMessage(FPipe, FClientEvent, FWriteLock, Cmd, Text);
    return;
  }
  // The body size counts against kMaxWaitingBytes. A message being written stays counted until
  // Execute pops it.
  const int64_t size = HostMessageBody(Text).Length();
  const char* why = kCutShort;
  {
    std::lock_guard lock(FLock);
    if (!FEnded) {
      // Past this point, a refusal can only mean the byte bound; an ended writer keeps kCutShort.
      why = kHostTakesNothing;
      // An empty queue takes a message of any size, so one oversized message still goes out. With
      // 60 MiB waiting, a 5 MiB body is dropped.
      if (FWaiting.empty() || FWaitingBytes + size <= kMaxWaitingBytes) {
        FWaiting.push_back({Cmd, Text});
        FWaitingBytes += size;
        WakeConditionVariable(&FWake);
        return;
      }
    }
  }
  DropHostMessage(Cmd, Text, why);
}

// Writer thread.
void THostLinkWriter::Execute() {
  const THostLinkEnds ends{FStop, FHostEnd};
  for (;;) {
    TWaiting message;
    {
      std::lock_guard lock(FLock);
      while (FWaiting.empty() && !FFinishing && !FStopping) SleepConditionVariableSRW(&FWake, &FLock.Lock, INFINITE, 0);
      if (FStopping || FWaiting.empty()) break;
      // Copied, not popped: it stays queued and counted while the write runs.
      message = FWaiting.front();
    }
    const bool intact = WriteHostMessage(FPipe, FClientEvent, FWriteLock, message.Cmd, message.Text, ends);
    {
      std::lock_guard lock(FLock);
      FWaitingBytes -= HostMessageBody(message.Text).Length();
      FWaiting.pop_front();
      ++FWritten;
    }
    // After a write that went out in part, the pipe is out of step, so the rest is dropped.
    if (!intact) break;
  }
  DropWaiting(kCutShort);
}

void THostLinkWriter::DropWaiting(const char* Why) {
  std::deque<TWaiting> dropped;
  {
    std::lock_guard lock(FLock);
    FEnded = true;
    dropped.swap(FWaiting);
    FWaitingBytes = 0;
  }
  for (const TWaiting& message : dropped) DropHostMessage(message.Cmd, message.Text, Why);
}

void THostLinkWriter::Finish() noexcept {
  {
    std::lock_guard lock(FLock);
    FFinishing = true;
  }
  WakeConditionVariable(&FWake);
  uint64_t seen = 0;
  DWORD since = GetTickCount();
  // Polls every 50 ms; the stall clock restarts whenever FWritten moves.
  while (!Finished() && WaitForSingleObject(Handle(), 50) == WAIT_TIMEOUT) {
    uint64_t written;
    {
      std::lock_guard lock(FLock);
      written = FWritten;
    }
    if (written != seen) {
      seen = written;
      since = GetTickCount();
    } else if (GetTickCount() - since >= kFinishStallMs) {
      {
        std::lock_guard lock(FLock);
        FStopping = true;
      }
      // FStop cuts a pending write short, and FStopping ends the loop without taking another
      // message.
      SetEvent(FStop);
      WakeConditionVariable(&FWake);
    }
  }
  WaitFor();
}
