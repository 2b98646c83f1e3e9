/* sa_demo: a C host of libFNK_SA.so for the main job. Calls one export and
 * prints its answer and the first lines of the file it wrote.
 *   sa_demo scan START END SIZE      GetDataForIPScan
 *   sa_demo routes                   GetIPRouteTable
 *   sa_demo ping START END           GetRangeByICMPAsyncPing
 *   sa_demo mail DOMAIN TO FILE      SendEMail with FILE attached */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fnk_sa.h>

/* Prints up to `lines` lines of `path`, indented, without their CR. */
static void ShowFile(const char* path, int lines) {
  char line[1024];
  int shown = 0;
  FILE* file = fopen(path, "r");
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (shown++ < lines) printf("    %s\n", line);
  }
  if (shown > lines) printf("    ... %d lines in all\n", shown);
  if (file != NULL) fclose(file);
}

/* Prints the export's answer, a path, and the file's first lines. */
static int ShowPath(const char* call, const char* path, int lines) {
  printf("  %s -> \"%s\"\n", call, path);
  if (path[0] == '\0') return 1;
  ShowFile(path, lines);
  return 0;
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  if (strcmp(command, "scan") == 0 && argc == 5) {
    return ShowPath("GetDataForIPScan(START, END, SIZE)",
                    GetDataForIPScan(argv[2], argv[3], (unsigned)strtoul(argv[4], NULL, 10)), 6);
  }
  if (strcmp(command, "routes") == 0 && argc == 2) {
    return ShowPath("GetIPRouteTable()", GetIPRouteTable(), 6);
  }
  if (strcmp(command, "ping") == 0 && argc == 4) {
    return ShowPath("GetRangeByICMPAsyncPing(START, END)", GetRangeByICMPAsyncPing(argv[2], argv[3]), 6);
  }
  if (strcmp(command, "mail") == 0 && argc == 5) {
    static const char* const meanings[] = {"delivered", "no mail exchanger connected", "the exchange failed"};
    int result = SendEMail(argv[2], "robot@sender.test", "Main job", argv[3], "Report",
                           "The main job sends this report.\nSecond line.\n", argv[4], 5000);
    printf("  SendEMail(\"%s\", robot@sender.test, \"Main job\", %s, \"Report\", ..., %s) -> %d (%s)\n",
           argv[2], argv[3], argv[4], result, result >= 0 && result <= 2 ? meanings[result] : "?");
    return result != 0;
  }
  fprintf(stderr, "usage: sa_demo scan START END SIZE | routes | ping START END | mail DOMAIN TO FILE\n");
  return 2;
}
