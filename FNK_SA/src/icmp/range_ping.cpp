/*
 * Pings a range of addresses at once. All echo requests are sent first on one socket, each with
 * its index as the sequence, and each slot tracks its address, a deadline and whether it is done.
 * Waiting then runs in rounds; a request completes through a reply from its own address or through
 * its deadline, and each reply is recorded in arrival order with its reverse name. The wait ends
 * after a round of the quiet time in which nothing completes.
 */
#include "range_ping.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>

#include "fnk/platform/codepage.hpp"
#include "host_name.hpp"
#include "icmp_socket.hpp"
#include "spine/ipv4_text.hpp"

namespace fnk::sa {
namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
  std::uint32_t address = 0;
  Clock::time_point deadline;
  bool done = false;
};

class RangeRun {
 public:
  RangeRun(IcmpSocket& socket, std::vector<PingReplyEntry>& entries) : socket_(socket), entries_(entries) {}

  void Send(std::uint32_t start_host, int count) {
    const std::string payload = "Get echo";
    for (int i = 0; i < count; ++i) {
      Slot slot;
      // start_host is in host order, so the index is added before conversion; sequence i therefore
      // stands for start + i.
      slot.address = htonl(start_host + static_cast<std::uint32_t>(i));
      slot.deadline = Clock::now() + std::chrono::milliseconds(RangePing::kRequestTimeoutMs);
      // A failed send is not retried; its slot simply completes at its deadline.
      socket_.SendEcho(slot.address, static_cast<std::uint16_t>(i), payload);
      slots_.push_back(slot);
    }
  }

  // Waits in rounds of the quiet time while requests complete, then once for 1 ms.
  void Wait() {
    while (WaitRound(RangePing::kQuietMs)) {
    }
    // A last 1 ms round collects answers that arrived during the final check.
    WaitRound(1);
  }

 private:
  // True when at least one request completed (answer or time-out) within wait_ms.
  bool WaitRound(int wait_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      auto now = Clock::now();
      auto until = end;
      for (const Slot& s : slots_) {
        // The poll wakes no later than the earliest open deadline, so time-outs are marked
        // promptly.
        if (!s.done && s.deadline < until) until = s.deadline;
      }
      // Rounding up keeps a deadline 0.3 ms away from becoming a 0 ms poll that would spin.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd p{socket_.fd(), POLLIN, 0};
      int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      bool completed = ExpireRequests();
      if (ready > 0) completed = TakeAnswers() || completed;
      if (completed) return true;
      if (Clock::now() >= end) return false;
    }
  }

  bool ExpireRequests() {
    bool any = false;
    const auto now = Clock::now();
    for (Slot& s : slots_) {
      if (!s.done && s.deadline <= now) {
        s.done = true;
        any = true;
      }
    }
    return any;
  }

  bool TakeAnswers() {
    bool any = false;
    IcmpPacket packet;
    std::uint32_t source = 0;
    while (socket_.Receive(packet, source)) {
      // Errors and sequences beyond the number sent are skipped; the sequence indexes slots_
      // directly.
      if (packet.kind != IcmpPacket::Kind::kEchoReply || packet.sequence >= slots_.size()) continue;
      Slot& slot = slots_[packet.sequence];
      // Only the address that the request went to answers it; a copy of the
      // id and sequence from anyone else is not an answer.
      if (slot.done || source != slot.address) continue;
      slot.done = true;
      any = true;
      Record(source);
    }
    return any;
  }

  void Record(std::uint32_t source) {
    // The index starts from -1, so the first answer gets 0; it counts every answer, while those at
    // or beyond kMaxEntries are not stored.
    ++last_index_;
    if (last_index_ >= static_cast<int>(RangePing::kMaxEntries)) return;
    PingReplyEntry entry;
    entry.index = last_index_;
    entry.address = FormatIPv4(ntohl(source));
    // The reverse name is limited to 259 bytes by CutUtf8Bytes.
    entry.name = std::string(platform::CutUtf8Bytes(ReverseName(source), 259));
    entries_.push_back(std::move(entry));
  }

  IcmpSocket& socket_;
  std::vector<PingReplyEntry>& entries_;
  std::vector<Slot> slots_;
  int last_index_ = -1;
};

}  // namespace

bool RangePing::Run(std::uint32_t start, std::uint32_t end, std::vector<PingReplyEntry>& entries) {
  entries.clear();
  IcmpSocket socket;
  // ICMP errors are not requested, since only echo replies are used here.
  if (!socket.Open(false)) return false;
  socket.SetTtl(kTtl);
  const std::uint32_t first = start;
  const std::uint32_t last = end;
  int count = 0;
  // An end below the start sends nothing; otherwise the count is capped at kMaxRequests, and
  // comparing last - first with kMaxRequests - 1 avoids the overflow of last - first + 1 over the
  // whole address space. For example, 10 to 12 gives 3.
  if (last >= first) count = last - first >= kMaxRequests - 1 ? kMaxRequests : static_cast<int>(last - first + 1);
  RangeRun run(socket, entries);
  run.Send(first, count);
  run.Wait();
  return true;
}

}  // namespace fnk::sa
