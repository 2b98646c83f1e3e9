#include "frame/frame_body.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>


namespace transport {

namespace {

// From this size on a body lives in its own mapping, which grows by
// remapping its pages: no copy, no zero-fill, no dependence on where the
// allocator puts blocks.
constexpr std::size_t MappedBytes = 1u << 20;
// Huge pages only once this many bytes have arrived. The advice covers the
// whole mapping, so that it stays one area that mremap can grow; its pages
// are made only where bytes are written.
constexpr std::size_t HugePagesFrom = 8u << 20;

void Release(char* data, std::size_t capacity) {
  if (capacity >= MappedBytes) {
    ::munmap(data, capacity);
  } else {
    std::free(data);
  }
}

}  // namespace

FrameBody::~FrameBody() { Release(data_, capacity_); }

FrameBody::FrameBody(FrameBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FrameBody& FrameBody::operator=(FrameBody&& other) noexcept {
  if (this != &other) {
    Release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void FrameBody::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = nullptr;
  if (capacity < MappedBytes) {
    grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
  } else if (capacity_ >= MappedBytes) {
    grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(grown, data_, size_);
    std::free(data_);
  }
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  if (capacity_ >= MappedBytes && size_ >= HugePagesFrom) {
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
  }
}

}  // namespace transport
