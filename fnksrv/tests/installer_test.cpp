// Start-type names, the INI mirror and its trust rules, installation and removal against
// a stand-in systemctl and a registry store of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "datagram_listener.hpp"
#include "fake_systemctl.hpp"
#include "journal_fields.hpp"
#include "fnk/testenv/temp_folder.hpp"
#include "installer.hpp"
#include "real_service_system.hpp"
#include "start_type_settings.hpp"

namespace fnk::fnksrv {
namespace {

using fnk::testenv::ReadFile;
using fnk::testing::DatagramListener;
using fnk::testing::FakeSystemctl;

// Codes 0 to 4 map both ways to their exact names. Any name that is not an exact, case-sensitive
// match reads as 3, and a code past 4 has no name.
TEST(StartTypeNamesTest, ExactNamesOnly) {
  const char* names[] = {"SERVICE_BOOT_START", "SERVICE_SYSTEM_START", "SERVICE_AUTO_START", "SERVICE_DEMAND_START",
                         "SERVICE_DISABLED"};
  // The array is in code order, so names[code] is the name of each code: index 2 is
  // SERVICE_AUTO_START.
  for (std::uint32_t code = 0; code < 5; ++code) {
    EXPECT_EQ(StartTypeFromName(names[code]), code);
    EXPECT_EQ(StartTypeToName(code), names[code]);
  }
  for (const char* other : {"", "service_auto_start", "SERVICE_AUTO_START ", " SERVICE_DISABLED", "2"}) {
    EXPECT_EQ(StartTypeFromName(other), 3u) << other;
  }
  EXPECT_EQ(StartTypeToName(5), "");
}

// The folder tree lies under the fake systemctl's scratch folder, and the test's own uid is the
// trusted owner, so the trust checks pass without root.
class StartTypeIniTest : public ::testing::Test {
 protected:
  void MakeFolder(mode_t mode) {
    // The file and its folder are checked, so the folder is created only here, to test its absence
    // first.
    ASSERT_EQ(::mkdir((root_ + "/Quillon").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder_.c_str(), mode), 0);
    ::chmod(folder_.c_str(), mode);
  }
  void WriteIni(const std::string& text, mode_t mode = 0644) {
    std::ofstream(ini_) << text;
    ::chmod(ini_.c_str(), mode);
  }

  FakeSystemctl systemctl_;
  // Members are set up in the order they are declared, so root_ can read systemctl_, and settings_
  // can use both.
  std::string root_ = systemctl_.dir();
  std::string folder_ = root_ + "/Quillon/Fennick Server";
  std::string ini_ = folder_ + "/fnksrvdata.ini";
  StartTypeSettings settings_{root_, ::geteuid(), systemctl_.paths()};
};

TEST_F(StartTypeIniTest, PathAndMissingPieces) {
  EXPECT_EQ(settings_.GetIniFilePath(), ini_);
  // An empty root gives an empty path, and the default constructor roots the file at /var/lib.
  EXPECT_EQ(StartTypeSettings("").GetIniFilePath(), "");
  EXPECT_EQ(StartTypeSettings().GetIniFilePath(), "/var/lib/Quillon/Fennick Server/fnksrvdata.ini");
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);  // no folder
  MakeFolder(0755);
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);  // no file
  WriteIni("[Data]\r\nfnksrv_TypeStartCode=SERVICE_DISABLED\r\n");
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 4u);
  // Section and key names match in any case, and blanks around '=' are allowed; the value still
  // has to be an exact name.
  WriteIni("[data]\nFNKSRV_TYPESTARTCODE = SERVICE_AUTO_START\n");  // names ignore case, values do not
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 2u);
  WriteIni("[Data]\nfnksrv_TypeStartCode=SERVICE_AUTO_START" + std::string(300, 'X') + "\n");
  // The overlong value reads as 3, the same result a missing setting gives.
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);
}

// Each step changes one trust condition on a file that holds SERVICE_AUTO_START, so a 3 instead of
// a 2 shows that this condition alone made the file count as missing.
TEST_F(StartTypeIniTest, UntrustedFilesAndFoldersAreAsMissing) {
  MakeFolder(0775);
  WriteIni("[Data]\nfnksrv_TypeStartCode=SERVICE_AUTO_START\n");
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);  // group may write the folder
  ::chmod(folder_.c_str(), 0755);
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 2u);
  ::chmod(ini_.c_str(), 0666);
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);  // others may write the file
  ::unlink(ini_.c_str());
  const std::string target = root_ + "/elsewhere.ini";
  std::ofstream(target) << "[Data]\nfnksrv_TypeStartCode=SERVICE_AUTO_START\n";
  ASSERT_EQ(::symlink(target.c_str(), ini_.c_str()), 0);
  // The link's target is a plain file with a valid value, yet the link at the file's place is
  // refused.
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);  // a link
  // another owner: the default owner is root, the test runs as someone
  if (::geteuid() != 0) {
    // StartTypeSettings(root_) keeps owner 0, and these files belong to the test's uid, so none of
    // them is trusted.
    EXPECT_EQ(StartTypeSettings(root_).ReadStartTypeFromIni(), 3u);
  }
}

