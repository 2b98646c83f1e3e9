/*
 * fnk_events.h: the named manual-reset events of the Fennick service, header only, C and C++.
 *
 * Where they live and who may open them
 *   An event named NAME is the file /run/fnk-events/NAME. The folder belongs to root and
 *   nobody else may write it (the service makes it 0700); the files are 0600 and belong to
 *   root. Only root, the account the service runs as and starts the server as, can open
 *   or lock them: a server that runs as another user is not told. A folder or file that
 *   is a link, belongs to another user (the caller and root excepted) or is open to group
 *   or others is refused (errno EPERM, ELOOP for a link); the service logs the refusal.
 *
 * What they hold
 *   One 32-bit word: 0 not signalled, 1 signalled. Waiters sleep on the word with a shared
 *   futex. Every open handle holds a shared flock on the file; an event exists while some
 *   handle holds it. The first handle of a new event (or of a file that no handle holds
 *   any more) resets the word to its initial state, and the last handle to close removes
 *   the file. No lock is waited for longer than about a second.
 *
 * The service
 *   At its start it resets both events if they exist, so that a signal of an earlier stop
 *   never reaches a server of this run. When it stops it creates or opens
 *   "FNK_SERVER_STOP" and "FNK_REPORT_SERVER_STOP", sets the first, waits 500 ms, sets the
 *   second, waits 500 ms, and closes both.
 *
 * The server
 *   Opens both at its own start (fnk_event_create, not signalled) so that they exist when
 *   the service sets them, waits on them, and closes them when it ends:
 *
 *     fnk_event stop;
 *     if (fnk_event_create(&stop, NULL, FNK_SERVER_STOP_EVENT, 0, NULL) == 0) {
 *         fnk_event_wait(&stop, -1);      // 0 signalled, 1 time-out, -1 error
 *         fnk_event_close(&stop);
 *     }
 *
 *   Functions return 0 on success and -1 with errno on failure; dir NULL means
 *   /run/fnk-events (tests pass a folder of their own). Linux only; compile as GNU C or
 *   C++ (the compilers' default), or define _GNU_SOURCE before the first include.
 */
#ifndef FNK_EVENTS_H
#define FNK_EVENTS_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define FNK_EVENT_DIR "/run/fnk-events"
#define FNK_SERVER_STOP_EVENT "FNK_SERVER_STOP"
#define FNK_REPORT_SERVER_STOP_EVENT "FNK_REPORT_SERVER_STOP"

typedef struct fnk_event {
    int fd;
    uint32_t *word;
    int writable;
    char path[PATH_MAX];
} fnk_event;

