// A C++ exception leaves the frame that handles it with the registers that frame had at the throw,
// also when the program runs under a debugger that passes its exceptions on (as HostSim runs
// Pellisor). The test program runs itself as the child, once under the Win32 debugging API and
// once without, for each probe, and the child's exit code is the probe's verdict.
#if defined(_WIN64) && defined(__SEH__)

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr char kProbeVariable[] = "PEL_UNWIND_PROBE";
constexpr int kRegisterCount = 8;
constexpr const char* kRegisterNames[kRegisterCount] = {"rbx", "rsi", "rdi", "rbp", "r12", "r13", "r14", "r15"};

// The callee-saved registers of the frame it is written in, into one of the arrays below: rax
// carries the address, and the arrays lie at fixed addresses, so that the probes keep nothing of
// their own in those registers between the two reads.
#define READ_CALLEE_SAVED(regs)                                                              \
  asm volatile(                                                                              \
      "movq %%rbx, 0(%0)\n\tmovq %%rsi, 8(%0)\n\tmovq %%rdi, 16(%0)\n\tmovq %%rbp, 24(%0)\n\t" \
      "movq %%r12, 32(%0)\n\tmovq %%r13, 40(%0)\n\tmovq %%r14, 48(%0)\n\tmovq %%r15, 56(%0)"   \
      :                                                                                      \
      : "a"(regs)                                                                            \
      : "memory")

uint64_t gAtRaise[kRegisterCount], gInHandler[kRegisterCount];

// One bit per register that differs.
unsigned Differing() {
  unsigned bits = 0;
  for (int i = 0; i < kRegisterCount; ++i)
    if (gAtRaise[i] != gInHandler[i]) bits |= 1u << i;
  return bits;
}

// A throw caught in the frame that throws: the thrower reaches the unwinder through __cxa_throw.
__attribute__((noinline)) unsigned ProbeThrow() {
  try {
    READ_CALLEE_SAVED(gAtRaise);
    throw 1;
  } catch (int) {
    READ_CALLEE_SAVED(gInHandler);
  }
  return Differing();
}

__attribute__((noinline)) void Rethrow() {
  try {
    throw 1;
  } catch (int) {
    throw;
  }
}

// A rethrow caught in the caller: it reaches the unwinder through __cxa_rethrow.
__attribute__((noinline)) unsigned ProbeRethrow() {
  try {
    READ_CALLEE_SAVED(gAtRaise);
    Rethrow();
  } catch (int) {
    READ_CALLEE_SAVED(gInHandler);
  }
  return Differing();
}

// As the child the program runs the probe that the variable names and ends before GoogleTest
// starts, with one bit of its exit code set for each register that the handler got wrong. One
// probe per child: a frame that resumes with a wrong register hands it on to its callers.
const bool kChild = [] {
  char probe[16] = {};
  if (GetEnvironmentVariableA(kProbeVariable, probe, sizeof probe) == 0) return false;
  ExitProcess(std::string(probe) == "throw" ? ProbeThrow() : ProbeRethrow());
}();

// The child's verdict: the registers its handler got wrong ("" for none), or how it ended.
std::string Verdict(DWORD code) {
  if (code > 0xFF) {
    char text[32];
    std::snprintf(text, sizeof text, "ended with 0x%08lx", code);
    return text;
  }
  std::string wrong;
  for (int i = 0; i < kRegisterCount; ++i)
    if (code & (1u << i)) wrong += std::string(kRegisterNames[i]) + " ";
  return wrong;
}

// Runs this program as the child for probe, under the debugging API when debug is set: the
// loader's first breakpoint is swallowed and every other exception passed on, as a debug viewer
// does. Returns the child's verdict.
std::string RunChild(const char* probe, bool debug) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string commandLine = "\"" + std::string(exe) + "\"";
  SetEnvironmentVariableA(kProbeVariable, probe);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                      debug ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA(kProbeVariable, nullptr);
  if (!created) return "CreateProcess failed " + std::to_string(GetLastError());
  CloseHandle(pi.hThread);
  const DWORD deadline = GetTickCount() + 60000;
  bool firstBreakpoint = true;
  while (debug && GetTickCount() < deadline) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 1000)) continue;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (firstBreakpoint && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT)
          firstBreakpoint = false;
        else
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  const DWORD left = deadline > GetTickCount() ? deadline - GetTickCount() : 0;
  std::string result = "did not end";
  DWORD code = 0;
  if (WaitForSingleObject(pi.hProcess, left) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code))
    result = Verdict(code);
  else
    TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace

TEST(UnwindUnderDebugger, AHandlerSeesTheRegistersOfTheRaiseWithAndWithoutADebugger) {
  ASSERT_FALSE(kChild);
  for (const char* probe : {"throw", "rethrow"}) {
    for (bool debug : {false, true}) {
      SCOPED_TRACE(std::string(probe) + (debug ? " under a debugger" : " without a debugger"));
      EXPECT_EQ(RunChild(probe, debug), "");
    }
  }
}

#endif
