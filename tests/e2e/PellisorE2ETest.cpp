// The real Pellisor.exe started by HostSim over the real pipe and events, under the debugging API
// so that its debugger output can be read. Window facts come from Win32 queries.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "HostCrypto.h"
#include "E2EBounds.h"
#include "HostSim.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// Polls a window fact until it holds; the state changes on other threads and processes.
template <class Fn>
bool Eventually(Fn fact, std::chrono::milliseconds timeout = 20s) {
  // The fact is tested at least once, even with a zero timeout, and again after each 20 ms sleep
  // until the deadline passes.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!fact()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool HasDebugString(THostSim& sim, const std::string& part) {
  // Looks only at the debug strings gathered so far, without waiting, so callers wait first with
  // Eventually or with a message from the link.
  for (const TDebugString& s : sim.Process().DebugStrings())
    if (s.Text.find(part) != std::string::npos) return true;
  return false;
}

HWND Parent(HWND window) { return GetAncestor(window, GA_PARENT); }

RECT ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// The browser's window: the innermost child of the form.
HWND InnermostChild(HWND window) {
  // Follows only the first child at each level; a window without children comes back as itself.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_CHILD)) window = child;
  return window;
}

void ExpectClosesCleanly(THostSim& sim, HWND form) {
  sim.CloseForm(form);
  auto code = sim.Process().WaitExit(kExit);
  ASSERT_TRUE(code) << sim.Report();
  EXPECT_EQ(*code, 0u);
}

// A file written and kept open without sharing, as another program may hold it; deleted at the end.
class THeldFile {
 public:
  THeldFile(std::string name, const std::string& content) : name_(std::move(name)) {
    // Share mode 0: while this handle is open, any other open of the file fails. On failure the
    // handle stays INVALID_HANDLE_VALUE and nothing is written, which callers check through
    // Handle().
    handle_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (handle_ != INVALID_HANDLE_VALUE)
      WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  }
  ~THeldFile() {
    // The handle is closed first, or the delete would fail on a file still held open.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    DeleteFileA(name_.c_str());
  }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;
  HANDLE Handle() const { return handle_; }

 private:
  std::string name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A folder of the temporary folder named after this process, removed with all it holds at the end.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& prefix) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // Named after this process id so that concurrent test processes do not share it; two instances
    // with one prefix in one process would share it.
    path_ = std::filesystem::path(temp) / (prefix + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path_);
  }
  ~TTempFolder() {
    std::error_code ignored;
    // Errors are ignored, so a file still in use cannot make the destructor throw.
    std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class ScopedEnvironment {
 public:
  // Set in this process's environment for the processes started while it is set; the destructor
  // deletes the variable rather than restoring any earlier value.
  ScopedEnvironment(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
  ~ScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

}  // namespace

TEST(Pellisor, WithFewerThanTwoArgumentsEndsAtOnceWithoutAWindow) {
  // Both an empty argument list and a single argument are below two.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"only"}}) {
    THostSimOptions options;
    options.Arguments = args;
    THostSim sim(options);
    sim.Start();
    auto code = sim.Process().WaitExit(kExit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    // The absence of any debug string containing Scheme is taken as proof that the form was never
    // created.
    EXPECT_FALSE(HasDebugString(sim, "Scheme")) << "the form was created";
    EXPECT_FALSE(sim.Link()->Connected());
  }
}

TEST(Pellisor, StartedByAParentNamedExplorerEndsAtOnce) {
  // The parents lie in bin\ of a folder of the test's, which also takes the log that the engine
  // of a Pellisor started there writes (..\Log).
  const TTempFolder base("pellisor_e2e_");
  const std::string folder = base.Path() + "\\bin";
  CreateDirectoryA(folder.c_str(), nullptr);
  // The same launcher under another name is the control: Pellisor then runs.
  for (const char* name : {"explorer.exe", "launcher.exe"}) {
    SCOPED_TRACE(name);
    const bool shell = std::string(name) == "explorer.exe";
    const std::string parent = folder + "\\" + name;
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "e2e_launcher.exe").c_str(), parent.c_str(), FALSE));
    THostSimOptions hostOptions;
    hostOptions.WriteSettings = false;
    THostSim host(hostOptions);
    // The host writes no settings of its own. They are written here with the host's key, and the
    // host window's handle, cast to 32 bits, is encrypted with that same key.
    WritePellisorSettings(ProgramFolder(), host.Options().Key, 0);
    const std::string hex = EncryptWindowHandle(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host.Window().Handle())), host.Options().Key);
    THostSimOptions runnerOptions;
    runnerOptions.PellisorPath = parent;
    runnerOptions.WriteSettings = false;
    runnerOptions.CreateLink = false;
    // HostSim starts the launcher copy instead of Pellisor, passing it Pellisor.exe's path, the
    // host's suffix and the encrypted handle; the runner has no link of its own, only the host
    // does.
    runnerOptions.Arguments = std::vector<std::string>{ProgramFolder() + "Pellisor.exe", host.Options().Suffix, hex};
    THostSim runner(runnerOptions);
    runner.Start();
    if (shell) {
      // Exit code 0 from the runner and no connection on the host's link mark the early end.
      auto code = runner.Process().WaitExit(kExit);
      ASSERT_TRUE(code);
      EXPECT_EQ(*code, 0u);
      EXPECT_FALSE(host.Link()->Connected());
    } else {
      // Here Pellisor runs, so the host receives the form's handle, and closing the form ends the
      // runner with 0.
      auto form = host.WaitForFormHandle(kStart);
      ASSERT_TRUE(form);
      host.CloseForm(*form);
      auto code = runner.Process().WaitExit(kExit);
      ASSERT_TRUE(code);
      EXPECT_EQ(*code, 0u);
    }
  }
}

