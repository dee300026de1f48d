// Helpers of the class-library tests: a fresh application object per test, bounded message
// pumping, and finding and closing the thread's message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Forms.h"

// Makes a fresh program-style application object current for the test, restores the previous one.
// Its watchdog bounds every loop of the test: after watchdogMs it terminates the application,
// which ends Run, modal forms and message boxes, and fails the test.
class ScopedApplication {
 public:
  explicit ScopedApplication(DWORD watchdogMs = 30000);
  ~ScopedApplication();
  TApplication* operator->() const { return app_; }
  TApplication* get() const { return app_; }

 private:
  static void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD);
  TApplication* previous_;
  TApplication* app_;
  UINT_PTR timer_;
  bool timedOut_ = false;
};

// A program's application object that tells when it is freed, whoever frees it (another module
// too: the destructor is found through the object).
class WatchedApplication : public TApplication {
 public:
  explicit WatchedApplication(bool& freed) : TApplication(true), freed_(freed) {}
  ~WatchedApplication() override { freed_ = true; }

 private:
  bool& freed_;
};

// Handles messages until condition holds or timeoutMs passed; returns the condition.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// The visible message boxes (dialog class windows) of this thread.
std::vector<HWND> ThreadMessageBoxes();
// The static texts of a message box, joined by "\n".
std::string MessageBoxText(HWND box);
std::string WindowText(HWND window);

// A visible top-level window of this thread with this caption, or 0.
HWND FindThreadWindow(const std::string& caption);

// Runs action on this thread, from a timer, once find gives a window (by default: a message box of
// this thread), polled every 10 ms for at most timeoutMs; then stops. Gives up silently after the
// bound.
class OnMessageBox {
 public:
  explicit OnMessageBox(std::function<void(HWND box)> action, DWORD timeoutMs = 10000,
                        std::function<HWND()> find = nullptr);
  ~OnMessageBox();
  bool Fired() const { return fired_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD);
  std::function<void(HWND)> action_;
  std::function<HWND()> find_;
  DWORD deadline_;
  UINT_PTR timer_;
  bool fired_ = false;
};

// Closes the box as its OK (or Cancel) button would.
void PressButton(HWND box, int id);
