// A scripted peer sends broken or hostile byte streams to a running node.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/check_port.hpp"
#include "frame/frame_header.hpp"
#include "message/message.hpp"
#include "net_test_support.hpp"
#include "codec/payload_codec.hpp"
#include "files/temp_dir.hpp"

namespace transport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a LocalNode, created on first use through Node(), with RawPeer connections. The peers
// close inside a frame, send malformed headers or corrupt payloads, reset during a write, or open
// by the thousand. Each test then checks the node's log lines, its queued message, the temp
// directory, and its descriptor and peak memory counts. The Fault fixture records the open
// descriptor count in SetUp. TearDown destroys the node and waits for the count to return to
// within one of that baseline. ExpectStillServes sends a valid frame after a fault to show that
// the same connection still delivers records; a queued message of a single space is what the tests
// expect when nothing arrived.
std::string Address(const RawPeer& peer) {
  return " Address: 127.0.0.1:" + std::to_string(peer.LocalPort());
}

// Counts the entries directly inside the node's temp directory, without descending into
// subdirectories; tests expect zero after a cut or rejected body, so a partial file left behind
// fails them.
std::size_t FilesInTempDir() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(GetTempDir())) {
    (void)entry;
    ++count;
  }
  return count;
}

class Fault : public testing::Test {
 protected:
  void SetUp() override {
    OpenTestLog();
    // Taken before any node exists, because Node() creates it lazily; the node's listening socket
    // therefore counts against the baseline and must be closed by TearDown.
    baselineFds_ = OpenFdCount();
  }
  void TearDown() override {
    // The node is destroyed before the wait, so the check sees its sockets and the peers' sockets
    // released.
    node_.reset();
    // Every socket of the node is closed again.
    EXPECT_TRUE(Eventually([&] { return OpenFdCount() <= baselineFds_ + 1; }))
        << OpenFdCount() << " open, " << baselineFds_ << " before";
  }
  LocalNode& Node() {
    if (!node_) node_ = std::make_unique<LocalNode>();
    return *node_;
  }
  // Sends a valid frame on the peer's connection and expects its record.
  void ExpectStillServes(RawPeer& peer) {
    ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";still here")));
    std::string record = Node().WaitRecord();
    EXPECT_NE(record.find(";still here"), std::string::npos) << record;
  }

  std::unique_ptr<LocalNode> node_;
  int baselineFds_ = 0;
};

TEST_F(Fault, PeerClosesBetweenFrames) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";one")));
  EXPECT_NE(Node().WaitRecord().find(";one"), std::string::npos);
  // Taken before Close, while the socket still has the local port that the node's log lines name.
  std::string address = Address(peer);
  peer.Close();
  EXPECT_TRUE(WaitForLog("Error in reading header!" + address + ". Code: 2 (End of file)"));
  EXPECT_TRUE(WaitForLog("Connections 1/0/0"));
  EXPECT_TRUE(WaitForLog("Session closed." + address));
}

TEST_F(Fault, PeerClosesInsideHeader) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  // Only the first seven bytes of a valid frame are sent, so the connection ends while the node
  // still waits for the rest of the header.
  ASSERT_TRUE(peer.SendAll(BuildFrame(MessageTag, ";x").substr(0, 7)));
  std::string address = Address(peer);
  // The pause lets the partial bytes reach the node before the close, so the end of file is seen
  // mid-header rather than on an empty connection.
  std::this_thread::sleep_for(50ms);
  peer.Close();
  EXPECT_TRUE(WaitForLog("Error in reading header!" + address + ". Code: 2 (End of file)"));
  EXPECT_EQ(Node().host.GetMessage(), std::string(" "));
}

