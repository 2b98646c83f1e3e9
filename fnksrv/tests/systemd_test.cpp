// fnksrv as an administrator uses it, and as a local user would attack it, in a real
// systemd booted in namespaces of its own (testenv/systemd-start.sh): installation, start
// types, controls, the stop events, the watch of the server (a stand-in fnkserver.exe
// beside fnksrv) and the journal. Needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fnk/service/program_run.hpp"
#include "fnk/testenv/fixture_skip.hpp"

namespace fnk::fnksrv {
namespace {

using Clock = std::chrono::steady_clock;
using service::ProgramResult;
using service::RunProgram;

// The unit name that every systemctl call targets; /etc/systemd/system/<kUnit> and its ".d"
// drop-in folder are checked and removed by path.
const std::string kUnit = "fennick-service.service";
// Holds the "values" files that an install writes; the tests compare their text, and after an
// uninstall expect only an Eventlog folder with nothing in Eventlog/Application.
const std::string kRegistry = "/var/lib/fennick/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/";
const std::string kIniFolder = "/var/lib/Quillon/Fennick Server";
// The INI whose fnksrv_TypeStartCode picks the start type at install and gets the current one
// written back while the service runs; WriteIni and IniValue read and write it.
const std::string kIni = kIniFolder + "/fnksrvdata.ini";

long long WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Polls every 50 ms until `done` holds (true) or the timeout has passed (false); `done` is checked
// before the deadline, so a condition already true returns at once without sleeping.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The value of a string field in one line of journalctl -o json ("" when absent).
std::string JsonField(const std::string& line, const std::string& key) {
  // Only string values match: the pattern ends in a quote, so a numeric field gives "" as if
  // absent.
  const std::string start = "\"" + key + "\":\"";
  std::size_t pos = line.find(start);
  if (pos == std::string::npos) return {};
  pos += start.size();
  std::string value;
  while (pos < line.size() && line[pos] != '"') {
    // A backslash is dropped and the next character is taken literally: `"a\"b"` yields a"b, but
    // `\n` yields the letter n, not a newline. A backslash at the very end of the line is kept.
    if (line[pos] == '\\' && pos + 1 < line.size()) ++pos;
    value += line[pos++];
  }
  return value;
}

class SystemdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    state_ = new std::string(std::filesystem::temp_directory_path() / ("fnk-systemd-" + std::to_string(::getpid())));
    const ProgramResult started = RunProgram("/bin/bash", {FNK_TESTENV "/systemd-start.sh", *state_});
    // -1 when the script could not be run at all, which no exit code of the script can be.
    bootResult_ = started.ran ? started.exitCode : -1;
    if (bootResult_ != 0) return;
    // pid1_ stays empty when the file is missing, and SetUp then fails every test.
    std::ifstream(*state_ + "/pid1") >> pid1_;
    // mkdtemp rewrites the XXXXXX in place; on failure module_ stays null, which SetUp reports.
    char folder[] = "/tmp/fnksrv-e2e-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    ::chmod(folder, 0755);
    // Kept with a trailing slash so file names can be appended directly; the cwd check strips it
    // again.
    module_ = new std::string(std::string(folder) + "/");
    std::filesystem::copy_file(FNKSRV_PROGRAM, *module_ + "fnksrv");
    std::filesystem::copy_file(FNK_STANDIN_SERVER, *module_ + "fnkserver.exe");
  }
  // The state folder is only removed after a good boot, so its boot.log, named in SetUp's failure
  // message, stays for a failed one.
  static void TearDownTestSuite() {
    if (state_ != nullptr) RunProgram("/bin/bash", {FNK_TESTENV "/systemd-stop.sh", *state_});
    std::error_code ignored;
    if (module_ != nullptr) std::filesystem::remove_all(*module_, ignored);
    if (state_ != nullptr && bootResult_ == 0) std::filesystem::remove_all(*state_, ignored);
  }

  // The order matters: the root check runs first because only as root are state_ and bootResult_
  // set, and the skip for exit code 3 must come before the assertion that would otherwise fail.
  void SetUp() override {
    if (::geteuid() != 0) FNK_FIXTURE_UNAVAILABLE("the systemd tests need root (namespaces, cgroups)");
    // exit code 3: no cgroup2 or no systemd binary on this machine
    if (bootResult_ == 3) FNK_FIXTURE_UNAVAILABLE("no cgroup v2 or no /lib/systemd/systemd: no systemd to boot");
    ASSERT_FALSE(pid1_.empty() || module_ == nullptr) << "the namespaced systemd did not start (" << bootResult_
                                                      << "), see " << *state_ << "/boot.log";
  }
  void TearDown() override {
    if (pid1_.empty()) return;
    Inside({"/bin/systemctl", "stop", kUnit});
    Inside({"/bin/rm", "-rf", "/etc/systemd/system/" + kUnit + ".d"});
    Fnksrv("/uninstall");
    KillStandIns();
    // the processes a test started as another user or as a stale holder, by their ids
    Shell("for f in /run/fnk-test-*.pid; do [ -f \"$f\" ] && kill -KILL \"$(cat \"$f\")\"; rm -f \"$f\"; done");
    // Removes the INI, the registry tree and the events folder so the next test begins with
    // nothing installed and no event files.
    Inside({"/bin/rm", "-rf", "/var/lib/Quillon", "/var/lib/fennick", "/run/fnk-events"});
    std::error_code ignored;
    for (const char* flag : {"fnkserver.exit-on-stop", "fnkserver.leader-exits"}) {
      std::filesystem::remove(*module_ + flag, ignored);
    }
    ::chmod(module_->c_str(), 0755);
    ::chmod((*module_ + "fnkserver.exe").c_str(), 0755);
  }

