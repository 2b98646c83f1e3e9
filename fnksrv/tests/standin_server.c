/* The tests' stand-in of the server program (built as fnkserver.exe). It opens both stop
 * events at its start, as the server does, and appends to fnkserver.log in its own folder:
 *   start <pid> <ms> argc=<n> cwd=<folder> args=<argv[1..] joined by "|">
 *   FNK_SERVER_STOP <pid> <ms> <us>
 *   FNK_REPORT_SERVER_STOP <pid> <ms> <us>
 * (ms: wall-clock milliseconds; us: monotonic microseconds, as systemd's timestamps). With a
 * file fnkserver.exit-on-stop in its folder it exits once FNK_SERVER_STOP is set, unless its
 * first argument is --stay; otherwise it closes both events once they were set and lives on
 * until killed. With a file fnkserver.leader-exits there, its first thread ends once it has
 * started and another thread does the rest ("Zl" in ps). */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "fnk_events.h"

static char folder[PATH_MAX];

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static long long monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void note(const char *text)
{
    char path[PATH_MAX + 32];
    int fd;
    snprintf(path, sizeof path, "%s/fnkserver.log", folder);
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, strlen(text)) < 0) { /* nothing to do */ }
    close(fd);
}

static fnk_event stop, report;
static int exit_on_stop, have_stop, have_report;

static void *serve(void *unused)
{
    char line[256];
    (void)unused;
    if (have_stop && fnk_event_wait(&stop, -1) == 0) {
        snprintf(line, sizeof line, "FNK_SERVER_STOP %d %lld %lld\n", (int)getpid(), now_ms(), monotonic_us());
        note(line);
        if (exit_on_stop) exit(0);
    }
    if (have_report && fnk_event_wait(&report, -1) == 0) {
        snprintf(line, sizeof line, "FNK_REPORT_SERVER_STOP %d %lld %lld\n", (int)getpid(), now_ms(), monotonic_us());
        note(line);
    }
    /* done with them: a later service start gets fresh events */
    if (have_stop) fnk_event_close(&stop);
    if (have_report) fnk_event_close(&report);
    for (;;) pause();
    return NULL;
}

int main(int argc, char **argv)
{
    char line[8192], cwd[PATH_MAX], path[PATH_MAX + 32];
    ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 1);
    pthread_t server;
    int i;
    size_t used;
    if (n <= 0) return 1;
    folder[n] = '\0';
    *strrchr(folder, '/') = '\0';
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");
    used = (size_t)snprintf(line, sizeof line, "start %d %lld argc=%d cwd=%s args=", (int)getpid(), now_ms(), argc, cwd);
    for (i = 1; i < argc && used < sizeof line - 2; ++i)
        used += (size_t)snprintf(line + used, sizeof line - used, "%s%s", i > 1 ? "|" : "", argv[i]);
    snprintf(line + strlen(line), sizeof line - strlen(line), "\n");

    have_stop = fnk_event_create(&stop, NULL, FNK_SERVER_STOP_EVENT, 0, NULL) == 0;
    have_report = fnk_event_create(&report, NULL, FNK_REPORT_SERVER_STOP_EVENT, 0, NULL) == 0;
    note(line);
    snprintf(path, sizeof path, "%s/fnkserver.exit-on-stop", folder);
    exit_on_stop = access(path, F_OK) == 0 && !(argc > 1 && strcmp(argv[1], "--stay") == 0);
    snprintf(path, sizeof path, "%s/fnkserver.leader-exits", folder);
    if (access(path, F_OK) == 0 && pthread_create(&server, NULL, serve, NULL) == 0) pthread_exit(NULL);
    serve(NULL);
    return 0;
}