// A body cut short by the close, or a length larger than what follows.
TEST_F(Fault, PeerClosesInsideBody) {
  const std::string frame = BuildFrame(MessageTag, ";a body that is cut");
  // The second case keeps the real payload but puts "0000100000" in the length digits, announcing
  // 100000 bytes, so the node waits for more until the close.
  const std::string cases[] = {frame.substr(0, frame.size() - 5),
                               RawFrame(MessageTag, "0000100000", frame.substr(HeaderSize))};
  for (const std::string& bytes : cases) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(Node().Port()));
    ASSERT_TRUE(peer.SendAll(bytes));
    std::string address = Address(peer);
    std::this_thread::sleep_for(50ms);
    peer.Close();
    EXPECT_TRUE(WaitForLog("Error in reading!" + address + ". Code: 2 (End of file)"));
  }
  EXPECT_EQ(Node().host.GetMessage(), std::string(" "));
  // Neither cut body may leave a partial file in the temp directory.
  EXPECT_EQ(FilesInTempDir(), 0u);
}

// A large body cut by the close at points before, during and after the
// files that are named before their message ends: no file stays, nothing is
// queued, and only the read error is logged.
TEST_F(Fault, PeerClosesAtPointsInsideALargeBody) {
  std::string text;
  // A fixed seed makes the file contents, and so the cut depths below, the same on every run.
  std::mt19937 random(18);
  for (int i = 0; i < 80; ++i) {
    // Seventy-nine files of 4096 random bytes and a last one of 4u << 20 = 4194304 bytes; random
    // bytes barely compress, so the payload stays close to the files' total size.
    std::string content(i == 79 ? 4u << 20 : 4096, '\0');
    for (char& c : content) c = static_cast<char>(random());
    const std::string path = TestDir() + "/cut" + std::to_string(i) + ".bin";
    WriteFile(path, content);
    // Each path ends in '|', and the message text ";cut" follows the list.
    text += path + "|";
  }
  const std::string payload = BuildPayload(text + ";cut");
  const auto header = EncodeHeader(MessageTag, static_cast<std::uint32_t>(payload.size()));
  const std::string frame = std::string(header.data(), header.size()) + payload;
  // The cuts at 1000 and 100000 body bytes land before any file appears in the temp directory. The
  // cuts at 2000000 bytes and one byte short of the frame land after files do, and for those the
  // test first waits to see a file.
  const struct {
    std::size_t bytes;
    bool namedEarly;  // files kept under hidden names before the message ends
  } cuts[] = {{HeaderSize + 1000, false}, {HeaderSize + 100000, false},
              {HeaderSize + 2000000, true}, {frame.size() - 1, true}};
  // Baselines, since the log keeps lines from earlier tests and only new lines count.
  const std::size_t dropsBefore = CountInLog("Incoming message dropped");
  const std::size_t errorsBefore = CountInLog("Error occured");
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.bytes);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(Node().Port()));
    // The string_view keeps each cut from copying the multi-megabyte frame.
    ASSERT_TRUE(peer.SendAll(std::string_view(frame).substr(0, cut.bytes)));
    const std::string address = Address(peer);
    if (cut.namedEarly) {
      EXPECT_TRUE(Eventually([] { return FilesInTempDir() > 0; }));
    } else {
      std::this_thread::sleep_for(50ms);
    }
    peer.Close();
    EXPECT_TRUE(WaitForLog("Error in reading!" + address + ". Code: 2 (End of file)"));
    // Files named early must be removed once the read fails.
    EXPECT_TRUE(Eventually([] { return FilesInTempDir() == 0; }));
  }
  EXPECT_EQ(Node().host.GetMessage(), std::string(" "));
  EXPECT_EQ(CountInLog("Incoming message dropped"), dropsBefore);
  EXPECT_EQ(CountInLog("Error occured"), errorsBefore);
  // The same frame sent whole on a new connection must still be delivered and leave all 80 files,
  // so the cut attempts left no state that blocks it.
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  ASSERT_TRUE(peer.SendAll(frame));
  const std::string record = Node().WaitRecord();
  EXPECT_NE(record.find(";cut"), std::string::npos) << record.substr(0, 200);
  EXPECT_EQ(FilesInTempDir(), 80u);
  // Emptied here so later tests that expect an empty temp directory are not affected.
  for (const auto& entry : fs::directory_iterator(GetTempDir())) fs::remove(entry.path());
}

