/*
 * Gives each test its own TApplication with a watchdog timer, pumps messages until a condition
 * holds, and finds, reads and presses the thread's message boxes. ScopedApplication swaps the
 * global Application in its constructor and restores it in its destructor, and records itself in
 * currentScope so the static Watchdog callback can reach it. OnMessageBox registers itself in a
 * map keyed by its timer id; Tick looks it up there, runs the action at most once and removes the
 * entry. All timers are window-less thread timers, so they fire only while this thread dispatches
 * messages, which modal loops also do.
 */
#include "VclTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {
// The one active scope; Watchdog checks it to tell its own timer from one belonging to a scope
// that has already ended.
ScopedApplication* currentScope = nullptr;
}

ScopedApplication::ScopedApplication(DWORD watchdogMs) : previous_(Application), app_(new TApplication(true)) {
  Application = app_;
  currentScope = this;
  timer_ = SetTimer(nullptr, 0, watchdogMs, &Watchdog);
}

ScopedApplication::~ScopedApplication() {
  KillTimer(nullptr, timer_);
  currentScope = nullptr;
  app_->Free();
  Application = previous_;
  MSG msg;
  // Removes any WM_QUIT still queued so that it cannot end a message loop of a later test on this
  // thread.
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (timedOut_) ADD_FAILURE() << "the watchdog had to end a wait of this test";
}

void CALLBACK ScopedApplication::Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
  // Killed first so the watchdog fires at most once.
  KillTimer(nullptr, id);
  if (!currentScope || currentScope->timer_ != id) return;
  currentScope->timedOut_ = true;
  currentScope->app_->Terminate();
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    // Unsigned subtraction stays correct across a GetTickCount wrap: a start of 0xFFFFFF00 and a
    // current tick of 0x100 give 0x200 elapsed.
    const DWORD elapsed = GetTickCount() - start;
    // The condition is checked once more on timeout, so one that became true during the last wait
    // still counts.
    if (elapsed >= timeoutMs) return condition();
    // Sleeps until any message arrives or the remaining time runs out, so the loop neither spins
    // nor exceeds timeoutMs.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    Application->ProcessMessages();
  }
  return true;
}

namespace {

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  // "#32770" is the system dialog class that message boxes use; hidden dialogs are skipped.
  if (std::string(name) == "#32770" && IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND window, LPARAM param) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (_stricmp(name, "Static") == 0) {
    std::string text = WindowText(window);
    if (!text.empty()) {
      auto* all = reinterpret_cast<std::string*>(param);
      // The separator goes only between texts, and empty statics are left out.
      if (!all->empty()) *all += "\n";
      *all += text;
    }
  }
  return TRUE;
}

std::map<UINT_PTR, OnMessageBox*>& Timers() {
  static std::map<UINT_PTR, OnMessageBox*> timers;
  return timers;
}

}  // namespace

std::vector<HWND> ThreadMessageBoxes() {
  std::vector<HWND> boxes;
  EnumThreadWindows(GetCurrentThreadId(), &CollectBox, reinterpret_cast<LPARAM>(&boxes));
  return boxes;
}

std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string MessageBoxText(HWND box) {
  std::string all;
  EnumChildWindows(box, &CollectStatic, reinterpret_cast<LPARAM>(&all));
  return all;
}

// Posted rather than sent, so the box's own loop handles the click after the caller returns.
void PressButton(HWND box, int id) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

namespace {

struct CaptionSearch {
  std::string caption;
  HWND found = nullptr;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<CaptionSearch*>(param);
  if (IsWindowVisible(window) && WindowText(window) == search->caption) {
    search->found = window;
    // Returning FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindThreadWindow(const std::string& caption) {
  CaptionSearch search{caption};
  EnumThreadWindows(GetCurrentThreadId(), &MatchCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

OnMessageBox::OnMessageBox(std::function<void(HWND)> action, DWORD timeoutMs, std::function<HWND()> find)
    : action_(std::move(action)), find_(std::move(find)), deadline_(GetTickCount() + timeoutMs) {
  timer_ = SetTimer(nullptr, 0, 10, &Tick);
  Timers()[timer_] = this;
}

OnMessageBox::~OnMessageBox() {
  if (timer_) KillTimer(nullptr, timer_);
  Timers().erase(timer_);
}

void CALLBACK OnMessageBox::Tick(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  if (it == Timers().end()) return;
  OnMessageBox* self = it->second;
  HWND found = nullptr;
  if (self->find_) {
    found = self->find_();
  } else if (auto boxes = ThreadMessageBoxes(); !boxes.empty()) {
    found = boxes.front();
  }
  // The signed difference stays correct across a tick wrap: with a deadline of 0x10 and a current
  // tick of 0xFFFFFFF0 it is -0x20, so polling continues.
  if (!found && static_cast<LONG>(GetTickCount() - self->deadline_) < 0) return;
  // The timer is stopped and unregistered before the action runs, so an action that pumps messages
  // cannot run it a second time.
  KillTimer(nullptr, id);
  self->timer_ = 0;
  Timers().erase(it);
  // At the deadline with nothing found, it ends silently and Fired stays false.
  if (!found) return;
  self->fired_ = true;
  self->action_(found);
}
