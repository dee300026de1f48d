// The pure pieces of the "vexal" scheme: resource names, extensions, Base64 file names, and the
// loaders of resources (the real HmRes.dll and HMLRes.dll beside the test), local files and texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "CefMiscFunctions.h"
#include "Classes.h"
#include "CodePage.h"
#include "HostSim.h"
#include "Streams.h"
#include "TWUnitHMScheme.h"
#include "UnitCEFNativeMsg.h"
#include "WebhostTestSupport.h"

namespace {

// Copies Size() bytes from Memory() whatever the position, so it shows all the stream holds; a
// stream still reading "keep" was never touched.
std::string Bytes(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Adds vexal as a standard scheme before each parse so the URL splits into host and path; a failed
// parse is a non-fatal failure, and its empty parts are still returned.
TUrlParts Parse(const char16_t* url) {
  CefAddCustomSchemeOptions(u"vexal", CEF_SCHEME_OPTION_STANDARD);
  TUrlParts parts;
  EXPECT_TRUE(cef_parse_url(url, parts));
  return parts;
}

TUrlParts PathOnly(const std::string& path) {
  TUrlParts parts;
  parts.path = AnsiToWide(AnsiString(std::string_view(path)));
  return parts;
}

}  // namespace

// From the cases: letters go upper case, "/", "." and "-" become "_", and one trailing "/" goes
// ("res/" gives "RES"). Two slashes give one "_" ("//res/a.png" gives "_RES_A_PNG"), three give
// two ("a///b" gives "A__B"), and a colon vanishes ("c:/x/y/" gives "C_X_Y").
TEST(UrlToResourceName, FollowsTheNamingSteps) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"res/otherTip.html", "RES_OTHERTIP_HTML"}, {"res/networkError.html", "RES_NETWORKERROR_HTML"},
      {"app/js/main-app.min.js", "APP_JS_MAIN_APP_MIN_JS"}, {"res/", "RES"},
      {"res//a-b.png", "RES_A_B_PNG"}, {"//res/a.png", "_RES_A_PNG"},
      {"a///b", "A__B"}, {"c:/x/y/", "C_X_Y"},
      {"", ""}, {"res/OtherTip.HTML", "RES_OTHERTIP_HTML"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlToResourceName(c.text), AnsiString(c.name)) << c.text;
}

// One leading dot goes and the text stops at the first "?": ".a?b?c" gives "a", while "." and
// ".?a" give nothing.
TEST(CleanExtension, CutsTheDotAndAQuery) {
  const struct {
    const char* ext;
    const char* clean;
  } cases[] = {{".html", "html"}, {".js?x=1", "js"}, {"html", "html"}, {"", ""}, {".", ""}, {".?a", ""},
               {".a?b?c", "a"}};
  for (const auto& c : cases) EXPECT_EQ(CleanExtension(c.ext), AnsiString(c.clean)) << c.ext;
}

// Only a backslash or colon after the last dot cancels the extension ("/a.b\\c" gives nothing). A
// forward slash does not, so "/lib.old/page" gives "old/page". The case is kept.
TEST(PathExtension, TakesTheTextAfterTheLastDotUnlessABackslashOrColonFollows) {
  const struct {
    const char16_t* path;
    const char* ext;
  } cases[] = {{u"/otherTip.html", "html"}, {u"/lib.old/page", "old/page"}, {u"/", ""}, {u"", ""},
               {u"/js/main-app.min.js", "js"}, {u"/OtherTip.HTML", "HTML"}, {u"/a.b\\c", ""}, {u"/a.b:c", ""},
               {u"/C:\\data\\a.png", "png"}};
  for (const auto& c : cases) EXPECT_EQ(PathExtension(c.path), AnsiString(c.ext));
}

TEST(LoadUrlResource, LooksUpTheNameOfHostAndPathAndAlwaysGivesTheExtension) {
  const struct {
    const char16_t* url;
    bool found;
    const char* ext;
  } cases[] = {
      {u"vexal://res/otherTip.html", true, "html"},
      {u"vexal://res/OtherTip.HTML#top", true, "HTML"},
      {u"vexal://res/networkError.html?x=1", true, "html"},
      {u"vexal://res/missing.html", false, "html"},
      {u"vexal://app/js/main-app.min.js?x=1", false, "js"},
      {u"vexal://res/lib.old/page", false, "old/page"},
      // HmRes.dll loads, so HMLRes.dll is never asked.
      {u"vexal://res/onlyhml.txt", false, "txt"},
  };
  // The stream starts as "keep" and the extension as "unset". A miss must leave the stream as it
  // was yet still set the extension, without the fragment or query. The name is found whatever its
  // case, while the extension keeps the case it had.
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer("keep", 4);
    AnsiString ext = "unset";
    EXPECT_EQ(LoadUrlResource(Parse(c.url), stream, ext), c.found);
    EXPECT_EQ(ext, AnsiString(c.ext));
    if (c.found) {
      EXPECT_GT(stream.Size(), 100);
      EXPECT_NE(Bytes(stream).find("<html>"), std::string::npos);
    } else {
      EXPECT_EQ(Bytes(stream), "keep");
    }
  }
}

