/*
 * Tests that LoadPellisorSettings reads HostWindowKey and DebuggingPort from an ini file that each
 * test writes in the temporary folder, and that PellisorIniPath ends in "\Pellisor.ini".
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PellisorSettings.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    path_ = std::string(dir) + "pellisor_settings_" + std::to_string(GetCurrentProcessId()) + ".ini";
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }
  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    // All-null arguments flush the profile cache, so the next load reads the text just written.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
  }
  std::string path_;
};

}  // namespace

TEST_F(SettingsTest, ReadsKeyAndPort) {
  Write("[Pellisor]\r\nHostWindowKey=0123456789abcdef\r\nDebuggingPort=33228\r\n");
  LoadPellisorSettings(path_.c_str());
  EXPECT_EQ(HostWindowKey, "0123456789abcdef");
  EXPECT_EQ(DebuggingPort, 33228);
}

// HostWindowKey and DebuggingPort are globals that another test may have set, so a load without a
// file must clear them.
TEST_F(SettingsTest, NoFileMeansNoKeyAndNoDebuggingPort) {
  LoadPellisorSettings(path_.c_str());
  EXPECT_TRUE(HostWindowKey.IsEmpty());
  EXPECT_EQ(DebuggingPort, 0);
}

// "12ab" must give no port at all, not the leading 12.
TEST_F(SettingsTest, AMalformedPortOpensNone) {
  Write("[Pellisor]\r\nDebuggingPort=12ab\r\n");
  LoadPellisorSettings(path_.c_str());
  EXPECT_EQ(DebuggingPort, 0);
}

TEST(PellisorIniPath, LiesBesideTheProgram) {
  EXPECT_TRUE(PellisorIniPath().View().ends_with("\\Pellisor.ini"));
}
