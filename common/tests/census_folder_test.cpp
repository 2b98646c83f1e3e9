// The census over a /proc folder that the test writes: every rule of the
// name table without real processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "fnk/common/census.hpp"
#include "fnk/testing/process_testing.hpp"

namespace {

using fnk::common::CheckProcessesIn;

// The caller's pid, which WriteProc always lists; passing a pid that has no folder makes the
// census return 2, as FailedCensus checks.
constexpr int kSelf = 100;

// One fake process: its comm name and the one-letter state written into its stat line.
struct Process {
  std::string name;
  char state;
};

// Writes a /proc of the caller (pid 100, "caller") and the given processes
// (pids from 200 on).
void WriteProc(const std::string& root, const std::vector<Process>& processes) {
  // Each process gets a folder named by its pid holding comm (the name and a newline) and stat as
  // "pid (name) state 1 2 3"; a name containing ") ", as in the last NameTable row, puts more than
  // one closing parenthesis into that stat line.
  auto add = [&](int pid, const std::string& name, char state) {
    const std::string dir = root + "/" + std::to_string(pid);
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/comm", std::ios::binary) << name << '\n';
    std::ofstream(dir + "/stat", std::ios::binary) << pid << " (" << name << ") " << state << " 1 2 3\n";
  };
  add(kSelf, "caller", 'R');
  // Pids count up from 200 in list order, so two equal names still get separate folders.
  int pid = 200;
  for (const Process& p : processes) add(pid++, p.name, p.state);
}

// One table row: the processes besides the caller and the results expected for mode 0 and for mode
// 1.
struct Case {
  const char* title;
  std::vector<Process> processes;
  int mode0;
  int mode1;
};

TEST(CensusFolder, NameTable) {
  const Case cases[] = {
      {"nothing", {}, 1, 1},
      {"the server", {{"fnkserver.exe", 'S'}}, 0, 1},
      {"8 characters of the server", {{"FNKSERVE", 'S'}}, 0, 1},
      {"a longer server name", {{"fnkserverx.exe", 'S'}}, 0, 1},
      {"FNKSERVE.EXE", {{"FNKSERVE.EXE", 'R'}}, 0, 1},
      {"mixed case", {{"FnKsErVeR.eXe", 'D'}}, 0, 1},
      {"7 characters of the server", {{"fnkserv", 'S'}}, 1, 1},
      {"a zombie server", {{"fnkserver.exe", 'Z'}}, 1, 1},
      {"a dead server", {{"fnkserver.exe", 'X'}}, 1, 1},
      {"a stopped server runs", {{"fnkserver.exe", 'T'}}, 0, 1},
      {"one client", {{"fnkclient.exe", 'S'}}, 1, 0},
      {"two clients", {{"fnkclient.exe", 'S'}, {"FNKCLIENT.EXE", 'S'}}, 1, 1},
      {"12 characters of the client", {{"fnkclient.ex", 'S'}}, 1, 1},
      {"a longer client name", {{"fnkclient.exe.o", 'S'}}, 1, 0},
      {"a live and a zombie client", {{"fnkclient.exe", 'S'}, {"fnkclient.exe", 'Z'}}, 1, 0},
      {"one restart program", {{"FNKRI.exe", 'S'}, {"fnkserver.exe", 'S'}}, 0, 1},
      {"two restart programs", {{"FNKRI.exe", 'S'}, {"fnkri.ex", 'S'}, {"fnkclient.exe", 'S'}}, 3, 0},
      {"two restart programs and a server", {{"FNKRI.exe", 'S'}, {"FNKRI.EXE", 'S'}, {"fnkserver.exe", 'S'}}, 3, 1},
      {"7 characters of the restart program", {{"FNKRI.E", 'S'}, {"FNKRI.E", 'S'}}, 1, 1},
      {"a zombie restart program", {{"FNKRI.exe", 'S'}, {"FNKRI.exe", 'Z'}}, 1, 1},
      {"a name that does not convert", {{"fnkserver.ex\xFF", 'S'}, {"fnkclient.ex\xFF", 'S'}}, 1, 1},
      {"a name with blanks and a parenthesis", {{"fnkserver) Z 1", 'S'}}, 0, 1},
  };
  for (const Case& c : cases) {
    // A fresh scratch folder per row, so no row sees the processes of another.
    fnk::testing::ScratchFolder root;
    WriteProc(root.path(), c.processes);
    EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 0), c.mode0) << c.title;
    EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 1), c.mode1) << c.title;
    // The third check expects mode 0x10000 to give the same result as mode 0.
    EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 0x10000), c.mode0) << c.title;  // low 16 bits
  }
}

// A folder with no pid entries, a path that does not exist and an unlisted caller pid each give 2,
// and so does every mode in the loop, none of which is 0 or 1 in its low 16 bits.
TEST(CensusFolder, FailedCensus) {
  fnk::testing::ScratchFolder root;
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 0), 2) << "empty /proc";
  EXPECT_EQ(CheckProcessesIn(root.path() + "/missing", kSelf, 1), 2) << "no /proc";
  WriteProc(root.path(), {{"fnkserver.exe", 'S'}});
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf + 1, 0), 2) << "the caller is not listed";
  for (int mode : {2, -1, 0xFFFF, 3, 0x7FFF}) EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, mode), 2) << mode;
}

// The same two names under the default and under CP1251: unset, both count and both modes return
// 0; with CP1251 the server name fails to convert, so mode 0 returns 1, while the client name's
// two-byte character has a Windows-1251 byte and mode 1 stays 0.
TEST(CensusFolder, CodePageDecidesWhatConverts) {
  fnk::testing::ScratchFolder root;
  WriteProc(root.path(), {{"fnkserver\xE2\x9C\x93", 'S'}, {"fnkclient.exe\xD0\x96", 'S'}});
  // Unset first so a value left in the environment cannot change the first two checks.
  unsetenv("FNK_CODEPAGE");
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 0), 0);
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 1), 0);
  setenv("FNK_CODEPAGE", "CP1251", 1);
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 0), 1);  // the check mark has no Windows-1251 byte
  EXPECT_EQ(CheckProcessesIn(root.path(), kSelf, 1), 0);
  // Unset again so later tests run with the default code page.
  unsetenv("FNK_CODEPAGE");
}

}  // namespace
