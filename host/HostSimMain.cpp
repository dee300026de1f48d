// HostSim.exe: starts Pellisor in its window, sizes it, closes it and prints the transcript of the
// messages exchanged (and Pellisor's debugger output).
//   HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL]
//           [--no-link | --take-pipe] [--leave]
//           --url has Pellisor load URL (command 6) once its window is there
//           --no-link makes no pipe and no events; --take-pipe has another client take the pipe's
//           one instance first; --leave ends the host right after it has started Pellisor
//   Hosts that do what a host may do in other ways (each sets --ready-event NAME, when given,
//   once it has done what it does, and then lives on until Pellisor has ended or --show-ms):
//           --pipe-buffer N  the pipe's buffers hold N bytes
//           --read-on-signal reads one message per client event, never what merely waits
//           --inherit-link   Pellisor inherits the pipe's server end
//           --window-handle N  names N instead of its window on the command line
//           --native-call N  has the page call native_function with an N-byte argument, and waits
//                            until Pellisor's bytes fill the pipe
//           --half-body N    writes a message of N bytes only half-way, once Pellisor has read it
//           --destroy-window-on-connect  destroys its window as soon as Pellisor has opened the pipe
//           --leave-on-connect  ends as soon as Pellisor has opened the pipe
//           --move-form      moves the form into another window of its own, then destroys the first
//   HostSim --about [MODULE]   shows Kestrane's About box with the bitmaps of MODULE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Forms.h"
#include "HostCommands.h"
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

void SetReady(const std::string& name) {
  if (name.empty()) return;
  if (HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
    SetEvent(ready);
    CloseHandle(ready);
  }
}

// What a host in other ways does once Pellisor's form is there.
struct TActs {
  int nativeCall = 0;
  int halfBody = 0;
  bool moveForm = false;
};

void Act(THostSim& sim, HWND form, const TActs& acts) {
  const auto bound = std::chrono::seconds(60);
  THostLink* link = sim.Link();
  if (acts.nativeCall > 0 && link != nullptr) {
    const std::string script = "native_function(\\\"big\\\",\\\"" + std::string(acts.nativeCall, 'x') + "\\\")";
    link->Send(CMD_EXECUTE_JS, "{\"code\":\"" + script + "\",\"scriptUrl\":\"host.js\",\"startLine\":\"1\"}");
    // Pellisor's write of the call now waits for a host that reads only once it is signalled.
    const DWORD full = std::min<DWORD>(sim.Options().Link.PipeBuffer, static_cast<DWORD>(acts.nativeCall));
    if (!WaitUntil([&] { return link->Unread() >= full; }, bound)) throw std::runtime_error("the pipe did not fill");
  }
  if (acts.halfBody > 0 && link != nullptr) {
    const int32_t header[2] = {CMD_LOAD_URL, acts.halfBody};
    link->SendRaw(std::string_view(reinterpret_cast<const char*>(header), sizeof header));
    link->Signal();
    link->SendRaw(std::string(static_cast<size_t>(acts.halfBody / 2), 'x'));
    // Pellisor has taken the half and waits inside the body for the rest.
    if (!WaitUntil([&] { return link->Unread() == 0; }, bound)) throw std::runtime_error("the half was not read");
  }
  if (acts.moveForm) {
    HWND first = sim.Window().Handle();
    if (!WaitUntil([&] { return GetAncestor(form, GA_PARENT) == first; }, bound))
      throw std::runtime_error("the form was not embedded");
    SetParent(form, sim.OtherWindow().Handle());
    sim.EndWindow();
  }
}

}  // namespace

int main(int argc, char** argv) {
  THostSimOptions options;
  int showMs = 3000;
  std::string url;
  bool takePipe = false;
  bool leave = false;
  bool destroyOnConnect = false;
  bool leaveOnConnect = false;
  std::string readyEvent;
  TActs acts;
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
    else if (!strcmp(argv[i], "--pipe-buffer") && i + 1 < argc) options.Link.PipeBuffer = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--read-on-signal")) options.Link.ReadOnSignal = true;
    else if (!strcmp(argv[i], "--inherit-link")) options.Link.Inheritable = options.InheritHandles = true;
    else if (!strcmp(argv[i], "--window-handle") && i + 1 < argc) options.WindowHandle = std::strtoul(argv[++i], nullptr, 0);
    else if (!strcmp(argv[i], "--native-call") && i + 1 < argc) acts.nativeCall = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--half-body") && i + 1 < argc) acts.halfBody = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--destroy-window-on-connect")) destroyOnConnect = true;
    else if (!strcmp(argv[i], "--leave-on-connect")) leaveOnConnect = true;
    else if (!strcmp(argv[i], "--move-form")) acts.moveForm = true;
    else if (!strcmp(argv[i], "--ready-event") && i + 1 < argc) readyEvent = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: HostSim [--pellisor PATH] [--port N] [--no-debug] [--show-ms N] [--url URL] "
                   "[--no-link | --take-pipe] [--leave] [--pipe-buffer N] [--read-on-signal] [--inherit-link] "
                   "[--window-handle N] [--native-call N] [--half-body N] [--destroy-window-on-connect] [--leave-on-connect] "
                   "[--move-form] [--ready-event NAME] | --about [MODULE]\n");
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
    if (leave || (leaveOnConnect && sim.Link() != nullptr && sim.Link()->WaitConnected(std::chrono::seconds(60)))) {
      // As a host that ends at once: nothing of ours is torn down, so Pellisor is left running.
      std::fflush(stdout);
      ExitProcess(0);
    }
    int status = 0;
    if (destroyOnConnect && sim.Link() != nullptr) {
      // Gone before Pellisor can embed its form: Pellisor must not be left on the desktop. The
      // host lives on until Pellisor has ended.
      sim.Link()->WaitConnected(std::chrono::seconds(60));
      sim.EndWindow();
      SetReady(readyEvent);
      sim.Process().WaitExit(std::chrono::milliseconds(showMs));
    } else if (const auto form = sim.Link() != nullptr ? sim.WaitForFormHandle(std::chrono::seconds(60))
                                                       : sim.WaitForFormWindow(std::chrono::seconds(60))) {
      Act(sim, *form, acts);
      SetReady(readyEvent);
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
