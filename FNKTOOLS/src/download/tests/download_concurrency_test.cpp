// Kill and restart in quick turns, and unload during a download: the
// download threads, the record and the exports meet here (TSan).
#include "download_fixture.hpp"
#include "run_process.hpp"

namespace fnk::tools::testing {
namespace {

TEST_F(DownloadTest, KillAndRestartInQuickTurns) {
  for (int round = 0; round < 20; ++round) {
    EXPECT_STREQ(InitDownload(server_.Url(round % 2 ? "/trickle" : "/stall").c_str()), "0");
    if (round % 3 == 0) WaitForRunning();
    KillDownloadProcess();
    EXPECT_STREQ(GetDownloadResult(), "3;");
  }
  EXPECT_STREQ(InitDownload(server_.Url("/file/1000").c_str()), "0");
  EXPECT_EQ(WaitForEnd(), "0;" + Target());
  EXPECT_EQ(ReadFile(Target()), Pattern(1000));
}

TEST_F(DownloadTest, UnloadDuringADownloadEndsItsTransfer) {
  auto start = std::chrono::steady_clock::now();
  ProcessResult run = RunProcess({DOWNLOAD_HOST, server_.Url("/trickle")}, {{"TMPDIR", temp_}}, {}, 20);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "1;\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(ServerSays("open /trickle"));
  EXPECT_TRUE(ServerSays("closed /trickle"));
}

// dlclose does not unload the library (-z nodelete): the download goes on;
// the process's exit stops it.
TEST_F(DownloadTest, ADownloadRunsOnAfterDlcloseAndStopsAtExit) {
  ProcessResult run = RunProcess({FNKTOOLS_HOST, FNKTOOLS_LIBRARY, "download", server_.Url("/trickle"), "--", "sleep",
                                  "500", "--", "dlclose", "--", "download-result"},
                                 {{"TMPDIR", temp_}}, {}, 20);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0\nloaded=1\n1;\n");
  EXPECT_TRUE(ServerSays("open /trickle"));
  EXPECT_TRUE(ServerSays("closed /trickle"));
}

}  // namespace
}  // namespace fnk::tools::testing
