/* A C host built from the installed headers and libraries alone: it sends
 * itself a message through the transport, uses FNKTOOLS's IPv4 check and bit
 * masks, and writes FNK_SA's scan list of 10.0.0.1-10.0.0.10 in blocks of 4,
 * whose path it prints last. usage: host PORT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fnk_sa.h>
#include <fnktools.h>
#include <transport.h>

int main(int argc, char** argv) {
  const char* port = argc > 1 ? argv[1] : "0";
  unsigned char mask[100];
  const char* record = " ";
  const char* scan;
  int id;
  int tries;
  struct timespec pause = {0, 10000000};

  memset(mask, 0, sizeof mask);
  URBBITSET(mask, 9);
  if (!URBBITTEST(mask, 9) || !ip_valid("127.0.0.1") || ip_valid("1.2.3.4.5")) {
    fprintf(stderr, "host: FNKTOOLS answered wrongly\n");
    return 1;
  }
  TRCreateServerTransport(0, atoi(port), 1);
  id = TRSendMessage(port, "127.0.0.1", ";hello from an installed host");
  for (tries = 0; tries < 1000 && strcmp(record, " ") == 0; ++tries) {
    nanosleep(&pause, NULL);
    record = TRGetMessage();
  }
  printf("id %d: %s\n", id, record);
  TRDestroyTransport();
  if (strstr(record, ";hello from an installed host") == NULL) return 1;
  scan = GetDataForIPScan("10.0.0.1", "10.0.0.10", 4);
  printf("%s\n", scan);
  return scan[0] == '\0';
}