  // A command in the namespaces of the test's systemd.
  static ProgramResult Inside(const std::vector<std::string>& command) {
    // nsenter -t <pid> -a enters every namespace of the booted systemd's first process, so paths,
    // pids and the journal are those of that systemd.
    std::vector<std::string> arguments = {"-t", pid1_, "-a"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/nsenter", arguments);
  }
  static std::string Output(const std::vector<std::string>& command) {
    // Trailing newlines are stripped so outputs compare equal to plain strings such as "active".
    std::string out = Inside(command).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // -1000 marks a program that did not run, apart from any exit code; the tests expect 1 for a
  // change, 0 for none.
  static int Fnksrv(const std::string& word) {
    ProgramResult result = Inside({*module_ + "fnksrv", word});
    return result.ran ? result.exitCode : -1000;
  }
  static std::string Shell(const std::string& script) { return Output({"/bin/sh", "-c", script}); }
  static std::string Property(const std::string& name) {
    return Output({"/bin/systemctl", "show", "-p", name, "--value", kUnit});
  }
  // "-n 0" shows no entries, only the cursor line; 11 is the length of "-- cursor: ". With no
  // cursor found, "" makes Journal return the whole journal.
  static std::string Cursor() {
    const std::string out = Output({"/bin/journalctl", "-n", "0", "--show-cursor", "--no-pager"});
    const std::size_t at = out.find("-- cursor: ");
    return at == std::string::npos ? std::string() : out.substr(at + 11);
  }
  // journal entries after a cursor, as JSON lines
  static std::vector<std::string> Journal(const std::string& cursor) {
    std::vector<std::string> args = {"/bin/journalctl", "-o", "json", "--no-pager"};
    // Without a cursor every entry is returned.
    if (!cursor.empty()) args.push_back("--after-cursor=" + cursor);
    std::istringstream lines(Output(args));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  // Both the message and the identifier must match; the first matching line is stored in `entry`
  // when asked.
  static bool Logged(const std::string& cursor, const std::string& message, const std::string& identifier,
                     std::string* entry = nullptr) {
    for (const std::string& line : Journal(cursor)) {
      if (JsonField(line, "MESSAGE") == message && JsonField(line, "SYSLOG_IDENTIFIER") == identifier) {
        if (entry != nullptr) *entry = line;
        return true;
      }
    }
    return false;
  }
  static bool WaitLogged(const std::string& cursor, const std::string& message,
                         const std::string& identifier = "Fennick Service", std::string* entry = nullptr) {
    // Five seconds, polled through WaitFor, since the journal may store an entry after the action
    // that caused it returns.
    return WaitFor([&] { return Logged(cursor, message, identifier, entry); }, std::chrono::seconds(5));
  }
  // The stand-in's log lines, split at blanks.
  static std::vector<std::vector<std::string>> StandInLog() {
    std::ifstream in(*module_ + "fnkserver.log");
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> split;
      for (std::string word; words >> word;) split.push_back(word);
      // Blank lines are skipped, so callers may read line[0] without checking.
      if (!split.empty()) lines.push_back(split);
    }
    return lines;
  }
  // Start lines in log order: [1] pid, [2] wall ms, [3] "argc=", [4] "cwd=", [5] "args=...". A cwd
  // or argument with blanks spreads over more fields.
  static std::vector<std::vector<std::string>> StandInStarts() {
    std::vector<std::vector<std::string>> starts;
    for (auto& line : StandInLog()) {
      if (line[0] == "start") starts.push_back(line);
    }
    return starts;
  }
  static void KillStandIns() {
    // Every pid ever logged is killed, the dead ones too; the kill's failure is ignored. Removing
    // the log then makes later start counts begin at zero.
    for (auto& line : StandInStarts()) Inside({"/bin/kill", "-KILL", line[1]});
    std::filesystem::remove(*module_ + "fnkserver.log");
  }
  // Signal 0 sends nothing; the exit code tells whether the pid can be signalled inside the
  // namespaces.
  static bool Alive(const std::string& pid) { return Inside({"/bin/kill", "-0", pid}).exitCode == 0; }
  // The stand-in's event lines ("FNK_SERVER_STOP", ...) of one server.
  static std::vector<std::string> EventsSeenBy(const std::string& pid) {
    std::vector<std::string> seen;
    for (auto& line : StandInLog()) {
      // Start lines are skipped; an event line's pid is its second field, and the event names come
      // back in log order.
      if (line[0] != "start" && line.size() > 1 && line[1] == pid) seen.push_back(line[0]);
    }
    return seen;
  }
  // Starts `command` in the background inside, detached, as uid 65534 when asUser; its pid
  // is kept in /run/fnk-test-<name>.pid for TearDown.
  static void Background(const std::string& name, const std::string& command, bool asUser) {
    // setsid -f detaches the shell from the test's pipe; `echo $$` writes the shell's pid and
    // `exec` keeps that pid for the command, so the file names the command itself.
    const std::string user = asUser ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    Shell("/usr/bin/setsid -f /bin/sh -c 'echo $$ > /run/fnk-test-" + name + ".pid; exec " + user + command +
          "' </dev/null >/dev/null 2>&1");
  }
  // The files that a process holds open whose names end in `suffix`.
  static std::vector<std::string> OpenFilesOf(const std::string& pid, const std::string& suffix) {
    // Lists where each descriptor points; the suffix test then keeps the event files whatever
    // folder they lie in.
    std::istringstream links(Shell("for f in /proc/" + pid + "/fd/*; do readlink \"$f\"; done"));
    std::vector<std::string> files;
    for (std::string link; std::getline(links, link);) {
      if (link.size() >= suffix.size() && link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0) {
        files.push_back(link);
      }
    }
    return files;
  }
  // Starts the unit and waits for its server; the server's pid.
  static std::string StartWithServer() {
    // Counted before the start so an earlier server's start line is not taken for this one; ""
    // means the start or the server's appearance failed within 5 s.
    const std::size_t before = StandInStarts().size();
    if (Inside({"/bin/systemctl", "start", kUnit}).exitCode != 0) return {};
    if (!WaitFor([&] { return StandInStarts().size() > before; }, std::chrono::seconds(5))) return {};
    return StandInStarts().back()[1];
  }
  // Stops the unit; the time it took.
  static Clock::duration TimedStop() {
    // systemctl stop blocks until the unit has stopped, so this measures the whole stop; tests
    // bound it below 10 s to show a held event did not delay it.
    const auto start = Clock::now();
    Inside({"/bin/systemctl", "stop", kUnit});
    return Clock::now() - start;
  }
  static void MakeIniFolder(mode_t mode = 0755) {
    Inside({"/bin/mkdir", "-p", kIniFolder});
    // Only two modes exist here: 0755 and, for any other value, 0775.
    Inside({"/bin/chmod", mode == 0755 ? "0755" : "0775", kIniFolder});
  }
  static void WriteIni(const std::string& value) {
    // Writes a [Data] section with CRLF line ends; the value goes unquoted into a single-quoted
    // shell string.
    Shell("printf '[Data]\\r\\nfnksrv_TypeStartCode=" + value + "\\r\\n' > '" + kIni + "'");
  }
  static std::string IniValue() {
    std::string text = Shell("cat '" + kIni + "' 2>/dev/null");
    const std::size_t at = text.find("fnksrv_TypeStartCode=");
    if (at == std::string::npos) return {};
    // 21 is the length of "fnksrv_TypeStartCode=". The value runs to the first CR or LF; "" when
    // the file or the key is missing.
    text = text.substr(at + 21);
    return text.substr(0, text.find_first_of("\r\n"));
  }

  // Pointers rather than strings so the suite setup can leave them null when it skips as non-root.
  static std::string* state_;
  static std::string* module_;
  static std::string pid1_;
  static int bootResult_;
};

std::string* SystemdTest::state_ = nullptr;
std::string* SystemdTest::module_ = nullptr;
std::string SystemdTest::pid1_;
// -1 until a boot has run; 0 means booted and 3 means no systemd could be booted.
int SystemdTest::bootResult_ = -1;

// Runs only where systemd does not manage the machine, since install and uninstall there would
// touch the real system; there they return 0 with nothing done.
TEST(FnksrvOutsideSystemd, ExitCodes) {
  if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs this machine: no install test here";
  // No argument and an empty argument both give 255.
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {}).exitCode, 255);
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {""}).exitCode, 255);
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {"/install"}).exitCode, 0);
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {"/install:autostart"}).exitCode, 0);
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {"/uninstall"}).exitCode, 0);
  const auto start = Clock::now();
  EXPECT_EQ(RunProgram(FNKSRV_PROGRAM, {"hello", "world"}).exitCode, 0);  // no manager: the dispatcher fails at once
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(SystemdTest, InstallAndUninstallAsAnAdministrator) {
  const std::string program = *module_ + "fnksrv";
  // The second /install returns 0 and the second /uninstall 0 too, so 1 means something changed
  // and 0 that nothing did.
  EXPECT_EQ(Fnksrv("/install"), 1);
  EXPECT_EQ(Output({"/bin/systemctl", "is-enabled", kUnit}), "disabled");  // no INI: demand start
  const ProgramResult verify = Inside({"/bin/systemd-analyze", "verify", "/etc/systemd/system/" + kUnit});
  EXPECT_TRUE(verify.ran && verify.exitCode == 0);
  EXPECT_EQ(Shell("cat '" + kRegistry + "Fennick Service/values'"),
            "EventMessageFile=sz:" + program + "\nDescription=sz:Service for Fennick Server control");
  EXPECT_EQ(Shell("cat '" + kRegistry + "Eventlog/Application/Fennick Service/values'"),
            "EventMessageFile=sz:" + program + "\nTypesSupported=dword:7");
  EXPECT_EQ(Fnksrv("/install"), 0);  // exists already

  ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_EQ(Fnksrv("/uninstall"), 1);  // stops the running service first
  EXPECT_EQ(Output({"/bin/systemctl", "is-active", kUnit}), "inactive");
  EXPECT_FALSE(Inside({"/bin/test", "-e", "/etc/systemd/system/" + kUnit}).exitCode == 0);
  // The first ls prints only "Eventlog" and the second prints nothing for an empty folder, so any
  // leftover would change the text.
  EXPECT_EQ(Shell("ls -A '" + kRegistry + "' 2>/dev/null; ls -A '" + kRegistry + "Eventlog/Application'"), "Eventlog");
  EXPECT_EQ(Fnksrv("/uninstall"), 0);
}

