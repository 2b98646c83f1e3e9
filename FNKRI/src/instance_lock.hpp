#pragma once
// One restart program at a time: a lock that only root can take, on the file
// /run/FNKRI.exe.lock (root's, 0600; /run is root's). Readers of the program
// file or other users cannot hold it.

namespace fnk::fnkri {

class InstanceLock {
 public:
  enum class State { Held, HeldByAnother, Unavailable };

  // Tries the lock without waiting; held until the process ends. Unavailable
  // when the file cannot be opened (not root, no /run) or is not root's alone.
  static State Take();
};

}  // namespace fnk::fnkri
