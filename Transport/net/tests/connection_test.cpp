// Connection set-up and the frame layer against raw sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <optional>
#include <thread>

#include "server/check_port_response_queue.hpp"
#include "connection/connection.hpp"
#include "server/incoming_queue.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"
#include "server/node.hpp"
#include "codec/payload_codec.hpp"

namespace transport::test {
namespace {

using namespace std::chrono_literals;

// The work guard keeps run() from returning while there is no work. Tests start the runner thread
// with Run only when they need asynchronous work, so any steps before Run happen while the context
// is not running.
struct Standalone : testing::Test {
  void SetUp() override { OpenTestLog(); }
  // The guard is released before stop so that run() can return. The runner is joined only if Run
  // started it.
  void TearDown() override {
    guard.reset();
    context.stop();
    if (runner.joinable()) runner.join();
  }
  void Run() { runner = std::thread([this] { context.run(); }); }

  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
      boost::asio::make_work_guard(context)};
  std::thread runner;
  IncomingQueue incoming;
  CheckPortResponseQueue responses;
  std::shared_ptr<Node> node = std::make_shared<Node>(incoming, responses);
};

// The value starts at -1 and keeps it if getsockopt fails, so a failed read shows up as -1 in the
// expectations.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

// The connect is synchronous, so the context does not need to run for these socket options to be
// in place.
TEST_F(Standalone, KeepAliveValuesAreSet) {
  RawListener listener;
  auto connection = Connection::Create(context, node);
  ASSERT_TRUE(connection->Connect(PeerAddress("127.0.0.1", listener.Port())));
  const int fd = connection->Socket().native_handle();
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 540);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 10);
  EXPECT_EQ(connection->Address(), PeerAddress("127.0.0.1", listener.Port()));
}

