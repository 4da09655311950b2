/* Preloaded into a program under test: write, fdatasync, syncfs or close of a descriptor whose file's path begins
 * with $FAILING_IO_PATH fails with $FAILING_IO_ERRNO (EIO when not set), the call named by $FAILING_IO_CALL ("write",
 * "sync" for fdatasync and syncfs, "close"). A failing close still closes the descriptor, as the system's does.
 * With $FAILING_IO_CALL "shorten", the first read of the file $FAILING_IO_PATH itself at or past the offset
 * $FAILING_IO_AT (0 when not set) finds the file cut at that offset, as another program that shortens a file while
 * it is read leaves it.
 * Each call finds the system's own function on its first use, from whichever thread makes it first. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failing(const char* call, int fd)
{
    const char* wanted = getenv("FAILING_IO_CALL");
    const char* prefix = getenv("FAILING_IO_PATH");
    if (!wanted || !prefix || strcmp(wanted, call) != 0)
        return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, sizeof path - 1);
    if (size < 0)
        return 0;
    path[size] = '\0';
    return strncmp(path, prefix, strlen(prefix)) == 0;
}

static int failure(void)
{
    const char* code = getenv("FAILING_IO_ERRNO");
    errno = code ? atoi(code) : EIO;
    return -1;
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*_Atomic next)(int, const void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    return failing("write", fd) ? failure() : next(fd, data, size);
}

int fdatasync(int fd)
{
    static int (*_Atomic next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return failing("sync", fd) ? failure() : next(fd);
}

int syncfs(int fd)
{
    static int (*_Atomic next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    return failing("sync", fd) ? failure() : next(fd);
}

int close(int fd)
{
    static int (*_Atomic next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fails = failing("close", fd);
    const int result = next(fd);
    return fails ? failure() : result;
}

ssize_t read(int fd, void* data, size_t size)
{
    static ssize_t (*_Atomic next)(int, void*, size_t);
    static atomic_int shortened;
    if (!next)
        next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const char* wanted = getenv("FAILING_IO_CALL");
    const char* file = getenv("FAILING_IO_PATH");
    if (wanted && file && strcmp(wanted, "shorten") == 0 && !atomic_load(&shortened)) {
        const char* at = getenv("FAILING_IO_AT");
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        char link[64];
        char path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length >= 0) {
            path[length] = '\0';
            if (strcmp(path, file) == 0 && offset >= (at ? atoll(at) : 0) && !atomic_exchange(&shortened, 1)
                && truncate(path, offset) != 0)
                perror("truncate");
        }
    }
    return next(fd, data, size);
}