// Saving asks the manager through is-enabled and mirrors the answer. "enabled" writes
// SERVICE_AUTO_START as CRLF lines with mode 0644, and "disabled" reads back as 3.
TEST_F(StartTypeIniTest, SaveMirrorsTheManagersStartType) {
  // The service has to exist in the fake manager before its start type can be read.
  ASSERT_TRUE(service::ServiceManager::Open(systemctl_.paths())
                  ->CreateService("Fennick Service", "/opt/fnksrv", {}, service::SERVICE_DEMAND_START));
  systemctl_.Answer("is-enabled", "enabled\n");
  // The missing folder makes the save fail rather than create the folder.
  EXPECT_FALSE(settings_.SaveStartTypeToIni("Fennick Service"));
  struct stat st {};
  EXPECT_NE(::stat(folder_.c_str(), &st), 0);  // the folder is never created
  MakeFolder(0755);
  EXPECT_TRUE(settings_.SaveStartTypeToIni("Fennick Service"));
  EXPECT_EQ(ReadFile(ini_), "[Data]\r\nfnksrv_TypeStartCode=SERVICE_AUTO_START\r\n");
  ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  systemctl_.Answer("is-enabled", "disabled\n");
  EXPECT_TRUE(settings_.SaveStartTypeToIni("Fennick Service"));
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 3u);
  systemctl_.Answer("is-enabled", "");  // systemd does not answer: nothing written
  WriteIni("[Data]\nfnksrv_TypeStartCode=SERVICE_DISABLED\n");
  // No answer makes the save fail and leaves the earlier SERVICE_DISABLED in place.
  EXPECT_FALSE(settings_.SaveStartTypeToIni("Fennick Service"));
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 4u);
  ::chmod(folder_.c_str(), 0777);
  systemctl_.Answer("is-enabled", "enabled\n");
  // The folder can be written by others, so the save is refused even though the answer is valid.
  EXPECT_FALSE(settings_.SaveStartTypeToIni("Fennick Service"));
  ::chmod(folder_.c_str(), 0755);
  EXPECT_EQ(settings_.ReadStartTypeFromIni(), 4u);  // not written into a folder others may write
}

// The installer works on the fake systemctl's paths, a registry folder, the settings root and the
// test's uid. Its log goes to journal_, and the second log path does not exist. registry_ reads
// the same folder to check what was written.
class InstallerTest : public ::testing::Test {
 protected:
  FakeSystemctl systemctl_;
  DatagramListener journal_{"journal"};
  std::string root_ = systemctl_.dir();
  // journal_ and root_ are declared above installer_, so they are set before it.
  Installer installer_{{systemctl_.paths(), root_ + "/registry", root_, ::geteuid(), {journal_.path(), "/nonexistent"}}};
  service::RegistryStore registry_{root_ + "/registry"};
};

TEST_F(InstallerTest, InstallWritesUnitAndRegistryValuesOnce) {
  // The blank and the '%' test the quoting: ExecStart wraps the path in double quotes and writes
  // each '%' as "%%", because systemd expands '%' specifiers in unit files.
  const std::string program = "/opt/Fennick Server/100%/fnksrv";
  // The autostart option matches in any case and adds the enable after the daemon-reload. 1 means
  // installed.
  EXPECT_EQ(installer_.InstallService(":AutoStart", program), 1);
  EXPECT_EQ(systemctl_.Calls(), "daemon-reload\nenable -- fennick-service.service\n");
  EXPECT_NE(ReadFile(root_ + "/units/fennick-service.service")
                .find("ExecStart=\"/opt/Fennick Server/100%%/fnksrv\" Fennick Service\n"),
            std::string::npos);
  EXPECT_EQ(registry_.GetValue(kEventSourceKey, "EventMessageFile")->text, program);
  EXPECT_EQ(registry_.GetValue(kEventSourceKey, "TypesSupported")->number, 7u);
  EXPECT_EQ(registry_.GetValue(kServiceKey, "EventMessageFile")->text, program);
  EXPECT_EQ(registry_.GetValue(kServiceKey, "Description")->text, "Service for Fennick Server control");
  // A service that already exists is not installed again and returns 0.
  EXPECT_EQ(installer_.InstallService("", program), 0);  // exists

  // The fake reports inactive, so uninstall sees that its non-blocking stop has finished and goes
  // on to disable, reload and reset-failed. It also removes both registry keys, and a second
  // uninstall returns 0.
  systemctl_.Answer("is-active", "inactive\n");
  EXPECT_EQ(installer_.UninstallService(), 1);
  EXPECT_EQ(systemctl_.Calls(),
            "stop --no-block -- fennick-service.service\nis-active -- fennick-service.service\n"
            "disable -- fennick-service.service\ndaemon-reload\nreset-failed -- fennick-service.service\n");
  EXPECT_FALSE(registry_.KeyExists(kServiceKey));
  EXPECT_FALSE(registry_.KeyExists(kEventSourceKey));
  EXPECT_EQ(installer_.UninstallService(), 0);
}