// Each row: install word, INI value, whether the INI folder is 0755, expected exit code,
// is-enabled answer and RefuseManualStart.
TEST_F(SystemdTest, StartTypeTable) {
  struct Case {
    const char* word;
    const char* ini;  // nullptr: no INI file
    bool trustedFolder;
    int installed;
    const char* enabled;
    bool refuseManualStart;
  } cases[] = {
      {"/install:AUTOSTART", nullptr, true, 1, "enabled", false},
      {"/install:autostart", "SERVICE_DISABLED", true, 1, "enabled", false},
      {"/install :autostart", "SERVICE_DEMAND_START", true, 1, "disabled", false},  // one argument, a blank
      {"/install", "SERVICE_AUTO_START", true, 1, "enabled", false},
      {"/install", "service_auto_start", true, 1, "disabled", false},  // case matters
      {"/install", "SERVICE_DISABLED", true, 1, "disabled", true},
      {"/install", "SERVICE_BOOT_START", true, 0, nullptr, false},  // no own-process service starts at boot
      {"/install", "SERVICE_SYSTEM_START", true, 0, nullptr, false},
      {"/install", "SERVICE_AUTO_START", false, 1, "disabled", false},  // a folder others may write is ignored
  };
  for (const Case& c : cases) {
    // Names the row in any failure, since one loop runs all rows.
    SCOPED_TRACE(std::string(c.word) + " / " + (c.ini ? c.ini : "no INI") + (c.trustedFolder ? "" : " / group-writable"));
    // Removed before every row so the previous row's INI cannot decide this one.
    Inside({"/bin/rm", "-rf", "/var/lib/Quillon"});
    if (c.ini != nullptr) {
      MakeIniFolder(c.trustedFolder ? 0755 : 0775);
      WriteIni(c.ini);
    }
    EXPECT_EQ(Fnksrv(c.word), c.installed);
    if (c.installed == 0) {
      // An exit code of 0 means no unit file was written.
      EXPECT_NE(Inside({"/bin/test", "-e", "/etc/systemd/system/" + kUnit}).exitCode, 0);
      continue;
    }
    EXPECT_EQ(Output({"/bin/systemctl", "is-enabled", kUnit}), c.enabled);
    // Only the SERVICE_DISABLED row expects a refused manual start, checked by the failing
    // systemctl start below.
    EXPECT_EQ(Property("RefuseManualStart"), c.refuseManualStart ? "yes" : "no");
    if (c.refuseManualStart) {
      EXPECT_NE(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
    }
    // Uninstalls after each row so the next row's install starts from nothing and returns 1.
    EXPECT_EQ(Fnksrv("/uninstall"), 1);
  }
}

// The INI folder exists but holds no INI, so the install is demand start and the running service
// writes SERVICE_DEMAND_START into it.
TEST_F(SystemdTest, StartControlsAndStop) {
  MakeIniFolder();
  ASSERT_EQ(Fnksrv("/install"), 1);
  const std::string cursor = Cursor();
  const long long startMs = WallMs();
  ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
  EXPECT_EQ(Property("StatusText"), "Running");

  std::string entry;
  // The cursor taken before the start limits the search to this start's entries.
  ASSERT_TRUE(WaitLogged(cursor, "Fennick Service started.", "Fennick Service", &entry));
  EXPECT_EQ(JsonField(entry, "PRIORITY"), "6");
  EXPECT_EQ(JsonField(entry, "FNK_EVENT_ID"), "0x40041000");
  EXPECT_EQ(JsonField(entry, "FNK_INSERT_1"), "Fennick Service");
  EXPECT_EQ(JsonField(entry, "_SYSTEMD_UNIT"), kUnit);
  EXPECT_TRUE(WaitFor([] { return IniValue() == "SERVICE_DEMAND_START"; }, std::chrono::seconds(3)));

  // the stand-in server: once, 2 s after the start, no parameters, in the module folder
  ASSERT_TRUE(WaitFor([] { return !StandInStarts().empty(); }, std::chrono::seconds(5)));
  const std::vector<std::string> server = StandInStarts().front();
  // 100 ms below 2 s allows for startMs being read just before systemctl start: with startMs 1000
  // and a server at 3000 the difference 2000 passes.
  EXPECT_GE(std::stoll(server[2]) - startMs, 1900);
  EXPECT_EQ(server[3], "argc=1");
  // Exact only because the module folder's name has no blanks, which would split the cwd field.
  EXPECT_EQ(server[4], "cwd=" + module_->substr(0, module_->size() - 1));
  // start, pid, ms, argc=1, cwd=..., args=: six fields.
  EXPECT_EQ(server.size(), 6u);  // "args=" and nothing after it

  // The real-time signals go to this pid with kill, the user signals through systemctl kill
  // --kill-who=main.
  const std::string mainPid = Property("MainPID");
  // Each control is checked by its journal message and the StatusText that follows it; the reload
  // row shows that a parameter change keeps the paused state.
  struct Control {
    std::vector<std::string> command;
    const char* status;
    const char* message;
  } controls[] = {
      {{"/bin/systemctl", "kill", "--kill-who=main", "-s", "SIGUSR1", kUnit}, "Paused", "Fennick Service paused."},
      {{"/bin/systemctl", "reload", kUnit}, "Paused",
       "Fennick Service has received SERVICE_CONTROL_PARAMCHANGE control code."},
      {{"/bin/systemctl", "kill", "--kill-who=main", "-s", "SIGUSR2", kUnit}, "Running", "Fennick Service resumed."},
      {{"/bin/kill", "-s", "RTMIN", "-q", "7", mainPid}, "Running",
       "Fennick Service has received SERVICE_CONTROL_NETBINDADD control code."},
      {{"/bin/kill", "-s", "RTMIN", "-q", "8", mainPid}, "Running",
       "Fennick Service has received SERVICE_CONTROL_NETBINDREMOVE control code."},
      {{"/bin/kill", "-s", "RTMIN", "-q", "9", mainPid}, "Running",
       "Fennick Service has received SERVICE_CONTROL_NETBINDENABLE control code."},
      {{"/bin/kill", "-s", "RTMIN", "-q", "10", mainPid}, "Running",
       "Fennick Service has received SERVICE_CONTROL_NETBINDDISABLE control code."},
  };
  // A fresh cursor per control keeps an earlier identical message from matching.
  for (const Control& control : controls) {
    SCOPED_TRACE(control.message);
    const std::string before = Cursor();
    ASSERT_EQ(Inside(control.command).exitCode, 0);
    EXPECT_TRUE(WaitLogged(before, control.message));
    EXPECT_TRUE(WaitFor([&] { return Property("StatusText") == control.status; }, std::chrono::seconds(3)));
  }

  // stop: the server sees both events, half a second apart; the unit ends; the server lives
  ASSERT_EQ(Inside({"/bin/systemctl", "stop", kUnit}).exitCode, 0);
  EXPECT_EQ(Property("ActiveState"), "inactive");
  EXPECT_EQ(Property("Result"), "success");
  const auto log = StandInLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1][0], "FNK_SERVER_STOP");
  EXPECT_EQ(log[2][0], "FNK_REPORT_SERVER_STOP");
  // Field 2 is wall milliseconds: events at 5000 and 5500 give 500, inside the accepted 450 to
  // 1500.
  const long long gap = std::stoll(log[2][2]) - std::stoll(log[1][2]);
  EXPECT_GE(gap, 450);
  EXPECT_LT(gap, 1500);
  EXPECT_TRUE(Alive(server[1]));
  // Only one start: the service never started a second server during the controls.
  EXPECT_EQ(StandInStarts().size(), 1u);

  // enabled in systemd: the next start mirrors it into the INI, and a reinstall keeps it
  KillStandIns();
  ASSERT_EQ(Inside({"/bin/systemctl", "enable", kUnit}).exitCode, 0);
  ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
  EXPECT_TRUE(WaitFor([] { return IniValue() == "SERVICE_AUTO_START"; }, std::chrono::seconds(3)));
  ASSERT_EQ(Fnksrv("/uninstall"), 1);
  // The reinstall reads SERVICE_AUTO_START back from the INI the running service wrote, so the
  // unit comes out enabled.
  ASSERT_EQ(Fnksrv("/install"), 1);
  EXPECT_EQ(Output({"/bin/systemctl", "is-enabled", kUnit}), "enabled");
}

