/*
 * Helpers for the webhost tests: files removed by their destructors, a memory stream with a size
 * cap, a reader of this process's newer debug-log entries, and a fixture that creates a browser
 * form whose pipe a simulated host serves. SetUp builds the host link and sets PipeSuffix before
 * making the form. TearDown frees the form before the link. WrittenSince and RunOffMainThread work
 * on that pair.
 */
#include "WebhostTestSupport.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "HostSim.h"
#include "Threads.h"

namespace {

using namespace std::chrono_literals;

// Written after the messages under test; WrittenSince takes its arrival as proof that all before
// it arrived too.
constexpr int32_t kMarkerCmd = 4711;
// A guard against a call that never ends, not a bound of anything tested: far above what any call
// of these tests takes on a busy machine (serving a file above 2 GiB: seconds).
constexpr ULONGLONG kCallGuardMs = 300000;

std::string LogText() {
  std::ifstream in(ProgramFolder() + "twdebuglog.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempFolder() {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return folder;
}

}  // namespace

TTempFile::TTempFile(const std::string& name, const std::string& bytes) : path(TempFolder() + name) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

TTempFile::~TTempFile() { DeleteFileA(path.c_str()); }

TSparseFile::TSparseFile(const std::string& name, int64_t size, const std::string& head, const std::string& tail)
    : path(TempFolder() + name) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
  LARGE_INTEGER at;
  // The tail goes at size minus its length, e.g. 2147483649 for size 2147483653 and "TAIL".
  // Writing there extends the file and leaves the gap unwritten.
  at.QuadPart = size - static_cast<int64_t>(tail.size());
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
  LARGE_INTEGER end{};
  ok = GetFileSizeEx(h, &end) && end.QuadPart == size;
  CloseHandle(h);
}

TSparseFile::~TSparseFile() { DeleteFileA(path.c_str()); }

// Raises before the base grows, so the content stays as it was.
void TBoundedMemoryStream::SetSize(int64_t size) {
  if (size > limit_) throw EOutOfMemory();
  TMemoryStream::SetSize(size);
}

TDebugLogTail::TDebugLogTail() : start_(LogText().size()) {}

std::vector<TLogEntry> TDebugLogTail::Entries() const {
  const std::string text = LogText();
  const std::string mine = " pid " + std::to_string(GetCurrentProcessId()) + " ";
  std::vector<TLogEntry> entries;
  // start_ is the log's length at construction. Only text after it is read, or none if the log has
  // not grown past it.
  std::istringstream in(text.size() > start_ ? text.substr(start_) : std::string());
  for (std::string line; std::getline(in, line);) {
    if (line.find(mine) == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // time pid .. level 0 | Source | Place | Message
    const size_t a = line.find(" | ");
    const size_t b = line.find(" | ", a + 3);
    const size_t c = line.find(" | ", b + 3);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
    entries.push_back({line.substr(a + 3, b - a - 3), line.substr(b + 3, c - b - 3), line.substr(c + 3)});
  }
  return entries;
}

std::vector<std::string> TDebugLogTail::Places() const {
  std::vector<std::string> places;
  for (const TLogEntry& e : Entries()) places.push_back(e.Place);
  return places;
}

void FormOnLinkTest::SetUp() {
  static std::atomic<int> counter{0};
  // Process id plus a counter gives each test its own pipe name, also across processes. PipeSuffix
  // is set before NewForm because the form's creation opens the link with it.
  const std::string suffix = "wt" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  host_ = std::make_unique<THostLink>(suffix, transcript_);
  PipeSuffix = suffix.c_str();
  form_ = NewForm<TTWFormCEF>(nullptr);
  ASSERT_NE(form_->FPipe, INVALID_HANDLE_VALUE);
  ASSERT_EQ(FirstForm(), form_);
}

void FormOnLinkTest::TearDown() {
  if (form_) form_->Free();
  form_ = nullptr;
  host_.reset();
  PipeSuffix = AnsiString();
}

void FormOnLinkTest::Deliver(int32_t cmd, const std::string& data) {
  form_->FData = AnsiString(std::string_view(data));
  form_->FCmd = cmd;
  form_->DealMessage();
}

std::vector<THostMessage> FormOnLinkTest::WrittenSince(size_t from) {
  form_->WriteMsg(kMarkerCmd, "marker");
  auto marker = host_->WaitFor(kMarkerCmd, 10s, from);
  EXPECT_TRUE(marker) << "the form's messages did not arrive";
  std::vector<THostMessage> written;
  auto received = host_->Received();
  // Stops at the first marker, so messages written after it are left out.
  for (size_t i = from; i < received.size() && received[i].Cmd != kMarkerCmd; ++i) written.push_back(received[i]);
  return written;
}

void FormOnLinkTest::RunOffMainThread(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      fn();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the call raised: " << e.what();
    }
    done = true;
  });
  const ULONGLONG start = GetTickCount64();
  while (!done) {
    // Runs the calls queued for the main thread, which the worker may be waiting on.
    CheckSynchronize();
    Sleep(1);
    if (GetTickCount64() - start > kCallGuardMs) {
      // The call still works on this test's objects: no test can safely follow.
      ADD_FAILURE() << "the call did not end within " << kCallGuardMs / 1000 << " s";
      std::fflush(stdout);
      // Exits with code 3 instead of joining, which would wait for the stuck call.
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
  worker.join();
}
