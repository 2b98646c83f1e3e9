/*
 * Collects frames for one gather write and turns them into ordered segments of buffers. Add queues
 * encoded payloads, payload sources or deferred messages. Encode serializes the deferred messages
 * into the reusable parts_ strings, across an EncodeTeam when there is more than one part, and
 * removes the entries that failed. Layout then copies headers and small payloads into bytes_ and
 * builds segments whose buffers point into bytes_ and into the large entry payloads. Those buffers
 * are only usable until the strings they point into change.
 */
#include "connection/frame_batch.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "connection/encode_team.hpp"
#include "frame/limits.hpp"
#include "message/message.hpp"
#include "codec/payload_codec.hpp"

namespace transport {

namespace {

// A byte buffer larger than this is freed once written.
constexpr std::size_t KeptBytes = 1024 * 1024;
// Queued messages encoded as one piece of work.
constexpr std::size_t MessagesPerPart = 8;

}  // namespace

bool FrameBatch::CanDefer(const Message& message) {
  return message.Files().empty() && message.Body().size() <= DeferredBodyBytes;
}

void FrameBatch::Add(const std::array<char, HeaderSize>& header, std::string payload) {
  entries_.push_back(Entry{header, std::move(payload), nullptr, nullptr});
}

void FrameBatch::Add(const std::array<char, HeaderSize>& header, std::unique_ptr<PayloadSource> source) {
  Entry entry{header, std::string(), nullptr, std::move(source)};
  entries_.push_back(std::move(entry));
}

void FrameBatch::Add(std::string_view tag, std::shared_ptr<Message> message) {
  Entry entry{{}, std::string(), std::move(message), nullptr};
  // The value-initialized header is all zeros; it holds only the tag, truncated to TagSize, until
  // encoding fills in the whole header.
  std::memcpy(entry.header.data(), tag.data(), std::min(tag.size(), TagSize));
  entries_.push_back(std::move(entry));
}

int FrameBatch::Encode(EncodeTeam* team) {
  EncodeMessages(team);
  // Compacts the failed entries out in place while keeping order; the address check skips moving
  // an entry onto itself.
  int dropped = 0;
  std::size_t kept = 0;
  for (Entry& entry : entries_) {
    if (entry.failed) {
      ++dropped;
      continue;
    }
    if (&entries_[kept] != &entry) entries_[kept] = std::move(entry);
    ++kept;
  }
  entries_.resize(kept);
  Layout();
  return dropped;
}

void FrameBatch::EncodeMessages(EncodeTeam* team) {
  std::vector<Entry*> queued;
  for (Entry& entry : entries_) {
    if (entry.message) queued.push_back(&entry);
  }
  // Ceiling division: for example, 17 queued messages give (17 + 7) / 8 = 3 parts, covering
  // messages 0–7, 8–15 and 16.
  const std::size_t parts = (queued.size() + MessagesPerPart - 1) / MessagesPerPart;
  // parts_ only grows, so strings from earlier batches are reused.
  if (parts_.size() < parts) parts_.resize(parts);
  // Each part writes only its own parts_ string and its own entries, so parts run on different
  // threads without locking; noexcept meets EncodeTeam's rule that a task must not throw.
  auto encode = [this, &queued](std::size_t part) noexcept {
    std::string& out = parts_[part];
    out.clear();
    const std::size_t end = std::min(queued.size(), (part + 1) * MessagesPerPart);
    for (std::size_t i = part * MessagesPerPart; i < end; ++i) {
      Entry& entry = *queued[i];
      try {
        const std::string payload = SerializeMessage(entry.message);
        // An oversized payload is marked failed, the same as a serialization error.
        if (payload.size() > MaxFrameBytes) throw std::length_error("frame too long");
        entry.header = EncodeHeader(std::string_view(entry.header.data(), TagSize),
                                    static_cast<std::uint32_t>(payload.size()));
        entry.inPart = true;
        entry.part = part;
        // The offset is taken before the append, so it marks where this payload starts inside the
        // part.
        entry.offset = out.size();
        entry.length = payload.size();
        out += payload;
      } catch (...) {
        entry.failed = true;
      }
      // The message is released in both outcomes.
      entry.message.reset();
    }
  };
  // The team is used only when there is more than one part; otherwise every part is encoded on
  // this thread.
  if (team != nullptr && parts > 1) {
    team->Run(parts, encode);
  } else {
    for (std::size_t part = 0; part < parts; ++part) encode(part);
  }
}

// The byte string is laid out first: the buffers point into it. A large
// payload gets a buffer of its own; a source ends its segment.
void FrameBatch::Layout() {
  // Always starts with one empty segment, so Buffers() always has a front segment.
  segments_.assign(1, Segment());
  bytes_.clear();
  // Each cut records the offset in bytes_ after a header whose payload is not copied, or whose
  // frame has a source. Offsets are kept rather than pointers because bytes_ may still reallocate
  // while it is appended to.
  std::vector<std::pair<std::size_t, const Entry*>> cuts;
  for (const Entry& entry : entries_) {
    bytes_.append(entry.header.data(), entry.header.size());
    if (entry.inPart) {
      bytes_.append(parts_[entry.part], entry.offset, entry.length);
    } else if (!entry.source && entry.payload.size() <= CopiedPayloadBytes) {
      bytes_ += entry.payload;
    } else {
      cuts.emplace_back(bytes_.size(), &entry);
    }
  }
  std::size_t from = 0;
  for (const auto& [at, entry] : cuts) {
    // The slice from the previous cut up to this one, ending with the cut entry's header.
    segments_.back().buffers.push_back(boost::asio::buffer(bytes_.data() + from, at - from));
    if (entry->source) {
      // A source closes the current segment, and the frames after it start a new one.
      segments_.back().source = entry->source.get();
      segments_.emplace_back();
    } else {
      segments_.back().buffers.push_back(boost::asio::buffer(entry->payload));
    }
    from = at;
  }
  // Adds whatever follows the last cut, or all of bytes_ when there were no cuts.
  if (from < bytes_.size()) {
    segments_.back().buffers.push_back(boost::asio::buffer(bytes_.data() + from, bytes_.size() - from));
  }
}

void FrameBatch::Clear() {
  if (bytes_.capacity() > KeptBytes) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  entries_.clear();
  segments_.assign(1, Segment());
  // Oversized part strings are released, but the number of parts stays the same.
  for (std::string& part : parts_) {
    if (part.capacity() > KeptBytes) std::string().swap(part);
  }
}

void FrameBatch::Swap(FrameBatch& other) noexcept {
  entries_.swap(other.entries_);
  bytes_.swap(other.bytes_);
  segments_.swap(other.segments_);
  parts_.swap(other.parts_);
}

}  // namespace transport
