/* A server program's use of the installed stop-event header: it opens the
 * stop event in FOLDER as a server does at its start, sets it as the service
 * would, and finds it set. usage: server FOLDER */
#include <fnk_events.h>

int main(int argc, char** argv) {
  fnk_event stop;
  int waited;
  if (argc < 2 || fnk_event_create(&stop, argv[1], FNK_SERVER_STOP_EVENT, 0, NULL) != 0) {
    perror("server: fnk_event_create");
    return 1;
  }
  if (fnk_event_wait(&stop, 0) != 1 || fnk_event_set(&stop) != 0) return 1;
  waited = fnk_event_wait(&stop, 1000);
  fnk_event_close(&stop);
  return waited == 0 ? 0 : 1;
}
