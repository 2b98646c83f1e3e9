// The dispatcher in a child process, with the test as the service manager: signals in,
// sd_notify datagrams out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "datagram_listener.hpp"
#include "fnk/service/service_dispatcher.hpp"

namespace fnk::service {
namespace {

using fnk::testing::DatagramListener;

// A hint of 0 leaves EXTEND_TIMEOUT_USEC out; otherwise milliseconds become microseconds, with
// 30000 giving 30000000 and 5 giving 5000.
TEST(ServiceStatusText, EachStateAsSystemdTakesIt) {
  struct Case {
    std::uint32_t state;
    std::uint32_t waitHint;
    const char* text;
  } cases[] = {
      {SERVICE_RUNNING, 0, "READY=1\nSTATUS=Running"},
      {SERVICE_PAUSED, 0, "STATUS=Paused"},
      {SERVICE_STOP_PENDING, 30000, "STOPPING=1\nEXTEND_TIMEOUT_USEC=30000000\nSTATUS=Stopping"},
      {SERVICE_STOP_PENDING, 0, "STOPPING=1\nSTATUS=Stopping"},
      {SERVICE_STOPPED, 0, "STATUS=Stopped"},
      {SERVICE_START_PENDING, 5, "EXTEND_TIMEOUT_USEC=5000\nSTATUS=Starting"},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    status.currentState = c.state;
    status.waitHint = c.waitHint;
    EXPECT_EQ(NotifyText(status), c.text) << c.state;
  }
}

// FromAddress takes a path starting with "/" or an abstract name after "@". It refuses the empty
// string, relative paths, a bare "@" and a 201-byte path.
TEST(NotifySocketTest, PathAndAbstractAddresses) {
  DatagramListener manager;
  ASSERT_TRUE(manager.ok());
  std::optional<NotifySocket> socket = NotifySocket::FromAddress(manager.path());
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->Send("READY=1"));
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_TRUE(NotifySocket::FromAddress("@fnk-abstract"));
  for (const char* bad : {"", "relative/path", "@", "x"}) EXPECT_FALSE(NotifySocket::FromAddress(bad)) << bad;
  EXPECT_FALSE(NotifySocket::FromAddress("/" + std::string(200, 'a')));
}

// Four signals map directly. SIGRTMIN maps only when queued (SI_QUEUE), and its integer value is
// then taken as the control, so a plain kill, a zero and a negative value all give 0, as does
// SIGINT.
TEST(ControlFromSignalTest, SignalsMapToControls) {
  struct Case {
    int signo;
    int code;
    int value;
    std::uint32_t control;
  } cases[] = {
      {SIGTERM, SI_USER, 0, SERVICE_CONTROL_STOP},
      {SIGUSR1, SI_USER, 0, SERVICE_CONTROL_PAUSE},
      {SIGUSR2, SI_USER, 0, SERVICE_CONTROL_CONTINUE},
      {SIGHUP, SI_USER, 0, SERVICE_CONTROL_PARAMCHANGE},
      {SIGRTMIN, SI_QUEUE, 7, SERVICE_CONTROL_NETBINDADD},
      {SIGRTMIN, SI_QUEUE, 10, SERVICE_CONTROL_NETBINDDISABLE},
      {SIGRTMIN, SI_USER, 7, 0},   // a plain kill carries no code
      {SIGRTMIN, SI_QUEUE, 0, 0},
      {SIGRTMIN, SI_QUEUE, -3, 0},
      {SIGINT, SI_USER, 0, 0},
  };
  for (const Case& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signo;
    info.si_code = c.code;
    info.si_value.sival_int = c.value;
    EXPECT_EQ(ControlFromSignal(info), c.control) << c.signo << " " << c.value;
  }
}

// With NOTIFY_SOCKET unset, the service main is never called and no status handle is made.
TEST(DispatcherTest, FailsAtOnceWithoutNotifySocket) {
  ::unsetenv("NOTIFY_SOCKET");
  bool ran = false;
  EXPECT_FALSE(StartServiceCtrlDispatcher("Fennick", [&](int, char**) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(RegisterServiceCtrlHandler("Fennick", [](std::uint32_t) {}), nullptr);
}

// The child's service registers its handler, reports running, then reports the state of
// every control it gets (paused for a pause, else running) and stops on control 1. With
// `ready` and `go` it first writes one byte to `ready` and waits for one on `go`, so the
// test can send controls before the handler exists.
int RunChildService(int ready = -1, int go = -1) {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  ServiceStatusHandle* handle = nullptr;
  const bool ok = StartServiceCtrlDispatcher("Fennick", [&](int argc, char** argv) {
    // Any other arguments end the main at once, so no running report is sent and the test waiting
    // for it fails.
    if (argc != 1 || std::string(argv[0]) != "Fennick") return;
    char c = 'r';
    // If either pipe step fails, the main returns without registering a handler.
    if (ready >= 0 && (::write(ready, &c, 1) != 1 || ::read(go, &c, 1) != 1)) return;
    handle = RegisterServiceCtrlHandler("Fennick", [&](std::uint32_t control) {
      ServiceStatus status;
      // Every control, stop included, reports first: pause gives Paused and the rest give Running,
      // which is why SIGTERM yields Running before Stopped.
      status.currentState = control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING;
      SetServiceStatus(handle, status);
      if (control == SERVICE_CONTROL_STOP) {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
      }
    });
    ServiceStatus status;
    status.currentState = SERVICE_RUNNING;
    SetServiceStatus(handle, status);
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a stop that arrived before the wait began, so that stop is not
    // missed.
    changed.wait(lock, [&] { return stop; });
    status.currentState = SERVICE_STOPPED;
    SetServiceStatus(handle, status);
  });
  // Exit 0 needs the dispatcher to succeed and NOTIFY_SOCKET to be gone from the environment once
  // it returns.
  return ok && ::getenv("NOTIFY_SOCKET") == nullptr ? 0 : 3;
}

TEST(DispatcherTest, SignalsBecomeControlsUntilServiceMainReturns) {
  DatagramListener manager;
  ASSERT_TRUE(manager.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
    ::_exit(RunChildService());
  }
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  ::kill(child, SIGUSR1);
  EXPECT_EQ(manager.Receive(), "STATUS=Paused");
  ::kill(child, SIGUSR2);
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  ::kill(child, SIGHUP);
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  ::kill(child, SIGRTMIN);  // no code: nothing
  // The plain SIGRTMIN above must produce nothing; a datagram from it would arrive before this
  // queued pause and fail the next expectation.
  sigval value{};
  value.sival_int = SERVICE_CONTROL_PAUSE;
  ::sigqueue(child, SIGRTMIN, value);
  EXPECT_EQ(manager.Receive(), "STATUS=Paused");
  ::kill(child, SIGTERM);
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  EXPECT_EQ(manager.Receive(), "STATUS=Stopped");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing more arrives within 100 ms once the child has exited.
  EXPECT_FALSE(manager.Receive(100));
}

TEST(DispatcherTest, ControlsBeforeTheHandlerExistsAreDeliveredOnceItDoes) {
  DatagramListener manager;
  ASSERT_TRUE(manager.ok());
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
    ::_exit(RunChildService(ready[1], go[0]));
  }
  char c = 0;
  // Once the ready byte arrives, the dispatcher is running but the main is holding off registering
  // its handler.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // the dispatcher runs, no handler yet: a pause and a stop, in this order
  ::kill(child, SIGUSR1);
  // The 20 ms sleeps let the pause arrive before the queued stop, and both arrive before go lets
  // the handler be registered.
  sigval value{};
  value.sival_int = SERVICE_CONTROL_STOP;
  ::usleep(20000);
  ::sigqueue(child, SIGRTMIN, value);
  ::usleep(20000);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  // The main's own running report comes first, then the held pause and stop in the order they were
  // sent.
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  EXPECT_EQ(manager.Receive(), "STATUS=Paused");
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Running");
  EXPECT_EQ(manager.Receive(), "STATUS=Stopped");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace fnk::service
