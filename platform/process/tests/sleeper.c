/* The lightest stand-in: waits until it is killed. Copied under many names. */
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