// A large body goes to its file as it arrives: the receiving side's peak
// resident size does not grow with it.
TEST_F(Fault, LargeBodyIsNotHeldWhole) {
  // 48u << 20 = 50331648 random bytes, three times the 16 MiB growth allowed below.
  std::string content(48u << 20, '\0');
  std::mt19937 random(48);
  for (char& c : content) c = static_cast<char>(random());
  const std::string path = TestDir() + "/large.bin";
  WriteFile(path, content);
  const std::string frame = BuildFrame(MessageTag, path + "|;large");
  // Frees the test's own copy. The frame still holds the bytes, but they are already resident
  // before the peak is reset, so only what the node allocates while receiving can raise it.
  content = std::string();
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  WriteFile("/proc/self/clear_refs", "5");  // the peak starts again from here
  const long before = VmHwmKb();
  ASSERT_TRUE(peer.SendAll(frame));
  const std::string record = Node().WaitRecord();
  EXPECT_NE(record.find(";large"), std::string::npos) << record.substr(0, 200);
  // The 16 * 1024 KiB bound is 16 MiB against a body of 48 MiB, so holding the body whole would
  // fail it.
  EXPECT_LT(VmHwmKb() - before, 16 * 1024) << "KiB";
  for (const auto& entry : fs::directory_iterator(GetTempDir())) fs::remove(entry.path());
}

// Headers that are not a tag and ten digits within the frame limit close the
// connection; a huge announced length allocates nothing up front, and bytes
// a peer chose reach the log only escaped.
TEST_F(Fault, GarbageHeadersCloseTheConnection) {
  struct Case {
    std::string digits;
    std::string logged;
  };
  // Each case fills the ten length digits with something the node must refuse: a letter, a sign, a
  // NUL byte, 4294967295 and 2147483648 (2^32 - 1 and 2^31), and CR LF. The expected log line
  // shows NUL, CR and LF as \x escapes.
  const Case cases[] = {
      {"00000000x1", "Error accepting header! Got FNKTR3XXXX00000000x1"},
      {"-000000001", "Error accepting header! Got FNKTR3XXXX-000000001"},
      {std::string("00000\0" "0001", 10), "Error accepting header! Got FNKTR3XXXX00000\\x000001"},
      {"4294967295", "Error accepting header! Got FNKTR3XXXX4294967295"},
      {"2147483648", "Error accepting header! Got FNKTR3XXXX2147483648"},
      {"00000\r\nFak", "Error accepting header! Got FNKTR3XXXX00000\\x0D\\x0AFak"},
  };
  const long hwmBefore = VmHwmKb();
  for (const Case& c : cases) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(Node().Port()));
    // The payload is empty, so the header alone decides the outcome.
    ASSERT_TRUE(peer.SendAll(RawFrame(MessageTag, c.digits, "")));
    EXPECT_TRUE(peer.WaitClosed()) << c.logged;
    EXPECT_TRUE(WaitForLog(c.logged + Address(peer))) << c.logged;
  }
  // The raw CR LF from the last case must never reach the log unescaped, where it would start a
  // line of the peer's choosing.
  EXPECT_EQ(CountInLog("Fak\r\n"), 0u);
  // An announced length of up to 4294967295 bytes must not move the peak by 64 MiB, so nothing is
  // allocated from the length before bytes arrive.
  EXPECT_LT(VmHwmKb() - hwmBefore, 64 * 1024);
}

TEST_F(Fault, ZeroLengthPayloadKeepsTheConnection) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  // A zero length is a parse error for that one message, not for the connection.
  ASSERT_TRUE(peer.SendAll(RawFrame(MessageTag, "0000000000", "")));
  EXPECT_TRUE(WaitForLog("Error in parsing incoming message!: "));
  ExpectStillServes(peer);
}

