// HostSim.exe: starts Pellisor in its window, sizes it, closes it and prints the transcript of the
// messages exchanged (and Pellisor's debugger output).
//   HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL]
//           [--no-link | --take-pipe] [--leave]
//           --url has Pellisor load URL (command 6) once its window is there
//           --no-link makes no pipe and no events; --take-pipe has another client take the pipe's
//           one instance first; --leave ends the host right after it has started Pellisor
//   HostSim --about [MODULE]   shows Kestrane's About box with the bitmaps of MODULE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Forms.h"
#include "HostSim.h"
#include "KestraneHost.h"

namespace {

int ShowAbout(const char* bitmapModule) {
  HMODULE module = bitmapModule ? LoadLibraryExA(bitmapModule, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
  if (bitmapModule && !module) {
    std::fprintf(stderr, "HostSim: cannot load %s\n", bitmapModule);
    return 1;
  }
  try {
    ShowKestraneAbout(Application, Application, module);
  } catch (const Exception& e) {
    std::fprintf(stderr, "HostSim: %s\n", e.what());
    return 1;
  }
  if (module) FreeLibrary(module);
  return 0;
}

// Takes the link's one pipe instance as a client of its own, so that Pellisor finds it busy.
HANDLE TakePipe(const std::string& suffix) {
  return CreateFileA(LinkPipeName(suffix).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Until a load other than about:blank's has ended (any load without url), or showMs has passed.
void ShowPage(THostSim& sim, HWND form, const std::string& url, int showMs) {
  sim.ResizeForm(form, 1024, 768);
  THostLink* link = sim.Link();
  if (link == nullptr) {
    sim.Process().WaitExit(std::chrono::milliseconds(showMs));
    return;
  }
  const size_t mark = url.empty() ? 0 : link->Received().size();
  if (!url.empty()) link->Send(CMD_LOAD_URL, url);
  link->WaitForMatch(
      [&](const THostMessage& m) {
        return m.Cmd == CMD_LOAD_END && (url.empty() || m.Body.find("about:blank") == std::string::npos);
      },
      std::chrono::milliseconds(showMs), mark);
}

}  // namespace

int main(int argc, char** argv) {
  THostSimOptions options;
  int showMs = 3000;
  std::string url;
  bool takePipe = false;
  bool leave = false;
  if (argc >= 2 && !strcmp(argv[1], "--about")) return ShowAbout(argc >= 3 ? argv[2] : nullptr);
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pellisor") && i + 1 < argc) options.PellisorPath = argv[++i];
    else if (!strcmp(argv[i], "--port") && i + 1 < argc) options.DebuggingPort = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-debug")) options.Debug = false;
    else if (!strcmp(argv[i], "--show-ms") && i + 1 < argc) showMs = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--url") && i + 1 < argc) url = argv[++i];
    else if (!strcmp(argv[i], "--no-link")) options.CreateLink = false;
    else if (!strcmp(argv[i], "--take-pipe")) takePipe = true;
    else if (!strcmp(argv[i], "--leave")) leave = true;
    else {
      std::fprintf(stderr,
                   "usage: HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL] "
                   "[--no-link | --take-pipe] [--leave] | --about [MODULE]\n");
      return 2;
    }
  }
  try {
    THostSim sim(options);
    std::printf("HostSim: suffix %s, host window %llu, starting %s\n", sim.Options().Suffix.c_str(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(sim.Window().Handle())),
                sim.Options().PellisorPath.c_str());
    if (takePipe && TakePipe(sim.Options().Suffix) == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot take the pipe");
    sim.Start();
    if (leave) {
      // As a host that ends at once: nothing of ours is torn down, so Pellisor is left running.
      std::fflush(stdout);
      ExitProcess(0);
    }
    int status = 0;
    const auto form = sim.Link() != nullptr ? sim.WaitForFormHandle(std::chrono::seconds(60))
                                            : sim.WaitForFormWindow(std::chrono::seconds(60));
    if (form) {
      // Let the page load and be seen; a finished load ends the wait early.
      ShowPage(sim, *form, url, showMs);
      sim.CloseForm(*form);
    } else {
      std::printf("HostSim: Pellisor reported no window within 60 s\n");
      status = 1;
    }
    auto code = sim.Process().WaitExit(std::chrono::seconds(30));
    std::fputs(sim.Report().c_str(), stdout);
    if (code) {
      std::printf("Pellisor ended with exit code %lu\n", static_cast<unsigned long>(*code));
    } else {
      std::printf("Pellisor did not end within 30 s; ending it\n");
      sim.Process().Kill();
      status = 1;
    }
    std::fflush(stdout);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HostSim: %s\n", e.what());
    return 1;
  }
}