TEST(Pellisor, EmbedsItselfReportsItsWindowFollowsResizeAndCloses) {
  THostSim sim;
  sim.Start();
  auto form = sim.WaitForFormHandle(kStart);
  ASSERT_TRUE(form) << sim.Report();
  EXPECT_TRUE(IsWindow(*form));
  // A zero wait only looks among the messages already received; the test expects the handle
  // message to be among them.
  auto message = sim.Link()->WaitFor(CMD_WINDOW_HANDLE, 0ms);
  // The body is the form's handle in decimal; for example, a handle of 0x1A2B gives 6699.
  EXPECT_EQ(message->Body, std::to_string(reinterpret_cast<uintptr_t>(*form)));

  HWND host = sim.Window().Handle();
  // Embedding happens asynchronously, so the parent change and the visibility are polled.
  ASSERT_TRUE(Eventually([&] { return Parent(*form) == host && IsWindowVisible(*form); })) << sim.Report();

  sim.ResizeForm(*form, 1024, 768);
  POINT origin{0, 0};
  // These are the host's client origin in screen coordinates; the resized form must sit exactly
  // there, at the requested size.
  ClientToScreen(host, &origin);
  ASSERT_TRUE(Eventually([&] {
    RECT r = ScreenRect(*form);
    return r.left == origin.x && r.top == origin.y && r.right - r.left == 1024 && r.bottom - r.top == 768;
  })) << sim.Report();
  HWND browser = InnermostChild(*form);
  ASSERT_NE(browser, *form);
  // The browser window inside the form must follow, filling a client area of 1024 by 768.
  EXPECT_TRUE(Eventually([&] {
    RECT r{};
    GetClientRect(browser, &r);
    return r.right == 1024 && r.bottom == 768;
  }));

  ExpectClosesCleanly(sim, *form);
  // After the close, the traces must include one that ends with the same decimal handle as the
  // message body, plus the trace about CefRegisterSchemeHandlerFactory.
  EXPECT_TRUE(HasDebugString(sim, "写入操作完成2;" + message->Body));
  EXPECT_TRUE(HasDebugString(sim, "CefRegisterSchemeHandlerFactory=注册成功"));
}

