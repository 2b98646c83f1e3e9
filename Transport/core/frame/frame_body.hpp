#pragma once
// The owned payload bytes of one frame. Growing it never zero-fills, and a
// large body grows by remapping its pages rather than copying them.
#include <cstddef>
#include <string_view>

namespace transport {

class FrameBody {
 public:
  FrameBody() = default;
  ~FrameBody();
  FrameBody(FrameBody&& other) noexcept;
  FrameBody& operator=(FrameBody&& other) noexcept;
  FrameBody(const FrameBody&) = delete;
  FrameBody& operator=(const FrameBody&) = delete;

  // Room for `capacity` bytes in all, the bytes so far kept. Throws
  // std::bad_alloc.
  void Reserve(std::size_t capacity);
  // Where the next bytes go, and how many fit.
  char* Room() { return data_ + size_; }
  std::size_t RoomSize() const { return capacity_ - size_; }
  // n bytes were written at Room().
  void Added(std::size_t n) { size_ += n; }

  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  std::string_view View() const { return std::string_view(data_, size_); }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace transport
