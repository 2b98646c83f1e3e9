// The service's threads on a manual clock, with the test as the service manager (its own
// NOTIFY_SOCKET), its own journal socket and its own folder of named events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "datagram_listener.hpp"
#include "event_logger.hpp"
#include "fennick_service.hpp"
#include "fnk/testenv/temp_folder.hpp"
#include "journal_fields.hpp"
#include "manual_clock.hpp"

namespace fnk::fnksrv {
namespace {

using fnk::testing::DatagramListener;
using fnk::testenv::TempFolder;
using testing::ManualClock;

// Passed to the census as startedAt while the server has not been started yet.
constexpr std::int64_t kNever = -1;

// The world of one case: census answers from a script of virtual time.
class FakeSystem : public ServiceSystem {
 public:
  using Census = std::function<int(std::int64_t now, std::int64_t startedAt)>;
  // Sleeps, local events and threads go through the ManualClock, so the service's waits move only
  // virtual time. The vectors record the virtual time of each census, start, save and named-event
  // call.
  FakeSystem(ManualClock& clock, Census census, std::string eventFolder)
      : clock_(clock), census_(std::move(census)), eventFolder_(std::move(eventFolder)) {}

  void Sleep(unsigned milliseconds) override { clock_.Sleep(milliseconds); }
  std::unique_ptr<LocalEvent> CreateLocalEvent() override { return clock_.CreateEvent(); }
  std::unique_ptr<ServiceThread> StartThread(std::function<void()> body) override {
    return clock_.StartThread(std::move(body));
  }
  int CheckProcesses() override {
    const std::int64_t now = clock_.Now();
    censusTimes.push_back(now);
    // Only the first start time is passed on. The cases read 0 as the server running, 1 as absent,
    // 2 as a failed census and 3 as restart programs busy.
    return census_(now, starts.empty() ? kNever : starts.front());
  }
  std::string StartServer() override {
    // A non-empty unsafePlace is returned as the place another user could change, and no start is
    // recorded.
    if (!unsafePlace.empty()) return unsafePlace;
    starts.push_back(clock_.Now());
    return {};
  }
  service::ServiceStatusHandle* RegisterHandler(service::HandlerFunction) override {
    std::optional<service::NotifySocket> socket = service::NotifySocket::FromEnvironment();
    // Registration fails with nullptr when NOTIFY_SOCKET is unset or failRegister is true.
    if (!socket || failRegister) return nullptr;
    // handle_ owns the handle, so the pointer given to the service stays valid as long as this
    // FakeSystem lives.
    handle_ = std::make_unique<service::ServiceStatusHandle>(std::move(*socket));
    return handle_.get();
  }
  void SaveStartType() override { saves.push_back(clock_.Now()); }
  std::unique_ptr<service::NamedEvent> CreateNamedEvent(const std::string& name, int* error) override {
    namedEvents.emplace_back(name, clock_.Now());
    // The events live in the test's own folder, so runs cannot see other processes' events.
    return service::NamedEvent::Create(name, eventFolder_, error);
  }
  std::unique_ptr<service::NamedEvent> OpenNamedEvent(const std::string& name, int* error) override {
    openedEvents.emplace_back(name, clock_.Now());
    return service::NamedEvent::Open(name, eventFolder_, error);
  }

  bool failRegister = false;
  std::string unsafePlace;  // where the server program could be changed by another user
  // written by the service's threads, read after they ended
  std::vector<std::int64_t> censusTimes;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> saves;
  std::vector<std::pair<std::string, std::int64_t>> namedEvents;
  std::vector<std::pair<std::string, std::int64_t>> openedEvents;

