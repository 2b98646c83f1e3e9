#pragma once
// One restart program at a time: a lock on the program's own file.

namespace fnk::fnkri {

class InstanceLock {
 public:
  enum class State { Held, HeldByAnother, Unavailable };

  // Tries the lock without waiting; held until the process ends.
  static State Take();
};

}  // namespace fnk::fnkri
