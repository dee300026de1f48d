// Worker threads, Synchronize (also inside a modal message box) and the critical section.
#include <gtest/gtest.h>

#include <mutex>

#include "Dialogs.h"
#include "Forms.h"
#include "Threads.h"
#include "VclTestSupport.h"

namespace {

// A TThread whose Execute runs the given callable with the thread itself, so each test writes its
// worker inline; the using-declarations let the tests call Synchronize and Terminated.
class TLambdaThread final : public TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : body_(std::move(body)) {}
  using TThread::Synchronize;
  using TThread::Terminated;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TLambdaThread&)> body_;
};

TEST(Thread, SynchronizeIsServedWhileAMessageBoxIsOpen) {
  ScopedApplication app;
  const DWORD mainThread = GetCurrentThreadId();
  bool ranOnMain = false;
  bool boxWasOpen = false;
  // The worker's Synchronize must be served while the main thread is blocked inside
  // ShowMessageBox. The callback records that it ran on the main thread and that a box was open,
  // then posts OK to close the box.
  TLambdaThread worker([&](TLambdaThread&) {
    TThread::Synchronize([&] {
      ranOnMain = GetCurrentThreadId() == mainThread;
      auto boxes = ThreadMessageBoxes();
      boxWasOpen = !boxes.empty();
      if (boxWasOpen) PressButton(boxes.front(), IDOK);
    });
  });
  // Bound: should the call never be served, the watchdog of app ends the box.
  worker.Start();
  // The worker is started before the box opens, so it may already be waiting; only the box's own
  // message loop can serve the call.
  const int pressed = ShowMessageBox(nullptr, "waiting", "\xCC\xE1\xCA\xBE", MB_OK | MB_ICONINFORMATION);
  worker.WaitFor();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(boxWasOpen);
  EXPECT_EQ(pressed, IDOK);
}

TEST(Thread, SynchronizeIsServedByTheMessageLoopAndWaitFor) {
  ScopedApplication app;
  std::vector<int> served;
  TLambdaThread worker([&](TLambdaThread&) {
    // Each Synchronize blocks the worker until the main thread has run it, so the pushes arrive in
    // the order 0, 1, 2.
    for (int i = 0; i < 3; ++i) TThread::Synchronize([&served, i] { served.push_back(i); });
  });
  worker.Start();
  worker.WaitFor();  // waiting on the main thread serves the calls
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
}

TEST(Thread, ExceptionInASynchronizedCallReachesTheCaller) {
  ScopedApplication app;
  std::string caught;
  TLambdaThread worker([&](TLambdaThread&) {
    try {
      // The exception is raised on the main thread, carried back and raised again in the worker,
      // where the catch records its message.
      TThread::Synchronize([] { throw EConvertError("bad"); });
    } catch (const Exception& e) {
      caught = e.Message().c_str();
    }
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(caught, "bad");
}

TEST(Thread, FreeOnTerminateFreesTheObjectAfterExecute) {
  ScopedApplication app;
  HANDLE freed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct TSelfFreeing final : TThread {
    explicit TSelfFreeing(HANDLE freed) : freed_(freed) {}
    ~TSelfFreeing() override { SetEvent(freed_); }
    void Execute() override {}
    HANDLE freed_;
  };
  // Made with new and never deleted here: with FreeOnTerminate set, the thread frees itself after
  // Execute, and the destructor sets the event that the 10-second wait checks.
  auto* thread = new TSelfFreeing(freed);
  thread->SetFreeOnTerminate(true);
  thread->Start();
  EXPECT_EQ(WaitForSingleObject(freed, 10000), WAIT_OBJECT_0);
  CloseHandle(freed);
}

TEST(Thread, TerminateEndsALoopingExecuteAndOnTerminateRunsOnTheMainThread) {
  ScopedApplication app;
  const DWORD mainThread = GetCurrentThreadId();
  DWORD terminateThread = 0;
  // Polls Terminated every millisecond, so Execute returns only after the Terminate call below.
  TLambdaThread worker([](TLambdaThread& self) {
    while (!self.Terminated()) Sleep(1);
  });
  worker.OnTerminate = [&](TObject*) { terminateThread = GetCurrentThreadId(); };
  worker.Start();
  EXPECT_FALSE(worker.Finished());
  worker.Terminate();
  worker.WaitFor();
  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(terminateThread, mainThread);
}

TEST(Thread, CriticalSectionSerialisesThreads) {
  ScopedApplication app;
  TCriticalSection lock;
  int counter = 0;
  // Two workers run this body at once; without the guard, increments could be lost and the total
  // would fall short of 2 × 20000 = 40000.
  auto body = [&](TLambdaThread&) {
    for (int i = 0; i < 20000; ++i) {
      TCriticalSection::Guard guard(lock);
      ++counter;
    }
  };
  TLambdaThread a(body), b(body);
  a.Start();
  b.Start();
  {
    // Locking briefly on the main thread while the workers run shows that TCriticalSection meets
    // what std::lock_guard requires.
    std::lock_guard<TCriticalSection> guard(lock);  // usable with the standard guards too
  }
  a.WaitFor();
  b.WaitFor();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