// A frame with another tag is technical: its files are never written, and it
// is answered only when it is a CheckPort request.
TEST_F(Fault, WrongTagIsTakenAsTechnical) {
  const std::string file = TestDir() + "/planted.txt";
  WriteFile(file, "should never arrive");
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  // The first two frames carry other tags, one differing from the message tag only in its last
  // character, and both name a real file that must not be written.
  ASSERT_TRUE(peer.SendAll(BuildFrame("ABCDEFGHIJ", file + "|;plain body")));
  ASSERT_TRUE(peer.SendAll(BuildFrame("FNKTR3XXXT", file + "|;plain body")));
  const std::string uuid = "9b2d1c4e-1111-4222-8333-944445555666";
  ASSERT_TRUE(peer.SendAll(BuildFrame("ZZZZZZZZZZ", CheckPortRequestText(uuid))));
  std::string tag, payload;
  // The first frame read back must be the CheckPort answer, so neither earlier frame produced a
  // reply.
  ASSERT_TRUE(peer.ReadFrame(tag, payload));
  EXPECT_EQ(tag, TechTag);
  // The answer comes back under TechTag even though the request used a third unknown tag.
  std::shared_ptr<Message> response = DeserializeMessage(payload, FileSink::Discard);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Body(), CheckPortResponseText(uuid));
  EXPECT_EQ(Node().host.GetMessage(), std::string(" "));
  EXPECT_EQ(FilesInTempDir(), 0u);
  ExpectStillServes(peer);
}

// A request whose identifier is hostile gets it back escaped and cut.
TEST_F(Fault, HostileCheckPortIdentifierIsEscaped) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  // The identifier opens with escaped entities and then 400 'z' characters.
  std::string body = ";<message tag1=\"tech\" tag2=\"CheckPort request\" uuid = \"&quot;/&gt;" +
                     std::string(400, 'z') + "\"/>";
  ASSERT_TRUE(peer.SendAll(BuildFrame(TechTag, body)));
  std::string tag, payload;
  ASSERT_TRUE(peer.ReadFrame(tag, payload));
  std::shared_ptr<Message> response = DeserializeMessage(payload, FileSink::Discard);
  ASSERT_TRUE(response);
  // The answer keeps the entities escaped, keeps only 253 of the 400 'z' characters, and closes
  // with " />".
  EXPECT_EQ(response->Body(), ";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = \"&quot;/&gt;" +
                                  std::string(253, 'z') + "\" />");
}

// A request without an identifier is still answered, with an empty one.
TEST_F(Fault, CheckPortRequestWithoutUuid) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  ASSERT_TRUE(peer.SendAll(BuildFrame(TechTag, ";<message tag1=\"tech\" tag2=\"CheckPort request\"/>")));
  std::string tag, payload;
  ASSERT_TRUE(peer.ReadFrame(tag, payload));
  std::shared_ptr<Message> response = DeserializeMessage(payload, FileSink::Discard);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Body(),
            ";<message tag1=\"tech\" tag2=\"CheckPort response\" uuid = \"\" />");
}

TEST_F(Fault, TruncatedAndCorruptPayloadsDeliverNothing) {
  const std::string file = TestDir() + "/data.bin";
  std::string content(200000, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  WriteFile(file, content);
  const std::string payload = BuildPayload(file + "|;with a file");
  std::string corrupt = payload;
  // One byte in the middle is XORed with 0x55, and in the next copy one bit six bytes before the
  // end is flipped, a spot the test names after the checksum.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  std::string badCrc = payload;
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x01);
  // Cases: the first half of a valid payload, the two damaged copies, and plain text.
  const std::string cases[] = {payload.substr(0, payload.size() / 2), corrupt, badCrc,
                               "this is not gzip data"};
  RawPeer peer;
  ASSERT_TRUE(peer.Connect(Node().Port()));
  for (const std::string& bad : cases) {
    // Each case gets a correct header for its own length, so only the payload is at fault and the
    // connection must survive all four.
    auto header = EncodeHeader(MessageTag, static_cast<std::uint32_t>(bad.size()));
    ASSERT_TRUE(peer.SendAll(std::string(header.data(), header.size()) + bad));
  }
  ExpectStillServes(peer);
  EXPECT_EQ(Node().host.GetMessage(), std::string(" "));
  EXPECT_EQ(FilesInTempDir(), 0u);
  // The node logs this line for a payload it cannot parse.
  EXPECT_TRUE(WaitForLog("Error parsing date of incoming message! "));
}

