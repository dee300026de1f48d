// The host side of the link, driven by a client written here as Pellisor's transport does it.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "AES.h"
#include "CefMiscFunctions.h"
#include "CefPage.h"
#include "HostCrypto.h"
#include "HostLink.h"
#include "SysUtils.h"
#include "Threads.h"
#include "UnitHostLink.h"

namespace {

using namespace std::chrono_literals;

// The process id keeps names apart between test processes and the counter keeps them apart within
// one, so each call yields a suffix whose pipe and events no other link holds, which matters
// because a second link on a live suffix throws.
std::string FreshSuffix() {
  static int counter = 0;
  return "hl" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
}

// Owns the handles that OpenHostLink returns and closes them on destruction, so letting a Client
// leave scope is how a test makes the client go away.
struct Client {
  explicit Client(const std::string& suffix) : h(OpenHostLink(suffix.c_str())) {}
  ~Client() {
    if (h.Pipe != INVALID_HANDLE_VALUE) CloseHandle(h.Pipe);
    // Closes only the events that are non-null.
    for (HANDLE e : {h.ServerEvent, h.ClientEvent, h.SchemeEvent})
      if (e) CloseHandle(e);
  }
  // The lock is passed to every write this client makes, so two writes from it cannot interleave
  // their frames on the pipe.
  void Write(int32_t cmd, const char* text) { WriteHostMessage(h.Pipe, h.ClientEvent, lock, cmd, text); }
  // Reads only after the host signals the server event, waiting at most five seconds; on a timeout
  // the test fails but the read is still attempted.
  std::pair<int32_t, std::string> Read() {
    EXPECT_EQ(WaitForSingleObject(h.ServerEvent, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The event is reset before reading, so the next Read waits for a fresh signal rather than
    // seeing this one again.
    ResetEvent(h.ServerEvent);
    int32_t cmd = 0;
    AnsiString data;
    EXPECT_EQ(ReadHostMessage(h.Pipe, cmd, data), TReadResult::Delivered);
    return {cmd, std::string(data.View())};
  }
  THostLinkHandles h;
  TCriticalSection lock;
};

// A client that connects, writes one message and goes away.
void ClientComesAndGoes(THostLink& host, const std::string& suffix) {
  // The client is destroyed when this function returns, which closes its end of the pipe after the
  // host has taken the message.
  Client client(suffix);
  client.Write(2, "1");
  // Waiting here makes sure the host saw the connection and the message before the client
  // disappears.
  ASSERT_TRUE(host.WaitFor(2, 5s));
}

}  // namespace

TEST(HostLink, NamesFollowTheSuffix) {
  EXPECT_EQ(LinkPipeName("S1"), "\\\\.\\pipe\\tarnwel\\webrecord\\S1");
  EXPECT_EQ(LinkServerEventName("S1"), "Global\\TarnwelEventS1server");
  EXPECT_EQ(LinkClientEventName("S1"), "Global\\TarnwelEventS1client");
  EXPECT_EQ(LinkSchemeEventName("S1"), "Global\\TarnwelEventSchemeS1");
  // Pellisor's side spells them the same way.
  for (const char* suffix : {"", "S1"}) {
    EXPECT_EQ(LinkPipeName(suffix), HostPipeName(suffix).c_str());
    EXPECT_EQ(LinkServerEventName(suffix), HostServerEventName(suffix).c_str());
    EXPECT_EQ(LinkClientEventName(suffix), HostClientEventName(suffix).c_str());
    EXPECT_EQ(LinkSchemeEventName(suffix), HostSchemeEventName(suffix).c_str());
  }
}

TEST(HostLink, RefusesASuffixWhoseObjectsExistAlready) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink first(suffix, transcript);
  // Construction on the same suffix must throw while the first link still holds its pipe and
  // events.
  EXPECT_THROW(THostLink(suffix, transcript), std::runtime_error);
}

TEST(HostLink, ExchangesFramedMessagesBothWaysAndKeepsATranscript) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  Client client(suffix);
  client.Write(2, "4242");
  // The client wrote command 2, so this wait succeeding relies on CMD_WINDOW_HANDLE being 2.
  auto got = host.WaitFor(CMD_WINDOW_HANDLE, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Body, "4242");

  host.Send(CMD_LOAD_URL, "vexal://res/otherTip.html");
  auto [cmd, body] = client.Read();
  EXPECT_EQ(cmd, CMD_LOAD_URL);
  EXPECT_EQ(body, "vexal://res/otherTip.html");

