// The lifecycle and the roads of the exports, on nodes inside this process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "message/message.hpp"
#include "net_test_support.hpp"
#include "codec/payload_codec.hpp"
#include "server/server.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Host : public testing::Test {
 protected:
  void SetUp() override { OpenTestLog(); }
};

int Send(LocalNode& from, const std::string& port, const std::string& text, bool wait = true) {
  return from.host.DoSendMessage(port.c_str(), "127.0.0.1", text.c_str(), false, MessageTag, wait);
}

TEST_F(Host, CreationLogsTheThreadCount) {
  LocalNode node;
  EXPECT_GT(node.Port(), 0);
  EXPECT_TRUE(WaitForLog("Transport created. Using " + std::to_string(DefaultThreadCount()) +
                         " services.\r\n"));
  EXPECT_EQ(node.host.ThreadCount(), DefaultThreadCount());
}

// With no transport the roads answer safely instead of touching a server.
TEST_F(Host, ExportsWithoutATransport) {
  IncomingQueue incoming;
  CheckPortResponseQueue responses;
  TransportHost host(incoming, responses);
  const int before = MessageIdCounter.load();
  EXPECT_EQ(host.DoSendMessage("1", "127.0.0.1", ";x", false, MessageTag, true), InvalidMessageId);
  EXPECT_EQ(MessageIdCounter.load(), before);
  EXPECT_TRUE(WaitForLog("Error occured while processing send message: transport is not created.\r\n"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.CheckPortQuery("1", "127.0.0.1", 1000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(host.Destroy(), 0);
  EXPECT_EQ(host.Destroy(), 0);
  EXPECT_EQ(host.GetMessage(), std::string(" "));
}

// A second creation stops the first transport: its port closes and its
// threads end; the new one works.
TEST_F(Host, CreateWhileRunningStopsTheOldTransport) {
  LocalNode receiver;
  LocalNode node;
  const int threadsBefore = ThreadCountOfProcess();
  const std::uint16_t oldPort = node.Port();
  node.host.Create(0, 1);
  EXPECT_NE(node.Port(), oldPort);
  EXPECT_EQ(ThreadCountOfProcess(), threadsBefore);
  RawPeer probe;
  EXPECT_FALSE(probe.Connect(oldPort));
  EXPECT_NE(Send(node, receiver.PortText(), ";after re-create"), InvalidMessageId);
  EXPECT_NE(receiver.WaitRecord().find(";after re-create"), std::string::npos);
}

TEST_F(Host, SendRoadFailures) {
  LocalNode receiver;
  LocalNode node;
  struct Case {
    std::string port;
    std::string text;
    bool built;
    std::string logged;
  };
  const Case cases[] = {
      {"x", ";body", true, "Error parsing port x! Using 0!"},
      {"-1", ";body", true, "Error parsing port -1! Using 0!"},
      {"65536", ";body", true, "Error parsing port 65536! Using 0!"},
      {" 80", ";body", true, "Error parsing port  80! Using 0!"},
      {"1", "", false,
       "Error creating outcoming message! Attmpt to parse empty message! Address: 127.0.0.1:1"},
      {"1", "|;", false,
       "Error creating outcoming message! No data after parsing message! Address: 127.0.0.1:1"},
      {receiver.PortText(), TestDir() + "/missing.txt|;body", true, "File to send does not exists!"},
  };
  for (const Case& c : cases) {
    int id = Send(node, c.port, c.text);
    EXPECT_EQ(id != InvalidMessageId, c.built) << c.text;
    EXPECT_TRUE(WaitForLog(c.logged)) << c.logged;
  }
  EXPECT_TRUE(WaitForLog("Error occured when trying to connect. Address: 127.0.0.1:0. Code: 111"));
  // The frame that could not be built left the connection usable.
  EXPECT_NE(Send(node, receiver.PortText(), ";after a failed payload"), InvalidMessageId);
  EXPECT_NE(receiver.WaitRecord().find(";after a failed payload"), std::string::npos);
}

// A deleting send whose connect fails still gives an id and deletes the files.
TEST_F(Host, DeletingSendToNobodyDeletesTheFiles) {
  LocalNode node;
  std::uint16_t closed;
  {
    RawListener gone;
    closed = gone.Port();
  }
  const std::string file = TestDir() + "/gone.txt";
  WriteFile(file, "x");
  EXPECT_NE(node.host.DoSendMessage(std::to_string(closed).c_str(), "127.0.0.1", (file + "|;x").c_str(),
                                    true, MessageTag, true),
            InvalidMessageId);
  EXPECT_FALSE(fs::exists(file));
}

// The registry is keyed by the host text: another text for the same peer
// makes a connection of its own; the same text reuses it.
TEST_F(Host, ConnectionsAreKeyedByHostText) {
  LocalNode receiver;
  LocalNode node;
  for (const char* host : {"127.0.0.1", "127.0.0.1", "localhost", "localhost"}) {
    node.host.DoSendMessage(receiver.PortText().c_str(), host, ";hi", false, MessageTag, true);
  }
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(receiver.WaitRecord().empty());
  EXPECT_EQ(CountInLog("Connection opened. Address: 127.0.0.1:" + receiver.PortText() + "\r\n"), 1u);
  EXPECT_EQ(CountInLog("Connection opened. Address: localhost:" + receiver.PortText() + "\r\n"), 1u);
}

TEST_F(Host, IdsRunOnAcrossSendsAndQueries) {
  LocalNode receiver;
  LocalNode node;
  int first = Send(node, receiver.PortText(), ";a");
  EXPECT_EQ(node.host.CheckPortQuery(receiver.PortText().c_str(), "127.0.0.1", 2000), 0);
  int second = Send(node, receiver.PortText(), ";b");
  EXPECT_EQ(second, first + 2);
}

TEST_F(Host, CheckPortAnswers) {
  LocalNode peer;
  LocalNode node;
  EXPECT_EQ(node.host.CheckPortQuery(peer.PortText().c_str(), "127.0.0.1", 2000), 0);
  RawListener silent;  // listens, never answers
  EXPECT_EQ(node.host.CheckPortQuery(std::to_string(silent.Port()).c_str(), "127.0.0.1", 300), 1);
  std::uint16_t closed;
  {
    RawListener gone;
    closed = gone.Port();
  }
  EXPECT_EQ(node.host.CheckPortQuery(std::to_string(closed).c_str(), "127.0.0.1", 300), 1);
  for (int timeout : {49, 0, -100}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node.host.CheckPortQuery(peer.PortText().c_str(), "127.0.0.1", timeout), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  }
  // The answers to those requests arrive late and are dropped, not kept.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(node.responses.Waiting(), 0u);
  EXPECT_EQ(node.host.CheckPortQuery(peer.PortText().c_str(), "localhost", 2000), 0);
}

// Messages queued when the transport is destroyed are fetched after a new
// creation; a no-wait send right before the destroy still goes out.
TEST_F(Host, DestroyKeepsQueuedMessagesAndFinishesSends) {
  LocalNode receiver;
  LocalNode node;
  EXPECT_NE(Send(node, receiver.PortText(), ";queued", false), InvalidMessageId);
  EXPECT_EQ(node.host.Destroy(), 0);
  ASSERT_TRUE(Eventually([&] { return receiver.incoming.Size() == 1; }));
  receiver.host.Destroy();
  receiver.host.Create(0, 1);
  EXPECT_NE(receiver.host.GetMessage(), std::string(" "));
  EXPECT_EQ(ReadFile(TestDir() + "/log/transport.log").substr(
                ReadFile(TestDir() + "/log/transport.log").size() - 4),
            "\r\n\r\n");
}

// A peer that stops reading cannot hold the shut-down for ever.
TEST_F(Host, DestroyWaitIsBounded) {
  const std::string file = TestDir() + "/big.bin";
  std::string content(64 << 20, '\0');
  std::mt19937 random(5);
  for (std::size_t i = 0; i < content.size(); i += 4) {
    std::uint32_t v = random();
    std::memcpy(&content[i], &v, 4);
  }
  WriteFile(file, content);
  RawListener stalled;
  LocalNode node(0);
  node.host.SetDestroyWait(1s);
  Send(node, std::to_string(stalled.Port()), file + "|;big");
  int accepted = stalled.Accept();
  ASSERT_GE(accepted, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(node.host.Destroy(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  close(accepted);
  std::string log = ReadFile(TestDir() + "/log/transport.log");
  EXPECT_NE(log.find("Transport stopped with 1 sends still pending."), std::string::npos);
}

// A record too long for the text buffer is refused, and its files go.
TEST_F(Host, RecordTooLongForTheBuffer) {
  LocalNode node;
  const std::string file = TestDir() + "/orphan.txt";
  WriteFile(file, "x");
  node.incoming.Push(Message::CreateDecoded(PeerAddress("127.0.0.1", 1), fnk::platform::CivilTime{},
                                            std::string(TransportHost::TextBufferSize, 'b'),
                                            {file}));
  EXPECT_EQ(node.host.GetMessage(), std::string(" "));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(WaitForLog("Error in getting incoming message!: record of "));
}

TEST_F(Host, PortInUseStillSends) {
  RawListener taken;
  LocalNode receiver;
  IncomingQueue incoming;
  CheckPortResponseQueue responses;
  TransportHost host(incoming, responses);
  host.Create(taken.Port(), 1);
  EXPECT_TRUE(WaitForLog("Error in initialization of transport!: bind: Address already in use.\r\n"));
  EXPECT_EQ(host.ListeningPort(), 0);
  EXPECT_NE(host.DoSendMessage(receiver.PortText().c_str(), "127.0.0.1", ";no listener", false,
                               MessageTag, true),
            InvalidMessageId);
  EXPECT_NE(receiver.WaitRecord().find(";no listener"), std::string::npos);
}

// A level zlib refuses fails every frame, whichever thread encodes it: each
// send keeps its id and gets its line, nothing goes out, and the connection
// carries the next frame once the level is good again.
TEST_F(Host, FramesThatCannotBeEncodedAreDroppedAlone) {
  LocalNode receiver;
  LocalNode sender;
  const std::string port = receiver.PortText();
  ASSERT_NE(Send(sender, port, ";first"), InvalidMessageId);
  ASSERT_NE(receiver.WaitRecord().find(";first"), std::string::npos);
  const std::string file = TestDir() + "/attached.txt";
  WriteFile(file, "x");
  const std::string line = "Error occured while processing send message Address: 127.0.0.1:" + port;
  const std::size_t before = CountInLog(line);
  constexpr std::size_t Sends = 41;
  SetCompressionLevel(10);
  for (std::size_t i = 0; i + 1 < Sends; ++i) {
    EXPECT_NE(Send(sender, port, ";lost " + std::to_string(i), i % 2 == 0), InvalidMessageId);
  }
  EXPECT_NE(Send(sender, port, file + "|;lost with a file"), InvalidMessageId);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (CountInLog(line) < before + Sends && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(CountInLog(line), before + Sends);
  SetCompressionLevel(1);
  ASSERT_NE(Send(sender, port, ";after"), InvalidMessageId);
  EXPECT_NE(receiver.WaitRecord().find(";after"), std::string::npos);
  EXPECT_TRUE(receiver.WaitRecord(200ms).empty());
}

}  // namespace
}  // namespace transport::test
