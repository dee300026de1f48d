// The transport against the real host side (HostSim's link) over a real pipe and events.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HostLink.h"
#include "Threads.h"
#include "UnitHostLink.h"
#include "WebhostTestSupport.h"

namespace {

using namespace std::chrono_literals;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suffix_ = "tt" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter_);
    host_ = std::make_unique<THostLink>(suffix_, transcript_);
    link_ = OpenHostLink(suffix_.c_str());
  }
  void TearDown() override {
    if (link_.Pipe != INVALID_HANDLE_VALUE) CloseHandle(link_.Pipe);
    for (HANDLE h : {link_.ServerEvent, link_.ClientEvent, link_.SchemeEvent})
      if (h) CloseHandle(h);
    host_.reset();
  }
  static inline int counter_ = 0;
  std::string suffix_;
  TTranscript transcript_;
  std::unique_ptr<THostLink> host_;
  THostLinkHandles link_;
  TCriticalSection lock_;
};

}  // namespace

TEST_F(TransportTest, OpensThePipeAndTheThreeEventsOfTheSuffix) {
  EXPECT_NE(link_.Pipe, INVALID_HANDLE_VALUE);
  EXPECT_NE(link_.ServerEvent, nullptr);
  EXPECT_NE(link_.ClientEvent, nullptr);
  EXPECT_NE(link_.SchemeEvent, nullptr);
}

TEST_F(TransportTest, AnEmptyTextGoesOutAsEmptyDataAndSetsTheClientEvent) {
  WriteHostMessage(link_.Pipe, link_.ClientEvent, lock_, 8, AnsiString());
  auto got = host_->WaitFor(8, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->DataLength, 9);
  EXPECT_EQ(got->Body, "EmptyData");
  EXPECT_EQ(host_->UnsignalledMessages(), 0);
}

