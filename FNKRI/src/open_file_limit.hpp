#pragma once
// The census keeps a name file open per known process (up to a quarter of
// the limit): the restart program raises its open-file limit for a few
// thousand while it waits, and the programs it starts get the limit it was
// given.
#include <sys/resource.h>

namespace fnk::fnkri {

class OpenFileLimit {
 public:
  OpenFileLimit();  // raises the soft limit up to 16384, within the hard limit
  void Restore() const;

 private:
  rlimit given_{};
  bool raised_ = false;
};

}  // namespace fnk::fnkri
