/*
 * Keeps one process-wide count of reserved bytes per file system, guarded by a mutex. Reserve
 * checks free space against that count and adds to it, while Written and Release take away from
 * it, so each object's left_ is what it has added and not yet given back.
 */
#include "files/disk_reservation.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace transport {

namespace {

struct Reserved {
  std::mutex mutex;
  std::map<dev_t, std::uint64_t> bytes;  // per file system
};

Reserved& Account() {
  static Reserved* reserved = new Reserved;
  return *reserved;
}

void GiveBack(dev_t device, std::uint64_t bytes) {
  if (bytes == 0) return;
  Reserved& account = Account();
  std::lock_guard<std::mutex> lock(account.mutex);
  auto it = account.bytes.find(device);
  if (it == account.bytes.end()) return;
  // The subtraction is clamped at zero, and an emptied entry is erased, so the map holds only file
  // systems that have bytes reserved.
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) account.bytes.erase(it);
}

}  // namespace

DiskReservation::~DiskReservation() { Release(); }

bool DiskReservation::Reserve(const std::string& dir, std::uint64_t bytes, std::uint64_t keepFree) {
  // Releasing first makes a second Reserve replace the earlier one rather than add to it.
  Release();
  struct statvfs vfs {};
  struct stat st {};
  if (bytes == 0 || ::statvfs(dir.c_str(), &vfs) != 0 || ::stat(dir.c_str(), &st) != 0) return true;
  const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  Reserved& account = Account();
  std::lock_guard<std::mutex> lock(account.mutex);
  std::uint64_t& reserved = account.bytes[st.st_dev];
  const std::uint64_t promised = reserved + keepFree;
  // Example: with 100 MiB free, keepFree 64 MiB and 20 MiB reserved by others, 84 MiB is promised
  // and 16 MiB is left, so a 20 MiB request fails. Testing available < promised first keeps the
  // subtraction from wrapping.
  if (available < promised || available - promised < bytes) {
    // operator[] above created the entry, so a refusal removes it again if it is still empty.
    if (reserved == 0) account.bytes.erase(st.st_dev);
    return false;
  }
  reserved += bytes;
  device_ = st.st_dev;
  left_ = bytes;
  return true;
}

void DiskReservation::Written(std::uint64_t bytes) {
  const std::uint64_t n = std::min(left_, bytes);
  left_ -= n;
  GiveBack(device_, n);
}

void DiskReservation::Release() {
  GiveBack(device_, left_);
  left_ = 0;
}

}  // namespace transport