TEST_F(TransportTest, WithoutAPipeNothingIsWrittenAndNoEventSet) {
  WriteHostMessage(INVALID_HANDLE_VALUE, link_.ClientEvent, lock_, 2, "1");
  EXPECT_EQ(WaitForSingleObject(link_.ClientEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(TransportTest, ReadsHostMessagesIncludingEmptyAndNegativeLengths) {
  host_->Send(6, "http://127.0.0.1/x");
  int32_t cmd = 0;
  AnsiString data;
  ASSERT_EQ(WaitForSingleObject(link_.ServerEvent, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(ReadHostMessage(link_.Pipe, cmd, data), TReadResult::Delivered);
  EXPECT_EQ(cmd, 6);
  EXPECT_EQ(data, "http://127.0.0.1/x");

  host_->Send(4, "");
  ASSERT_EQ(ReadHostMessage(link_.Pipe, cmd, data), TReadResult::Delivered);
  EXPECT_EQ(cmd, 4);
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_FALSE(HostHeaderWaiting(link_.Pipe));
}

TEST_F(TransportTest, ABrokenPipeEndsTheReadingAndAPartMessageIsDropped) {
  // The host goes away after half a body.
  DWORD written = 0;
  const AnsiString suffix = (suffix_ + "x").c_str();
  HANDLE server = CreateNamedPipeA(HostPipeName(suffix).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenHostLink(suffix).Pipe;  // its events are not there
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const char frame[] = "\x07\x00\x00\x00\x0a\x00\x00\x00" "abcd";
  WriteFile(server, frame, 12, &written, nullptr);
  CloseHandle(server);
  int32_t cmd = 0;
  AnsiString data;
  EXPECT_EQ(ReadHostMessage(client, cmd, data), TReadResult::Broken);
  EXPECT_TRUE(data.IsEmpty());
  CloseHandle(client);
}

TEST_F(TransportTest, ABodyThatStallsHoldsNoWriteUpAndAStopEndsItsReading) {
  // Pellisor's end, opened as Pellisor opens it, and a host that stops half-way through a body
  // while keeping its end open.
  const AnsiString suffix = (suffix_ + "s").c_str();
  HANDLE server = CreateNamedPipeA(HostPipeName(suffix).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenHostLink(suffix).Pipe;  // its events are not there
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(server, "\x07\x00\x00\x00\xe8\x03\x00\x00" "abcd", 12, &written, nullptr);

  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE readEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TReadResult result = TReadResult::Delivered;
  std::thread reader([&] {
    int32_t cmd = 0;
    AnsiString data;
    result = ReadHostMessage(client, cmd, data, stop);
    SetEvent(readEnded);
  });
  // Pellisor's own message goes out meanwhile.
  HANDLE writeEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread writer([&] {
    WriteHostMessage(client, nullptr, lock_, CMD_NATIVE_CALL, "[\"x\"]");
    SetEvent(writeEnded);
  });
  const bool wrote = WaitForSingleObject(writeEnded, 5000) == WAIT_OBJECT_0;
  EXPECT_TRUE(wrote) << "a read waiting for the body holds the write up";
  if (wrote) {
    char frame[13] = {};
    DWORD have = 0;
    for (DWORD got = 0; have < 13 && ReadFile(server, frame + have, 13 - have, &got, nullptr) && got > 0;) have += got;
    EXPECT_EQ(std::string(frame + 8, have > 8 ? have - 8 : 0), "[\"x\"]");
  } else {
    CloseHandle(server);  // ends what the write and the read wait for
    server = nullptr;
  }
  writer.join();
  CloseHandle(writeEnded);

  EXPECT_EQ(WaitForSingleObject(readEnded, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the body is not whole";
  SetEvent(stop);
  const bool stopped = WaitForSingleObject(readEnded, 5000) == WAIT_OBJECT_0;
  if (server) CloseHandle(server);  // ends a read that the stop could not
  reader.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(result, TReadResult::Stopped);
  for (HANDLE h : {client, stop, readEnded}) CloseHandle(h);
}

TEST_F(TransportTest, ABodyAboveTheBoundIsReadOffAndTheMessageDeliveredWithoutIt) {
  std::string big(kMaxHostDataLength + 1, 'x');
  std::thread sender([&] {
    host_->Send(7, big);
    host_->Send(6, "after");
  });
  int32_t cmd = 0;
  AnsiString data = "stale";
  EXPECT_EQ(ReadHostMessage(link_.Pipe, cmd, data), TReadResult::Delivered);
  EXPECT_EQ(cmd, 7);
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_EQ(ReadHostMessage(link_.Pipe, cmd, data), TReadResult::Delivered);
  EXPECT_EQ(cmd, 6);
  EXPECT_EQ(data, "after");
  sender.join();
}

namespace {

bool ReadExact(HANDLE pipe, void* buffer, DWORD count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, p, count, &got, nullptr) || got == 0) return false;
    p += got;
    count -= got;
  }
  return true;
}

}  // namespace

// Bodies far larger than the pipe's buffer keep each writer inside its write until the host has
// read the bytes, so the host sees every signal on its own: none while a message is half read,
// one once it is whole.
TEST(WriteHostMessage, EachOfSeveralWritersMessagesIsFollowedByItsOwnSignal) {
  const AnsiString suffix = ("sig" + std::to_string(GetCurrentProcessId())).c_str();
  HANDLE server = CreateNamedPipeA(HostPipeName(suffix).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   1024, 1024, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenHostLink(suffix).Pipe;  // its events are not there
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  HANDLE signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TCriticalSection lock;

  constexpr int kThreads = 3, kMessages = 4, kBody = 32 * 1024;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i)
        WriteHostMessage(client, signal, lock, 9, AnsiString(std::string(kBody, static_cast<char>('a' + t))));
    });

  // Bounds every blocking read and write below: a broken framing would otherwise wait forever.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread watchdog([&] {
    if (WaitForSingleObject(done, 20000) != WAIT_OBJECT_0) DisconnectNamedPipe(server);
  });
  struct Finish {
    HANDLE done, server, client, signal;
    std::thread& watchdog;
    std::vector<std::thread>& writers;
    ~Finish() {
      SetEvent(done);
      watchdog.join();
      DisconnectNamedPipe(server);  // releases writers that a failed check left blocked
      for (auto& w : writers) w.join();
      for (HANDLE h : {done, server, client, signal}) CloseHandle(h);
    }
  } finish{done, server, client, signal, watchdog, writers};

  for (int m = 0; m < kThreads * kMessages; ++m) {
    int32_t header[2] = {};
    ASSERT_TRUE(ReadExact(server, header, 8));
    ASSERT_EQ(header[1], kBody);
    std::string body(kBody, '\0');
    ASSERT_TRUE(ReadExact(server, body.data(), kBody / 2));
    EXPECT_EQ(WaitForSingleObject(signal, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "signal before the message was whole";
    ASSERT_TRUE(ReadExact(server, body.data() + kBody / 2, kBody / 2));
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "interleaved body";
    ASSERT_EQ(WaitForSingleObject(signal, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "no signal for message " << m;
    ResetEvent(signal);
  }
  for (auto& w : writers) w.join();
  writers.clear();
  EXPECT_EQ(WaitForSingleObject(signal, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The counts in the traces are those that each write reported: a failed write reports 0, and a
// length field that did not go out keeps the body back. The client event follows either way.
TEST_F(TransportTest, EachWriteIsTracedWithTheCountItReported) {
  struct Case {
    const char* name;
    bool hostGone;
    std::vector<std::string> traces;
  } cases[] = {
      {"host there", false,
       {"开始写操作 8;9", "写入cmd成功 8;4", "写入DataLength成功 8;4", "写入MSG成功 8;9;9", "写入操作完成8;EmptyData"}},
      {"host gone", true, {"开始写操作 8;9", "写入cmd成功 8;0", "写入DataLength成功 8;0", "写入操作完成8;EmptyData"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnsiString suffix = (suffix_ + "w" + std::to_string(c.hostGone)).c_str();
    HANDLE server = CreateNamedPipeA(HostPipeName(suffix).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = OpenHostLink(suffix).Pipe;
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    if (c.hostGone) CloseHandle(server);
    HANDLE signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> traces;
    {
      TTraceCapture capture;
      WriteHostMessage(client, signal, lock_, 8, AnsiString());
      traces = capture.Lines;
    }
    EXPECT_EQ(traces, c.traces);
    EXPECT_EQ(WaitForSingleObject(signal, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE h : {client, signal}) CloseHandle(h);
    if (!c.hostGone) CloseHandle(server);
  }
}

// ---- the form's reader on a real link

namespace {

class ReaderTest : public FormOnLinkTest {
 protected:
  size_t Acks() const {
    size_t n = 0;
    for (const THostMessage& m : host_->Received()) n += m.Cmd == CMD_SCHEME_ACK;
    return n;
  }
  // Serves the reader's calls onto this (main) thread until the host holds count acknowledgements.
  bool AcksReach(size_t count) {
    const DWORD start = GetTickCount();
    while (Acks() < count && GetTickCount() - start < 20000) {
      CheckSynchronize();
      Sleep(1);
    }
    return Acks() >= count;
  }
};

}  // namespace

TEST_F(ReaderTest, AStaleSignalLeavesNoReadWaitingOnAnEmptyPipe) {
  HANDLE server = OpenEventA(SYNCHRONIZE, FALSE, LinkServerEventName(host_->Suffix()).c_str());
  ASSERT_NE(server, nullptr);
  for (int burst = 2; burst <= 10; ++burst) {
    SCOPED_TRACE(burst);
    // Messages close behind each other: all are read on the first wake-up...
    const size_t before = Acks();
    for (int i = 1; i < burst; ++i) host_->SendUnsignalled(CMD_SCHEME_REPLY, "");
    host_->Send(CMD_SCHEME_REPLY, "");
    ASSERT_TRUE(AcksReach(before + burst));
    // ...and the signal of the last one comes after that.
    host_->Signal();
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(server, 0) == WAIT_OBJECT_0 && GetTickCount() - start < 5000) Sleep(1);
    ASSERT_EQ(WaitForSingleObject(server, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the reader did not wake";
  }
  CloseHandle(server);

  // No read is left waiting on the empty pipe, for the form's end to cut short.
  const DWORD start = GetTickCount();
  form_->Free();
  form_ = nullptr;
  EXPECT_LT(GetTickCount() - start, 2500u);
}

TEST_F(ReaderTest, AMessageAboveTheBoundIsDeliveredWithoutItsBodyAndAnswered) {
  Deliver(CMD_SCHEME_REPLY, R"j({"n":1})j");
  ASSERT_TRUE(AcksReach(1));
  const uint64_t request = form_->BeginSchemeRequest();
  std::string failure;
  std::thread sender([&] {
    try {
      host_->Send(CMD_SCHEME_REPLY, std::string(kMaxHostDataLength + 1, 'x'));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  EXPECT_TRUE(AcksReach(2)) << "no acknowledgement: the host would wait for it";
  sender.join();
  ASSERT_EQ(failure, "");
  std::shared_ptr<TJSONarray> reply;
  ASSERT_TRUE(form_->SchemeReplyFor(request, reply)) << "it counts as the request's reply";
  EXPECT_FALSE(reply);
  EXPECT_FALSE(form_->FSchemeJson);
}
