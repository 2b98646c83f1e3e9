#pragma once

namespace fnk::sa {

// Suspends the calling thread; a negative time returns at once.
void SleepMilliseconds(int milliseconds);

}  // namespace fnk::sa
