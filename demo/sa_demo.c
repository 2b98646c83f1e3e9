/* sa_demo: a C host of libFNK_SA.so for the main job. Calls one export and
 * prints the call with its arguments, its answer and the first lines of the
 * file it wrote (the route table with its columns named).
 *   sa_demo scan START END SIZE      GetDataForIPScan
 *   sa_demo routes                   GetIPRouteTable
 *   sa_demo ping START END           GetRangeByICMPAsyncPing
 *   sa_demo mail DOMAIN TO FILE      SendEMail with FILE attached */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fnk_sa.h>

/* A route line "{{a}}{{b}}..." with its five columns named; other lines as they are. */
static void PrintRoute(const char* line) {
  static const char* const names[] = {"destination", "mask", "next hop", "interface", "metric"};
  char values[5][64];
  int count = 0;
  const char* at = line;
  while (count < 5 && strncmp(at, "{{", 2) == 0) {
    const char* end = strstr(at + 2, "}}");
    size_t length = end ? (size_t)(end - at - 2) : 0;
    if (end == NULL || length >= sizeof values[0]) break;
    memcpy(values[count], at + 2, length);
    values[count++][length] = '\0';
    at = end + 2;
  }
  if (count != 5) {
    printf("    %s\n", line);
    return;
  }
  printf("    ");
  for (count = 0; count < 5; ++count) printf("%s%s=%s", count ? " | " : "", names[count], values[count]);
  printf("\n");
}

/* Prints up to `lines` lines of `path`, indented, without their CR. */
static void ShowFile(const char* path, int lines, int routes) {
  char line[1024];
  int shown = 0;
  FILE* file = fopen(path, "r");
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (shown++ >= lines) continue;
    if (routes) {
      PrintRoute(line);
    } else {
      printf("    %s\n", line);
    }
  }
  if (shown > lines) printf("    ... %d lines in all\n", shown);
  if (file != NULL) fclose(file);
}

/* Prints the export's answer, a path, and the file's first lines. */
static int ShowPath(const char* call, const char* path, int lines, int routes) {
  printf("  %s -> \"%s\"\n", call, path);
  if (path[0] == '\0') return 1;
  ShowFile(path, lines, routes);
  return 0;
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  char call[512];
  if (strcmp(command, "scan") == 0 && argc == 5) {
    unsigned size = (unsigned)strtoul(argv[4], NULL, 10);
    snprintf(call, sizeof call, "GetDataForIPScan(\"%s\", \"%s\", %u)", argv[2], argv[3], size);
    return ShowPath(call, GetDataForIPScan(argv[2], argv[3], size), 6, 0);
  }
  if (strcmp(command, "routes") == 0 && argc == 2) {
    return ShowPath("GetIPRouteTable()", GetIPRouteTable(), 6, 1);
  }
  if (strcmp(command, "ping") == 0 && argc == 4) {
    snprintf(call, sizeof call, "GetRangeByICMPAsyncPing(\"%s\", \"%s\")", argv[2], argv[3]);
    return ShowPath(call, GetRangeByICMPAsyncPing(argv[2], argv[3]), 6, 0);
  }
  if (strcmp(command, "mail") == 0 && argc == 5) {
    static const char* const meanings[] = {"delivered", "no mail exchanger connected", "the exchange failed"};
    int result = SendEMail(argv[2], "robot@sender.test", "Main job", argv[3], "Report",
                           "The main job sends this report.\nSecond line.\n", argv[4], 5000);
    printf("  SendEMail(\"%s\", \"robot@sender.test\", \"Main job\", \"%s\", \"Report\", BODY, \"%s\", 5000)"
           " -> %d (%s)\n",
           argv[2], argv[3], argv[4], result, result >= 0 && result <= 2 ? meanings[result] : "?");
    printf("    (BODY: two lines of text; the file is attached)\n");
    return result != 0;
  }
  fprintf(stderr, "usage: sa_demo scan START END SIZE | routes | ping START END | mail DOMAIN TO FILE\n");
  return 2;
}
