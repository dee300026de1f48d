/*
 * Tests WriteDebugLog by reading back twdebuglog.log from the program folder. Each test uses a
 * marker built from its name, the process id and the tick count, so lines from earlier runs or
 * from other tests in the same file are not counted. Each call must give one line with its texts
 * separated by " | ", and line breaks inside a text are written as the escapes \r\n.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostSim.h"
#include "UnitDebugLog.h"

namespace {

std::string LogText() {
  // Opened in binary mode, so each line keeps its "\r" when split at "\n", which the thread test
  // checks.
  std::ifstream in(ProgramFolder() + "twdebuglog.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LinesWith(const std::string& marker) {
  std::vector<std::string> lines;
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);)
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string Marker(const char* name) {
  return std::string(name) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

}  // namespace

TEST(WriteDebugLog, AppendsOneLinePerCallWithTheThreeTexts) {
  const std::string marker = Marker("one");
  // The CRLF inside the text must come out escaped, keeping the call on one line.
  WriteDebugLog(0, "Pellisor", "TTWFormCEF.FormDestroy", (marker + " line1\r\nline2").c_str());
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level 0 | Pellisor | TTWFormCEF.FormDestroy | " + marker + " line1\\r\\nline2"),
            std::string::npos)
      << lines[0];
}

TEST(WriteDebugLog, EmptyTextsArePassedAsEmptyTexts) {
  const std::string marker = Marker("empty");
  WriteDebugLog(0, "", marker.c_str(), "");
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), 1u);
  // An empty source shows as nothing between two separators.
  EXPECT_NE(lines[0].find("|  | " + marker + " | "), std::string::npos) << lines[0];
}

TEST(WriteDebugLog, CallsFromSeveralThreadsKeepTheirLinesWhole) {
  const std::string marker = Marker("threads");
  constexpr int kThreads = 4, kCalls = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        WriteDebugLog(0, "Pellisor", "test", (marker + " " + std::to_string(t) + ":" + std::to_string(i) + " end").c_str());
    });
  for (auto& th : threads) th.join();
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kCalls));
  // Each line must end with " end" and its carriage return, so that no two calls share or split a
  // line.
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(" end\r")) << line;
}