/* <dir>/<name>; -1 (EINVAL) for an empty name, ".", "..", a name with "/", or too long. */
static inline int fnk_event_path(char *out, size_t size, const char *dir, const char *name)
{
    int n;
    size_t len = name ? strlen(name) : 0;
    if (len == 0 || len > NAME_MAX || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0) {
        errno = EINVAL;
        return -1;
    }
    n = snprintf(out, size, "%s/%s", dir ? dir : FNK_EVENT_DIR, name);
    if (n < 0 || (size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static inline int fnk_event_owner_ok_(const struct stat *st)
{
    return st->st_uid == geteuid() || st->st_uid == 0;
}

/* The folder of the events: made 0700 when create is set and it is missing; it must be a
   folder (not a link) of the caller or root that group and others cannot write. */
static inline int fnk_event_folder_(const char *dir, int create)
{
    struct stat st;
    int fd;
    if (create && mkdir(dir, 0700) != 0 && errno != EEXIST) return -1;
    fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR) errno = EPERM;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    if (!S_ISDIR(st.st_mode) || !fnk_event_owner_ok_(&st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

static inline int fnk_event_same_file_(int fd, const char *path, struct stat *st)
{
    struct stat at;
    if (fstat(fd, st) != 0 || lstat(path, &at) != 0) return 0;
    return st->st_dev == at.st_dev && st->st_ino == at.st_ino;
}

static inline int fnk_event_trusted_(const struct stat *st)
{
    return S_ISREG(st->st_mode) && fnk_event_owner_ok_(st) && (st->st_mode & 077) == 0;
}

/* flock without an unbounded wait: only openers and closers take the exclusive lock, each
   for a moment. -1 with EWOULDBLOCK after about a second. */
static inline int fnk_event_flock_(int fd, int operation)
{
    int tries;
    for (tries = 0; tries < 1000; ++tries) {
        struct timespec pause = {0, 1000000L};
        if (flock(fd, operation | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        nanosleep(&pause, NULL);
    }
    errno = EWOULDBLOCK;
    return -1;
}

/* Opens the file of an event, creating it when create is set; the caller's handle then
   holds a shared lock on the file that the path still names. */
static inline int fnk_event_open_(fnk_event *ev, const char *dir, const char *name, int create,
                                  int initial_state, int *existed)
{
    struct stat st;
    ev->fd = -1;
    ev->word = NULL;
    if (fnk_event_path(ev->path, sizeof ev->path, dir, name) != 0) return -1;
    if (fnk_event_folder_(dir ? dir : FNK_EVENT_DIR, create) != 0) return -1;
    for (;;) {
        int fresh = 0, made = 0, fd;
        ev->writable = 1;
        fd = open(ev->path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == EACCES) {
            ev->writable = 0;
            fd = open(ev->path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        }
        if (fd < 0 && errno == ENOENT && create) {
            ev->writable = 1;
            fd = open(ev->path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0) {
                made = 1;
                if (fchmod(fd, 0600) != 0) { close(fd); return -1; }
            }
        }
        if (fd < 0) return -1;
        if (fstat(fd, &st) != 0) { close(fd); return -1; }
        if (!fnk_event_trusted_(&st)) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            /* no handle holds this file: the event does not exist */
            if (!fnk_event_same_file_(fd, ev->path, &st)) { close(fd); continue; }
            if (!create || !ev->writable) {
                close(fd);
                errno = ENOENT;
                return -1;
            }
            if (ftruncate(fd, (off_t)sizeof(uint32_t)) != 0) { close(fd); return -1; }
            if (pwrite(fd, "\0\0\0\0", sizeof(uint32_t), 0) != (ssize_t)sizeof(uint32_t)) {
                close(fd);
                return -1;
            }
            fresh = 1;
        } else if (errno != EWOULDBLOCK) {
            close(fd);
            return -1;
        }
        if (fnk_event_flock_(fd, LOCK_SH) != 0) { close(fd); return -1; }
        if (!fnk_event_same_file_(fd, ev->path, &st)) { close(fd); continue; }
        if (st.st_size < (off_t)sizeof(uint32_t)) { close(fd); errno = EINVAL; return -1; }
        ev->word = (uint32_t *)mmap(NULL, sizeof(uint32_t), ev->writable ? PROT_READ | PROT_WRITE : PROT_READ,
                                    MAP_SHARED, fd, 0);
        if (ev->word == (uint32_t *)MAP_FAILED) { ev->word = NULL; close(fd); return -1; }
        ev->fd = fd;
        if (fresh && initial_state) __atomic_store_n(ev->word, 1u, __ATOMIC_RELEASE);
        if (existed) *existed = !fresh && !made;
        return 0;
    }
}

/* Creates the event or opens the existing one (its state then stays). *existed (may be
   NULL) tells whether it existed. */
static inline int fnk_event_create(fnk_event *ev, const char *dir, const char *name, int initial_state,
                                   int *existed)
{
    return fnk_event_open_(ev, dir, name, 1, initial_state, existed);
}

/* Opens an existing event; -1 with ENOENT when none exists. */
static inline int fnk_event_open(fnk_event *ev, const char *dir, const char *name)
{
    return fnk_event_open_(ev, dir, name, 0, 0, NULL);
}

static inline int fnk_event_set(fnk_event *ev)
{
    if (!ev->writable) { errno = EBADF; return -1; }
    __atomic_store_n(ev->word, 1u, __ATOMIC_RELEASE);
    syscall(SYS_futex, ev->word, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
    return 0;
}

static inline int fnk_event_reset(fnk_event *ev)
{
    if (!ev->writable) { errno = EBADF; return -1; }
    __atomic_store_n(ev->word, 0u, __ATOMIC_RELEASE);
    return 0;
}

static inline int fnk_event_is_set(const fnk_event *ev)
{
    return __atomic_load_n(ev->word, __ATOMIC_ACQUIRE) != 0;
}

/* Waits until the event is signalled: 0 signalled, 1 time-out, -1 error.
   timeout_ms < 0 waits without a time-out. */
static inline int fnk_event_wait(fnk_event *ev, long timeout_ms)
{
    struct timespec end, now, left;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (timeout_ms >= 0) {
        end.tv_sec += timeout_ms / 1000;
        end.tv_nsec += (timeout_ms % 1000) * 1000000L;
        if (end.tv_nsec >= 1000000000L) { end.tv_sec++; end.tv_nsec -= 1000000000L; }
    }
    while (__atomic_load_n(ev->word, __ATOMIC_ACQUIRE) == 0) {
        struct timespec *limit = NULL;
        if (timeout_ms >= 0) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = end.tv_sec - now.tv_sec;
            left.tv_nsec = end.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) { left.tv_sec--; left.tv_nsec += 1000000000L; }
            if (left.tv_sec < 0) return 1;
            limit = &left;
        }
        if (syscall(SYS_futex, ev->word, FUTEX_WAIT, 0u, limit, NULL, 0) != 0 && errno != EAGAIN &&
            errno != EINTR && errno != ETIMEDOUT)
            return -1;
    }
    return 0;
}

/* Closes the handle; the last handle removes the file. */
static inline void fnk_event_close(fnk_event *ev)
{
    struct stat st;
    if (ev->fd < 0) return;
    munmap(ev->word, sizeof(uint32_t));
    if (flock(ev->fd, LOCK_EX | LOCK_NB) == 0 && fnk_event_same_file_(ev->fd, ev->path, &st)) unlink(ev->path);
    close(ev->fd);
    ev->fd = -1;
    ev->word = NULL;
}

#endif
