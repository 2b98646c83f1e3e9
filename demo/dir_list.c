/* dir_list: a C host of libFNKTOOLS.so for the main job. Lists the users and
 * computers below NODE of the default domain, the domain's container tree
 * and the domain list, and shows the first lines of each result file with their columns
 * named. The result files are deleted afterwards, as a host does.
 * usage: dir_list NODE [LINES] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fnktools.h>

/* The brace fields "{{a}}{{b}}..." of `text` into `fields`; their count. */
static int SplitFields(char* text, char** fields, int max) {
  int count = 0;
  char* at = text;
  while (count < max && (at = strstr(at, "{{")) != NULL) {
    char* end = strstr(at + 2, "}}");
    if (end == NULL) break;
    while (end[2] == '}') ++end; /* a value such as a GUID may end in "}" */
    *end = '\0';
    fields[count++] = at + 2;
    at = end + 2;
  }
  return count;
}

/* Prints the result text, then up to `lines` lines of the result file with
 * the named columns and `note` (when not NULL), then deletes the file. */
static int Show(const char* call, const char* result, const int* columns, const char* const* names,
                int named, int lines, const char* note) {
  char copy[2600];
  char* fields[16];
  char line[8192];
  FILE* file;
  int shown = 0;
  int i;

  snprintf(copy, sizeof copy, "%s", result);
  if (SplitFields(copy, fields, 3) != 3) {
    printf("  %s -> \"%s\"\n", call, result);
    return 1;
  }
  printf("  %s -> status %s, %s lines in %s\n", call, fields[0], fields[2], fields[1]);
  file = fopen(fields[1], "r");
  while (file != NULL && shown < lines && fgets(line, sizeof line, file) != NULL) {
    char* values[16];
    int count = SplitFields(line, values, 16);
    printf("    ");
    for (i = 0; i < named; ++i) {
      printf("%s%s=%s", i ? " | " : "", names[i], columns[i] < count ? values[columns[i]] : "?");
    }
    printf("\n");
    ++shown;
  }
  if (file != NULL) fclose(file);
  if (note != NULL) printf("    (%s)\n", note);
  remove(fields[1]);
  return strcmp(fields[0], "0") != 0;
}

int main(int argc, char** argv) {
  static const int userColumns[] = {1, 0, 6, 5};
  static const char* const userNames[] = {"cn", "display name", "SID", "changed"};
  static const int computerColumns[] = {1, 4, 7, 8};
  static const char* const computerNames[] = {"cn", "DNS name", "state", "SID"};
  static const int nodeColumns[] = {2, 0, 1};
  static const char* const nodeNames[] = {"name", "GUID", "parent GUID"};
  static const int domainColumns[] = {0, 1, 2, 4};
  static const char* const domainNames[] = {"index", "parent", "DNS name", "NetBIOS name"};
  const char* node;
  int lines;
  int failed = 0;

  if (argc < 2) {
    fprintf(stderr, "usage: dir_list NODE [LINES]\n");
    return 2;
  }
  node = argv[1];
  lines = argc > 2 ? atoi(argv[2]) : 3;
  failed |= Show("GetADUsersListForNodeFromDomain(\"\", NODE, 0)",
                 GetADUsersListForNodeFromDomain("", node, 0), userColumns, userNames, 4, lines,
                 "the last argument 0 leaves disabled accounts out");
  failed |= Show("GetADComputersListForNodeFromDomain(\"\", NODE, 1)",
                 GetADComputersListForNodeFromDomain("", node, 1), computerColumns, computerNames, 4,
                 lines, "the last argument 1 lists disabled accounts too: state=Disable");
  failed |= Show("GetADStructureFromDomain(\"\")", GetADStructureFromDomain(""), nodeColumns,
                 nodeNames, 3, lines, NULL);
  failed |= Show("GetADDomainsList()", GetADDomainsList(), domainColumns, domainNames, 4, lines,
                 "an empty NetBIOS name: no domain controller of that domain answered");
  return failed;
}