 private:
  ManualClock& clock_;
  Census census_;
  std::string eventFolder_;
  std::unique_ptr<service::ServiceStatusHandle> handle_;
};

const char* const kRunning = "READY=1\nSTATUS=Running";
const char* const kPaused = "STATUS=Paused";
// EXTEND_TIMEOUT_USEC asks the manager for 30 000 000 µs, which is 30 s, more for the stop.
const char* const kStopping = "STOPPING=1\nEXTEND_TIMEOUT_USEC=30000000\nSTATUS=Stopping";
const char* const kStopped = "STATUS=Stopped";

// The server runs from its start on.
int ServerSinceStart(std::int64_t now, std::int64_t startedAt) { return startedAt != kNever && now >= startedAt ? 0 : 1; }

class ServiceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok() && journal_.ok());
    ::setenv("NOTIFY_SOCKET", manager_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }

  std::vector<std::string> States() {
    std::vector<std::string> states;
    while (std::optional<std::string> datagram = manager_.Receive(0)) states.push_back(*datagram);
    return states;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    while (std::optional<std::string> datagram = journal_.Receive(0)) {
      // Every journal entry has to name the service both as its identifier and as its first
      // insertion string.
      const auto fields = fnk::testing::JournalFields(*datagram);
      EXPECT_EQ(fields.find("SYSLOG_IDENTIFIER")->second, "Fennick Service");
      EXPECT_EQ(fields.find("FNK_INSERT_1")->second, "Fennick Service");
      messages.push_back(fields.find("MESSAGE")->second);
    }
    return messages;
  }

  DatagramListener manager_;
  DatagramListener journal_{"journal"};
  TempFolder events_;
  // The second path does not exist, so log lines reach only journal_.
  EventLogger log_{{journal_.path(), "/nonexistent/log"}};
};

struct WatchCase {
  const char* name;
  FakeSystem::Census census;
  std::vector<std::pair<std::int64_t, std::uint32_t>> controls;
  std::vector<std::int64_t> starts;  // times the server was started
  std::int64_t stopAt;               // the stop sequence creates the named events
  std::int64_t endAt;                // STOPPED reported, every thread ended
  std::vector<const char*> states;
  std::vector<std::string> messages;
  const char* unsafe = nullptr;  // the server program could be changed there
};

