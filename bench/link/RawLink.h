// RawLink: the floor of the host link. The same framing (int32 cmd, int32 length, body) over one
// duplex named pipe and two named events, with nothing else on either side: a server end in the
// benchmark and an echo end in a child process that answers every message with 8 "EmptyData".
//
// The echo end can add, one at a time, the steps Pellisor takes on its way from a -1 to its 8, so
// that the cost of a trip through Pellisor can be split up step by step. It opens the link by the
// host's names, so it answers THostLink as well as TRawServer. In place of its own blocking reads it
// can read as Pellisor's reader does, through UnitHostLink on a link opened as Pellisor opens it.
#pragma once

#include <windows.h>

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TEchoModel {
  bool SplitWrites = false;    // cmd, length and body in three writes, as Pellisor writes them
  bool MainThreadHop = false;  // read on a reader thread, answered on the main thread (posted message)
  int Traces = 0;              // OutputDebugStringA calls per trip
  bool HostLinkReader = false;  // reads and answers through UnitHostLink, as Pellisor's reader does
};

// Command-line arguments of the echo end for a link suffix, and its entry point.
std::vector<std::string> EchoArguments(const std::string& suffix, const TEchoModel& model);
bool IsEchoCommandLine(int argc, char** argv);
int RunEcho(int argc, char** argv);

// Server end. Creates the pipe (one instance) and the two events under the host's names; throws
// std::runtime_error on any failure or when a wait runs out. With a reader thread, a thread of its
// own reads each answer and hands it to the caller through a condition variable, as a host with a
// reader thread does; without, the caller reads the answer itself.
class TRawServer {
 public:
  TRawServer(const std::string& suffix, bool readerThread);
  ~TRawServer();
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  void WaitForClient(DWORD timeoutMs);
  // Writes the message and sets the server event, and returns the command of the answer. A message
  // larger than a piece goes out as the host writes it: the header, the event, then the body in
  // pieces of 64 KiB, each after pieceWorkUs microseconds of work making it (a host that produces
  // its reply as it goes; 0: one that has it at hand).
  int32_t Trip(int32_t cmd, std::string_view body, double pieceWorkUs = 0);

 private:
  void Transfer(HANDLE done, bool write, void* buffer, DWORD count);
  void Write(const void* bytes, DWORD count);
  int32_t ReadAnswer(HANDLE done);
  void ReaderLoop();  // reader thread

  const bool readerThread_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE serverEvent_ = nullptr;
  HANDLE clientEvent_ = nullptr;
  HANDLE writeDone_ = nullptr;
  HANDLE readDone_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  std::string frame_;
  std::string answer_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<int32_t> answers_;
};