// Numeric hosts are connected without a resolver; names resolve; a closed
// port gives the connect line and false, once.
TEST_F(Standalone, AsyncConnect) {
  Run();
  RawListener listener;
  std::uint16_t closed;
  {
    // The listener closes when this scope ends, which leaves a port with no listener. Connecting
    // to it is refused, and the code 111 line is expected for that.
    RawListener gone;
    closed = gone.Port();
  }
  struct Case {
    std::string host;
    std::uint16_t port;
    bool connected;
  };
  const Case cases[] = {{"127.0.0.1", listener.Port(), true},
                        {"localhost", listener.Port(), true},
                        {"127.0.0.1", closed, false}};
  for (const Case& c : cases) {
    auto connection = Connection::Create(context, node);
    std::promise<bool> done;
    // std::promise::set_value throws if it is called twice, so a callback that reported more than
    // once would not go unnoticed.
    connection->ConnectAsync(PeerAddress(c.host, c.port), [&done](bool ok) { done.set_value(ok); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << c.host;
    EXPECT_EQ(result.get(), c.connected) << c.host;
    // Close is posted, so it runs on the runner thread where the connection's asynchronous work
    // runs.
    boost::asio::post(context, [connection] { connection->Close(); });
  }
  EXPECT_TRUE(WaitForLog("Error occured when trying to connect. Address: 127.0.0.1:" +
                         std::to_string(closed) + ". Code: 111 (Connection refused)"));
}

TEST_F(Standalone, SyncConnectToClosedPort) {
  std::uint16_t closed;
  {
    RawListener gone;
    closed = gone.Port();
  }
  auto connection = Connection::Create(context, node);
  // Run is never called here, so this is the synchronous connect. It reports failure through its
  // return value, and the address is recorded anyway.
  EXPECT_FALSE(connection->Connect(PeerAddress("127.0.0.1", closed)));
  EXPECT_TRUE(WaitForLog("Error occured when trying to connect. Address: 127.0.0.1:" +
                         std::to_string(closed) + ". Code: 111 (Connection refused)"));
  EXPECT_EQ(connection->Address(), PeerAddress("127.0.0.1", closed));
}

// A send is pending from its hand-off until its frame is written; frames
// that are never written end when their connection goes.
TEST_F(Standalone, SendsArePendingUntilWrittenOrDropped) {
  RawListener listener;
  auto message = Message::CreateOutgoing(PeerAddress("127.0.0.1", listener.Port()), ";pending", false);
  {
    boost::asio::io_context idle{1};  // never run: nothing is written
    auto connection = Connection::Create(idle, node);
    ASSERT_TRUE(connection->Connect(PeerAddress("127.0.0.1", listener.Port())));
    for (int i = 0; i < 3; ++i) {
      // Each PendingSend counts as pending from its construction. Passing it to Send moves the
      // count to the queued frame, which is why leaving the scope does not end it.
      PendingSend pending(node);
      connection->Send(i, MessageTag, message, pending);
    }
    EXPECT_EQ(node->Sends().Pending(), 3);
  }
  // The unrun context and its connection go away with three frames still unwritten. Dropping those
  // frames ends their sends.
  EXPECT_EQ(node->Sends().Pending(), 0);

  auto connection = Connection::Create(context, node);
  ASSERT_TRUE(connection->Connect(PeerAddress("127.0.0.1", listener.Port())));
  {
    PendingSend pending(node);
    connection->Send(1, MessageTag, message, pending);
  }
  EXPECT_EQ(node->Sends().Pending(), 1);
  // The frame is written, and its count released, only once the context runs.
  Run();
  EXPECT_TRUE(Eventually([&] { return node->Sends().Pending() == 0; }));
  // A send given up before its frame was queued ends at once.
  { PendingSend pending(node); }
  EXPECT_EQ(node->Sends().Pending(), 0);
}

// A header in two segments and two frames in one segment are read whole and
// in order.
TEST(FrameLayer, SplitHeaderAndBackToBackFrames) {
  OpenTestLog();
  LocalNode node;
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(node.Port()));
  // Cutting the first frame after 7 bytes splits its header. The reader must wait for the rest
  // before decoding, and the 50 ms pause helps the two parts arrive separately.
  std::string first = BuildFrame(MessageTag, ";first");
  ASSERT_TRUE(peer.SendAll(first.substr(0, 7)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(peer.SendAll(first.substr(7) + BuildFrame(MessageTag, ";second") +
                           BuildFrame(MessageTag, ";third")));
  for (const char* body : {";first", ";second", ";third"}) {
    std::string record = node.WaitRecord();
    // A record ends with its body after the last ";", so the comparison starts at that semicolon.
    EXPECT_EQ(record.substr(record.rfind(';')), body);
  }
  EXPECT_NE(node.host.GetMessage(), nullptr);
}

// Frames go out whole, one after the other, each with its own tag; small
// payloads and large ones (not copied into the batch) keep their order.
TEST(FrameLayer, QueuedFramesKeepTheirTags) {
  OpenTestLog();
  LocalNode node;
  RawListener listener;
  const std::string port = std::to_string(listener.Port());
  // Bodies that deflate poorly, so their payloads stay large.
  std::string noise(400000, ' ');
  // A fixed-seed linear congruential generator fills the noise with printable characters from '!'
  // on. Every run therefore sends the same bytes.
  unsigned seed = 1;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('!' + (seed >> 16) % 90);
  }
  // Only bodies 3, 10 and 17 carry the noise, which places large payloads between small ones.
  auto body = [&](int i) { return "n" + std::to_string(i) + (i % 7 == 3 ? noise : ""); };
  for (int i = 0; i < 20; ++i) {
    // Odd sends use the tech tag and even ones the message tag. The listener accepts only after
    // all twenty are handed over, so the frames wait queued on the connection.
    node.host.DoSendMessage(port.c_str(), "127.0.0.1", (";" + body(i)).c_str(), false,
                            i % 2 ? TechTag : MessageTag, true);
  }
  int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  RawPeer reader;  // borrow the frame reader of the raw peer
  for (int i = 0; i < 20; ++i) {
    char header[HeaderSize];
    std::size_t got = 0;
    while (got < HeaderSize) {
      ssize_t n = recv(fd, header + got, HeaderSize - got, 0);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
    // Each header byte is XORed with HeaderMask. Undoing that gives the tag in the first TagSize
    // bytes, followed by the payload length in 10 decimal characters.
    for (char& c : header) c = static_cast<char>(c ^ HeaderMask);
    EXPECT_EQ(std::string(header, TagSize), std::string(i % 2 ? TechTag : MessageTag));
    std::string payload(std::stoul(std::string(header + TagSize, 10)), '\0');
    got = 0;
    while (got < payload.size()) {
      ssize_t n = recv(fd, payload.data() + got, payload.size() - got, 0);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
    auto message = DeserializeMessage(payload, FileSink::Discard);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Body(), body(i));
  }
  close(fd);
}

}  // namespace
}  // namespace transport::test
