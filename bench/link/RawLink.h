// RawLink: the floor of the host link. The same framing (int32 cmd, int32 length, body) over one
// duplex named pipe and two named events, with nothing else on either side: a server end in the
// benchmark and an echo end in a child process that answers every message with 8 "EmptyData".
//
// The echo end can add, one at a time, the steps Pellisor takes on its way from a -1 to its 8, so
// that the cost of a trip through Pellisor can be split up step by step. It opens the link by the
// host's names, so it answers THostLink as well as TRawServer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TEchoModel {
  bool SplitWrites = false;    // cmd, length and body in three writes, as Pellisor writes them
  bool MainThreadHop = false;  // read on a reader thread, answered on the main thread (posted message)
  int Traces = 0;              // OutputDebugStringA calls per trip
};

// Command-line arguments of the echo end for a link suffix, and its entry point.
std::vector<std::string> EchoArguments(const std::string& suffix, const TEchoModel& model);
bool IsEchoCommandLine(int argc, char** argv);
int RunEcho(int argc, char** argv);

// Server end; one thread. Creates the pipe (one instance) and the two events under the host's
// names; throws std::runtime_error on any failure or when a wait runs out.
class TRawServer {
 public:
  explicit TRawServer(const std::string& suffix);
  ~TRawServer();
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  void WaitForClient(DWORD timeoutMs);
  // Writes the message in one write, sets the server event, waits for the client event and reads
  // the answer; returns its command.
  int32_t Trip(int32_t cmd, std::string_view body);

 private:
  void Transfer(bool write, void* buffer, DWORD count);

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE serverEvent_ = nullptr;
  HANDLE clientEvent_ = nullptr;
  HANDLE ioDone_ = nullptr;
  std::string frame_;
  std::string answer_;
};