// The service checks once a second for its server; 30 checks without one stop it, while a server
// started by anyone else in that time keeps it running.
TEST_F(SystemdTest, ServerGoneThirtyChecksStopsTheServiceServerBackKeepsIt) {
  ASSERT_EQ(Fnksrv("/install"), 1);
  // gone and back within 30 s: the service stays
  ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
  ASSERT_TRUE(WaitFor([] { return !StandInStarts().empty(); }, std::chrono::seconds(5)));
  Inside({"/bin/kill", "-KILL", StandInStarts().front()[1]});
  const auto killed = Clock::now();
  // Two seconds without a server, well inside the 30 checks.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // started by hand (as a restart program would), detached from this test's output pipe
  Shell("/usr/bin/setsid -f '" + *module_ + "fnkserver.exe' </dev/null >/dev/null 2>&1");
  ASSERT_TRUE(WaitFor([] { return StandInStarts().size() == 2; }, std::chrono::seconds(3)));
  // Anchored at the kill, not the hand start, so 33 s is past the 30 checks that began when the
  // server went away.
  std::this_thread::sleep_until(killed + std::chrono::seconds(33));
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_EQ(StandInStarts().size(), 2u);  // never started a second time by the service

  // gone for good: 30 one-second checks, then the service stops itself
  Inside({"/bin/kill", "-KILL", StandInStarts().back()[1]});
  const auto gone = Clock::now();
  // 40 s leaves room over the expected 30 before giving up.
  ASSERT_TRUE(WaitFor([] { return Property("ActiveState") == "inactive"; }, std::chrono::seconds(40)));
  const auto after = Clock::now() - gone;
  // Between 29 and 35 s after the kill; a stop by itself still ends as "success".
  EXPECT_GE(after, std::chrono::seconds(29));
  EXPECT_LT(after, std::chrono::seconds(35));
  EXPECT_EQ(Property("Result"), "success");
}