TEST(Pellisor, WithThreeArgumentsUsesAnEmptySuffixAndStaysTopLevel) {
  THostSim sim;
  // The first sim's window handle is encrypted with its key and given to a second sim that creates
  // no link, so only the first sim's pipe could be found through the suffix.
  const std::string hex = EncryptWindowHandle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sim.Window().Handle())),
                                              sim.Options().Key);
  THostSimOptions three;
  three.Key = sim.Options().Key;
  three.CreateLink = false;
  // With a third argument the suffix in front goes unused, which the first sim's link shows by
  // staying unconnected.
  three.Arguments = std::vector<std::string>{sim.Options().Suffix, hex, "third"};
  THostSim run(three);
  run.Start();
  auto form = run.WaitForFormWindow(kStart);
  ASSERT_TRUE(form) << run.Report();
  ASSERT_TRUE(Eventually([&] { return IsWindowVisible(*form) != FALSE; })) << run.Report();
  // The form is not embedded: its parent is the desktop and it sits at the screen origin.
  EXPECT_EQ(Parent(*form), GetDesktopWindow());
  RECT r = ScreenRect(*form);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_FALSE(sim.Link()->Connected()) << "the suffix was used";
  EXPECT_TRUE(HasDebugString(run, "连接命名管道失败！"));
  ExpectClosesCleanly(run, *form);
}

TEST(Pellisor, WithoutPipeAndEventsTracesEachFailureAndStillCloses) {
  THostSimOptions options;
  options.CreateLink = false;
  THostSim sim(options);
  sim.Start();
  auto form = sim.WaitForFormWindow(kStart);
  ASSERT_TRUE(form) << sim.Report();
  // HasDebugString does not wait, so the test polls for this trace first; the failure traces below
  // are then each checked once.
  ASSERT_TRUE(Eventually([&] { return HasDebugString(sim, "开始写操作 2;"); })) << sim.Report();
  for (const char* trace : {"连接命名管道失败！", "打开父进程事件失败！", "PellisorFormCreate打开父进程事件失败！",
                            "创建子进程命名事件失败 ", "Scheme事件handle： 0"})
    EXPECT_TRUE(HasDebugString(sim, trace)) << trace;
  // This trace must never appear when there is no pipe.
  EXPECT_FALSE(HasDebugString(sim, "写入cmd成功"));
  ExpectClosesCleanly(sim, *form);
}

TEST(Pellisor, ABadEncryptedHandleShowsTheErrorAndTheFormStaysTopLevel) {
  struct Case {
    const char* what;
    std::string hex;  // empty: encrypted with another key
    const char* message;
  } cases[] = {
      {"not hexadecimal", "00112233445566zz", "'0xzz' is not a valid integer value"},
      {"too short", "00112233", "Stream read error"},
      {"no whole block", "0011223344556677aabbcc", "Invalid buffer size for decryption"},
      {"wrong key", "", "is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THostSimOptions probe;
    THostSim sim(probe);
    // An empty hex stands for a handle encrypted with a freshly generated key rather than the
    // run's key.
    const std::string hex =
        c.hex.empty() ? EncryptWindowHandle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sim.Window().Handle())),
                                            GenerateHostKey())
                      : c.hex;
    THostSimOptions options;
    // The probe sim only supplies its window handle. The run takes a suffix of its own by
    // appending b, and passes that suffix and the hex as its two arguments.
    options.Suffix = sim.Options().Suffix + "b";
    options.Arguments = std::vector<std::string>{options.Suffix, hex};
    THostSim run(options);
    run.Start();
    // The browser starts despite the bad handle, so the form handle still reaches the link.
    ASSERT_TRUE(run.WaitForFormHandle(kStart)) << run.Report();  // the browser runs
    TDialogBox box;
    // The error appears as a dialog of Pellisor's process. Its text must contain the case's
    // message, and OK is then pressed by posting IDOK.
    ASSERT_TRUE(Eventually([&] { return (box = DialogOf(run.Process().ProcessId())).window != nullptr; }))
        << run.Report();
    EXPECT_NE(box.text.find(c.message), std::string::npos) << box.text;
    PostMessageA(box.window, WM_COMMAND, IDOK, 0);
    auto form = run.WaitForFormWindow(kStart);
    ASSERT_TRUE(form);
    ASSERT_TRUE(Eventually([&] { return IsWindowVisible(*form) != FALSE; }));
    // With no usable host window, the form stays top-level.
    EXPECT_EQ(Parent(*form), GetDesktopWindow());
    ExpectClosesCleanly(run, *form);
  }
}