// Each stop at stopAt ends 1100 ms later, at endAt. In the first case the census finds no server
// at 2000 and starts it, and the stop control at 5000 ends at 6100. In the absence cases the
// census answers 1 from 10000 on, and the stop begins at 40000. A server back at exactly 40000
// keeps the service, and one back just after does not.
TEST_F(ServiceWatchTest, EdgeCases) {
  const std::string started = "Fennick Service started.";
  const std::string paused = "Fennick Service paused.";
  auto received = [](const char* control) {
    return std::string("Fennick Service has received SERVICE_CONTROL_") + control + " control code.";
  };
  const WatchCase cases[] = {
      {"the absent server is started once, 2 s after the start", ServerSinceStart,
       {{5000, 1}}, {2000}, 5000, 6100, {kRunning, kStopping, kStopped}, {started}},
      {"a second stop during the stop sequence changes nothing", ServerSinceStart,
       {{5000, 1}, {5200, 1}, {6100, 1}}, {2000}, 5000, 6100, {kRunning, kStopping, kStopped}, {started}},
      {"a server already running is not started; gone, the service stops after 30 checks",
       [](std::int64_t now, std::int64_t) { return now < 10000 ? 0 : 1; },
       {}, {}, 40000, 41100, {kRunning, kStopping, kStopped}, {started}},
      {"the server back within 30 s: the service stays",
       [](std::int64_t now, std::int64_t) { return now < 10000 || now >= 35000 ? 0 : 1; },
       {{60000, 1}}, {}, 60000, 61100, {kRunning, kStopping, kStopped}, {started}},
      {"the server back at the 30th check: the service stays",
       [](std::int64_t now, std::int64_t) { return now < 10000 || now >= 40000 ? 0 : 1; },
       {{60000, 1}}, {}, 60000, 61100, {kRunning, kStopping, kStopped}, {started}},
      {"the server back after the 30th check: too late",
       [](std::int64_t now, std::int64_t) { return now < 10000 || now > 40000 ? 0 : 1; },
       {}, {}, 40000, 41100, {kRunning, kStopping, kStopped}, {started}},
      {"a start that fails: the service stops 30 checks later",
       [](std::int64_t, std::int64_t) { return 1; },
       {}, {2000}, 32000, 33100, {kRunning, kStopping, kStopped}, {started}},
      {"a failed census starts nothing and never stops the service",
       [](std::int64_t, std::int64_t) { return 2; },
       {{50000, 1}}, {}, 50000, 51100, {kRunning, kStopping, kStopped}, {started}},
      {"two restart programs while the start is pending: asked again every 50 ms",
       [](std::int64_t now, std::int64_t startedAt) { return now < 5000 ? 3 : ServerSinceStart(now, startedAt); },
       {{8000, 1}}, {5000}, 8000, 9100, {kRunning, kStopping, kStopped}, {started}},
      {"a stop in the first second: no census, no start",
       ServerSinceStart, {{500, 1}}, {}, 500, 1600, {kRunning, kStopping, kStopped}, {started}},
      {"a stop in the second second: still no start",
       ServerSinceStart, {{1500, 1}}, {}, 1500, 2600, {kRunning, kStopping, kStopped}, {started}},
      {"paused, then the server exits: the service stops after 30 checks all the same",
       [](std::int64_t now, std::int64_t startedAt) { return now < 10000 ? ServerSinceStart(now, startedAt) : 1; },
       {{3000, 2}}, {2000}, 40000, 41100, {kRunning, kPaused, kStopping, kStopped}, {started, paused}},
      {"a parameter change while paused reports the service still paused", ServerSinceStart,
       {{3000, 2}, {4000, 6}, {5000, 3}, {6000, 1}}, {2000}, 6000, 7100,
       {kRunning, kPaused, kPaused, kRunning, kStopping, kStopped},
       {started, paused, received("PARAMCHANGE"), "Fennick Service resumed."}},
      {"net-bind controls report the state and log their own message; others do nothing", ServerSinceStart,
       {{3000, 7}, {3001, 8}, {3002, 9}, {3003, 10}, {3004, 4}, {3005, 5}, {3006, 11}, {3007, 0}, {5000, 1}},
       {2000}, 5000, 6100, {kRunning, kRunning, kRunning, kRunning, kRunning, kStopping, kStopped},
       {started, received("NETBINDADD"), received("NETBINDREMOVE"), received("NETBINDENABLE"),
        received("NETBINDDISABLE")}},
      {"a stop during an absence check ends it at once",
       [](std::int64_t now, std::int64_t startedAt) { return now < 10000 ? ServerSinceStart(now, startedAt) : 1; },
       {{15000, 1}}, {2000}, 15000, 16100, {kRunning, kStopping, kStopped}, {started}},
      {"a server program that another user could change is not started; the service stops 30 checks later",
       [](std::int64_t, std::int64_t) { return 1; }, {}, {}, 32000, 33100, {kRunning, kStopping, kStopped},
       {started, "Fennick Service did not start fnkserver.exe: /opt/fennick can be changed by a user other than root."},
       "/opt/fennick"},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wallStart = std::chrono::steady_clock::now();
    ManualClock clock;
    FakeSystem system(clock, c.census, events_.Path());
    if (c.unsafe != nullptr) system.unsafePlace = c.unsafe;
    FennickService service(system, log_);
    for (const auto& [at, control] : c.controls) {
      // The init-capture copies the code, because a structured binding cannot be captured directly
      // before C++20.
      clock.At(at, [&service, control = control] { service.ServiceHandler(control); });
    }
    std::atomic<bool> ok{false};
    // main is declared last, so it is destroyed first. Run returning true means every body has
    // returned by then.
    auto main = clock.StartThread([&] { ok = service.ServiceMain(); });
    // The limit 200000 is far above the latest endAt of 61100, so a false here means a thread
    // stayed stuck on an event.
    ASSERT_TRUE(clock.Run(200000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(system.starts, c.starts);
    // Every case saves the start type once, at 200 ms of virtual time.
    EXPECT_EQ(system.saves, std::vector<std::int64_t>{200});
    // Both named events are created once each, in this order, at the moment the stop sequence
    // begins.
    const std::vector<std::pair<std::string, std::int64_t>> named = {{"FNK_SERVER_STOP", c.stopAt},
                                                                     {"FNK_REPORT_SERVER_STOP", c.stopAt}};
    EXPECT_EQ(system.namedEvents, named);
    EXPECT_EQ(clock.Now(), c.endAt);
    EXPECT_EQ(States(), std::vector<std::string>(c.states.begin(), c.states.end()));
    EXPECT_EQ(Messages(), c.messages);
    // Up to 61 s of virtual time passes in under 1 s of wall time, because the clock jumps instead
    // of waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(1));
    // With a stop by 2000 ms the census never runs, so no server is started.
    if (c.stopAt <= 2000) {
      EXPECT_TRUE(system.censusTimes.empty());
    }
  }
}

TEST_F(ServiceWatchTest, BusyRestartProgramsAreAskedEvery50Ms) {
  ManualClock clock;
  FakeSystem system(clock, [](std::int64_t now, std::int64_t) { return now < 5000 ? 3 : 0; }, events_.Path());
  FennickService service(system, log_);
  clock.At(5000, [&] { service.ServiceHandler(1); });
  auto main = clock.StartThread([&] { service.ServiceMain(); });
  ASSERT_TRUE(clock.Run(100000));
  int busy = 0;
  for (std::int64_t at : system.censusTimes) busy += at < 5000 ? 1 : 0;
  // Asks from 2000 to 4950, 50 ms apart, give (4950 - 2000) / 50 + 1 = 60.
  EXPECT_EQ(busy, 60);  // 2000 to 4950, not a spin
}

TEST_F(ServiceWatchTest, StopEventsAreSetInOrderHalfASecondApart) {
  ManualClock clock;
  FakeSystem system(clock, ServerSinceStart, events_.Path());
  FennickService service(system, log_);
  // the server opens both events at its own start
  auto serverStop = service::NamedEvent::Create("FNK_SERVER_STOP", events_.Path());
  auto reportStop = service::NamedEvent::Create("FNK_REPORT_SERVER_STOP", events_.Path());
  ASSERT_TRUE(serverStop && reportStop);
  std::vector<std::pair<bool, bool>> seen;
  // The samples just before the stop, 250 ms into it and 750 ms into it show FNK_SERVER_STOP set
  // first and the report event half a second later.
  for (std::int64_t at : {4999, 5250, 5750}) {
    clock.At(at, [&] { seen.emplace_back(serverStop->IsSet(), reportStop->IsSet()); });
  }
  clock.At(5000, [&] { service.ServiceHandler(1); });
  auto main = clock.StartThread([&] { service.ServiceMain(); });
  ASSERT_TRUE(clock.Run(100000));
  const std::vector<std::pair<bool, bool>> expected = {{false, false}, {true, false}, {true, true}};
  EXPECT_EQ(seen, expected);
  // the server's handles keep both events, signalled, after the service closed its own
  auto again = service::NamedEvent::Create("FNK_REPORT_SERVER_STOP", events_.Path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Existed() && again->IsSet());
}

TEST_F(ServiceWatchTest, ASignalKeptFromAnEarlierStopIsClearedAtStart) {
  // a handle that outlived the last stop keeps both events signalled
  auto staleStop = service::NamedEvent::Create("FNK_SERVER_STOP", events_.Path());
  auto staleReport = service::NamedEvent::Create("FNK_REPORT_SERVER_STOP", events_.Path());
  ASSERT_TRUE(staleStop && staleReport);
  staleStop->Set();
  staleReport->Set();
  ManualClock clock;
  FakeSystem system(clock, ServerSinceStart, events_.Path());
  FennickService service(system, log_);
  std::vector<std::pair<bool, bool>> seen;
  // The sample at 2000 shows both events already cleared when the server is started, although the
  // test had set them.
  for (std::int64_t at : {2000, 4999, 5750}) {
    clock.At(at, [&] { seen.emplace_back(staleStop->IsSet(), staleReport->IsSet()); });
  }
  clock.At(5000, [&] { service.ServiceHandler(1); });
  auto main = clock.StartThread([&] { service.ServiceMain(); });
  ASSERT_TRUE(clock.Run(100000));
  // cleared before the server was started at 2 s; set again by this run's stop
  const std::vector<std::pair<bool, bool>> expected = {{false, false}, {false, false}, {true, true}};
  EXPECT_EQ(seen, expected);
  // The service opens both events at virtual time 0 to clear them, before it registers anything
  // else.
  const std::vector<std::pair<std::string, std::int64_t>> opened = {{"FNK_SERVER_STOP", 0},
                                                                    {"FNK_REPORT_SERVER_STOP", 0}};
  EXPECT_EQ(system.openedEvents, opened);
  EXPECT_EQ(system.starts, std::vector<std::int64_t>{2000});
  EXPECT_EQ(Messages(), std::vector<std::string>{"Fennick Service started."});
}

TEST_F(ServiceWatchTest, AForeignEventFileIsRefusedWithALogLine) {
  // a file that others may read (and so lock) where FNK_SERVER_STOP belongs
  testenv::WriteFile(events_.Path() + "/FNK_SERVER_STOP", std::string(4, '\0'));
  ::chmod((events_.Path() + "/FNK_SERVER_STOP").c_str(), 0644);
  auto reportStop = service::NamedEvent::Create("FNK_REPORT_SERVER_STOP", events_.Path());
  ASSERT_TRUE(reportStop);
  ManualClock clock;
  FakeSystem system(clock, ServerSinceStart, events_.Path());
  FennickService service(system, log_);
  clock.At(5000, [&] { service.ServiceHandler(1); });
  auto main = clock.StartThread([&] { service.ServiceMain(); });
  ASSERT_TRUE(clock.Run(100000));
  const std::string refused =
      "Fennick Service refused the event FNK_SERVER_STOP: its file or folder belongs to another user or others may "
      "write it.";
  // at the start (when clearing) and at the stop; the other event is still set
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Fennick Service started.", refused, refused}));
  // Refusing one event does not keep the other from being set.
  EXPECT_TRUE(reportStop->IsSet());
  // With only one event set, the stop takes 600 ms instead of 1100.
  EXPECT_EQ(clock.Now(), 5600);  // one event: half a second of the stop sequence
}

// Without a handler, ServiceMain returns false before it reports any state or logs anything.
TEST_F(ServiceWatchTest, WithoutAControlHandlerServiceMainFails) {
  ManualClock clock;
  FakeSystem system(clock, ServerSinceStart, events_.Path());
  system.failRegister = true;
  FennickService service(system, log_);
  std::atomic<bool> ok{true};
  auto main = clock.StartThread([&] { ok = service.ServiceMain(); });
  ASSERT_TRUE(clock.Run(100000));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(States().empty());
  EXPECT_TRUE(Messages().empty());
  // The handler is called after ServiceMain failed, and it must still return without error.
  service.ServiceHandler(1);  // a late stop finds nothing to break
}

TEST(EventLoggerTest, AtMostSixteenInsertionStrings) {
  DatagramListener journal("journal");
  EventLogger log({journal.path(), "/nonexistent/log"});
  // Up to 16 insertion strings are sent and return 1. With 17, nothing is sent and the call
  // returns 0.
  EXPECT_EQ(log.LogEvent(0x40041000, nullptr, 0, std::vector<std::string>(16, "x")), 1);
  EXPECT_TRUE(journal.Receive());
  EXPECT_EQ(log.LogEvent(0x40041000, nullptr, 0, std::vector<std::string>(17, "x")), 0);
  EXPECT_FALSE(journal.Receive(50));
  EventLogger none({"/nonexistent/journal", "/nonexistent/log"});
  // When neither log path exists, LogEvent returns 0.
  EXPECT_EQ(none.LogEvent(0x40041000, nullptr, 0, {"Fennick Service"}), 0);
}

}  // namespace
}  // namespace fnk::fnksrv