// Each case puts a flock on one event file, as root or as uid 65534, either while the first server
// holds it or after the event was made anew, and checks that neither that stop nor the next start
// and stop is held up or fooled.
TEST_F(SystemdTest, StopEventsThatOthersTryToHoldOrLock) {
  ASSERT_EQ(Fnksrv("/install"), 1);
  struct Case {
    const char* title;
    bool asUser;       // uid 65534, else root
    const char* lock;  // flock's option
    const char* event;
    bool whileHeld;  // while the server holds the event, else once it is gone (made anew)
  } cases[] = {
      {"another user's shared lock kept FNK_SERVER_STOP signalled for the next start", true, "-s", "FNK_SERVER_STOP",
       true},
      {"another user's exclusive lock made the next stop wait for ever", true, "-x", "FNK_REPORT_SERVER_STOP", false},
      {"a handle of root's that outlived the stop (an old server)", false, "-s", "FNK_SERVER_STOP", true},
  };
  // Numbers the holders' pid files so TearDown can kill each.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string first = StartWithServer();
    ASSERT_FALSE(first.empty());
    // the event's file, wherever the server holds it
    const std::vector<std::string> files = OpenFilesOf(first, c.event);
    // Exactly one open file ending in the event's name, whatever folder the server keeps it in.
    ASSERT_EQ(files.size(), 1u);
    // -n makes flock give up at once if the lock is taken, instead of waiting, so a holder either
    // gets its lock or ends.
    const std::string holder = std::string("/usr/bin/flock -n ") + c.lock + " '" + files[0] + "' /bin/sleep 600";
    if (c.whileHeld) {
      Background("holder" + std::to_string(++n), holder, c.asUser);
      // Gives the background flock time to take its lock before the stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_LT(TimedStop(), std::chrono::seconds(10));
    EXPECT_EQ(Property("ActiveState"), "inactive");
    EXPECT_EQ(EventsSeenBy(first), (std::vector<std::string>{"FNK_SERVER_STOP", "FNK_REPORT_SERVER_STOP"}));
    KillStandIns();
    if (!c.whileHeld) {
      Background("holder" + std::to_string(++n), holder, c.asUser);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // the next start keeps its server, and its stop is not held up
    const std::string second = StartWithServer();
    ASSERT_FALSE(second.empty());
    // Three seconds in which a still-signalled stop event would reach the new server and show as a
    // log line.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(EventsSeenBy(second).empty());
    EXPECT_TRUE(Alive(second));
    EXPECT_LT(TimedStop(), std::chrono::seconds(10));
    EXPECT_EQ(EventsSeenBy(second), (std::vector<std::string>{"FNK_SERVER_STOP", "FNK_REPORT_SERVER_STOP"}));
    KillStandIns();
  }
}

// Each case arranges /run/fnk-events before a start; `seen` lists the events the server still
// gets, `logged` the refusals, each expected once at the start and once at the stop.
TEST_F(SystemdTest, SquattedOrForeignEventsAreRefusedWithAJournalLine) {
  ASSERT_EQ(Fnksrv("/install"), 1);
  const std::string refused = "Fennick Service refused the event FNK_SERVER_STOP: its file or folder belongs to "
                              "another user or others may write it.";
  const std::string refusedReport = "Fennick Service refused the event FNK_REPORT_SERVER_STOP: its file or folder "
                                    "belongs to another user or others may write it.";
  struct Case {
    const char* title;
    std::string setUp;      // run inside as root before the start
    std::string userTries;  // run inside as uid 65534 before the start; must fail
    std::vector<std::string> seen;
    std::vector<std::string> logged;
  } cases[] = {
      {"another user tries to make the events first", "",
       "mkdir /run/fnk-events || : > /run/fnk-events/FNK_SERVER_STOP",
       {"FNK_SERVER_STOP", "FNK_REPORT_SERVER_STOP"}, {}},
      {"a folder of another user", "mkdir -m 700 /run/fnk-events && chown 65534 /run/fnk-events", "", {},
       {refused, refusedReport}},
      {"a folder others may write", "mkdir -m 1777 /run/fnk-events", "", {}, {refused, refusedReport}},
      {"a file of another user", "mkdir -m 700 /run/fnk-events && : > /run/fnk-events/FNK_SERVER_STOP && "
                                 "chmod 600 /run/fnk-events/FNK_SERVER_STOP && chown 65534 /run/fnk-events/FNK_SERVER_STOP",
       "", {"FNK_REPORT_SERVER_STOP"}, {refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Cleared first so one case's folder never reaches the next.
    Inside({"/bin/rm", "-rf", "/run/fnk-events"});
    if (!c.setUp.empty()) {
      ASSERT_EQ(Inside({"/bin/sh", "-c", c.setUp}).exitCode, 0);
    }
    if (!c.userTries.empty()) {
      // The shell's own error text is discarded; only the nonzero exit code matters.
      EXPECT_NE(Inside({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                        c.userTries + " 2>/dev/null"})
                    .exitCode,
                0);
    }
    const std::string cursor = Cursor();
    const std::string server = StartWithServer();
    ASSERT_FALSE(server.empty());
    EXPECT_LT(TimedStop(), std::chrono::seconds(10));
    EXPECT_EQ(EventsSeenBy(server), c.seen);
    // each refusal at the start (clearing) and at the stop
    for (const std::string& message : c.logged) {
      std::size_t times = 0;
      // Counted by message alone, whatever the identifier.
      for (const std::string& line : Journal(cursor)) times += JsonField(line, "MESSAGE") == message ? 1 : 0;
      EXPECT_EQ(times, 2u) << message;
    }
    // With no refusal expected, none may appear for the stop event.
    if (c.logged.empty()) {
      EXPECT_FALSE(Logged(cursor, refused, "Fennick Service"));
    }
    KillStandIns();
  }
}

TEST_F(SystemdTest, AServerWhoseFirstThreadEndedStillCounts) {
  ASSERT_EQ(Fnksrv("/install"), 1);
  std::ofstream(*module_ + "fnkserver.leader-exits").close();
  const std::string server = StartWithServer();
  ASSERT_FALSE(server.empty());
  const auto started = Clock::now();
  // "Zsl" in ps: its first thread (a session leader) ended, more threads run
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string stat = Output({"/bin/ps", "-o", "stat=", "-p", server});
        // The state begins with Z and holds 'l', which ps shows for a process with more than one
        // thread.
        return !stat.empty() && stat[0] == 'Z' && stat.find('l') != std::string::npos;
      },
      std::chrono::seconds(3)));
  // more than 30 checks later: no second server, the service still runs
  std::this_thread::sleep_until(started + std::chrono::seconds(33));
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_EQ(StandInStarts().size(), 1u);
  EXPECT_LT(TimedStop(), std::chrono::seconds(10));
  // The remaining thread still gets both events.
  EXPECT_EQ(EventsSeenBy(server), (std::vector<std::string>{"FNK_SERVER_STOP", "FNK_REPORT_SERVER_STOP"}));
}

