// File streams: reading, and the exclusive open that fails while another handle is open.
#include <gtest/gtest.h>

#include "Streams.h"
#include "SysUtils.h"

namespace {

class FileStream : public testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    char file[MAX_PATH];
    // A unique number of 0 makes GetTempFileNameA create the file, which fmCreate then opens for
    // the seven bytes.
    GetTempFileNameA(dir, "vcl", 0, file);
    path_ = file;
    // out closes when SetUp returns, so no stream of the fixture holds the file during the test.
    TFileStream out(path_, fmCreate);
    out.WriteBuffer("content", 7);
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }
  AnsiString path_;
};

TEST_F(FileStream, ReadsTheFile) {
  TFileStream in(path_, fmOpenRead | fmShareExclusive);
  EXPECT_EQ(in.Size(), 7);
  char bytes[8] = {};
  in.ReadBuffer(bytes, 7);
  EXPECT_STREQ(bytes, "content");
  // Reading past the end throws EReadError rather than returning fewer bytes.
  EXPECT_THROW(in.ReadBuffer(bytes, 1), EReadError);
}

TEST_F(FileStream, ExclusiveOpenFailsWhileAnyOtherHandleIsOpen) {
  // Each share mode is tried, since even a handle sharing read and write must block the exclusive
  // open.
  for (DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{FILE_SHARE_READ}, DWORD{0}}) {
    HANDLE other = CreateFileA(path_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    try {
      TFileStream in(path_, fmOpenRead);
      ADD_FAILURE() << "opened beside a handle with share " << share;
    } catch (const EFOpenError& e) {
      // The message joins the quoted path with the system text for the sharing violation.
      const AnsiString expected =
          Format("Cannot open file \"%s\". %s", {path_, SysErrorMessage(ERROR_SHARING_VIOLATION)});
      EXPECT_EQ(std::string(e.Message().c_str()), std::string(expected.c_str()));
    }
    // Closed per pass so the next share mode starts with only one other handle.
    CloseHandle(other);
  }
  // Once the other handle is closed the open succeeds, and while it is open nobody else gets in.
  TFileStream in(path_, fmOpenRead);
  // With this stream open, even a fully sharing open is refused.
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(FileStream, MissingFileGivesTheSystemText) {
  const AnsiString missing = path_ + ".missing";
  try {
    TFileStream in(missing, fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.Message().c_str()),
              std::string(Format("Cannot open file \"%s\". %s", {missing, SysErrorMessage(ERROR_FILE_NOT_FOUND)}).c_str()));
    // The system text is non-empty, so the comparison above checks more than the prefix.
    EXPECT_FALSE(SysErrorMessage(ERROR_FILE_NOT_FOUND).IsEmpty());
  }
}

}  // namespace