// "=" ends the data even mid-text, so "QQ==QUI=" gives only "A". "QUIAAA==" gives "AB" once two
// zero bytes are dropped. A lone "Q" has 6 bits and gives no byte, and CR, LF and space are
// skipped.
TEST(Base64Decode, SkipsForeignCharactersStopsAtFillAndDropsTrailingZeros) {
  const struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"QzpcYS5wbmc=", "C:\\a.png"}, {"QzpcYS5wbmc", "C:\\a.png"}, {"Qzpc\r\nYS5 wbmc=", "C:\\a.png"},
      {"QQ==QUI=", "A"}, {"QUIAAA==", "AB"}, {"AAAA", ""}, {"", ""}, {"Q", ""}, {"5L2g5aW9", "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(Base64Decode(c.text).View()), c.decoded) << c.text;
}

TEST(LoadLocalFile, ServesARegularFileNamedByThePath) {
  TTempFile file("pel_local_file.dat", std::string("ab\0cd", 5));
  TMemoryStream stream;
  AnsiString ext;
  // The path is "/" plus the full file name plus "/". The file must still be found and its zero
  // byte must arrive, and the extension is cut from that path, trailing "/" included.
  ASSERT_TRUE(LoadLocalFile(PathOnly("/" + file.path + "/"), stream, ext));
  EXPECT_EQ(Bytes(stream), std::string("ab\0cd", 5));
  EXPECT_EQ(std::string(ext.View()), "dat/");  // the path's own extension, trailing "/" and all
}

TEST(LoadLocalFile, RefusesWhatIsNoServableFileAndLeavesTheStream) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  TTempFile file("pel_local_file2.txt", "x");
  const std::string names[] = {
      std::string(folder) + "pel_no_such_file.png",  // missing
      std::string(folder),                           // a directory
      "pel_local_file2.txt",                         // relative
      "\\\\127.0.0.1\\c$\\x.png",                     // a share
      "\\\\.\\C:",                                   // a device
      file.path + ":stream",                         // an alternate data stream
      ProgramFolder() + "Pellisor.ini",              // the host's key
  };
  // Puts Pellisor.ini beside the program, so the last name is refused for what it is, not for
  // being missing.
  WritePellisorSettings(ProgramFolder(), "0123456789abcdef", 0);
  for (const std::string& name : names) {
    TMemoryStream stream;
    stream.WriteBuffer("keep", 4);
    AnsiString ext = "unset";
    EXPECT_FALSE(LoadLocalFile(PathOnly(name), stream, ext)) << name;
    EXPECT_EQ(Bytes(stream), "keep");
    EXPECT_NE(ext, AnsiString("unset"));
  }
}

TEST(LoadLocalFile, RefusesDevicesWhateverTheirFolderOrExtension) {
  const char* names[] = {
      "C:\\NUL", "C:\\COM1", "C:\\nul.txt", "C:\\AUX.png", "C:\\windows\\CON", "C:\\CONIN$", "C:\\lpt1 .txt",
      "c:/prn.html",
      "Z:\\dev\\zero",  // where a drive leads to a Unix tree: a character device
  };
  // Drive, folder, lower case, forward slashes, an extension or a space before it never turn a
  // device name into a file. The check and the loader must both refuse, and the stream keeps
  // "keep".
  for (const char* name : names) {
    TMemoryStream stream;
    stream.WriteBuffer("keep", 4);
    AnsiString ext;
    EXPECT_FALSE(IsServableLocalFile(name)) << name;
    EXPECT_FALSE(LoadLocalFile(PathOnly(std::string("/") + name), stream, ext)) << name;
    EXPECT_EQ(Bytes(stream), "keep") << name;
  }
}

TEST(LoadLocalFile, AFileAbove2GiBArrivesWhole) {
  // 2^31 + 5 = 2147483653, just past a signed 32-bit size. The middle sample reads bytes
  // 2147483647 and 2147483648, across that limit, in the unwritten zeros before "TAIL" at
  // 2147483649.
  const int64_t size = (int64_t{1} << 31) + 5;
  TSparseFile file("pel_local_2g.bin", size, "HEAD", "TAIL");
  ASSERT_TRUE(file.ok);
  TMemoryStream stream;
  AnsiString ext;
  try {
    ASSERT_TRUE(LoadLocalFile(PathOnly(file.path), stream, ext));
  } catch (const EOutOfMemory&) {
    EXPECT_EQ(stream.Size(), 0);  // not held: nothing half-loaded
    GTEST_SKIP() << "no room for 2 GiB here";
  }
  ASSERT_EQ(stream.Size(), size);
  const struct {
    int64_t at;
    std::string bytes;
  } samples[] = {{0, "HEAD"}, {(int64_t{1} << 31) - 1, std::string(2, '\0')}, {size - 4, "TAIL"}};
  for (const auto& sample : samples) {
    std::string read(sample.bytes.size(), 'x');
    stream.SetPosition(sample.at);
    stream.ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
    EXPECT_EQ(read, sample.bytes) << "at " << sample.at;
  }
}