  // One entry is recorded per message, in the order it crossed the pipe: the incoming handle
  // first, then the outgoing URL.
  auto lines = transcript.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].Outgoing);
  EXPECT_TRUE(lines[1].Outgoing);
  EXPECT_LE(lines[0].TimeMs, lines[1].TimeMs);
  // Command numbers are right-aligned in three columns and lengths in six, so command 2 with the
  // four-byte body "4242" appears exactly as shown.
  EXPECT_NE(transcript.Text().find("Pellisor -> host  cmd   2  len      4  4242"), std::string::npos) << transcript.Text();
}

TEST(HostLink, AnswersASchemeRequestThenWaitsForTheAckBeforeSettingTheSchemeEvent) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  // The answer callback receives the requested URL, and its return value becomes the body of the
  // reply.
  host.SetSchemeAnswer([](const std::string& url) { return "{\"for\":\"" + url + "\"}"; });
  Client client(suffix);

  client.Write(CMD_SCHEME_REQUEST, "vexal://res/page.html");
  auto [cmd, body] = client.Read();
  EXPECT_EQ(cmd, CMD_SCHEME_REPLY);
  EXPECT_EQ(body, "{\"for\":\"vexal://res/page.html\"}");

  // Other commands may come between the request and its acknowledgement; the event waits for 8.
  client.Write(CMD_LOAD_END, "{}");
  ASSERT_TRUE(host.WaitFor(CMD_LOAD_END, 5s));
  // A zero timeout only polls, so this checks that a command other than the acknowledgement has
  // not set the scheme event.
  EXPECT_EQ(WaitForSingleObject(client.h.SchemeEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A host message written meanwhile goes out only after the acknowledgement.
  std::thread later([&] { host.Send(CMD_RELOAD, ""); });
  client.Write(CMD_SCHEME_ACK, "");
  EXPECT_EQ(WaitForSingleObject(client.h.SchemeEvent, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  later.join();
  auto [next, nextBody] = client.Read();
  EXPECT_EQ(next, CMD_RELOAD);

  std::vector<int32_t> order;
  for (const THostMessage& m : transcript.Messages()) order.push_back(m.Cmd);
  // The reload comes after the acknowledgement in the transcript, which shows it was held back
  // rather than sent while the scheme request was open.
  EXPECT_EQ(order, (std::vector<int32_t>{CMD_SCHEME_REQUEST, CMD_SCHEME_REPLY, CMD_LOAD_END, CMD_SCHEME_ACK, CMD_RELOAD}));
}

TEST(HostLink, NoticesWhenTheClientGoesAway) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  ClientComesAndGoes(host, suffix);
  // No command 99 is ever sent, so the wait can only return false; finishing well before five
  // seconds shows the broken pipe ended it.
  EXPECT_FALSE(host.WaitFor(99, 5s));  // ends early: the pipe broke
  EXPECT_TRUE(host.Disconnected());
}

TEST(HostLink, SendsMessagesLargerThanThePipeBufferToAReaderThatWaitsForTheSignal) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  Client client(suffix);
  // The sizes are 10,000 bytes and 3 << 20 = 3,145,728 bytes, each followed by "end" so a
  // truncated body shows up.
  for (size_t size : {size_t{10} * 1000, size_t{3} << 20}) {
    const std::string big = std::string(size, 'b') + "end";
    std::string failure;
    // The send runs on its own thread because a message larger than the pipe buffer cannot finish
    // until the client reads; any exception is kept to check after the join.
    std::thread sender([&] {
      try {
        host.Send(CMD_LOAD_URL, big);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    auto [cmd, body] = client.Read();  // only once signalled, as Pellisor does
    sender.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(cmd, CMD_LOAD_URL);
    EXPECT_EQ(body.size(), big.size());
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes of body.
    EXPECT_TRUE(body == big);
  }
}

TEST(HostLink, AFailedSendIsNotedInTheTranscriptAndRaised) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  ClientComesAndGoes(host, suffix);
  EXPECT_THROW(host.Send(CMD_LOAD_URL, "x"), std::runtime_error);
  // The transcript text names command 6, which is CMD_LOAD_URL.
  EXPECT_NE(transcript.Text().find("send of cmd 6 failed"), std::string::npos) << transcript.Text();
}

TEST(HostLink, AMessageCutShortClosesTheLinkAndNothingIsWrittenIntoItAfterwards) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  // A short write timeout lets the stalled write give up quickly instead of hanging the test.
  host.SetWriteTimeout(300ms);
  Client client(suffix);  // never reads: the body stops at the pipe's buffer

  // 300 × 1024 = 307,200 bytes cannot fit into the buffer of a pipe nobody reads, so the write
  // times out partway through the body.
  EXPECT_THROW(host.Send(CMD_LOAD_URL, std::string(300 * 1024, 'b')), std::runtime_error);
  EXPECT_TRUE(host.Closed());
  EXPECT_TRUE(host.Disconnected());
  // After the cut-short frame, every later send must be refused so that no new frame follows a
  // partial one.
  for (int32_t cmd : {CMD_RELOAD, CMD_LOAD_URL}) EXPECT_THROW(host.Send(cmd, "after"), std::runtime_error);

  // The client finds its pipe broken, not a frame whose body would swallow the later messages.
  DWORD available = 0;
  // PeekNamedPipe failing means the client's pipe is broken; if it succeeded, the leftover bytes
  // would be read as part of the truncated frame.
  EXPECT_FALSE(PeekNamedPipe(client.h.Pipe, nullptr, 0, nullptr, &available, nullptr))
      << available << " bytes wait on the pipe";

  const std::string text = transcript.Text();
  EXPECT_NE(text.find("(send of cmd 6 failed: write to the pipe timed out)"), std::string::npos) << text;
  EXPECT_NE(text.find("(send of cmd 4 failed: the link is closed"), std::string::npos) << text;
  int outgoing = 0;
  // Notes are recorded as outgoing entries too, so they are excluded and only real messages are
  // counted.
  for (const THostMessage& m : transcript.Messages()) outgoing += m.Outgoing && !m.IsNote;
  EXPECT_EQ(outgoing, 1) << "only the message cut short went out\n" << text;
}

TEST(HostLink, ASendRefusedBeforeTheClientConnectsLeavesTheLinkOpen) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  // Refused before anything was written, so the link stays usable and the later send to a
  // connected client succeeds.
  EXPECT_THROW(host.Send(CMD_RELOAD, ""), std::runtime_error);  // nothing of it reached the pipe
  EXPECT_FALSE(host.Closed());
  Client client(suffix);
  host.Send(CMD_LOAD_URL, "x");
  auto [cmd, body] = client.Read();
  EXPECT_EQ(cmd, CMD_LOAD_URL);
  EXPECT_EQ(body, "x");
}

TEST(HostLink, TheDefaultPageShowsTheRequestedUrlAsText) {
  TTranscript transcript;
  const std::string suffix = FreshSuffix();
  THostLink host(suffix, transcript);
  Client client(suffix);
  // The URL carries an entity, tags, an iframe and quotes, so an unescaped echo would add markup
  // or frames to the page.
  const std::string url = R"(vexal://app/x.html?a=1&amp;b=<iframe src="http://127.0.0.1/"></iframe>'<b>x</b>)";
  client.Write(CMD_SCHEME_REQUEST, url.c_str());
  auto [cmd, reply] = client.Read();
  ASSERT_EQ(cmd, CMD_SCHEME_REPLY);
  const size_t stream = reply.find("\"Stream\":\"");
  ASSERT_NE(stream, std::string::npos) << reply;
  // 10 is the length of the search string, so the body starts right after its opening quote.
  const size_t from = stream + 10;
  // The body runs up to the next quote and is URI-decoded to give the page's HTML.
  const std::string page = CefUriDecodeBytes(reply.substr(from, reply.find('"', from) - from), false);

  const size_t shown = page.find("HostSim page for ");
  ASSERT_NE(shown, std::string::npos) << page;
  const std::string shownUrl = page.substr(shown, page.find("</p>", shown) - shown);
  // The shown URL holds none of < > " ', so it was escaped before being placed in the page.
  EXPECT_EQ(shownUrl.find_first_of("<>\"'"), std::string::npos) << shownUrl;

  TCefPageContent content = ParsePage(CefUtf8ToUtf16(page), u"text/html");
  EXPECT_TRUE(content.frames.empty()) << page;
  // After parsing, the text equals the raw URL, so escaping changed only how it is written and the
  // literal "&amp;" survived.
  EXPECT_EQ(CefUtf16ToUtf8(content.text), "HostSim page for " + url) << page;
}

TEST(HostCrypto, KeysAreSixteenLettersOrDigitsAndDiffer) {
  const std::string a = GenerateHostKey(), b = GenerateHostKey();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(HostCrypto, TheEncryptedHandleIsAHeaderAndWholeBlocksThatPellisorDecrypts) {
  const std::string key = GenerateHostKey();
  for (uint32_t handle : {1u, 65558u, 4294967295u}) {
    const std::string hex = EncryptWindowHandle(handle, key);
    // Sixteen hex characters of header plus 32 per 16-byte block, and there is always at least one
    // block; "4294967295" has ten digits, so 16 + 32 = 48.
    EXPECT_EQ(hex.size(), 16u + 32u * ((std::to_string(handle).size() / 16) + 1));
    AnsiString plain = DecryptHexText(hex.c_str(), key.c_str(), 0);
    EXPECT_EQ(std::string(plain.c_str()), std::to_string(handle));
  }
}