// Each name gets its own subfolder with both programs; names the install takes must load in
// systemd and start the server beside them, the others must leave no unit file.
TEST_F(SystemdTest, InstalledFromFoldersWithAwkwardNames) {
  struct Case {
    std::string folder;
    int installed;
  } cases[] = {
      {"a$1", 1},
      {"100% sure", 1},
      {"\xD0\xA4\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xBA\xD1\x81", 1},
      {"back\\slash", 0},
      {"it's", 0},
      {"bad\xFF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // create_directory fails on an existing folder, so each name must be unique in the table.
    const std::string folder = *module_ + c.folder + "/";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ::chmod(folder.c_str(), 0755);
    std::filesystem::copy_file(FNKSRV_PROGRAM, folder + "fnksrv");
    std::filesystem::copy_file(FNK_STANDIN_SERVER, folder + "fnkserver.exe");
    const ProgramResult installed = Inside({folder + "fnksrv", "/install"});
    EXPECT_EQ(installed.ran ? installed.exitCode : -1, c.installed);
    if (c.installed == 0) {
      EXPECT_NE(Inside({"/bin/test", "-e", "/etc/systemd/system/" + kUnit}).exitCode, 0);
      continue;
    }
    // systemd loads it, starts the program at that path, and it starts the server beside it
    const ProgramResult verify = Inside({"/bin/systemd-analyze", "verify", "/etc/systemd/system/" + kUnit});
    EXPECT_TRUE(verify.ran && verify.exitCode == 0) << verify.output;
    ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
    EXPECT_EQ(Property("StatusText"), "Running");
    // The main process's executable is the program at this exact path, so the unit held the path
    // correctly.
    EXPECT_EQ(Shell("readlink /proc/" + Property("MainPID") + "/exe"), folder + "fnksrv");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(folder + "fnkserver.log"); }, std::chrono::seconds(5)));
    EXPECT_LT(TimedStop(), std::chrono::seconds(10));
    EXPECT_EQ(Inside({folder + "fnksrv", "/uninstall"}).exitCode, 1);
    // The first start line names this folder's server; KillStandIns reads only the module folder's
    // log, so it is killed here.
    std::ifstream log(folder + "fnkserver.log");
    std::string word, pid;
    log >> word >> pid;
    if (word == "start") Inside({"/bin/kill", "-KILL", pid});
  }
}