TEST(Pellisor, RetriesARefusedBrowserCreationAndGoesOn) {
  // HostSim's Pellisor is started after this is set. With 3 the form still ends up in the host's
  // window, whereas with 1000000 in the next test no window handle is reported.
  ScopedEnvironment refuse("PEL_ENGINE_REFUSE_CREATE", "3");
  THostSim sim;
  sim.Start();
  auto form = sim.WaitForFormHandle(kStart);
  ASSERT_TRUE(form) << sim.Report();
  ASSERT_TRUE(Eventually([&] { return Parent(*form) == sim.Window().Handle(); })) << sim.Report();
  ExpectClosesCleanly(sim, *form);
}

TEST(Pellisor, ACloseRequestBeforeTheBrowserExistsStillEndsTheProgram) {
  ScopedEnvironment refuse("PEL_ENGINE_REFUSE_CREATE", "1000000");
  THostSim sim;
  sim.Start();
  auto form = sim.WaitForFormWindow(kStart);
  ASSERT_TRUE(form) << sim.Report();
  // A Scheme trace shows that Pellisor got that far; at that moment no window handle has been
  // reported.
  ASSERT_TRUE(Eventually([&] { return HasDebugString(sim, "Scheme"); })) << sim.Report();
  EXPECT_FALSE(sim.Link()->WaitFor(CMD_WINDOW_HANDLE, 0ms));
  ExpectClosesCleanly(sim, *form);
}

// A local file that another process holds open without sharing cannot be opened: the failed open
// raises inside the IO thread's request, is reported and cancels that request alone. Under the
// debugger (HostSim's default) the exception reaches the debugger before the program handles it.
TEST(Pellisor, AHeldLocalFileCancelsItsRequestAndTheNextPageLoads) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string file = std::string(folder) + "pel_held_" + std::to_string(GetCurrentProcessId()) + ".htm";
  const THeldFile held(file, "<html><head><title>held</title></head><body></body></html>");
  ASSERT_NE(held.Handle(), INVALID_HANDLE_VALUE);

  THostSim sim;
  ASSERT_TRUE(sim.Options().Debug);
  sim.Start();
  auto form = sim.WaitForFormHandle(kStart);
  ASSERT_TRUE(form) << sim.Report();
  THostLink& link = *sim.Link();
  const size_t mark = link.Received().size();
  // The counts are taken before the load, so the waits below look only at later messages and
  // traces.
  const size_t traced = sim.Process().DebugStrings().size();

  link.Send(CMD_LOAD_URL, "vexal://file/" + Base64Encode(file) + ".htm");
  EXPECT_TRUE(sim.Process().WaitForDebugString(
      "THMScheme.ProcessRequest error : Cannot open file \"" + file + "\".", 30s, traced))
      << sim.Report();
  // A zero wait: Pellisor must still be running after the failed open.
  ASSERT_FALSE(sim.Process().WaitExit(0ms)) << "Pellisor ended\n" << sim.Report();

  link.Send(CMD_LOAD_URL, "data:text/html,<html><head><title>next</title></head><body></body></html>");
  const std::string nextEnd = R"j("frameUrl":"data:text\/html,)j";  // the link writes "/" as "\/"
  EXPECT_TRUE(link.WaitForMatch(
      [&](const THostMessage& m) { return m.Cmd == CMD_LOAD_END && m.Body.find(nextEnd) != std::string::npos; }, 30s,
      mark))
      << sim.Report();
  const std::vector<THostMessage> received = link.Received();
  // No message since the mark may name the held file's URL, which the link writes with escaped
  // slashes.
  for (size_t i = mark; i < received.size(); ++i)
    EXPECT_EQ(received[i].Body.find("vexal:\\/\\/file"), std::string::npos) << "the held file loaded\n" << sim.Report();

  ExpectClosesCleanly(sim, *form);
}