TEST(LoadLocalFile, AFileMemoryCannotHoldRaisesOutOfMemory) {
  const std::string bytes(64 * 1024, 'x');
  TTempFile file("pel_local_large.bin", bytes);
  // The limit is 65535, one byte short of the file, and the stream already holds "old". The load
  // must raise and leave it empty, keeping neither "old" nor part of the file.
  TBoundedMemoryStream stream(static_cast<int64_t>(bytes.size()) - 1);
  stream.WriteBuffer("old", 3);
  AnsiString ext;
  EXPECT_THROW(LoadLocalFile(PathOnly(file.path), stream, ext), EOutOfMemory);
  EXPECT_EQ(stream.Size(), 0) << "nothing half-loaded";
}

TEST(LoadLocalFile, AFileHeldOpenElsewhereRaises) {
  TTempFile file("pel_local_held.txt", "held");
  // The handle allows others only to read; the loader must then raise EFOpenError, not return
  // false.
  HANDLE held = CreateFileA(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  TMemoryStream stream;
  AnsiString ext;
  EXPECT_THROW(LoadLocalFile(PathOnly(file.path), stream, ext), EFOpenError);
  CloseHandle(held);
}

TEST(LoadLocalFile, ANameSwappedForTheSettingsFileOnceItWasLookedAtIsNeverServed) {
  WritePellisorSettings(ProgramFolder(), "0123456789abcdef", 0);
  const std::string ini = ProgramFolder() + "Pellisor.ini";
  TTempFile plain("pel_swapped.txt", "plain");
  const std::string name = plain.path;
  // Another process flips the name between a plain file and a link to the settings file, each
  // put in place by one rename, so that the name always leads to one of them.
  const std::string linked = name + ".link", fresh = name + ".plain";
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (bool link = false; !done; link = !link) {
      if (link) {
        CreateHardLinkA(linked.c_str(), ini.c_str(), nullptr);
      } else {
        HANDLE h = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, "plain", 5, &written, nullptr);
        CloseHandle(h);
      }
      MoveFileExA((link ? linked : fresh).c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  });
  int served = 0;
  // Tries until 100 loads are served or 10 s pass. A refusal or EFOpenError just tries again, but
  // whatever is served must be the plain text.
  for (const DWORD start = GetTickCount(); served < 100 && GetTickCount() - start < 10000;) {
    TMemoryStream stream;
    AnsiString ext;
    try {
      if (!LoadLocalFile(PathOnly(name), stream, ext)) continue;
    } catch (const EFOpenError&) {
      continue;  // caught mid-flip
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();  // and the flipper is still stopped and its files removed
      break;
    }
    ++served;
    EXPECT_EQ(Bytes(stream), "plain");
  }
  // The flipper stops before its leftovers are removed; the name itself goes with plain's
  // destructor.
  done = true;
  flipper.join();
  DeleteFileA(linked.c_str());
  DeleteFileA(fresh.c_str());
  EXPECT_GT(served, 0) << "the flips left no plain file to serve";
}

TEST(LoadLocalFile, AReadThatFallsShortRaisesAndLeavesNothing) {
  // A Unix file that claims a page but holds a few bytes, seen through the drive that leads to /.
  const char* name = "Z:\\sys\\devices\\system\\cpu\\online";
  // Skipped where the file is missing or reports no more than 64 bytes.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data) || data.nFileSizeLow <= 64)
    GTEST_SKIP() << "no such file here";
  TMemoryStream stream;
  stream.WriteBuffer("old", 3);
  AnsiString ext;
  // Made just before the load, so only the entries it causes count.
  TDebugLogTail log;
  EXPECT_THROW(LoadLocalFile(PathOnly(name), stream, ext), EReadError);
  EXPECT_EQ(stream.Size(), 0) << "never served as zeros";
  const auto places = log.Places();
  EXPECT_EQ(places, std::vector<std::string>{"TFormMiniAdmin.ProcessRequestNativeOnlyLocalFile"});
}

// An empty text empties the stream, an inner zero byte is kept, and the position ends after the
// text.
TEST(StringToStream, ReplacesTheContent) {
  TMemoryStream stream;
  stream.WriteBuffer("old content", 11);
  EXPECT_TRUE(StringToStream("", stream));
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_TRUE(StringToStream(AnsiString("a\0b", 3), stream));
  EXPECT_EQ(Bytes(stream), std::string("a\0b", 3));
  EXPECT_EQ(stream.Position(), 3);
}
