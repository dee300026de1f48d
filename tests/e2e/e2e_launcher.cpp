// e2e_launcher PROGRAM [ARGS...]: runs PROGRAM as its child and returns its exit code.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string commandLine;
  // Each argument is wrapped in double quotes and joined by single spaces, so argv[1] is both the
  // image to start and the first word of the child's command line.
  for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Exit code 3 means the child could not be started; 2 means no PROGRAM was given.
  if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
  CloseHandle(pi.hThread);
  // The child gets 60 seconds; a timeout or failed wait kills it and both processes end with 4.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 4);
    return 4;
  }
  // 5 is returned if the exit code cannot be read.
  DWORD code = 5;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
