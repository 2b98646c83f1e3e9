// fnksrv as the service manager starts it, stopped at every point of its start: as PID 1
// of a PID namespace with a /run of its own, the test is the manager (NOTIFY_SOCKET).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "datagram_listener.hpp"
#include "fnk/testing/process_testing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

TEST(EarlyStop, AStopAtAnyPointOfTheStartIsNeverLost) {
  FNK_IN_PID_NAMESPACE();
  // the events and the journal socket of this namespace alone; no syslog
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755,size=1m"), 0);
  if (access("/dev/log", F_OK) == 0) {
    ASSERT_EQ(mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr), 0);
  }
  fnk::testing::DatagramListener manager;
  ASSERT_TRUE(manager.ok());
  fnk::testing::ScratchFolder folder;
  const std::string program = folder.CopyProgram(FNKSRV_PROGRAM, "fnksrv");
  constexpr int kStarts = 200;
  constexpr int kAtOnce = 10;
  // how long a start takes here (sanitizers, load), ten at once as below: from their
  // start to the last READY=1
  const auto calibration = Clock::now();
  std::vector<pid_t> first;
  for (int i = 0; i < kAtOnce; ++i) {
    first.push_back(fnk::testing::Spawn({program, "Fennick", "Service"}, {{"NOTIFY_SOCKET", manager.path()}}));
    ASSERT_GT(first.back(), 0);
  }
  for (int ready = 0; ready < kAtOnce;) {
    const std::optional<std::string> datagram = manager.Receive(20000);
    ASSERT_TRUE(datagram);
    ready += *datagram == "READY=1\nSTATUS=Running" ? 1 : 0;
  }
  const auto startTime = Clock::now() - calibration;
  std::thread drain([&] {
    while (manager.Receive(2000)) {
    }
  });
  for (pid_t pid : first) {
    kill(pid, SIGTERM);
    EXPECT_EQ(fnk::testing::WaitExit(pid, std::chrono::seconds(10)), 0);
  }
  drain.join();
  // start n gets its stop at n/200 of one and a half start times after it began: through
  // the program's loading, the dispatcher's start, the handler's registration and beyond
  const auto step = startTime * 3 / 2 / kStarts;
  int handled = 0;     // stopped through the control handler: the stop sequence ran
  int beforeMain = 0;  // ended by the signal itself, before the program could block it
  // the manager reads all the time: a datagram queue that fills up blocks the senders
  std::atomic<int> stopped{0};  // "STATUS=Stopped" datagrams
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      if (std::optional<std::string> datagram = manager.Receive(50)) stopped += *datagram == "STATUS=Stopped" ? 1 : 0;
    }
  });
  for (int batch = 0; batch < kStarts / kAtOnce; ++batch) {
    std::vector<std::pair<pid_t, Clock::time_point>> started;
    for (int i = 0; i < kAtOnce; ++i) {
      const pid_t pid = fnk::testing::Spawn({program, "Fennick", "Service"}, {{"NOTIFY_SOCKET", manager.path()}});
      ASSERT_GT(pid, 0);
      started.emplace_back(pid, Clock::now());
    }
    for (int i = 0; i < kAtOnce; ++i) {
      const auto at = started[i].second + step * (batch * kAtOnce + i);
      while (Clock::now() < at) {
      }
      kill(started[i].first, SIGTERM);
    }
    for (const auto& [pid, at] : started) {
      const int rc = fnk::testing::WaitExit(pid, std::chrono::seconds(10));
      EXPECT_NE(rc, -1) << "start " << batch * kAtOnce << "+: the stop was lost (still running after 10 s)";
      if (rc == 0) {
        ++handled;
      } else if (rc == 128 + SIGTERM) {
        ++beforeMain;
      } else {
        ADD_FAILURE() << "exit " << rc;
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  reading = false;
  reader.join();
  std::printf("%d starts: %d stopped by the service, %d by the signal before the program ran\n", kStarts, handled,
              beforeMain);
  EXPECT_EQ(handled + beforeMain, kStarts);
  EXPECT_EQ(stopped, handled);
  EXPECT_GT(handled, 0);
}

}  // namespace
