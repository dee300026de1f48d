// HostSim.exe: starts Pellisor in its window, sizes it, closes it and prints the transcript of the
// messages exchanged (and Pellisor's debugger output).
//   HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL]
//           --url has Pellisor load URL (command 6) once its window is there
//   HostSim --about [MODULE]   shows Kestrane's About box with the bitmaps of MODULE
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  THostSimOptions options;
  int showMs = 3000;
  std::string url;
  if (argc >= 2 && !strcmp(argv[1], "--about")) return ShowAbout(argc >= 3 ? argv[2] : nullptr);
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pellisor") && i + 1 < argc) options.PellisorPath = argv[++i];
    else if (!strcmp(argv[i], "--port") && i + 1 < argc) options.DebuggingPort = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--no-debug")) options.Debug = false;
    else if (!strcmp(argv[i], "--show-ms") && i + 1 < argc) showMs = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--url") && i + 1 < argc) url = argv[++i];
    else {
      std::fprintf(stderr, "usage: HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL] | --about [MODULE]\n");
      return 2;
    }
  }
  try {
    THostSim sim(options);
    std::printf("HostSim: suffix %s, host window %llu, starting %s\n", sim.Options().Suffix.c_str(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(sim.Window().Handle())),
                sim.Options().PellisorPath.c_str());
    sim.Start();
    int status = 0;
    if (auto form = sim.WaitForFormHandle(std::chrono::seconds(60))) {
      sim.ResizeForm(*form, 1024, 768);
      const size_t mark = url.empty() ? 0 : sim.Link()->Received().size();
      if (!url.empty()) sim.Link()->Send(CMD_LOAD_URL, url);
      // Let the page load and be seen; a finished load ends the wait early.
      sim.Link()->WaitForMatch(
          [&](const THostMessage& m) {
            return m.Cmd == CMD_LOAD_END && (url.empty() || m.Body.find("about:blank") == std::string::npos);
          },
          std::chrono::milliseconds(showMs), mark);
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