TEST_F(InstallerTest, PathsThatNoUnitCanHoldAreRefused) {
  // A double quote, newline, backslash, single quote, stray high byte or empty path is refused
  // before any systemctl call or registry write.
  for (const char* program : {"/opt/\"quoted\"/fnksrv", "/opt/new\nline/fnksrv", "/opt/back\\slash/fnksrv",
                              "/opt/it's/fnksrv", "/opt/bad\xFF/fnksrv", ""}) {
    EXPECT_EQ(installer_.InstallService("", program), 0) << program;
  }
  EXPECT_EQ(systemctl_.Calls(), "");
  EXPECT_FALSE(registry_.KeyExists(kEventSourceKey));
  const std::string longPath = "/" + std::string(3000, 'd') + "/fnksrv";
  // Length alone is no reason to refuse: a path of over 3000 characters installs and is stored
  // whole.
  EXPECT_EQ(installer_.InstallService("", longPath), 1);
  EXPECT_EQ(registry_.GetValue(kServiceKey, "EventMessageFile")->text, longPath);
}

TEST_F(InstallerTest, ProgramsThatAnotherUserCouldChangeAreRefusedWithALogLine) {
  // fnksrv in a folder others may write; fnkserver.exe beside it would run as root too
  const std::string folder = root_ + "/shared";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  std::ofstream(folder + "/fnksrv") << "program";
  EXPECT_EQ(installer_.InstallService("", folder + "/fnksrv"), 0);
  EXPECT_EQ(systemctl_.Calls(), "");
  EXPECT_FALSE(registry_.KeyExists(kEventSourceKey));
  const std::optional<std::string> entry = journal_.Receive();
  ASSERT_TRUE(entry);
  const auto fields = fnk::testing::JournalFields(*entry);
  // The message names the first place another user could change, the folder, and not the program
  // inside it.
  EXPECT_EQ(fields.find("MESSAGE")->second, "Fennick Service was not installed: " + folder + " can be changed by a user other than root.");
  EXPECT_EQ(fields.find("PRIORITY")->second, "3");
  EXPECT_EQ(fields.find("FNK_EVENT_ID")->second, "0xc004100b");

  // the folder closed, but a server program there that others may write
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // fnkserver.exe beside fnksrv is checked as well. Mode 0666 makes the install fail, and 0755
  // lets it pass.
  std::ofstream(folder + "/fnkserver.exe") << "program";
  ASSERT_EQ(::chmod((folder + "/fnkserver.exe").c_str(), 0666), 0);
  EXPECT_EQ(installer_.InstallService("", folder + "/fnksrv"), 0);
  // This reads the second refusal's log line off the socket.
  ASSERT_TRUE(journal_.Receive());
  ASSERT_EQ(::chmod((folder + "/fnkserver.exe").c_str(), 0755), 0);
  EXPECT_EQ(installer_.InstallService("", folder + "/fnksrv"), 1);
}

TEST_F(InstallerTest, NoSystemdNoInstall) {
  // The first of the manager's paths points at nothing, so systemd counts as absent. Install and
  // uninstall both return 0 and never run systemctl.
  Installer without({{root_ + "/missing", root_ + "/units", root_ + "/systemctl"}, root_ + "/registry", root_, 0, {}});
  EXPECT_EQ(without.InstallService(":autostart", "/opt/fnksrv"), 0);
  EXPECT_EQ(without.UninstallService(), 0);
  EXPECT_EQ(systemctl_.Calls(), "");
}

TEST(ServerProgramPathTest, OnlyBesideAKnownModuleFolder) {
  // The folder is joined as given, so it has to end in '/'. A relative folder gives "", just as an
  // empty one does.
  EXPECT_EQ(ServerProgramPath("/opt/Fennick Server/"), "/opt/Fennick Server/fnkserver.exe");
  EXPECT_EQ(ServerProgramPath(""), "");           // unknown folder: nothing is started, no PATH search
  EXPECT_EQ(ServerProgramPath("relative/"), "");
}

TEST(ProgramPathTest, TheRunningProgram) {
  // This is the absolute path of the running test binary itself.
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("fnksrv_program_tests"), std::string::npos);
}

}  // namespace
}  // namespace fnk::fnksrv
