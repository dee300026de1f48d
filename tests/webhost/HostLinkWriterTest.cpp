// The link's writer against a host that reads nothing: a pipe of 4 KiB each way whose server end
// this test holds and reads only at the end, as a host that waits for a whole message's signal.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostLinkWriter.h"
#include "HostSim.h"
#include "WebhostTestSupport.h"

namespace {

class HostLinkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const AnsiString suffix = ("hw" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter_)).c_str();
    server_ = CreateNamedPipeA(HostPipeName(suffix).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                               4096, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    client_ = OpenHostLink(suffix).Pipe;
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
    signal_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    for (HANDLE h : {server_, client_, signal_})
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  // What the pipe holds for the host once the writer has gone.
  std::string Unread() const {
    DWORD available = 0;
    PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr);
    std::string bytes(available, '\0');
    DWORD got = 0;
    if (available > 0) ReadFile(server_, bytes.data(), available, &got, nullptr);
    bytes.resize(got);
    return bytes;
  }

  bool PipeFills() const {
    return WaitUntil(
        [&] {
          DWORD available = 0;
          PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr);
          return available >= 4096;
        },
        std::chrono::seconds(30));
  }

  static inline int counter_ = 0;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
  HANDLE signal_ = nullptr;
};

std::string Header(int32_t cmd, int32_t length) {
  const int32_t fields[2] = {cmd, length};
  return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

}  // namespace

TEST_F(HostLinkWriterTest, AMessageTheHostCannotTakeHoldsNoCallerAndNothingFollowsItOnceCutShort) {
  const std::string big(256 * 1024, 'b');
  {
    THostLinkWriter writer(client_, signal_, nullptr);
    // Each call returns while the host takes nothing.
    writer.Post(CMD_NATIVE_CALL, big.c_str());
    writer.Post(CMD_LOAD_END, "after");
    ASSERT_TRUE(PipeFills());
    writer.Finish();
  }
  const std::string unread = Unread();
  EXPECT_EQ(unread.substr(0, 8), Header(CMD_NATIVE_CALL, static_cast<int32_t>(big.size())));
  EXPECT_LT(unread.size(), 8 + big.size()) << "the message was cut short";
  EXPECT_EQ(unread.find_first_not_of('b', 8), std::string::npos) << "nothing follows it";
}

TEST_F(HostLinkWriterTest, PastTheBoundAMessageIsDroppedWhileOthersWait) {
  const AnsiString half(std::string(THostLinkWriter::kMaxWaitingBytes / 2 + 1, 'h').c_str());
  std::vector<std::string> traces;
  {
    THostLinkWriter writer(client_, signal_, nullptr);
    writer.Post(CMD_NATIVE_CALL, half);
    ASSERT_TRUE(PipeFills());
    {
      TTraceCapture capture;
      writer.Post(CMD_NATIVE_CALL, half);  // the first still waits: this one would pass the bound
      traces = capture.Lines;
    }
    writer.Finish();
  }
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "开始写操作 9;" + std::to_string(half.Length()));
  EXPECT_EQ(traces[1].rfind("写入操作异常", 0), 0u) << traces[1];
}