TEST_F(Fault, TwoThousandConcurrentConnections) {
  constexpr int Count = 2000;
  std::vector<std::unique_ptr<RawPeer>> peers;
  // The port is read once so the node exists before the loops and the memory baseline.
  const std::uint16_t port = Node().Port();
  const long hwmBefore = VmHwmKb();
  for (int i = 0; i < Count; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->Connect(port)) << i;
  }
  for (int i = 0; i < Count; ++i) {
    ASSERT_TRUE(peers[i]->SendAll(BuildFrame(MessageTag, ";message " + std::to_string(i))));
  }
  std::vector<bool> seen(Count, false);
  int received = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (received < Count && std::chrono::steady_clock::now() < deadline) {
    // An empty record means the one-second wait timed out; the loop keeps waiting until the
    // 60-second deadline.
    std::string record = Node().WaitRecord(1s);
    if (record.empty()) continue;
    // Each record ends in "message N", so the number after the last space names the sender; a
    // repeated number fails the next check.
    int i = std::stoi(record.substr(record.rfind(' ') + 1));
    ASSERT_FALSE(seen[i]);
    seen[i] = true;
    ++received;
  }
  EXPECT_EQ(received, Count);
  // Idle connections hold no read buffer of their own.
#if defined(__SANITIZE_THREAD__)
  const long boundKb = 8 * 32 * 1024;  // TSan's shadow memory
#elif defined(__SANITIZE_ADDRESS__)
  const long boundKb = 4 * 32 * 1024;  // ASan's quarantine keeps freed blocks
#else
  // 32 * 1024 KiB over 2000 connections is about 16 KiB each.
  const long boundKb = 32 * 1024;
#endif
  EXPECT_LT(VmHwmKb() - hwmBefore, boundKb) << "KiB";
  const int withPeers = OpenFdCount();
  peers.clear();
  // Each connection holds two descriptors in this process, the peer's and the node's, so closing
  // all 2000 peers must free 4000, give or take one.
  EXPECT_TRUE(Eventually([&] { return OpenFdCount() <= withPeers - 2 * Count + 1; }, 30s));
}

// The peer resets while a large frame is being written: an error line, no
// SIGPIPE, and the connection is gone.
TEST_F(Fault, PeerResetsDuringLargeWrite) {
  const std::string file = TestDir() + "/large.bin";
  std::string content(32 << 20, '\0');
  std::mt19937 random(3);
  // The string is filled four bytes at a time from the generator's 32-bit outputs, over 32 << 20 =
  // 33554432 bytes.
  for (std::size_t i = 0; i < content.size(); i += 4) {
    std::uint32_t v = random();
    std::memcpy(&content[i], &v, 4);
  }
  WriteFile(file, content);
  RawListener listener;
  Node().host.DoSendMessage(std::to_string(listener.Port()).c_str(), "127.0.0.1",
                            (file + "|;large").c_str(), false, MessageTag, false);
  int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  char buffer[65536];
  // Reading a first chunk makes sure the node is already writing the body when the reset comes.
  ASSERT_GT(recv(accepted, buffer, sizeof buffer, 0), 0);
  // SO_LINGER on with a zero timeout makes close() reset the connection instead of ending it
  // normally.
  linger l{1, 0};
  setsockopt(accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(accepted);
  EXPECT_TRUE(WaitForLog("Error in writing message body! Address: 127.0.0.1:" +
                         std::to_string(listener.Port()) + ". Code: "));
  // A new send on the same node must still yield a message id; the test process reaching this line
  // shows no SIGPIPE ended it.
  EXPECT_TRUE(Node().host.DoSendMessage(std::to_string(listener.Port()).c_str(), "127.0.0.1",
                                        ";after the reset", false, MessageTag, true) !=
              InvalidMessageId);
}

}  // namespace
}  // namespace transport::test
