// Support for the webhost tests: the debug-log entries that this process wrote, and a browser form
// created on a real host link (HostSim's side), without a browser engine.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "HostLink.h"
#include "TWUnitFormCEF.h"

struct TLogEntry {
  std::string Source, Place, Message;
};

// Entries that this process appends to twdebuglog.log from construction on.
class TDebugLogTail {
 public:
  TDebugLogTail();
  std::vector<TLogEntry> Entries() const;
  std::vector<std::string> Places() const;

 private:
  size_t start_;
};

// A file in the temporary folder, removed at the end.
struct TTempFile {
  TTempFile(const std::string& name, const std::string& bytes);
  ~TTempFile();
  std::string path;
};

// A sparse file of size bytes in the temporary folder: head at its start, tail at its end, zeros
// (never written) between; ok when it has that size. Removed at the end.
struct TSparseFile {
  TSparseFile(const std::string& name, int64_t size, const std::string& head, const std::string& tail);
  ~TSparseFile();
  std::string path;
  bool ok = false;
};

// A memory stream that holds at most limit bytes: growing beyond raises EOutOfMemory and keeps
// the content, as when the heap has no more to give. The test's own limit, so that a file too
// large to hold is tried without taking the machine's memory.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(int64_t limit) : limit_(limit) {}
  void SetSize(int64_t size) override;

 private:
  int64_t limit_;
};

// This thread's debugger output, caught as the exception that OutputDebugStringA raises for it.
class TTraceCapture {
 public:
  TTraceCapture() : handler_(AddVectoredExceptionHandler(1, &Catch)) { capture_ = this; }
  ~TTraceCapture() {
    RemoveVectoredExceptionHandler(handler_);
    capture_ = nullptr;
  }
  std::vector<std::string> Lines;

 private:
  static LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD& r = *e->ExceptionRecord;
    if (r.ExceptionCode == DBG_PRINTEXCEPTION_C && r.NumberParameters >= 2 && capture_ != nullptr &&
        GetCurrentThreadId() == capture_->thread_)
      capture_->Lines.emplace_back(reinterpret_cast<const char*>(r.ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static inline TTraceCapture* capture_ = nullptr;
  const DWORD thread_ = GetCurrentThreadId();
  void* handler_;
};

// A TTWFormCEF made as the program makes it (FormCreate opens the link of a fresh suffix, starts
// the reader and fills FormList and SchemeEvent), with HostSim's link on the other end.
class FormOnLinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // As the reader delivers a host message.
  void Deliver(int32_t cmd, const std::string& data);
  // The messages that the form wrote from `from` on, up to a marker that it writes now.
  std::vector<THostMessage> WrittenSince(size_t from);
  size_t ReceivedCount() const { return host_->Received().size(); }
  // Runs fn on a thread of its own (as the engine's IO or UI thread would) while this thread
  // serves the reader's calls onto the main thread. A call that never ends ends the program: it
  // still works on the test's objects.
  void RunOffMainThread(const std::function<void()>& fn);

  TTranscript transcript_;
  std::unique_ptr<THostLink> host_;
  TTWFormCEF* form_ = nullptr;
};
