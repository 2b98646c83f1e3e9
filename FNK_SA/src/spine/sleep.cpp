/*
 * Sleeps for the given milliseconds and resumes after signals.
 */
#include "spine/sleep.hpp"

#include <cerrno>
#include <ctime>

namespace fnk::sa {

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left into left, so a sleep interrupted by a signal continues
  // for only the remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace fnk::sa