// A program in a folder other users may write is not installed, and a server program they may
// write is not started; both are reported in the journal.
TEST_F(SystemdTest, ProgramsThatAnotherUserCouldChangeAreNeitherInstalledNorStarted) {
  // a folder that any user may write: a user's fnkserver.exe would run as root
  const std::string shared = *module_ + "shared/";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ::chmod(shared.c_str(), 0777);
  std::filesystem::copy_file(FNKSRV_PROGRAM, shared + "fnksrv");
  std::filesystem::copy_file(FNK_STANDIN_SERVER, shared + "fnkserver.exe");
  std::string cursor = Cursor();
  EXPECT_EQ(Inside({shared + "fnksrv", "/install"}).exitCode, 0);
  EXPECT_NE(Inside({"/bin/test", "-e", "/etc/systemd/system/" + kUnit}).exitCode, 0);
  // The message names the folder without its trailing slash.
  EXPECT_TRUE(WaitLogged(cursor, "Fennick Service was not installed: " + shared.substr(0, shared.size() - 1) +
                                     " can be changed by a user other than root."));

  // installed from a sound folder; later the server program is left open to others
  ASSERT_EQ(Fnksrv("/install"), 1);
  ::chmod((*module_ + "fnkserver.exe").c_str(), 0666);
  cursor = Cursor();
  ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
  EXPECT_TRUE(WaitLogged(cursor, "Fennick Service did not start fnkserver.exe: " + *module_ +
                                     "fnkserver.exe can be changed by a user other than root."));
  EXPECT_TRUE(StandInStarts().empty());
  // Refusing the server leaves the service itself running.
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_LT(TimedStop(), std::chrono::seconds(10));
}

