// Pellisor: the program's main block and its launch guard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "AnsiString.h"

// One entry of a process snapshot, as far as the launch guard reads it.
struct TProcessEntry {
  uint32_t ProcessID = 0;
  uint32_t ParentProcessID = 0;
  AnsiString ExeFile;  // file name without folder
};

// The guard's decision over a snapshot: the last "explorer.exe" entry's id equals the parent id of
// the last entry named OwnName (names compared with a-z upper-cased). Neither found: 0 = 0, True.
bool IsStartedByExplorer(const AnsiString& OwnName, const std::vector<TProcessEntry>& Entries);

// The decision over a live Tool Help snapshot of every process, with the program's own file name.
bool IsStartedByExplorer();

// The process that started Pellisor (its host), opened for waiting on its end: signalled once it
// has ended, also when that was before this call; none when it cannot be known or opened.
HANDLE OpenHostProcess();

// The program's entry: start-up, message loop, shutdown. Returns the exit code, 0 on every path.
int PellisorMain();

// The command line as the run-time library reads it: ParamStr(0) is the program.
int ParamCount();
AnsiString ParamStr(int Index);
