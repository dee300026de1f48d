/*
 * Checks IsStartedByExplorer against process snapshots whose entries the cases give as an id, a
 * parent id and an exe name. The cases show that the last entry with the program's name and the
 * last explorer.exe entry decide. They also show that names match after upper-casing a-z only, and
 * that an id not found counts as 0, so an empty snapshot passes.
 */
#include <gtest/gtest.h>

#include "Pellisor.h"

TEST(IsStartedByExplorer, DecidesOnTheLastMatchingEntries) {
  struct Case {
    const char* what;
    std::vector<TProcessEntry> entries;
    bool expected;
  } cases[] = {
      {"parent is the shell", {{10, 0, "explorer.exe"}, {20, 10, "Pellisor.exe"}}, true},
      {"parent is a host", {{10, 0, "explorer.exe"}, {30, 10, "Host.exe"}, {20, 30, "Pellisor.exe"}}, false},
      {"names compared upper-cased", {{10, 0, "EXPLORER.EXE"}, {20, 10, "pellisor.EXE"}}, true},
      {"empty snapshot: 0 = 0", {}, true},
      {"no shell, parent 0", {{20, 0, "Pellisor.exe"}}, true},
      {"no shell, real parent", {{20, 30, "Pellisor.exe"}}, false},
      {"later own entry decides", {{10, 0, "explorer.exe"}, {20, 10, "Pellisor.exe"}, {21, 30, "Pellisor.exe"}}, false},
      {"later shell decides", {{10, 0, "explorer.exe"}, {20, 11, "Pellisor.exe"}, {11, 0, "explorer.exe"}}, true},
      {"only a-z change case", {{10, 0, "explorer.exe"}, {20, 10, "P\xC5llisor.exe"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStartedByExplorer("Pellisor.exe", c.entries), c.expected) << c.what;
}