// A drop-in hides paths from the service: with the journal socket hidden its lines come in under
// the identifier "fnksrv", with both sockets hidden none come in.
TEST_F(SystemdTest, WithoutTheJournalSocketSyslogWithoutEitherNoLog) {
  ASSERT_EQ(Fnksrv("/install"), 1);
  const std::string dropIns = "/etc/systemd/system/" + kUnit + ".d";
  struct Case {
    const char* paths;
    const char* identifier;  // nullptr: nothing logged
  } cases[] = {
      {"/run/systemd/journal/socket", "fnksrv"},
      {"/run/systemd/journal/socket /run/systemd/journal/dev-log", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    Inside({"/bin/mkdir", "-p", dropIns});
    // The same drop-in file is overwritten for each case, so only one case's paths apply at a
    // time.
    Shell(std::string("printf '[Service]\\nInaccessiblePaths=") + c.paths + "\\n' > '" + dropIns + "/no-log.conf'");
    // Without a reload systemd would not read the new drop-in.
    Inside({"/bin/systemctl", "daemon-reload"});
    const std::string cursor = Cursor();
    ASSERT_EQ(Inside({"/bin/systemctl", "start", kUnit}).exitCode, 0);
    EXPECT_EQ(Property("StatusText"), "Running");
    // The pause is checked through StatusText, which does not depend on logging.
    ASSERT_EQ(Inside({"/bin/systemctl", "kill", "--kill-who=main", "-s", "SIGUSR1", kUnit}).exitCode, 0);
    EXPECT_TRUE(WaitFor([] { return Property("StatusText") == "Paused"; }, std::chrono::seconds(3)));
    if (c.identifier != nullptr) {
      EXPECT_TRUE(WaitLogged(cursor, "Fennick Service started.", c.identifier));
      EXPECT_TRUE(WaitLogged(cursor, "Fennick Service paused.", c.identifier));
    } else {
      // Absence cannot be polled for, so a short fixed wait comes before the checks.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(Logged(cursor, "Fennick Service started.", "Fennick Service"));
      EXPECT_FALSE(Logged(cursor, "Fennick Service started.", "fnksrv"));
    }
    ASSERT_EQ(Inside({"/bin/systemctl", "stop", kUnit}).exitCode, 0);
    // Each start made a server, so each case kills its own before the next.
    KillStandIns();
  }
}

}  // namespace
}  // namespace fnk::fnksrv
