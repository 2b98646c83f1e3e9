#pragma once
// The file bytes that incoming messages announced and have not written yet,
// counted per file system for the whole process: messages in progress
// together never promise more than the free space.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace transport {

class DiskReservation {
 public:
  DiskReservation() = default;
  // Gives back what is left.
  ~DiskReservation();
  DiskReservation(const DiskReservation&) = delete;
  DiskReservation& operator=(const DiskReservation&) = delete;

  // Reserves `bytes` on the file system of `dir` when its free space, less
  // `keepFree` and what other messages reserved, holds them. True also when
  // the free space cannot be read (nothing is reserved then).
  bool Reserve(const std::string& dir, std::uint64_t bytes, std::uint64_t keepFree);
  // `bytes` were written: the free space shows them now.
  void Written(std::uint64_t bytes);
  void Release();

 private:
  dev_t device_ = 0;
  std::uint64_t left_ = 0;
};

}  // namespace transport
